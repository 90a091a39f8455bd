/*
 * Checks a container file's header and directory once, then serves byte ranges of its entries to
 * many threads. Opening picks the newest footer slot whose directory holds up and keeps the file's
 * stamp and a fresh instance id. Ranged reads, which must come after a successful open, go through
 * a handle owned by the calling thread and matched by that id, and fall back to a handle held by
 * the object. Each handle opened later is compared with the stamp, so one object never mixes bytes
 * of two files. Direct reads widen the range to aligned blocks and copy the wanted part out of a
 * per-thread buffer.
 */
#include "player/samples/container_file.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/clock.h"
#include "platform/hmac_sha256.h"
#include "platform/sha256.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/installed_reading.h"
#include "player/samples/sample_reading_setup.h"

namespace sonnarius::samples {

namespace {

// A floor: a file that reports a larger direct alignment gets the larger one, a smaller one is
// raised to this.
constexpr std::uint64_t kUnbufferedAlignment = 4096;
constexpr std::size_t kBufferStep = 65536;  // the per-thread direct buffer grows in 64 KiB steps

// Stays process-wide on purpose: the per-thread handle lists below outlive any one owner and
// match handles by this id, so an id must never be handed out twice in the process.
std::atomic<std::uint64_t> nextInstanceId{1};

// The calling thread's handles, closed when the thread ends.
struct ThreadHandles {
    // The pair of id and mode identifies a handle, so one thread can hold both a buffered and a
    // direct handle to the same container.
    struct Item {
        std::uint64_t instanceId;
        bool unbuffered;
        std::unique_ptr<platform::RandomAccessFile> file;
    };
    // Items hold their file by pointer, so an address handed out by threadHandle stays good when
    // this vector grows and moves its items.
    std::vector<Item> items;
};
thread_local ThreadHandles threadHandles;
thread_local platform::AlignedBuffer threadDirectBuffer;

// Lock-free maximum: a failed exchange reloads `seen`, so the loop ends either when this value is
// stored or when another thread has stored one at least as large.
void raiseMax(std::atomic<std::uint64_t>& max, std::uint64_t value) {
    std::uint64_t seen = max.load(std::memory_order_relaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

// The hash takes a signed 32-bit length, so larger input is refused before the cast could turn it
// negative.
bool sha256Of(const std::vector<std::uint8_t>& bytes, std::uint8_t out[32]) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    return sha256(bytes.data(), static_cast<std::int32_t>(bytes.size()), out);
}

// Written as a subtraction so that offset + length cannot overflow. With storedSize 100, offset 90
// and length 20 the second test is 20 <= 10 and the range is refused; the first test keeps the
// subtraction from wrapping.
bool rangeInside(const ContainerEntry& entry, std::uint64_t offset, std::uint64_t length) {
    return offset <= entry.storedSize && length <= entry.storedSize - offset;
}

}  // namespace

// Old directory state is dropped first, so a failed open leaves no entries to find. Slots are
// tried from the newest generation down, and the first directory that passes every check is taken.
std::string ContainerFile::open(const std::filesystem::path& path, const std::uint8_t* key) {
    handle_.close();
    entries_.clear();
    index_.clear();
    slot_ = FooterSlot{};
    slotOffset_ = 0;
    if (!handle_.open(path, platform::RandomAccessFile::Mode::buffered))
        return "cannot open container " + shownName(path) + ": " + handle_.openFailure();
    path_ = path;
    // A new id for each open: handles that threads still hold from an earlier open of this object
    // no longer match.
    instanceId_ = nextInstanceId.fetch_add(1, std::memory_order_relaxed);
    if (!handle_.size(fileSize_)) return "cannot open container";
    // Taken from the open handle and not from the path, so it describes the very file whose
    // directory is read below.
    stamp_ = handle_.stamp().value_or(platform::FileStamp{});

    std::vector<std::uint8_t> header(kContainerHeaderSize);
    if (fileSize_ < kContainerHeaderSize || !handle_.readAt(0, header.data(), header.size())) return "short header";
    if (std::memcmp(header.data(), kContainerMagic, 8) != 0) return "not a SNORG01 container";
    std::memcpy(containerId_.data(), header.data() + 16, 16);

    struct Candidate {
        FooterSlot slot;
        std::size_t offset;
    };
    std::vector<Candidate> candidates;
    for (std::size_t at : kFooterSlotOffsets) {
        FooterSlot s = parseFooterSlot(header.data() + at);
        if (s.valid) candidates.push_back({s, at});
    }
    // Newest first; on equal generations the slot at 512 stays first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.slot.generation > b.slot.generation; });

    std::uint8_t directoryKey[32];
    if (key != nullptr && !deriveDirectoryKey(hmacSha256, key, directoryKey)) return "no valid footer slot";
    // A slot whose directory is out of range, unreadable, fails its digest or does not parse is
    // passed over for the next older one.
    for (const Candidate& c : candidates) {
        const FooterSlot& s = c.slot;
        // The size is tested first so that the subtraction cannot wrap. In a file of 5000 bytes, a
        // directory of 1000 may start at 4000 at the latest. The vector below is sized only after
        // this.
        if (s.directorySize > fileSize_ || s.directoryOffset > fileSize_ - s.directorySize) continue;
        std::vector<std::uint8_t> directory(s.directorySize);
        if (!directory.empty() && !handle_.readAt(s.directoryOffset, directory.data(), directory.size())) continue;
        std::uint8_t digest[32];
        if (!sha256Of(directory, digest) || !constantTimeEqual(digest, s.digest.data(), 32)) continue;
        // The digest has already shown that the bytes are those the slot describes, so a differing
        // code ends the open at once instead of falling back to an older slot.
        if (key != nullptr) {
            std::uint8_t mac[32];
            if (!hmacSha256(directoryKey, 32, directory.data(), directory.size(), mac) ||
                !constantTimeEqual(mac, s.mac.data(), 32)) {
                wipeBytes(directoryKey, sizeof directoryKey);
                return "directory authentication failed (wrong key or tampered)";
            }
        }
        // Parsed into a local, so entries_ changes only once every record has passed the range
        // check.
        std::vector<ContainerEntry> entries;
        if (!parseContainerDirectory(directory.data(), directory.size(), s.entryCount, entries)) continue;
        wipeBytes(directoryKey, sizeof directoryKey);
        // An authenticated directory may still name bytes the file does not have (a truncated
        // copy): refuse it before anyone sizes a buffer from a record.
        for (const ContainerEntry& e : entries)
            if (e.storedSize > fileSize_ || e.offset > fileSize_ - e.storedSize)
                return "container entry outside the file: " + e.name;
        entries_ = std::move(entries);
        // The index stores positions in entries_, under the same normalisation that findEntry
        // applies to its argument; the two must stay alike or lookups miss.
        for (std::size_t i = 0; i < entries_.size(); ++i) index_[normalizeContainerName(entries_[i].name)] = i;
        slot_ = s;
        slotOffset_ = c.offset;
        return "";
    }
    wipeBytes(directoryKey, sizeof directoryKey);
    return "no valid footer slot";
}

// Call after open(), whose stamp the new handle is compared with. On a mismatch the handle is
// closed, which makes readEntryRangeUnbuffered take the buffered route.
bool ContainerFile::openUnbuffered(const std::filesystem::path& path) {
    unbuffered_ = platform::RandomAccessFile(sampleReadingSetup().directIo);
    if (!unbuffered_.open(path, platform::RandomAccessFile::Mode::direct)) return false;
    if (isMountedFile(unbuffered_)) return true;
    unbuffered_.close();
    return false;
}

// A file whose stamp cannot be read counts as a different one.
bool ContainerFile::isMountedFile(const platform::RandomAccessFile& file) const {
    const std::optional<platform::FileStamp> now = file.stamp();
    return now && *now == stamp_;
}

// The pointer leads into entries_ and is void after the next open().
const ContainerEntry* ContainerFile::findEntry(std::string_view name) const {
    const auto it = index_.find(normalizeContainerName(name));
    return it == index_.end() ? nullptr : &entries_[it->second];
}

// The entry's place is checked against the file size before `out` is resized, so a record pointing
// past the end cannot cause a large allocation. An empty entry succeeds without a read.
bool ContainerFile::readEntry(const ContainerEntry& entry, std::vector<std::uint8_t>& out) const {
    if (!rangeInside(entry, 0, entry.storedSize) || entry.offset > fileSize_ ||
        entry.storedSize > fileSize_ - entry.offset)
        return false;
    out.resize(entry.storedSize);
    if (entry.storedSize == 0) return true;
    return handle_.readAt(entry.offset, out.data(), out.size());
}

// The offset counts from the start of the entry's stored bytes. The shared handle serves only when
// the thread has none of its own; a failed read on the thread's handle is returned as it is, not
// repeated on the other.
bool ContainerFile::readEntryRange(const ContainerEntry& entry, std::uint64_t offset, std::uint8_t* destination,
                                   std::uint64_t length) const {
    if (!rangeInside(entry, offset, length)) return false;
    if (sampleReadOptions().containerThreadHandles && instanceId_ != 0) {
        if (const platform::RandomAccessFile* own = threadHandle(false)) {
            const std::uint64_t start = nowUs();
            const bool ok = own->readAt(entry.offset + offset, destination, length);
            const std::uint64_t micros = nowUs() - start;
            auto& c = containerReadCounters();
            c.reads.fetch_add(1, std::memory_order_relaxed);
            c.readMicros.fetch_add(micros, std::memory_order_relaxed);
            // The two thresholds overlap: a read of 12000 microseconds counts in both.
            if (micros > 1000) c.readsOver1ms.fetch_add(1, std::memory_order_relaxed);
            if (micros > 10000) c.readsOver10ms.fetch_add(1, std::memory_order_relaxed);
            raiseMax(c.longestReadMicros, micros);
            return ok;
        }
    }
    return handle_.readAt(entry.offset + offset, destination, length);
}

bool ContainerFile::readEntryRangeUnbuffered(const ContainerEntry& entry, std::uint64_t offset,
                                             std::uint8_t* destination, std::uint64_t length) const {
    if (!unbuffered_.isOpen() || !rangeInside(entry, offset, length))
        return readEntryRange(entry, offset, destination, length);
    const platform::RandomAccessFile* file = nullptr;
    if (sampleReadOptions().containerThreadHandles && instanceId_ != 0) file = threadHandle(true);
    if (file == nullptr) file = &unbuffered_;
    // Direct I/O needs aligned offset, length and memory, so the range is widened to whole blocks.
    // With alignment 4096, a = 10000 and length 5000, the span runs from 8192 to 16384, lead is
    // 1808 and the buffer request is rounded up to 65536.
    const std::uint64_t alignment = std::max<std::uint64_t>(kUnbufferedAlignment, file->directAlignment());
    const std::uint64_t a = entry.offset + offset;
    const std::uint64_t spanStart = a / alignment * alignment;
    const std::uint64_t spanEnd = (a + length + alignment - 1) / alignment * alignment;
    const std::uint64_t span = spanEnd - spanStart;
    const std::uint64_t grown = (span + kBufferStep - 1) / kBufferStep * kBufferStep;
    if (!threadDirectBuffer.reserve(grown, alignment)) return false;

    const std::uint64_t diskStart = nowUs();
    const std::int64_t got = file->readSpan(spanStart, threadDirectBuffer.data(), span);
    const std::uint64_t diskMicros = nowUs() - diskStart;
    const std::uint64_t lead = a - spanStart;
    // The widened span may run past the end of the file, so a short read is accepted as long as it
    // covers the lead and the requested bytes: 6808 of 8192 in the example above.
    if (got < 0 || static_cast<std::uint64_t>(got) < length + lead) return false;
    const std::uint64_t copyStart = nowUs();
    // The buffer is reused by this thread's next direct read, whichever container that is for, so
    // the bytes must be copied out before returning.
    std::memcpy(destination, threadDirectBuffer.data() + lead, length);
    auto& c = containerReadCounters();
    c.unbufferedReads.fetch_add(1, std::memory_order_relaxed);
    c.unbufferedDiskMicros.fetch_add(diskMicros, std::memory_order_relaxed);
    c.unbufferedCopyMicros.fetch_add(nowUs() - copyStart, std::memory_order_relaxed);
    return true;
}

// Searches the thread's list for this id and mode and opens a file only on a miss. No lock is
// needed, as the list is thread-local.
const platform::RandomAccessFile* ContainerFile::threadHandle(bool unbuffered) const {
    for (const auto& item : threadHandles.items)
        if (item.instanceId == instanceId_ && item.unbuffered == unbuffered) return item.file.get();
    auto file = std::make_unique<platform::RandomAccessFile>(sampleReadingSetup().directIo);
    const auto mode =
        unbuffered ? platform::RandomAccessFile::Mode::direct : platform::RandomAccessFile::Mode::buffered;
    if (!file->open(path_, mode) || !isMountedFile(*file)) return nullptr;  // not remembered: a later call tries again
    threadHandles.items.push_back({instanceId_, unbuffered, std::move(file)});
    return threadHandles.items.back().file.get();
}

}  // namespace sonnarius::samples
