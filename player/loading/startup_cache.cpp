#include "player/loading/startup_cache.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "common/byte_order.h"
#include "common/checked_math.h"
#include "common/mutex.h"
#include "platform/file_stamp.h"
#include "platform/hmac_sha256.h"
#include "platform/page_memory.h"
#include "platform/random_bytes.h"
#include "platform/settings_folder.h"
#include "platform/sha256.h"
#include "platform/run_files.h"
#include "platform/streamed_atomic_file.h"
#include "player/base/memory_ran_out.h"
#include "player/base/start_log.h"
#include "player/loading/sample_source_provider.h"
#include "player/pages/page_cache.h"
#include "player/pages/source.h"

namespace sonnarius::loading {

namespace {

constexpr char kMagic[8] = {'S', 'N', 'S', 'T', 'A', 'R', 'T', '1'};
constexpr char kHmacLabel[] = "Shvyssjqfo-tfmunxwna-FXYJ-DQM-q4";
static_assert(sizeof(kHmacLabel) == 33);
constexpr char kPageCipherLabel[] = "SNSTART1 page cipher";
constexpr char kFolderIdLabel[] = "SNSTART1 settings folder id";
constexpr char kKeyIdLabel[] = "SNSTART1 key id";
constexpr std::size_t kHmacPiece = 4194304;
// Magic, version, page format, the two record counts, the folder and key ids, the identity's length.
constexpr std::size_t kHeaderBytes = 44;
// The changed sample files the start log names one by one; the rest are counted.
constexpr std::size_t kNamedStaleFiles = 8;

std::uint64_t microsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

bool endsWithWax(const std::filesystem::path& file) {
    const std::string text = file.string();
    return text.size() >= 4 && text.compare(text.size() - 4, 4, ".wax") == 0;
}

std::array<std::uint8_t, 32> digestOf(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 32> out{};
    sha256OrThrow(bytes, out.data());
    return out;
}

// The first 8 bytes of the SHA-256 of a label and a secret.
std::array<std::uint8_t, 8> labelledId(const char* label, const std::array<std::uint8_t, 32>& secret) {
    std::vector<std::uint8_t> material(label, label + std::strlen(label));
    material.insert(material.end(), secret.begin(), secret.end());
    auto digest = digestOf(material);
    wipeBytes(material.data(), material.size());
    std::array<std::uint8_t, 8> id{};
    std::memcpy(id.data(), digest.data(), id.size());
    wipeBytes(digest.data(), digest.size());
    return id;
}

void append(std::vector<std::uint8_t>& out, const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), p, p + length);
}

// A positional read of the cache file, counted as a physical read with its time.
bool readCounted(const platform::RandomAccessFile& file, std::uint64_t at, std::uint8_t* out, std::uint64_t n,
                 StartupCacheStats& stats) {
    const auto started = std::chrono::steady_clock::now();
    const bool ok = file.readAt(at, out, n);
    stats.fileReadMicros += microsSince(started);
    if (ok) stats.fileReadBytes += n;
    return ok;
}

}  // namespace

// Reads the cache file's record area once, front to back, through windows that are refilled from
// the file in large pieces, while a thread of its own puts each window into the code behind the
// parse: the code is computed beside the parse and the copying of pages instead of in line with
// them. Every byte of the area goes into the code exactly once and in order, from the window the
// parse read it from (a window is refilled only once the code has taken it), so the file is read
// once for both its authentication and its contents, and what is parsed and kept is what was
// authenticated: nothing of it counts before drain() says the whole area went into the code. Every
// read is checked against the end of the area (the trailer is not part of it). Used by one thread
// (the code's thread is its own); where no thread can be started, each window goes into the code
// as it is read.
class StartupCacheCursor {
public:
    // Every read from the file counts in `stats` (bytes, time; window refills, and reads the
    // window answered without a refill as buffer hits), the code's time as authentication time.
    StartupCacheCursor(const platform::RandomAccessFile& file, std::uint64_t end, HmacSha256& mac,
                       StartupCacheStats& stats)
        : file_(file), end_(end), mac_(mac), stats_(stats) {
        for (Window& w : windows_) w.bytes.resize(kWindowBytes);
        try {
            hasher_ = std::thread([this] { hashBehind(); });
        } catch (const std::system_error&) {
            // No thread: refill() puts each window into the code itself.
        }
    }
    ~StartupCacheCursor() { stop(); }
    StartupCacheCursor(const StartupCacheCursor&) = delete;
    StartupCacheCursor& operator=(const StartupCacheCursor&) = delete;

    std::uint64_t position() const { return pos_; }
    std::uint64_t remaining() const { return end_ - pos_; }
    // A read asked for more than the file holds: the file is cut short, whatever its fields say.
    bool ranPastTheEnd() const { return ranPastTheEnd_; }

    bool read(void* out, std::uint64_t n) {
        if (n > remaining()) {
            ranPastTheEnd_ = true;
            return false;
        }
        if (n > 0 && n <= windowEnd() - pos_) ++stats_.bufferHits;
        auto* dst = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (pos_ == windowEnd() && !refill()) return false;
            const std::uint64_t take = std::min<std::uint64_t>(n, windowEnd() - pos_);
            std::memcpy(dst, window_ + (pos_ - windowStart_), take);
            dst += take;
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Passes over `n` bytes (they still go into the code).
    bool skip(std::uint64_t n) {
        if (n > remaining()) return false;
        while (n > 0) {
            if (pos_ == windowEnd() && !refill()) return false;
            const std::uint64_t take = std::min<std::uint64_t>(n, windowEnd() - pos_);
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Everything not yet read goes into the code: after a parse that stopped early, the file is
    // still judged as a whole. True when the whole area went into the code, which is then the
    // caller's alone.
    bool drain() {
        bool ok = skip(remaining());
        if (hasher_.joinable()) {
            UniqueLock lock(mutex_);
            changed_.wait(lock, [&] { return hashed_ == filled_ || hasherFailed_; });
            ok = ok && !hasherFailed_;
        }
        stop();
        return ok;
    }
    // Ends the code's thread once it has taken every window read so far.
    void stop() {
        if (!hasher_.joinable()) return;
        {
            LockGuard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        hasher_.join();
    }
    // The typed reads are ByteCursor's over the bytes just read: one decoding of the cache's values.
    bool u8(std::uint8_t& v) { return typed<1>(&ByteCursor::u8, v); }
    bool u32(std::uint32_t& v) { return typed<4>(&ByteCursor::u32, v); }
    bool u64(std::uint64_t& v) { return typed<8>(&ByteCursor::u64, v); }
    bool f64(double& v) { return typed<8>(&ByteCursor::f64, v); }
    bool text(std::uint32_t maxLength, std::string& out) {
        std::uint32_t length = 0;
        if (!u32(length) || length > maxLength) return false;
        if (length > remaining()) {
            ranPastTheEnd_ = true;
            return false;
        }
        out.resize(length);
        return read(out.data(), length);
    }

private:
    template <std::size_t N, typename T>
    bool typed(bool (ByteCursor::*get)(T&), T& v) {
        std::uint8_t bytes[N];
        if (!read(bytes, N)) return false;
        ByteCursor cursor(bytes, N);
        return (cursor.*get)(v);
    }
    bool ranPastTheEnd_ = false;
    // Large enough that the reads cost little beyond their copy; small enough to stay in the
    // processor's cache for the code that follows each refill. Four of them, so that the code may
    // lag up to three windows behind the parse.
    static constexpr std::size_t kWindowBytes = 262144;
    static constexpr std::size_t kWindows = 4;
    struct Window {
        std::vector<std::uint8_t> bytes;
        std::uint64_t length = 0;
    };

    std::uint64_t windowEnd() const { return windowStart_ + windowLength_; }

    // The code's thread: window after window as the parse fills them, until the end of the area,
    // a failure or the cursor's end.
    void hashBehind() {
        for (std::uint64_t k = 0;; ++k) {
            {
                UniqueLock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || filled_ > k; });
                if (filled_ <= k) return;  // stopped with every window filled so far hashed
            }
            const Window& w = windows_[k % kWindows];
            const bool ok = hash(w.bytes.data(), w.length);
            {
                LockGuard lock(mutex_);
                hashed_ = k + 1;
                hasherFailed_ = !ok;
            }
            changed_.notify_all();
            if (!ok) return;
        }
    }
    // The next window, read from the file into a slot the code is done with.
    bool refill() {
        const std::uint64_t start = windowEnd();
        if (start >= end_ || stopped_) return fail();
        const std::uint64_t k = filled_;  // only this thread changes it
        Window& w = windows_[k % kWindows];
        if (hasher_.joinable()) {
            UniqueLock lock(mutex_);
            changed_.wait(lock, [&] { return hashed_ + kWindows > k || hasherFailed_ || stop_; });
            if (hasherFailed_ || stop_) return fail();
        }
        w.length = std::min<std::uint64_t>(kWindowBytes, end_ - start);
        ++stats_.refills;
        if (!readCounted(file_, start, w.bytes.data(), w.length, stats_)) return fail();
        if (hasher_.joinable()) {
            {
                LockGuard lock(mutex_);
                filled_ = k + 1;
            }
            changed_.notify_all();
        } else {
            filled_ = k + 1;
            if (!hash(w.bytes.data(), w.length)) return fail();
        }
        window_ = w.bytes.data();
        windowStart_ = start;
        windowLength_ = w.length;
        return true;
    }
    // A refill that failed: no more bytes, and the code is incomplete.
    bool fail() {
        windowLength_ = 0;
        stopped_ = true;
        return false;
    }
    bool hash(const std::uint8_t* bytes, std::uint64_t n) {
        const auto started = std::chrono::steady_clock::now();
        const bool ok = mac_.update(bytes, static_cast<std::size_t>(n));
        stats_.authenticationMicros += microsSince(started);
        return ok;
    }

    const platform::RandomAccessFile& file_;
    std::uint64_t pos_ = 0, end_;
    HmacSha256& mac_;
    StartupCacheStats& stats_;  // the code's thread counts the authentication time, the parse the rest
    std::array<Window, kWindows> windows_;
    const std::uint8_t* window_ = nullptr;  // the window being parsed
    std::uint64_t windowStart_ = 0, windowLength_ = 0;
    bool stopped_ = false;  // a refill failed
    Mutex mutex_;
    ConditionVariable changed_;
    std::uint64_t filled_ = 0;  // windows read from the file (by the parse)
    std::uint64_t hashed_ = 0;  // windows put into the code
    bool hasherFailed_ = false, stop_ = false;
    std::thread hasher_;
};

namespace {

// The writer's side: every byte goes to the temporary file and into the code.
class CacheWriter {
public:
    CacheWriter(platform::StreamedAtomicFile& file, HmacSha256& mac) : file_(file), mac_(mac) {}
    bool ok() const { return ok_; }
    void bytes(const void* data, std::size_t length) {
        if (!ok_) return;
        ok_ = file_.write(data, length) && mac_.update(static_cast<const std::uint8_t*>(data), length);
    }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u32(std::uint32_t v) {
        std::uint8_t b[4];
        storeLe32(b, v);
        bytes(b, 4);
    }
    void u64(std::uint64_t v) {
        std::uint8_t b[8];
        storeLe64(b, v);
        bytes(b, 8);
    }
    void f64(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }

private:
    platform::StreamedAtomicFile& file_;
    HmacSha256& mac_;
    bool ok_ = true;
};

// The code of the first `byteCount` bytes of an open file.
bool hmacOfOpenFile(const platform::RandomAccessFile& file, std::uint64_t byteCount,
                    const std::array<std::uint8_t, 32>& key, std::array<std::uint8_t, 32>& code) {
    HmacSha256 mac;
    if (!mac.begin(key.data(), key.size())) return false;
    // Not zero-filled: every byte is read before it is hashed.
    const std::size_t pieceBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kHmacPiece, byteCount));
    const std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[std::max<std::size_t>(pieceBytes, 1)]);
    for (std::uint64_t done = 0; done < byteCount;) {
        const std::uint64_t n = std::min<std::uint64_t>(pieceBytes, byteCount - done);
        if (!file.readAt(done, piece.get(), n) || !mac.update(piece.get(), static_cast<std::size_t>(n))) return false;
        done += n;
    }
    return mac.finish(code.data());
}

bool verifyOpenFile(const platform::RandomAccessFile& file, std::uint64_t fileSize,
                    const std::array<std::uint8_t, 32>& key) {
    if (fileSize < kStartupCacheTrailer) return false;
    std::array<std::uint8_t, 32> stored{}, computed{};
    if (!file.readAt(fileSize - kStartupCacheTrailer, stored.data(), stored.size())) return false;
    if (!hmacOfOpenFile(file, fileSize - kStartupCacheTrailer, key, computed)) return false;
    return constantTimeEqual(stored.data(), computed.data(), stored.size());
}

// The bytes of page `page` that hold audio in the Source's page format: a whole page but for the
// last one (or the only one of a short recording); 0 for a page past the end.
std::size_t storedPageBytes(const snstream::Source& source, std::uint64_t page) {
    const std::uint64_t first = page * snstream::kPageFrames;
    if (page > 0xFFFFFFFFu || first >= source.frames()) return 0;
    const std::uint64_t frames = std::min<std::uint64_t>(source.frames() - first, snstream::kPageFrames);
    const std::uint64_t bytes = frames * source.channels() * (source.pcm24Pages() ? 3 : 4);
    return bytes <= source.pageBytes() ? static_cast<std::size_t>(bytes) : 0;
}

// The WAX reader behind a Source, or null (plain WAV files, container entries).
const samples::SampleReader* waxReaderOf(const snstream::Source& source) {
    const auto* data = dynamic_cast<const SampleReaderSourceData*>(source.reader());
    if (data == nullptr || data->reader().path.empty()) return nullptr;
    return &data->reader();
}

}  // namespace

std::filesystem::path startupCachePath(const std::filesystem::path& folder, bool sampleFormatWax) {
    return folder / (sampleFormatWax ? platform::kept::startupCacheWax : platform::kept::startupCacheWav);
}

std::string startupCacheIdentity(std::string_view sampleLayoutText) {
    const std::vector<std::uint8_t> bytes(sampleLayoutText.begin(), sampleLayoutText.end());
    const auto digest = digestOf(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "explicit-samples-v5:";
    for (std::uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string organRootText(const std::filesystem::path& root) {
    std::filesystem::path base = std::filesystem::absolute(root).lexically_normal();
    if (base.has_relative_path() && !base.has_filename()) base = base.parent_path();  // "a/b/" is "a/b"
    return base.string();
}

std::string startupCacheKey(const std::filesystem::path& root, const std::filesystem::path& file) {
    std::filesystem::path base = std::filesystem::absolute(root).lexically_normal();
    if (base.has_relative_path() && !base.has_filename()) base = base.parent_path();  // "a/b/" is "a/b"
    const std::filesystem::path full = std::filesystem::absolute(file).lexically_normal();
    return full.lexically_relative(base).generic_string();
}

std::filesystem::path startupCacheSecretPath(const std::filesystem::path& folder) {
    return folder / platform::kept::startupCacheSecret;
}

std::optional<platform::RunInput> claimStartupCacheFile(const std::filesystem::path& file) {
    if (auto input = platform::inputAt(file, kStartupCacheKeeper)) return input;
    platform::noteDocument("the startup cache ", file, kStartupCacheKeeper);
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> loadOrCreateStartupCacheSecret(const std::filesystem::path& folder,
                                                                           std::string& error) {
    std::array<std::uint8_t, 32> secret{};
    const std::filesystem::path file = startupCacheSecretPath(folder);
    platform::noteInput("the startup cache secret ", file);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        // The secret is kept in the settings folder: a folder that cannot be made is said as such.
        if (const std::string why = makeFolder(folder); !why.empty()) {
            error = "the settings folder " + shownName(folder) + " cannot be used: " + why;
            return std::nullopt;
        }
        if (!randomBytes(secret.data(), secret.size())) {
            error = "no random bytes for " + shownName(file);
            return std::nullopt;
        }
        // Another start that made it at the same time won: its secret is read below, as every later
        // start reads it.
        bool existed = false;
        error = platform::createPrivateFile(file, secret.data(), secret.size(), existed);
        wipeBytes(secret.data(), secret.size());
        if (!error.empty()) return std::nullopt;
    }
    if (!platform::isPrivateFile(file)) {
        error = "startup cache secret is not a private file of this user: " + shownName(file);
        return std::nullopt;
    }
    platform::RandomAccessFile in;
    std::uint64_t size = 0;
    if (!in.open(file, platform::RandomAccessFile::Mode::buffered) || !in.size(size) || size != secret.size() ||
        !in.readAt(0, secret.data(), secret.size())) {
        error = "startup cache secret unreadable or not 32 bytes: " + shownName(file);
        return std::nullopt;
    }
    error.clear();
    return secret;
}

std::array<std::uint8_t, 32> startupCacheHmacKey(const samples::SampleKey& sampleKey,
                                                 const std::array<std::uint8_t, 32>& userSecret) {
    std::vector<std::uint8_t> material;
    append(material, sampleKey.data(), sampleKey.size());
    append(material, kHmacLabel, 32);
    material.push_back(0);
    append(material, userSecret.data(), userSecret.size());
    const auto key = digestOf(material);
    wipeBytes(material.data(), material.size());
    return key;
}

std::array<std::uint8_t, 8> startupCacheFolderId(const std::array<std::uint8_t, 32>& userSecret) {
    return labelledId(kFolderIdLabel, userSecret);
}

std::array<std::uint8_t, 8> startupCacheKeyId(const std::array<std::uint8_t, 32>& hmacKey) {
    return labelledId(kKeyIdLabel, hmacKey);
}

bool startupCacheHmac(const std::filesystem::path& file, std::uint64_t byteCount,
                      const std::array<std::uint8_t, 32>& hmacKey, std::array<std::uint8_t, 32>& code) {
    platform::RandomAccessFile in;
    std::uint64_t size = 0;
    if (!in.open(file, platform::RandomAccessFile::Mode::buffered) || !in.size(size) || byteCount > size) return false;
    return hmacOfOpenFile(in, byteCount, hmacKey, code);
}

bool verifyTrailerHmac(const std::filesystem::path& file, const std::array<std::uint8_t, 32>& hmacKey) {
    platform::RandomAccessFile in;
    std::uint64_t size = 0;
    if (!in.open(file, platform::RandomAccessFile::Mode::buffered) || !in.size(size)) return false;
    return verifyOpenFile(in, size, hmacKey);
}

StartupCache::StartupCache(StartupCacheSetup setup) : setup_(std::move(setup)) {
    hmacKey_ = startupCacheHmacKey(setup_.sampleKey, setup_.userSecret);
    folderId_ = startupCacheFolderId(setup_.userSecret);
    keyId_ = startupCacheKeyId(hmacKey_);
    // Pages of encrypted samples are stored under a key of their own, bound to the same secrets.
    // One allocation for the secrets: a buffer that grew would leave an unwiped copy behind.
    const std::size_t labelLength = sizeof(kPageCipherLabel) - 1;
    std::vector<std::uint8_t> material(labelLength + setup_.sampleKey.size() + setup_.userSecret.size());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(kPageCipherLabel), labelLength, material.begin());
    std::copy(setup_.sampleKey.begin(), setup_.sampleKey.end(), material.begin() + labelLength);
    std::copy(setup_.userSecret.begin(), setup_.userSecret.end(),
              material.begin() + static_cast<std::ptrdiff_t>(labelLength + setup_.sampleKey.size()));
    auto pageKey = digestOf(material);
    expandAes256Key(pageCipher_, pageKey.data());
    wipeBytes(pageKey.data(), pageKey.size());
    wipeBytes(material.data(), material.size());
}

bool StartupCache::fail(std::string reason) {
    for (auto& [key, record] : samples_) releasePageBuffers(record);
    samples_.clear();
    phases_.clear();
    stale_.clear();
    file_.close();
    fileSize_ = 0;
    loaded_ = false;
    failure_ = std::move(reason);
    return false;
}

StartupCache::~StartupCache() {
    for (auto& [key, record] : samples_) releasePageBuffers(record);
}

void StartupCache::releasePageBuffers(StartupSampleRecord& record) {
    for (auto& [index, slot] : record.pages) {
        platform::freeBackedMemory(slot.buffer, pageBuffers_.bufferBytes());
        slot.buffer = nullptr;
    }
}

bool StartupCache::load() {
    const auto start = std::chrono::steady_clock::now();
    fail({});
    stats_ = {};
    // What a save that was stopped left beside the cache goes now, and is said.
    platform::removeLeftovers(setup_.file);
    if (const auto input = claimStartupCacheFile(setup_.file))
        return fail(shownName(setup_.file) + " is " + platform::inputWords(*input) + ", " + platform::inputRole(*input));
    if (!file_.open(setup_.file, platform::RandomAccessFile::Mode::buffered)) {
        // Nothing at the path (its folder missing, or a file in a folder's place) is a first start;
        // anything else there (a FIFO, a device, no permission) is named with why.
        const int error = file_.lastError();
        return fail(error == ENOENT || error == ENOTDIR ? "no cache file"
                                                        : shownName(setup_.file) + ": " + file_.openFailure());
    }
    if (!file_.size(fileSize_)) return fail("cache file size unreadable");
    // A file cut before its header's end (a write that stopped, a file of another kind) is said as
    // such, not as the first field it cuts off.
    const auto tooShort = [&] {
        return fail("the file's " + std::to_string(fileSize_) + " bytes are too short to be a startup cache");
    };
    if (fileSize_ < kHeaderBytes + kStartupCacheTrailer) return tooShort();
    HmacSha256 mac;
    if (!mac.begin(hmacKey_.data(), hmacKey_.size())) return fail("authentication unavailable");
    StartupCacheCursor in(file_, fileSize_ - kStartupCacheTrailer, mac, stats_);
    char magic[8];
    std::uint32_t version = 0, format = 0, sampleCount = 0, phaseCount = 0;
    std::array<std::uint8_t, 8> folderId{}, keyId{};
    if (!in.read(magic, 8) || std::memcmp(magic, kMagic, 8) != 0) return fail("not a startup cache");
    if (!in.u32(version) || version != kStartupCacheVersion)
        return fail("other cache version " + std::to_string(version) + "; this player writes version " +
                    std::to_string(kStartupCacheVersion));
    if (!in.u32(format) || format != (setup_.pcm24Pages ? 1u : 0u)) return fail("other page format");
    if (!in.u32(sampleCount) || sampleCount > kStartupCacheMaxRecords) return fail("sample record count out of range");
    if (!in.u32(phaseCount) || phaseCount > kStartupCacheMaxRecords) return fail("phase record count out of range");
    if (!in.read(folderId.data(), folderId.size()) || !in.read(keyId.data(), keyId.size())) return tooShort();
    std::string identity, organName, root;
    if (!in.text(kStartupCacheMaxIdentity, identity))
        return in.ranPastTheEnd() ? tooShort() : fail("identity out of range");
    if (!in.text(kStartupCacheMaxKey, organName) || !in.text(kStartupCacheMaxKey, root))
        return in.ranPastTheEnd() ? tooShort() : fail("organ out of range");
    // The file is one per sample format, shared by every organ: which organ it was made for is
    // said first, as a user with several organs meets it at each change of organ. Not yet
    // authenticated: these words only choose the reason of a refusal.
    const bool otherOrgan = root != organRootText(setup_.root) || organName != setup_.organName;
    const std::string otherOrganReason =
        "made for another organ: " + (organName.empty() ? std::string("one") : organName) + " in " + root;
    if (identity != setup_.identity)
        return fail(otherOrgan ? otherOrganReason : "made for another sample layout of this organ");
    // Not yet authenticated: these choose the reason of a refusal, and the code below still judges
    // a file whose ids match.
    if (folderId != folderId_) return fail("made with another settings folder");
    if (keyId != keyId_) return fail("made with another sample key");

    // One pass: the records are parsed (their pages read into page buffers) while every byte goes
    // into the code; nothing of it is used unless the trailer then matches. A parse that stops
    // early still hashes the rest, so a damaged file says so rather than where the parse stopped.
    std::string damaged;
    const bool parsed = parse(in, sampleCount, phaseCount, damaged);
    pageBuffers_.finish();
    const bool hashed = in.drain();
    std::array<std::uint8_t, 32> stored{}, computed{};
    const auto macStart = std::chrono::steady_clock::now();
    const bool authentic = hashed && file_.readAt(fileSize_ - kStartupCacheTrailer, stored.data(), stored.size()) &&
                           mac.finish(computed.data()) &&
                           constantTimeEqual(stored.data(), computed.data(), stored.size());
    stats_.authenticationMicros += microsSince(macStart);
    if (!authentic) {
        ++stats_.authenticationFailures;
        return fail("authentication failed (damaged file)");
    }
    ++stats_.authenticated;
    stats_.authenticatedBytes = fileSize_;
    if (!parsed) return fail(damaged);

    // Records of files that changed since the save are dropped; the others still serve.
    const auto checkStart = std::chrono::steady_clock::now();
    for (auto it = samples_.begin(); it != samples_.end();) {
        ++stats_.checkedFiles;
        // The change time and the file's identity too: a write that kept the size and put the
        // last-write time back (a restoring copy, touch -r) still moves the change time.
        const auto stamp = platform::regularFileStamp(setup_.root / it->first);
        const bool same = stamp && *stamp == it->second.file;
        if (same) {
            ++it;
            continue;
        }
        stale_.insert(it->first);
        ++stats_.staleRecords;
        releasePageBuffers(it->second);
        it = samples_.erase(it);
    }
    stats_.checkMicros = microsSince(checkStart);
    // The same layout in another folder: none of the files it was made from is here. That is
    // another organ, not this one's files changed since the save.
    if (otherOrgan && stats_.checkedFiles != 0 && stats_.staleRecords == stats_.checkedFiles)
        return fail(otherOrganReason);
    loaded_ = true;
    stats_.loadMicros = microsSince(start);
    return true;
}

bool StartupCache::parse(StartupCacheCursor& in, std::uint32_t sampleCount, std::uint32_t phaseCount,
                         std::string& damaged) {
    const auto bad = [&damaged](std::string reason) {
        damaged = std::move(reason);
        return false;
    };
    for (std::uint32_t i = 0; i < sampleCount; ++i) {
        const std::string where = "sample record " + std::to_string(i) + ": ";
        std::string key;
        StartupSampleRecord r;
        // The page buffers of a record that is not kept go back at once.
        struct Unkept {
            StartupCache& cache;
            StartupSampleRecord& record;
            ~Unkept() { cache.releasePageBuffers(record); }
        } unkept{*this, r};
        if (!in.text(kStartupCacheMaxKey, key)) return bad(where + "key out of range");
        if (!in.u64(r.frames) || r.frames == 0 || r.frames > kStartupCacheMaxFrames)
            return bad(where + "frames out of range");
        if (!in.u32(r.rate) || r.rate < 8000 || r.rate > 0x7FFFFFFFu) return bad(where + "rate out of range");
        if (!in.u32(r.channels) || r.channels != 2) return bad(where + "channels not 2");
        if (!in.u64(r.dataOffset)) return bad(where + "truncated");
        if (!in.u32(r.bits) || r.bits != 24) return bad(where + "bits not 24");
        if (!in.u32(r.cue) || r.cue >= r.frames) return bad(where + "cue outside the frames");
        if (!in.f64(r.pitch) || !std::isfinite(r.pitch)) return bad(where + "pitch not finite");
        std::uint32_t loops = 0;
        if (!in.u32(loops) || loops > kStartupCacheMaxLoops) return bad(where + "loop count out of range");
        r.loops.resize(loops);
        for (auto& l : r.loops)
            if (!in.u32(l.start) || !in.u32(l.end) || !(l.start < l.end && l.end < r.frames))
                return bad(where + "loop outside the frames");
        const std::uint64_t audioBytes = 6 * r.frames;  // frames is at most 2^64 / 6
        std::uint64_t audioEnd = 0;
        if (!in.u64(r.file.size) || !in.u64(r.file.writeTime) || !in.u64(r.file.changeTime) || !in.u64(r.file.device) ||
            !in.u64(r.file.inode))
            return bad(where + "truncated");
        if (r.file.size != 0 && (!checkedAdd(r.dataOffset, audioBytes, audioEnd) || r.file.size < audioEnd))
            return bad(where + "file size below its audio");
        std::uint8_t waxFlag = 0;
        if (!in.u8(waxFlag) || waxFlag > 1) return bad(where + "bad WAX flag");
        if (waxFlag == 1) {
            samples::WaxCachedValues wax;
            std::uint32_t blocks = 0;
            if (!in.u64(wax.dataOffset) || wax.dataOffset != r.dataOffset || !in.u64(wax.dataSize) ||
                wax.dataSize != audioBytes)
                return bad(where + "WAX data chunk differs from the audio");
            if (!in.read(wax.metadataDigest.data(), 32) || !in.read(wax.nonceBase.data(), 8))
                return bad(where + "truncated");
            const std::uint64_t expected = (wax.dataSize + samples::kWaxBlockSize - 1) / samples::kWaxBlockSize;
            if (!in.u32(blocks) || blocks == 0 || blocks > kStartupCacheMaxWaxBlocks || blocks != expected)
                return bad(where + "WAX block count out of range");
            if (std::uint64_t(blocks) * samples::kWaxTagSize > in.remaining()) return bad(where + "truncated");
            wax.tags.resize(std::size_t(blocks) * samples::kWaxTagSize);
            if (!in.read(wax.tags.data(), wax.tags.size())) return bad(where + "truncated");
            r.wax = std::move(wax);
        }
        std::uint32_t pages = 0;
        if (!in.u32(pages) || pages > kStartupCacheMaxPages) return bad(where + "page count out of range");
        for (std::uint32_t p = 0; p < pages; ++p) {
            std::uint32_t index = 0;
            StartupPageSlot slot;
            if (!in.u32(index) || !in.u32(slot.length) || slot.length > kStartupCacheMaxPageBytes)
                return bad(where + "page length out of range");
            slot.offset = in.position();
            if (slot.length > in.remaining()) return bad(where + "page beyond the end of the file");
            // The page goes straight into a page buffer of its own (a page that could never be
            // served, longer than a page of this format, is passed over). A short page (the last
            // of a recording) gets a buffer backed only as far as its audio.
            if (slot.length <= pageBuffers_.bufferBytes() && r.pages.count(index) == 0) {
                slot.buffer = slot.length < pageBuffers_.bufferBytes() ? pageBuffers_.takeShort(slot.length)
                                                                       : pageBuffers_.take();
                if (slot.buffer == nullptr) return bad(where + "no memory for its pages");
                r.pages.emplace(index, slot);
                if (!in.read(slot.buffer, slot.length)) return bad(where + "page beyond the end of the file");
            } else if (!in.skip(slot.length)) {
                return bad(where + "page beyond the end of the file");
            }
        }
        if (samples_.try_emplace(std::move(key), std::move(r)).second) r.pages.clear();  // the map has them
    }
    for (std::uint32_t i = 0; i < phaseCount; ++i) {
        const std::string where = "phase record " + std::to_string(i) + ": ";
        std::string key;
        if (!in.text(kStartupCacheMaxKey, key)) return bad(where + "key out of range");
        // The record's bytes are gathered (counts checked before anything is allocated) and read
        // by the table reader that the SNDRV001 table uses.
        std::vector<std::uint8_t> bytes(121);
        if (!in.read(bytes.data(), bytes.size())) return bad(where + "truncated");
        for (int r = 0; r < 3; ++r) {
            std::uint8_t head[8];
            if (!in.read(head, 8)) return bad(where + "truncated");
            const std::uint32_t points = loadLe32(head + 4);
            if (points > kStartupCacheMaxPhasePoints || std::uint64_t(points) * 8 > in.remaining())
                return bad(where + "point count out of range");
            const std::size_t at = bytes.size();
            bytes.resize(at + 8 + std::size_t(points) * 8);
            std::memcpy(bytes.data() + at, head, 8);
            if (!in.read(bytes.data() + at + 8, std::uint64_t(points) * 8)) return bad(where + "truncated");
        }
        ByteCursor cursor(bytes.data(), bytes.size());
        samples::PhaseRecord record;
        if (!samples::readPhaseRecord(cursor, record, kStartupCacheMaxPhasePoints) || !cursor.atEnd())
            return bad(where + "damaged");
        phases_.emplace(std::move(key), std::move(record));
    }
    if (in.remaining() != 0) return bad("bytes after the last record");
    return true;
}

std::array<std::uint8_t, 12> StartupCache::pageNonce(const std::string& key, const samples::WaxCachedValues& wax,
                                                     std::uint32_t page) const {
    // Unique per sample file, encryption of that file (nonce base, digest and tags), page and page
    // format, so that no two different plaintexts share a counter stream.
    std::vector<std::uint8_t> material;
    append(material, key.data(), key.size());
    material.push_back(0);
    append(material, wax.nonceBase.data(), wax.nonceBase.size());
    append(material, wax.metadataDigest.data(), wax.metadataDigest.size());
    const auto tags = digestOf(wax.tags);
    append(material, tags.data(), tags.size());
    std::uint8_t tail[5];
    storeLe32(tail, page);
    tail[4] = setup_.pcm24Pages ? 1 : 0;
    append(material, tail, sizeof(tail));
    const auto digest = digestOf(material);
    std::array<std::uint8_t, 12> nonce{};
    std::memcpy(nonce.data(), digest.data(), nonce.size());
    return nonce;
}

std::string StartupCache::save(std::span<const snstream::Source* const> sources,
                               std::span<const StartupPhaseEntry> phases,
                               std::span<const snstream::Source* const> headersOnly) {
    const std::set<const snstream::Source*> withoutPages(headersOnly.begin(), headersOnly.end());
    // The records, in key order, the first of a key winning; a Source the reader would refuse
    // (more loops or a longer key than the file allows, a container entry) is left out.
    std::map<std::string, const snstream::Source*> records;
    for (const snstream::Source* s : sources) {
        if (s == nullptr || s->loops().size() > kStartupCacheMaxLoops) continue;
        if (s->hasReader() && waxReaderOf(*s) == nullptr) continue;
        std::string key = keyOf(s->path());
        if (key.size() > kStartupCacheMaxKey) continue;
        records.emplace(std::move(key), s);
    }
    std::map<std::string, const samples::PhaseRecord*> phaseRecords;
    for (const StartupPhaseEntry& e : phases) {
        std::string key = keyOf(e.mainFile);
        if (key.size() > kStartupCacheMaxKey) continue;
        bool fits = true;
        for (const auto& points : e.record.match.points) fits = fits && points.size() <= kStartupCacheMaxPhasePoints;
        if (fits) phaseRecords.emplace(std::move(key), &e.record);
    }
    if (records.size() > kStartupCacheMaxRecords || phaseRecords.size() > kStartupCacheMaxRecords)
        return "startup cache not saved: more than 100,000 records";
    if (setup_.identity.size() > kStartupCacheMaxIdentity) return "startup cache not saved: identity too long";
    if (setup_.organName.size() > kStartupCacheMaxKey || organRootText(setup_.root).size() > kStartupCacheMaxKey)
        return "startup cache not saved: the organ's name or sample root is longer than 4096 bytes";

    std::error_code ec;
    std::filesystem::create_directories(setup_.file.parent_path(), ec);
    platform::StreamedAtomicFile file(setup_.file, platform::OutputOptions{platform::NewFileAccess::Shared, kStartupCacheKeeper});
    HmacSha256 mac;
    if (!mac.begin(hmacKey_.data(), hmacKey_.size())) return "startup cache not saved: HMAC unavailable";
    if (!file.open()) return file.error();
    CacheWriter out(file, mac);
    out.bytes(kMagic, 8);
    out.u32(kStartupCacheVersion);
    out.u32(setup_.pcm24Pages ? 1 : 0);
    out.u32(static_cast<std::uint32_t>(records.size()));
    out.u32(static_cast<std::uint32_t>(phaseRecords.size()));
    out.bytes(folderId_.data(), folderId_.size());
    out.bytes(keyId_.data(), keyId_.size());
    out.text(setup_.identity);
    out.text(setup_.organName);
    out.text(organRootText(setup_.root));
    std::vector<std::uint8_t> sealed;
    for (const auto& [key, s] : records) {
        out.text(key);
        out.u64(s->frames());
        out.u32(s->rate());
        out.u32(s->channels());
        out.u64(s->dataOffset());
        out.u32(s->bits());
        out.u32(s->cue());
        out.f64(s->pitch());
        out.u32(static_cast<std::uint32_t>(s->loops().size()));
        for (const auto& l : s->loops()) {
            out.u32(l.start);
            out.u32(l.end);
        }
        // The file as it was loaded, not what its path names now: a file put there since must not
        // be taken for the one these pages and this header came from (unknown: the record never
        // matches).
        const platform::FileStamp stamp = s->fileStamp().value_or(platform::FileStamp{});
        out.u64(stamp.size);
        out.u64(stamp.writeTime);
        out.u64(stamp.changeTime);
        out.u64(stamp.device);
        out.u64(stamp.inode);
        const samples::SampleReader* wax = waxReaderOf(*s);
        std::optional<samples::WaxCachedValues> values;
        out.u8(wax != nullptr ? 1 : 0);
        if (wax != nullptr) {
            values = wax->cachedValues();
            out.u64(values->dataOffset);
            out.u64(values->dataSize);
            out.bytes(values->metadataDigest.data(), 32);
            out.bytes(values->nonceBase.data(), 8);
            out.u32(static_cast<std::uint32_t>(values->tags.size() / samples::kWaxTagSize));
            out.bytes(values->tags.data(), values->tags.size());
        }
        // The initial resident pages: the stream service never evicts them, so their bytes stay
        // put while they are copied.
        std::vector<std::uint32_t> stored;
        const std::uint64_t storedPages = withoutPages.count(s) != 0 ? 0 : s->pageCount();
        for (std::uint64_t p = 0; p < storedPages && p <= 0xFFFFFFFFu && stored.size() < kStartupCacheMaxPages; ++p)
            if (s->isInitialResident(p) && s->state(p) == snstream::PageState::Resident && s->pageData(p) != nullptr)
                stored.push_back(static_cast<std::uint32_t>(p));
        out.u32(static_cast<std::uint32_t>(stored.size()));
        for (std::uint32_t p : stored) {
            // Only the page's audio: the rest of a short or last page is zeros the reader restores.
            const std::size_t pageBytes = storedPageBytes(*s, p);
            out.u32(p);
            out.u32(static_cast<std::uint32_t>(pageBytes));
            const auto* bytes = static_cast<const std::uint8_t*>(s->pageData(p));
            if (values) {
                // Plain audio of an encrypted sample never reaches the disk.
                base::resizeOrRanOut(sealed, pageBytes, [] { return std::string("a page of the startup cache"); });
                const auto nonce = pageNonce(key, *values, p);
                aesCtrXor(pageCipher_, nonce.data(), 0, bytes, sealed.data(), pageBytes);
                out.bytes(sealed.data(), pageBytes);
            } else {
                out.bytes(bytes, pageBytes);
            }
        }
    }
    for (const auto& [key, record] : phaseRecords) {
        out.text(key);
        std::vector<std::uint8_t> bytes;
        samples::writePhaseRecord(bytes, *record);
        out.bytes(bytes.data(), bytes.size());
    }
    if (!sealed.empty()) wipeBytes(sealed.data(), sealed.size());
    std::array<std::uint8_t, 32> code{};
    if (!out.ok()) return file.error().empty() ? "startup cache not saved: HMAC failed" : file.error();
    if (!mac.finish(code.data())) return "startup cache not saved: HMAC failed";
    if (!file.write(code.data(), code.size())) return file.error();
    return file.commit();
}

bool StartupCache::hasPhaseRecord(const std::filesystem::path& mainFile,
                                  std::span<const std::filesystem::path> releaseFiles) const {
    return findPhaseRecord(mainFile, releaseFiles).has_value();
}

std::optional<samples::PhaseRecord> StartupCache::findPhaseRecord(
    const std::filesystem::path& mainFile, std::span<const std::filesystem::path> releaseFiles) const {
    if (!loaded_) return std::nullopt;
    const std::string key = keyOf(mainFile);
    if (stale_.count(key) != 0) return std::nullopt;
    for (const auto& release : releaseFiles)
        if (stale_.count(keyOf(release)) != 0) return std::nullopt;
    const auto it = phases_.find(key);
    if (it == phases_.end()) return std::nullopt;
    return it->second;
}

const StartupSampleRecord* StartupCache::recordFor(const snstream::Source& source) const {
    if (!loaded_) return nullptr;
    const auto it = samples_.find(keyOf(source.path()));
    return it == samples_.end() ? nullptr : &it->second;
}

std::optional<SampleData> StartupCache::header(const std::filesystem::path& file) const {
    if (!setup_.metadata || !loaded_ || endsWithWax(file)) return std::nullopt;
    const auto it = samples_.find(keyOf(file));
    if (it == samples_.end() || it->second.wax.has_value()) return std::nullopt;
    const StartupSampleRecord& r = it->second;
    SampleData d;
    d.rate = r.rate;
    d.channels = r.channels;
    d.bits = r.bits;
    d.pitch = r.pitch;
    d.loops = r.loops;
    d.cue = r.cue;
    return d;
}

bool StartupCache::describe(snstream::Source& source) {
    if (!setup_.metadata) return false;
    const StartupSampleRecord* r = recordFor(source);
    // A record describes only the kind of file it was made from: a WAX file's header never comes
    // from a record without its block table, nor a plain file's from one with it.
    if (r == nullptr || r->wax.has_value() != endsWithWax(source.path())) return false;
    source.describe(r->dataOffset, r->frames, r->rate, r->channels, r->bits, r->cue, r->pitch, r->loops, r->file);
    ++stats_.metadataHits;
    return true;
}

bool StartupCache::restore(snstream::Source& source) {
    if (!setup_.metadata || !endsWithWax(source.path())) return false;
    const StartupSampleRecord* r = recordFor(source);
    if (r == nullptr || !r->wax) return false;
    std::uint64_t size = 0;
    if (r->wax->dataOffset != source.dataOffset() ||
        !checkedMul(source.frames(), std::uint64_t(source.channels()) * 3, size) || r->wax->dataSize != size)
        return false;
    auto reader = samples::SampleReader::restore(source.path(), setup_.sampleKey, *r->wax, r->file);
    source.setReader(std::make_unique<SampleReaderSourceData>(std::move(reader)));
    ++stats_.readerRestores;
    return true;
}

bool StartupCache::page(snstream::Source& source, std::uint64_t page) {
    const std::string key = keyOf(source.path());
    const auto found = loaded_ ? samples_.find(key) : samples_.end();
    StartupSampleRecord* r = found == samples_.end() ? nullptr : &found->second;
    if (r == nullptr || page > 0xFFFFFFFFu || r->frames != source.frames() || r->rate != source.rate() ||
        r->channels != source.channels() || r->wax.has_value() != endsWithWax(source.path())) {
        countPageMiss();
        return false;
    }
    const auto it = r->pages.find(static_cast<std::uint32_t>(page));
    const std::size_t pageBytes = source.pageBytes();
    // The whole page in the current page format, or exactly its audio (what this writer stores).
    const std::size_t length = it == r->pages.end() ? 0 : it->second.length;
    const std::size_t audio = storedPageBytes(source, page);
    if (it == r->pages.end() || audio == 0 || (length != pageBytes && length != audio) ||
        it->second.offset + length > fileSize_ - kStartupCacheTrailer) {
        countPageMiss();
        return false;
    }
    void* buffer = nullptr;
    if (it->second.buffer != nullptr && pageBytes == pageBuffers_.bufferBytes()) {
        // The buffer the load read the page into (the rest of it is zeros) goes to the Source. Like
        // a page the stream loads, a short page keeps only the system pages its audio uses: a page
        // stored short is in a buffer backed no further than that already; one stored whole (zeros
        // after its audio) gives the rest back.
        buffer = std::exchange(it->second.buffer, nullptr);
        constexpr std::size_t kSystemPage = 4096;
        const std::size_t kept = std::min(pageBytes, (audio + kSystemPage - 1) / kSystemPage * kSystemPage);
        if (length > kept) platform::discardBackedRange(buffer, kept, pageBytes - kept);
    } else {
        // Taken already (another Source of the same file): read again from the cache file.
        snstream::PageCache& cache = snstream::pageCache();
        snstream::PagePool& pool = source.pcm24Pages() ? cache.pcm24Pages : cache.floatPages;
        bool zeroed = false;
        buffer = pool.acquire(zeroed);
        if (buffer == nullptr) return false;
        if (!readCounted(file_, it->second.offset, static_cast<std::uint8_t*>(buffer), length, stats_)) {
            pool.release(buffer);
            countPageMiss();
            return false;
        }
        // The rest of the page is silence. A fresh buffer already is: writing its zeros again would
        // fault in memory that nothing else touches.
        if (!zeroed) std::memset(static_cast<std::uint8_t*>(buffer) + length, 0, pageBytes - length);
    }
    if (r->wax) {
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        const auto nonce = pageNonce(key, *r->wax, static_cast<std::uint32_t>(page));
        aesCtrXor(pageCipher_, nonce.data(), 0, bytes, bytes, length);
    }
    source.installPage(page, buffer);
    ++stats_.pageHits;
    stats_.pageBytes += length;
    return true;
}

void StartupCache::countPageMiss() {
    ++stats_.pageMisses;
    // A cache without stale records was expected to hold every page this load asks for.
    if (loaded_ && stats_.staleRecords == 0) ++stats_.unexpectedPageFallbacks;
}

bool loadStartupCacheLogged(StartupCache& cache) {
    base::startLogString("BEGIN startup cache open/authentication");
    const bool hit = cache.load();
    if (hit && cache.complete()) {
        base::startLogString("END startup cache: hit");
        return true;
    }
    if (hit) {
        const std::set<std::string>& stale = cache.staleFiles();
        std::string line = "startup cache: " + std::to_string(stale.size()) +
                           (stale.size() == 1 ? " sample file" : " sample files") +
                           " changed since the save, read again from the file: ";
        std::size_t named = 0;
        for (const std::string& key : stale) {
            if (named == kNamedStaleFiles) break;
            line += (named++ == 0 ? "" : ", ") + key;
        }
        if (stale.size() > named) line += " and " + std::to_string(stale.size() - named) + " more";
        base::startLogString(line);
    } else {
        base::startLogString("startup cache rejected: " + cache.failure());
    }
    base::startLogString("END startup cache: rebuild required");
    return hit;
}

std::string saveStartupCacheLogged(StartupCache& cache, std::span<const snstream::Source* const> sources,
                                   std::span<const StartupPhaseEntry> phases,
                                   std::span<const snstream::Source* const> headersOnly) {
    base::startLogString("BEGIN startup cache save");
    std::string error;
    try {
        error = cache.save(sources, phases, headersOnly);
    } catch (const base::MemoryRanOut& e) {
        // The save is optional: a start without it still plays.
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = base::memoryRanOutText("while the startup cache was saved");
    }
    if (!error.empty()) base::startLogString("startup cache save FAILED: " + error);
    base::startLogString("END startup cache save");
    return error;
}

}  // namespace sonnarius::loading
