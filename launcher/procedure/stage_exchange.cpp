/*
 * Writes the request for one stage as key=value lines, bounds how long to wait for it, and turns
 * what comes back into numbers. The result keys arrive already split in a HostAnswer, which also
 * takes the refusals, while the window table and the trace are raw text walked line by line. A row
 * that cannot be read is passed over, not treated as an error; only the window table is then
 * checked against a count. Nothing is kept between calls.
 */
#include "launcher/procedure/stage_exchange.h"

#include <algorithm>
#include <cmath>

#include "common/number_text.h"
#include "launcher/procedure/host_text.h"

namespace sonnarius::procedure {

namespace {

// The lines of a text, each ended by a line feed or the end; nothing else is removed.
template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
    // A line feed at the very end yields no extra empty line, but blank lines in between are
    // visited: "a\n\nb\n" gives "a", "" and "b".
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        visit(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string stageRequestText(const StageRequest& request, std::uint32_t seq) {
    std::string text = "seq=" + std::to_string(seq) + "\nworkers=" + std::to_string(request.workers) +
                       "\nbuffer=" + std::to_string(request.frames) + "\nspeed=" + formatGeneral(request.speed, 6) +
                       "\nseconds=" + formatGeneral(request.seconds, 6) + "\n";
    if (request.manuals != 0) text += "manuals=" + std::to_string(request.manuals) + "\n";
    if (request.heldKeys != 0) text += "hold=" + std::to_string(request.heldKeys) + "\n";
    if (request.idle) text += "idle=1\n";
    return text;
}

std::int64_t stageDeadlineSeconds(double seconds) {
    const double total = 3.0 * seconds + 180.0;
    // Caught before the cast, because converting a double that is not finite or does not fit the
    // integer is undefined. 60 seconds give 360; a total below 0 becomes 0.
    if (!std::isfinite(total) || total > 1e12) return std::int64_t{1000000000000};
    return static_cast<std::int64_t>(std::max(0.0, total));
}

void parseStageResult(std::string_view windowsText, HostAnswer& values, StageResult& result, StreamStats* stats,
                      std::string_view windowsSource) {
    result.pass = values.number("pass") == 1.0;
    result.maxStereo = values.number("max_stereo");
    if (const std::string* reason = values.find("reason"); !result.pass && reason != nullptr) result.reason = *reason;
    // Makes a count of a double without an undefined cast: negative, infinite and NaN become 0,
    // fractions are dropped, and values close to 2^64 or above saturate.
    const auto whole = [](double v) {
        return v <= 0.0 || !std::isfinite(v) ? std::uint64_t{0}
                                              : v >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(v);
    };
    // Capped before narrowing, or 4294967296 would wrap to 0.
    result.maxSlots =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(whole(values.number("max_pipes")), UINT32_MAX));
    result.stolenOrRefused = whole(values.number("d_stolen")) + whole(values.number("d_rejected"));
    double voiceSum = 0.0;
    bool header = true;
    forEachLine(windowsText, [&](std::string_view line) {
        if (header) {
            header = false;
            return;
        }
        const std::size_t comma = line.find(',');
        if (line.empty() || comma == std::string_view::npos) return;
        double permille = 0.0, voices = 0.0;
        if (!leadingNumber(line.substr(0, comma), permille) || !leadingNumber(line.substr(comma + 1), voices)) return;
        // "850,312" becomes load 0.85 with 312 voices. Rows are appended, so `result.windows` must
        // come in empty: older rows would distort the count check and the mean below.
        result.windows.push_back(LoadWindow{voices, permille / 1000.0});
        voiceSum += voices;
    });
    // The answer counts the windows its table holds: a row missing or unreadable would move the
    // run's load and voices without a word.
    if (const double counted = values.number("windows"); static_cast<double>(result.windows.size()) < counted)
        values.refuse("windows", "windows=" + formatGeneral(counted, 12) + ", but " + std::string(windowsSource) +
                                     " holds " + std::to_string(result.windows.size()) + " readable rows");
    if (stats == nullptr) return;
    const double loads = values.number("d_info_stream_loads");
    // The floor of 0.1 s keeps a run of 0 seconds from dividing by zero.
    stats->loadsPerSecond = loads / std::max(values.number("seconds"), 0.1);
    stats->meanVoices = result.windows.empty() ? 0.0 : voiceSum / static_cast<double>(result.windows.size());
    stats->mainMisses = whole(values.number("d_main_misses"));
    stats->releaseMisses = whole(values.number("d_release_misses"));
    // Total microseconds to milliseconds per load: 50000 over 20 loads is 2.5. Without loads it is
    // 0, which streamingStage leaves out of its average.
    stats->meanLoadMs = loads > 0.0 ? values.number("d_info_stream_load_us") / loads / 1000.0 : 0.0;
}

std::vector<std::int32_t> parseTraceLoads(std::string_view traceText, std::uint32_t seq) {
    // The closing comma keeps stage 1 from matching the rows of stage 12.
    const std::string prefix = "sec," + std::to_string(seq) + ",";
    std::vector<std::int32_t> loads;
    double previous = 0.0;
    forEachLine(traceText, [&](std::string_view line) {
        if (line.substr(0, prefix.size()) != prefix) return;
        std::vector<std::string_view> fields;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        // A skipped row leaves `previous` as it was, so the next readable row's increase covers
        // both seconds.
        if (fields.size() < 16) return;
        double value = 0.0;
        if (!leadingNumber(fields[15], value)) return;
        // The first row counts from 0. Totals of 100, 40, 70 give 100, 0, 30: a drop counts as
        // nothing and becomes the new base. The upper bound keeps the cast within 32 bits.
        const double increase = std::clamp(value - previous, 0.0, 2147483647.0);
        loads.push_back(static_cast<std::int32_t>(increase));
        previous = value;
    });
    return loads;
}

}  // namespace sonnarius::procedure
