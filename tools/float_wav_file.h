#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "player/program/wav_recorder.h"

namespace sonnarius::tool {

// A 32-bit float stereo WAV file written as the frames come, so a long render needs no memory
// for its whole output. It goes where the player's recording goes and as it does (the recorder's
// file sink and header): into a temporary file of its own beside the target, which `finish`
// completes, flushes and moves over the target, so a failed or abandoned write leaves a previous
// file intact; a target that is a link is written through; a device or a pipe there
// (--out /dev/stdout into a pipe) is written as it is, a pipe with the sizes in its header unknown
// (0xFFFFFFFF), since it cannot be written again at the end. What is no file, pipe or device there
// (a folder) is refused (throws).
class FloatWavFile {
public:
    // A pipe or a device the start's check of --out opened is taken as it held it
    // (platform::outputRefusal).
    FloatWavFile(std::filesystem::path target, std::uint32_t sampleRate);
    ~FloatWavFile();  // removes the temporary file when not finished
    FloatWavFile(const FloatWavFile&) = delete;
    FloatWavFile& operator=(const FloatWavFile&) = delete;

    // Interleaved stereo frames. Throws naming the file when the write fails or the data would
    // pass the format's 4 GiB. The header's sizes follow each write (data first), so the file is a
    // whole recording of what was written however the render ends.
    void write(std::span<const float> interleaved);
    void finish();

    static constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 64;

private:
    std::filesystem::path target_;
    std::uint32_t rate_;
    std::unique_ptr<program::WavSink> sink_;
    std::uint64_t dataBytes_ = 0;
    bool finished_ = false;
};

}  // namespace sonnarius::tool
