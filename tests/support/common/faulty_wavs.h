#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Recordings no pipe's loader may take, each with the message every reader of a sample file gives
// for it: the reader's own words first (the resident reader's, which sntool wav-info prints, the
// streamed reader's, which a container entry's header shares, and a noise's), then what was found,
// the same for all of them. A noise reads fewer records than a pipe (no cue marker, no loop but
// the one a looping noise plays, a loop record of another type skipped): where it takes the file
// as a one-shot noise, its words are null.
namespace sonnarius::fixtures {

enum class WavReader { resident, streamed, noise };

struct FaultyWav {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::array<const char*, 3> words;  // by WavReader; a null noise word: a one-shot noise takes it
    std::array<std::string, 3> found;  // by WavReader; "<file>" stands for the file's path
    // The message `reader` gives for the file written at `file`.
    std::string messageFor(const std::filesystem::path& file, WavReader reader) const;
};

// A stereo 24-bit recording of 100 frames at 48 kHz with one forward loop, spoiled in one way each.
std::vector<FaultyWav> faultyWavs();

}  // namespace sonnarius::fixtures
