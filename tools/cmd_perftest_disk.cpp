/*
 * Runs disk tests on one file in a worker thread while the calling thread polls for signals and
 * turns them into a cancel flag. The options are read and checked before that thread starts, so a
 * usage error never leaves a test half done. The worker gathers its figures in one text stream and
 * hands what has finished so far to the ready output. It raises a flag as its last step, and the
 * calling thread joins it before it reads the stream, the error text or the success flag, which
 * have no lock of their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "common/number_text.h"
#include "launcher/procedure/clock.h"
#include "launcher/procedure/disk_space.h"
#include "launcher/procedure/disk_tests.h"
#include "platform/ready_output.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"

// sntool perftest-disk: the launcher's disk tests on a file: optionally the test file's write, then
// the 16 KiB and 256 KiB random read tests with direct I/O, with their per-second rows.
namespace {

namespace tool = sonnarius::tool;
namespace procedure = sonnarius::procedure;
using sonnarius::formatFixed;

// Takes the flag and its value out of args, so that what remains can later be checked as FILE
// alone. An absent flag gives the fallback, which is not range-checked.
double secondsOption(tool::Args& args, const std::string& flag, double fallback) {
    std::string text;
    if (!tool::takeOption(args, flag, text)) return fallback;
    double value = 0.0;
    // The finite check is needed because NaN compares false with both limits and would pass as a
    // duration. The limits themselves are accepted: 1 and 3600 pass, 0.5 does not.
    if (!tool::parseWholeNumber(text, value) || !std::isfinite(value) || value < 1.0 || value > 3600.0)
        throw tool::UsageError{flag + " needs seconds from 1 to 3600, not '" + text + "'"};
    return value;
}

// Rows count from 0, so the first second of a test is row 0. With no rows the heading and the
// summary figures are still written.
std::string readStatsText(const char* name, const procedure::ReadStats& s) {
    std::ostringstream out;
    out << name << ": block_kib=" << s.blockKiB << " threads=" << s.threads << "\n"
        << "second reads mib_per_second mean_latency_ms max_latency_ms\n";
    for (std::size_t i = 0; i < s.perSecond.size(); ++i) {
        const procedure::ReadSecond& r = s.perSecond[i];
        out << i << " " << r.reads << " " << formatFixed(r.mibPerSecond, 2) << " " << formatFixed(r.meanLatencyMs, 3)
            << " " << formatFixed(r.maxLatencyMs, 3) << "\n";
    }
    out << "peak_reads_per_second=" << formatFixed(s.peakReadsPerSecond, 0) << "\n"
        << "steady_reads_per_second=" << formatFixed(s.steadyReadsPerSecond, 0) << "\n"
        << "median_reads_per_second=" << formatFixed(s.medianReadsPerSecond, 0) << "\n"
        << "mean_mib_per_second=" << formatFixed(s.meanMiBps, 2) << "\n"
        << "p99_latency_ms=" << formatFixed(s.p99LatencyMs, 3) << "\n"
        << "max_latency_ms=" << formatFixed(s.maxLatencyMs, 3) << "\n"
        << "collapse_second=" << s.collapseSecond << "\n"
        << "slow_seconds=" << s.slowSeconds << "\n"
        << "longest_slow_run=" << s.longestSlowRun << "\n"
        << "collapsed=" << (s.collapsed ? 1 : 0) << "\n";
    return out.str();
}

int runDisk(const tool::Args& given) {
    // The option readers remove what they take, so they work on a copy of the caller's arguments.
    tool::Args args = given;
    const double smallSeconds = secondsOption(args, "--small-seconds", 60.0);
    const double largeSeconds = secondsOption(args, "--large-seconds", 20.0);
    std::string writeText;
    double writeGb = 0.0;
    const bool write = tool::takeOption(args, "--write", writeText);
    // NaN is refused here too. The upper limit keeps the later conversion to bytes in range: 1024
    // GiB is 2^40 bytes, well within 64 bits.
    if (write &&
        (!tool::parseWholeNumber(writeText, writeGb) || !std::isfinite(writeGb) || writeGb <= 0.0 || writeGb > 1024.0))
        throw tool::UsageError{"--write needs a size in GiB above 0 and at most 1024, not '" + writeText + "'"};
    const bool keep = tool::takeSwitch(args, "--keep");
    // This must follow the last option taken, or a valid option would be refused as unknown.
    // Whatever is left after it is counted as FILE.
    tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw tool::UsageError{"one FILE expected"};
    const std::string path = args.front();
    if (!write) tool::requireReadableFile(path);

    tool::CommandEnding& signals = tool::commandEnding();
    procedure::CancelFlag cancel{false};
    procedure::SteadyClock clock;
    // Starting ten seconds back puts the first report past the two-second limit, so it is shown at
    // once.
    auto lastReport = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    const procedure::PhaseProgress progress = [&](const std::string& phase, double fraction) {
        const auto now = std::chrono::steady_clock::now();
        // Reports less than two seconds after the last one shown are dropped, except a finished
        // phase (fraction 1.0). The time is changed without a lock, so calls must not overlap.
        if (now - lastReport < std::chrono::seconds(2) && fraction < 1.0) return;
        lastReport = now;
        std::cerr << phase << " " << static_cast<int>(fraction * 100.0) << " %\n";
    };

    std::ostringstream out;
    // What the tests finished is kept ready as each ends (the write, the small-block reads), so that
    // an ending at once (a second signal) still prints it, marked with complete=0.
    sonnarius::platform::ReadyOutput ready("the disk test's results on standard output");
    // Callers pass the whole text so far, not only the newest part.
    const auto offer = [&ready](const std::string& finished) {
        ready.offer({{{}, finished + "complete=0\n"}},
                    "the figures of the disk tests that had finished were written to standard output as the "
                    "process ended");
    };
    bool ok = true;
    std::string error;
    std::atomic<bool> finished{false};
    // The written file is read under its temporary name and named only when kept at the end: a
    // run killed while it reads leaves nothing in FILE's place, and the next write removes it.
    procedure::UnnamedTestFile written;
    std::thread worker([&] {
        if (write) {
            double seconds = 0.0;
            // GiB to bytes: 2 gives 2147483648. A fraction of a byte is cut off.
            const auto bytes = static_cast<std::uint64_t>(writeGb * 1073741824.0);
            // Not begun on a drive that cannot take it: a full drive is no measurement.
            // Nor is one stopped by another program's writes meanwhile: the room is watched while it writes.
            std::filesystem::path folder = std::filesystem::path(path).parent_path();
            // A bare file name has an empty parent path, which stands for the current folder.
            if (folder.empty()) folder = ".";
            error = procedure::roomProblem(folder, bytes, 0, "the test file");
            // The write starts only when the room check found no problem. Either failure leaves
            // its reason in error.
            if (!error.empty() ||
                !procedure::writeTestFile(path, bytes, cancel, progress,
                                          procedure::watchRoom(folder, bytes, 0, "the test file"), seconds, error,
                                          clock, &written)) {
                ok = false;
                // Needed on this early return as well, since the waiting loop ends on nothing
                // else.
                finished = true;
                return;
            }
            struct stat info {};
            // The speed uses the size the file really has, not the size asked for. For example,
            // 1073741824 bytes in 0.5 s give 2048.0 MiB/s; a failed stat or a zero time gives 0.0.
            const double size = ::stat(written.path().c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
            out << "write_seconds=" << formatFixed(seconds, 3) << "\n"
                << "write_mib_per_second=" << formatFixed(seconds > 0.0 ? size / 1048576.0 / seconds : 0.0, 1)
                << "\n";
            offer(out.str());
        }
        const auto readHead = [&path](const procedure::DiskResult& disk) {
            return "file=" + path + "\nfile_bytes=" + std::to_string(disk.fileBytes) + "\n" +
                   readStatsText("read_small", disk.readSmall);
        };
        // The callback offers the small-block figures without adding them to out; they are added
        // once, after the call returns.
        const procedure::DiskResult disk = procedure::runDiskReadTests(
            write ? written.path() : path, smallSeconds, largeSeconds, cancel, progress, clock,
            [&](const procedure::DiskResult& soFar) { offer(out.str() + readHead(soFar)); });
        out << readHead(disk);
        if (!disk.readLarge.perSecond.empty()) out << readStatsText("read_large", disk.readLarge);
        out << "complete=" << (disk.complete ? 1 : 0) << "\n";
        if (!disk.error.empty()) {
            ok = false;
            error = disk.error;
        }
        // Not kept: it goes with `written`.
        if (write && keep)
            if (std::string named = written.name(path); !named.empty()) {
                // A non-empty answer is the reason the file could not be given its name. The run
                // then fails and prints that instead of its figures.
                ok = false;
                error = std::move(named);
            }
        finished = true;
    });
    // A signal only sets the flag; the loop goes on until the worker has stopped by itself. Each
    // wait lasts up to 100 ms, which bounds how late the end is noticed.
    while (!finished.load()) {
        if (signals.wait(std::chrono::milliseconds(100)) != 0) cancel = true;
    }
    worker.join();
    bool failed = false;
    ready.finish([&] {
        if (!ok) {
            std::cerr << error << "\n";  // it names the file
            failed = true;
            return;
        }
        std::cout << out.str() << std::flush;
    });
    if (failed) return 1;
    // Reached after the figures are printed: a cancelled run whose tests reported no error still
    // shows them, but exits with 1.
    if (cancel.load()) {
        std::cerr << path << ": cancelled\n";
        return 1;
    }
    return 0;
}

// The help repeats the limits and defaults set in runDisk and secondsOption, so they must be
// changed together.
const tool::Registration diskCommand{
    "perftest-disk", "perftest-disk FILE [--write GB [--keep]] [--small-seconds S] [--large-seconds S]", runDisk,
    "the load test's disk tests on a file: random direct reads of 16 KiB x 8 and 256 KiB x 4 threads",
    "Reads random whole blocks of FILE with direct I/O (no page cache): 16 KiB blocks on 8 threads for\n"
    "--small-seconds (1 to 3600, default 60), then 256 KiB blocks on 4 threads for --large-seconds (1 to\n"
    "3600, default 20),\n"
    "and prints each test's per-second rows and figures (steady reads/s: median of the later half;\n"
    "p99 latency from a histogram of 8 buckets per octave). A file system that does not allow direct\n"
    "I/O (tmpfs) is refused: the reads would measure memory. The file needs at least 16 whole blocks.\n\n"
    "  --write GB   first write a new test file of GB GiB (whole MiB, direct and written through) and\n"
    "               print its speed; FILE must not exist; it is read under a temporary name of its own\n"
    "               beside FILE and deleted afterwards, or given FILE's name at the end with --keep\n"
    "Ctrl-C cancels. Exit code 1 when a test failed or was cancelled. A second signal ends it at once,\n"
    "printing the figures of the tests that had finished with complete=0.\n"};

}  // namespace
