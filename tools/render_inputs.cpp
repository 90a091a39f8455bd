/*
 * Stops a render before it starts when its output would land on a file it reads or when its length
 * does not fit. Each check returns quietly if all is well and otherwise throws a UsageError that
 * names the option or script line at fault. The file checks leave the matching of paths to the
 * organ and platform helpers, and choose here the words that say what was hit.
 */
#include "tools/render_inputs.h"
#include "common/shown_name.h"

#include <system_error>

#include "platform/run_files.h"
#include "platform/same_place.h"
#include "player/organ/run_inputs.h"
#include "tools/command_registry.h"
#include "tools/float_wav_file.h"

namespace sonnarius::tool {

namespace fs = std::filesystem;

namespace {

// Whole milliseconds, rounded down: 100 frames at 48000 Hz give 100000 / 48000 = 2 ms. The rate
// must not be zero.
std::string milliseconds(std::uint64_t frames, std::uint32_t rate) {
    return std::to_string(frames * 1000 / rate) + " ms";
}

}  // namespace

// The limit comes from the MIDI file reader's constant, so this ties it to the WAV writer's: at
// eight bytes a frame, changing one without the other fails the build.
static_assert(kLongestRenderFrames == FloatWavFile::kMaxDataBytes / 8);

void refuseWritingAnInput(const std::string& writer, const fs::path& out, const std::vector<fs::path>& inputs,
                          const organ::Organ& organ, const fs::path& sampleRoot, const std::string* projectText,
                          std::string_view keeper) {
    std::vector<organ::RunInput> named;
    // The label given here comes back in `what` and picks the message below, so both places must
    // use the same text.
    for (const fs::path& input : inputs) named.push_back({"the input", input});
    const std::optional<organ::RunInput> found = organ::inputAt(out, named, organ, sampleRoot, projectText);
    if (!found) {
        // A file the run notes that it reads, or one the programs keep for the user (the startup
        // cache's secret, a profile), read by this render or not.
        if (const auto input = platform::inputAt(out, keeper))
            throw UsageError{writer + " " + shownName(out) + " is " + platform::inputWords(*input) +
                             platform::refusalEnd(*input, "the render never writes over a file it reads")};
        return;
    }
    if (found->what == "the input")
        throw UsageError{writer + " " + shownName(out) + " is the input " + shownName(found->path) + " of the render"};
    throw UsageError{writer + " " + shownName(out) + " is the recording " + shownName(found->path) +
                     " that the organ plays"};
}

void refuseWritingTheOutput(const std::string& writer, const fs::path& target, const fs::path& out) {
    if (platform::samePlace(target, out))
        throw UsageError{writer + " " + shownName(target) + " is the render's output (--out " + shownName(out) + ")"};
}

void refuseRenderLength(std::uint64_t frames, std::uint64_t blockFrames, std::uint32_t rate, bool secondsGiven) {
    if (frames < blockFrames) {
        throw UsageError{"--seconds gives " + std::to_string(frames) + " frames, less than one block of " +
                         std::to_string(blockFrames) + " frames at " + std::to_string(rate) + " Hz"};
    }
    // A render of exactly this many frames is accepted.
    const std::uint64_t last = kLongestRenderFrames;
    if (frames > last) {
        throw UsageError{std::string(secondsGiven ? "--seconds" : "the last event plus one second") + " gives " +
                         milliseconds(frames, rate) + ", longer than a WAV file holds at " + std::to_string(rate) +
                         " Hz (" + milliseconds(last, rate) + ")"};
    }
}

}  // namespace sonnarius::tool
