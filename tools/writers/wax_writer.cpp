/*
 * Builds encrypted WAX files and plain WAV files in memory from PCM audio. buildWax hashes the
 * plain chunks first, because that digest goes into the authenticated data of each block, then
 * encrypts the audio, and last lays out the chunks with the digest and tags in "pWAX". The tamper
 * switches act at chosen points between these steps, so that the damage disagrees with what was
 * already hashed or encrypted. waxSpecOfWav turns an existing WAV into the input of buildWax, and
 * writeWax puts the built bytes on disk.
 */
#include "tools/writers/wax_writer.h"
#include "common/shown_name.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"
#include "platform/atomic_file.h"

namespace sonnarius::writers {

namespace {

// A multiple of the 6-byte frame (10,922 frames), so a full block never splits a frame.
constexpr std::size_t kBlock = 65532;

using Chunk = WaxChunk;

std::vector<std::uint8_t> fmtBody(std::uint32_t rate) {
    std::vector<std::uint8_t> b;
    ByteWriter w(b);
    // Format tag 1 is integer PCM, with 2 channels, 6 bytes a frame and 24 bits a sample. The byte
    // rate follows from the frame size: 48000 gives 288000.
    w.u16(1), w.u16(2), w.u32(rate), w.u32(rate * 6), w.u16(6), w.u16(24);
    return b;
}

std::vector<std::uint8_t> smplBody(std::uint32_t frames) {
    std::vector<std::uint8_t> b;
    ByteWriter w(b);
    for (int i = 0; i < 3; ++i) w.u32(0);
    w.u32(60), w.u32(0);  // unity note, fraction
    w.u32(0), w.u32(0), w.u32(1), w.u32(0);
    // The single loop runs from a quarter of the audio to two frames before its frame count: 48000
    // frames give 12000 to 47998. The guard keeps the end at 0 instead of wrapping when there are
    // two frames or fewer.
    w.u32(0), w.u32(0), w.u32(frames / 4), w.u32(frames > 2 ? frames - 2 : 0), w.u32(0), w.u32(0);
    return b;
}

std::vector<std::uint8_t> cueBody(std::uint32_t frame) {
    std::vector<std::uint8_t> b;
    ByteWriter w(b);
    w.u32(1);
    w.u32(1), w.u32(frame), w.bytes("data", 4), w.u32(0), w.u32(0), w.u32(frame);
    return b;
}

void appendChunk(std::vector<std::uint8_t>& out, const std::string& id, const std::vector<std::uint8_t>& body,
                 std::uint32_t declared) {
    // `declared` goes into the size field as given, while the bytes written and the padding follow
    // the real body. The pad byte is not part of the declared size.
    ByteWriter w(out);
    w.bytes(id.data(), 4);
    w.u32(declared);
    w.bytes(body.data(), body.size());
    if (body.size() % 2 == 1) w.u8(0);
}

void gcmEncrypt(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* aad, const std::uint8_t* plain,
                std::size_t n, std::uint8_t* cipher, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The order matters: the nonce length is set before key and nonce are loaded, the 48 bytes of
    // associated data go in before the plaintext, and the tag can be fetched only after the final
    // call. A failing step stops the chain, and the context is freed before the throw.
    bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, aad, 48) == 1 &&
              EVP_EncryptUpdate(ctx, cipher, &len, plain, static_cast<int>(n)) == 1 &&
              EVP_EncryptFinal_ex(ctx, cipher + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("test GCM encryption failed");
}

void sha256Of(const std::vector<std::uint8_t>& data, std::uint8_t out[32]) {
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr) != 1) throw std::runtime_error("sha256");
}

}  // namespace

std::vector<std::uint8_t> buildWax(const WaxSpec& spec) {
    const WaxTamper& t = spec.tamper;
    const auto frames = static_cast<std::uint32_t>(spec.pcm.size() / 6);
    std::vector<Chunk> header = spec.headerChunks;
    if (header.empty())
        header = {{"fmt ", fmtBody(spec.rate)}, {"smpl", smplBody(frames)}, {"cue ", cueBody(frames / 2)}};
    const std::uint64_t dataSize = spec.pcm.size();
    // Rounds up: 100,000 bytes make two blocks, the second of 34,468 bytes. Empty audio makes
    // none, and so no tags.
    const std::uint32_t blocks = static_cast<std::uint32_t>((dataSize + kBlock - 1) / kBlock);

    // Metadata digest: label, "RIFF", "WAVE", then every chunk but pWAX in file order.
    static constexpr char kMetadataStart[] = "Sonnarius-WAX-v2-metadata\0RIFFWAVE";
    // The size is taken with sizeof because the label ends in a zero byte that belongs to the
    // hashed text; only the literal's own terminator is dropped.
    std::vector<std::uint8_t> metadata(kMetadataStart, kMetadataStart + sizeof kMetadataStart - 1);
    auto addToMetadata = [&](const std::string& id, const std::vector<std::uint8_t>* body, std::uint32_t size) {
        ByteWriter w(metadata);
        w.bytes(id.data(), 4);
        w.u32(size);
        if (body != nullptr) w.bytes(body->data(), body->size());
        if (size % 2 == 1) w.u8(0);
    };
    for (const Chunk& c : header) addToMetadata(c.id, &c.body, static_cast<std::uint32_t>(c.body.size()));
    // Only the id and size of the audio chunk are hashed; its content is covered by the block tags
    // instead.
    addToMetadata("data", nullptr, static_cast<std::uint32_t>(dataSize));
    if (!spec.extraChunkAfterData.empty())
        addToMetadata("LIST", &spec.extraChunkAfterData, static_cast<std::uint32_t>(spec.extraChunkAfterData.size()));
    std::uint8_t digest[32];
    sha256Of(metadata, digest);

    std::vector<std::uint8_t> cipher(dataSize);
    std::vector<std::uint8_t> tags(16ull * blocks);
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::size_t begin = std::size_t{b} * kBlock;
        const std::size_t len = std::min<std::size_t>(kBlock, dataSize - begin);
        std::uint8_t nonce[12];
        std::memcpy(nonce, spec.nonceBase.data(), 8);
        // The block index fills the last four bytes, so no two blocks of a file share a nonce
        // under the same key. With the default base, block 1 uses 01 to 08 followed by 01 00 00
        // 00.
        storeLe32(nonce + 8, b);
        std::uint8_t aad[48];
        // Ties each tag to the metadata digest, the block's position and its length, so a change
        // to any of them makes authentication fail.
        std::memcpy(aad, "SNWAX002", 8);
        std::memcpy(aad + 8, digest, 32);
        storeLe32(aad + 40, b);
        storeLe32(aad + 44, static_cast<std::uint32_t>(len));
        gcmEncrypt(spec.key.data(), nonce, aad, spec.pcm.data() + begin, len, cipher.data() + begin,
                   tags.data() + 16ull * b);
    }
    // With three blocks the first two are surely full, so equal ranges can be exchanged. Their
    // tags move along, yet nonce and associated data still name the old positions.
    if (t.swapFirstBlocks && blocks >= 3) {  // two full blocks
        std::swap_ranges(cipher.begin(), cipher.begin() + kBlock, cipher.begin() + kBlock);
        std::swap_ranges(tags.begin(), tags.begin() + 16, tags.begin() + 16);
    }
    // Done after encryption, so the tags still belong to the unchanged ciphertext.
    if (t.flipCipherByte && !cipher.empty()) cipher.back() ^= 0x01;
    if (t.flipTag && !tags.empty()) tags[0] ^= 0x80;

    std::vector<std::uint8_t> pwax;
    {
        ByteWriter w(pwax);
        w.bytes(t.pwaxMagic ? "SNWAX003" : "SNWAX002", 8);
        w.u32(t.pwaxVersion ? 3 : 2);
        w.u32(t.pwaxBlockSize ? 65536 : static_cast<std::uint32_t>(kBlock));
        w.u64(t.pwaxDataSize ? dataSize + 1 : dataSize);
        w.bytes(spec.nonceBase.data(), 8);
        w.bytes(digest, 32);
        w.u32(t.pwaxBlockCount ? blocks + 1 : blocks);
        w.u32(t.pwaxReserved ? 1 : 0);
        w.bytes(tags.data(), tags.size());
        // One more zero tag keeps the chunk length in step with the raised count: the 72 fixed
        // bytes plus 16 for each counted block.
        if (t.pwaxBlockCount) w.bytes(std::vector<std::uint8_t>(16).data(), 16);
        // Cuts inside the digest, which occupies bytes 32 to 63.
        if (t.pwaxShort) pwax.resize(60);
    }

    // Comes after hashing, so the stored digest no longer matches. The index must name an existing
    // header chunk with at least two body bytes.
    if (t.metadataByte >= 0) header[static_cast<std::size_t>(t.metadataByte)].body[1] ^= 0x01;
    std::vector<std::uint8_t> out(12);
    std::memcpy(out.data(), "RIFF\0\0\0\0WAVE", 12);
    for (const Chunk& c : header) appendChunk(out, c.id, c.body, static_cast<std::uint32_t>(c.body.size()));
    auto writeData = [&] { appendChunk(out, "data", cipher, static_cast<std::uint32_t>(dataSize)); };
    if (!t.dataAfterPwax) writeData();
    if (!spec.extraChunkAfterData.empty())
        appendChunk(out, "LIST", spec.extraChunkAfterData, static_cast<std::uint32_t>(spec.extraChunkAfterData.size()));
    if (t.secondData) writeData();
    if (!t.noPwax) appendChunk(out, "pWAX", pwax, static_cast<std::uint32_t>(pwax.size()));
    if (t.secondPwax) appendChunk(out, "pWAX", pwax, static_cast<std::uint32_t>(pwax.size()));
    if (t.dataAfterPwax) writeData();
    // Fills in the size left at zero above, which counts everything after its own field. It must
    // precede the cut below, so that a truncated file still declares its full length.
    storeLe32(out.data() + 4, t.riffSize ? 12345u : static_cast<std::uint32_t>(out.size() - 8));
    out.resize(out.size() - std::min(t.truncateBy, out.size()));
    return out;
}

WaxSpec waxSpecOfWav(const std::vector<std::uint8_t>& wav) {
    if (wav.size() < 12 || std::memcmp(wav.data(), "RIFF", 4) != 0 || std::memcmp(wav.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");
    WaxSpec spec;
    bool data = false;
    for (std::size_t at = 12; at < wav.size();) {
        // Stricter than splitWav: one to seven stray bytes at the end are an error here.
        if (wav.size() - at < 8) throw std::runtime_error("truncated chunk header at byte " + std::to_string(at));
        const std::string id(reinterpret_cast<const char*>(wav.data() + at), 4);
        const std::uint32_t size = loadLe32(wav.data() + at + 4);
        // Subtracting is sound because at least 8 bytes remain by now. A missing pad byte after
        // the last chunk is accepted, since the loop just ends.
        if (size > wav.size() - at - 8) throw std::runtime_error("chunk \"" + id + "\" runs past the end of the file");
        const auto body = wav.begin() + static_cast<std::ptrdiff_t>(at + 8);
        if (id == "data") {
            if (data) throw std::runtime_error("a second data chunk");
            data = true;
            spec.pcm.assign(body, body + size);
        } else {
            // Chunks found after the audio are collected here too, so buildWax places them before
            // it. The sample rate travels inside the carried "fmt " body and spec.rate is left
            // alone.
            spec.headerChunks.push_back({id, std::vector<std::uint8_t>(body, body + size)});
        }
        at += 8 + std::size_t{size} + (size & 1);
    }
    if (!data) throw std::runtime_error("no data chunk");
    return spec;
}

void writeWax(const std::filesystem::path& file, const WaxSpec& spec) {
    const auto bytes = buildWax(spec);
    // Whole or not at all, never into a FIFO or a device in its place.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The call returns an error text, empty on success.
    if (const std::string error = platform::writeFileAtomically(file, text); !error.empty())
        throw std::runtime_error(error);
}

std::vector<std::uint8_t> buildPlainWav(const std::vector<std::uint8_t>& pcm, std::uint32_t rate) {
    const auto frames = static_cast<std::uint32_t>(pcm.size() / 6);
    std::vector<std::uint8_t> out(12);
    std::memcpy(out.data(), "RIFF\0\0\0\0WAVE", 12);
    // The literal sizes equal what the body builders emit (16, 60 and 28 bytes) and must change
    // with them.
    appendChunk(out, "fmt ", fmtBody(rate), 16);
    appendChunk(out, "smpl", smplBody(frames), 60);
    appendChunk(out, "cue ", cueBody(frames / 2), 28);
    appendChunk(out, "data", pcm, static_cast<std::uint32_t>(pcm.size()));
    storeLe32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

}  // namespace sonnarius::writers
