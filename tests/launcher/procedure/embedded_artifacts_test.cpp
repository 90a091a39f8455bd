// The embedded resources: whether a build carries them, their extraction into a work folder, and
// the self-check report of --check-embedded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "launcher/procedure/embedded_artifacts.h"
#include "launcher/procedure/work_folder.h"
#include "tests/support/common/temp_folder.h"
#include "tests/launcher/procedure/small_pack.h"

namespace sonnarius::procedure {
namespace {

namespace fs = std::filesystem;

using fixtures::resourceOf;

const std::vector<std::uint8_t>& packBytes() { return fixtures::smallPackEnvelope(); }

struct Resources {
    std::vector<std::uint8_t> host{'E', 'L', 'F', '!', 1, 2, 3};
    std::vector<std::uint8_t> piece{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    std::vector<std::uint8_t> broken{'S', 'N', 'P', 'F', 'L', 'Z', 'M', 'S'};
};

std::vector<std::string> reportKeys(const std::string& report) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string line = report.substr(start, end - start);
        keys.push_back(line.substr(0, line.find('=')));
        start = end + 2;
    }
    return keys;
}

TEST(EmbeddedArtifacts, SelfCheckReportsPerResourceSet) {
    Resources r;
    struct Case {
        const char* name;
        bool pack, host, piece, brokenPack;
        int exitCode;
        std::vector<std::string> keys;
        const char* failure;  // how the terminal's line begins
    };
    const std::vector<std::string> passing = {"embedded", "samples", "releases", "organ_json_bytes", "logic_json_bytes",
                                              "samples_b", "organ_json_b_bytes", "ratio_a", "ratio_b", "quality_a",
                                              "quality_b", "host_bytes", "midi_bytes", "removed", "ok"};
    const std::vector<Case> cases = {
        {"all present", true, true, true, false, 0, passing, ""},
        {"piece missing", true, true, false, false, 1, {"embedded", "ok"},
         "this build lacks its embedded player, test piece or data pack"},
        {"pack damaged", true, true, true, true, 1, {"embedded", "pack_error", "ok"}, "the embedded data pack: "},
    };
    for (const Case& c : cases) {
        fixtures::TempFolder tmp;
        EmbeddedArtifacts a;
        if (c.pack) a.pack = resourceOf(c.brokenPack ? r.broken : packBytes());
        if (c.host) a.host = resourceOf(r.host);
        if (c.piece) a.piece = resourceOf(r.piece);
        pack::DataPackStore store(a.pack);
        std::string failure;
        SelfCheckReport check(tmp / "report.txt");
        EXPECT_EQ(checkEmbedded(check, a, store, failure), c.exitCode) << c.name;
        EXPECT_TRUE(failure.starts_with(c.failure) && failure.empty() == (c.exitCode == 0)) << c.name << ": " << failure;
        const std::string report = fixtures::readWholeFile(tmp / "report.txt");
        EXPECT_EQ(reportKeys(report), c.keys) << c.name << "\n" << report;
        EXPECT_EQ(report.ends_with(c.exitCode == 0 ? "ok=1\r\n" : "ok=0\r\n"), true) << report;
        if (c.exitCode == 0) {
            EXPECT_NE(report.find("\r\nratio_b=0.530000,0.220000\r\n"), std::string::npos) << report;
            EXPECT_NE(report.find("\r\nhost_bytes=7\r\nmidi_bytes=8\r\nremoved=1\r\n"), std::string::npos) << report;
        }
        // Only the report is left: the scratch folder was the check's own.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1) << c.name;
    }
}

// The check's scratch folder holds a test copy of the player while the check runs: marked as this
// process's and locked, as a test's work folder is, so that a sweep beside the report keeps it
// while the check lives and removes it once a killed check left it (work_folder_test.cpp). It had
// no mark, and stayed for good after a kill.
TEST(EmbeddedArtifacts, TheScratchFolderIsMarkedAndLockedWhileTheCheckUsesIt) {
    Resources r;
    fixtures::TempFolder tmp;
    std::vector<fs::path> seen;
    std::vector<std::string> marks;
    std::size_t sweptWhileInUse = 0;
    EmbeddedArtifacts a{resourceOf(packBytes()), {}, resourceOf(r.piece)};
    const pack::PackResource host = resourceOf(r.host);
    a.host = [&]() {
        for (const auto& entry : fs::directory_iterator(tmp.path())) {
            if (!entry.path().filename().string().starts_with(kCheckFolderPrefix)) continue;
            seen.push_back(entry.path());
            const fs::path mark = entry.path() / kWorkFolderMark;
            marks.push_back(fs::exists(mark) ? fixtures::readWholeFile(mark) : "(no mark)");
            sweptWhileInUse += removeStaleWorkFolders(tmp.path()).size();
        }
        return host();
    };
    pack::DataPackStore store(a.pack);
    std::string failure;
    SelfCheckReport report(tmp / "report.txt");
    EXPECT_EQ(checkEmbedded(report, a, store, failure), 0) << failure;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(marks[0], ownerMark(static_cast<int>(::getpid())));
    EXPECT_EQ(sweptWhileInUse, 0u) << "the folder of a check under way stays";
    EXPECT_FALSE(fs::exists(seen[0]));
}

// A second termination signal ends the process at once, wherever the check is: the report was
// written only at the check's end, so such an ending left none. The ending now writes what was
// checked so far, marked incomplete and failed.
TEST(EmbeddedArtifacts, AnEndingAtOnceWritesWhatWasCheckedMarkedIncomplete) {
    Resources r;
    fixtures::TempFolder tmp;
    SelfCheckReport report(tmp / "report.txt");
    std::vector<std::string> endingLines;
    EmbeddedArtifacts a{resourceOf(packBytes()), {}, resourceOf(r.piece)};
    const pack::PackResource host = resourceOf(r.host);
    // The ending comes while the player is written out into the scratch folder.
    a.host = [&]() {
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            if (entry.path().filename().string().starts_with(kCheckFolderPrefix) && endingLines.empty())
                endingLines = report.writeAtEnding();
        return host();
    };
    pack::DataPackStore store(a.pack);
    std::string failure;
    EXPECT_EQ(checkEmbedded(report, a, store, failure), 0) << failure;
    EXPECT_EQ(endingLines, std::vector<std::string>{"the self-check report of what was checked was saved as the "
                                                    "process ended: " + (tmp / "report.txt").string()});
    // What the ending wrote stands: an ending at once ends the process, so no later write of the
    // check's own may come after it.
    const std::string written = fixtures::readWholeFile(tmp / "report.txt");
    EXPECT_EQ(reportKeys(written),
              (std::vector<std::string>{"embedded", "samples", "releases", "organ_json_bytes", "logic_json_bytes",
                                        "samples_b", "organ_json_b_bytes", "ratio_a", "ratio_b", "quality_a",
                                        "quality_b", "incomplete", "ok"}))
        << written;
    EXPECT_TRUE(written.ends_with("\r\nincomplete=ended at once by a second termination signal\r\nok=0\r\n"))
        << written;
}

TEST(EmbeddedArtifacts, AReportBesideAFileFailsTheCheck) {
    Resources r;
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "file", "not a folder");
    EmbeddedArtifacts a{resourceOf(packBytes()), resourceOf(r.host), resourceOf(r.piece)};
    pack::DataPackStore store(a.pack);
    std::string failure;
    SelfCheckReport report(tmp / "file" / "report.txt");
    EXPECT_EQ(checkEmbedded(report, a, store, failure), 1);
    EXPECT_EQ(failure, "") << "the report not written was said where it failed";
    EXPECT_FALSE(fs::exists(tmp / "file" / "report.txt"));
}

TEST(EmbeddedArtifacts, ExtractionWritesAPrivateProgramAndReplacesEarlierFiles) {
    Resources r;
    fixtures::TempFolder tmp;
    EmbeddedArtifacts a{resourceOf(packBytes()), resourceOf(r.host), resourceOf(r.piece)};
    EngineSettings s;
    s.workFolder = (tmp / "work").string();
    std::string error;
    ASSERT_TRUE(extractArtifacts(s, a, error)) << error;
    EXPECT_EQ(s.hostProgram, (tmp / "work" / "SonnariusPerfHost").string());
    EXPECT_EQ(s.midiFile, (tmp / "work" / "load.mid").string());
    EXPECT_EQ(fs::status(s.hostProgram).permissions() & fs::perms::all, fs::perms::owner_all);
    r.host.assign({'n', 'e', 'w'});
    ASSERT_TRUE(extractArtifacts(s, a, error)) << error;
    EXPECT_EQ(fixtures::readWholeFile(s.hostProgram), "new");
    // A link planted where the piece goes is replaced, never followed: what it names is untouched.
    fs::remove(s.midiFile);
    fixtures::writeWholeFile(tmp / "elsewhere", "the user's");
    fs::create_symlink(tmp / "elsewhere", s.midiFile);
    ASSERT_TRUE(extractArtifacts(s, a, error)) << error;
    EXPECT_FALSE(fs::is_symlink(s.midiFile));
    EXPECT_EQ(fixtures::readWholeFile(tmp / "elsewhere"), "the user's");
    a.host = {};
    EXPECT_FALSE(extractArtifacts(s, a, error));
    EXPECT_EQ(error, "resource missing");
}

TEST(EmbeddedArtifacts, CountsQualityValuesInTheirRange) {
    std::vector<pack::PackSample> samples(5);
    samples[0].quality = -66.0f;
    samples[1].quality = -199.0f;
    samples[2].quality = -100.0f;
    samples[3].quality = -20.0f;
    EXPECT_EQ(countQualityValues(samples), (std::pair<std::uint64_t, std::uint64_t>{4, 2}));
}

}  // namespace
}  // namespace sonnarius::procedure
