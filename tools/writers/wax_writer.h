#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Writes WAX v2 files (AES-256-GCM per 65,532-byte block, computed with OpenSSL) with a switch
// for every field a reader checks, so each rule can be shown from bytes.
namespace sonnarius::writers {

struct WaxTamper {
    bool riffSize = false;  // another RIFF size (not covered by the digest)
    int metadataByte = -1;  // flip one body byte of this chunk index (0 fmt, 1 smpl, 2 cue) after hashing
    bool pwaxMagic = false;
    bool pwaxVersion = false;
    bool pwaxBlockSize = false;
    bool pwaxDataSize = false;
    bool pwaxReserved = false;
    bool pwaxBlockCount = false;
    bool pwaxShort = false;      // a pWAX chunk under 72 bytes
    bool dataAfterPwax = false;  // the data chunk placed after pWAX
    bool secondData = false;
    bool secondPwax = false;
    bool noPwax = false;
    bool swapFirstBlocks = false;  // blocks 0 and 1 exchanged together with their tags
    bool flipCipherByte = false;   // one ciphertext byte of the last block
    bool flipTag = false;          // one byte of tag 0
    std::size_t truncateBy = 0;    // bytes cut from the end of the file
};

// One plain chunk of a WAX file (id of four characters, body without the pad byte).
struct WaxChunk {
    std::string id;
    std::vector<std::uint8_t> body;
};

struct WaxSpec {
    std::vector<std::uint8_t> pcm;  // plain audio (PCM24 stereo)
    // The plain chunks before the data, in file order; empty writes "fmt " (stereo PCM24 at
    // `rate`), "smpl" with one loop and "cue ".
    std::vector<WaxChunk> headerChunks;
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 8> nonceBase{1, 2, 3, 4, 5, 6, 7, 8};
    std::uint32_t rate = 48000;
    std::vector<std::uint8_t> extraChunkAfterData;  // an odd-sized "LIST" body after the data when not empty
    WaxTamper tamper;
};

std::vector<std::uint8_t> buildWax(const WaxSpec& spec);
// The spec of a plain WAV file's WAX form: its audio, and every other chunk of it carried
// unchanged (format, loops, pitch, cue), so the WAX file describes the same recording. Throws
// std::runtime_error naming what is malformed.
WaxSpec waxSpecOfWav(const std::vector<std::uint8_t>& wav);
void writeWax(const std::filesystem::path& file, const WaxSpec& spec);

// The same audio as a plain PCM24 WAV file (fmt, smpl with one loop, cue, data).
std::vector<std::uint8_t> buildPlainWav(const std::vector<std::uint8_t>& pcm, std::uint32_t rate = 48000);

}  // namespace sonnarius::writers
