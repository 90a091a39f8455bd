#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Emptying the operating system's file cache before a measured run, so that the run reads its
// samples from the disk. With the privilege, modified pages are written back and the whole
// cache is dropped ("ok"). Without it, only the files of the measured run are written back and
// dropped; the result then says so and is not "ok", so a plan that requires a flush does not
// take the weaker one for the real thing. Nobody is asked to run the player as root.
namespace sonnarius::base {

// The operating system's side, replaceable in tests. Results are 0 or a system error.
class StandbyFlushSystem {
public:
    virtual ~StandbyFlushSystem() = default;
    virtual int openCacheControl() = 0;
    virtual void flushModified() = 0;
    virtual int dropCleanCache() = 0;
    virtual int evictFile(const std::filesystem::path& file) = 0;
};

// "ok", or a text that names what ran or failed. `runFiles` are files or folders (searched
// recursively) that the measured run reads. Never throws for system failures.
std::string flushStandbyLists(StandbyFlushSystem& system, const std::vector<std::filesystem::path>& runFiles);
std::string flushStandbyLists(const std::vector<std::filesystem::path>& runFiles = {});

}  // namespace sonnarius::base
