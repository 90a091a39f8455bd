#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sonnarius::base {

// The plain files of a mounted sample container. The layer that mounts the container implements
// it and installs it (Installed<ContainerFiles>) once the container is mounted, before other
// threads start, for as long as the mount lives.
class ContainerFiles {
public:
    virtual ~ContainerFiles() = default;
    // True, with `bytes` filled, only for a plain file the container holds with a matching digest.
    virtual bool read(const std::filesystem::path& path, std::string& bytes) const = 0;
};

// The container's copy of a plain file: asks the installed ContainerFiles; false without one.
bool readFileViaHook(const std::filesystem::path& path, std::string& bytes);

// The largest document read whole: an organ project, a logic document, a voicing profile.
inline constexpr std::uintmax_t kMaxDocumentBytes = 64ull * 1024 * 1024;

// Where a document may come from: the mounted container's plain files first (the organ's own
// documents), or the disk alone (a file the person chose or the run keeps).
enum class DocumentOrigin { containerFirst, diskOnly };

// A document that could not be read: what() is "<file> <why>", why() the words after the file,
// those of documentRefusal and of the one rule of documents ("is larger than 67108864 bytes, the
// most a document may have", "begins with a UTF-16LE byte-order mark: documents are read as
// UTF-8").
class DocumentRefused : public std::runtime_error {
public:
    DocumentRefused(const std::filesystem::path& path, std::string why);
    const std::string& why() const { return why_; }

private:
    std::string why_;
};

// The one reading of a document: its text from the mounted container (`origin` allowing), else
// from the disk as platform::readTextDocument reads it (a regular file of at most `maxBytes`,
// never waited on), in either case by the one rule of documents (a UTF-8 byte-order mark
// removed, UTF-16 and UTF-32 refused by name). Throws DocumentRefused naming the file.
std::string readDocument(const std::filesystem::path& path, std::uintmax_t maxBytes = kMaxDocumentBytes,
                         DocumentOrigin origin = DocumentOrigin::containerFirst);

// Why `path` cannot be read as a document of at most `maxBytes`, in words that follow the path:
// "does not exist", "is a folder, not a file", "is a FIFO, not a regular file", "is larger than
// <n> bytes, the most a document may have", "cannot be read (<reason>)"; empty when it can. Looks
// without opening the file (a FIFO is not opened, a device not touched), so that a command line is
// checked before anything loads. readDocument refuses with the same words.
std::string documentRefusal(const std::filesystem::path& path, std::uintmax_t maxBytes);

// The largest registration profile a window loads.
inline constexpr std::uintmax_t kMaxProfileFileBytes = 8'388'608;

}  // namespace sonnarius::base
