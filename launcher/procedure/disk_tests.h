#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/pack/room_watch.h"
#include "launcher/procedure/clock.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/run_executor.h"

// The disk tests of the drive under test: random reads of the written test data that bypass the
// page cache (O_DIRECT), 16 KiB blocks on 8 threads and 256 KiB blocks on 4, sampled per second,
// and the simulation's real-disk write of a test file. A file system that refuses direct I/O
// (tmpfs, for example) is refused with a clear error: reads through the cache would measure memory.
//
// Threads: called on the test thread, which starts and joins the reader threads and only waits,
// reports progress and reads the counters. Failures are English texts naming the test file; texts
// a system call causes end with ": system error N (the system's words)".
namespace sonnarius::procedure {

inline constexpr int kLatencyBuckets = 160;

// The small-block test for `smallSeconds`, then (without an error or a cancel) the large-block test;
// `smallDone` (when given) gets the result as it stands once the small-block test ended.
DiskResult runDiskReadTests(const std::string& path, double smallSeconds, double largeSeconds, const CancelFlag& cancel,
                            const PhaseProgress& progress, Clock& clock,
                            const std::function<void(const DiskResult& soFar)>& smallDone = {});

// One read test; the failure text goes to `error`.
ReadStats runReadTest(const std::string& path, std::uint32_t blockKiB, std::uint32_t threads, double seconds,
                      const CancelFlag& cancel, const PhaseProgress& progress, std::string& error, Clock& clock);

// Peak, steady and median reads, mean throughput, the longest latency, collapse and slow seconds,
// derived from `perSecond` (nothing changes without samples).
void summarizeReadSeries(ReadStats& stats);

// The element at floor(n / 2) of the values in ascending order; 0 for none.
double medianOf(std::vector<double> values);

// The latency histogram's bucket of a latency in microseconds: 8 buckets per octave from 1 µs.
int latencyBucket(double microseconds);
// The 99th percentile of a merged histogram in ms: the upper bound of its bucket; 0 when empty.
double p99FromHistogram(const std::vector<std::uint64_t>& buckets);

// Writes `bytes` (raised to whole MiB) of pseudo-random data to a new file at `path`, bypassing
// the cache and written through; `seconds` is the time it took. `room` is asked before each part
// (another program may fill the drive meanwhile): its reason stops the write ("the test file <path>
// was not finished: <reason>; what was written is removed"). A failed, stopped or cancelled write
// deletes the file. The file must not exist yet; it grows under a temporary name of its own beside
// the path ("<name>.sn-XXXXXX.tmp") and is named only once whole, so a killed write leaves no file
// that a next write would find in its way (the next write removes the temporary file and says so).
//
// Given `unnamed`, the whole file keeps its temporary name and goes to `unnamed` instead, still
// open and so locked: a run that reads it and removes it after (sntool perftest-disk without
// --keep) leaves nothing in the path's place when it is killed while it reads either.
class UnnamedTestFile;
bool writeTestFile(const std::string& path, std::uint64_t bytes, const CancelFlag& cancel,
                   const PhaseProgress& progress, const pack::RoomWatch& room, double& seconds, std::string& error,
                   Clock& clock, UnnamedTestFile* unnamed = nullptr);

// A whole test file under its temporary name ("<name>.sn-XXXXXX.tmp" beside its path), locked for
// as long as this object holds it, so that no sweep of another writer takes it; removed when the
// object goes unless it was named. What a killed run left so goes when the next write of the path
// starts (platform::removeLeftovers), said.
class UnnamedTestFile {
public:
    UnnamedTestFile() = default;
    ~UnnamedTestFile();
    UnnamedTestFile(const UnnamedTestFile&) = delete;
    UnnamedTestFile& operator=(const UnnamedTestFile&) = delete;

    // Takes the file at `path`, open at `descriptor` (which it closes).
    void hold(int descriptor, std::string path);
    // Where it lies now; empty when it holds none.
    const std::string& path() const { return path_; }
    // Gives it `target`, a name that must be new: the empty string, or why not, naming it (the file
    // is then removed with the object).
    std::string name(const std::string& target);

private:
    int descriptor_ = -1;
    std::string path_;
};

// "<what> <path>: system error <code> (<the system's words>)".
std::string systemErrorText(const std::string& what, const std::string& path, int code);

}  // namespace sonnarius::procedure
