#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/procedure/host_text.h"
#include "launcher/procedure/records.h"

// The launcher's side of one stage on the load-test host: the request it writes, and how the
// host's result, load-window and trace files become a StageResult and StreamStats. Pure; any thread.
namespace sonnarius::procedure {

// "seq=", "workers=", "buffer=", "speed=", "seconds=", when not 0 "manuals=" and "hold=", and
// "idle=1" for the audio baseline, each ended by a line feed; speed and seconds with six
// significant digits (37.5, 1.23457e+06).
std::string stageRequestText(const StageRequest& request, std::uint32_t seq);

// Seconds a stage of `seconds` may take before the host counts as not answering: 3 x seconds +
// 180, cut to whole seconds.
std::int64_t stageDeadlineSeconds(double seconds);

// Fills `result` from the result file's keys ("pass" exactly 1 passes, "max_stereo", "max_pipes",
// "d_stolen" and "d_rejected", and for a run that failed its "reason") and the load
// windows (header skipped; each row "permille,voices"), and `stats`, when not null, from the
// streaming keys. `speed` is left alone. A number the answer does not hold, and a "windows" count
// the table's readable rows fall short of (the table named as `windowsSource`), is refused in
// `answer` (HostAnswer::refused()).
void parseStageResult(std::string_view windowsText, HostAnswer& answer, StageResult& result, StreamStats* stats,
                      std::string_view windowsSource = "the windows table");

// The per-second increases of the trace's cumulative stream loads (the 16th field) over the "sec"
// rows of stage `seq`, in file order, never below 0.
std::vector<std::int32_t> parseTraceLoads(std::string_view traceText, std::uint32_t seq);

}  // namespace sonnarius::procedure
