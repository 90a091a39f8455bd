#include "launcher/procedure/audio_baseline.h"

#include <cmath>

#include "launcher/procedure/host_text.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"

namespace sonnarius::procedure {

namespace {

std::uint64_t count(const std::map<std::string, std::string>& values, const std::string& key) {
    const double v = numberValue(values, key);
    return v <= 0.0 || !std::isfinite(v) ? 0 : v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

std::string text(std::int32_t language, texts::TimingText id) { return std::string(texts::timingText(language, id)); }

}  // namespace

AudioBaseline parseBaselineResult(std::string_view resultText, std::uint32_t frames) {
    const auto values = parseKeyValues(resultText);
    AudioBaseline b;
    b.callbacks = count(values, "callbacks");
    if (b.callbacks == 0) return b;
    b.measured = true;
    const std::uint64_t buffer = count(values, "buffer");
    b.frames = buffer != 0 && buffer <= UINT32_MAX ? static_cast<std::uint32_t>(buffer) : frames;
    b.seconds = numberValue(values, "seconds");
    b.dropouts = count(values, "d_output_dropouts");
    b.overBudget = count(values, "over_budget");
    b.peakPermille = numberValue(values, "peak_permille");
    b.pass = numberValue(values, "pass") == 1.0;
    if (const auto reason = values.find("reason"); reason != values.end()) b.reason = reason->second;
    return b;
}

double idleDropoutsPerMinute(const AudioBaseline& b) {
    return b.seconds > 0.0 ? static_cast<double>(b.dropouts) * 60.0 / b.seconds : 0.0;
}

bool baselineLimits(const AudioBaseline& b) { return b.measured && (b.dropouts > 0 || !b.pass); }

std::string baselineProgressNote(const AudioBaseline& b, std::int32_t language) {
    if (!baselineLimits(b)) return {};
    return texts::formatText(texts::timingText(language, texts::TimingText::idleDropoutsProgress),
                             {texts::formatNumber(idleDropoutsPerMinute(b), 1, language), std::to_string(b.frames)});
}

std::string baselineReportValue(const AudioBaseline& b, std::int32_t language) {
    if (!b.measured) return {};
    const std::string frames = std::to_string(b.frames);
    const std::string seconds = texts::formatNumber(b.seconds, 0, language);
    if (b.dropouts > 0)
        return texts::formatText(texts::timingText(language, texts::TimingText::baselineDropouts),
                                 {texts::formatGrouped(b.dropouts, language), seconds,
                                  texts::formatNumber(idleDropoutsPerMinute(b), 1, language), frames});
    if (!b.pass)
        return texts::formatText(texts::timingText(language, texts::TimingText::baselineFailed), {b.reason, frames});
    return texts::formatText(texts::timingText(language, texts::TimingText::baselineClean), {seconds, frames});
}

std::string realtimeMissingReason(const RealtimeState& state, std::int32_t language) {
    if (state.threadsAllowed == false) return text(language, texts::TimingText::realtimeNoRights);
    if (state.jackServerRealtime == false) return text(language, texts::TimingText::realtimeNoJackServer);
    return {};
}

std::string realtimeReportValue(const RealtimeState& state, std::int32_t language) {
    const std::string why = realtimeMissingReason(state, language);
    if (!why.empty()) return texts::formatText(texts::timingText(language, texts::TimingText::realtimeOff), {why});
    if (state.threadsAllowed == true) return text(language, texts::TimingText::realtimeOn);
    return {};
}

std::string realtimeSetupNote(const RealtimeState& state, std::int32_t language) {
    const std::string why = realtimeMissingReason(state, language);
    if (why.empty()) return {};
    return texts::formatText(texts::timingText(language, texts::TimingText::realtimeSetupNote), {why});
}

}  // namespace sonnarius::procedure
