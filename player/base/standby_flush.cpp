/*
 * Empties the file cache through a StandbyFlushSystem and reports the outcome as text. Opening the
 * cache control decides the path: on success the whole cache is dropped and `runFiles` is not
 * looked at; on failure the run's files are evicted one by one. The reason for that failure is
 * carried into every result of the second path.
 */
#include "player/base/standby_flush.h"
#include "common/shown_name.h"

#include "platform/file_cache.h"
#include "platform/system_error.h"

#include <algorithm>
#include <cstdio>

namespace sonnarius::base {

namespace {

std::string systemError(int error) { return platform::systemErrorWords(error); }

// Regular files of the run, folders searched recursively, in a stable order. A path that is
// neither stays in the list so that its failure is reported.
std::vector<std::filesystem::path> expandRunFiles(const std::vector<std::filesystem::path>& runFiles) {
    std::vector<std::filesystem::path> files;
    for (const auto& path : runFiles) {
        std::error_code ec;
        if (!std::filesystem::is_directory(path, ec)) {
            files.push_back(path);
            continue;
        }
        std::filesystem::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeEc;
            if (it->is_regular_file(typeEc)) files.push_back(it->path());
        }
    }
    // Sorting puts equal paths side by side, as unique needs. A file listed by itself and found
    // again under its folder with the same path is then evicted and counted once.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

class SystemFileCache final : public StandbyFlushSystem {
public:
    int openCacheControl() override { return control_.open(); }
    void flushModified() override { control_.flushModified(); }
    int dropCleanCache() override { return control_.dropClean(); }
    int evictFile(const std::filesystem::path& file) override { return platform::evictFileFromCache(file); }

private:
    // One object serves all three calls, since flushing and dropping work on what openCacheControl
    // opened.
    platform::SystemCacheControl control_;
};

}  // namespace

std::string flushStandbyLists(StandbyFlushSystem& system, const std::vector<std::filesystem::path>& runFiles) {
    try {
        const int controlError = system.openCacheControl();
        if (controlError == 0) {
            // Modified pages go first: the drop takes only clean ones, so unwritten pages would
            // stay cached.
            system.flushModified();
            if (const int dropError = system.dropCleanCache(); dropError != 0) {
                char hex[16];
                // The error is shown in hexadecimal, so 13 reads "0xD"; 16 characters hold the
                // eight digits of a 32-bit value.
                std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(dropError));
                return std::string("purge standby list failed 0x") + hex;
            }
            return "ok";
        }
        const std::string reason = platform::isPrivilegeError(controlError)
                                       ? "privilege not held: dropping the system file cache needs CAP_SYS_ADMIN"
                                       : "drop_caches unavailable: " + systemError(controlError);
        const std::vector<std::filesystem::path> files = expandRunFiles(runFiles);
        // With no files to fall back on, the bare reason is the result.
        if (files.empty()) return reason;
        for (const auto& file : files) {
            // The first failure ends the loop; files earlier in the sorted order have already been
            // dropped by then.
            if (const int error = system.evictFile(file); error != 0)
                return "dropping run file from the file cache failed: " + shownName(file) + ": " + systemError(error) +
                       " (" + reason + ")";
        }
        return "run files only: " + std::to_string(files.size()) + " files dropped from the file cache (" + reason +
               ")";
    } catch (const std::exception& e) {
        // Only exhaustion of memory gets here.
        return std::string("standby flush failed: ") + e.what();
    }
}

std::string flushStandbyLists(const std::vector<std::filesystem::path>& runFiles) {
    SystemFileCache system;
    return flushStandbyLists(system, runFiles);
}

}  // namespace sonnarius::base
