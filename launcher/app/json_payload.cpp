#include "launcher/app/json_payload.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/app/result_rows.h"
#include "launcher/app/system_probe.h"
#include "launcher/app/report_format.h"
#include "launcher/app/timing_report.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

namespace {

template <typename T>
void optionalUnsigned(PayloadWriter& w, std::string_view name, const std::optional<T>& value) {
    if (value) w.unsignedMember(name, *value);
    else w.nullMember(name);
}

void optionalNumber(PayloadWriter& w, std::string_view name, const std::optional<double>& value, int decimals) {
    if (value) w.numberMember(name, *value, decimals);
    else w.nullMember(name);
}

// The mode member and the source member of a power state (none: both null).
void powerMembers(PayloadWriter& w, const procedure::PowerState* state, std::string_view modeKey,
                  std::string_view sourceKey) {
    const std::optional<std::string> mode = state != nullptr ? powerModeKey(state->powerMode) : std::nullopt;
    w.textMember(modeKey, mode ? *mode : std::string());
    if (state != nullptr && state->onAc) w.textMember(sourceKey, *state->onAc ? "ac" : "battery");
    else w.nullMember(sourceKey);
}

const char* statusWord(std::int32_t status) {
    switch (status) {
        case procedure::kStatusMeasured: return "ok";
        case procedure::kStatusSkipped: return "skipped";
        case procedure::kStatusCancelled: return "aborted";
        default: return "failed";
    }
}

std::string isoUtc(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) return "1970-01-01T00:00:00Z";
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

void systemObject(PayloadWriter& w, const TestRecord& r) {
    const procedure::SystemInfo& s = r.system;
    w.writeKey("system");
    w.beginObject();
    w.textMember("cpu", s.cpuName);
    if (s.coresPhysical != 0) w.unsignedMember("cores_physical", s.coresPhysical);
    else w.nullMember("cores_physical");
    if (s.coresLogical != 0) w.unsignedMember("cores_logical", s.coresLogical);
    else w.nullMember("cores_logical");
    w.unsignedMember("cores_efficiency", s.coresEfficiency);
    optionalNumber(w, "ram_total_gb", s.ramTotalGb, 1);
    optionalNumber(w, "ram_free_gb_at_start", s.ramFreeGb, 1);
    optionalUnsigned(w, "ram_speed_mts", s.ramSpeedMts);
    optionalUnsigned(w, "ram_modules", s.ramModules);
    w.textMember("ram_type", s.ramType);
    w.textMember("disk_model", s.diskModel);
    w.textMember("disk_bus", s.diskBus);
    w.textMember("disk_type", s.diskType);
    optionalUnsigned(w, "disk_free_gb", s.diskFreeGb);
    w.textMember("test_drive", s.testDrive);
    w.textMember("os", s.os);
    powerMembers(w, &s.power, "power_mode", "power_source");
    powerMembers(w, r.powerAtEndKnown ? &r.powerAtEnd : nullptr, "power_mode_end", "power_source_end");
    w.writeKey("has_battery");
    w.writeLiteral(s.power.hasBattery ? "true" : "false");
    w.closeContainer('}');
}

void audioObject(PayloadWriter& w, const TestRecord& r) {
    w.writeKey("audio");
    w.beginObject();
    w.textMember("driver", r.driver);
    w.textMember("api", r.api);
    optionalUnsigned(w, "frames", r.frames);
    optionalUnsigned(w, "sample_rate", r.sampleRate);
    optionalUnsigned(w, "frames_min", r.framesMin);
    optionalUnsigned(w, "frames_max", r.framesMax);
    optionalUnsigned(w, "frames_preferred", r.framesPreferred);
    optionalUnsigned(w, "latency_ms", r.latencyMs);
    w.closeContainer('}');
}

void testObject(PayloadWriter& w, const ResultRow& row, std::int32_t lang) {
    w.nextItem();
    w.beginObject();
    w.unsignedMember("test", static_cast<std::uint64_t>(row.test));
    w.writeKey("status");
    w.writeString(statusWord(row.status));
    // The reason as recorded, in the record's language (a German payload's texts were English
    // beside its German report); the report's advice for a sample rate is the report's.
    w.textMember("reason", texts::localizeReason(row.reason, lang));
    optionalNumber(w, "value", row.value, 3);
    w.writeKey("detail");
    w.numberArray(row.detail, 4);
    w.writeKey("series");
    w.writeLiteral("[");
    for (std::size_t i = 0; i < row.series.size(); ++i) {
        if (i != 0) w.writeLiteral(",");
        w.writeLiteral(std::to_string(row.series[i]));
    }
    w.writeLiteral("]");
    w.writeKey("runs");
    w.writeLiteral("[");
    for (std::size_t i = 0; i < row.runs.size(); ++i) {
        if (i != 0) w.writeLiteral(",");
        w.numberArray(std::vector<double>(row.runs[i].begin(), row.runs[i].end()), 3);
    }
    w.writeLiteral("]");
    // What the test measures and in what unit, in English whatever the test's language, so that a
    // receiver can read them as keys; whether the figure is only a lower bound, with the load of the
    // fastest run; how many times each rank of the test organ sounded; and whether the player's voice
    // pool, not the processor, capped the figure.
    w.textMember("name", texts::testName(texts::kEnglish, row.test));
    w.textMember("unit", texts::testUnit(texts::kEnglish, row.test));
    w.writeKey("lower_bound");
    w.writeLiteral(row.lowerBound ? "true" : "false");
    if (row.lowerBound)
        w.numberMember("fastest_run_load", row.fastestLoad, 3);
    else
        w.nullMember("fastest_run_load");
    w.unsignedMember("rank_copies", row.rankCopies);
    w.writeKey("pool_capped");
    w.writeLiteral(row.poolCapped ? "true" : "false");
    // The test did not run to its end ("reason" says why).
    w.writeKey("incomplete");
    w.writeLiteral(row.incomplete ? "true" : "false");
    w.closeContainer('}');
}

}  // namespace

std::string buildJsonPayload(const TestRecord& r) {
    PayloadWriter w;
    w.beginObject();
    w.writeKey("format");
    w.writeString(kPayloadFormat);
    w.unsignedMember("catalog", 3);
    w.writeKey("tool_version");
    w.writeString(r.toolVersion);
    w.textMember("engine_version", r.engineVersion);
    w.writeKey("lang");
    w.writeString(texts::languageCode(r.lang));
    w.writeKey("date_utc");
    w.writeString(isoUtc(r.startUtc));
    w.textMember("date_local", formatReportDate(r.startUtc, r.lang));
    w.numberMember("duration_s", r.durationS, 0);
    w.writeKey("cancelled");
    w.writeLiteral(r.cancelled ? "true" : "false");
    // Which tests did not run to their end and why, in the record's language as the report says it;
    // null when every test ran to its end.
    w.textMember("incomplete", incompleteTests(r));
    w.textMember("tester_name", r.testerName);
    w.textMember("tester_email", r.testerEmail);
    systemObject(w, r);
    audioObject(w, r);
    timingPayloadMember(w, r);
    w.writeKey("tests");
    w.beginArray();
    for (const ResultRow& row : buildResultRows(r)) testObject(w, row, r.lang);
    w.closeContainer(']');
    w.closeContainer('}');
    w.writeLiteral("\n");
    return w.take();
}

}  // namespace sonnarius::app
