#include "launcher/app/json_payload.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "launcher/app/result_rows.h"
#include "launcher/app/system_probe.h"
#include "launcher/app/text_report.h"
#include "launcher/app/timing_report.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

void PayloadWriter::open(char bracket) {
    out_ += bracket;
    firstFlags_.push_back(true);
}

void PayloadWriter::newlineIndent() {
    out_ += '\n';
    out_.append(2 * firstFlags_.size(), ' ');
}

void PayloadWriter::nextItem() {
    if (firstFlags_.empty()) return;
    if (!firstFlags_.back()) out_ += ',';
    firstFlags_.back() = false;
    newlineIndent();
}

void PayloadWriter::closeContainer(char bracket) {
    const bool empty = firstFlags_.empty() || firstFlags_.back();
    if (!firstFlags_.empty()) firstFlags_.pop_back();
    if (!empty) newlineIndent();
    out_ += bracket;
}

void PayloadWriter::writeKey(std::string_view name) {
    nextItem();
    writeString(name);
    out_ += ": ";
}

void PayloadWriter::writeString(std::string_view bytes) {
    out_ += '"';
    for (const char c : bytes) {
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out_ += escape;
                } else {
                    out_ += c;
                }
        }
    }
    out_ += '"';
}

void PayloadWriter::writeNumber(double value, int decimals) {
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    // A value too large to scale is a whole number already: it is written as it is, never as "inf".
    double rounded = std::isfinite(scaled) ? std::round(scaled) / scale : value;
    if (rounded == 0.0) rounded = 0.0;  // also -0
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out_ += "null";
        return;
    }
    out_.append(buffer, end);
}

void PayloadWriter::unsignedMember(std::string_view name, std::uint64_t value) {
    writeKey(name);
    out_ += std::to_string(value);
}

void PayloadWriter::nullMember(std::string_view name) {
    writeKey(name);
    out_ += "null";
}

void PayloadWriter::textMember(std::string_view name, std::string_view text) {
    writeKey(name);
    if (text.empty()) out_ += "null";
    else writeString(text);
}

void PayloadWriter::numberMember(std::string_view name, double value, int decimals) {
    writeKey(name);
    writeNumber(value, decimals);
}

void PayloadWriter::numberArray(const std::vector<double>& values, int decimals) {
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out_ += ',';
        writeNumber(values[i], decimals);
    }
    out_ += ']';
}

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

void testObject(PayloadWriter& w, const ResultRow& row) {
    w.nextItem();
    w.beginObject();
    w.unsignedMember("test", static_cast<std::uint64_t>(row.test));
    w.writeKey("status");
    w.writeString(statusWord(row.status));
    w.textMember("reason", row.reason);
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
    w.textMember("tester_name", r.testerName);
    w.textMember("tester_email", r.testerEmail);
    systemObject(w, r);
    audioObject(w, r);
    timingPayloadMember(w, r);
    w.writeKey("tests");
    w.beginArray();
    for (const ResultRow& row : buildResultRows(r)) testObject(w, row);
    w.closeContainer(']');
    w.closeContainer('}');
    w.writeLiteral("\n");
    return w.take();
}

}  // namespace sonnarius::app
