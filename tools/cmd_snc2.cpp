// sntool snc2 roundtrip FILE.wav: codes a stereo 24-bit WAV file into an encrypted snc2 entry and
// decodes it again through the reader's path.
#include <charconv>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "common/aes_ctr.h"
#include "common/snc2_encoder.h"
#include "common/snpcm_entry.h"
#include "platform/random_bytes.h"
#include "player/samples/snc2_decoder.h"
#include "player/samples/wav_file.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using namespace sonnarius;

// Returns 0 when both decoded channels equal the input sample for sample and 1 when any differ;
// bad arguments, a file that is not stereo and failed random bytes leave by exception instead.
int runSnc2(const tool::Args& args) {
    tool::rejectUnknownOptions(args);
    if (args.size() != 2 || args[0] != "roundtrip") throw tool::UsageError{"expected: roundtrip FILE.wav"};
    tool::requireReadableFile(args[1]);
    const WavRecording wav = readWavV01(args[1]);
    if (wav.channels != 2) throw std::runtime_error("snc2 codes stereo samples only: " + args[1]);
    const std::size_t frames = wav.frames.size() / 2;
    std::vector<std::int32_t> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {  // exact: 24-bit values scaled by 2^-23
        // Frames are interleaved, left at even indexes and right at odd ones. A stored 0.5 becomes
        // 4194304 and -1.0 becomes -8388608; the double factor keeps the product from being
        // rounded to float.
        left[i] = static_cast<std::int32_t>(std::lround(wav.frames[2 * i] * 8388608.0));
        right[i] = static_cast<std::int32_t>(std::lround(wav.frames[2 * i + 1] * 8388608.0));
    }
    Snc2Tables tables = buildSnc2Tables(encodeSnc2Stereo(left, right));
    // Encrypted as a container entry would be, under a throwaway key.
    std::uint8_t key[32];
    Snc2Cipher cipher;
    if (!randomBytes(key, sizeof key) || !randomBytes(cipher.nonce.data(), cipher.nonce.size()))
        throw std::runtime_error("random nonce failed");
    const AesKeySchedule& schedule = cipherContextFor(key);
    // Encrypts in place from stream offset 0, so a payload byte's position is also its keystream
    // position, which lets a reader start at any offset.
    aesCtrXor(schedule, cipher.nonce.data(), 0, tables.payload.get(), tables.payload.get(),
              static_cast<std::size_t>(tables.payloadSize));
    // The cipher holds only the schedule's address, so the schedule must stay valid until the
    // decode below has finished.
    cipher.schedule = &schedule;
    // The schedule travels as an untyped pointer, so this cast must match the type stored just
    // above. Counter mode is its own inverse: the same XOR that encrypted the payload decrypts it.
    cipher.xorFn = [](const void* s, const std::uint8_t* nonce, std::uint64_t offset, const std::uint8_t* src,
                      std::uint8_t* dst,
                      std::size_t n) { aesCtrXor(*static_cast<const AesKeySchedule*>(s), nonce, offset, src, dst, n); };
    // Six bytes per frame: two channels of three bytes each.
    std::vector<std::uint8_t> decoded(6 * frames);
    readSnc2Bytes(tables, cipher, 0, decoded.data(), decoded.size());
    std::vector<std::int32_t> backLeft, backRight;
    splitPcm24Stereo(decoded, backLeft, backRight);
    // Vector equality compares lengths too, so a decode that yields too few samples also counts as
    // different.
    const bool same = backLeft == left && backRight == right;
    const std::uint64_t coded = kP2S1HeaderSize + 5ull * tables.slotCount() + tables.payloadSize;
    // An empty recording reports ratio 0 instead of dividing by zero. Otherwise 1000 frames are
    // 6000 PCM bytes, and 3000 coded bytes print as 0.500.
    const double ratio = frames == 0 ? 0.0 : static_cast<double>(coded) / (6.0 * static_cast<double>(frames));
    char ratioText[32];
    const auto written = std::to_chars(ratioText, ratioText + sizeof ratioText, ratio, std::chars_format::fixed, 3);
    // to_chars writes no terminating zero, so the view must end at the pointer it returned.
    std::cout << "frames " << frames << " coded " << coded << " ratio " << std::string_view(ratioText, written.ptr)
              << (same ? " identical" : " DIFFERENT") << "\n";
    return same ? 0 : 1;
}

const tool::Registration snc2Registration{
    "snc2", "snc2 roundtrip FILE.wav", runSnc2, "code a stereo PCM24 WAV file as snc2 and decode it again",
    "Prints \"frames F coded BYTES ratio R identical\" (or DIFFERENT, exit 1); the coded size counts\n"
    "the 32-byte header, 5 bytes per block slot and the payload.\n"};

}  // namespace
