#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"

// The output layer: every file a program of this system writes is written through platform/, and
// no command writes over what it reads or leaves a mix of two runs. scripts/check-writes.py fails
// CI on a write anywhere else that its list of exceptions does not name with a reason.
//
// How to use it:
// - The program's entry makes one RunFiles and installs it (Installed<RunFiles>; PlayerOwners does
//   for the player, the host and sntool). A program without one writes as before, unchecked.
// - Inputs: noteInput(what, path) for every file the run reads or will read, named on its command
//   line or not (a settings folder's document, a cache, a secret, a profile, a setter file), as
//   soon as its path is known. readRegularFile and readOwnerOnlyFile note what they read. A file
//   read only to restore or clean up what a stopped run left (a work folder's records, the note of
//   a save, a lock's holder) is read with readLeftFile, which notes nothing: it keeps nothing from
//   the cleanup it was read for.
//   Inputs too many to note (an organ's recordings) are answered by a finder (InputFinder).
//   A document the run reads and saves again itself is noted with its keeper (noteDocument), and
//   the keeper's writes pass the same keeper (OutputOptions::keeper).
// - Kept files: what the programs keep for the user (platform/kept_files.h: the settings folder's
//   documents and secret, the startup caches) counts as an input of every run, read or not, and
//   only its owner's writes (their keeper) replace it; a file a program keeps that its command line
//   names (the launcher's --settings) is noted with noteKept.
// - Outputs: before anything is written a command refuses each output that is an input
//   (inputAt(target) with its own words, e.g. "--bandsout X is the organ project ...: ...",
//   refusalEnd); every writer below refuses it again by itself ("cannot write X: it is ..., which
//   this run reads"). Before its work the run checks each output it names for every reason its
//   write would refuse it at the end (outputRefusal, platform/output_target.h: the write's own
//   first steps, in its words); a pipe it opens then is held here (holdOutput) for its writer. A set of files whose names the run makes while it runs (a series' per-run
//   tables) is checked as a whole before anything is written (inputInSet).
// - One file: writeFileAtomically (bytes in memory), StreamedAtomicFile (a large file),
//   writeFileOrStream (a file or a pipe or the terminal), OutputFile (a device or a pipe, or a
//   temporary file of createTemporaryBeside that the caller moves in place with moveFileReplacing),
//   appendToFile (a log's line). A file is written under "<name>.XXXXXX.tmp" beside it (made new,
//   locked while its writer lives) and renamed when whole, keeping the target's mode, through a
//   link to its target, never over a FIFO or a device.
// - Several files: FolderReplacement (a folder built beside and swapped in: an organ, a container
//   with its documents); replaceFileSet (files replaced together with the set's mark moved last,
//   the earlier mark removed first, so a reader that finds no mark refuses the set);
//   replaceFilesTogether (a few files in memory, all written before any is moved).
// - Leftovers: a temporary file or folder a killed run left ("<name>.XXXXXX.tmp", no writer
//   holding its lock) is removed when the next writer of that target starts, and said once
//   through RunFiles::say; removeLeftovers(target) does it at a program's start, removeLeftLock a
//   lock file whose holder was killed (platform/atomic_file.h). What is a whole
//   thing the user made (a take) is never removed but kept under a name of its own: which
//   leftovers are whole, kind by kind, is platform/whole_leftover.h's. A writer whose file is
//   whole while it grows names it to the endings that cannot finish it (UnfinishedFile,
//   platform/unfinished_files.h).
// - An unattended run (a series, a test procedure, a benchmark of several parts) puts each part it
//   finishes under its own name as the part ends, never holding a finished part back under a
//   temporary name for a later move, and keeps what sums the parts ready for an ending at once
//   (ReadyOutput, platform/ready_output.h), which writes it whole: so no sweep of a later start
//   finds a finished part among the leftovers it removes.
// - A writer whose writes fail never puts its file in the target's place: the earlier file stays.
// - A log nobody asked for goes where the program's other logs go, never into the current folder
//   of a command that was not asked to write there.
namespace sonnarius::platform {

// One input of the run as a refusal names it: what + shownName(path), e.g. {"the organ project of
// organjson=", "/x/organ.json"} or {"the startup cache secret ", "/home/u/.config/..."}.
struct RunInput {
    std::string what;
    std::filesystem::path path;
    // For a file kept for the user (platform/kept_files.h), its owner in words ("the player's
    // startup cache"); empty for a file the run reads.
    std::string keptBy = {};
};

// The words of an input in a message: what it is and its path.
std::string inputWords(const RunInput& input);
// Why nothing else takes its place: "which this run reads", or "kept for the user and written only
// by <keptBy>".
std::string inputRole(const RunInput& input);
// The end of a command's own refusal of an output that is `input`, after its words: ": <never>"
// for a file the run reads ("a table the command writes never takes the place of a file it
// reads"), ", <inputRole>" for a kept file.
std::string refusalEnd(const RunInput& input, std::string_view never);

// A name of a set whose names the run makes while it runs, and the input that name is.
struct SetInput {
    std::filesystem::path name;
    RunInput input;
};

// The files one run reads, and the outputs it made, so that nothing it writes takes the place of
// something it reads. Any thread (one mutex; a check costs a stat of the target and of each input).
class RunFiles {
public:
    using Say = std::function<void(const std::string& line)>;
    // The input a target is, of a group too large to note file by file; nothing when it is none.
    using InputFinder = std::function<std::optional<RunInput>(const std::filesystem::path& target)>;

    // Lines of the layer (leftovers removed, a slow reader waited for) go to `say`; standard error
    // by default. A write that waits for a pipe's reader says so once the reader took nothing for
    // `stalledReader`.
    explicit RunFiles(Say say = {}, std::chrono::milliseconds stalledReader = std::chrono::seconds(10));
    ~RunFiles();  // closes what is still held
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    void setSay(Say say);
    void say(const std::string& line) const;
    std::chrono::milliseconds stalledReader() const { return stalledReader_; }

    // Notes an input. A file noted again keeps its first words unless these are better (a named
    // note after one of a reader's own). A keeper claims a file only where no other role holds it
    // (noted by a reader alone, or by the same keeper): a document its keeper saves never takes
    // the place of a file the run reads as something else. `named` is false for the notes readers
    // make of what they read (those skip the run's own outputs).
    void noteInput(std::string what, const std::filesystem::path& path, std::string keeper = {}, bool named = true);
    // A file this program keeps for the user that its command line names (the launcher's
    // --settings): only `keeper` writes it, whether the run reads it or not. `keptBy` names the
    // keeper in messages.
    void noteKept(std::string what, const std::filesystem::path& path, std::string keeper, std::string keptBy);
    // A finder asked for every target; removeFinder with the number addFinder gave.
    int addFinder(InputFinder find);
    void removeFinder(int id);
    // An output this run made or claims (a file, or a folder it replaces): a later read of it, or of
    // a file in it, is no input (a run reads back its own tables, a build checks the earlier set).
    void noteOutput(const std::filesystem::path& path);

    // The input `target` leads to (links and `..` followed; another name of the same file too),
    // unless it is a document `keeper` keeps, or the file kept for the user it is (kept_files.h)
    // unless `keeper` owns it; nothing when it is neither.
    std::optional<RunInput> inputAt(const std::filesystem::path& target, std::string_view keeper = {}) const;
    // The first input or kept file that lies in `folder` or below it, or the settings or cache
    // folder when `folder` holds it (an output folder swapped in would lose it).
    std::optional<RunInput> inputWithin(const std::filesystem::path& folder) const;
    // A set of files in `folder` whose names the run makes while it runs, or removes as an earlier
    // set's (every name `isSetName` takes), checked before anything of it is written: the first
    // input noted under such a name there, or a file there under such a name that is an input or
    // a kept file by inputAt (a link, another name of one). Nothing when none.
    std::optional<SetInput> inputInSet(const std::filesystem::path& folder,
                                       const std::function<bool(const std::string& name)>& isSetName) const;
    // inputAt for a log that takes many lines: looked at for its first line only (under the name
    // as given), which then makes it an output of the run.
    std::optional<RunInput> logInputAt(const std::filesystem::path& log);

    // A pipe or device the start's check of an output opened for its writer (output_target.h):
    // held until the writer takes it, so that a FIFO's reader never sees its input end between the
    // two. Taken by the file it is (the writer may name it otherwise); -1 when none is held.
    void holdOutput(int descriptor);
    int takeHeldOutput(const std::filesystem::path& path);

private:
    struct FileId {
        std::uint64_t device = 0, inode = 0;
        bool operator==(const FileId&) const = default;
    };
    struct Entry {
        RunInput input;
        std::filesystem::path leads;  // where its name led when it was noted
        std::optional<FileId> id;     // the file it was then, when it existed
        std::string keeper;
        bool named = true;
    };
    static std::optional<FileId> idOf(const std::filesystem::path& path);

    mutable Mutex mutex_;
    Say say_;
    const std::chrono::milliseconds stalledReader_;
    std::vector<Entry> inputs_;
    std::vector<std::filesystem::path> outputs_;
    std::vector<std::string> logs_;  // logs looked at, as named
    std::vector<std::pair<int, InputFinder>> finders_;
    int nextFinder_ = 1;
    std::vector<std::pair<FileId, int>> held_;  // outputs opened by the start's check
};

// Keeps a finder for its lifetime in the installed RunFiles (none when there is none).
class InputFinder {
public:
    explicit InputFinder(RunFiles::InputFinder find);
    ~InputFinder();
    InputFinder(const InputFinder&) = delete;
    InputFinder& operator=(const InputFinder&) = delete;

private:
    RunFiles* files_ = nullptr;
    int id_ = 0;
};

// On the installed RunFiles; nothing happens, and nothing is refused, without one.
void noteInput(std::string_view what, const std::filesystem::path& path);
void noteDocument(std::string_view what, const std::filesystem::path& path, std::string_view keeper);
void noteKept(std::string_view what, const std::filesystem::path& path, std::string_view keeper,
              std::string_view keptBy);
void noteReadFile(const std::filesystem::path& path);  // a reader's own note: "the file <path>"
void noteOutput(const std::filesystem::path& path);
std::optional<RunInput> inputAt(const std::filesystem::path& target, std::string_view keeper = {});
std::optional<RunInput> inputWithin(const std::filesystem::path& folder);
std::optional<SetInput> inputInSet(const std::filesystem::path& folder,
                                   const std::function<bool(const std::string& name)>& isSetName);
std::optional<RunInput> logInputAt(const std::filesystem::path& log);
// On the installed RunFiles; false (nothing held) without one, and none is taken.
bool holdOutput(int descriptor);
int takeHeldOutput(const std::filesystem::path& path);
// A line of the layer, to the installed RunFiles' say, else standard error.
void sayOutputNote(const std::string& line);
// How long a pipe's reader may take nothing before a waiting write says so: the installed
// RunFiles', else 10 s.
std::chrono::milliseconds stalledReaderWord();

// What the layer's writers answer for a target that is an input: "cannot write <target>: it is
// <what><path>, which this run reads" (or, for a kept file, "..., kept for the user and written
// only by <keptBy>"); empty when it is none.
std::string inputRefusal(const std::filesystem::path& target, std::string_view keeper = {});

}  // namespace sonnarius::platform
