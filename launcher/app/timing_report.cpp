#include "launcher/app/timing_report.h"

#include "launcher/app/report_format.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/timing_texts.h"

namespace sonnarius::app {

namespace {

std::string line(std::int32_t language, texts::TimingText label, const std::string& value) {
    return padRight(std::string(texts::timingText(language, label)) + ":", 18) + value + "\r\n";
}

void optionalFlag(PayloadWriter& w, std::string_view name, const std::optional<bool>& value) {
    w.writeKey(name);
    w.writeLiteral(!value ? "null" : *value ? "true" : "false");
}

}  // namespace

std::string timingReportLines(const TestRecord& r) {
    std::string out;
    if (const std::string baseline = procedure::baselineReportValue(r.result.baseline, r.lang); !baseline.empty())
        out += line(r.lang, texts::TimingText::baselineLabel, baseline);
    if (const std::string realtime = procedure::realtimeReportValue(r.realtime, r.lang); !realtime.empty())
        out += line(r.lang, texts::TimingText::realtimeLabel, realtime);
    return out;
}

void timingPayloadMember(PayloadWriter& w, const TestRecord& r) {
    const procedure::AudioBaseline& b = r.result.baseline;
    // A player that stalled through the idle run measured nothing of the machine: the report says
    // "not measured", and so does the JSON, with no rate; its counts stay to show the stall.
    const bool stalled = procedure::baselineStalled(b);
    w.writeKey("audio_timing");
    w.beginObject();
    w.writeKey("idle_measured");
    w.writeLiteral(b.measured && !stalled ? "true" : "false");
    if (b.measured) {
        w.unsignedMember("idle_frames", b.frames);
        w.numberMember("idle_seconds", b.seconds, 1);
        w.unsignedMember("idle_callbacks", b.callbacks);
        w.unsignedMember("idle_periods", b.periods);
        w.writeKey("idle_engine_stalled");
        w.writeLiteral(stalled ? "true" : "false");
        w.writeKey("idle_cut_short");
        w.writeLiteral(procedure::baselineCutShort(b) ? "true" : "false");
        w.unsignedMember("idle_dropouts", b.dropouts);
        // No rate from a run that was cut short or a player that stalled.
        if (procedure::baselineCutShort(b) || stalled) {
            w.nullMember("idle_dropouts_per_minute");
        } else {
            w.numberMember("idle_dropouts_per_minute", procedure::idleDropoutsPerMinute(b), 2);
        }
        w.unsignedMember("idle_over_budget", b.overBudget);
        w.numberMember("idle_peak_permille", b.peakPermille, 1);
        w.textMember("idle_reason", texts::localizeReason(b.reason, r.lang));
    } else {
        for (const char* name :
             {"idle_frames", "idle_seconds", "idle_callbacks", "idle_periods", "idle_engine_stalled", "idle_cut_short",
              "idle_dropouts", "idle_dropouts_per_minute", "idle_over_budget", "idle_peak_permille"})
            w.nullMember(name);
        // Why a host lost in the idle run measured nothing, as a lost test's "reason" says it.
        if (b.reason.empty()) w.nullMember("idle_reason");
        else w.textMember("idle_reason", texts::localizeReason(b.reason, r.lang));
    }
    w.writeKey("limited_by_idle_dropouts");
    w.writeLiteral(procedure::baselineLimits(b) ? "true" : "false");
    optionalFlag(w, "realtime_threads_allowed", r.realtime.threadsAllowed);
    optionalFlag(w, "jack_server_realtime", r.realtime.jackServerRealtime);
    w.closeContainer('}');
}

}  // namespace sonnarius::app
