/*
 * Puts four format fields into one line of words, with a hex spelling for tags other than the
 * three it names.
 */
#include "player/samples/wave_format_text.h"

#include <cstdio>

namespace sonnarius::samples {

std::string waveFormatText(std::uint16_t formatTag, std::uint16_t bitsPerSample, std::uint32_t channels,
                           std::uint32_t sampleRate) {
    std::string kind;
    if (formatTag == 1) {
        kind = "integer PCM";
    } else if (formatTag == 3) {
        kind = "floating-point";
    } else if (formatTag == 0xFFFE) {
        kind = "extensible-format";
    } else {
        char tag[32];
        // A 16-bit tag fills exactly four hex digits, so the text is 17 characters, well within
        // the 32 bytes.
        std::snprintf(tag, sizeof tag, "format tag 0x%04X", formatTag);
        kind = tag;
    }
    return std::to_string(bitsPerSample) + "-bit " + kind + ", " + std::to_string(channels) +
           (channels == 1 ? " channel, " : " channels, ") + std::to_string(sampleRate) + " Hz";
}

}  // namespace sonnarius::samples
