#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/procedure/host_text.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/system_info.h"

// The audio baseline and real-time scheduling as the results tell them: the figures of the host's
// answer to an idle run, whether they limit the engine figures, and the texts of the progress
// line, the report and the setup page. Pure functions: any thread.
namespace sonnarius::procedure {

// The baseline from the host's "result-<seq>.txt" of an idle run asked to play `askedSeconds`, at
// the period its "buffer" names (`frames` when it names none) and `sampleRate`. Not measured when
// the answer judged no callback (a run that was not played, such as a refused configuration).
// A number the answer does not hold is refused in `result` (HostAnswer::refused()).
AudioBaseline parseBaselineResult(HostAnswer& result, std::uint32_t frames, double askedSeconds,
                                  std::int32_t sampleRate = kTestSampleRate);

// Dropouts per minute of the idle run; 0 without its seconds.
double idleDropoutsPerMinute(const AudioBaseline& baseline);

// Whether the player did not run for much of the idle run: its callbacks fell far short of the
// output's periods in that time (it was stopped, or got no processor). Its dropouts are then the
// player's, not the computer's.
bool baselineStalled(const AudioBaseline& baseline);
// Whether the idle run ended before the time it was asked to play: no rate is drawn from it.
bool baselineCutShort(const AudioBaseline& baseline);

// Whether the engine figures are limited by the computer's own audio timing: the baseline was
// measured, the player ran through it, and it dropped periods or its run failed.
bool baselineLimits(const AudioBaseline& baseline);

// The progress display's note while a limiting baseline stands; empty otherwise.
std::string baselineProgressNote(const AudioBaseline& baseline, std::int32_t language);

// The report's value for the baseline: that the player stalled, its dropouts (with no rate when it
// was cut short) or failure, or that it was clean; empty when it was not measured.
std::string baselineReportValue(const AudioBaseline& baseline, std::int32_t language);

// Why the audio threads run without real-time scheduling; empty when they can have it or nothing
// is known.
std::string realtimeMissingReason(const RealtimeState& state, std::int32_t language);
// The report's value: yes, or no with the reason and what it costs; empty when unknown.
std::string realtimeReportValue(const RealtimeState& state, std::int32_t language);
// The setup page's note when the test will run without real-time scheduling; empty otherwise.
std::string realtimeSetupNote(const RealtimeState& state, std::int32_t language);

}  // namespace sonnarius::procedure
