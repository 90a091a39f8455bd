#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/aes_ctr.h"
#include "platform/file_stamp.h"
#include "platform/kept_files.h"
#include "platform/random_access_file.h"
#include "platform/run_files.h"
#include "player/pages/page_buffer_blocks.h"
#include "player/pages/page_pool.h"
#include "player/loading/sample_data.h"
#include "player/pages/source_data.h"
#include "player/samples/phase_record.h"
#include "player/samples/recording.h"
#include "player/samples/sample_reader.h"

// The startup cache "SNSTART1": per sample file its header values, its WAX block table and its
// initial resident pages, and per main sample its phase record, kept from the previous start so
// that the next one builds its Sources without reading the sample files. The file is outside
// data: it is authenticated as a whole before anything in it is trusted, and every count and
// offset is checked again while it is parsed; anything wrong means "rebuild required".
namespace sonnarius::loading {

inline constexpr std::uint32_t kStartupCacheVersion = 8;
inline constexpr std::uint32_t kStartupCacheMaxRecords = 100000;
inline constexpr std::uint32_t kStartupCacheMaxIdentity = 4096;
inline constexpr std::uint32_t kStartupCacheMaxKey = 4096;
inline constexpr std::uint32_t kStartupCacheMaxLoops = 256;
inline constexpr std::uint32_t kStartupCacheMaxPages = 10000;
inline constexpr std::uint32_t kStartupCacheMaxPageBytes = 0x20000;
inline constexpr std::uint32_t kStartupCacheMaxWaxBlocks = 1000000;
inline constexpr std::uint32_t kStartupCacheMaxPhasePoints = 5000000;
inline constexpr std::uint64_t kStartupCacheMaxFrames = 0x2AAAAAAAAAAAAAAAull;
inline constexpr std::size_t kStartupCacheTrailer = 32;

// "SonnariusStartup-wax.cache" or "SonnariusStartup-wav.cache" in `folder`.
std::filesystem::path startupCachePath(const std::filesystem::path& folder, bool sampleFormatWax);
// "startup-cache.secret" in the settings folder `folder`.
std::filesystem::path startupCacheSecretPath(const std::filesystem::path& folder);
// The keeper of the cache file in the output layer: only the cache's save replaces it.
inline constexpr std::string_view kStartupCacheKeeper = platform::keeper::startupCache;
// Notes `file` as the cache's document (the output layer's keeper), unless it is one of the run's
// inputs as something else (the organ project, a recording): that input is returned, and the
// cache must not use the file.
std::optional<platform::RunInput> claimStartupCacheFile(const std::filesystem::path& file);
// "explicit-samples-v5:" and the SHA-256 of the sample-layout text in lower-case hex.
std::string startupCacheIdentity(std::string_view sampleLayoutText);
// The sample root as a cache names the organ it was made for: absolute and lexically normal.
std::string organRootText(const std::filesystem::path& root);
// A sample file's path made absolute and lexically normal, relative to the (likewise normal)
// root, with '/' separators.
std::string startupCacheKey(const std::filesystem::path& root, const std::filesystem::path& file);

// The per-user secret that keys the cache together with the sample key: 32 random bytes kept in
// "startup-cache.secret" (mode 0600) in `folder`, created on first use. Without it (no folder,
// a file that others may read, a damaged file) there is no cache: nullopt and `error` says why.
// The secret is an input of the run: nothing it writes takes its place.
std::optional<std::array<std::uint8_t, 32>> loadOrCreateStartupCacheSecret(const std::filesystem::path& folder,
                                                                           std::string& error);

// The authentication key: SHA-256 of the sample key, the 32-byte label, one zero byte and the
// per-user secret. Throws "SHA-256 initialization failed" / "SHA-256 failed".
std::array<std::uint8_t, 32> startupCacheHmacKey(const samples::SampleKey& sampleKey,
                                                 const std::array<std::uint8_t, 32>& userSecret);

// The header's names of the secrets a cache was made with, so that a cache another settings
// folder's secret or another sample key made is said to be so: 8 bytes of a labelled SHA-256 of
// the per-user secret, and of the authentication key. One-way: neither tells anything of its
// secret, and being outside the code until the trailer is checked they choose only the reason a
// cache is refused, never what is trusted.
std::array<std::uint8_t, 8> startupCacheFolderId(const std::array<std::uint8_t, 32>& userSecret);
std::array<std::uint8_t, 8> startupCacheKeyId(const std::array<std::uint8_t, 32>& hmacKey);
// HMAC-SHA256 over the first `byteCount` bytes of `file`, read in pieces of 4 MiB; false on any
// read or cipher failure.
bool startupCacheHmac(const std::filesystem::path& file, std::uint64_t byteCount,
                      const std::array<std::uint8_t, 32>& hmacKey, std::array<std::uint8_t, 32>& code);
// The file is at least 32 bytes long and ends in the code of everything before it (compared in
// constant time).
bool verifyTrailerHmac(const std::filesystem::path& file, const std::array<std::uint8_t, 32>& hmacKey);

struct StartupCacheSetup {
    std::filesystem::path root;  // the sample root folder
    std::filesystem::path file;  // the cache file (startupCachePath)
    std::string identity;        // startupCacheIdentity of the organ's sample layout
    std::string organName;       // the organ's name, to say which organ a cache was made for
    samples::SampleKey sampleKey{};
    std::array<std::uint8_t, 32> userSecret{};
    bool pcm24Pages = false;  // cacheformat=pcm24
    bool metadata = true;     // startupmeta=: describe and restore Sources from the cache
};

// Where one stored page lies in the cache file, and the page buffer the load read it into until a
// Source takes that buffer over (null afterwards: a second Source of the file reads the page from
// the cache file).
struct StartupPageSlot {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    void* buffer = nullptr;
};

struct StartupSampleRecord {
    std::uint64_t frames = 0;
    std::uint32_t rate = 0, channels = 0;
    std::uint64_t dataOffset = 0;
    std::uint32_t bits = 0, cue = 0;
    double pitch = 0;
    std::vector<samples::SampleLoop> loops;
    platform::FileStamp file;  // the sample file as the save found it (size 0: unknown)
    std::optional<samples::WaxCachedValues> wax;
    std::map<std::uint32_t, StartupPageSlot> pages;
};

// Counters of one cache for the start-up log and the reports.
struct StartupCacheStats {
    std::uint64_t authenticated = 0, authenticationFailures = 0;
    std::uint64_t authenticatedBytes = 0, authenticationMicros = 0;
    std::uint64_t checkedFiles = 0, staleRecords = 0, checkMicros = 0;
    std::uint64_t metadataHits = 0, readerRestores = 0;
    std::uint64_t pageHits = 0, pageMisses = 0, pageBytes = 0;
    // Page requests a full hit could not serve (they read their sample file instead).
    std::uint64_t unexpectedPageFallbacks = 0;
    // Reads of the cache file after its authentication (the parse and the pages): bytes and
    // time, and of the parse's read window its refills and the reads it answered alone.
    std::uint64_t fileReadBytes = 0, fileReadMicros = 0;
    std::uint64_t bufferHits = 0, refills = 0;
    std::uint64_t loadMicros = 0;
};

// The phase record of a main sample, as a save writes it (the first of a key wins).
struct StartupPhaseEntry {
    std::filesystem::path mainFile;
    samples::PhaseRecord record;
};

class StartupCacheCursor;

// One per run of the loader, used on the loading thread only (no lock). It is the PageCache's
// startup-cache slot while samples load.
class StartupCache : public snstream::StartupCacheSlots {
public:
    explicit StartupCache(StartupCacheSetup setup);
    // Frees the page buffers no Source took.
    ~StartupCache() override;
    StartupCache(const StartupCache&) = delete;
    StartupCache& operator=(const StartupCache&) = delete;

    // True when the file is authentic, belongs to this layout, key and page format, and parses;
    // the file is read once, its stored pages straight into page buffers that the page hook hands
    // to the Sources;
    // records whose sample file changed (size, last-write or change time, device or inode) are
    // dropped and counted as stale, and the cache then still serves the others. False means
    // rebuild: the maps are empty, the file is closed and failure() says why ("made for another
    // organ: <name> in <root>", "made for another sample layout of this organ", "made with another
    // settings folder", "made with another sample key", "authentication failed (damaged file)", ...).
    // A cache of another organ (another sample root or organ name) says so whether its sample layout
    // differs or every one of its records names a file that is not the one it was made from (the
    // same layout in another folder); one whose files are still there (a folder moved whole) serves.
    // Never throws for a bad file.
    bool load();
    bool loaded() const { return loaded_; }
    // A full hit: loaded with no stale record, and every page asked for was there (otherwise the
    // loader saves a fresh cache; a cache saved with other options may lack pages this load keeps).
    bool complete() const { return loaded_ && stats_.staleRecords == 0 && stats_.unexpectedPageFallbacks == 0; }
    const std::string& failure() const { return failure_; }
    // The keys of the records dropped because their sample files changed since the save.
    const std::set<std::string>& staleFiles() const { return stale_; }

    // Writes a new cache with the Sources' header values, block tables and resident pages; pages
    // of WAX Sources are stored encrypted. A page is stored with its audio bytes only (the last
    // page of a recording is short); the page hook serves a stored page of exactly that length or
    // of the whole page size, and fills the rest of the page with zeros. The previous file stays when anything fails;
    // the empty string on success, else the error naming the file.
    // Sources listed in `headersOnly` keep their record without pages (a start from the cache never
    // asks for them).
    std::string save(std::span<const snstream::Source* const> sources, std::span<const StartupPhaseEntry> phases,
                     std::span<const snstream::Source* const> headersOnly = {});

    // The phase record of a main sample, when loaded and when neither the main nor one of the
    // release files it was computed from changed since the save.
    bool hasPhaseRecord(const std::filesystem::path& mainFile,
                        std::span<const std::filesystem::path> releaseFiles = {}) const;
    std::optional<samples::PhaseRecord> findPhaseRecord(const std::filesystem::path& mainFile,
                                                        std::span<const std::filesystem::path> releaseFiles = {}) const;

    // The header values a record keeps of an unchanged plain file, as describe() would give them
    // (format, rate, pitch, loops, cue: no audio), for a check of the organ before it loads that
    // need not open the file; nullopt when loaded without one, or with startupmeta=0.
    std::optional<SampleData> header(const std::filesystem::path& file) const;

    // The Source hooks.
    bool describe(snstream::Source& source) override;
    bool restore(snstream::Source& source) override;
    bool page(snstream::Source& source, std::uint64_t page) override;

    const StartupCacheSetup& setup() const { return setup_; }
    const StartupCacheStats& stats() const { return stats_; }
    const std::map<std::string, StartupSampleRecord>& samples() const { return samples_; }
    std::string keyOf(const std::filesystem::path& file) const { return startupCacheKey(setup_.root, file); }

private:
    bool fail(std::string reason);
    void countPageMiss();
    // The records after the header; false with the reason in `damaged`.
    bool parse(StartupCacheCursor& in, std::uint32_t sampleCount, std::uint32_t phaseCount, std::string& damaged);
    void releasePageBuffers(StartupSampleRecord& record);
    const StartupSampleRecord* recordFor(const snstream::Source& source) const;
    // The counter-mode nonce of one stored page of a WAX sample.
    std::array<std::uint8_t, 12> pageNonce(const std::string& key, const samples::WaxCachedValues& wax,
                                           std::uint32_t page) const;

    StartupCacheSetup setup_;
    snstream::PageBufferBlocks pageBuffers_{setup_.pcm24Pages ? snstream::kPcm24PageBytes : snstream::kFloatPageBytes};
    std::array<std::uint8_t, 32> hmacKey_{};
    std::array<std::uint8_t, 8> folderId_{}, keyId_{};
    AesKeySchedule pageCipher_{};
    std::map<std::string, StartupSampleRecord> samples_;
    std::map<std::string, samples::PhaseRecord> phases_;
    std::set<std::string> stale_;  // keys whose files changed since the save
    platform::RandomAccessFile file_;
    std::uint64_t fileSize_ = 0;
    bool loaded_ = false;
    std::string failure_;
    StartupCacheStats stats_;
};

// The loader's wrappers, with the start-up log lines "BEGIN startup cache open/authentication",
// "END startup cache: hit" or "END startup cache: rebuild required" (after a line with the reason:
// "startup cache rejected: <failure>", or the changed sample files, named),
// and "BEGIN startup cache save" / "END startup cache save". The save returns its error (empty
// when the cache was saved), also in the log as "startup cache save FAILED: <error>".
bool loadStartupCacheLogged(StartupCache& cache);
std::string saveStartupCacheLogged(StartupCache& cache, std::span<const snstream::Source* const> sources,
                                   std::span<const StartupPhaseEntry> phases,
                                   std::span<const snstream::Source* const> headersOnly = {});

}  // namespace sonnarius::loading
