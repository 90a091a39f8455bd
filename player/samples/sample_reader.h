#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/snc2_tables.h"
#include "platform/file_stamp.h"
#include "platform/memory_status.h"
#include "platform/random_access_file.h"
#include "player/samples/snc2_decoder.h"

namespace sonnarius {
struct AesKeySchedule;
}

namespace sonnarius::samples {

using SampleKey = std::array<std::uint8_t, 32>;

inline constexpr std::uint64_t kWaxBlockSize = 65532;  // also the block of the re-encrypted form
inline constexpr std::size_t kWaxTagSize = 16;

// The WAX header values that the startup cache keeps, from which a reader is rebuilt.
struct WaxCachedValues {
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    std::array<std::uint8_t, 32> metadataDigest{};
    std::array<std::uint8_t, 8> nonceBase{};
    std::vector<std::uint8_t> tags;  // 16 bytes per block
};

// The payload memory of a chunk-streamed coded entry, owned by the chunk I/O service.
class ChunkRegionHandle {
public:
    virtual ~ChunkRegionHandle() = default;
    // Loads the chunks holding payload bytes [begin, end) synchronously and pins them.
    virtual void loadBytes(std::uint64_t begin, std::uint64_t end) = 0;
    // The reader is gone: the service releases the region's memory.
    virtual void abandon() = 0;

    // The reserved range the payload lives in (its bytes are readable only while resident).
    virtual std::uint8_t* payloadMemory() = 0;
    // Demand load on a loading or I/O thread (never a render thread): makes the chunks of
    // payload bytes [begin, end) resident under the service's budget, waiting for a chunk that
    // another thread is loading. False when a chunk of them could not be read.
    virtual bool fetchBytes(std::uint64_t begin, std::uint64_t end) = 0;
    // Readers bracket a decode with these; memory is not returned while a reader is inside, and
    // residency checked inside the bracket holds until its end.
    virtual unsigned enterRead() = 0;
    virtual void leaveRead(unsigned token) = 0;
    virtual bool bytesResident(std::uint64_t begin, std::uint64_t end) const = 0;
    // Read-ahead: chunks after a read that may be requested, and the last chunk read-ahead may
    // ask for (the loop end).
    virtual void setAheadChunks(std::uint32_t chunks) = 0;
    virtual void setLoopEndByte(std::uint64_t lastByte) = 0;
};

// One encrypted sample — a WAX v2 file or a SNPCM02 container entry — presented as the byte range
// of its plain PCM24 audio, whatever form it takes in memory or on disk. The form is fixed while
// loading; afterwards the reader is only read, from any number of threads.
class SampleReader {
public:
    SampleReader() = default;  // an empty reader, filled by the container loaders
    // Opens and validates a WAX v2 file (runtime errors with the format's texts); loads it resident
    // when residentwax=1 is in force.
    SampleReader(const std::filesystem::path& path, const SampleKey& key);
    // A WAX reader from startup-cache values, without touching the file; `stamp` is the file as
    // the cache found it, the one every read must find.
    static std::unique_ptr<SampleReader> restore(const std::filesystem::path& path, const SampleKey& key,
                                                 const WaxCachedValues& values,
                                                 std::optional<platform::FileStamp> stamp = std::nullopt);
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // length bytes of plain audio from offset on; throws std::runtime_error ("WAX range outside
    // audio", and the texts of the paths).
    void readRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    // The same bytes; coded audio is decrypted through scratch (wiped after use) in long
    // stretches when it holds at least kSnc2StagedMinScratch bytes (a page loader's buffer).
    void readRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                   std::span<std::uint8_t> scratch) const;

    // The paths, also called directly by page loaders and the decoded-block cache.
    void decryptCtrRange(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    void readResidentGcm(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    void readDirect(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    void readRangeSnc2(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                       std::span<std::uint8_t> scratch = {}) const;

    // A handle of the WAX file opened again for a read: throws std::runtime_error ("it was
    // replaced by another file since it was loaded", ...) when it is not the file the reader was
    // made from.
    void checkReopened(const platform::RandomAccessFile& file) const;

    // Loading-time changes of form.
    void loadResidentWax();
    void makeResidentCtr(const std::string& entryName);
    void compressToSnc2();

    // The cipher of the coded payload (key schedule and entry nonce).
    Snc2Cipher snc2Cipher() const;
    WaxCachedValues cachedValues() const;
    std::uint64_t frames() const { return audioSize / 6; }

    // --- the record -------------------------------------------------------------------------
    std::filesystem::path path;  // WAX file; empty for container entries
    std::optional<platform::FileStamp> fileStamp;  // the WAX file as it was opened
    SampleKey key{};
    std::array<std::uint8_t, 32> metadataDigest{};
    std::array<std::uint8_t, 8> nonceBase{};
    std::uint64_t dataOffset = 0;
    std::uint64_t audioSize = 0;
    std::vector<std::uint8_t> tags;
    std::vector<std::uint8_t> residentBuffer;  // WAX ciphertext or the re-encrypted audio
    const AesKeySchedule* keySchedule = nullptr;
    bool residentCtr = false;
    ChunkRegionHandle* chunkRegion = nullptr;  // chunk-streamed coded entry
    Snc2Tables tables;                         // payload shared when several readers use it
    bool coded = false;
    bool keepPlain = false;
    std::array<std::uint8_t, 12> entryNonce{};
    std::vector<std::uint8_t> encryptedStream;  // raw container entry, still encrypted
    std::array<std::uint8_t, 12> streamNonce{};
    bool encryptedPlain = false;
    bool encryptedBlocks = false;

private:
    // One block's share of a range read over 65,532-byte authenticated blocks.
    struct BlockPiece {
        std::uint64_t block;
        std::uint64_t inBlock;   // first wanted byte inside the block
        std::size_t blockBytes;  // the block's length
        std::size_t bytes;       // wanted bytes
        const std::uint8_t* tag;
        std::uint8_t* out;
    };
    void readStreamedSnc2(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    void readStreamedSnc2Staged(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                                std::span<std::uint8_t> scratch) const;
    // The first reads of streamed entries in the process go to streamtrace.log.
    void traceStreamedRead(std::uint64_t offset, std::size_t length) const;
    void forEachBlockPiece(std::uint64_t offset, std::uint8_t* destination, std::size_t length,
                           const std::function<void(const BlockPiece&)>& visit) const;
    void readBuffered(std::uint64_t offset, std::uint8_t* destination, std::size_t length) const;
    std::size_t blockLength(std::uint64_t block) const;
};

// The nonce of a 65,532-byte block: the 8-byte base followed by the block index (u32 LE).
std::array<std::uint8_t, 12> blockNonce(const std::array<std::uint8_t, 8>& base, std::uint64_t block);
// The 48 bytes of additional data of WAX block `block` of `length` bytes.
std::array<std::uint8_t, 48> waxBlockAad(const std::array<std::uint8_t, 32>& digest, std::uint64_t block,
                                         std::size_t length);

// Sets up the calling thread's AES-GCM key object and block for resident WAX reads (they then
// allocate nothing). A render worker calls it before its first pass.
void prepareResidentGcmThread();

// AES-256-GCM decryption of one block under the sample key, timed into the WAX counters; with
// waxcrypto=1 through the calling thread's key object.
bool decryptAesGcm(const SampleKey& key, const std::uint8_t nonce[12], const std::uint8_t* aad, std::size_t aadLength,
                   const std::uint8_t* cipher, std::size_t length, const std::uint8_t tag[16], std::uint8_t* plain);

// The installed SampleReading's resident byte counter (payload, table or audio bytes that
// loaders keep).
std::uint64_t residentSampleBytes();
void addResidentSampleBytes(std::int64_t delta);

// Available physical memory, for the "+3 GiB" checks of the resident forms: the installed
// SampleReading's query (SampleReadingSetup::availableMemory), else the system's figure.
platform::MemoryStatus availableMemory();
inline constexpr std::uint64_t kResidentHeadroom = 3221225472ull;
// The check of a resident form that keeps `bytes` in memory: throws std::runtime_error "<what>:
// <size> needed and 3072 MiB kept free, and this machine has <size> available (MemAvailable)"
// (the figure said as platform::availableMemoryText says it, with where it came from) when the
// free memory cannot hold them beside kResidentHeadroom, or "<what>: the free memory cannot be
// read" when it cannot be told.
void refuseResidentBeyondMemory(const std::string& what, std::uint64_t bytes);

}  // namespace sonnarius::samples
