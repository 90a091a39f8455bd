/*
 * Recomputes the digests, tags and codes of mutated WAX and container images in memory, and gives
 * harnesses hashing, number reading, tracing and a scratch file. Both resealers edit the caller's
 * buffer in place, keep its size and work from the inside out, since outer values cover inner
 * ones. Input too malformed to reseal is left as it is, in whole or in part, while a failing
 * crypto or file call aborts the process.
 */
#include "fuzz/support/fuzz_support.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/byte_order.h"
#include "common/container_format.h"
#include "common/crc32.h"
#include "common/snpcm_entry.h"
#include "platform/hmac_sha256.h"

namespace sonnarius::fuzz {

namespace {

constexpr std::size_t kWaxBlock = 65532;
constexpr std::size_t kPwaxFixed = 72;
// The embedded NUL belongs to the hashed prefix, so its length comes from sizeof less the
// terminator: 34 bytes, where strlen would stop at 25.
constexpr char kWaxMetadataPrefix[] = "Sonnarius-WAX-v2-metadata\0RIFFWAVE";

const fixtures::SampleKey kKey = fixtures::testSampleKey(1);
const bool kTrace = std::getenv("SONNARIUS_FUZZ_TRACE") != nullptr;

// Encrypts n bytes in place with AES-256-GCM. The nonce must be 12 bytes and the associated data
// 48. The chain stops at the first failing call, and the context is freed either way.
bool gcmSeal(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* aad, std::uint8_t* bytes,
             std::size_t n, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
                    EVP_EncryptUpdate(ctx, nullptr, &len, aad, 48) == 1 &&
                    (n == 0 || EVP_EncryptUpdate(ctx, bytes, &len, bytes, static_cast<int>(n)) == 1) &&
                    EVP_EncryptFinal_ex(ctx, bytes + n, &len) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

const fixtures::SampleKey& fuzzKey() { return kKey; }

void sha256Bytes(const std::uint8_t* bytes, std::size_t size, std::uint8_t out[32]) {
    unsigned int n = 0;
    if (EVP_Digest(bytes, size, out, &n, EVP_sha256(), nullptr) != 1) std::abort();
}

void trace(const std::string& what) {
    if (kTrace) std::fprintf(stderr, "trace: %s\n", what.c_str());
}

// Stops early when the input runs out, leaving the missing high bytes zero: 0x34 0x12 read with
// bytes = 4 gives 0x1234 and size 0.
std::uint64_t takeNumber(const std::uint8_t*& data, std::size_t& size, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) value |= std::uint64_t{*data} << (8 * i);
    return value;
}

// Only composes the name; the file appears with the first write. The process id keeps parallel
// processes apart, but equal suffixes within one process share a file.
ScratchFile::ScratchFile(const std::string& suffix) {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") /
            ("sonnarius-fuzz-" + std::to_string(::getpid()) + suffix);
}

ScratchFile::~ScratchFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

const std::filesystem::path& ScratchFile::write(const std::uint8_t* bytes, std::size_t size) {
    // Rewritten in place: readers that keep a handle by path see the new bytes.
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the file only then.
    if (f == nullptr || (size > 0 && std::fwrite(bytes, 1, size, f) != size) || std::fclose(f) != 0) {
        std::perror(path_.c_str());
        std::abort();
    }
    return path_;
}

void resealWax(std::vector<std::uint8_t>& file, const fixtures::SampleKey& key) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return;
    // The reader's walk: every chunk but pWAX goes into the metadata, the data chunk without its body.
    std::vector<std::uint8_t> metadata(kWaxMetadataPrefix, kWaxMetadataPrefix + sizeof kWaxMetadataPrefix - 1);
    std::size_t pwax = 0;  // start of pWAX's fixed part, 0 when none
    std::uint32_t pwaxSize = 0;
    std::size_t data = 0;
    std::uint64_t dataSize = 0;
    bool seenData = false;
    std::uint64_t position = 12;
    while (position + 8 <= file.size()) {
        const std::uint8_t* header = file.data() + position;
        const std::uint32_t size = loadLe32(header + 4);
        const std::uint64_t body = position + 8;
        // pWAX stays out of the metadata because it holds the digest itself. Only the first one
        // counts; its body starts at 20 or later, so 0 can mean none.
        if (std::memcmp(header, "pWAX", 4) == 0) {
            if (pwax == 0) pwax = static_cast<std::size_t>(body), pwaxSize = size;
        } else {
            metadata.insert(metadata.end(), header, header + 8);
            if (std::memcmp(header, "data", 4) == 0) {
                if (!seenData) data = static_cast<std::size_t>(body), dataSize = size, seenData = true;
                // The pad byte after an odd-sized data chunk is hashed though the body is not.
                if (size % 2 == 1 && body + size < file.size()) metadata.push_back(file[body + size]);
            } else {
                // A chunk that runs past the end adds only the bytes present.
                const std::uint64_t end = std::min<std::uint64_t>(body + size + size % 2, file.size());
                metadata.insert(metadata.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                                file.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
        position = body + size + size % 2;
    }
    if (pwax == 0 || pwax + kPwaxFixed > file.size()) return;
    std::uint8_t digest[32];
    sha256Bytes(metadata.data(), metadata.size(), digest);
    std::memcpy(file.data() + pwax + 32, digest, 32);
    if (!seenData) return;
    std::array<std::uint8_t, 8> nonceBase{};
    std::memcpy(nonceBase.data(), file.data() + pwax + 24, 8);
    // Rounds up: 70000 bytes make two blocks, of 65532 and 4468. The declared pWAX size limits the
    // tags written: 104 leaves room for (104 - 72) / 16 = 2.
    const std::uint64_t blocks = (dataSize + kWaxBlock - 1) / kWaxBlock;
    const std::uint64_t tagRoom = pwaxSize >= kPwaxFixed ? (pwaxSize - kPwaxFixed) / 16 : 0;
    for (std::uint64_t b = 0; b < blocks && b < tagRoom; ++b) {
        const std::uint64_t begin = data + b * kWaxBlock;
        const std::uint64_t length = std::min<std::uint64_t>(kWaxBlock, dataSize - b * kWaxBlock);
        const std::uint64_t tagAt = pwax + kPwaxFixed + 16 * b;
        // Stops at the first block or tag cut off by the file's end, as later ones lie further on
        // still.
        if (begin + length > file.size() || tagAt + 16 > file.size()) break;
        std::uint8_t nonce[12];
        std::memcpy(nonce, nonceBase.data(), 8);
        storeLe32(nonce + 8, static_cast<std::uint32_t>(b));
        // Binds the block to the metadata digest, its index and its length, filling the 48 bytes
        // gcmSeal reads: 8 + 32 + 4 + 4.
        std::uint8_t aad[48];
        std::memcpy(aad, "SNWAX002", 8);
        std::memcpy(aad + 8, digest, 32);
        storeLe32(aad + 40, static_cast<std::uint32_t>(b));
        storeLe32(aad + 44, static_cast<std::uint32_t>(length));
        std::uint8_t tag[16];
        if (!gcmSeal(key.data(), nonce, aad, file.data() + begin, static_cast<std::size_t>(length), tag)) std::abort();
        std::memcpy(file.data() + tagAt, tag, 16);
    }
}

void resealContainer(std::vector<std::uint8_t>& file, const fixtures::SampleKey& key) {
    if (file.size() < kContainerHeaderSize) return;
    std::uint8_t directoryKey[32];
    if (!deriveDirectoryKey(hmacSha256, key.data(), directoryKey)) std::abort();
    for (const std::size_t at : kFooterSlotOffsets) {
        std::uint8_t* slot = file.data() + at;
        if (std::memcmp(slot, "SNFS", 4) != 0) continue;
        const std::uint64_t offset = loadLe64(slot + 12);
        const std::uint64_t size = loadLe64(slot + 20);
        const std::uint32_t count = loadLe32(slot + 36);
        // Subtracting on the right keeps offset + size from wrapping. A directory outside the file
        // is skipped, but the slot's CRC is still renewed.
        if (size <= file.size() && offset <= file.size() - size) {
            std::uint8_t* directory = file.data() + offset;
            std::vector<ContainerEntry> entries;
            if (parseContainerDirectory(directory, static_cast<std::size_t>(size), count, entries)) {
                // Entry digests are part of the directory, so they are renewed before it is
                // hashed.
                for (ContainerEntry& e : entries)
                    if (e.storedSize <= file.size() && e.offset <= file.size() - e.storedSize)
                        sha256Bytes(file.data() + e.offset, static_cast<std::size_t>(e.storedSize), e.digest.data());
                const std::vector<std::uint8_t> records = serializeContainerDirectory(entries);
                if (!records.empty() && records.size() <= size) std::memcpy(directory, records.data(), records.size());
            }
            // Covers the whole declared size, also when the directory did not parse and keeps its
            // mutated bytes.
            sha256Bytes(directory, static_cast<std::size_t>(size), slot + 40);
            if (!hmacSha256(directoryKey, 32, directory, static_cast<std::size_t>(size), slot + 72)) std::abort();
        }
        // Comes last because the CRC covers the slot's first 124 bytes, among them the digest at
        // 40 and the code at 72.
        storeLe32(slot + 124, crc32(slot, 124));
    }
}

}  // namespace sonnarius::fuzz
