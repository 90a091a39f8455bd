#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "player/midifile/midi_file.h"
#include "player/organ/organ.h"

// The checks `sntool render` makes of its inputs before anything is rendered, so that a bad
// command line loses no file and no time.
namespace sonnarius::tool {

// The frames of the longest render: the 32-bit float stereo WAV's size limit (eight bytes a frame).
inline constexpr std::uint64_t kLongestRenderFrames = midifile::kLongestPieceFrames;

// Refuses (UsageError) a file the render would write (`target`, written by `writer`: "--out", or
// a script line's "setter save") that is one of the render's inputs: a document or file named on
// the command line, or a recording the organ plays from under `sampleRoot` (its noise samples too
// when the project text is given), or another input of the output layer, or a file the programs
// keep for the user (platform/kept_files.h) unless `keeper` is its owner (a setter save writes the
// registration profiles). Links and other names of the same file count as that file
// (organ::inputAt, which the player's check of record= uses too).
void refuseWritingAnInput(const std::string& writer, const std::filesystem::path& target,
                          const std::vector<std::filesystem::path>& inputs, const organ::Organ& organ,
                          const std::filesystem::path& sampleRoot, const std::string* projectText = nullptr,
                          std::string_view keeper = {});

// Refuses (UsageError) a file `writer` would write that is the render's output `out`, whether or
// not that exists yet.
void refuseWritingTheOutput(const std::string& writer, const std::filesystem::path& target,
                            const std::filesystem::path& out);

// Refuses (UsageError) a render of `frames` frames that is shorter than one block of
// `blockFrames` or longer than the WAV file can hold.
void refuseRenderLength(std::uint64_t frames, std::uint64_t blockFrames, std::uint32_t rate, bool secondsGiven);

}  // namespace sonnarius::tool
