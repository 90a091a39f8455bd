// Starts of SonnariusPerfHost: the loading over its startup cache (the first start saves the cache,
// every later one of the same organ takes all it asks for from it and writes nothing), and the
// memory the engine reserves for the organ it plays.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/installed.h"
#include "player/base/start_log.h"
#include "player/organ/loaded_organ.h"
#include "player/organ/organ_startup.h"
#include "player/program/command_line.h"
#include "player/program/organ_loading.h"
#include "player/program/organ_of_run.h"
#include "player/program/player_engine.h"
#include "player/program/window_sink.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius;
using namespace sonnarius::program;

namespace {

// The demo organ with all it has beyond plain ranks (the Swell's sampled tremulant layers, the
// struck Glockenspiel of Main recordings only), every twelfth note, short recordings.
class PlayerStarts : public ::testing::Test {
protected:
    PlayerStarts() {
        demo::DemoOrganOptions options;
        options.ranks = 6;
        options.noteStep = 12;
        options.noises = false;
        options.mainSeconds = 0.3;
        options.releaseSeconds = 0.1;
        sonnarius::fixtures::writeDemoOrgan(organ_.path(), options);
    }

    RunOptions options(const std::string& ramMode) const {
        const auto& root = organ_.path();
        const std::vector<std::string> args = {"SonnariusPerfHost",
                                               root.string(),
                                               "-1",
                                               "wasapi",
                                               "0",
                                               "play",
                                               "1",
                                               ramMode,
                                               "organjson=" + (root / "organ.json").string(),
                                               "logicjson=" + (root / "logic.json").string()};
        CommandLineContext context;
        context.processors = 2;
        return readCommandLine(args, context).options;
    }

    // The documents as the player's start reads and checks them, then the samples.
    LoadedPlayerOrgan start(const RunOptions& o) {
        documents_ = readOrganOfRun(o.organJson);
        readLogicOfRun(documents_, o.logicJson);
        const organ::Organ& organ = *Installed<organ::LoadedOrgan>::get().organ;
        tables_.resize(registerTableCount(organ));
        LoadingInputs inputs;
        inputs.organ = &organ;
        inputs.organDocument = &documents_.document;
        inputs.logicText = &documents_.logic;
        inputs.options = &o;
        inputs.tables = &tables_;
        inputs.window = &window_;
        return loadOrganForPlay(inputs);
    }

    std::string startLog() const {
        std::ifstream in(work_.path() / base::kStartLogFileName, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fixtures::ScopedProcessServices services_;
    fixtures::ScopedLoadedOrgan loadedOrgan_;
    fixtures::TempFolder organ_;
    fixtures::TempFolder work_;
    fixtures::CurrentFolder current_{work_.path()};
    fixtures::ScopedEnv settings_{"APPDATA", (work_.path() / "settings").c_str()};
    fixtures::ScopedEnv cacheFolder_{"XDG_CACHE_HOME", (work_.path() / "cache").c_str()};
    fixtures::ScopedEnv referenceRoot_{"SONNARIUS_REFERENCE_ROOT", nullptr};
    LogWindowSink window_{nullptr};
    RegisterTables tables_;
    OrganOfRun documents_;
};

struct FileStamp {
    ino_t inode = 0;
    std::int64_t modifiedNs = 0;
    off_t size = 0;
};
FileStamp stampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {st.st_ino, std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_size};
}

// A second start reads the cache whole: no page it lacked, no release analysed again, nothing
// saved (the file is the one the first start wrote). In every loading mode that streams.
TEST_F(PlayerStarts, ASecondStartTakesEverythingFromTheCacheAndSavesNothing) {
    const auto cacheFile = work_.path() / "cache" / "Sonnarius" / "SonnariusStartup-wav.cache";
    for (const char* mode : {"mainstream", "mainram"}) {
        SCOPED_TRACE(mode);
        std::filesystem::remove(cacheFile);
        const RunOptions o = options(mode);
        const LoadedPlayerOrgan first = start(o);
        EXPECT_EQ(first.startupCache.state, "rebuilt");
        EXPECT_GT(first.analysedSets, 0u);
        const FileStamp saved = stampOf(cacheFile);
        ASSERT_GT(saved.size, 0) << "the first start saves the cache";

        const std::size_t logBefore = startLog().size();
        const LoadedPlayerOrgan second = start(o);
        EXPECT_EQ(second.startupCache.state, "hit");
        EXPECT_EQ(second.startupCache.csvStatus, 1);
        EXPECT_EQ(second.startupCache.stats.unexpectedPageFallbacks, 0u);
        EXPECT_EQ(second.startupCache.stats.staleRecords, 0u);
        EXPECT_EQ(second.analysedSets, 0u) << "every phase record, tremulant pairs' too, came from the cache";
        const FileStamp after = stampOf(cacheFile);
        EXPECT_EQ(after.inode, saved.inode) << "the cache was written again";
        EXPECT_EQ(after.modifiedNs, saved.modifiedNs);
        const std::string log = startLog().substr(logBefore);
        EXPECT_NE(log.find("| END startup cache: hit\r\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("startup cache save"), std::string::npos) << log;
        EXPECT_EQ(log.find("lacked"), std::string::npos) << log;
    }
}

// A cache that cannot be written (here its folder lies under a file, as a full disk refuses it
// too) is no silent "rebuilt": the status line, the terminal's in a headless run, says it was not
// saved and why.
TEST_F(PlayerStarts, ACacheThatCannotBeSavedSaysSoWhereTheUserReads) {
    fixtures::writeWholeFile(work_.path() / "not-a-folder", "x");
    const fixtures::ScopedEnv blocked("XDG_CACHE_HOME", (work_.path() / "not-a-folder").c_str());
    const LoadedPlayerOrgan loaded = start(options("mainstream"));
    EXPECT_EQ(loaded.startupCache.state, "rebuilt");
    EXPECT_NE(loaded.startupCache.saveError.find("not-a-folder"), std::string::npos) << loaded.startupCache.saveError;
    const std::string status = window_.lastStatus();
    EXPECT_NE(status.find("| startup cache: rebuilt (no cache file), not saved: "), std::string::npos) << status;
    EXPECT_NE(status.find(loaded.startupCache.saveError), std::string::npos) << status;
    EXPECT_NE(startLog().find("startup cache save FAILED: " + loaded.startupCache.saveError), std::string::npos);
}

// One cache file serves every organ of a sample format: a start says on the status line (the
// terminal's, headless) and in the start log why it rebuilt the cache, and a sample file changed
// in place, its time put back, is read again and named.
TEST_F(PlayerStarts, ARebuildSaysWhyWhereTheUserReads) {
    struct Case {
        const char* name;
        std::function<void(RunOptions&)> change;
        std::string reason;
    };
    const std::string changedFile = "Principal8/Close/Main/060.wav";
    const Case cases[] = {
        {"fewer ranks of this organ", [](RunOptions& o) { o.maxStops = 1; },
         "made for another sample layout of this organ"},
        {"another settings folder",
         [this](RunOptions&) { ::setenv("APPDATA", (work_.path() / "other-settings").c_str(), 1); },
         "made with another settings folder"},
        {"a recording rewritten in place, its time put back",
         [&](RunOptions&) {
             const auto file = organ_.path() / changedFile;
             const auto time = std::filesystem::last_write_time(file);
             fixtures::writeWholeFile(file, fixtures::readWholeFile(file));
             std::filesystem::last_write_time(file, time);
         },
         "1 sample file changed since the save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("APPDATA", (work_.path() / "settings").c_str(), 1);
        const RunOptions o = options("mainstream");
        start(o);  // saves the cache this organ, settings folder and files make
        ASSERT_EQ(start(o).startupCache.state, "hit");
        RunOptions changed = o;
        c.change(changed);
        const std::size_t logBefore = startLog().size();
        const LoadedPlayerOrgan loaded = start(changed);
        EXPECT_EQ(loaded.startupCache.rebuildReason, c.reason);
        EXPECT_NE(window_.lastStatus().find("| startup cache: rebuilt (" + c.reason + ")"), std::string::npos)
            << window_.lastStatus();
        const std::string log = startLog().substr(logBefore);
        const std::string said = c.reason.find("changed") != std::string::npos
                                     ? "| startup cache: " + c.reason + ", read again from the file: " + changedFile
                                     : "| startup cache rejected: " + c.reason;
        EXPECT_NE(log.find(said + "\r\n"), std::string::npos) << log;
    }
}

// A start that keeps the recordings in memory (mainram, allram) and that the memory cannot hold is
// refused before the first recording loads, naming what they need and what is free (a stated
// machine of 256 MiB here); the same organ streamed starts. It used to load until the system's
// out-of-memory killer ended a process of its choosing.
TEST_F(PlayerStarts, RecordingsKeptInMemoryThatTheMemoryCannotHoldAreRefusedBeforeLoading) {
    platform::PlatformOptions small;
    small.memoryStatus = platform::MemoryStatus{true, std::uint64_t{256} << 20, std::uint64_t{512} << 20};
    const fixtures::ScopedPlatformServices machine(small);
    for (const char* mode : {"mainram", "allram"}) {
        SCOPED_TRACE(mode);
        const std::size_t logBefore = startLog().size();
        try {
            start(options(mode));
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& e) {
            const std::string said = e.what();
            EXPECT_NE(said.find("the recordings of " + (organ_.path() / "organ.json").string() + " kept in memory (" +
                                mode + ") need about "),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("this machine has 256 MiB available"), std::string::npos) << said;
        }
        EXPECT_EQ(startLog().substr(logBefore).find("Loading rank"), std::string::npos) << "a rank loaded";
    }
    EXPECT_FALSE(start(options("mainstream")).rankIds.empty());
}

// The voice players take room for this organ, not for the whole pool: players for the two
// perspectives its pipes have, for as many slots as it has pipes and 512 more (the pool keeps its
// 16384 slots and the engine makes more room as they sound). Players for every slot of the pool in
// three perspectives would reserve 2.4 GiB of address space, more than a memory limit of 2 GiB.
TEST_F(PlayerStarts, TheVoicePlayersTakeRoomInProportionToTheOrgan) {
    const RunOptions o = options("allram");
    LoadedPlayerOrgan loaded = start(o);
    AssemblyInputs in;
    in.organ = Installed<organ::LoadedOrgan>::get().organ.get();
    in.organDocument = &documents_.document;
    in.logicText = &documents_.logic;
    in.options = &o;
    in.loaded = &loaded;
    in.tables = &tables_;
    PlayerEngine player(in);
    const engine::voice::VoicePool& pool = player.engine().pool();
    EXPECT_EQ(pool.slotCount(), 16384u);
    ASSERT_EQ(loaded.pipes, 39u);  // six ranks and the Glockenspiel, every twelfth note
    EXPECT_EQ(pool.usableSlots(), 768u) << "39 pipes and 512 more, in mappings of 256 slots";
}

}  // namespace
