// Every rule by which the player leaves a rank, a pipe or a noise out of an organ holds in sntool
// render and is said by sntool organ, tuning and stream-sim, in the player's words, each started as
// a user starts it: they load and check through the one set of load rules, whose check says it once
// before a rank loads. Render played a looped rank without a damper that the player drops, sntool
// organ said nothing of it, a pipe without its Main was dropped by all of them without a word, and
// stream-sim named one perspective of a pipe that the others named in both.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/note_piece.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/tools/one_rank_organ.h"

namespace sonnarius {
namespace {

// One rank of the demo organ that plays, and beside it one rank for each rule, each left out by
// its rule; the blower's recording is damaged.
class LeaveOutRules : public ::testing::Test {
protected:
    struct Rule {
        const char* name;
        std::string rank;  // its organ.json object; empty for a rule on noises
        std::function<void(const std::filesystem::path& folder)> files;
        std::string said;  // the line each program says (a noise's: its beginning)
        bool document = false;  // the organ's document alone decides it
    };

    // A rank of one pipe (MIDI 60, or `note` in a rank of the whole MIDI range) whose layers list a
    // file in close, and in rear too where `bothPerspectives` says.
    static std::string rankText(int id, const std::string& name, const std::string& samplePath,
                                const std::vector<std::pair<std::string, std::string>>& layers,
                                bool bothPerspectives = false, int note = 60) {
        std::string text = "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name + "\", \"samplePath\": \"" +
                           samplePath + "\", \"divisionId\": \"HW\", \"baseHarm\": 8, \"lowNote\": " +
                           (note == 60 ? "36" : "0") + ", \"highNote\": " + (note == 60 ? "96" : "127") +
                           ", \"pipes\": [{\"note\": " + std::to_string(note) + ", \"layers\": {";
        for (std::size_t i = 0; i < layers.size(); ++i) {
            text += std::string(i == 0 ? "" : ", ") + "\"" + layers[i].first + "\": {\"files\": {\"close\": \"" +
                    layers[i].second + "\"";
            if (bothPerspectives) text += ", \"rear\": \"" + layers[i].second + "\"";
            text += "}}";
        }
        return text + "}}]}";
    }
    static std::string principal(const char* layer) { return std::string("Principal8/Close/") + layer + "/060.wav"; }
    static void recording(const std::filesystem::path& file, std::vector<fixtures::WavLoop> loops) {
        std::filesystem::create_directories(file.parent_path());
        fixtures::WavSpec spec;
        spec.frames = 12000;
        spec.loops = std::move(loops);
        fixtures::writePcm24Wav(file, spec);
    }
    static std::vector<std::pair<std::string, std::string>> fullSet(const std::string& main) {
        return {{"Main", main}, {"R0", principal("R0")}, {"R1", principal("R1")}, {"R2", principal("R2")}};
    }

    std::vector<Rule> rules() const {
        const std::string sample = " | Perspective: Close | Note: C4 (MIDI 60) | Layer: ";
        return {
            {"a rank whose folder is not there",
             rankText(102, "Folderless 8'", "Missing", fullSet(principal("Main"))),
             {},
             "Rank 102 (Folderless 8'): not loaded: its folder ./Missing is not there"},
            {"a looped Main without releases on a rank without a damper",
             rankText(103, "Looped 8'", "Principal8", {{"Main", principal("Main")}}),
             {},
             "Rank 103 (Looped 8'): 1 pipe dropped (MIDI 60): a looped Main recording without releases R0, R1, R2 "
             "plays only on a rank with a damper, and this rank has none"},
            {"a pipe that lists only some releases",
             rankText(104, "Incomplete 8'", "Principal8", {{"Main", principal("Main")}, {"R0", principal("R0")}},
                      true),
             {},
             "Rank 104 (Incomplete 8'): not loaded for incomplete releases (a pipe has all three releases R0, R1, R2 "
             "or none): MIDI 60 in close (lists R0), MIDI 60 in rear (lists R0)",
             true},
            {"a pipe that lists no Main",
             rankText(108, "Mainless 8'", "Principal8",
                      {{"R0", principal("R0")}, {"R1", principal("R1")}, {"R2", principal("R2")}}, true),
             {},
             "Rank 108 (Mainless 8'): not loaded without a Main recording (a pipe sounds from its Main, with all three "
             "releases or none): MIDI 60 in close (lists R0, R1, R2), MIDI 60 in rear (lists R0, R1, R2)",
             true},
            {"a pipe outside the notes the player plays",
             rankText(109, "Low 8'", "Principal8", fullSet(principal("Main")), false, 30),
             {},
             "Rank 109 (Low 8'): not loaded outside MIDI 36..96, the notes the player plays: MIDI 30",
             true},
            {"a Main with releases but no loop",
             rankText(105, "Unlooped 8'", "Rank105", fullSet("Rank105/Close/Main/060.wav")),
             [](const std::filesystem::path& f) { recording(f / "Rank105/Close/Main/060.wav", {}); },
             "Sample refused: a Main with releases has no loop to sustain on | Register: Rank105" + sample +
                 "Main | File: ./Rank105/Close/Main/060.wav"},
            {"loops no crossfade can play",
             rankText(106, "Tight 8'", "Rank106", fullSet("Rank106/Close/Main/060.wav")),
             [](const std::filesystem::path& f) { recording(f / "Rank106/Close/Main/060.wav", {{0, 9000}}); },
             "Sample refused: cannot crossfade at loop markers | Register: Rank106" + sample +
                 "Main | File: ./Rank106/Close/Main/060.wav"},
            {"half a tremulant pair",
             [] {
                 auto layers = fullSet(principal("Main"));
                 layers.emplace_back("Tr", principal("Main"));
                 return rankText(107, "Tremulant 8'", "Rank107", layers);
             }(),
             [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "Rank107"); },
             "Sample refused: a tremulant pair without its RTr | Register: Rank107" + sample + "Tr | File: ./" +
                 principal("Main")},
            {"a noise whose recording cannot be read", "",
             [](const std::filesystem::path& f) { fixtures::writeWholeFile(f / "noises/blower.wav", "not a WAV"); },
             "Noise left out: blower / on / close: "},
        };
    }

    // The demo organ's rank 101 (notes 36, 48, ..., 96) with each rule's rank beside it.
    void SetUp() override {
        demo::DemoOrganOptions options;
        options.ranks = 1;
        options.perspectives = 2;
        options.noteStep = 12;
        options.mainSeconds = 0.25;
        options.releaseSeconds = 0.2;
        options.releaseDecaySeconds = 0;
        demo::writeDemoOrgan(organ_.path(), options);
        std::string organ = fixtures::readWholeFile(organ_ / "organ.json");
        const std::string ranks = "\"ranks\": [";
        const std::size_t at = organ.find(ranks);
        ASSERT_NE(at, std::string::npos);
        std::string added;
        for (const Rule& rule : rules()) {
            if (!rule.rank.empty()) added += rule.rank + ", ";
            if (rule.files) rule.files(organ_.path());
        }
        organ.insert(at + ranks.size(), added);
        fixtures::writeWholeFile(organ_ / "organ.json", organ);
        fixtures::writeWholeFile(organ_ / "piece.mid", [] {
            const std::vector<std::uint8_t> bytes = fixtures::notesPiece({{1, 60}});
            return std::string(bytes.begin(), bytes.end());
        }());
        fixtures::writeWholeFile(organ_ / "stops.txt", "stop stop101 on @0ms\non 60 @0ms\noff 60 @300ms\n");
    }

    fixtures::TempFolder organ_;
};

TEST_F(LeaveOutRules, ThePlayerRenderAndSntoolOrganLeaveOutAndSayAlike) {
    const ProgramRan played =
        runProgramIn(organ_.path(), build_tree::perfHost,
                     {".", "-1", "wasapi", "0", "midionly", "1", "mainstream", "organjson=organ.json",
                      "logicjson=logic.json", "midibench=piece.mid", "speed=1", "audiodevice=null",
                      "wasapimode=exclusive", "refstops=100"});
    const ProgramRan rendered =
        runProgramIn(organ_.path(), build_tree::sntool,
                     {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "stops.txt",
                      "--out", "out.wav"});
    const ProgramRan checked = runProgramIn(organ_.path(), build_tree::sntool, {"organ", "organ.json", "--sample-root", "."});
    const ProgramRan tuned = runProgramIn(organ_.path(), build_tree::sntool, {"tuning", "organ.json", "--sample-root", "."});
    const ProgramRan simulated = runProgramIn(
        organ_.path(), build_tree::sntool, {"stream-sim", "--organ", "organ.json", "--sample-root", ".", "--seconds", "1"});
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_EQ(tuned.exitCode, 0) << tuned.err;
    EXPECT_EQ(simulated.exitCode, 0) << simulated.err;
    const std::string startLog = fixtures::readWholeFile(organ_ / "SonnariusStart_v140.log");
    for (const Rule& rule : rules()) {
        SCOPED_TRACE(rule.name);
        // Said once, before the first rank loads.
        const std::size_t said = played.err.find(rule.said);
        EXPECT_NE(said, std::string::npos) << "the player\n" << played.err;
        if (!rule.rank.empty()) {
            EXPECT_EQ(played.err.find(rule.said, said + 1), std::string::npos) << "said twice\n" << played.err;
            EXPECT_LT(said, played.err.find("Loading rank")) << played.err;
        }
        EXPECT_NE(startLog.find(rule.said), std::string::npos) << "the player's start log";
        EXPECT_NE(rendered.err.find(rule.said), std::string::npos) << "sntool render\n" << rendered.err;
        EXPECT_NE(checked.err.find(rule.said), std::string::npos) << "sntool organ\n" << checked.err;
        // The noises are the player's, render's and organ's: tuning and the simulation leave them be.
        if (rule.rank.empty()) continue;
        EXPECT_NE(tuned.err.find(rule.said), std::string::npos) << "sntool tuning\n" << tuned.err;
        EXPECT_NE(simulated.err.find(rule.said), std::string::npos) << "sntool stream-sim\n" << simulated.err;
    }
    // Render plays what the player plays: rank 101's six pipes and the one whose tremulant pair is
    // left out, none of the pipes the rules drop.
    EXPECT_NE(rendered.err.find("loaded 7 pipes"), std::string::npos) << rendered.err;
    // Without the recordings sntool organ judges the document alone, and says that it did.
    const ProgramRan documentOnly = runProgramIn(organ_.path(), build_tree::sntool, {"organ", "organ.json"});
    EXPECT_EQ(documentOnly.exitCode, 0) << documentOnly.err;
    std::string byDocument;
    for (const Rule& rule : rules())
        if (rule.document) byDocument += rule.said + "\n";
    EXPECT_EQ(documentOnly.err,
              byDocument + "the recordings were not read: with --sample-root DIR the rules that read them are checked "
                           "too\n");
}

}  // namespace
}  // namespace sonnarius
