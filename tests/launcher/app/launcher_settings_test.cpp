#include "launcher/app/launcher_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "launcher/app/profile_file.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"

namespace {

using namespace std::string_literals;
using sonnarius::app::LauncherSettings;
using sonnarius::app::loadLauncherSettings;
using sonnarius::app::saveLauncherSettings;
using sonnarius::fixtures::readWholeFile;
using sonnarius::fixtures::TempFolder;
using sonnarius::fixtures::writeWholeFile;

bool mentions(const std::vector<std::string>& warnings, const std::string& part) {
    for (const auto& w : warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

TEST(LauncherSettings, SavedValuesReadBackUnchanged) {
    TempFolder folder;
    const auto path = folder / "settings.ini";
    LauncherSettings s;
    s.placementValid = true;
    s.x = -1200;
    s.y = 40;
    s.width = 900;
    s.height = 700;
    s.maximized = true;
    s.device = "ALSA: HDA Intel PCH, ALC892 Analog (hw:CARD=PCH,DEV=0)";
    s.drive = "/media/daten; \"Musik\"=1";
    s.testerName = "  Jörg \"Orgel\" Müller  ";
    s.testerEmail = "a@b.de";
    s.latencyMs = 5;
    s.asioBuffer = 512;
    s.asioBufferChosen = true;
    ASSERT_EQ(saveLauncherSettings(path, s), "");
    const auto read = loadLauncherSettings(path);
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    const LauncherSettings& r = read.settings;
    EXPECT_TRUE(r.placementValid);
    EXPECT_EQ(r.x, -1200);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.width, 900);
    EXPECT_EQ(r.height, 700);
    EXPECT_TRUE(r.maximized);
    EXPECT_EQ(r.device, s.device);
    EXPECT_EQ(r.drive, s.drive);
    EXPECT_EQ(r.testerName, s.testerName);  // the quotes keep the blanks
    EXPECT_EQ(r.testerEmail, s.testerEmail);
    EXPECT_EQ(r.latencyMs, 5);
    EXPECT_EQ(r.asioBuffer, 512);
    EXPECT_TRUE(r.asioBufferChosen);
}

// The period the setup page took because the JACK server ran at it is no choice: saved, it would
// be taken at the next start over the server's own period then.
TEST(LauncherSettings, ABufferIsSavedOnlyWhenChosen) {
    const struct {
        const char* before;
        bool chosen;
        const char* line;  // the buffer's line after saving; nullptr: none
    } cases[] = {
        {"", false, nullptr},
        {"", true, "AsioBuffer=\"512\""},
        // A line left by an earlier save goes when nothing was chosen, a damaged one too.
        {"[PerfTest]\nAsioBuffer=\"256\"\n", false, nullptr},
        {"[PerfTest]\nAsioBuffer=x\n", false, nullptr},
        {"[PerfTest]\nAsioBuffer=\"256\"\n", true, "AsioBuffer=\"512\""},
    };
    TempFolder folder;
    const auto path = folder / "settings.ini";
    for (const auto& c : cases) {
        writeWholeFile(path, c.before);
        LauncherSettings s;
        s.asioBuffer = 512;
        s.asioBufferChosen = c.chosen;
        ASSERT_EQ(saveLauncherSettings(path, s), "");
        const std::string text = readWholeFile(path);
        if (c.line == nullptr) EXPECT_EQ(text.find("AsioBuffer"), std::string::npos) << c.before << text;
        else EXPECT_NE(text.find(c.line), std::string::npos) << c.before << text;
        const auto read = loadLauncherSettings(path);
        EXPECT_TRUE(read.warnings.empty()) << c.before;
        EXPECT_EQ(read.settings.asioBufferChosen, c.chosen) << c.before;
    }
}

TEST(LauncherSettings, OutOfRangeAndDamagedValuesGiveTheDefaultsAndSayWhere) {
    struct Case {
        const char* text;
        std::int32_t latency, buffer;
        bool placement;
        const char* warning;
    };
    const Case cases[] = {
        {"[PerfTest]\nLatencyMs=4\n", 20, 256, false, "line 2: LatencyMs 4 lies outside 5 to 200"},
        {"[PerfTest]\nLatencyMs=201\n", 20, 256, false, "LatencyMs 201"},
        {"[PerfTest]\nLatencyMs=200\nAsioBuffer=128\n", 200, 128, false, nullptr},
        {"[PerfTest]\nAsioBuffer=384\n", 20, 256, false,
         "line 2: AsioBuffer 384 is not a period a JACK server runs at (a power of two from 16 to 8192); 256 is used"},
        // A server's own period, as the setup page offers it beside 128, 256 and 512.
        {"[PerfTest]\nAsioBuffer=1024\n", 20, 1024, false, nullptr},
        {"[PerfTest]\nAsioBuffer=16384\n", 20, 256, false, "AsioBuffer 16384 is not a period"},
        {"[PerfTest]\nLatencyMs=abc\n", 20, 256, false, "line 2: LatencyMs \"abc\" is not a whole number; 20 is used"},
        {"[PerfTest]\nAsioBuffer=x\n", 20, 256, false, "AsioBuffer \"x\" is not a whole number; 256 is used"},
        // The leading digits count, as readers of such files take them.
        {"[perftest]\nlatencyms = \"35ms\"\n", 35, 256, false, nullptr},
        // A width of 0 leaves the placement unused although x and y are there.
        {"[PerfTest]\nWindowX=10\nWindowY=10\nWindowWidth=0\nWindowHeight=500\n", 20, 256, false, nullptr},
        {"[PerfTest]\nWindowWidth=800\nWindowHeight=500\n", 20, 256, true, nullptr},
        {"garbage line\n[PerfTest]\nLatencyMs=30\n", 30, 256, false, "line 1: not a key=value line"},
        // Keys of another section are not ours.
        {"[Other]\nLatencyMs=50\n", 20, 256, false, nullptr},
    };
    TempFolder folder;
    const auto path = folder / "settings.ini";
    for (const Case& c : cases) {
        writeWholeFile(path, c.text);
        const auto read = loadLauncherSettings(path);
        EXPECT_EQ(read.settings.latencyMs, c.latency) << c.text;
        EXPECT_EQ(read.settings.asioBuffer, c.buffer) << c.text;
        // A buffer counts as chosen before only where the file names one that holds: else the setup
        // page takes the JACK server's own period.
        EXPECT_EQ(read.settings.asioBufferChosen,
                  c.warning == nullptr && std::string(c.text).find("AsioBuffer=") != std::string::npos)
            << c.text;
        EXPECT_EQ(read.settings.placementValid, c.placement) << c.text;
        if (c.warning != nullptr) {
            EXPECT_TRUE(mentions(read.warnings, c.warning)) << c.text;
            EXPECT_EQ(read.warnings.size(), 1u) << c.text << read.warnings.back();  // one message per fault
            EXPECT_TRUE(mentions(read.warnings, path.string())) << c.text;
        } else {
            EXPECT_TRUE(read.warnings.empty()) << c.text << read.warnings.front();
        }
    }
    // A settings file whose name has a line break is named quoted: its warning stays one line.
    const auto broken = folder / "settings\n.ini";
    writeWholeFile(broken, "[PerfTest]\nLatencyMs=4\n");
    const auto read = loadLauncherSettings(broken);
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0].rfind("\"" + folder.path().string() + "/settings\\n.ini\": line 2: LatencyMs 4", 0), 0u)
        << read.warnings[0];
    EXPECT_EQ(read.warnings[0].find('\n'), std::string::npos) << read.warnings[0];
}

TEST(LauncherSettings, ASubmissionAddressIsTakenOnlyInItsSafeForm) {
    const struct {
        const char* line;
        const char* kept;
        const char* warning;
    } cases[] = {
        {"SubmitUrl=https://results.example.org/p", "https://results.example.org/p", nullptr},
        {"SubmitUrl=\"http://127.0.0.1:8080/p\"", "http://127.0.0.1:8080/p", nullptr},
        {"SubmitUrl=", "", nullptr},
        {"SubmitUrl=http://results.example.org/p", "", "SubmitUrl 'http://results.example.org/p': plain http"},
        {"SubmitUrl=ftp://results.example.org/p", "", "nothing will be submitted there"},
    };
    TempFolder folder;
    const auto path = folder / "settings.ini";
    for (const auto& c : cases) {
        writeWholeFile(path, std::string("[PerfTest]\n") + c.line + "\n");
        const auto read = loadLauncherSettings(path);
        EXPECT_EQ(read.settings.submitUrl, c.kept) << c.line;
        if (c.warning != nullptr) {
            EXPECT_TRUE(mentions(read.warnings, c.warning)) << c.line;
            EXPECT_TRUE(mentions(read.warnings, path.string())) << c.line;
        } else {
            EXPECT_TRUE(read.warnings.empty()) << c.line << read.warnings.front();
        }
    }
}

TEST(LauncherSettings, SavingKeepsEveryOtherLineAndWritesThePlacementOnlyWhenValid) {
    TempFolder folder;
    const auto path = folder / "settings.ini";
    writeWholeFile(path, "; kept\n[Other]\nColour=blue\n\n[PerfTest]\nDevice=\"old\"\nCustom=1\n");
    LauncherSettings s;
    s.device = "JACK: default";
    ASSERT_EQ(saveLauncherSettings(path, s), "");
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text,
              "; kept\n[Other]\nColour=blue\n\n[PerfTest]\nDevice=\"JACK: default\"\nCustom=1\nDrive=\"\"\n"
              "TesterName=\"\"\nTesterEmail=\"\"\nLatencyMs=\"20\"\n");
}

// Lines other programs wrote with CR LF keep it; the launcher's lines follow the file's first line.
TEST(LauncherSettings, SavingKeepsEachLinesEnd) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"[Other]\r\nColour=blue\r\n[PerfTest]\r\nDevice=\"old\"\n",
         "[Other]\r\nColour=blue\r\n[PerfTest]\r\nDevice=\"new\"\n"},
        {"; mixed\n[Other]\r\nColour=blue\r\n", "; mixed\n[Other]\r\nColour=blue\r\n\n[PerfTest]\nDevice=\"new\"\n"},
        {"[Other]\r\nColour=blue\r\n",
         "[Other]\r\nColour=blue\r\n\r\n[PerfTest]\r\nDevice=\"new\"\r\n"},
    };
    for (const auto& c : cases) {
        sonnarius::app::ProfileDocument doc = sonnarius::app::ProfileDocument::parse(c.before);
        doc.set("PerfTest", "Device", "new");
        EXPECT_EQ(doc.text(), c.after) << c.before;
    }
    // Through the settings file itself.
    TempFolder folder;
    const auto path = folder / "settings.ini";
    writeWholeFile(path, "[Other]\r\nColour=blue\r\n");
    ASSERT_EQ(saveLauncherSettings(path, LauncherSettings{}), "");
    const std::string text = readWholeFile(path);
    EXPECT_EQ(text.rfind("[Other]\r\nColour=blue\r\n\r\n[PerfTest]\r\nDevice=\"\"\r\n", 0), 0u) << text;
    EXPECT_EQ(text.find("\r\n", text.size() - 2), text.size() - 2);
}

// A settings file that is a link to a file elsewhere (kept with other dotfiles) stays a link:
// the save replaces its target.
TEST(LauncherSettings, ALinkedFileStaysALinkAndItsTargetIsSaved) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "dotfiles");
    const auto target = folder / "dotfiles" / "perftest.ini";
    writeWholeFile(target, "[PerfTest]\nTesterName=\"Ann\"\n");
    const auto link = folder / "settings.ini";
    std::filesystem::create_symlink("dotfiles/perftest.ini", link);
    LauncherSettings s = loadLauncherSettings(link).settings;
    EXPECT_EQ(s.testerName, "Ann");
    s.testerName = "Bea";
    ASSERT_EQ(saveLauncherSettings(link, s), "");
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
    EXPECT_EQ(std::filesystem::read_symlink(link), "dotfiles/perftest.ini");
    EXPECT_EQ(loadLauncherSettings(target).settings.testerName, "Bea");
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(folder / "settings.ini").empty());
}

// A name saved by another program in another encoding is neither shown as nothing nor saved as
// nothing: each stray byte reads as U+FFFD, and the start says so.
TEST(LauncherSettings, ATextThatIsNotUtf8IsRepairedAndNamed) {
    TempFolder folder;
    const auto path = folder / "settings.ini";
    writeWholeFile(path, "[PerfTest]\nTesterName=J\xF6rg M\xFCller\nTesterEmail=a@b.de\n");
    const auto read = loadLauncherSettings(path);
    EXPECT_EQ(read.settings.testerName, "J\xEF\xBF\xBDrg M\xEF\xBF\xBDller");
    EXPECT_EQ(read.settings.testerEmail, "a@b.de");
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_NE(read.warnings[0].find(path.string() + ": line 2: TesterName holds bytes that are not UTF-8"), std::string::npos)
        << read.warnings[0];
    ASSERT_EQ(saveLauncherSettings(path, read.settings), "");
    EXPECT_NE(readWholeFile(path).find("TesterName=\"J\xEF\xBF\xBDrg M\xEF\xBF\xBDller\""), std::string::npos);
}

// The file holds the tester's name and address: a new one is the user's alone, and one the user
// made private (or shared) keeps its mode when a save replaces it.
TEST(LauncherSettings, ANewFileIsPrivateAndASavedOneKeepsItsMode) {
    const mode_t saved = ::umask(022);
    const struct {
        int before;  // -1: no file yet
        int after;
    } cases[] = {{-1, 0600}, {0600, 0600}, {0640, 0640}, {0644, 0644}};
    for (const auto& c : cases) {
        TempFolder folder;
        const auto path = folder / "settings.ini";
        if (c.before >= 0) {
            writeWholeFile(path, "[PerfTest]\nTesterEmail=\"a@b.de\"\n");
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
        }
        LauncherSettings s;
        s.testerEmail = "jm@example.org";
        ASSERT_EQ(saveLauncherSettings(path, s), "");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.after)) << std::oct << c.before;
    }
    ::umask(saved);
}

// A value is one line of the file: one with a line break in it (a drive's folder may have one) is
// saved empty, never split into a stray line that the next start reports and every save adds to.
TEST(LauncherSettings, AValueWithALineBreakIsSavedEmptyAndNeverSplitsTheFile) {
    TempFolder folder;
    const auto path = folder / "settings.ini";
    LauncherSettings s;
    s.drive = "/media/a\nb";
    s.device = "JACK: x\r\ny";
    s.testerName = "Organist";
    ASSERT_EQ(saveLauncherSettings(path, s), "");
    const std::string first = readWholeFile(path);
    const auto read = loadLauncherSettings(path);
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    EXPECT_EQ(read.settings.drive, "");
    EXPECT_EQ(read.settings.device, "");
    EXPECT_EQ(read.settings.testerName, "Organist");
    ASSERT_EQ(saveLauncherSettings(path, s), "");
    EXPECT_EQ(readWholeFile(path), first) << "a second save adds nothing";
}

TEST(LauncherSettings, AMissingFileGivesTheDefaultsAndAMissingFolderFailsTheSaveByName) {
    TempFolder folder;
    const auto missing = folder / "nowhere" / "settings.ini";
    const auto read = loadLauncherSettings(missing);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(read.settings.latencyMs, 20);
    const std::string error = saveLauncherSettings(missing, LauncherSettings{});
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
}

TEST(LauncherSettings, AFileThatCannotBeReadIsNeverOverwritten) {
    TempFolder folder;
    // A folder where the file should be: it exists but cannot be read as a file (also by the
    // administrator, who reads every file whatever its mode).
    const auto path = folder / "settings.ini";
    std::filesystem::create_directory(path);
    writeWholeFile(path / "inside", "kept");
    const auto read = loadLauncherSettings(path);
    EXPECT_FALSE(read.writable);
    EXPECT_TRUE(mentions(read.warnings, path.string()));
    const std::string error = saveLauncherSettings(path, LauncherSettings{});
    EXPECT_EQ(error, "cannot replace " + path.string() + ": it is a folder, not a regular file");
    EXPECT_EQ(readWholeFile(path / "inside"), "kept");
}

// A FIFO is refused without waiting on it, and a file larger than any settings file without reading
// it whole; either is left as it is. So is a file in UTF-16, and one with a NUL byte in it, whose
// value read up to the NUL was once taken cut ("TesterName=Probe<NUL>nul" as "Probe") without a
// word and saved cut: each is said with its file (and the NUL's line, as it stands), every value
// keeps its default, and neither the save nor anything else writes the file.
TEST(LauncherSettings, AFifoOrAnOversizedFileIsRefusedByWhatItIs) {
    TempFolder folder;
    const auto fifo = folder / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto large = folder / "large.ini";
    writeWholeFile(large, "[PerfTest]\nTesterName=Organist\n");
    std::filesystem::resize_file(large, (std::size_t{1} << 20) + 1);
    const std::string nul = "[PerfTest]\r\nDevice=JACK: default\r\nTesterName=Probe\0nul\r\n"s;
    const std::string endNul = "[PerfTest]\nDevice=JACK: default\n\0"s;
    const std::string utf16 = "\xFF\xFE[\0P\0]\0\n\0"s;
    const std::string longLine = "[PerfTest]\nTesterName=" + std::string(130, 'x') + "\0\n"s;
    const struct {
        std::string name;
        std::string bytes;  // empty: made above
        std::string reason;
    } rows[] = {
        {"fifo.ini", "", "not a regular file"},
        {"large.ini", "", "larger than 1048576 bytes"},
        {"nul.ini", nul, "holds a NUL byte on line 3 (\"TesterName=Probe\\u0000nul\"): a text document has none"},
        {"end-nul.ini", endNul, "holds a NUL byte on line 3 (\"\\u0000\"): a text document has none"},
        {"long.ini", longLine, "holds a NUL byte on line 2 (\"…" + std::string(40, 'x') + "\\u0000\"): a text document has none"},
        {"utf16.ini", utf16, "begins with a UTF-16LE byte-order mark: documents are read as UTF-8"},
    };
    for (const auto& row : rows) {
        const auto path = folder / row.name;
        if (!row.bytes.empty()) writeWholeFile(path, row.bytes);
        const auto read = loadLauncherSettings(path);
        EXPECT_FALSE(read.writable) << row.name;
        EXPECT_EQ(read.warnings, std::vector<std::string>{path.string() + ": cannot be read (" + row.reason +
                                                          "); the defaults are used, and the file is left as it is: what this run chooses "
                                                          "is not saved"})
            << row.name;
        EXPECT_EQ(read.settings.testerName, LauncherSettings{}.testerName) << row.name;
        EXPECT_EQ(read.settings.device, LauncherSettings{}.device) << row.name;
        if (row.bytes.empty()) continue;
        LauncherSettings chosen;
        chosen.testerName = "Probe";
        EXPECT_EQ(saveLauncherSettings(path, chosen),
                  path.string() + ": cannot be read (" + row.reason + "), so it is not overwritten")
            << row.name;
        EXPECT_TRUE(readWholeFile(path) == row.bytes) << row.name;
    }
    EXPECT_EQ(std::filesystem::file_size(large), (std::size_t{1} << 20) + 1);
}

TEST(LauncherSettings, LongTextsAreCutAt1023Utf16Units) {
    TempFolder folder;
    const auto path = folder / "settings.ini";
    // 1022 letters and one character outside the basic plane (two units) do not fit; 1022 and 'x' do.
    writeWholeFile(path, "[PerfTest]\nTesterName=" + std::string(1022, 'a') + "\xF0\x9D\x84\x9E" + "\nDevice=" +
                             std::string(1022, 'b') + "xyz\n");
    const auto read = loadLauncherSettings(path);
    EXPECT_EQ(read.settings.testerName, std::string(1022, 'a'));
    EXPECT_EQ(read.settings.device, std::string(1022, 'b') + "x");
}

TEST(LauncherSettings, TheDefaultFileLiesInThePerUserSettingsFolder) {
    TempFolder folder;
    sonnarius::fixtures::ScopedEnv appdata("APPDATA", nullptr);
    sonnarius::fixtures::ScopedEnv config("XDG_CONFIG_HOME", folder.path().c_str());
    const auto path = sonnarius::app::settingsFilePath();
    EXPECT_EQ(path, folder.path() / "Sonnarius" / "PerfTest" / "settings.ini");
    // Its folders are made when it is saved.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_EQ(saveLauncherSettings(path, LauncherSettings{}, true), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// A folder of the settings that cannot be made is said with the reason of the call that failed
// (a read-only home once read "system error 2 (No such file or directory)", the write's, for the
// mkdir's "Read-only file system"): here a file stands where a folder should be made.
TEST(LauncherSettings, AFolderThatCannotBeMadeIsSaidWithItsOwnReason) {
    TempFolder folder;
    writeWholeFile(folder / "Sonnarius", "a file");
    const auto path = folder / "Sonnarius" / "PerfTest" / "settings.ini";
    EXPECT_EQ(saveLauncherSettings(path, LauncherSettings{}, true),
              "cannot save " + path.string() + ": " + (folder / "Sonnarius").string() + " is a regular file, not a folder");
}

}  // namespace
