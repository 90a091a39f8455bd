#include "platform/kept_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/folder_replacement.h"
#include "platform/output_file.h"
#include "platform/run_files.h"
#include "platform/stream_or_file.h"
#include "platform/streamed_atomic_file.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_run_files.h"

// The files the programs keep for the user: no writer of the output layer replaces one unless it
// writes as the file's owner, whatever the run reads, by any name of the file.
namespace kept_files {

namespace fs = std::filesystem;
namespace platform = sonnarius::platform;
namespace fixtures = sonnarius::fixtures;
using fixtures::TempFolder;

// A settings folder and a cache folder of the test's own, as the programs find them.
class KeptFiles : public ::testing::Test {
protected:
    fs::path settings() const { return tmp_ / "settings" / "Sonnarius"; }
    fs::path cache() const { return tmp_ / "cache" / "Sonnarius"; }

    TempFolder tmp_;
    fixtures::ScopedEnv appData_{"APPDATA", (tmp_ / "settings").c_str()};
    fixtures::ScopedEnv cacheHome_{"XDG_CACHE_HOME", (tmp_ / "cache").c_str()};
    fixtures::ScopedRunFiles run_;
};

struct Kept {
    fs::path file;
    std::string what;
    std::string_view owner;  // empty: no writer of this system's
};

// Each writer of the layer, writing as `keeper` where it can say one.
using Write = std::function<std::string(const fs::path&, std::string_view keeper)>;
std::vector<std::pair<const char*, Write>> writers() {
    return {
        {"writeFileAtomically",
         [](const fs::path& t, std::string_view k) {
             return platform::writeFileAtomically(t, "out", platform::OutputOptions{{}, k});
         }},
        {"StreamedAtomicFile",
         [](const fs::path& t, std::string_view k) {
             platform::StreamedAtomicFile file(t, platform::OutputOptions{{}, k});
             if (!file.open()) return file.error();
             file.write("out", 3);
             return file.commit();
         }},
        {"writeFileOrStream", [](const fs::path& t, std::string_view) { return platform::writeFileOrStream(t, "out"); }},
        {"OutputFile",
         [](const fs::path& t, std::string_view) {
             platform::OutputFile file;
             return file.create(t) ? std::string() : file.lastError();
         }},
        {"appendToFile",
         [](const fs::path& t, std::string_view) {
             return platform::appendToFile(t, "out") ? std::string() : std::strerror(errno);
         }},
        {"replaceFilesTogether",
         [](const fs::path& t, std::string_view) {
             platform::FileLayer layer;
             return platform::replaceFilesTogether({{t, "out"}}, layer);
         }},
    };
}

// Every kind of kept file, named directly, through a link, through "..", as a hard link and, where
// it is not there yet, by its name: each writer that is not its owner is refused naming what the
// file is and who writes it, and the file keeps its bytes; its owner writes it.
TEST_F(KeptFiles, NoWriterButItsOwnerReplacesAKeptFileByAnyName) {
    const std::vector<Kept> files = {
        {settings() / "startup-cache.secret", "the startup cache secret ", platform::keeper::startupCache},
        {cache() / "SonnariusStartup-wav.cache", "the startup cache ", platform::keeper::startupCache},
        {cache() / "SonnariusStartup-wax.cache", "the startup cache ", platform::keeper::startupCache},
        {settings() / "organ-preferences-demo-46afce3d.json", "the organ's preferences ", platform::keeper::preferences},
        {settings() / "organ-46afce3d.voicing.json", "the voicing profile ", platform::keeper::voicingProfile},
        {settings() / "setter-demo.snsetter.json", "the setter file ", {}},
        {settings() / "setter-last-demo-46afce3d.txt", "the setter's last-profile file ",
         platform::keeper::registrationProfile},
        {settings() / "crescendo.profile.json", "the profile ", platform::keeper::registrationProfile},
        {settings() / "temperaments" / "mine.json", "the custom temperament ", platform::keeper::customTemperament},
        {settings() / "PerfTest" / "settings.ini", "the launcher's settings ", platform::keeper::launcherSettings},
    };
    fs::create_directories(settings() / "temperaments");
    fs::create_directories(settings() / "PerfTest");
    fs::create_directories(cache());
    fs::create_directories(tmp_ / "names" / "sub");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Kept& kept = files[i];
        SCOPED_TRACE(kept.file);
        // The wax cache is not there yet: its name alone makes it the cache.
        const bool there = i != 2;
        if (there) fixtures::writeWholeFile(kept.file, "kept");
        std::vector<fs::path> names = {kept.file, kept.file.parent_path() / "." / kept.file.filename()};
        if (there) {
            const fs::path link = tmp_ / "names" / ("link-" + std::to_string(i));
            const fs::path hard = tmp_ / "names" / ("hard-" + std::to_string(i));
            fs::create_symlink(kept.file, link);
            fs::create_hard_link(kept.file, hard);
            names.push_back(link);
            names.push_back(hard);
            names.push_back(tmp_ / "names" / "sub" / ".." / ("link-" + std::to_string(i)));
        }
        for (const fs::path& name : names) {
            for (const auto& [writer, write] : writers()) {
                // Written as another owner, where the writer says one.
                const std::string error = write(name, kept.owner == platform::keeper::launcherSettings
                                                          ? platform::keeper::preferences
                                                          : platform::keeper::launcherSettings);
                if (std::string(writer) == "appendToFile") {
                    EXPECT_EQ(error, std::strerror(EPERM)) << writer << " " << name;
                } else {
                    EXPECT_NE(error.find("it is " + kept.what + kept.file.string() +
                                         ", kept for the user and written only by "),
                              std::string::npos)
                        << writer << " " << name << ": " << error;
                }
                if (there) EXPECT_EQ(fixtures::readWholeFile(kept.file), "kept") << writer << " " << name;
                else EXPECT_FALSE(fs::exists(kept.file)) << writer << " " << name;
            }
        }
        if (kept.owner.empty()) continue;
        EXPECT_EQ(platform::writeFileAtomically(kept.file, "saved", platform::OutputOptions{{}, kept.owner}), "");
        EXPECT_EQ(fixtures::readWholeFile(kept.file), "saved");
    }
}

// What else lies in those folders is no kept file: a log of a program started there, a file of
// another program, a folder of the user's; and a program's own writes elsewhere are untouched.
TEST_F(KeptFiles, OtherFilesInTheFoldersAreWrittenAsAnyFile) {
    fs::create_directories(settings() / "organs" / "temperaments");
    fs::create_directories(cache());
    for (const fs::path& file :
         {settings() / "SonnariusStart_v140.log", settings() / "notes.txt", settings() / "organs" / "organ.json",
          settings() / "organs" / "temperaments" / "x.json", settings() / "PerfTest.txt", cache() / "other.cache",
          tmp_ / "settings" / "startup-cache.secret", tmp_ / "elsewhere.json"})
        EXPECT_EQ(platform::writeFileAtomically(file, "written"), "") << file;
}

// A folder swapped in would lose the kept files in it: a folder that holds the settings or the
// cache folder, is one of them, or is a folder of kept files in the settings folder is refused
// before anything is made; a folder of the user's there is not.
TEST_F(KeptFiles, AFolderThatHoldsKeptFilesIsNeverSwappedIn) {
    fs::create_directories(settings() / "temperaments");
    fs::create_directories(settings() / "PerfTest");
    fs::create_directories(cache());
    fixtures::writeWholeFile(settings() / "PerfTest" / "settings.ini", "kept");
    const std::string keptBy = ", kept for the user and written only by ";
    const std::vector<std::pair<fs::path, std::string>> refused = {
        {tmp_.path(), "it holds the settings folder " + settings().string() + keptBy},
        {tmp_ / "cache", "it holds the cache folder " + cache().string() + keptBy},
        {settings(), "it is the settings folder " + settings().string() + keptBy},
        {settings() / "temperaments", "it is the custom temperaments' folder " + (settings() / "temperaments").string()},
        {settings() / "PerfTest", "it is the launcher's folder " + (settings() / "PerfTest").string()},
    };
    for (const auto& [folder, said] : refused) {
        platform::FolderReplacement replacement(folder);
        const std::string error = replacement.begin();
        EXPECT_NE(error.find(said), std::string::npos) << folder << ": " << error;
        EXPECT_TRUE(fixtures::temporariesOf(folder).empty()) << folder;
    }
    EXPECT_EQ(fixtures::readWholeFile(settings() / "PerfTest" / "settings.ini"), "kept");
    platform::FolderReplacement organ(settings() / "organs");
    ASSERT_EQ(organ.begin(), "");
    fixtures::writeWholeFile(organ.folder() / "organ.json", "new");
    EXPECT_EQ(organ.commit(), "");
}

// A file a program keeps that its command line names is kept as the list's are: only its keeper
// writes it, read by the run or not.
TEST_F(KeptFiles, AKeptFileTheCommandLineNamesIsWrittenByItsKeeperAlone) {
    const fs::path file = tmp_ / "s.ini";
    fixtures::writeWholeFile(file, "choices");
    platform::noteKept("the launcher's settings ", file, platform::keeper::launcherSettings,
                       "the launcher's settings save");
    EXPECT_EQ(platform::writeFileOrStream(file, "device list"),
              "cannot write " + file.string() + ": it is the launcher's settings " + file.string() +
                  ", kept for the user and written only by the launcher's settings save");
    EXPECT_EQ(fixtures::readWholeFile(file), "choices");
    EXPECT_EQ(platform::writeFileAtomically(file, "saved", platform::OutputOptions{{}, platform::keeper::launcherSettings}),
              "");
    EXPECT_EQ(fixtures::readWholeFile(file), "saved");
}

}  // namespace kept_files
