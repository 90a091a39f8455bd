#pragma once
#include <sys/resource.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Ways to make a file replacement fail where the system would, for tests that check that a failed
// save keeps the previous file and says why. They work for root too, where a read-only folder alone
// would not stop a write.
namespace sonnarius::fixtures {

// The temporary files a replacement of `target` has beside it now ("<name>.<random>.tmp").
std::vector<std::filesystem::path> temporariesOf(const std::filesystem::path& target);
// The names of every temporary file or folder in `folder` (a writer's "….tmp" left or growing), of
// any target: what an ending that puts every file in place leaves none of.
std::vector<std::string> temporariesIn(const std::filesystem::path& folder);
// The one file a replacement of `target` is writing now (a recording that grows), empty when there
// is none; and its size, 0 when there is none.
std::filesystem::path growingFileOf(const std::filesystem::path& target);
std::uintmax_t growingSize(const std::filesystem::path& target);

// A folder in which the calling thread can create nothing, for the object's lifetime: the folder
// is made read-only and the thread gives up its power to override file permissions (root's),
// which it takes back at the end. Only the calling thread is affected.
class UnwritableFolder {
public:
    explicit UnwritableFolder(std::filesystem::path folder);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

private:
    std::filesystem::path folder_;
    std::filesystem::perms before_;
    std::uint32_t effective_[2] = {0, 0};
};

// Files of the whole process may not grow past `bytes` for the object's lifetime: writes beyond
// fail as on a full disk (EFBIG; the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit before_ {};
    struct sigaction signalBefore_ {};
};

}  // namespace sonnarius::fixtures
