#include "tools/float_wav_file.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/atomic_file.h"

namespace sonnarius::tool {
namespace {

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

// RIFF header for IEEE float (format 3), two channels, with the "fact" chunk float files carry.
std::string header(std::uint32_t rate, std::uint64_t dataBytes) {
    std::string h;
    h += "RIFF";
    put32(h, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    h += "WAVEfmt ";
    put32(h, 18);
    put16(h, 3);  // IEEE float
    put16(h, 2);
    put32(h, rate);
    put32(h, rate * 8);
    put16(h, 8);
    put16(h, 32);
    put16(h, 0);  // no extension
    h += "fact";
    put32(h, 4);
    put32(h, static_cast<std::uint32_t>(dataBytes / 8));
    h += "data";
    put32(h, static_cast<std::uint32_t>(dataBytes));
    return h;
}

}  // namespace

FloatWavFile::FloatWavFile(std::filesystem::path target, std::uint32_t sampleRate) : rate_(sampleRate) {
    // Through a link to the file it names; what is no regular file is refused before rendering.
    if (const std::string refused = platform::replacementFile(target, target_); !refused.empty())
        throw std::runtime_error(refused);
    platform::TemporaryFile made;
    if (const std::string error = platform::createTemporaryBeside(target_, platform::NewFileAccess::Shared, made);
        !error.empty())
        throw std::runtime_error(error);
    temporary_ = std::move(made.path);
    out_.adopt(made.descriptor);
    const std::string h = header(rate_, 0);
    if (!out_.write(h.data(), h.size()))
        throw std::runtime_error("cannot write " + temporary_.string() + ": " + out_.lastError());
}

FloatWavFile::~FloatWavFile() {
    if (finished_) return;
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void FloatWavFile::write(std::span<const float> interleaved) {
    const std::uint64_t bytes = interleaved.size_bytes();
    if (dataBytes_ + bytes > kMaxDataBytes) {
        throw std::runtime_error(target_.string() + ": the recording would pass the WAV format's 4 GiB");
    }
    // Little-endian floats, as the machine holds them (x86-64).
    if (!out_.write(interleaved.data(), bytes))
        throw std::runtime_error("cannot write " + temporary_.string() + ": " + out_.lastError());
    dataBytes_ += bytes;
}

void FloatWavFile::finish() {
    const std::string h = header(rate_, dataBytes_);
    if (!out_.writeAt(0, h.data(), h.size()) || !out_.sync() || !out_.close())
        throw std::runtime_error("cannot write " + temporary_.string() + ": " + out_.lastError());
    const std::string error = platform::moveFileReplacing(temporary_, target_);
    if (!error.empty()) throw std::runtime_error(error);
    finished_ = true;
}

}  // namespace sonnarius::tool
