#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/output_file.h"

namespace sonnarius::tool {

// A 32-bit float stereo WAV file written as the frames come, so a long render needs no memory
// for its whole output. The frames go to a temporary file of its own beside the target; `finish`
// completes the header, flushes
// and moves it over the target, so a failed or abandoned write leaves a previous file intact. A
// target that is a link is written through; one that is no regular file is refused (throws).
class FloatWavFile {
public:
    FloatWavFile(std::filesystem::path target, std::uint32_t sampleRate);
    ~FloatWavFile();  // removes the temporary file when not finished
    FloatWavFile(const FloatWavFile&) = delete;
    FloatWavFile& operator=(const FloatWavFile&) = delete;

    // Interleaved stereo frames. Throws naming the file when the write fails or the data would
    // pass the format's 4 GiB.
    void write(std::span<const float> interleaved);
    void finish();

    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::uint32_t rate_;
    platform::OutputFile out_;
    std::uint64_t dataBytes_ = 0;
    bool finished_ = false;
};

}  // namespace sonnarius::tool
