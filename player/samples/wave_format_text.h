#pragma once
#include <cstdint>
#include <string>

// How a refused sample file's format is said after the reader's fixed text, so that a person
// sees what the file holds beside what is expected: "16-bit integer PCM, 2 channels, 48000 Hz".
// Pure: any thread.
namespace sonnarius::samples {

// The "fmt " fields in words: the sample width and kind ("24-bit integer PCM", "32-bit
// floating-point", "format tag 0x0002"), the channels and the rate.
std::string waveFormatText(std::uint16_t formatTag, std::uint16_t bitsPerSample, std::uint32_t channels,
                           std::uint32_t sampleRate);

}  // namespace sonnarius::samples
