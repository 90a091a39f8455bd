#pragma once
#include <filesystem>
#include <string>

#include "player/engine/render/sample_render_job.h"
#include "player/measure/thread_sampler_report.h"

// The profile report of a measurement series ("profile.txt" in the plan's out folder): the
// sampling profiler's lists, then the engine's appendix of decode verification, slot-block levels,
// kernel and block reasons and the sample I/O statistics line.
namespace sonnarius::measure {

// The appendix: "\nblock decode verification: <n> frames compared, <m> mismatches\n", the
// slot-block line with its kernel and block reasons, "\n", the installed I/O statistics line
// (nothing without one) and "\n". Counters are read once each while render threads may still add.
// Any thread.
std::string profileAppendix(const engine::render::SampleJobCounters& counters);

// Writes the report: the thread-sampling profiler's text (empty while no profiler runs) followed
// by the appendix, replacing the file as a whole. Returns the error text, naming the file, or the
// empty string; a failure is reported as the run's output that failed. A report written without
// some of the profiler's samples is an incomplete output of the run, as a take with gaps is: what
// it lacks (`sampled.lost`) is reported as its failure, said at once and in the run's last lines,
// and the run ends with exit code 1. The series' owner calls it once, on the audio worker thread,
// when the series has finished or failed.
std::string writeProfileReport(const std::filesystem::path& file, const SampledProfile& sampled,
                               const engine::render::SampleJobCounters& counters);

}  // namespace sonnarius::measure
