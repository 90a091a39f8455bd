/*
 * Encrypts or decrypts standard input to standard output by XOR with an AES counter-mode key
 * stream. The options are all checked before the first input byte is read. The input then passes
 * piece by piece through one buffer, and a running offset keeps the place in the key stream
 * between pieces.
 */
#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "common/aes_ctr.h"
#include "player/samples/sample_key.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using sonnarius::tool::Args;
using sonnarius::tool::UsageError;

std::array<std::uint8_t, 12> parseNonce(const std::string& text) {
    std::array<std::uint8_t, 12> nonce{};
    if (text.size() != 24) throw std::runtime_error("nonce must contain exactly 24 hex digits");
    for (std::size_t i = 0; i < 12; ++i) {
        unsigned value = 0;
        const auto r = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, value, 16);
        // from_chars stops at the first character that is not a hex digit and still reports
        // success if it read one before it: "1g" gives 1 with the pointer after the "1". Comparing
        // the pointer rejects such a pair.
        if (r.ec != std::errc() || r.ptr != text.data() + 2 * i + 2) throw std::runtime_error("Invalid nonce hex");
        nonce[i] = static_cast<std::uint8_t>(value);
    }
    return nonce;
}

int runCtr(const Args& input) {
    Args args = input;
    std::string keyText, nonceText, offsetText = "0";
    if (!sonnarius::tool::takeOption(args, "--key", keyText)) throw UsageError{"--key is required"};
    if (!sonnarius::tool::takeOption(args, "--nonce", nonceText)) throw UsageError{"--nonce is required"};
    sonnarius::tool::takeOption(args, "--offset", offsetText);
    sonnarius::tool::rejectUnknownOptions(args);
    if (!args.empty()) throw UsageError{"unexpected argument " + args[0]};
    const auto key = sonnarius::samples::parseSampleKey(keyText);
    const auto nonce = parseNonce(nonceText);
    std::uint64_t offset = 0;
    if (!sonnarius::tool::parseWholeNumber(offsetText, offset))
        throw UsageError{"--offset needs a byte offset from 0 to 18446744073709551615, not \"" + offsetText + "\""};

    const sonnarius::AesKeySchedule& schedule = sonnarius::cipherContextFor(key.data());
    std::vector<std::uint8_t> buffer;
    sonnarius::tool::streamStandardInput([&](const std::uint8_t* bytes, std::size_t n) {
        // The input bytes are const, so they are copied and then changed in place.
        buffer.assign(bytes, bytes + n);
        sonnarius::aesCtrXor(schedule, nonce.data(), offset, buffer.data(), buffer.data(), n);
        // With --offset 16 and a first piece of 10 bytes, the second piece starts at position 26.
        offset += n;
        if (std::fwrite(buffer.data(), 1, n, stdout) != n) throw std::runtime_error("write failed");
    });
    // fwrite may have done no more than fill the buffer, so a failed write can first show here.
    if (std::fflush(stdout) != 0) throw std::runtime_error("write failed");
    return 0;
}

const sonnarius::tool::Registration ctrRegistration{
    "ctr", "ctr --key HEX64 --nonce HEX24 [--offset N] < INPUT > OUTPUT", runCtr,
    "AES-256 counter mode over standard input (encrypts and decrypts alike)",
    "Options:\n"
    "  --key HEX64     the key: 64 hexadecimal digits\n"
    "  --nonce HEX24   the 12-byte nonce: 24 hexadecimal digits\n"
    "  --offset N      byte position of the first input byte in the key stream (default 0)\n"};

}  // namespace
