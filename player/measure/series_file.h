#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/output_file.h"

// A series file (trace.csv, runs.csv, the per-callback files): buffered, flushed when asked, mode
// 0600, written through the output layer (platform/run_files.h). It grows under a temporary name
// of its own beside its path; a file of the launcher's exchange takes the path's place at once and
// grows there, readable between runs, while a stand-alone series' file stays under its temporary
// name until the conductor puts it in place (staged): a run's tables when the run ends, the tables
// of the runs with the first of them, so an earlier series stays whole until the new one has a run
// of its own. A pipe or a device in the path's place is written as it is. A file holds whole
// flushes only: a write that fails (a full disk) cuts the file back to what the flushes before it
// wrote, and the file takes nothing more; its error is kept for the conductor to say; a flush goes
// through the conductor's guard, so that an ending at once never finds one half written.
// Audio worker thread.
namespace sonnarius::measure {

class SeriesFile {
public:
    // Runs a flush so that an ending at once never meets it half done; false when the ending took
    // the series' files over (the flush is then left out).
    using Guard = std::function<bool(const std::function<void()>& flush)>;

    SeriesFile() = default;
    // A staged file not handed over (takeStaged) is removed; one in place is closed.
    ~SeriesFile();
    SeriesFile(const SeriesFile&) = delete;
    SeriesFile& operator=(const SeriesFile&) = delete;

    // False (with the error kept) when the file cannot be created: a path that is no regular
    // file nor pipe, one of the run's inputs, a FIFO that no program reads. A staged file of an
    // earlier create() that was not handed over is removed first.
    bool create(const std::filesystem::path& path, bool staged = false);
    bool isOpen() const { return file_.isOpen(); }
    // Every flush from now on runs through `guard` (none: directly).
    void setGuard(Guard guard) { guard_ = std::move(guard); }
    // Whether it still grows under its temporary name.
    bool staged() const { return staged_; }
    const std::filesystem::path& path() const { return path_; }
    void write(std::string_view text);
    void flush();
    void close();
    // Closes the file and removes what this object made: a file that could not be written whole
    // is not left behind.
    void remove();
    // A closed staged file, for the series' set: its temporary name and its target, handed over
    // (the object forgets it). Nothing when none.
    std::optional<platform::SetMember> takeStaged();
    // A staged file that grows on after its series ended (the disturbance table, the trace), for
    // the series' set: flushed and left open, its temporary name and target handed over; from then
    // on it grows under the target's name, where the set's move puts it. Nothing when none (one
    // that failed stays staged and goes with the object).
    std::optional<platform::SetMember> stagedOpen();
    // The error of the first write (or creation) that failed, once; empty afterwards and while
    // every write succeeded.
    std::string takeError();

private:
    void flushNow();

    Guard guard_;
    platform::OutputFile file_;
    std::filesystem::path path_;
    std::filesystem::path temporary_;  // the staged file, or the one made for the path
    std::filesystem::path target_;     // where a staged file goes (a link followed)
    std::string buffer_;
    std::size_t written_ = 0;  // bytes of whole flushes in the file
    bool failed_ = false;
    bool made_ = false;    // this object made the file (not a pipe's)
    bool staged_ = false;  // it stays under its temporary name until the set moves in
    std::string error_;
};

// Why `path` is no regular file to read (a folder, a pipe, a device: opened without blocking);
// empty for a regular file, and for one that cannot be opened (its reader says why).
std::string notRegularFile(const std::filesystem::path& path);

// Replaces a small file in one step (state.json, summary.json, FAILED.txt), through a temporary
// file: it holds the whole text or keeps what it held. The empty string, or what failed.
std::string writeSeriesFile(const std::filesystem::path& path, std::string_view text);

// A small file of a stand-alone series written whole under a temporary name beside `path`
// (summary.json, FAILED.txt), for the series' set. Nothing with `error` set when it cannot be.
std::optional<platform::SetMember> stageSeriesFile(const std::filesystem::path& path, std::string_view text,
                                                   std::string& error);

}  // namespace sonnarius::measure
