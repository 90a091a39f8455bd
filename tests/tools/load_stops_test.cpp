// Where the player stops loading an organ, every program that loads or checks one stops too, before
// any sample loads, and says why in the same words, each started as a user starts it. sntool organ
// and tuning passed an organ of two sample rates that the player refused, and a missing recording
// was said four ways by seven programs.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/common/build_tree.h"
#include "tests/support/common/note_piece.h"
#include "tests/tools/one_rank_organ.h"

namespace sonnarius {
namespace {

// One way to break an organ and the text it must lead to. The damage is applied to a freshly
// written, intact organ, and the stop is searched for word by word inside each program's own
// frame, so it carries no final newline.
struct StopCase {
    const char* name;
    std::function<void(const std::filesystem::path& organ)> damage;
    std::string stop;  // the reason every program gives
};

// Builds the three-line form of a sample error. Register, perspective and note are fixed, so it
// fits only cases that break the pipe of note 36 in Principal8.
std::string sampleError(const std::string& why, const std::string& layer, const std::string& file) {
    return "Sample error: " + why + "\nRegister: Principal8 | Perspective: Close | Note: C2 (MIDI 36) | Layer: " +
           layer + "\nFile: " + file;
}

// Replaces the first occurrence only. The assertion leaves this helper but not its caller, so
// after a miss the test is already marked failed and still goes on with the organ undamaged.
void replaceInFile(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = fixtures::readWholeFile(file);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    fixtures::writeWholeFile(file, text);
}

// Two ranks are the least that lets one be recorded at another rate than the one loaded before it.
// The short recordings keep each case cheap, as every one writes its own organ.
demo::DemoOrganOptions twoRanks(unsigned rate) {
    demo::DemoOrganOptions options;
    options.ranks = 2;
    options.noteStep = 12;
    options.sampleRate = rate;
    options.mainSeconds = 0.25;
    options.releaseSeconds = 0.2;
    options.releaseDecaySeconds = 0;
    options.noises = false;
    return options;
}

std::vector<StopCase> stopCases() {
    // Starts with "./" because the programs get "." as the sample root and put it before the path
    // in their messages; joined to the organ folder it still names the same file. The lambdas
    // capture it by value, as they are called after this function has returned.
    const std::string attack = "./Principal8/Close/Main/036.wav";
    return {
        {"ranks recorded at 44.1 and 48 kHz",
         [](const std::filesystem::path& organ) {
             // A second organ, equal but for its rate, supplies the Octave4 folder. Principal8
             // stays at 48000 Hz and is loaded first, so the message blames the 44100 Hz file.
             fixtures::TempFolder other;
             fixtures::writeDemoOrgan(other.path(), twoRanks(44100));
             // The old folder has to go first: a recursive copy without an overwrite option fails
             // on files that already exist.
             std::filesystem::remove_all(organ / "Octave4");
             std::filesystem::copy(other / "Octave4", organ / "Octave4", std::filesystem::copy_options::recursive);
         },
         "Mixed sample rates are not supported: ./Octave4/Close/Main/036.wav is recorded at 44100 Hz, the "
         "recordings loaded before it at 48000 Hz"},
        {"a missing attack recording",
         [attack](const std::filesystem::path& organ) { std::filesystem::remove(organ / attack); },
         sampleError("cannot open " + attack + ": No such file or directory", "Main", attack)},
        {"an empty rank folder",
         [](const std::filesystem::path& organ) {
             // The folder is made again, empty, so the rank still counts as present and the stop
             // is its first missing recording, not the message about absent rank folders.
             std::filesystem::remove_all(organ / "Principal8");
             std::filesystem::create_directory(organ / "Principal8");
         },
         sampleError("cannot open " + attack + ": No such file or directory", "Main", attack)},
        {"a sample reference that leaves the sample root",
         [](const std::filesystem::path& organ) {
             // The quotes are part of the search text, so the whole JSON value is replaced. One
             // ".." from the sample root already leads outside it, and the message repeats the
             // reference as the JSON has it.
             replaceInFile(organ / "organ.json", "\"Principal8/Close/R0/036.wav\"", "\"../R0/036.wav\"");
         },
         sampleError("Organ sample reference leaves sample root", "R0", "../R0/036.wav")},
        {"no rank folder",
         [](const std::filesystem::path& organ) {
             // Both ranks have to lose their folder, since the message is for an organ with no
             // playable one left. The JSON keeps the old names.
             std::filesystem::rename(organ / "Principal8", organ / "P");
             std::filesystem::rename(organ / "Octave4", organ / "O");
         },
         "No playable rank folders referenced by organ JSON: check samplePath in ranks and the sample root "
         "directory"},
    };
}

class LoadStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(LoadStops, EveryProgramStopsBeforeLoadingAndSaysWhyInTheSameWords) {
    const StopCase& c = GetParam();
    fixtures::TempFolder organ;
    // Written whole at 48000 Hz and only then damaged, so each case differs from a good organ in
    // one respect.
    fixtures::writeDemoOrgan(organ.path(), twoRanks(48000));
    c.damage(organ.path());
    fixtures::writeWholeFile(organ / "piece.mid", [] {
        const std::vector<std::uint8_t> bytes = fixtures::notesPiece({{1, 60}});
        return std::string(bytes.begin(), bytes.end());
    }());
    // The script is for sntool render and the MIDI piece above for the player.
    fixtures::writeWholeFile(organ / "stops.txt", "stop stop101 on @0ms\non 60 @0ms\noff 60 @300ms\n");
    // Render adds a hint after the reason: on a new line when the reason has several lines,
    // otherwise after a space.
    const bool lines = c.stop.find('\n') != std::string::npos;
    struct Program {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string said;  // the stop in the program's frame
    };
    // File arguments are relative because runProgramIn starts each program inside the organ
    // folder; this also gives all of them the same "." as root and so the same paths in their
    // messages.
    const Program programs[] = {
        {"the player", build_tree::perfHost,
         {".", "-1", "wasapi", "0", "midionly", "1", "mainstream", "organjson=organ.json", "logicjson=logic.json",
          "midibench=piece.mid", "speed=1", "audiodevice=null", "wasapimode=exclusive", "refstops=100"},
         "status: ERROR: " + c.stop + "\n"},
        {"sntool render", build_tree::sntool,
         {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "stops.txt", "--out",
          "out.wav"},
         "loading the samples of organ.json under .: " + c.stop + (lines ? "\n" : " ") + "(render with --fake-job"},
        {"sntool organ", build_tree::sntool, {"organ", "organ.json", "--sample-root", "."},
         "the player stops loading this organ: " + c.stop + "\n"},
        {"sntool tuning", build_tree::sntool, {"tuning", "organ.json", "--sample-root", "."}, c.stop + "\n"},
        {"sntool stream-sim", build_tree::sntool,
         {"stream-sim", "--organ", "organ.json", "--sample-root", ".", "--seconds", "1"}, c.stop + "\n"},
        {"sntool load-organ", build_tree::sntool, {"load-organ", "organ.json", "--sample-root", "."}, c.stop + "\n"},
        {"sntool export", build_tree::sntool,
         {"export", "organ.json", "--sample-root", ".", "--bandsout", "bands.tbl"}, c.stop + "\n"},
    };
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        // Each run uses the same out.txt and err.txt in the folder, so the programs run one after
        // another and their text is read before the next starts.
        const ProgramRan ran = runProgramIn(organ.path(), p.program, p.args);
        EXPECT_EQ(ran.exitCode, 1) << ran.err;
        // A search, not a comparison: a program may print other lines around the stop, but the
        // stop itself must match to the letter.
        EXPECT_NE(ran.err.find(p.said), std::string::npos) << "expected:\n" << p.said << "\nsaid:\n" << ran.err;
    }
    // Decided before any sample loads: the player never began a rank, render never its samples,
    // and no output was written.
    const std::string startLog = fixtures::readWholeFile(organ / "SonnariusStart_v140.log");
    EXPECT_EQ(startLog.find("Loading rank"), std::string::npos) << startLog;
    // The names are those given to render and export above; a changed argument there would leave
    // these checks looking for the wrong file.
    EXPECT_FALSE(std::filesystem::exists(organ / "out.wav"));
    EXPECT_FALSE(std::filesystem::exists(organ / "bands.tbl"));
}

INSTANTIATE_TEST_SUITE_P(EachReason, LoadStops, ::testing::ValuesIn(stopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so the rest is dropped: "a FIFO-like case" would
                             // become "aFIFOlikecase". The names must still differ after that, as
                             // duplicates are refused.
                             std::string name;
                             for (const char ch : std::string(info.param.name))
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

}  // namespace
}  // namespace sonnarius
