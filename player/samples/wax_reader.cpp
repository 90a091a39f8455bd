// Opening and validating WAX v2 files, their resident forms and the per-block AES-256-GCM.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "common/checked_math.h"
#include "common/realtime.h"
#include "common/shown_name.h"
#include "platform/aes_gcm.h"
#include "platform/hmac_sha256.h"
#include "platform/sha256.h"
#include "player/base/memory_ran_out.h"
#include "player/samples/riff_layout.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

namespace {

// The metadata starts with the label and its zero byte (26 bytes), then "RIFF" and "WAVE".
constexpr char kMetadataPrefix[] = "Sonnarius-WAX-v2-metadata\0RIFFWAVE";
// The bytes of pWAX before its block tags: the magic at 0, the number 2 at 8, the block size at
// 12, the data size at 16, the nonce base at 24, the metadata digest at 32, the block count at 64
// and a word that must be 0 at 68. Numbers are little-endian.
constexpr std::uint32_t kPwaxFixed = 72;
// What a WAX file cut short is refused with, before what was found.
constexpr char kTruncated[] = "Truncated WAX v2 file";

// Rounds up, because a last block that is only partly filled still has a tag: one byte more than
// kWaxBlockSize makes 2 blocks, and 0 bytes make none.
std::uint64_t blockCount(std::uint64_t dataSize) { return ceilDiv(dataSize, kWaxBlockSize); }

// The calling thread's GCM key object (waxcrypto=1); its key bytes are wiped at thread end.
struct ThreadGcmKey {
    AesGcmDecryptor decryptor;
    SampleKey key{};
    bool valid = false;
    ~ThreadGcmKey() { wipeBytes(key.data(), key.size()); }

    // Sets the decryptor up only when the key differs from the one it holds, so that consecutive
    // blocks of one file share a single key setup. Returns false if the decryptor refuses the key.
    bool setKey(const SampleKey& k) {
        WaxReadStats& stats = waxReadStats();
        if (valid && key == k) {
            stats.gcmKeyReuses.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        // valid drops before the decryptor is touched. If its setKey fails, the next call cannot
        // take the old key for one that is still set up.
        valid = false;
        wipeBytes(key.data(), key.size());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = decryptor.setKey(k.data());
        stats.gcmKeySetupMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
        if (!ok) return false;
        key = k;
        valid = true;
        return true;
    }
};

// The calling thread's GCM state for reads of resident WAX audio: its key object and a block
// of plain bytes (wiped when the thread ends). Render workers read resident audio, so a thread
// sets this up before its first render pass (prepareResidentGcmThread); reads then allocate
// nothing, whatever the waxcrypto= mode.
struct ResidentGcmThread {
    ThreadGcmKey key;
    std::vector<std::uint8_t> scratch;
    bool prepared = false;
    ~ResidentGcmThread() { wipeBytes(scratch.data(), scratch.size()); }

    void prepare() {
        if (prepared) return;
        // Room for a full block is taken now, so that the resize in readResidentGcm does not
        // allocate.
        scratch.reserve(kWaxBlockSize);
        if (!key.decryptor.prepare()) throw std::runtime_error("Cannot set up AES-GCM for this thread");
        // Set last, so that a call that threw is tried again in full the next time.
        prepared = true;
    }
};
thread_local ResidentGcmThread residentGcmThread;

}  // namespace

// Decrypts one block and checks its tag, either with the thread's kept key object or with one made
// for this call. False means that the key setup or the decryption failed; callers cannot tell
// which and must not use the plain bytes.
bool decryptAesGcm(const SampleKey& key, const std::uint8_t nonce[12], const std::uint8_t* aad, std::size_t aadLength,
                   const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16], std::uint8_t* plain) {
    WaxReadStats& stats = waxReadStats();
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (sampleReadOptions().waxCrypto) {
        ThreadGcmKey& threadKey = residentGcmThread.key;
        ok = threadKey.setKey(key) && threadKey.decryptor.decrypt(nonce, aad, aadLength, cipher, length, tag, plain);
    } else {
        AesGcmDecryptor once;
        const auto setup = std::chrono::steady_clock::now();
        const bool keyed = once.setKey(key.data());
        stats.gcmKeySetupMicros.fetch_add(elapsedMicros(setup), std::memory_order_relaxed);
        ok = keyed && once.decrypt(nonce, aad, aadLength, cipher, length, tag, plain);
    }
    // The interval began before the key setup, so this time includes what was also added to
    // gcmKeySetupMicros; the two must not be summed.
    stats.gcmDecryptMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
    return ok;
}

// Walks the chunks once, collecting the tags and fixed fields from pWAX, the place and size of the
// audio from the data chunk, and the bytes the metadata digest covers. The audio itself is not
// read here unless it is to be resident; its blocks are checked by their tags when they are
// decrypted.
SampleReader::SampleReader(const std::filesystem::path& filePath, const SampleKey& sampleKey)
    : path(filePath), key(sampleKey) {
    const std::string name = shownName(path);
    platform::RandomAccessFile in;
    if (!in.open(path, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("Cannot open WAX file " + name + ": " + openFailureText(in));
    // Every later read of the file must find the one opened here.
    fileStamp = in.stamp();
    FileRiffBytes file(in, name);
    std::uint8_t head[kRiffHeadBytes];
    if (!file.read(0, kRiffHeadBytes, head))
        throw std::runtime_error(std::string(kTruncated) + ": " + name + " holds " + std::to_string(file.size()) +
                                 " bytes, fewer than the 12 of its head");
    if (!isRiffWaveHead(head))
        throw std::runtime_error("Not WAX RIFF/WAVE: " + name + " does not begin with \"RIFF\" and \"WAVE\"");
    // sizeof counts the closing zero byte, which is dropped, while the zero inside the text stays:
    // 26 bytes of label and 8 of "RIFF" and "WAVE" make 34.
    std::vector<std::uint8_t> metadata(kMetadataPrefix, kMetadataPrefix + sizeof kMetadataPrefix - 1);

    bool seenData = false, seenPwax = false;
    std::uint64_t declaredDataSize = 0;
    // Bytes of a chunk the walk found in the file: only a pad byte can lie past its end.
    auto take = [&](const RiffChunk& chunk, std::uint64_t offset, std::uint64_t length, std::uint8_t* out) {
        if (!file.read(offset, length, out))
            throw std::runtime_error(std::string(kTruncated) + ": the pad byte after " + chunkText(chunk, name) +
                                     " lies past the end of the file");
    };
    // The chunks by the rules every sample file's are walked by (a chunk cut short: "Truncated WAX
    // v2 file: the "pWAX" chunk of s.wax at byte 154 claims 88 bytes; ..."); the metadata digest
    // covers them.
    const std::uint64_t end = walkRiffChunks(file, name, kTruncated, [&](const RiffChunk& chunk) {
        const std::uint64_t size = chunk.size;
        if (chunk.is("pWAX")) {
            // The size is tested before the fixed bytes are taken, so that they cannot run on into
            // the next chunk.
            if (seenPwax || size < kPwaxFixed) throw std::runtime_error("Invalid pWAX");
            seenPwax = true;
            std::uint8_t fixed[kPwaxFixed];
            take(chunk, chunk.body, kPwaxFixed, fixed);
            declaredDataSize = loadLe64(fixed + 16);
            // When the data chunk came first, audioSize already holds its size and must equal the
            // declared one. The check after the walk covers a data chunk that comes later.
            if (std::memcmp(fixed, "SNWAX002", 8) != 0 || loadLe32(fixed + 8) != 2 ||
                loadLe32(fixed + 12) != kWaxBlockSize || declaredDataSize != audioSize || loadLe32(fixed + 68) != 0)
                throw std::runtime_error("Unexpected WAX v2 format");
            std::memcpy(nonceBase.data(), fixed + 24, 8);
            std::memcpy(metadataDigest.data(), fixed + 32, 32);
            const std::uint32_t blocks = loadLe32(fixed + 64);
            // The tags must fill the rest of the chunk exactly: one block gives 72 + 16 = 88
            // bytes. The product is formed in 64 bits, so a large block count cannot wrap to a
            // size that fits.
            if (blocks != blockCount(declaredDataSize) || size != std::uint64_t{kWaxTagSize} * blocks + kPwaxFixed)
                throw std::runtime_error("Invalid WAX block count");
            base::resizeOrRanOut(tags, std::uint64_t{kWaxTagSize} * blocks,
                                 [&] { return "the block tags of the WAX file " + name; });
            take(chunk, chunk.body + kPwaxFixed, tags.size(), tags.data());
            // pWAX leaves before anything is added to metadata: it carries the digest, which
            // therefore cannot cover it.
            return;
        }
        std::uint8_t header[kChunkHeaderBytes];
        // The header is rebuilt from the id and the size, giving the eight bytes the digest
        // expects ahead of the chunk's contents.
        std::memcpy(header, chunk.id.data(), 4);
        storeLe32(header + 4, static_cast<std::uint32_t>(size));
        metadata.insert(metadata.end(), header, header + kChunkHeaderBytes);
        if (chunk.is("data")) {
            if (seenData) throw std::runtime_error("Multiple WAX data chunks");
            seenData = true;
            dataOffset = chunk.body;
            audioSize = size;
            // Chunks are padded to an even length, so 5 bytes of audio are followed by one pad
            // byte. The digest takes in that byte and the header, but not the audio.
            if (size % 2 == 1) {
                std::uint8_t pad = 0;
                take(chunk, chunk.body + size, 1, &pad);
                metadata.push_back(pad);
            }
            return;
        }
        // Other chunks enter the digest whole, with their pad byte: a size of 5 adds 6 bytes after
        // the header, a size of 6 adds 6 as well.
        const std::uint64_t padded = size + size % 2;
        const std::size_t at = metadata.size();
        base::resizeOrRanOut(metadata, at + padded, [&] { return "the header chunks of the WAX file " + name; });
        take(chunk, chunk.body, padded, metadata.data() + at);
    });
    if (end < file.size())
        throw std::runtime_error("Truncated chunk header: " + name + " ends " + std::to_string(file.size() - end) +
                                 " bytes after its last chunk, too few for a chunk header");
    if (!seenData || !seenPwax) throw std::runtime_error("Missing WAX data or pWAX");
    // A data chunk after pWAX must agree with what pWAX declared, or its blocks would have no tags.
    if (declaredDataSize != audioSize) throw std::runtime_error("Unexpected WAX v2 format");
    // The digest depends on the order of the chunks as well as on their bytes. Once it matches,
    // metadataDigest also goes into the associated data of every block, which ties the audio to
    // these chunks.
    std::uint8_t digest[32];
    sha256OrThrow(metadata, digest);
    if (std::memcmp(digest, metadataDigest.data(), 32) != 0) throw std::runtime_error("WAX metadata checksum mismatch");
    if (sampleReadOptions().residentWax) loadResidentWax();
}

// Rebuilds a reader from values kept from an earlier one, without walking the chunks or computing
// the digest again. The file is opened here only for resident audio; a later reopening compares it
// with the stamp, if one was given.
std::unique_ptr<SampleReader> SampleReader::restore(const std::filesystem::path& filePath, const SampleKey& sampleKey,
                                                    const WaxCachedValues& values,
                                                    std::optional<platform::FileStamp> stamp) {
    std::uint64_t dataEnd = 0;
    // dataEnd is needed only for the overflow test. The tag table must match the data size
    // exactly, because later reads find a block's tag by its index alone.
    if (values.dataOffset == 0 || values.dataSize == 0 || !checkedAdd(values.dataOffset, values.dataSize, dataEnd) ||
        values.tags.size() >= 16000016 || values.tags.size() != blockCount(values.dataSize) * kWaxTagSize)
        throw std::runtime_error("Invalid cached WAX reader state");
    auto reader = std::make_unique<SampleReader>();
    reader->path = filePath;
    reader->fileStamp = stamp;
    reader->key = sampleKey;
    reader->dataOffset = values.dataOffset;
    reader->audioSize = values.dataSize;
    reader->metadataDigest = values.metadataDigest;
    reader->nonceBase = values.nonceBase;
    reader->tags = values.tags;
    if (sampleReadOptions().residentWax) reader->loadResidentWax();
    return reader;
}

// Path, key and stamp are not among the values, so restore has to be given them separately.
WaxCachedValues SampleReader::cachedValues() const {
    return WaxCachedValues{dataOffset, audioSize, metadataDigest, nonceBase, tags};
}

// Loads the audio into memory still encrypted. A second call, or a file without audio, returns at
// once, so the bytes are not counted twice.
void SampleReader::loadResidentWax() {
    if (!residentBuffer.empty() || audioSize == 0) return;
    refuseResidentBeyondMemory("Insufficient free RAM for resident WAX (allram-wax)", audioSize);
    platform::RandomAccessFile in;
    if (!in.open(path, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("Cannot open WAX file for RAM residency " + shownName(path) + ": " +
                                 openFailureText(in));
    checkReopened(in);
    // The read goes into a local buffer that is moved over only when complete. A failed read
    // leaves residentBuffer empty, which is the state that means not loaded.
    std::vector<std::uint8_t> buffer;
    base::resizeOrRanOut(buffer, audioSize, [&] { return "the resident audio of the WAX file " + path.string(); });
    if (!in.readAt(dataOffset, buffer.data(), buffer.size()))
        throw std::runtime_error(std::string(kTruncated) + ": " + shownName(path) +
                                 " ends before the end of its audio");
    residentBuffer = std::move(buffer);
    addResidentSampleBytes(static_cast<std::int64_t>(audioSize));
    // Every block is authenticated once before residentCtr is set, and one failed tag refuses the
    // file. The decrypted bytes land in scratch and are discarded; residentBuffer keeps the
    // ciphertext.
    if (sampleReadOptions().residentCtr && cpuHasAesInstructions()) {
        std::vector<std::uint8_t> scratch(kWaxBlockSize);
        const std::uint64_t blocks = blockCount(audioSize);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::size_t len = blockLength(b);
            const auto nonce = blockNonce(nonceBase, b);
            const auto aad = waxBlockAad(metadataDigest, b, len);
            if (!decryptAesGcm(key, nonce.data(), aad.data(), aad.size(), residentBuffer.data() + kWaxBlockSize * b,
                               len, tags.data() + kWaxTagSize * b, scratch.data())) {
                wipeBytes(scratch.data(), scratch.size());
                throw std::runtime_error("WAX AES-GCM authentication failed (resident load)");
            }
        }
        wipeBytes(scratch.data(), scratch.size());
        waxReadStats().blocksVerifiedAtLoad.fetch_add(blocks, std::memory_order_relaxed);
        // Only the address of the context is kept, so the context must live as long as this reader
        // uses it. It is set before the flag that announces it.
        keySchedule = &cipherContextFor(key.data());
        residentCtr = true;
    }
}

// Compares an open file with the stamp taken when the reader was made. Without a stamp nothing is
// checked; with one, a file whose stamp cannot be read is refused like a changed one.
void SampleReader::checkReopened(const platform::RandomAccessFile& file) const {
    if (!fileStamp) return;
    const std::optional<platform::FileStamp> now = file.stamp();
    if (!now) throw std::runtime_error("its identity cannot be read");
    if (const std::string changed = platform::fileChangeText(*fileStamp, *now); !changed.empty())
        throw std::runtime_error("it " + changed);
}

// The state is thread-local, so this must run on the very thread that will read, not on the one
// that starts it.
void prepareResidentGcmThread() { residentGcmThread.prepare(); }

// Decrypts each block the range touches into the thread's scratch buffer and copies out only the
// wanted part. Plain bytes are not kept for the next call, so reading the same block again
// decrypts it again.
void SampleReader::readResidentGcm(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const {
    // Render workers prepared their thread before their first pass; another thread (a loader, a
    // tool) is set up here, before the checked part.
    struct Pass {
        ResidentGcmThread& thread;
        // A failure is only noted inside the realtime scope and thrown after it, because throwing
        // may allocate. Pieces after the failed one are skipped.
        bool failed = false;
    } pass{residentGcmThread};
    pass.thread.prepare();
    {
        SONNARIUS_REALTIME_FUNCTION();
        // Two captures: the visitor stays within std::function's own storage.
        forEachBlockPiece(offset, destination, length, [this, &pass](const BlockPiece& p) {
            if (pass.failed) return;
            std::vector<std::uint8_t>& scratch = pass.thread.scratch;
            scratch.resize(p.blockBytes);  // within the capacity reserved at set-up
            const auto nonce = blockNonce(nonceBase, p.block);
            const auto aad = waxBlockAad(metadataDigest, p.block, p.blockBytes);
            WaxReadStats& stats = waxReadStats();
            const auto start = std::chrono::steady_clock::now();
            ThreadGcmKey& gcm = pass.thread.key;
            // The whole block is decrypted even when a few bytes of it are wanted, since the tag
            // covers all of it.
            const bool ok = gcm.setKey(key) && gcm.decryptor.decrypt(nonce.data(), aad.data(), aad.size(),
                                                                     residentBuffer.data() + kWaxBlockSize * p.block,
                                                                     p.blockBytes, p.tag, scratch.data());
            stats.gcmDecryptMicros.fetch_add(elapsedMicros(start), std::memory_order_relaxed);
            if (!ok) {
                // Whatever a failed decryption left in scratch is wiped, and nothing of this block
                // reaches the destination. Pieces copied earlier remain there, so the output
                // counts only if the call returns normally.
                wipeBytes(scratch.data(), scratch.size());
                pass.failed = true;
                return;
            }
            stats.blocksAuthenticated.fetch_add(1, std::memory_order_relaxed);
            std::memcpy(p.out, scratch.data() + p.inBlock, p.bytes);
        });
    }
    if (pass.failed) throw std::runtime_error("WAX AES-GCM authentication failed (resident)");
}

}  // namespace sonnarius::samples
