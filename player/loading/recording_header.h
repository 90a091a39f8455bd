#pragma once
#include <filesystem>
#include <optional>

#include "player/samples/riff_wave.h"

// A recording's header, read without loading the recording: the checks a start makes before
// loading (the organ's rate against an output's) need the rate the load will find. Main thread,
// before loading.
namespace sonnarius::loading {

// The header of the recording at `path`: the mounted container's entry first, else the file's
// own RIFF header (a WAX file's is plain too), read from a regular file only and within its
// first chunks. nullopt when there is none or it cannot be read; the load says why.
std::optional<samples::RiffWaveInfo> readRecordingHeader(const std::filesystem::path& path);

// The same, a WAX file beside a missing one too (<name>.wax for <name>.wav), judged by the streamed
// reader's words; throws std::runtime_error saying why there is none ("cannot open <file>: ...",
// the reader's refusal).
samples::RiffWaveInfo readRecordingHeaderOrThrow(const std::filesystem::path& path);

}  // namespace sonnarius::loading
