#include "launcher/app/text_report.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "launcher/app/result_rows.h"
#include "launcher/app/setup_texts.h"
#include "launcher/app/system_lines.h"
#include "launcher/app/timing_report.h"
#include "launcher/procedure/audio_baseline.h"
#include "launcher/procedure/evaluation.h"
#include "launcher/procedure/sim_executor.h"
#include "launcher/texts/reason_texts.h"
#include "launcher/texts/result_texts.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/timing_texts.h"
#include "launcher/texts/ui_texts.h"
#include "platform/text.h"

namespace sonnarius::app {

using texts::formatText;
using texts::tr;

namespace {

constexpr const char* kLineEnd = "\r\n";
// The results table's columns, in characters: "Test 10", what it measures, the figure ("at least
// 12,345" in German too), the unit ("reads/s", "Lesezugriffe/s"), then the status.
constexpr std::size_t kTestColumn = 9;
constexpr std::size_t kWhatColumn = 36;
constexpr std::size_t kResultColumn = 17;
constexpr std::size_t kUnitColumn = 16;

// Text `id` and a colon in a column of 18, then the value ("unknown" when empty).
void appendReportLine(std::string& out, std::int32_t language, unsigned id, const std::string& value) {
    out += padRight(std::string(tr(language, id)) + ":", 18);
    out += value.empty() ? std::string(tr(language, texts::kUnknown)) : value;
    out += kLineEnd;
}

// The digits right after `key`, searching from `from`; "?" when the key or its digits are missing.
std::string digitsAfter(const std::string& text, std::size_t from, const char* key) {
    const std::size_t at = text.find(key, from);
    if (at == std::string::npos) return "?";
    std::size_t i = at + std::char_traits<char>::length(key);
    const std::size_t first = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i == first ? std::string("?") : text.substr(first, i - first);
}

// The headline figure: the nearest whole number (halves to the even one), grouped; a dash when unknown.
std::string tableValue(const std::optional<double>& value, std::int32_t language) {
    if (!value || !std::isfinite(*value)) return "\u2013";
    const double whole = std::nearbyint(*value);
    const double magnitude = std::fabs(whole);
    // Far beyond any figure a test gives, but never undefined to convert.
    const std::uint64_t digits = magnitude < 1.8e19 ? static_cast<std::uint64_t>(magnitude) : UINT64_MAX;
    std::string text = whole < 0.0 ? "-" : "";
    text += texts::formatGrouped(digits, language);
    return text;
}

// The result column: the figure, or "at least" the figure where the piece ran out before the machine.
std::string resultValue(const ResultRow& row, std::int32_t language) {
    const std::string value = tableValue(row.value, language);
    if (!row.lowerBound || !row.value) return value;
    return formatText(texts::resultText(language, texts::ResultText::atLeastValue), {value});
}

// A simulated test generates its figures.
bool simulatedRecord(const TestRecord& r) { return r.toolVersion.ends_with("-sim"); }

// A row whose figures were generated says so where a measured one says "measured".
bool generatedRow(const TestRecord& r, const ResultRow& row) {
    return row.test >= 1 && row.test <= procedure::kTestCount && r.generated[static_cast<std::size_t>(row.test - 1)];
}

std::string audioLine(const TestRecord& r, std::int32_t language) {
    std::string line = r.driver.empty() ? std::string(tr(language, texts::kUnknown)) : r.driver;
    if (!r.api.empty()) {
        line += " (";
        line += apiDisplayName(r.api, language);
        line += ")";
    }
    if (r.sampleRate) {
        line += ", ";
        line += shownQuantity(*r.sampleRate, 0, "Hz", texts::numberStyle(language));
    }
    if (r.latencyMs) {
        line += formatText(tr(language, 101), {std::to_string(*r.latencyMs)});
    } else if (r.api == "asio" && r.frames && r.sampleRate && *r.sampleRate != 0) {
        // The server's period is the whole latency the launcher knows of.
        line += formatText(tr(language, 101),
                           {texts::formatNumber(*r.frames * 1000.0 / *r.sampleRate, 1, language)});
    }
    return line;
}

// The test whose figure the recommendation rests on: the doubled buffer's or the normal buffer's
// search at the recommended workers, or the streaming test where no RAM-resident search measured.
std::int32_t recommendedTest(const TestRecord& r) {
    const procedure::EngineResult& e = r.result;
    if (procedure::findMeasuredStage(e.stages, procedure::kModeAllRam, e.recWorkers, r.planFrames) == nullptr) return 8;
    return procedure::testForRun(procedure::kModeAllRam, procedure::kQualityA, e.recWorkers, e.recFrames,
                                 r.doubledFrames, procedure::numberingReference(r.system.coresLogical, r.workerCounts));
}

// Why nothing answers: the user's cancel, else the first reason of the polyphony tests.
std::string notMeasuredReason(const TestRecord& r, const std::array<ResultRow, procedure::kTestCount>& rows) {
    const std::int32_t lang = r.lang;
    if (r.cancelled) return std::string(tr(lang, texts::kCancelledByUser));
    for (int t = 4; t <= 8; ++t) {
        const ResultRow& row = rows[static_cast<std::size_t>(t - 1)];
        if (row.status != procedure::kStatusMeasured && !row.reason.empty())
            return reportReason(row.reason, lang);
    }
    return std::string(tr(lang, texts::kNotApplicable));
}

}  // namespace

std::string answerSentence(const TestRecord& r, const std::array<ResultRow, procedure::kTestCount>& rows) {
    const std::int32_t lang = r.lang;
    const procedure::EngineResult& e = r.result;
    // The answer stands wherever the tests it rests on were finished, a cancel after them too.
    if (rows[9].status != procedure::kStatusMeasured || e.recVoices <= 0.0 || e.recValue <= 0.0 ||
        e.recWorkers == 0 || e.recFrames == 0)
        return formatText(texts::resultText(lang, texts::ResultText::answerNotMeasured), {notMeasuredReason(r, rows)});
    const std::int32_t test = recommendedTest(r);
    const ResultRow& row = rows[static_cast<std::size_t>(test - 1)];
    const double rate = r.sampleRate && *r.sampleRate != 0 ? *r.sampleRate : procedure::kTestSampleRate;
    const auto whole = [&](double v) { return tableValue(v, lang); };
    std::string text = formatText(
        texts::resultText(lang, e.recLowerBound ? texts::ResultText::answerAtLeast : texts::ResultText::answerAbout),
        {whole(e.recVoices), texts::formatNumber(e.recVoices / e.recValue * 100.0, 0, lang), whole(e.recValue),
         std::to_string(test), std::to_string(e.recWorkers), texts::formatGrouped(e.recFrames, lang),
         texts::formatNumber(e.recFrames * 1000.0 / rate, 1, lang)});
    if (row.limitedAtIdle || procedure::baselineLimits(e.baseline))
        text += texts::resultText(lang, texts::ResultText::answerLimitedAtIdle);
    if (e.recPoolCapped)
        text += formatText(texts::resultText(lang, texts::ResultText::answerPoolCapped),
                           {texts::formatGrouped(r.poolSlots, lang)});
    // A simulated test answers with generated figures, and says so where it answers.
    if (simulatedRecord(r)) text += " " + std::string(tr(lang, 60));
    return text;
}

std::string translateHostError(const std::string& reason, std::int32_t language) {
    struct Marker {
        const char* text;
        unsigned id;
        const char* organKey;   // the organ's rate follows it
        const char* deviceKey;  // the device's rate follows it
        bool organNamed;        // the marker is this refusal only where the organ's rate follows
    };
    // The host refuses a JACK server at another rate before loading, in JACK's words (which say
    // its period in the same way: not this refusal).
    static constexpr Marker kMarkers[] = {{"ASIO sample rate unavailable: ", 107, "organ=", "device=", false},
                                          {"ASIO sample rate rejected: ", 108, "organ=", "device=", false},
                                          {"the JACK server runs at ", 107, "the organ needs ", "runs at ", true}};
    for (const Marker& marker : kMarkers) {
        const std::size_t at = reason.find(marker.text);
        if (at == std::string::npos) continue;
        if (marker.organNamed && reason.find(marker.organKey, at) == std::string::npos) continue;
        // The rates are quantities, grouped as every window and report writes them ("48.000 Hz").
        const auto rate = [&](const char* key) {
            const std::string digits = digitsAfter(reason, at, key);
            return digits == "?" ? digits : shownNumeral(digits, texts::numberStyle(language));
        };
        return formatText(tr(language, marker.id), {rate(marker.organKey), rate(marker.deviceKey)});
    }
    return reason;
}

std::string reportReason(const std::string& reason, std::int32_t language) {
    return texts::localizeReason(translateHostError(reason, language), language);
}

std::string apiDisplayName(const std::string& api, std::int32_t language) {
    if (api == "asio") return "JACK";
    if (api == "mme") return "ALSA 16-bit";
    if (api == "wasapi-exclusive") return std::string(tr(language, 97));
    if (api == "wasapi-shared") return std::string(tr(language, 98));
    return api;
}

std::string buildReport(const TestRecord& r) {
    const std::int32_t lang = r.lang;
    const auto rows = buildResultRows(r);
    std::string out(tr(lang, 0));
    out += kLineEnd;
    out += kLineEnd;
    out += answerSentence(r, rows);
    out += kLineEnd;
    // A test that did not run to its end is said before anything else: the figures lack it.
    if (const std::string incomplete = incompleteTests(r); !incomplete.empty()) {
        out += formatText(texts::resultText(lang, texts::ResultText::reportIncomplete), {incomplete});
        out += kLineEnd;
    }
    out += kLineEnd;
    appendReportLine(out, lang, 1, formatReportDate(r.startUtc, lang));
    appendReportLine(out, lang, 2, r.testerName.empty() ? std::string(tr(lang, 28)) : r.testerName);
    if (!r.testerEmail.empty()) appendReportLine(out, lang, 89, r.testerEmail);
    const std::string engine = r.engineVersion.empty() ? std::string(tr(lang, texts::kUnknown))
                               : r.engineVersion == procedure::kSimulatedEngineVersion
                                   ? std::string(texts::resultText(lang, texts::ResultText::simulatedEngine))
                                   : r.engineVersion;
    appendReportLine(out, lang, 3, formatText(tr(lang, 4), {r.toolVersion, engine}));
    appendReportLine(out, lang, 5, cpuLine(r.system, lang));
    appendReportLine(out, lang, 8, memoryLine(r.system, lang, true));
    appendReportLine(out, lang, 11, driveLine(r.system, lang, true));
    appendReportLine(out, lang, 13, r.system.os);

    std::string power = powerLabel(r.system.power, lang);
    if (r.powerAtEndKnown) {
        const std::string atEnd = powerLabel(r.powerAtEnd, lang);
        if (!atEnd.empty() && atEnd != power) power += formatText(tr(lang, 119), {atEnd});
    }
    if (!power.empty()) appendReportLine(out, lang, 109, power);

    appendReportLine(out, lang, 14, audioLine(r, lang));
    out += timingReportLines(r);
    // What was written, never what the plan meant to write: a writing that failed or was stopped
    // removed its part, and a test that wrote nothing says 0; a size below a GiB (a quick test's)
    // to the hundredth.
    const double dataGib = static_cast<double>(r.result.disk.writeBytes) / 1073741824.0;
    appendReportLine(out, lang, 15,
                     texts::formatNumber(dataGib, dataGib <= 0.0 ? 0 : dataGib < 0.95 ? 2 : 1, lang) + " GiB");
    appendReportLine(out, lang, 16, texts::formatDuration(r.durationS, 1, lang));

    out += kLineEnd;
    out += tr(lang, 17);
    out += kLineEnd;
    out += "  ";
    out += padRight(std::string(tr(lang, 18)), kTestColumn);
    out += padRight(std::string(texts::resultText(lang, texts::ResultText::whatColumn)), kWhatColumn);
    out += padLeft(std::string(tr(lang, 19)), kResultColumn);
    out += "  ";
    out += padRight(std::string(texts::resultText(lang, texts::ResultText::unitColumn)), kUnitColumn);
    out += tr(lang, 20);
    out += kLineEnd;
    for (const ResultRow& row : rows) {
        if (row.test > procedure::kRunningTestCount) continue;  // the summary is the answer above
        out += "  ";
        out += padRight(formatText(tr(lang, 21), {std::to_string(row.test)}), kTestColumn);
        out += padRight(std::string(texts::testName(lang, row.test)), kWhatColumn);
        out += padLeft(resultValue(row, lang), kResultColumn);
        out += "  ";
        out += padRight(std::string(texts::testUnit(lang, row.test)), kUnitColumn);
        out += row.limitedAtIdle ? texts::timingText(lang, texts::TimingText::limitedAtIdle)
                                 : texts::statusText(lang, row.status, row.measured, generatedRow(r, row));
        if (row.status == procedure::kStatusMeasured && row.value)
            out += texts::figureNotes(lang,
                                      {row.lowerBound, row.fastestLoad, row.rankCopies, row.poolCapped, r.poolSlots});
        if (row.status != procedure::kStatusMeasured && !row.reason.empty()) {
            out += ": ";
            out += reportReason(row.reason, lang);
        }
        out += kLineEnd;
    }
    return out;
}

}  // namespace sonnarius::app
