#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Replacing a file that another process or a later start reads: the bytes go to a temporary file
// of the writer's own beside the target ("<name>.sn-<random>.tmp", so two processes writing one
// target never share one and the last complete file wins, whole), are flushed to disk, and the
// temporary file is renamed over the target; the folder is flushed too. Part of the output layer
// (platform/run_files.h): a target that is one of the run's inputs is refused. The replacement keeps the mode of the
// file it replaces. A failure leaves the previous target untouched. A target that is a link
// is written through: the file it names is replaced and the link stays; a target that is not a
// regular file (a FIFO, a device, a socket, a folder) is refused, never replaced by a file nor
// written into. Results are error texts, the empty string meaning success.
namespace sonnarius::platform {

// Who may read a file that a replacement makes new; a file that is replaced keeps its own mode.
enum class NewFileAccess {
    Shared,     // 0644 less the umask
    OwnerOnly,  // 0600: files that hold a person's name or address
    OwnerProgram,  // 0700: a program only its owner runs
};

// How a file is written: who may read it when it is new; the keeper of the document written (a
// document the run noted under the same keeper, noteDocument, may be replaced by it; any other
// input is refused); flags its temporary file is opened with besides O_RDWR (O_DSYNC); and
// whether a link in the target's place is replaced by the file rather than written through (the
// files a program keeps in a folder of its own and runs or hands to another program: a link
// someone planted there never leads a write out of the folder).
struct OutputOptions {
    NewFileAccess access = NewFileAccess::Shared;
    std::string_view keeper;
    int openFlags = 0;
    bool replaceLink = false;
};

// A temporary file of its own beside `file`, for what will replace it: "<name>.sn-<random>.tmp"
// in the file's folder (the name shortened where the whole would pass the system's limit), made
// new (never an existing name, never through a link) and locked for as long as its descriptor is
// open, with the mode `file` has now or, for a new file, the mode `access` gives. What killed runs
// left beside `file` is removed first (removeLeftovers). A `file` that is one of the run's inputs
// is refused (inputRefusal). On success `descriptor` is open for reading and writing (the caller
// closes it, after moving the file in place: the lock tells a later sweep it is no leftover) and
// the result empty; else an error text naming the file: "cannot create a temporary file beside
// <file>: <reason>".
struct TemporaryFile {
    int descriptor = -1;
    std::filesystem::path path;
};
std::string createTemporaryBeside(const std::filesystem::path& file, NewFileAccess access, TemporaryFile& made);
std::string createTemporaryBeside(const std::filesystem::path& file, const OutputOptions& options, TemporaryFile& made);

// A folder of its own beside `target` for a set of files that will replace it: the same name as a
// temporary file's, made new (with the mode of a new folder), open and locked while
// `descriptor` is open; what killed runs left beside `target` is removed first. Empty on success.
std::string createTemporaryFolderBeside(const std::filesystem::path& target, TemporaryFile& made);

// True when `name` (a file name without folder) is one a replacement of `target` writes while it
// works: "<target's name>.sn-<random>.tmp" (also its shortened form). For tests and sweeps.
bool isTemporaryNameOf(const std::filesystem::path& target, const std::string& name);

// Removes the temporary files and folders that runs which were stopped left beside `target` (its
// temporary names; one that a living writer holds locked is kept), says once what went
// (sayOutputNote: "removed what a stopped run left while writing <target>: <names> (<size>)"), and
// returns them. The empty list when there were none. A whole recording among them (a take a run
// stopped at once left, platform/whole_leftover.h) is never removed: it is kept under a name of its
// own (keepRecordingAside) and said ("kept the whole recording a stopped run left while writing
// <target>: <name>, now <kept> (<size>)").
std::vector<std::filesystem::path> removeLeftovers(const std::filesystem::path& target);

// The same in `folder` for every target whose name `ofTarget` takes (a series' files, whose names
// vary from run to run; a program's screenshots): "removed what a stopped run left in <folder>: <names> (<size>)".
std::vector<std::filesystem::path> removeLeftoversIn(const std::filesystem::path& folder,
                                                     const std::function<bool(const std::string& target)>& ofTarget);

// A lock file (platform/file_lock.h) whose holder was killed outright: the lock went with the
// process, the file stayed. Removed when it is a regular file of this user (never through a link)
// that nobody holds, its lock taken without waiting and held while it goes, so that no process
// takes it meanwhile (one that opened it meanwhile opens it again, as after
// FileLock::releaseAndRemove). A lock someone holds, or no such file, stays as it is.
struct LeftLock {
    bool removed = false;  // it was there, nobody held it, and it is gone now
    int holder = 0;        // the process id its last holder wrote into it; 0 when none
    std::string error;     // why a lock file nobody holds stayed, naming it; empty else
};
LeftLock removeLeftLock(const std::filesystem::path& file);

// The file a replacement of `path` writes: a link, or a chain of them, followed to the file it
// names (which need not exist yet), or `path` itself. The empty string with `file` set, else why
// not, naming the path: "cannot replace <path> (a link to <file>): it is a FIFO, not a regular
// file", a chain that does not end, a link that cannot be read. Every writer here calls it; so do
// writers of their own temporary files before they make one (temporaryPathFor(file)).
std::string replacementFile(const std::filesystem::path& path, std::filesystem::path& file);

// The steps every replacement of `target` takes before it writes a byte, and the start check of an
// output takes the same (platform/output_target.h), so that what the one refuses the other does: a
// link followed to the file it names (replacementFile; the link itself with options.replaceLink),
// what is no regular file refused, a name longer than its folder takes refused ("cannot replace
// <target>: its name is 300 bytes long, longer than the 255 a file name may have there"), and a
// temporary file of its own made beside it (createTemporaryBeside: the run's inputs and files kept
// for the user refused, a folder that is not there or takes no new file said by the system's
// reason). `file` is the file replaced; `made` is open as createTemporaryBeside leaves it. The
// empty string, or why not, naming the target.
std::string beginReplacement(const std::filesystem::path& target, const OutputOptions& options,
                             std::filesystem::path& file, TemporaryFile& made);

// Writes a temporary file of its own and moves it over the target.
std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                NewFileAccess access = NewFileAccess::Shared);
std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                const OutputOptions& options);

// The same, saying which step failed, for callers whose messages name the step (or word it in
// their own language).
enum class AtomicWriteStep { None, Create, Write, Replace };
struct AtomicWriteResult {
    AtomicWriteStep failedStep = AtomicWriteStep::None;  // Write covers write, flush and close
    std::string error;                                   // empty on success
    int systemError = 0;  // the errno of the call that failed; 0 for a target refused by its kind
};
AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes,
                                            NewFileAccess access = NewFileAccess::Shared);
AtomicWriteResult writeFileAtomicallyByStep(const std::filesystem::path& target, std::string_view bytes,
                                            const OutputOptions& options);

// Moves an already written file over the target (replace existing; a link in the target's place
// is replaced, so callers resolve it first with replacementFile) and flushes the folder; the target
// counts as an output of the run from then on (noteOutput). A target that became one of the run's
// inputs while the file was written (a document read since) is refused, and `from` stays.
std::string moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::string_view keeper = {});

// Moves an already written file to a name that must be new (a test file): never replaces what is
// there ("cannot create <to>: system error 17 (File exists)"); flushes the folder.
std::string moveFileToNewName(const std::filesystem::path& from, const std::filesystem::path& to);

// The file operations of a replacement, behind one seam so that tests make a step fail where the
// system would (a full disk, a rename refused). The plain object is the system's.
class FileLayer {
public:
    FileLayer() = default;
    FileLayer(const FileLayer&) = delete;
    FileLayer& operator=(const FileLayer&) = delete;
    // Closes what is still open.
    virtual ~FileLayer();
    // Makes a temporary file of its own beside `target` (createTemporaryBeside), writes the bytes
    // and flushes them to disk; its path goes into `temporary` once it exists (also when a later
    // step fails). The system's layer keeps it open, and so locked, until replace() or remove().
    // The empty string or an error text naming the file.
    virtual std::string writeFlushed(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access,
                                     std::filesystem::path& temporary);
    // moveFileReplacing.
    virtual std::string replace(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void remove(const std::filesystem::path& path);

private:
    void closeHeld(const std::filesystem::path& path);
    std::vector<std::pair<std::filesystem::path, int>> held_;  // temporary files kept open (locked)
};

struct FileReplacement {
    std::filesystem::path target;
    std::string_view bytes;
    NewFileAccess access = NewFileAccess::Shared;
};

// Files that belong together (a report and its data): every temporary file is written first, and
// only when all are written are they moved over their targets, in the order given. A failure
// before the moves leaves every target as it was and removes the temporary files; the result is
// the empty string or the first error, naming its file.
std::string replaceFilesTogether(const std::vector<FileReplacement>& files, FileLayer& layer);

// A member of a set of files with a mark (a series' tables and its summary): written and flushed
// under its temporary name, and still open there (locked) until the set is moved in place.
struct SetMember {
    std::filesystem::path temporary;
    std::filesystem::path target;
};

// Moves a set in place: first the `stale` files go (the earlier set's marks, which a reader would
// take for this set's), then every member is moved over its target in the order given, the mark
// last. A reader that finds the members without their mark refuses them: a run killed during the
// moves leaves no set that passes for whole. A stale file or a target that is one of the run's
// inputs, or a file kept for the user (inputRefusal), is refused before anything is removed or
// moved. Empty, or the first error (the members not moved yet are removed).
std::string replaceFileSet(const std::vector<std::filesystem::path>& stale, const std::vector<SetMember>& members);

// Creates `file` with exactly these bytes, readable and writable by the owner only (0600), unless
// a file (or a link) of that name is there: it appears with all its bytes or not at all (written
// under a temporary name and given its name when whole, never replacing one), so a reader never
// finds it half made. `existed` says that the name was taken when it was to be given, by another
// process that made it at the same time: the empty string then, and the file that won is the one
// to read. Else the empty string on success, or why not, naming the file.
std::string createPrivateFile(const std::filesystem::path& file, const std::uint8_t* bytes, std::size_t length,
                              bool& existed);

// Gives a whole recording that does not take `target`'s place (one a stopped run left, or a take cut
// short by a failed write) a name of its own beside `target`, never replacing a file:
// "<target's name less its .wav>.<local date and time of its last write as YYYYMMDD-HHMMSS>.wav",
// with "-2", "-3", ... before ".wav" when that name is taken. The new path goes into `keptAs`; the
// empty string on success, else why not, naming the file (which then stays where it was).
// `beforeTry`, when given, is told each name right before the file is moved to it.
std::string keepRecordingAside(const std::filesystem::path& file, const std::filesystem::path& target,
                               std::filesystem::path& keptAs,
                               const std::function<void(const std::filesystem::path& name)>& beforeTry = {});

// Moves a damaged document aside under a name no other file has, so every damaged copy is kept:
// "<file>.<local date and time as YYYYMMDD-HHMMSS>.bad", with "-2", "-3", ... before ".bad" when
// that name is taken. Never replaces a file. The new path goes into `movedTo`; the result is the
// empty string on success, else an error text naming the file.
std::string setAsideDamagedFile(const std::filesystem::path& file, std::filesystem::path& movedTo);

// Keeps bytes that could not be used (a stored value its reader refused) in a new file named like a
// set-aside document: "<nameBase>.<local date and time>.bad", "-2", "-3", ... before ".bad" when
// taken. Never replaces a file or follows a link. The file goes into `keptAs`; the result is the
// empty string on success, else an error text naming the file.
std::string keepDamagedCopy(const std::filesystem::path& nameBase, std::string_view bytes,
                            std::filesystem::path& keptAs);

// Files that belong together replaced so that they are always of one save, a kill between their
// moves too: `note`, a file of the program's own (beside its settings), names the targets before
// anything is written, and names their temporary files too once all are written; it goes when every
// file is in place. A failure leaves the files as replaceFilesTogether does. A save killed before
// its moves leaves every target as it was; one killed during them leaves its note, and
// finishFilesTogether moves the rest in place at the program's next start. A note that cannot be
// written leaves the files replaced as replaceFilesTogether does, without that promise.
std::string replaceFilesTogether(const std::vector<FileReplacement>& files, FileLayer& layer,
                                 const std::filesystem::path& note);

// What a save that `note` names left when its program was killed: the files it had written whole
// are moved over their targets (the rest of its moves), the temporary files of a save killed
// before its moves are removed, and the note goes. A save under way in another process (its
// temporary files still held by their writer) is left alone.
struct FinishedTogether {
    std::vector<std::filesystem::path> completed;  // the targets moved in place now
    std::string error;                             // what could not be done, naming the file
};
FinishedTogether finishFilesTogether(const std::filesystem::path& note);

}  // namespace sonnarius::platform
