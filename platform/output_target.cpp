#include "platform/output_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/file_kind.h"
#include "platform/folder_replacement.h"
#include "platform/run_files.h"
#include "platform/stream_or_file.h"
#include "platform/system_error.h"

namespace sonnarius::platform {

namespace fs = std::filesystem;

namespace {

// The folder an output of this way lies in (for files in a folder: the folder itself).
fs::path folderOf(const fs::path& target, OutputWay way) {
    if (way == OutputWay::filesInFolder) return target;
    fs::path folder = target.parent_path();
    // "DIR/" names DIR: its folder is DIR's.
    if (way == OutputWay::folder && target.filename().empty()) folder = folder.parent_path();
    return folder;
}

// The folders a writer that makes them would make, made now; one that is there, whatever it is,
// is the check's to judge.
std::string makeFolders(const fs::path& folder) {
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) == 0) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "cannot create the folder " + shownName(folder) + ": " + ec.message();
    return {};
}

// A folder the run writes files of its own into: there (links followed), a folder, and taking a
// new file, which is what each of those files' writes makes first.
std::string folderRefusal(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return "cannot write into " + shownName(folder) + ": the folder does not exist";
        return "cannot write into " + shownName(folder) + ": " + systemErrorWords(err);
    }
    if (!S_ISDIR(st.st_mode))
        return "cannot write into " + shownName(folder) + ": it is " + fileKindText(st.st_mode) + ", not a folder";
    TemporaryFile made;
    if (!createTemporaryBeside(folder / "output-check", NewFileAccess::OwnerOnly, made).empty())
        return "cannot write into " + shownName(folder) + ": " + systemErrorWords(errno);
    ::unlink(made.path.c_str());
    ::close(made.descriptor);
    return {};
}

}  // namespace

std::string outputRefusal(const fs::path& target, const OutputTarget& how) {
    if (target.empty()) return "no file was named";
    if (how.makesFolders)
        if (std::string why = makeFolders(folderOf(target, how.way)); !why.empty()) return why;
    switch (how.way) {
        case OutputWay::folder: {
            // Its own start, made and undone: the folder built beside it goes with the object.
            FolderReplacement probe(target);
            return probe.begin();
        }
        case OutputWay::filesInFolder:
            return folderRefusal(target);
        case OutputWay::fileOrStream:
        case OutputWay::fileOrDevice: {
            // A pipe's reader would see its input end when a writer the check opened closed again:
            // it is opened only where it can be held for the write.
            if (Installed<RunFiles>::find() == nullptr) break;
            const StreamTarget stream = openStreamTarget(target, how.way == OutputWay::fileOrDevice);
            if (!stream.error.empty()) return stream.error;
            if (stream.descriptor >= 0) {
                holdOutput(stream.descriptor);
                return {};
            }
            break;
        }
        case OutputWay::file:
            break;
    }
    fs::path file;
    TemporaryFile made;
    if (std::string why = beginReplacement(target, OutputOptions{NewFileAccess::OwnerOnly, how.keeper}, file, made);
        !why.empty())
        return why;
    ::unlink(made.path.c_str());
    ::close(made.descriptor);
    return {};
}

}  // namespace sonnarius::platform
