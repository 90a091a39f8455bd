#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The series plan: a small text file of key=value lines that turns the player into a load-test
// host and says what to measure. Its path comes from SONNARIUS_REFERENCE_IXTAL. Reading never
// throws for bad content: every problem ends in `error`. Any thread.
namespace sonnarius::measure {

inline constexpr const char* kPlanVariable = "SONNARIUS_REFERENCE_IXTAL";
inline constexpr const char* kLiveVariable = "SONNARIUS_REFERENCE_LIVE";

// Every field is also the key that sets it in the file, spelled as the field. Lists keep the
// file's order.
struct SeriesPlan {
    std::string mode = "allram";  // reported only
    std::string label;
    std::filesystem::path midi;  // required
    std::filesystem::path out;   // required
    std::vector<std::uint32_t> workers{12};
    std::vector<std::uint32_t> buffers{256};
    std::vector<std::uint32_t> io_workers;
    double start_percent = 20.0;
    double step_ratio = 1.25;
    double resolution_ratio = 1.03;
    double min_percent = 5.0;
    double max_percent = 800.0;
    double warm_start = 1.0;
    std::uint32_t runs = 3;
    double run_seconds = 30.0;
    std::vector<std::uint32_t> variants;
    std::vector<double> speeds;
    bool no_abort = false;
    bool fixed_speed = false;
    bool profile_note_start = false;
    bool trace_callbacks = true;
    double over_per_second_limit = 12.0;
    double over_rate_percent = 2.0;
    double dsp_window_ms = 100.0;
    double single_limit_permille = 1000000.0;
    double settle_seconds = 2.0;
    double max_drain_seconds = 20.0;
    double pause_seconds = 1.0;
    double min_drain_seconds = 0.3;
    bool flush_cache = false;
    bool require_flush = false;
    bool control = false;
    std::uint32_t overall_base = 0;
    std::uint32_t overall_total = 0;
    std::vector<std::uint32_t> manuals{2, 3, 4};
    std::string error;  // set by the reader, not a key; empty: usable
    // Where each key was read (not keys): the file's name as messages give it, and the line of
    // each key's last occurrence. A key at its default has no line.
    std::string source;
    std::map<std::string, std::uint32_t, std::less<>> lines;
    // What the reader passed over, one text each, naming the key, its line and `source`: keys it
    // does not know. The host says each on its terminal and in its start log.
    std::vector<std::string> warnings;
};

// The limits the reader holds values to. Speeds are percent of the piece's tempo; the search
// works in tenths, so a slower speed would round to none.
inline constexpr double kMinSpeedPercent = 0.1;
inline constexpr double kMaxSpeedPercent = 10000.0;
inline constexpr double kMaxRunSeconds = 3600.0;    // a run; also a request's seconds
inline constexpr double kMaxPhaseSeconds = 3600.0;  // settle, pause and the drains
inline constexpr double kMaxRatio = 100.0;          // step, resolution and warm start
inline constexpr std::uint32_t kMaxRunsPerSpeed = 1000;
inline constexpr std::uint32_t kMaxPlanWorkers = 64;  // the engine's render workers
inline constexpr std::uint32_t kMinPlanBuffer = 16;
inline constexpr std::uint32_t kMaxPlanBuffer = 8192;
// The judging limits' ranges. -1 switches the two over-budget limits off and a DSP window of 0 the
// window check; a limit beyond what any run can reach would only hide that it is off.
inline constexpr double kMaxOverPerSecond = 100000.0;  // over-budget callbacks within one second
inline constexpr double kMaxDspWindowMs = 60000.0;
inline constexpr double kMaxSingleLimitPermille = 1000000.0;  // the default: no single callback fails

// The plan from its text (lines end at '\n', a leading byte-order mark skipped); `error` says
// what is wrong with it, naming the key, its line and `source` (the file's name; "the plan" when
// empty). A line that is no key=value line (nor empty, nor a comment), or a value that does not
// convert or has text after its number, stops the reading; after the last line every value is
// checked: numbers finite and in their range (speeds, seconds, ratios, counts, workers 1..64,
// buffers 16..8192 frames, the judging limits), the minimum drain not above the maximum. The first
// problem found is the one reported. A key the reader does not know is ignored with a warning,
// which every host says as soon as it has read the plan, before anything loads.
SeriesPlan parseSeriesPlan(std::string_view text, std::string_view source = {});
// The plan from its file, opened without blocking: "cannot open plan <path>" when it cannot be
// read, "plan <path> is not a regular file" for a folder, a pipe or a device.
SeriesPlan readSeriesPlan(const std::filesystem::path& path);

// The plan's manuals against the organ's: a manual the plan lists that the organ lacks is an
// error (naming the key, line and file); from the default list (2, 3, 4) such a manual is dropped
// and the returned warning says so. Empty warning and error: the plan fits.
struct ManualFit {
    std::string warning, error;
};
ManualFit fitPlanManuals(SeriesPlan& plan, const std::vector<std::int32_t>& organManuals);

// Splits at ',', skips empty items and converts each like a plan's unsigned number; throws
// std::invalid_argument or std::out_of_range with the conversion's message.
std::vector<std::uint32_t> parseUnsignedList(std::string_view text);

// The plan path a value of SONNARIUS_REFERENCE_IXTAL names: the value when it has 1 to 32,767
// bytes, else empty (also for an absent variable, `value` null).
std::string referencePlanPath(const char* value);
// Whether SONNARIUS_REFERENCE_LIVE (`value`, null when absent) asks for live play: at most seven
// characters, the first one '1'.
bool referenceLive(const char* value);

}  // namespace sonnarius::measure
