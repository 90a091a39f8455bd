/*
 * Reads whole documents from the mounted container or the disk and turns each failure into words
 * that follow the file's name. readDocument() reads and throws; documentRefusal() makes its checks
 * from the file's metadata alone. Both draw on the same small helpers for their wording, so a path
 * refused early and one refused while reading are described alike.
 */
#include "player/base/file_contents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/document_text.h"
#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/regular_file.h"

namespace sonnarius::base {

bool readFileViaHook(const std::filesystem::path& path, std::string& bytes) {
    const ContainerFiles* files = Installed<ContainerFiles>::find();
    return files != nullptr && files->read(path, bytes);
}

namespace {

std::string tooLargeWords(std::uintmax_t maxBytes) {
    return "is larger than " + std::to_string(maxBytes) + " bytes, the most a document may have";
}

// What a path that is no regular file is (stat never opens it, so a FIFO without a writer does
// not block here either), in documentRefusal's words; empty for a regular file or none at all.
std::string notRegularWords(const std::filesystem::path& path) {
    struct stat info {};
    // A failed stat also gives no words here, which leaves the caller to explain the failure from
    // errno.
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    return std::string("is ") + platform::fileKindText(info.st_mode) + ", not a regular file";
}

std::string systemWords(int error) {
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist at that path
    // either.
    if (error == ENOENT || error == ENOTDIR) return "does not exist";
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

}  // namespace

// The base is built before the member, so `why` is still whole when what() is composed and is
// moved from only afterwards.
DocumentRefused::DocumentRefused(const std::filesystem::path& path, std::string why)
    : std::runtime_error(shownName(path) + " " + why), why_(std::move(why)) {}

std::string readDocument(const std::filesystem::path& path, std::uintmax_t maxBytes, DocumentOrigin origin) {
    std::string bytes;
    platform::DocumentRead result = platform::DocumentRead::ok;
    // The disk is tried only when the container does not deliver the file. A container copy that
    // is too large or in another encoding is refused, without falling back to the disk.
    if (origin == DocumentOrigin::containerFirst && readFileViaHook(path, bytes)) {
        // The container's copy is held to the same bound and rule as the disk's.
        result = bytes.size() > maxBytes ? platform::DocumentRead::tooLarge : platform::takeDocumentText(bytes);
    } else {
        result = platform::readTextDocument(path, static_cast<std::size_t>(maxBytes), bytes);
    }
    // Kept at once, because building the messages below may call functions that change errno.
    const int error = errno;
    switch (result) {
        case platform::DocumentRead::ok: return bytes;
        case platform::DocumentRead::tooLarge: throw DocumentRefused(path, tooLargeWords(maxBytes));
        case platform::DocumentRead::otherEncoding: throw DocumentRefused(path, documentEncodingRefusal(bytes));
        case platform::DocumentRead::notRegular:
            // The path is looked at a second time and may have changed since the read. If it is
            // now regular or gone there are no words for its kind, and the general refusal below
            // is thrown.
            if (std::string what = notRegularWords(path); !what.empty()) throw DocumentRefused(path, std::move(what));
            break;
        case platform::DocumentRead::cannotOpen:
        case platform::DocumentRead::readFailed: break;
    }
    throw DocumentRefused(path, systemWords(error));
}

std::string documentRefusal(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return systemWords(errno);
    // The kind is settled before the size, since st_size is no document length for a folder, FIFO
    // or device.
    if (std::string what = notRegularWords(path); !what.empty()) return what;
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return tooLargeWords(maxBytes);
    if (::access(path.c_str(), R_OK) != 0) return std::string("cannot be read (") + std::strerror(errno) + ")";
    return {};
}

}  // namespace sonnarius::base
