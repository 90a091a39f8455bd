/*
 * Reads the figures of an idle run out of the host's answer, judges from them whether the
 * computer's own audio timing limits the engine figures, and words the verdict for the progress
 * line and the report. Parsing fills an AudioBaseline once; the predicates derive stalled, cut
 * short and limiting from its fields, and the text functions pick a message by testing those
 * predicates in a fixed order. The real-time texts work the same way from one shared reason, where
 * an empty string means there is nothing to tell.
 */
#include "launcher/procedure/audio_baseline.h"

#include <cmath>

#include "launcher/procedure/host_text.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"

namespace sonnarius::procedure {

namespace {

// Turns a number of the answer into a count without an undefined cast: negative, NaN and infinite
// values give 0, fractions are cut (3.9 gives 3), and the cap at 1.8e19 sits just below 2^64,
// about 1.845e19.
std::uint64_t count(HostAnswer& values, const std::string& key) {
    const double v = values.number(key);
    return v <= 0.0 || !std::isfinite(v) ? 0 : v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v);
}

std::string text(std::int32_t language, texts::TimingText id) { return std::string(texts::timingText(language, id)); }

}  // namespace

AudioBaseline parseBaselineResult(HostAnswer& values, std::uint32_t frames, double askedSeconds,
                                  std::int32_t sampleRate) {
    AudioBaseline b;
    b.callbacks = count(values, "callbacks");
    // Returns before the reason is read, so a caller that wants an unmeasured run explained in the
    // report must set the reason itself.
    if (b.callbacks == 0) return b;
    b.measured = true;
    const std::uint64_t buffer = count(values, "buffer");
    b.frames = buffer != 0 && buffer <= UINT32_MAX ? static_cast<std::uint32_t>(buffer) : frames;
    b.seconds = values.number("seconds");
    b.askedSeconds = askedSeconds;
    // The bound on the seconds keeps the cast in range even at the largest sample rate and one
    // frame. Ten seconds at 48000 Hz and 256 frames give 1875 periods.
    if (b.frames != 0 && sampleRate > 0 && std::isfinite(b.seconds) && b.seconds > 0.0 && b.seconds < 1e9)
        b.periods = static_cast<std::uint64_t>(b.seconds * sampleRate / b.frames);
    b.dropouts = count(values, "d_output_dropouts");
    b.overBudget = count(values, "over_budget");
    b.peakPermille = values.number("peak_permille");
    b.pass = values.number("pass") == 1.0;
    if (const std::string* reason = values.find("reason")) b.reason = *reason;
    return b;
}

// NaN seconds fail the comparison too and give 0. Three dropouts in 10 s make 18 a minute.
double idleDropoutsPerMinute(const AudioBaseline& b) {
    return b.seconds > 0.0 ? static_cast<double>(b.dropouts) * 60.0 / b.seconds : 0.0;
}

// A machine that drops periods loses one callback per dropout, a few in a hundred at worst; a
// quarter missing is a player that did not run.
bool baselineStalled(const AudioBaseline& b) {
    // With 1875 periods the quarter is 468, so 1406 callbacks count as stalled and 1407 do not.
    // Without a period count no stall can be told.
    return b.measured && b.periods != 0 && b.callbacks < b.periods - b.periods / 4;
}

// There is no tolerance: 9.9 s played of 10 asked is cut short.
bool baselineCutShort(const AudioBaseline& b) { return b.measured && b.seconds < b.askedSeconds; }

bool baselineLimits(const AudioBaseline& b) { return b.measured && !baselineStalled(b) && (b.dropouts > 0 || !b.pass); }

namespace {

// "{0} dropouts in the {1} s played of {2} s (the idle run was cut short: {3})": no rate.
std::string cutShortText(const AudioBaseline& b, std::int32_t language) {
    return texts::formatText(texts::timingText(language, texts::TimingText::baselineCutShort),
                             {texts::formatGrouped(b.dropouts, language), texts::formatNumber(b.seconds, 1, language),
                              texts::formatNumber(b.askedSeconds, 0, language), b.reason, std::to_string(b.frames)});
}

}  // namespace

std::string baselineProgressNote(const AudioBaseline& b, std::int32_t language) {
    if (!baselineLimits(b)) return {};
    if (baselineCutShort(b) && b.dropouts > 0) return cutShortText(b, language);
    return texts::formatText(texts::timingText(language, texts::TimingText::idleDropoutsProgress),
                             {texts::formatNumber(idleDropoutsPerMinute(b), 1, language), std::to_string(b.frames)});
}

std::string baselineReportValue(const AudioBaseline& b, std::int32_t language) {
    // A host lost in the idle run, or one that did not start for it, measured nothing, and says
    // why as a lost test does.
    if (!b.measured && !b.reason.empty())
        return texts::formatText(
            texts::timingText(language, b.notStarted ? texts::TimingText::baselineNotStarted
                                                     : texts::TimingText::baselineLost),
            {texts::localizeReason(b.reason, language), std::to_string(b.frames)});
    if (!b.measured) return {};
    const std::string frames = std::to_string(b.frames);
    const std::string seconds = texts::formatNumber(b.seconds, 0, language);
    // The stall is tested before the dropouts, because dropouts of a player that did not run say
    // nothing about the computer.
    if (baselineStalled(b))
        return texts::formatText(
            texts::timingText(language, texts::TimingText::baselineStalled),
            {texts::formatGrouped(b.callbacks, language), texts::formatGrouped(b.periods, language), seconds, frames});
    // Must come before the general dropout text, which would state a rate.
    if (b.dropouts > 0 && baselineCutShort(b)) return cutShortText(b, language);
    if (b.dropouts > 0)
        return texts::formatText(texts::timingText(language, texts::TimingText::baselineDropouts),
                                 {texts::formatGrouped(b.dropouts, language), seconds,
                                  texts::formatNumber(idleDropoutsPerMinute(b), 1, language), frames});
    if (!b.pass)
        return texts::formatText(texts::timingText(language, texts::TimingText::baselineFailed), {b.reason, frames});
    return texts::formatText(texts::timingText(language, texts::TimingText::baselineClean), {seconds, frames});
}

std::string realtimeMissingReason(const RealtimeState& state, std::int32_t language) {
    // Missing thread rights are named first, even when the JACK server lacks real-time scheduling
    // as well. A state that is not known matches neither test and yields no reason.
    if (state.threadsAllowed == false) return text(language, texts::TimingText::realtimeNoRights);
    if (state.jackServerRealtime == false) return text(language, texts::TimingText::realtimeNoJackServer);
    return {};
}

std::string realtimeReportValue(const RealtimeState& state, std::int32_t language) {
    const std::string why = realtimeMissingReason(state, language);
    if (!why.empty()) return texts::formatText(texts::timingText(language, texts::TimingText::realtimeOff), {why});
    // Yes needs a definite true for the threads; an unknown state leaves the value empty.
    if (state.threadsAllowed == true) return text(language, texts::TimingText::realtimeOn);
    return {};
}

std::string realtimeSetupNote(const RealtimeState& state, std::int32_t language) {
    const std::string why = realtimeMissingReason(state, language);
    if (why.empty()) return {};
    return texts::formatText(texts::timingText(language, texts::TimingText::realtimeSetupNote), {why});
}

}  // namespace sonnarius::procedure
