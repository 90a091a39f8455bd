// What an organ's load takes and leaves out, decided by its load rules for every program: the
// rank folders, the dampers from the organ's document, and the pipes said in the player's words,
// whether the recordings load or only their headers are read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/base/start_log_file.h"
#include "player/loading/organ_load_rules.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_options.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius;
using organ::Organ;

namespace {

TEST(RankFolders, OnlyUsableRelativeFoldersThatExistAreLoaded) {
    fixtures::TempFolder root;
    for (const char* folder : {"A", "B", "C", "sub/D"}) std::filesystem::create_directories(root / folder);
    struct Case {
        std::string samplePath;
        std::string refusal;  // empty: kept
    };
    const std::string where = "is not a folder under the sample root";
    const Case cases[] = {
        {"A", ""},
        {"", "it names no samplePath, the folder of its recordings under the sample root"},
        {"/abs", "its samplePath \"/abs\" " + where},
        {"../A", "its samplePath \"../A\" leaves the sample root"},
        {"..\\A", "its samplePath \"..\\A\" leaves the sample root"},
        {"A/../B", "its samplePath \"A/../B\" leaves the sample root"},
        {"missing", "its folder " + (root / "missing").string() + " is not there"},
        {"sub\\D", ""},
        {"B", ""},
        {(root / "C").string(), "its samplePath \"" + (root / "C").string() + "\" " + where}};
    Organ organ;
    int id = 10;
    for (const Case& c : cases) {
        organ.ranks[id].id = id;
        organ.ranks[id].name = "R" + std::to_string(id);
        organ.ranks[id].samplePath = c.samplePath;
        ++id;
    }
    const auto folders = loading::selectRankFolders(organ, root.path(), 0xFFFFFFFFu);
    std::vector<std::int32_t> ids;
    for (const auto& f : folders) ids.push_back(f.rankId);
    std::vector<std::int32_t> expected;
    std::vector<std::string> said;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        if (cases[i].refusal.empty())
            expected.push_back(10 + i);
        else
            said.push_back("Rank " + std::to_string(10 + i) + " (R" + std::to_string(10 + i) +
                           "): not loaded: " + cases[i].refusal);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(folders[1].folder, root.path() / "sub/D");

    // The load rules take the same folders and say each rank they leave out; maxstops=1 keeps the
    // lowest rank id with a usable folder, and says so.
    for (const std::uint32_t maxStops : {0xFFFFFFFFu, 1u}) {
        std::vector<std::string> lines;
        const std::filesystem::path sampleRoot = root.path();
        loading::OrganLoadRules::Setup setup;
        setup.organ = &organ;
        setup.sampleRoot = &sampleRoot;
        setup.maxStops = maxStops;
        setup.say = [&lines](const std::string& line) { lines.push_back(line); };
        const loading::OrganLoadRules rules(setup);
        std::vector<std::int32_t> taken;
        for (const auto& f : rules.folders()) taken.push_back(f.rankId);
        std::vector<std::string> expectedLines = said;
        if (maxStops == 1) expectedLines.push_back("maxstops=1 loads the first 1 rank folders: ranks 17, 18 not loaded");
        EXPECT_EQ(taken, maxStops == 1 ? std::vector<std::int32_t>{10} : expected);
        EXPECT_EQ(lines, expectedLines);
    }
    const auto one = loading::selectRankFolders(organ, root.path(), 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].rankId, 10);

    Organ none;
    none.ranks[1].samplePath = "..";
    try {
        loading::selectRankFolders(none, root.path(), 0xFFFFFFFFu);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "No playable rank folders referenced by organ JSON: check samplePath in ranks and the sample "
                     "root directory");
    }
}

TEST(Dampers, TheLineOnLoopedPipesWithoutADamperNamesTheRankAndWhy) {
    organ::OrganRank rank;
    rank.id = 104;
    rank.name = "Gedackt 8'";
    EXPECT_EQ(loading::loopedWithoutDamperLine(rank, {36, 37, 96}),
              "Rank 104 (Gedackt 8'): 3 pipes dropped (MIDI 36..96): a looped Main recording without releases R0, R1, "
              "R2 plays only on a rank with a damper, and this rank has none");
    EXPECT_EQ(loading::loopedWithoutDamperLine(rank, {60}),
              "Rank 104 (Gedackt 8'): 1 pipe dropped (MIDI 60): a looped Main recording without releases R0, R1, R2 "
              "plays only on a rank with a damper, and this rank has none");
}

// A rank of looped Mains without releases, and one of pipes that list only some releases, in one
// organ whose document gives the first rank a damper or not (or a damper section that cannot be
// read). Its rules drop the looped rank without a damper and say so, and say the same whether
// they load the recordings or read only their headers; without the recordings, only the
// document's rule is said.
struct TwoRankOrgan {
    fixtures::TempFolder folder;
    Organ organ;
    TwoRankOrgan() {
        snstream::setStreamDefaults();
        organ.perspectives = {{"close", "Close", "Close"}};
        for (const int id : {101, 102}) {
            organ::OrganRank& rank = organ.ranks[id];
            rank.id = id;
            rank.name = id == 101 ? "Flute 8'" : "Octave 4'";
            rank.samplePath = "R" + std::to_string(id);
            for (const int note : {36, 37}) {
                for (const char* layer : {"Main", "R0"}) {
                    if (id == 101 && std::string(layer) == "R0") continue;
                    fixtures::WavSpec spec;
                    spec.frames = 4000;
                    spec.loops = {{100, 3000}};
                    const std::string rel = rank.samplePath + "/" + layer + "/" + std::to_string(note) + ".wav";
                    std::filesystem::create_directories((folder / rel).parent_path());
                    fixtures::writePcm24Wav(folder / rel, spec);
                    rank.pipes[note].note = note;
                    rank.pipes[note].layers[layer]["close"] = rel;
                }
            }
        }
    }
    ~TwoRankOrgan() { snstream::pageCache().stopService(); }
};

TEST(OrganLoadRules, TheDampersOfTheDocumentDecideAndTheCheckSaysWhatTheLoadLeavesOut) {
    TwoRankOrgan o;
    const std::string dropped =
        "Rank 101 (Flute 8'): 2 pipes dropped (MIDI 36..37): a looped Main recording without releases R0, R1, R2 "
        "plays only on a rank with a damper, and this rank has none";
    const std::string incomplete =
        "Rank 102 (Octave 4'): not loaded for incomplete releases (a pipe has all three releases R0, R1, R2 or "
        "none): MIDI 36 in close (lists R0), MIDI 37 in close (lists R0)";
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> said;
        std::size_t pipes;  // of the first rank
    };
    const Case cases[] = {
        {"no damper", R"({"ranks": [{"id": 101}]})", {dropped, incomplete}, 0},
        {"a damper", R"({"ranks": [{"id": 101, "damper": {"decayMs": 80}}]})", {incomplete}, 2},
        {"a damper section that cannot be read", R"({"ranks": [3]})", {"", dropped, incomplete}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> said;
        const std::filesystem::path root = o.folder.path();
        loading::OrganLoadRules::Setup setup;
        setup.organ = &o.organ;
        setup.organDocument = &c.document;
        setup.sampleRoot = &root;
        setup.say = [&said](const std::string& line) { said.push_back(line); };
        const loading::OrganLoadRules rules(setup);
        ASSERT_EQ(rules.folders().size(), 2u);
        // The check reads the headers alone and says what the load will leave out (here, without
        // a damper, every pipe: the load would stop) ...
        const loading::OrganLoadCheck checked = rules.check();
        EXPECT_EQ(checked.stop, c.pipes == 0 ? loading::kNoPlayableNotes : "");
        EXPECT_EQ(checked.rate, c.pipes == 0 ? 0u : 48000u);
        EXPECT_EQ(checked.ranks.at(101).notes.size(), c.pipes);
        EXPECT_EQ(checked.pipes, c.pipes);
        std::vector<std::string> expected = c.said;
        if (!expected.empty() && expected[0].empty()) {
            ASSERT_FALSE(said.empty());
            EXPECT_EQ(said[0].rfind("Damper settings: ", 0), 0u) << said[0];
            expected[0] = said[0];
        }
        EXPECT_EQ(said, expected);
        // ... which then leaves out the same, without a word more.
        for (const auto& f : rules.folders()) {
            loading::RankLoadSettings settings;
            settings.choice = loading::streamingChoiceFor("allram");
            const loading::RankSamples loaded = rules.loadRank(f.rankId, settings);
            EXPECT_EQ(loaded.notes.size(), checked.ranks.at(f.rankId).notes.size()) << f.rankId;
        }
        EXPECT_EQ(said, expected);
    }
    // Without the recordings: the document's rule alone, and nothing read.
    std::vector<std::string> said;
    const std::string document = R"({"ranks": []})";
    loading::OrganLoadRules::Setup setup;
    setup.organ = &o.organ;
    setup.organDocument = &document;
    setup.say = [&said](const std::string& line) { said.push_back(line); };
    const loading::OrganLoadRules rules(setup);
    const loading::OrganLoadCheck checked = rules.check();
    EXPECT_EQ(checked.stop, "");
    for (const auto& [id, rank] : checked.ranks) EXPECT_TRUE(rank.notes.empty()) << id;
    EXPECT_EQ(said, std::vector<std::string>{incomplete});
}

// Every reason the load stops is found by the check before a sample loads, in the words every
// program says: the rate carried from rank to rank as the load carries it, a recording that
// cannot be read named with its pipe, a reference that leaves the sample root named with its pipe.
TEST(OrganLoadRules, TheCheckFindsWhereTheLoadStopsInItsWords) {
    const std::string where = " | Perspective: Close | Note: C2 (MIDI 36) | Layer: ";
    struct Case {
        const char* name;
        std::function<void(TwoRankOrgan&)> damage;
        std::function<std::string(const TwoRankOrgan&)> stop;
    };
    const auto file = [](const TwoRankOrgan& o, const char* rel) { return (o.folder / rel).string(); };
    const Case cases[] = {
        {"ranks recorded at two rates",
         [](TwoRankOrgan& o) {
             for (const int note : {36, 37}) {
                 fixtures::WavSpec spec;
                 spec.frames = 20000;
                 spec.rate = 44100;
                 spec.loops = {{4000, 16000}};
                 for (const char* layer : {"Main", "R0"})
                     fixtures::writePcm24Wav(o.folder / ("R102/" + std::string(layer) + "/" + std::to_string(note) + ".wav"),
                                             spec);
                 // Rank 102 plays: its pipes list all three releases.
                 for (const char* layer : {"R1", "R2"}) o.organ.ranks[102].pipes[note].layers[layer]["close"] =
                     "R102/R0/" + std::to_string(note) + ".wav";
             }
         },
         [file](const TwoRankOrgan& o) {
             return "Mixed sample rates are not supported: " + file(o, "R102/Main/36.wav") +
                    " is recorded at 44100 Hz, the recordings loaded before it at 48000 Hz";
         }},
        {"a missing Main",
         [](TwoRankOrgan& o) { std::filesystem::remove(o.folder / "R101/Main/36.wav"); },
         [file, where](const TwoRankOrgan& o) {
             return "Sample error: cannot open " + file(o, "R101/Main/36.wav") +
                    ": No such file or directory\nRegister: R101" + where + "Main\nFile: " + file(o, "R101/Main/36.wav");
         }},
        {"a reference that leaves the sample root",
         [](TwoRankOrgan& o) { o.organ.ranks[101].pipes[36].layers["Main"]["close"] = "../x.wav"; },
         [where](const TwoRankOrgan&) {
             return "Sample error: Organ sample reference leaves sample root\nRegister: R101" + where +
                    "Main\nFile: ../x.wav";
         }},
        {"no rank folder",
         [](TwoRankOrgan& o) {
             for (auto& [id, rank] : o.organ.ranks) rank.samplePath = "gone";
         },
         [](const TwoRankOrgan&) { return std::string(loading::kNoRankFolders); }},
        {"no pipe left to play",
         [](TwoRankOrgan& o) { o.organ.ranks[101].pipes.clear(); },
         [](const TwoRankOrgan&) { return std::string(loading::kNoPlayableNotes); }},
    };
    // Rank 101's looped Mains play on its damper, at 48 kHz; rank 102's pipes lack releases.
    const std::string document = R"({"ranks": [{"id": 101, "damper": {"decayMs": 80}}]})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRankOrgan o;
        c.damage(o);
        fixtures::TempFolder logFolder;
        fixtures::ScopedProcessServices services(nullptr, logFolder / base::kStartLogFileName);
        const std::filesystem::path root = o.folder.path();
        loading::OrganLoadRules::Setup setup;
        setup.organ = &o.organ;
        setup.organDocument = &document;
        setup.sampleRoot = &root;
        const loading::OrganLoadRules rules(setup);
        const std::string stop = c.stop(o);
        EXPECT_EQ(rules.check().stop, stop);
        // A recording's stop is the start log's sample error, as the load logs one.
        const std::filesystem::path logFile = logFolder / base::kStartLogFileName;
        const std::string log = std::filesystem::exists(logFile) ? fixtures::readWholeFile(logFile) : std::string();
        const bool sample = stop.rfind("Sample error: ", 0) == 0;
        EXPECT_EQ(log.find("SAMPLE ERROR: " + stop.substr(0, stop.find('\n'))) != std::string::npos, sample) << log;
    }
}

// A rank the rules leave out is never loaded behind them, and no rank loads before the check.
TEST(OrganLoadRules, ARankLoadsOnlyAfterTheCheckAndOnlyWhenTheRulesTakeIt) {
    TwoRankOrgan o;
    o.organ.ranks[102].samplePath = "missing";
    const std::filesystem::path root = o.folder.path();
    const std::string document = R"({"ranks": [{"id": 101, "damper": {"decayMs": 80}}]})";
    loading::OrganLoadRules::Setup setup;
    setup.organ = &o.organ;
    setup.organDocument = &document;
    setup.sampleRoot = &root;
    const loading::OrganLoadRules rules(setup);
    EXPECT_FALSE(rules.loads(102));
    EXPECT_THROW(rules.loadRank(101, loading::RankLoadSettings{}), std::logic_error);
    EXPECT_EQ(rules.check().stop, "");
    EXPECT_EQ(rules.loadRank(101, loading::RankLoadSettings{}).notes.size(), 2u);
    EXPECT_THROW(rules.loadRank(102, loading::RankLoadSettings{}), std::logic_error);
}

}  // namespace
