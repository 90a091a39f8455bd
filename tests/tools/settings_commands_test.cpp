#include "platform/jack_client.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/wav_builder.h"
#include "tools/demo/demo_organ.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/audio/jack_required.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/tools/sntool_runner.h"

#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace sonnarius;

namespace {

using sonnarius::fixtures::sntool;
using RunResult = sonnarius::fixtures::ToolRun;

}  // namespace

TEST(SntoolIdentity, PrintsBothIdentities) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json",
                             R"({"format": "sonnarius-organ-project", "schemaVersion": 1, "organ": {"name": "O"}})");
    const RunResult r = sntool({"identity", (tmp / "organ.json").string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "sampleset: manifest-v1-f2213fa8c3a36109\n"
              "voicing: manifest-v1-f2213fa8c3a36109/voicing-cbf29ce484222325\n");
    fixtures::writeWholeFile(tmp / "bad.json", "{\"ranks\": [1]}");
    EXPECT_EQ(sntool({"identity", (tmp / "bad.json").string()}).exitCode, 1);
    EXPECT_EQ(sntool({"identity"}).exitCode, 2);
}

// The identities are those of an organ project: a document every other reader of one refuses,
// identity refuses in the same words. It read the document as any JSON and named identities of a
// project whose "schemaVersion" was misspelt.
TEST(SntoolIdentity, RefusesWhatEveryReaderOfAnOrganRefusesInItsWords) {
    fixtures::TempFolder tmp;
    const std::string file = (tmp / "organ.json").string();
    const struct {
        const char* what;
        std::string document;
        std::string said;
    } cases[] = {
        {"a misspelt schemaVersion",
         R"({"format": "sonnarius-organ-project", "schemaVerison": 1, "organ": {"name": "O"}})",
         "Organ JSON: missing/invalid integer 'schemaVersion'"},
        {"another format", R"({"format": "x", "schemaVersion": 1, "organ": {"name": "O"}})",
         "Unsupported organ format/schemaVersion: found \"format\": \"x\"; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1"},
        {"a rank without a name",
         R"({"format": "sonnarius-organ-project", "schemaVersion": 1, "organ": {"name": "O"}, "ranks": [{"id": 1}]})",
         "Organ JSON: missing/invalid 'name'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::writeWholeFile(tmp / "organ.json", c.document);
        const std::string said = file + ": " + c.said + "\n";
        for (const char* command : {"identity", "organ"}) {
            const auto run = fixtures::sntoolSplit(tmp, {command, file});
            EXPECT_EQ(run.exitCode, 1) << command;
            EXPECT_EQ(run.err, said) << command;
            EXPECT_EQ(run.out, "") << command;
        }
    }
}

TEST(SntoolTemperaments, ListsBuiltInThenCustomOfTheSettingsFolder) {
    fixtures::TempFolder tmp;
    const auto folder = tmp / "Sonnarius" / "temperaments";
    std::filesystem::create_directories(folder);
    fixtures::writeWholeFile(folder / "t.json",
                             "{\"format\": \"sonnarius-temperament\", \"schemaVersion\": 1, \"id\": \"custom-mine\", "
                             "\"name\": \"Meine\", \"cents\": [0,0,0,0,0,0,0,0,0,0,0,0]}");
    RunResult r;
    {
        fixtures::ScopedEnv elsewhere("APPDATA", (tmp / "elsewhere").c_str());
        r = sntool({"temperaments"});
    }
    fixtures::ScopedEnv appdata("APPDATA", tmp.path().c_str());
    const RunResult withCustom = sntool({"temperaments"});
    EXPECT_EQ(withCustom.exitCode, 0);
    EXPECT_EQ(withCustom.out.rfind(
                  "equal Gleichstufig\npythagorean Pythagoreisch\nmeantone-quarter Mitteltönig 1/4-Komma\n", 0),
              0u);
    EXPECT_NE(withCustom.out.find("neidhardt-iii Neidhardt 1724 III\ncustom-mine Meine\n"), std::string::npos);
    EXPECT_EQ(r.out.find("custom-mine"), std::string::npos);

    // A name with a line break would print as a second, forged entry: the file is skipped, named
    // on standard error, and the list stays as it was.
    fixtures::writeWholeFile(folder / "forged.json",
                             "{\"format\": \"sonnarius-temperament\", \"schemaVersion\": 1, \"name\": "
                             "\"Real\\ncustom-fake Forged\", \"cents\": [0,0,0,0,0,0,0,0,0,0,0,0]}");
    const auto forged = fixtures::sntoolSplit(tmp, {"temperaments"});
    EXPECT_EQ(forged.exitCode, 0);
    EXPECT_EQ(forged.out, withCustom.out);
    EXPECT_NE(forged.err.find("custom temperament skipped: " + (folder / "forged.json").string() +
                              ": its \"name\" holds a control character"),
              std::string::npos)
        << forged.err;

    // A FIFO and a link to a device are named and never opened (the command would wait on the one
    // and read the other without end).
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.json");
    const auto odd = fixtures::sntoolSplit(tmp, {"temperaments"});
    EXPECT_EQ(odd.exitCode, 0);
    EXPECT_EQ(odd.out, withCustom.out);
    for (const char* named : {"pipe.json: not a regular file (a FIFO)", "zero.json: not a regular file (a character device)"})
        EXPECT_NE(odd.err.find("custom temperament skipped: " + (folder / named).string()), std::string::npos)
            << odd.err;
}

namespace {

// A recording as the player takes it: stereo PCM24, its pitch in the sampler chunk; a Main with
// releases sustains on its loop, a one-shot Main (no loop) plays without a damper.
void writeWav(const std::filesystem::path& file, std::uint32_t unityNote, double cents, bool looped = true) {
    std::filesystem::create_directories(file.parent_path());
    const auto fraction = static_cast<std::uint32_t>(cents / 100.0 * 4294967296.0);
    std::vector<fixtures::WavLoopSpec> loops;
    if (looped) loops.push_back({16, 63, 0});  // a loop the player's crossfade can play
    fixtures::WavBuilder()
        .fmt(1, 2, 48000, 24)
        .pcm24(std::vector<std::int32_t>(2 * 64, 1000))
        .smpl(unityNote, fraction, loops)
        .write(file);
}

// A pipe of the document: its Main and the releases listed beside it, "<folder>/<note><layer>.wav".
std::string pipeEntry(const std::string& folder, int note, std::initializer_list<const char*> releases) {
    std::string layers = R"("Main": {"files": {"close": ")" + folder + "/" + std::to_string(note) + R"(.wav"}})";
    for (const char* r : releases)
        layers += std::string(R"(, ")") + r + R"(": {"files": {"close": ")" + folder + "/" + std::to_string(note) + r +
                  R"(.wav"}})";
    return R"({"note": )" + std::to_string(note) + R"(, "layers": {)" + layers + "}}";
}

// The recordings of a pipe listed with `releases`.
void writePipe(const std::filesystem::path& root, const std::string& folder, int note,
               std::initializer_list<const char*> releases, std::uint32_t unityNote, double cents,
               bool looped = true) {
    writeWav(root / folder / (std::to_string(note) + ".wav"), unityNote, cents, looped);
    for (const char* r : releases) writeWav(root / folder / (std::to_string(note) + r + ".wav"), unityNote, 0, false);
}

}  // namespace

// The corrections of the pipes the player plays, from their recorded pitches, and the a1 measured
// from its A pipes. Pipes the player drops (a Main with only R0, a looped Main without releases on
// a rank without a damper) get no line and do not move the a1; they are said on standard error in
// the player's words.
TEST(SntoolTuning, OneLinePerPipeThenTheAppliedLine) {
    fixtures::TempFolder tmp;
    fixtures::ScopedEnv appdata("APPDATA", (tmp / "appdata").c_str());
    fixtures::writeWholeFile(tmp / "organ.json", R"({
  "format": "sonnarius-organ-project", "schemaVersion": 1,
  "organ": {"name": "T", "perspectives": [{"id": "close", "folder": "C"}]},
  "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "I"}],
  "ranks": [
    {"id": 1, "name": "P", "samplePath": "p", "baseHarm": 8, "lowNote": 36, "highNote": 96, "pipes": [)" +
                                                 pipeEntry("p", 57, {"R0"}) + ", " +
                                                 pipeEntry("p", 60, {"R0", "R1", "R2"}) + ", " +
                                                 pipeEntry("p", 69, {"R0", "R1", "R2"}) + R"(]},
    {"id": 2, "name": "O", "samplePath": "o", "baseHarm": 16, "lowNote": 36, "highNote": 96, "pipes": [)" +
                                                 pipeEntry("o", 60, {}) + ", " + pipeEntry("o", 61, {}) + R"(]}
  ]
})");
    const auto samples = tmp / "samples";
    writePipe(samples, "p", 60, {"R0", "R1", "R2"}, 60, 10);  // 10 cents sharp
    writePipe(samples, "p", 69, {"R0", "R1", "R2"}, 69, 0);   // a1 measured at 440 Hz
    writePipe(samples, "o", 60, {}, 72, 20, false);           // main-only: its pitch is not used
    // Dropped by the player: an A 20 cents sharp with R0 alone (counted, the a1 would be 442.55 Hz),
    // and a looped Main without releases on a rank without a damper.
    writePipe(samples, "p", 57, {"R0"}, 57, 20);
    writePipe(samples, "o", 61, {}, 61, 0);
    const std::vector<std::string> tuning = {"tuning", (tmp / "organ.json").string(), "--sample-root",
                                             samples.string()};

    const auto equal = fixtures::sntoolSplit(tmp, fixtures::argsWith(tuning, {"--temperament", "equal"}));
    EXPECT_EQ(equal.exitCode, 0) << equal.err;
    EXPECT_EQ(equal.out.substr(0, equal.out.find("tuning applied")), "1 60 -10.00\n1 69 0.00\n2 60 0.00\n");
    EXPECT_NE(equal.out.find("original a1 440.00 Hz, 2 pipes"), std::string::npos) << equal.out;
    EXPECT_EQ(equal.err,
              "Rank 1 (P): not loaded for incomplete releases (a pipe has all three releases R0, R1, R2 or none): "
              "MIDI 57 in close (lists R0)\n"
              "Rank 2 (O): 1 pipe dropped (MIDI 61): a looped Main recording without releases R0, R1, R2 plays "
              "only on a rank with a damper, and this rank has none\n");

    const RunResult r =
        sntool(fixtures::argsWith(tuning, {"--temperament", "werckmeister-iii", "--a1", "442", "--transpose", "3"}));
    EXPECT_EQ(r.exitCode, 0);
    const std::string lines = r.out.substr(0, r.out.find("tuning applied"));
    EXPECT_EQ(lines, "1 60 9.85\n1 69 7.85\n2 60 7.85\n");
    EXPECT_EQ(r.out.substr(lines.size(), r.out.find(" [initialized") - lines.size()),
              "tuning applied: temperament=werckmeister-iii, a1 mode=manual, chosen a1 442.00 Hz, original a1 440.00 Hz"
              ", 2 pipes, correction 7.85 .. 9.85 cents, wind 0 %, attraction 0 % / 5000 ms");

    EXPECT_EQ(sntool(fixtures::argsWith(tuning, {"--temperament", "nonesuch"})).exitCode, 2);
    EXPECT_EQ(sntool(fixtures::argsWith(tuning, {"--a1", "501"})).exitCode, 2);
    EXPECT_EQ(sntool({"tuning", (tmp / "organ.json").string()}).exitCode, 2);
}

TEST(SntoolTuning, DemoOrganIsRecordedInEqualTemperamentAt440) {
    fixtures::TempFolder tmp;
    fixtures::ScopedEnv appdata("APPDATA", (tmp / "appdata").c_str());
    demo::DemoOrganOptions options;
    options.noteStep = 3;  // 36, 39, ... 69 (an A) ... 96
    options.releaseSeconds = 0.1;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    const RunResult r = sntool({"tuning", (tmp / "organ.json").string(), "--sample-root", tmp.path().string(),
                                "--temperament", "equal", "--a1", "440"});
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line;
    int pipes = 0;
    while (std::getline(lines, line) && line.rfind("tuning applied", 0) != 0) {
        const double cents = std::stod(line.substr(line.rfind(' ') + 1));
        // The flues are in tune; the reeds (the Trumpet 103 and the Oboe 105) 4 cents sharp.
        const bool reed = line.rfind("103 ", 0) == 0 || line.rfind("105 ", 0) == 0;
        EXPECT_LE(std::fabs(cents - (reed ? -4.0 : 0.0)), 0.5) << line;
        // The Glockenspiel's struck bars (107) have no recorded pitch the tuning uses.
        if (line.rfind("107 ", 0) != 0) ++pipes;
    }
    EXPECT_GT(pipes, 20);
    // The a1 is measured from the A pipes (within a few hundredths of a hertz of 440).
    EXPECT_EQ(line.find("(not measured)"), std::string::npos) << line;
    EXPECT_NE(line.find(" Hz, " + std::to_string(pipes) + " pipes"), std::string::npos) << line;
}

// The MIDI inputs the player can open, numbered as its second argument counts them: a JACK client's
// MIDI output port comes first.
TEST(SntoolMidiInputs, ListsTheDevicesTheWayThePlayerNumbersThem) {
    audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    platform::JackOpenResult opened = platform::JackClient::open("keyboard");
    ASSERT_NE(opened.client, nullptr) << opened.error;
    ASSERT_NE(opened.client->registerMidiOutput("keys"), nullptr);
    ASSERT_TRUE(opened.client->activate());
    fixtures::TempFolder tmp;
    const auto run = fixtures::sntoolSplit(tmp, {"midi-inputs"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("0 keyboard:keys\n", 0), 0u) << run.out;
    EXPECT_EQ(fixtures::sntoolSplit(tmp, {"midi-inputs", "extra"}).exitCode, 2);
}

// Without the JACK server it looks for (and, on a machine without /dev/snd/seq, without ALSA's
// sequencer) the list says in its own words what it found; JACK's and ALSA's own lines ("Cannot
// connect to server socket", "ALSA lib seq_hw.c …") stay off the terminal.
TEST(SntoolMidiInputs, SaysWhatItFoundWithoutTheLibrariesLines) {
    const fixtures::ScopedEnv server("JACK_DEFAULT_SERVER", ("sonnarius-no-server-" + std::to_string(::getpid())).c_str());
    fixtures::TempFolder tmp;
    const auto run = fixtures::sntoolSplit(tmp, {"midi-inputs"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* library : {"Cannot connect to server", "jack server is not running", "JackShm", "ALSA lib"})
        EXPECT_EQ(run.err.find(library), std::string::npos) << library << "\n" << run.err;
    EXPECT_NE(run.out.find("(JACK: no server runs; ALSA sequencer"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("no JACK client offers a MIDI port"), std::string::npos) << run.out;
}
