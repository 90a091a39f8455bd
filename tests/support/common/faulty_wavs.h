#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Recordings no loader may take, each with the one message every reader of a sample file gives for
// it: resident, streamed, as a noise and in sntool's wav-info alike.
namespace sonnarius::fixtures {

struct FaultyWav {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string message;  // "<file>" stands for the file's path
    // The message for the file written at `file`.
    std::string messageFor(const std::filesystem::path& file) const;
};

// A stereo 24-bit recording of 100 frames at 48 kHz with one forward loop, spoiled in one way each.
std::vector<FaultyWav> faultyWavs();

}  // namespace sonnarius::fixtures
