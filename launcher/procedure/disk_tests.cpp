/*
 * Measures a drive by writing a file of pseudo-random data and reading it back in random blocks,
 * with direct I/O both ways. runDiskReadTests calls runReadTest for small and then large blocks;
 * each call starts diskReadWorker threads that share per-second atomic counters and fill a
 * histogram of their own. Only after the threads are joined does the test thread turn these into
 * samples, from which summarizeReadSeries derives the figures. writeTestFile builds the file under
 * a temporary name and either names it at the end or hands it, still open, to an UnnamedTestFile.
 */
#include "launcher/procedure/disk_tests.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/drive_space.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {
namespace {

// Seconds between progress reports, and so also the longest sleep before runReadTest notices a
// cancel or the end of the test.
constexpr double kProgressInterval = 0.2;
// The write sizes divide one another: 64 chunks of 4 MiB make one progress step of 256 MiB, so the
// count of written bytes lands exactly on each step.
constexpr std::size_t kWriteChunk = 4u << 20;
// File sizes are raised to this unit, which keeps even the last, shorter write a length that
// direct I/O accepts.
constexpr std::uint64_t kWriteGranule = 1u << 20;
constexpr std::uint64_t kWriteProgressStep = 256ull << 20;
// Direct I/O needs aligned memory as well as aligned offsets and lengths.
constexpr std::size_t kPageAlignment = 4096;

std::string directIoRefused(const std::string& path) {
    return "the file system of " + shownName(path) + " does not allow direct I/O";
}

struct FreeDeleter {
    // Memory from aligned_alloc has to go back through free, not delete.
    void operator()(void* p) const { std::free(p); }
};
using AlignedBlock = std::unique_ptr<std::uint8_t, FreeDeleter>;

AlignedBlock allocateAligned(std::size_t bytes) {
    // aligned_alloc wants a size that is a multiple of the alignment: 5000 bytes become 8192.
    const std::size_t rounded = (bytes + kPageAlignment - 1) / kPageAlignment * kPageAlignment;
    return AlignedBlock(static_cast<std::uint8_t*>(std::aligned_alloc(kPageAlignment, rounded)));
}

// Advances the caller's state in place and returns it. The state must not be 0, since shifts and
// XORs of 0 give 0 for ever.
std::uint64_t xorshift(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller; the destructor then has nothing to close.
    int release() { return std::exchange(fd_, -1); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        // Forgotten after closing, so the destructor cannot close a number that the system has
        // since given to another file.
        fd_ = -1;
    }

private:
    int fd_;
};

// Per-second counters shared by the reader threads, allocated for the whole test before it starts.
struct ReadCounters {
    // Sized once here and not resized later, since atomics can be neither copied nor moved.
    explicit ReadCounters(std::size_t slots) : reads(slots), latencySumUs(slots), longestUs(slots) {}
    std::vector<std::atomic<std::uint32_t>> reads;
    std::vector<std::atomic<std::uint64_t>> latencySumUs;
    std::vector<std::atomic<std::uint32_t>> longestUs;
};

struct ReaderInput {
    std::string path;
    std::uint64_t blockBytes = 0;
    std::uint64_t blocks = 0;
    // One start time for all readers, so that their slots mean the same second.
    double start = 0.0;
    double seconds = 0.0;
};

// One reader thread: random whole blocks at uniformly spread offsets until the test time is over,
// the cancel flag or `stop` (the test could not start all of its readers). The first failure's
// system error code goes to `failure` (0 while none).
void diskReadWorker(unsigned index, const ReaderInput& in, std::atomic<int>& failure, const CancelFlag& cancel,
                    const std::atomic<bool>& stop, ReadCounters& counters, std::vector<std::uint64_t>& histogram,
                    Clock& clock) {
    // Only the first failure is kept: the exchange succeeds only while the value is still 0. A
    // code of 0 would read as no failure, so EIO takes its place.
    auto fail = [&failure](int code) {
        int none = 0;
        failure.compare_exchange_strong(none, code != 0 ? code : EIO);
    };
    FileDescriptor file(::open(in.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (file.get() < 0) {
        fail(errno);
        return;
    }
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_RANDOM);
    const AlignedBlock buffer = allocateAligned(in.blockBytes);
    if (!buffer) {
        fail(ENOMEM);
        return;
    }
    // The index gives each thread its own sequence of offsets; adding 1 keeps the product from
    // being 0 for the first thread.
    std::uint64_t state = platform::bootTimeMs() ^ ((index + 1ull) * 0xA0761D6478BD642Full);
    if (state == 0) state = 1;
    const std::size_t slots = counters.reads.size();
    for (;;) {
        const double t0 = clock.nowSeconds() - in.start;
        // Checked only between reads, so a read begun just before the end is finished and still
        // counted.
        if (t0 >= in.seconds || cancel.load() || stop.load()) break;
        // The remainder is below the block count, so each read lies wholly inside the file and
        // starts on a block boundary.
        const std::uint64_t offset = (xorshift(state) % in.blocks) * in.blockBytes;
        const ssize_t got = ::pread(file.get(), buffer.get(), in.blockBytes, static_cast<off_t>(offset));
        // A short read cannot be the file's normal end, as the offsets cover whole blocks only; it
        // counts as an I/O error.
        if (got != static_cast<ssize_t>(in.blockBytes)) {
            fail(got < 0 ? errno : EIO);
            break;
        }
        const double latencyUs = (clock.nowSeconds() - in.start - t0) * 1e6;
        // A read belongs to the second in which it began: one started at 3.7 s and finished at 4.1
        // s goes to slot 3.
        const std::size_t slot = std::min(static_cast<std::size_t>(t0), slots - 1);
        counters.reads[slot].fetch_add(1, std::memory_order_relaxed);
        counters.latencySumUs[slot].fetch_add(static_cast<std::uint64_t>(latencyUs), std::memory_order_relaxed);
        // Capped before the cast, as 4e9 still fits in 32 bits.
        const auto capped = static_cast<std::uint32_t>(std::min(latencyUs, 4e9));
        std::uint32_t longest = counters.longestUs[slot].load(std::memory_order_relaxed);
        // A maximum without a lock: a failed exchange reloads longest with the value another
        // thread stored, and the loop ends once that is at least as long or ours is in place.
        while (capped > longest &&
               !counters.longestUs[slot].compare_exchange_weak(longest, capped, std::memory_order_relaxed)) {}
        // Needs no atomics: this histogram belongs to one thread and is read only after the join.
        ++histogram[static_cast<std::size_t>(latencyBucket(latencyUs))];
    }
}

}  // namespace

std::string driveRefusal(const std::string& path) {
    if (path.empty()) return {};
    platform::FileSystemKind kind = platform::fileSystemKindAt(path);
    // A file not made yet lies where its folder lies.
    if (kind.error != 0) {
        // A bare file name has an empty parent, which stands for the current folder.
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        kind = platform::fileSystemKindAt(folder.empty() ? "." : folder);
    }
    // tmpfs and ramfs may accept direct I/O, but their reads and writes never reach a drive.
    if (!platform::memoryFileSystem(kind)) return {};
    return "the test file " + shownName(path) + " lies on a memory file system (tmpfs), not on a drive";
}

std::string systemErrorText(const std::string& what, const std::string& path, int code) {
    return what + " " + shownName(path) + ": " + platform::systemErrorWords(code);
}

// Sorts its own copy, so the caller's order in time is kept. For an even count it takes the upper
// middle: 4, 1, 3, 2 gives 3.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int latencyBucket(double microseconds) {
    // Also keeps zero and negative values away from the logarithm.
    if (microseconds <= 1.0) return 0;
    // 100 µs has a log2 of about 6.64, times 8 is 53.15, so bucket 53. The last bucket, 159,
    // begins near 0.96 s and takes everything longer.
    return std::min(kLatencyBuckets - 1, static_cast<int>(std::floor(std::log2(microseconds) * 8.0)));
}

double p99FromHistogram(const std::vector<std::uint64_t>& buckets) {
    std::uint64_t total = 0;
    for (const std::uint64_t n : buckets) total += n;
    if (total == 0) return 0.0;
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < buckets.size(); ++k) {
        running += buckets[k];
        // Compared in whole numbers to avoid rounding. With 197 reads in bucket 53 and 3 in bucket
        // 80, 19700 is below 19800, so the answer is the upper bound of bucket 80, 2^(81/8) µs or
        // about 1.12 ms.
        if (running * 100 >= total * 99) return std::exp2(static_cast<double>(k + 1) / 8.0) / 1000.0;
    }
    return std::exp2(static_cast<double>(buckets.size()) / 8.0) / 1000.0;
}

// The order matters: the peak is needed for the collapse and the median for the slow seconds. The
// 99th percentile is not touched, as it cannot be derived from per-second samples.
void summarizeReadSeries(ReadStats& stats) {
    const std::vector<ReadSecond>& seconds = stats.perSecond;
    const std::size_t n = seconds.size();
    if (n == 0) return;
    double mib = 0.0;
    stats.maxLatencyMs = 0.0;
    std::vector<double> reads;
    for (const ReadSecond& s : seconds) {
        mib += s.mibPerSecond;
        stats.maxLatencyMs = std::max(stats.maxLatencyMs, s.maxLatencyMs);
        reads.push_back(s.reads);
    }
    stats.meanMiBps = mib / static_cast<double>(n);
    stats.medianReadsPerSecond = medianOf(reads);
    stats.peakReadsPerSecond = 0.0;
    // The peak comes from the first five seconds only, so it stands for the drive's rate at the
    // start of the test.
    for (std::size_t j = 0; j < std::min<std::size_t>(n, 5); ++j)
        stats.peakReadsPerSecond = std::max(stats.peakReadsPerSecond, reads[j]);
    // The steady rate is the median of the second half: with 7 samples, the last four.
    stats.steadyReadsPerSecond =
        medianOf(std::vector<double>(reads.begin() + static_cast<std::ptrdiff_t>(n / 2), reads.end()));
    // A drive whose rate falls away during the test (a full write cache, thermal throttling).
    stats.collapsed = n >= 6 && stats.steadyReadsPerSecond < 0.25 * stats.peakReadsPerSecond;
    // Stays -1 unless three seconds in a row fall below half the peak; then it is the first of
    // them. Reads of 1000, 1000, 400, 400, 400 give 2, although collapsed stays false with fewer
    // than 6 samples.
    stats.collapseSecond = -1;
    if (stats.collapsed || n >= 3) {
        const double half = 0.5 * stats.peakReadsPerSecond;
        // Written as j + 2 < n because n - 2 would wrap round for fewer than two samples.
        for (std::size_t j = 0; j + 2 < n; ++j) {
            if (reads[j] < half && reads[j + 1] < half && reads[j + 2] < half) {
                stats.collapseSecond = static_cast<std::int32_t>(j);
                break;
            }
        }
    }
    stats.slowSeconds = 0;
    stats.longestSlowRun = 0;
    std::uint32_t run = 0;
    for (const double r : reads) {
        // Strictly below, so a median of 0 makes no second slow. For 100, 100, 40, 40, 100, 40 the
        // median is 100, which gives 3 slow seconds and a longest run of 2.
        if (r < 0.5 * stats.medianReadsPerSecond) {
            ++stats.slowSeconds;
            stats.longestSlowRun = std::max(stats.longestSlowRun, ++run);
        } else {
            run = 0;
        }
    }
}

// Empty samples with an empty error mean that the test was cancelled or had no whole second;
// callers have to check both.
ReadStats runReadTest(const std::string& path, std::uint32_t blockKiB, std::uint32_t threads, double seconds,
                      const CancelFlag& cancel, const PhaseProgress& progress, std::string& error, Clock& clock) {
    ReadStats stats;
    stats.blockKiB = blockKiB;
    stats.threads = std::max<std::uint32_t>(threads, 1);
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(blockKiB) * 1024;

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = systemErrorText("cannot find the test file", path, errno);
        return stats;
    }
    // A block size of 0 gives 0 blocks and is refused just below, before anything divides by it. A
    // partial block at the file's end is not read.
    const std::uint64_t blocks = blockBytes == 0 ? 0 : static_cast<std::uint64_t>(info.st_size) / blockBytes;
    if (blocks < 16) {
        error = "the test file " + shownName(path) + " is too small: fewer than 16 blocks of " + std::to_string(blockKiB) + " KiB";
        return stats;
    }
    if (std::string refused = driveRefusal(path); !refused.empty()) {
        error = std::move(refused);
        return stats;
    }
    {
        // Refused before any reader starts: without direct I/O the reads would hit the page cache,
        // which still holds the freshly written data, and measure memory instead of the drive.
        FileDescriptor probe(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
        if (probe.get() < 0) {
            // Saved at once, since building the message may change errno.
            const int code = errno;
            // On Linux, open reports a file system without direct I/O as EINVAL.
            error = code == EINVAL ? directIoRefused(path) : systemErrorText("cannot read the test file", path, code);
            return stats;
        }
    }

    // Spare slots beyond the last second: a test of 2.5 s gets 5, while its reads begin in slots 0
    // to 2.
    const auto slots = static_cast<std::size_t>(std::ceil(std::max(seconds, 0.0))) + 2;
    ReadCounters counters(slots);
    // Filled to full size before the threads start, since each keeps a reference to its element.
    std::vector<std::vector<std::uint64_t>> histograms(stats.threads, std::vector<std::uint64_t>(kLatencyBuckets, 0));
    std::atomic<int> failure{0};
    // Taken before the threads exist, so the time they need to start counts towards the first
    // second.
    const ReaderInput input{path, blockBytes, blocks, clock.nowSeconds(), seconds};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    // Reserved so that the vector does not reallocate between thread starts.
    readers.reserve(stats.threads);
    try {
        for (unsigned i = 0; i < stats.threads; ++i)
            readers.emplace_back(diskReadWorker, i, std::cref(input), std::ref(failure), std::cref(cancel),
                                 std::cref(stop), std::ref(counters), std::ref(histograms[i]), std::ref(clock));
    } catch (const std::system_error& e) {
        // Those started are stopped and joined: a reader left running would outlive its counters.
        stop.store(true);
        for (std::thread& reader : readers) reader.join();
        error = "the read test of " + shownName(path) + " could not start its threads: " + e.what();
        return stats;
    }

    // The test lasts its time whatever happens to the readers, so a failure is reported after it.
    const std::string phase = blockKiB < 64 ? "read-small" : "read-large";
    double elapsed = 0.0;
    for (;;) {
        elapsed = clock.nowSeconds() - input.start;
        // A test time of 0 leaves here, before the division below. Afterwards elapsed is less than
        // seconds only if a cancel ended the loop.
        if (elapsed >= seconds || cancel.load()) break;
        if (progress) progress(phase, std::min(1.0, elapsed / seconds));
        clock.sleepFor(kProgressInterval);
    }
    // Joining makes the relaxed counter updates and the plain histograms visible to this thread,
    // so nothing is read from them before it.
    for (std::thread& reader : readers) reader.join();
    // Comes before the check for a cancel, so a read failure is reported even when the test was
    // also cancelled.
    if (const int code = failure.load()) {
        error = systemErrorText("cannot read the test file", path, code);
        return stats;
    }
    // Broken off by the cancel flag before its time: no figure, however many seconds it read.
    if (elapsed < seconds) return stats;

    // Whole seconds only: a test of 2.5 s gives two samples. Reads of the unfinished third second
    // still count in the 99th percentile.
    const auto whole = std::min(static_cast<std::size_t>(std::floor(std::min(elapsed, seconds))), slots);
    for (std::size_t j = 0; j < whole; ++j) {
        ReadSecond second;
        second.reads = counters.reads[j].load();
        // For example, 6400 reads of 16 KiB in one second are 100 MiB/s.
        second.mibPerSecond = static_cast<double>(second.reads) * static_cast<double>(blockBytes) / 1048576.0;
        second.meanLatencyMs =
            second.reads == 0 ? 0.0 : static_cast<double>(counters.latencySumUs[j].load()) / second.reads / 1000.0;
        second.maxLatencyMs = counters.longestUs[j].load() / 1000.0;
        stats.perSecond.push_back(second);
    }
    std::vector<std::uint64_t> merged(kLatencyBuckets, 0);
    for (const auto& histogram : histograms)
        for (int k = 0; k < kLatencyBuckets; ++k) merged[k] += histogram[k];
    stats.p99LatencyMs = p99FromHistogram(merged);
    summarizeReadSeries(stats);
    return stats;
}

DiskResult runDiskReadTests(const std::string& path, double smallSeconds, double largeSeconds, const CancelFlag& cancel,
                            const PhaseProgress& progress, Clock& clock,
                            const std::function<void(const DiskResult& soFar)>& smallDone) {
    DiskResult disk;
    struct stat info {};
    // A failure here only leaves the size unset; runReadTest asks again and reports the error.
    if (::stat(path.c_str(), &info) == 0) disk.fileBytes = static_cast<std::uint64_t>(info.st_size);
    std::string error;
    disk.readSmall = runReadTest(path, 16, 8, smallSeconds, cancel, progress, error, clock);
    // A cancel leaves the error empty, so this is also called after a cancelled small-block test.
    if (smallDone && error.empty()) smallDone(disk);
    if (error.empty() && !cancel.load())
        disk.readLarge = runReadTest(path, 256, 4, largeSeconds, cancel, progress, error, clock);
    disk.error = error;
    // A small-block test shorter than one second has no samples and so does not count as complete.
    disk.complete = error.empty() && !cancel.load() && !disk.readSmall.perSecond.empty();
    return disk;
}

// A descriptor still held means that the file was not named; after a successful name it is -1 and
// the file stays.
UnnamedTestFile::~UnnamedTestFile() {
    if (descriptor_ < 0) return;
    ::unlink(path_.c_str());  // while still locked, so that no other write takes it meanwhile
    ::close(descriptor_);
}

// A file held before is removed first, so one object answers for one file at a time.
void UnnamedTestFile::hold(int descriptor, std::string path) {
    if (descriptor_ >= 0) {
        ::unlink(path_.c_str());
        ::close(descriptor_);
    }
    descriptor_ = descriptor;
    path_ = std::move(path);
}

// A failed move changes nothing here: the file stays held under its temporary name, and another
// target can be tried.
std::string UnnamedTestFile::name(const std::string& target) {
    if (descriptor_ < 0) return "cannot create the test file " + shownName(target) + ": it was not written";
    // Named while still open: a sweep of another writer never takes it for a leftover.
    if (std::string moved = platform::moveFileToNewName(path_, target); !moved.empty()) return moved;
    ::close(descriptor_);
    // Ends the ownership, so the destructor leaves the named file alone; path() now gives the new
    // name.
    descriptor_ = -1;
    path_ = target;
    return {};
}

// A refusal before the file is made leaves seconds at 0; a later failure sets it to the time spent
// until then.
bool writeTestFile(const std::string& path, std::uint64_t bytes, const CancelFlag& cancel,
                   const PhaseProgress& progress, const pack::RoomWatch& room, double& seconds, std::string& error,
                   Clock& clock, UnnamedTestFile* unnamed) {
    seconds = 0.0;
    // A new file, so no file of the user's is replaced or deleted. It grows under a temporary name
    // of its own beside the path and takes the path only once whole: a write that is killed leaves
    // nothing in the path's place, and its temporary file goes when the next write starts.
    struct stat there {};
    // lstat does not follow links, so a dangling link in the path's place also counts as existing.
    if (::lstat(path.c_str(), &there) == 0) {
        error = systemErrorText("cannot create the test file", path, EEXIST);
        return false;
    }
    // The writing is test 1's figure: nothing is made where it would measure memory.
    if (std::string refused = driveRefusal(path); !refused.empty()) {
        error = std::move(refused);
        return false;
    }
    platform::TemporaryFile made;
    // O_DSYNC makes each write wait for its data to reach storage, so the measured time includes
    // that. It has to be given at creation, because F_SETFL on Linux cannot add it later.
    if (const std::string refused = platform::createTemporaryBeside(
            path, platform::OutputOptions{platform::NewFileAccess::OwnerOnly, {}, O_DSYNC}, made);
        !refused.empty()) {
        error = refused.starts_with("cannot write ") ? refused : systemErrorText("cannot create the test file", path, errno);
        return false;
    }
    FileDescriptor file(made.descriptor);
    const double start = clock.nowSeconds();
    // The one way out after the file is made: takes the time, removes the file while it is still
    // open, then closes it. Callers build the text first, so errno is read before unlink can
    // change it.
    auto failed = [&](std::string text) {
        seconds = clock.nowSeconds() - start;
        ::unlink(made.path.c_str());
        file.close();
        error = std::move(text);
        return false;
    };
    // Linux changes only a few flags through F_SETFL; the access mode and O_DSYNC stay as they
    // were opened.
    if (::fcntl(file.get(), F_SETFL, O_DIRECT) != 0) {
        const int code = errno;
        return failed(code == EINVAL ? directIoRefused(path) : systemErrorText("cannot create the test file", path, code));
    }
    const AlignedBlock buffer = allocateAligned(kWriteChunk);
    if (!buffer) return failed(systemErrorText("cannot write the test file", path, ENOMEM));
    // 1,500,000 bytes become 2 MiB. A size of 0 stays 0: the loop is skipped and the file is
    // empty.
    const std::uint64_t size = (bytes + kWriteGranule - 1) / kWriteGranule * kWriteGranule;
    std::uint64_t state = platform::bootTimeMs() ^ 0x9E3779B97F4A7C15ull;
    if (state == 0) state = 1;
    auto* words = reinterpret_cast<std::uint64_t*>(buffer.get());
    std::uint64_t written = 0;
    while (written < size) {
        // Cancel and room are looked at once per chunk, so at most 4 MiB more is written after
        // either changes.
        if (cancel.load()) return failed("cancelled");
        if (const std::string full = room ? room(written) : std::string(); !full.empty())
            return failed("the test file " + shownName(path) + " was not finished: " + full +
                          "; what was written is removed");
        // New data for each chunk, so that a drive that compresses or merges equal blocks gains
        // nothing from repeats.
        for (std::size_t i = 0; i < kWriteChunk / sizeof(std::uint64_t); ++i) words[i] = xorshift(state);
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteChunk, size - written));
        std::size_t done = 0;
        // A write may take only part of the chunk; the next one goes on from done, in both the
        // buffer and the file.
        while (done < length) {
            const ssize_t n =
                ::pwrite(file.get(), buffer.get() + done, length - done, static_cast<off_t>(written + done));
            if (n < 0 && errno == EINTR) continue;
            // A write of 0 bytes sets no errno, so it is reported as a full drive; it also has to
            // end the loop, which would otherwise not advance.
            if (n <= 0) return failed(systemErrorText("cannot write the test file", path, n < 0 ? errno : ENOSPC));
            done += static_cast<std::size_t>(n);
        }
        written += length;
        // A file of 300 MiB reports at 256 MiB, as about 0.85, and at its end, as 1.
        if (progress && (written % kWriteProgressStep == 0 || written == size))
            progress("write", static_cast<double>(written) / static_cast<double>(size));
    }
    seconds = clock.nowSeconds() - start;
    if (unnamed != nullptr) {
        // release keeps the descriptor open past this function, and with it the lock that guards
        // the temporary file.
        unnamed->hold(file.release(), made.path.string());
        return true;
    }
    // Named while still open: a sweep of another writer never takes it for a leftover.
    if (std::string moved = platform::moveFileToNewName(made.path, path); !moved.empty()) return failed(moved);
    // The descriptor closes as the function returns, after the file has its name.
    return true;
}

}  // namespace sonnarius::procedure
