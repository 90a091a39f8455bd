/*
 * Turns 64 hexadecimal digits into 32 key bytes and throws on another length or another character.
 */
#include "player/samples/sample_key.h"

#include <stdexcept>

#include "common/char_codes.h"

namespace sonnarius::samples {

SampleKeyBytes parseSampleKey(std::string_view text) {
    if (text.size() != 64) throw std::runtime_error("samplekey must contain exactly 64 hex digits");
    SampleKeyBytes key{};
    for (std::size_t i = 0; i < 32; ++i) {
        const int hi = hexDigitValue(text[2 * i]);
        const int lo = hexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("Invalid samplekey hex");
        // The first digit weighs 16, so "a3" gives 10 * 16 + 3 = 163.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

}  // namespace sonnarius::samples
