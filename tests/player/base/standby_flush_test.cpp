/*
 * Checks what flushStandbyLists does and reports, with a fake system that logs its calls and
 * returns scripted errors. The flush opens the cache control first: if that works, it syncs and
 * then drops the whole clean cache; if it is refused for want of privilege, it evicts the run's
 * own files one by one. The last two tests call the real platform functions on paths in a
 * temporary folder.
 */
#include "player/base/standby_flush.h"

#include "platform/file_cache.h"
#include "tests/support/common/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

using namespace sonnarius;
using namespace sonnarius::base;

namespace {

class FakeSystem final : public StandbyFlushSystem {
public:
    // Error numbers the calls return; 0 is success.
    int controlError = 0;
    int dropError = 0;
    std::map<std::string, int> evictErrors;  // by file name
    std::vector<std::string> calls;

    int openCacheControl() override {
        calls.push_back("open");
        return controlError;
    }
    void flushModified() override { calls.push_back("sync"); }
    int dropCleanCache() override {
        calls.push_back("drop");
        return dropError;
    }
    int evictFile(const std::filesystem::path& file) override {
        // Only the file name is logged, so the expected calls do not depend on the temporary
        // folder's path.
        calls.push_back("evict " + file.filename().string());
        const auto it = evictErrors.find(file.filename().string());
        return it == evictErrors.end() ? 0 : it->second;
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST(StandbyFlush, DecisionsAndTexts) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directories(tmp / "run/pedal");
    fixtures::writeWholeFile(tmp / "run/pedal/c.wav", "c");
    fixtures::writeWholeFile(tmp / "run/b.wav", "b");
    fixtures::writeWholeFile(tmp / "organ.snorg", "a");
    std::filesystem::create_directories(tmp / "empty");
    const std::vector<std::filesystem::path> run{tmp / "run", tmp / "organ.snorg"};

    struct Case {
        const char* name;
        int controlError;
        int dropError;
        std::map<std::string, int> evictErrors;
        std::vector<std::filesystem::path> runFiles;
        std::string text;
        Calls calls;
    };
    const std::string privilege = "privilege not held: dropping the system file cache needs CAP_SYS_ADMIN";
    // Run files are expected in the order of their full paths, not as listed: organ.snorg,
    // run/b.wav, run/pedal/c.wav. The first failure ends the evictions, so with b.wav failing
    // c.wav is not tried. EACCES, EPERM and EROFS all read as a missing privilege, ENOENT as a
    // missing control file; a refused drop shows its error in hex, ENOSPC being 28 = 0x1C.
    const std::vector<Case> cases = {
        {"privileged", 0, 0, {}, run, "ok", {"open", "sync", "drop"}},
        {"privileged drop refused", 0, ENOSPC, {}, {}, "purge standby list failed 0x1C", {"open", "sync", "drop"}},
        {"no privilege, nothing else to do", EACCES, 0, {}, {}, privilege, {"open"}},
        {"read-only /proc", EROFS, 0, {}, {tmp / "empty"}, privilege, {"open"}},
        {"no control file", ENOENT, 0, {}, {}, "drop_caches unavailable: system error 2 (No such file or directory)", {"open"}},
        {"no privilege, run files",
         EPERM,
         0,
         {},
         run,
         "run files only: 3 files dropped from the file cache (" + privilege + ")",
         {"open", "evict organ.snorg", "evict b.wav", "evict c.wav"}},
        {"no privilege, a run file fails",
         EACCES,
         0,
         {{"b.wav", EIO}},
         run,
         "dropping run file from the file cache failed: " + (tmp / "run/b.wav").string() + ": system error 5 (Input/output error) (" +
             privilege + ")",
         {"open", "evict organ.snorg", "evict b.wav"}},
    };
    for (const Case& c : cases) {
        FakeSystem system;
        system.controlError = c.controlError;
        system.dropError = c.dropError;
        system.evictErrors = c.evictErrors;
        EXPECT_EQ(base::flushStandbyLists(system, c.runFiles), c.text) << c.name;
        EXPECT_EQ(system.calls, c.calls) << c.name;
    }
}

TEST(StandbyFlush, EvictingARealFile) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "sample.wav", std::string(1 << 16, 'x'));
    EXPECT_EQ(platform::evictFileFromCache(tmp / "sample.wav"), 0);
    EXPECT_EQ(platform::evictFileFromCache(tmp / "missing.wav"), ENOENT);
    // Eviction drops cached pages, not data, so the file must read back whole.
    EXPECT_EQ(fixtures::readWholeFile(tmp / "sample.wav"), std::string(1 << 16, 'x'));
}

TEST(StandbyFlush, CacheControlOfAMissingOrReadOnlyFile) {
    fixtures::TempFolder tmp;
    platform::SystemCacheControl missing;
    EXPECT_EQ(missing.open(tmp / "drop_caches"), ENOENT);
    // The failed open leaves no descriptor to write through, hence EBADF rather than ENOENT again.
    EXPECT_EQ(missing.dropClean(), EBADF);
}
