#include "launcher/pack/test_container.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "common/aes_ctr.h"
#include "common/byte_order.h"
#include "common/quality_table.h"
#include "launcher/pack/entry_synthesis.h"
#include "platform/atomic_file.h"
#include "platform/hmac_sha256.h"
#include "platform/random_bytes.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace sonnarius::pack {

namespace {

constexpr std::uint64_t kAlign = kEntryAlignment;  // 4096
constexpr std::uint8_t kFlagsSynthesised = kEntryFlagCoded | kEntryFlagLauncher;
constexpr std::uint8_t kFlagsZeroFilled = kEntryFlagLauncher;

std::uint64_t alignUp(std::uint64_t v) { return (v + kAlign - 1) / kAlign * kAlign; }

// False with errno set when the bytes could not all be written (a write that takes nothing is a
// full disk).
bool writeFully(int fd, const std::uint8_t* data, std::size_t length, std::uint64_t offset) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // The system cuts a write at a file size limit or a full disk to what fits, which direct I/O
        // then refuses as unaligned (EINVAL), as it refuses the unaligned rest of a write cut
        // short: the rest goes through the page cache, so that it is written or the system says
        // what stopped it.
        if (n < 0 && errno == EINVAL) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0 && (flags & O_DIRECT) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) continue;
            errno = EINVAL;
        }
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

struct AlignedFree {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// The entries' file: written from one page-aligned buffer in multiples of 4096 bytes at multiples
// of 4096, bypassing the page cache and through to the disk. Entries (each padded to 4096 bytes)
// gather in the buffer and go out 8 MiB at a time: synchronous writes of a few hundred kilobytes
// each would leave the disk idle between them.
class TestFileWriter {
public:
    TestFileWriter() = default;
    TestFileWriter(const TestFileWriter&) = delete;
    TestFileWriter& operator=(const TestFileWriter&) = delete;
    ~TestFileWriter() { close(); }

    // The file grows under a temporary name of its own beside `path` (so an earlier container
    // stays whole until this one is), written through to the disk. False with the error kept.
    bool create(const std::filesystem::path& asked) {
        // Through a link to the file it names; what is no regular file is refused.
        std::filesystem::path path;
        if (error_ = platform::replacementFile(asked, path); !error_.empty()) return false;
        target_ = path;
        platform::TemporaryFile made;
        error_ = platform::createTemporaryBeside(path, platform::OutputOptions{platform::NewFileAccess::OwnerOnly, {}, O_DSYNC},
                                                 made);
        if (!error_.empty()) return false;
        fd_ = made.descriptor;
        temporary_ = made.path;
        // tmpfs and some overlays refuse direct I/O: the writes still go through to the disk.
        const int flags = ::fcntl(fd_, F_GETFL);
        direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        buffer_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kAlign, kWriteBufferBytes)));
        position_ = kAlign;
        flushed_ = kAlign;
        return buffer_ != nullptr;
    }

    // Places `length` bytes at the position (which `offset` receives) and pads them with zeros to
    // a multiple of 4096; false when a write of the buffer failed.
    bool appendBlock(const std::uint8_t* bytes, std::uint64_t length, std::uint64_t& offset) {
        offset = position_;
        const std::uint64_t padded = alignUp(length);
        std::uint64_t copied = 0;
        while (copied < padded) {
            if (filled() == kWriteBufferBytes && !flush()) return false;
            const std::size_t room = kWriteBufferBytes - filled();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, padded - copied));
            const std::size_t data = static_cast<std::size_t>(std::min<std::uint64_t>(n, length - std::min(length, copied)));
            if (data > 0) std::memcpy(buffer_.get() + filled(), bytes + copied, data);
            std::memset(buffer_.get() + filled() + data, 0, n - data);
            position_ += n;
            copied += n;
        }
        return true;
    }

    // Writes what the buffer holds.
    bool flush() {
        if (filled() > 0 && !writeFully(fd_, buffer_.get(), filled(), flushed_)) return false;
        flushed_ = position_;
        return true;
    }

    // Writes `bytes` at `offset` through the page cache (the directory and the header need no
    // alignment): false with errno set when a write failed.
    bool writeUnaligned(const std::uint8_t* bytes, std::size_t length, std::uint64_t offset) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
        return writeFully(fd_, bytes, length, offset);
    }

    // Flushes the file and puts it in the place of the path it was made for; the empty string or
    // the error.
    std::string place(const std::filesystem::path& asked) {
        if (::fsync(fd_) != 0) return "cannot write the test file " + shownName(asked) + ": " + platform::systemErrorWords(errno);
        std::string error = platform::moveFileReplacing(temporary_, target_);
        if (error.empty()) temporary_.clear();
        return error;
    }

    // Closes the file; one that was not put in place is removed.
    void close() {
        if (fd_ >= 0) {
            if (!temporary_.empty()) ::unlink(temporary_.c_str());
            ::close(fd_);
        }
        fd_ = -1;
        temporary_.clear();
        buffer_.reset();
    }

    bool opened() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    std::uint64_t position() const { return position_; }
    bool direct() const { return direct_; }

private:
    std::size_t filled() const { return static_cast<std::size_t>(position_ - flushed_); }

    int fd_ = -1;
    std::filesystem::path target_, temporary_;
    std::string error_;
    std::unique_ptr<std::uint8_t, AlignedFree> buffer_;
    std::uint64_t position_ = 0;  // where the next block goes
    std::uint64_t flushed_ = 0;   // the file holds everything before this
    bool direct_ = false;
};

struct SynthesisSlot {
    std::vector<std::uint8_t> stored;
    std::string error;
};

// Worker threads only synthesise; each takes entry indexes from the shared counter and writes its
// own slot and its own entry's nonce, size and digest.
void containerWorker(std::atomic<std::uint64_t>& next, std::uint64_t end, std::uint64_t first,
                     std::vector<SynthesisSlot>& slots, const DataPack& pack, int group,
                     std::vector<ContainerEntryPlan>& entries, const AesKeySchedule& key,
                     const std::vector<ReleaseSegment>& segments, const NonceSource& nonces,
                     SynthesisScratch& scratch) {
    for (;;) {
        const std::uint64_t i = next.fetch_add(1);
        if (i >= end) return;
        SynthesisSlot& slot = slots[i - first];
        try {
            slot.stored = synthesizeEntry(pack, group, entries[i], i, key, segments, nonces, scratch);
        } catch (const std::exception& e) {
            slot.error = "cannot synthesise entry " + std::to_string(i) + ": " + e.what();
        }
    }
}

std::vector<std::uint8_t> encodeQualityEntry(const std::vector<PackSample>& samples, std::uint64_t& count) {
    std::map<std::string, float> values;
    for (const PackSample& s : samples)
        if (std::isfinite(s.quality)) values[s.name] = s.quality;
    count = values.size();
    return values.empty() ? std::vector<std::uint8_t>{} : serializeQualityTable(values);
}

std::array<std::uint8_t, 32> digestOf(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 32> d{};
    sha256OrThrow(bytes, d.data());
    return d;
}

}  // namespace

std::array<std::uint8_t, 32> directoryKeyOf(const std::array<std::uint8_t, 32>& contentKey) {
    std::array<std::uint8_t, 32> key{};
    if (!deriveDirectoryKey(hmacSha256, contentKey.data(), key.data())) key.fill(0);
    return key;
}

ContainerBuildResult writeContainer(const DataPack& pack, int group, const ContainerPlan& plan,
                                    const std::filesystem::path& path, unsigned threads,
                                    const std::atomic<bool>& cancel, const BuildProgress& progress,
                                    const RoomWatch& room, const RandomSource& random) {
    const auto started = std::chrono::steady_clock::now();
    const RandomSource draw = random ? random : RandomSource(randomBytes);
    ContainerBuildResult r;
    auto fail = [&](std::string text) {
        r.error = std::move(text);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return r;
    };
    // What the system refused, with the file: a full disk says so in the system's words.
    auto systemFail = [&](const char* what, int code) {
        return fail(std::string(what) + " " + shownName(path) + ": " + platform::systemErrorWords(code));
    };
    if (!draw(r.contentKey.data(), r.contentKey.size())) return fail("the random generator failed");
    auto key = std::make_unique<AesKeySchedule>();
    expandAes256Key(*key, r.contentKey.data());
    struct Wipe {
        AesKeySchedule& k;
        ~Wipe() { wipeBytes(&k, sizeof k); }
    } wipeSchedule{*key};

    EntryAssignment assignment = assignContainerEntries(pack, group, plan);
    if (!assignment.error.empty()) return fail(assignment.error);
    std::vector<ContainerEntryPlan>& entries = assignment.entries;
    r.entries = entries.size();
    const PackWave& releaseWave = pack.waves[group][kReleaseWave];
    const std::vector<ReleaseSegment> segments = findReleaseSegments(releaseWave.left, releaseWave.right);
    const NonceSource nonces = [&](std::array<std::uint8_t, 12>& n) { return draw(n.data(), n.size()); };

    // A build that gives up removes its file: no half-written container is left behind.
    TestFileWriter file;
    if (!file.create(path)) {
        const int code = errno;
        const std::string error = file.error();
        file.close();
        // The refusal of an input or of what is no file names it; a system's refusal is said as
        // the test file's.
        if (error.starts_with("cannot write ") || error.starts_with("cannot replace ")) return fail(error);
        return systemFail("cannot create the test file", code);
    }
    r.directIo = file.direct();

    const unsigned t = std::max(1u, threads);
    const std::uint64_t batch = 4ull * t;
    double total = 0;
    for (const ContainerEntryPlan& e : entries)
        total += e.zeroFilled ? static_cast<double>(e.plainBytes) : static_cast<double>(e.frames) * 3.0;
    double done = 0;
    // Each worker's buffers outlive the batches, so their memory is allocated once per build.
    std::vector<SynthesisScratch> scratch(t);
    // Another program may fill the drive while the data is written: the room is asked before each
    // batch, and a build that would leave less than its reserve stops, removing what it wrote.
    const auto roomLeft = [&]() -> std::string {
        const std::string why = room ? room(file.position()) : std::string();
        return why.empty() ? why : "the test file " + shownName(path) + " was not finished: " + why + "; what was written is removed";
    };
    for (std::uint64_t s = 0; s < entries.size(); s += batch) {
        if (cancel.load()) return fail("cancelled");
        if (std::string full = roomLeft(); !full.empty()) return fail(std::move(full));
        const std::uint64_t e = std::min<std::uint64_t>(s + batch, entries.size());
        std::vector<SynthesisSlot> slots(e - s);
        std::atomic<std::uint64_t> next{s};
        {
            std::vector<std::jthread> workers;
            for (unsigned w = 0; w < t; ++w)
                workers.emplace_back(containerWorker, std::ref(next), e, s, std::ref(slots), std::cref(pack), group,
                                     std::ref(entries), std::cref(*key), std::cref(segments), std::cref(nonces),
                                     std::ref(scratch[w]));
        }
        for (std::uint64_t i = s; i < e; ++i) {
            SynthesisSlot& slot = slots[i - s];
            if (!slot.error.empty()) return fail(slot.error);
            if (!file.appendBlock(slot.stored.data(), slot.stored.size(), entries[i].offset))
                return systemFail("cannot write the test file", errno);
            slot.stored = {};
            done += entries[i].zeroFilled ? static_cast<double>(entries[i].plainBytes)
                                          : static_cast<double>(entries[i].frames) * 3.0;
        }
        if (progress) progress(std::min(1.0, done / std::max(total, 1.0)));
    }

    const std::vector<PackSample>& samples = pack.samples(group);
    std::vector<ContainerEntry> directory;
    directory.reserve(samples.size() + 1);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const SampleEntryRef& ref = assignment.samples[i];
        const ContainerEntryPlan& entry = entries[ref.entry];
        ContainerEntry d;
        d.name = samples[i].name;
        d.kind = kEntrySample;
        d.flags = entry.zeroFilled ? kFlagsZeroFilled : kFlagsSynthesised;
        d.offset = entry.offset;
        d.storedSize = entry.storedBytes;
        d.plainSize = ref.plainBytes;
        d.nonce = entry.nonce;
        d.digest = entry.digest;
        d.extra = ref.metadata;
        directory.push_back(std::move(d));
    }
    const std::vector<std::uint8_t> quality = encodeQualityEntry(samples, r.qualityValues);
    if (!quality.empty()) {
        ContainerEntry q;
        q.name = kQualityEntryName;
        q.kind = kEntryTable;
        q.flags = 0;
        if (!file.appendBlock(quality.data(), quality.size(), q.offset))
            return systemFail("cannot write the test file", errno);
        q.storedSize = q.plainSize = quality.size();
        q.digest = digestOf(quality);
        q.extra.resize(4);
        storeLe32(q.extra.data(), static_cast<std::uint32_t>(r.qualityValues));
        directory.push_back(std::move(q));
    }
    if (!file.flush()) return systemFail("cannot write the test file", errno);
    const std::uint64_t directoryOffset = file.position();

    const std::vector<std::uint8_t> directoryBytes = serializeContainerDirectory(directory);
    FooterSlot slot;
    slot.generation = 1;
    slot.directoryOffset = directoryOffset;
    slot.directorySize = directoryBytes.size();
    slot.end = directoryOffset + directoryBytes.size();
    slot.entryCount = static_cast<std::uint32_t>(directory.size());
    slot.digest = digestOf(directoryBytes);
    std::array<std::uint8_t, 32> directoryKey = directoryKeyOf(r.contentKey);
    if (!hmacSha256(directoryKey.data(), directoryKey.size(), directoryBytes.data(), directoryBytes.size(),
                    slot.mac.data()))
        slot.mac.fill(0);
    wipeBytes(directoryKey.data(), directoryKey.size());

    std::vector<std::uint8_t> header(kContainerHeaderSize, 0);
    std::memcpy(header.data(), kContainerMagic, 8);
    storeLe32(header.data() + 8, kContainerFormatVersion);
    if (!draw(header.data() + 16, 16)) return fail("the random generator failed");
    const auto slotBytes = serializeFooterSlot(slot);
    std::memcpy(header.data() + footerSlotOffsetFor(slot.generation), slotBytes.data(), slotBytes.size());

    // The header last: until it is written the file is no container.
    if (!file.writeUnaligned(directoryBytes.data(), directoryBytes.size(), directoryOffset) ||
        !file.writeUnaligned(header.data(), header.size(), 0))
        return systemFail("cannot write the test file", errno);
    if (std::string error = file.place(path); !error.empty()) return fail(error);
    file.close();

    r.ok = true;
    r.totalBytes = directoryOffset + directoryBytes.size();
    r.directoryEntries = directory.size();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (progress) progress(1.0);
    return r;
}

}  // namespace sonnarius::pack
