#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Replacing a file that another process or a later start reads: the bytes go to a temporary file
// of the writer's own beside the target ("<name>.<random>.tmp", so two processes writing one target
// never share one and the last complete file wins, whole), are flushed to disk, and the temporary
// file is renamed over the target; the folder is flushed too. The replacement keeps the mode of the
// file it replaces. A failure leaves the previous target untouched. A target that is a link
// is written through: the file it names is replaced and the link stays; a target that is not a
// regular file (a FIFO, a device, a socket, a folder) is refused, never replaced by a file nor
// written into. Results are error texts, the empty string meaning success.
namespace sonnarius::platform {

// Who may read a file that a replacement makes new; a file that is replaced keeps its own mode.
enum class NewFileAccess {
    Shared,     // 0644 less the umask
    OwnerOnly,  // 0600: files that hold a person's name or address
};

// A temporary file of its own beside `file`, for what will replace it: "<name>.<random>.tmp" in
// the file's folder (the name shortened where the whole would pass the system's limit), made new
// (never an existing name, never through a link), with the mode `file` has now or, for a new file,
// the mode `access` gives. On success `descriptor` is open for writing (the caller closes it) and
// the result empty; else an error text naming the file: "cannot create a temporary file beside
// <file>: <reason>".
struct TemporaryFile {
    int descriptor = -1;
    std::filesystem::path path;
};
std::string createTemporaryBeside(const std::filesystem::path& file, NewFileAccess access, TemporaryFile& made);

// True when `name` (a file name without folder) is one a replacement of `target` writes while it
// works: "<target's name>.<random>.tmp" (also its shortened form). For tests and sweeps.
bool isTemporaryNameOf(const std::filesystem::path& target, const std::string& name);

// The file a replacement of `path` writes: a link, or a chain of them, followed to the file it
// names (which need not exist yet), or `path` itself. The empty string with `file` set, else why
// not, naming the path: "cannot replace <path> (a link to <file>): it is a FIFO, not a regular
// file", a chain that does not end, a link that cannot be read. Every writer here calls it; so do
// writers of their own temporary files before they make one (temporaryPathFor(file)).
std::string replacementFile(const std::filesystem::path& path, std::filesystem::path& file);

// Writes a temporary file of its own and moves it over the target.
std::string writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                NewFileAccess access = NewFileAccess::Shared);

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

// Moves an already written and closed file over the target (replace existing, write through).
std::string moveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The file operations of a replacement, behind one seam so that tests make a step fail where the
// system would (a full disk, a rename refused). The plain object is the system's.
class FileLayer {
public:
    virtual ~FileLayer() = default;
    // Makes a temporary file of its own beside `target` (createTemporaryBeside), writes the bytes,
    // flushes them to disk and closes it; its path goes into `temporary` once it exists (also when
    // a later step fails). The empty string or an error text naming the file.
    virtual std::string writeFlushed(const std::filesystem::path& target, std::string_view bytes, NewFileAccess access,
                                     std::filesystem::path& temporary);
    // moveFileReplacing.
    virtual std::string replace(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual void remove(const std::filesystem::path& path);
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

}  // namespace sonnarius::platform
