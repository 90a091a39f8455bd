#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace sonnarius::platform {

// A file too large to build in memory, replaced atomically: the bytes stream into a temporary file
// of the writer's own beside the target (createTemporaryBeside: never shared with another process,
// never through a link, with the target's mode); commit() flushes it to disk and renames it
// over the target. A target that is a link is written through (replacementFile); one that is no
// regular file, or is one of the run's inputs, is refused by open(). Until commit() succeeds the previous target stays untouched, and a writer
// that is dropped or fails deletes its temporary file. Errors are texts naming the file and step.
class StreamedAtomicFile {
public:
    explicit StreamedAtomicFile(std::filesystem::path target, NewFileAccess access = NewFileAccess::Shared);
    StreamedAtomicFile(std::filesystem::path target, const OutputOptions& options);
    ~StreamedAtomicFile();
    StreamedAtomicFile(const StreamedAtomicFile&) = delete;
    StreamedAtomicFile& operator=(const StreamedAtomicFile&) = delete;

    // False (error() says why) when the temporary file cannot be created (the target is one of the
    // run's inputs too).
    bool open();
    // The temporary file while it is written; empty before open().
    const std::filesystem::path& temporaryPath() const { return tmp_; }
    // Buffered; the first failure is kept and later writes do nothing.
    bool write(const void* bytes, std::size_t length);
    std::uint64_t written() const { return written_; }
    // Flushes, syncs, closes and renames; the empty string on success.
    std::string commit();
    const std::string& error() const { return error_; }

private:
    bool flushBuffer();
    void discard();

    std::filesystem::path target_, tmp_;
    NewFileAccess access_;
    std::string keeper_;
    int openFlags_ = 0;
    int fd_ = -1;
    std::string buffer_;
    std::string error_;
    std::uint64_t written_ = 0;
};

// True when `file` is a regular file of the calling user that nobody else may read or write.
bool isPrivateFile(const std::filesystem::path& file);

}  // namespace sonnarius::platform
