// sntool render: the offline render of a key script through the voice engine, with the sample
// players over a small demo organ and with the tone job.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/samples/container_file.h"
#include "player/samples/sample_key.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/faulty_wavs.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/rendered_audio.h"
#include "tests/support/common/slow_fifo_reader.h"
#include "tests/support/common/stalled_output.h"
#include "tests/support/common/temp_folder.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_piece.h"
#include "tools/demo/noise_synth.h"
#include "tools/demo/organ_logic.h"
#include "tools/writers/smf_writer.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/polling/pipe_reading.h"
#include "tests/support/polling/poll.h"
#include "tests/support/demo/demo_organs.h"

namespace sonnarius {
namespace {

// The small demo organs these tests play: one perspective at 48 kHz, `ranks` ranks, every
// `noteStep`-th pipe, mains of `mainSeconds`.
demo::DemoOrganOptions smallOrgan(int ranks, int noteStep = 1, double mainSeconds = 0.25) {
    demo::DemoOrganOptions options;
    options.ranks = ranks;
    options.perspectives = 1;
    options.sampleRate = 48000;
    options.noteStep = noteStep;
    options.mainSeconds = mainSeconds;
    // Dry releases (R1 0.2 s after a short note, R0 0.4 s after a long hold): the tails of short
    // notes pile up, and every tail is over well within a test's render.
    options.releaseSeconds = 0.4;
    options.releaseDecaySeconds = 0;
    return options;
}

using fixtures::sntoolSplit;

// The left channel of a 32-bit float stereo WAV file.
std::vector<float> leftOf(const std::filesystem::path& wav) {
    return fixtures::leftChannelOfFloatWav(fixtures::readWholeFile(wav));
}

struct RenderFolder {
    RenderFolder() {
        const std::string organ = demo::demoOrganJson(demo::makeDemoOrganPlan());
        fixtures::writeWholeFile(tmp / "organ.json", organ);
        fixtures::writeWholeFile(tmp / "logic.json", demo::makeOrganLogicJson(organ));
    }
    fixtures::SplitRun render(const std::string& script, std::vector<std::string> extra = {}) {
        fixtures::writeWholeFile(tmp / "script.txt", script);
        std::vector<std::string> args{"render",     "organ.json", "--sample-root", ".",   "--logic",
                                      "logic.json", "--script",   "script.txt",    "--fake-job", "tone"};
        // out.wav unless the test names another output.
        if (std::find(extra.begin(), extra.end(), "--out") == extra.end()) args.insert(args.end(), {"--out", "out.wav"});
        args.insert(args.end(), extra.begin(), extra.end());
        return sntoolSplit(tmp, args);
    }
    std::vector<float> left() const { return leftOf(tmp / "out.wav"); }
    fixtures::TempFolder tmp;
};

bool soundsIn(const std::vector<float>& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, s.size()); ++i) {
        if (s[i] != 0.0f) return true;
    }
    return false;
}

// At 48 kHz and 256-frame blocks, each tone must begin and end within one sub-block of where the
// script puts it (the tone job's release lasts 100 ms).
TEST(SntoolRender, TonesStartAndStopWhereTheScriptSays) {
    RenderFolder folder;
    const auto run = folder.render(
        "# the Great's principal\n"
        "stop stop101 on @0ms\n"
        "on 60 ch 1 @100ms\n"
        "off 60 ch 1 @300ms\n"
        "on 72 ch 1 @500ms\n"
        "alloff @700ms\n",
        {"--seconds", "1", "poly=60"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> s = folder.left();
    ASSERT_EQ(s.size(), 48000u);
    constexpr std::size_t kSub = 256;
    auto frame = [](std::size_t ms) { return ms * 48; };
    EXPECT_FALSE(soundsIn(s, 0, frame(100))) << "silent before the first key";
    EXPECT_TRUE(soundsIn(s, frame(100), frame(100) + kSub)) << "the key sounds at 100 ms";
    EXPECT_TRUE(soundsIn(s, frame(300) - kSub, frame(300)));
    EXPECT_FALSE(soundsIn(s, frame(400) + kSub, frame(500))) << "its release is over 100 ms after 300 ms";
    EXPECT_TRUE(soundsIn(s, frame(500), frame(500) + kSub));
    EXPECT_TRUE(soundsIn(s, frame(700) - kSub, frame(700)));
    EXPECT_FALSE(soundsIn(s, frame(800) + kSub, frame(1000))) << "all notes off at 700 ms";
    EXPECT_NE(run.err.find("t=1 active=0 voices=0 stolen=0 refused=0 late=0 misses=0 dsp_avg="), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("out.wav: 48000 frames at 48000 Hz, peak 1 slots and 2 stereo voices"), std::string::npos)
        << run.out;
}

// MIDI channels are routed as the player routes them: by default channel 1 plays the Great and
// channel 2 nothing; midimap= maps channel 2 to the Swell.
TEST(SntoolRender, ChannelsAreRoutedAsThePlayerRoutesThem) {
    RenderFolder folder;
    const std::string script = "stop stop101 on @0ms\nstop stop104 on @0ms\non 60 ch 1 @0ms\non 67 ch 2 @0ms\n";
    auto run = folder.render(script, {"--seconds", "0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("peak 1 slots"), std::string::npos) << run.out;
    run = folder.render(script, {"--seconds", "0.5", "midimap=1:2,2:3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("peak 2 slots"), std::string::npos) << run.out;
    run = folder.render(script, {"--seconds", "0.5", "midimap=2:9"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("organ.json: midimap refers to unknown organ manual 9: the pair 2:9 maps MIDI channel 2"),
              std::string::npos)
        << run.err;
    // A pair that is no routing is refused by the player's own reader, and a filter word it does
    // not know is named while the render goes on.
    run = folder.render(script, {"--seconds", "0.5", "midimap=2:x"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("midimap=2:x: the pair \"2:x\" is not CHANNEL:MANUAL"), std::string::npos) << run.err;
    run = folder.render(script, {"--seconds", "0.5", "forcefilter=lowpass"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("WARNING: forcefilter=lowpass: \"lowpass\" forces nothing"), std::string::npos) << run.err;
}

// A render whose standard error takes nothing (a pipe whose reader stopped reading, a terminal
// stopped as Ctrl-S stops it) still ends at a termination signal, as a failed render: exit code 1,
// its unfinished file removed. Its status line waited in the write for ever, through every signal.
TEST(SntoolRender, ASignalEndsARenderWhoseStandardErrorTakesNothing) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\n");
    for (const auto kind : {fixtures::StalledOutput::Kind::pipe, fixtures::StalledOutput::Kind::terminal}) {
        SCOPED_TRACE(kind == fixtures::StalledOutput::Kind::pipe ? "a pipe" : "a terminal");
        fixtures::StalledOutput stalled(kind);
        // Hours of audio, a status line every second of it: far longer than the test waits.
        const pid_t pid = fixtures::startProgram(
            sonnarius::build_tree::sntool,
            {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "script.txt",
             "--fake-job", "tone", "--seconds", "10000", "--out", "out.wav"},
            {{"APPDATA", (folder.tmp / "settings").string()}}, stalled.path(), folder.tmp.path());
        ASSERT_GT(pid, 0);
        sonnarius::fixtures::pollUntil([&] {
            stalled.drain();
            return stalled.read().find("t=1 ") != std::string::npos;
        });
        EXPECT_NE(stalled.read().find("t=1 "), std::string::npos) << stalled.read();
        // From here its next line waits on the reader; the signal's own words come after it.
        stalled.stall();
        ::kill(pid, SIGTERM);
        EXPECT_EQ(fixtures::waitForProgram(pid, std::chrono::minutes(5)), 1);
        EXPECT_FALSE(std::filesystem::exists(folder.tmp / "out.wav"));
        EXPECT_TRUE(fixtures::temporariesOf(folder.tmp / "out.wav").empty());
    }
}

// A render ended by a termination signal removes its unfinished file and leaves the previous
// output as it was, as a failed render does (exit code 1); it used to leave out.wav.tmp beside it.
TEST(SntoolRender, ATerminationSignalEndsTheRenderAndRemovesItsUnfinishedFile) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\n");
    fixtures::writeWholeFile(folder.tmp / "out.wav", "the previous output");
    const auto errors = folder.tmp / "err.txt";
    // SIGUSR1 and SIGALRM end it as SIGTERM does, not by their default (the file left behind).
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(::strsignal(signal));
        // Hours of audio: far longer than the test waits.
        fixtures::ChildProcess render(fixtures::startProgram(
            sonnarius::build_tree::sntool,
            {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "script.txt",
             "--fake-job", "tone", "--seconds", "10000", "--out", "out.wav"},
            {{"APPDATA", (folder.tmp / "settings").string()}}, errors, folder.tmp.path()));
        ASSERT_TRUE(render.started());
        const bool rendering =
            sonnarius::fixtures::pollUntil([&] { return fixtures::readWholeFile(errors).find("t=1 ") != std::string::npos; });
        EXPECT_TRUE(rendering) << fixtures::readWholeFile(errors);
        EXPECT_EQ(fixtures::temporariesOf(folder.tmp / "out.wav").size(), 1u);
        ::kill(render.pid(), signal);
        const bool ended = sonnarius::fixtures::pollUntil([&] { return !render.running(); });
        const std::string err = fixtures::readWholeFile(errors);
        ASSERT_TRUE(ended) << "still running after the signal\n" << err;
        ASSERT_EQ(render.endingSignal(), 0) << "ended by the signal itself\n" << err;
        EXPECT_EQ(render.exitCode(), 1) << err;
        EXPECT_NE(err.find("ended by signal " + std::to_string(signal) + " (" + ::strsignal(signal) +
                           "); out.wav was not written"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(fixtures::temporariesOf(folder.tmp / "out.wav").empty());
        EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "the previous output");
    }
}

// A render killed outright leaves its temporary file with a header whose sizes are those of the
// frames written: it said no data until the render's end.
TEST(SntoolRender, ARenderKilledMidWayLeavesAWholeFile) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\n");
    const auto errors = folder.tmp / "err.txt";
    const pid_t pid = fixtures::startProgram(
        sonnarius::build_tree::sntool,
        {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "script.txt", "--fake-job",
         "tone", "--seconds", "10000", "--out", "out.wav"},
        {{"APPDATA", (folder.tmp / "settings").string()}}, errors, folder.tmp.path());
    ASSERT_GT(pid, 0);
    sonnarius::fixtures::pollUntil([&] { return fixtures::readWholeFile(errors).find("t=1 ") != std::string::npos; });
    ::kill(pid, SIGKILL);
    EXPECT_EQ(fixtures::waitForProgram(pid, std::chrono::minutes(2)), -1);
    const std::vector<std::filesystem::path> left = fixtures::temporariesOf(folder.tmp / "out.wav");
    ASSERT_EQ(left.size(), 1u) << fixtures::readWholeFile(errors);
    const std::string wav = fixtures::readWholeFile(left[0]);
    ASSERT_GE(wav.size(), 44u + 48000u * 8u);
    std::uint32_t riff = 0, data = 0;
    std::memcpy(&riff, wav.data() + 4, 4);
    std::memcpy(&data, wav.data() + 40, 4);
    EXPECT_EQ(riff, data + 36);
    // Written block by block, each block's data before its sizes: at most one block unsized.
    EXPECT_LE(data, wav.size() - 44);
    EXPECT_LE(wav.size() - 44 - data, 256u * 8u);
    EXPECT_GE(data, 48000u * 8u);
}

// An --out FIFO that no program reads is refused by name before the render's engine is made: the
// render used to load everything and then wait on the FIFO without a word.
TEST(SntoolRender, AnOutputFifoNobodyReadsIsRefusedBeforeTheRender) {
    RenderFolder folder;
    ASSERT_EQ(::mkfifo((folder.tmp / "out.fifo").c_str(), 0600), 0);
    const auto run = folder.render("stop stop101 on @0ms\non 60 ch 1 @0ms\n", {"--seconds", "1", "--out", "out.fifo"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("out.fifo: no program reads this FIFO"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Setter loaded"), std::string::npos) << "the engine was made first\n" << run.err;
}

// A result standard output cannot take (a full device) is said on standard error and fails the
// command, for the render's result line as for any command's output and the help: it was lost
// without a word with exit code 0.
TEST(SntoolRender, AResultStandardOutputCannotTakeFailsTheCommand) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\n");
    const std::vector<std::vector<std::string>> commands = {
        {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script", "script.txt", "--fake-job",
         "tone", "--seconds", "1", "--out", "out.wav"},
        {"--help"},
        {"render", "--help"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
        const auto errors = folder.tmp / "err.txt";
        const pid_t pid = fixtures::startProgram(sonnarius::build_tree::sntool, args,
                                                 {{"APPDATA", (folder.tmp / "settings").string()}}, errors,
                                                 folder.tmp.path(), "/dev/full");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(fixtures::waitForProgram(pid, std::chrono::minutes(5)), 1) << fixtures::readWholeFile(errors);
        EXPECT_NE(fixtures::readWholeFile(errors).find("sntool: the result could not be written to standard output"),
                  std::string::npos)
            << fixtures::readWholeFile(errors);
    }
}

TEST(SntoolRender, StatusLinesShowTheSlotsEverySecond) {
    RenderFolder folder;
    const auto run = folder.render("stop stop101 on @0ms\non 60 ch 1 @0ms\non 64 ch 1 @0ms\noff 64 ch 1 @1500ms\n",
                                   {"--seconds", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("t=1 active=2 voices=4 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("t=2 active=1 voices=2 "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("t=3 active=1 voices=2 "), std::string::npos) << run.err;
}

// One rank, one perspective, every twelfth key of a demo organ recorded at 48 kHz.
struct SampledFolder {
    SampledFolder() {
        demo::DemoOrganOptions options = smallOrgan(1, 12);
        // Without the blower, key and stop noises: the tests hear the pipes alone.
        options.noises = false;
        sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    }
    fixtures::SplitRun render(const std::string& script, std::vector<std::string> extra = {}) {
        fixtures::writeWholeFile(tmp / "script.txt", script);
        std::vector<std::string> args{"render",     "organ.json", "--sample-root", ".",     "--logic",
                                      "logic.json", "--script",   "script.txt",    "--out", "out.wav"};
        args.insert(args.end(), extra.begin(), extra.end());
        return sntoolSplit(tmp, args);
    }
    fixtures::TempFolder tmp;
};

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// The default job plays the recordings: silence before the key, sound within one sub-block of it,
// the held pipe at a real level, a release tail after the key up that dies away into silence.
TEST(SntoolRender, TheSamplePlayersPlayTheOrgansRecordings) {
    SampledFolder folder;
    const auto run = folder.render("stop stop101 on @0ms\non 60 ch 1 @100ms\noff 60 ch 1 @600ms\n",
                                   {"--seconds", "1.5", "--workers", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("out.wav: 72000 frames at 48000 Hz, peak 1 slots and 1 stereo voices"), std::string::npos)
        << run.out;
    const std::vector<float> s = leftOf(folder.tmp / "out.wav");
    ASSERT_EQ(s.size(), 72000u);
    constexpr std::size_t kSub = 256;
    auto frame = [](std::size_t ms) { return ms * 48; };
    EXPECT_EQ(rms(s, 0, frame(100)), 0.0) << "silent before the key";
    EXPECT_TRUE(soundsIn(s, frame(100), frame(100) + kSub)) << "the pipe speaks within one sub-block";
    const double held = rms(s, frame(300), frame(600));
    EXPECT_GT(held, 0.01) << "the held pipe sounds";
    EXPECT_GT(rms(s, frame(600), frame(620)), 0.1 * held) << "the release tail follows the key up";
    EXPECT_LT(rms(s, frame(800), frame(850)), 0.5 * rms(s, frame(600), frame(620))) << "and dies away";
    EXPECT_EQ(rms(s, frame(1300), frame(1500)), 0.0) << "then silence";
    EXPECT_NE(run.err.find("t=1.5 active=0 voices=0 "), std::string::npos) << run.err;
}

TEST(SntoolRender, TheSampleJobRefusesARateItCannotPlayAndNamesAMissingRecording) {
    SampledFolder folder;
    fixtures::writeWholeFile(folder.tmp / "out.wav", "previous");
    const auto wrongRate = folder.render("on 60 ch 1 @0ms\n", {"--rate", "44100"});
    EXPECT_EQ(wrongRate.exitCode, 1);
    EXPECT_NE(wrongRate.err.find("--rate 44100 differs from the organ's samples at 48000 Hz"), std::string::npos)
        << wrongRate.err;
    std::filesystem::create_directories(folder.tmp / "empty/Principal8");  // the rank's folder, without its files
    fixtures::writeWholeFile(folder.tmp / "script.txt", "on 60 ch 1 @0ms\n");
    const auto noSamples = sntoolSplit(
        folder.tmp, {"render", "organ.json", "--sample-root", "empty", "--script", "script.txt", "--out", "out.wav"});
    EXPECT_EQ(noSamples.exitCode, 1);
    EXPECT_NE(noSamples.err.find("loading the samples of organ.json under empty: Sample error: cannot open "
                                 "empty/Principal8/Close/Main/036.wav: No such file or directory\n"),
              std::string::npos)
        << noSamples.err;
    EXPECT_TRUE(noSamples.out.empty());
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "previous");
}

// The render loads the recordings as the player does and refuses what the player refuses, in the
// player's words naming the pipe and the file; a pipe the player leaves out for its incomplete
// releases is named, and the others still play.
TEST(SntoolRender, RecordingsThePlayerRefusesFailNamingTheFileAndLeftOutPipesAreNamed) {
    struct Case {
        const char* name;
        std::function<void(SampledFolder&)> change;
        int exitCode;
        std::string said;  // in standard error
    };
    const auto recording = [](SampledFolder& f, std::uint16_t channels, std::uint16_t bits) {
        fixtures::WavSpec spec;
        spec.channels = channels;
        spec.bits = bits;
        spec.frames = 4800;
        spec.loops = {{100, 4000}};
        fixtures::writePcm24Wav(f.tmp / "Principal8/Close/Main/060.wav", spec);
    };
    const std::string where =
        "\nRegister: Principal8 | Perspective: Close | Note: C4 (MIDI 60) | Layer: Main\nFile: "
        "./Principal8/Close/Main/060.wav";
    const Case cases[] = {
        {"a mono 24-bit Main", [&](SampledFolder& f) { recording(f, 1, 24); }, 1,
         "loading the samples of organ.json under .: Sample error: Expected PCM24 stereo WAV: "
         "./Principal8/Close/Main/060.wav holds 24-bit integer PCM, 1 channel, 48000 Hz" +
             where + "\n"},
        {"a 16-bit stereo Main", [&](SampledFolder& f) { recording(f, 2, 16); }, 1,
         "Sample error: Expected PCM24 stereo WAV: ./Principal8/Close/Main/060.wav holds 16-bit integer PCM, 2 "
         "channels, 48000 Hz" +
             where + "\n"},
        {"a Main whose data chunk claims more than the file holds",
         [](SampledFolder& f) {
             const fixtures::FaultyWav faulty = fixtures::faultyWavs().front();
             fixtures::writeWholeFile(f.tmp / "Principal8/Close/Main/060.wav",
                                      std::string(faulty.bytes.begin(), faulty.bytes.end()));
         },
         1,
         "Sample error: " +
             fixtures::faultyWavs().front().messageFor("./Principal8/Close/Main/060.wav",
                                                       fixtures::WavReader::streamed) +
             where + "\n"},
        {"a pipe that lists R0 only",
         [](SampledFolder& f) {
             std::string organ = fixtures::readWholeFile(f.tmp / "organ.json");
             for (const char* release : {"R1", "R2"}) {
                 const std::string file = std::string("{\"close\": \"Principal8/Close/") + release + "/060.wav\"}";
                 ASSERT_NE(organ.find(file), std::string::npos) << organ;
                 organ.replace(organ.find(file), file.size(), "{}");
             }
             fixtures::writeWholeFile(f.tmp / "organ.json", organ);
         },
         0,
         "Rank 101 (Principal 8'): not loaded for incomplete releases (a pipe has all three releases R0, R1, R2 or "
         "none): MIDI 60 in close (lists R0)\n"},
    };
    for (const Case& c : cases) {
        SampledFolder folder;
        c.change(folder);
        const auto run =
            folder.render("stop stop101 on @0ms\non 48 ch 1 @0ms\noff 48 ch 1 @100ms\n", {"--seconds", "0.5"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
    }
}

// --midi plays a Standard MIDI File's keys with the script's stops; a damaged file is the reader's
// message with exit 1, and the previous output stays.
TEST(SntoolRender, AMidiFilePlaysWithTheScriptsStopsAndADamagedOneFails) {
    SampledFolder folder;
    // Chords on MIDI channels 1 and 2, so that the Great hears them whichever channel plays it.
    writers::SmfTrack track;
    track.tempo(0, 500000);
    for (int channel : {0, 1}) {
        for (int bar = 0; bar < 4; ++bar) {
            for (int note : {60, 64, 67}) {
                track.noteOn(480 * 2 * bar, channel, note + bar);
                track.noteOff(480 * 2 * bar + 900, channel, note + bar);
            }
        }
    }
    const std::vector<std::uint8_t> piece = writers::writeSmf({track}, 480, 0);
    fixtures::writeWholeFile(folder.tmp / "piece.mid", std::string(piece.begin(), piece.end()));
    const auto run = folder.render("stop stop101 on @0ms\n", {"--midi", "piece.mid", "--seconds", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> s = leftOf(folder.tmp / "out.wav");
    ASSERT_EQ(s.size(), 4u * 48000u);
    EXPECT_GT(rms(s, 0, s.size()), 0.001) << "the file's keys on the drawn stop sound";

    fixtures::writeWholeFile(folder.tmp / "out.wav", "previous");
    fixtures::writeWholeFile(folder.tmp / "piece.mid", std::string(piece.begin(), piece.begin() + 30));
    const auto damaged = folder.render("stop stop101 on @0ms\n", {"--midi", "piece.mid"});
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.err.find("piece.mid"), std::string::npos) << damaged.err;
    EXPECT_TRUE(damaged.out.empty());
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "previous");
}

struct BadScript {
    const char* script;
    const char* message;
};

TEST(SntoolRender, AMalformedScriptLineExitsWith2NamingTheLine) {
    const BadScript cases[] = {
        {"on 60 @0ms\non 61\n", "script.txt:2: the last word must be the time"},
        {"on 60 @10ms\noff 60 @5ms\n", "script.txt:2: time 5 ms goes back before the previous line's 10 ms"},
        {"on 30 @0ms\n", "script.txt:1: note 30 is outside the keyboard's 36..96"},
        {"on 60 ch 17 @0ms\n", "script.txt:1: channel 17 is outside 1..16"},
        {"\nstop nosuch on @0ms\n", "script.txt:2: the organ has no stop \"nosuch\""},
        {"press 60 @0ms\n", "script.txt:1: unknown event \"press\""},
        {"alloff now @0ms\n", "script.txt:1: expected alloff @<ms>ms"},
        {"swell nosuch 50% @0ms\n", "script.txt:1: the organ has no swell box \"nosuch\""},
        {"swell swell 101% @0ms\n", "script.txt:1: expected swell <box id> <0..100>% @<ms>ms"},
        {"swell swell 50 @0ms\n", "script.txt:1: expected swell <box id> <0..100>% @<ms>ms"},
        {"setter set digit 11 @0ms\n", "script.txt:1: expected setter [set] general <n>, setter [set] divisional"},
        {"setter save @0ms\n", "script.txt:1: expected setter [set] general <n>"},
    };
    RenderFolder folder;
    for (const BadScript& c : cases) {
        const auto run = folder.render(c.script);
        EXPECT_EQ(run.exitCode, 2) << c.script;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

TEST(SntoolRender, CommandLineAndJobFailures) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "out.wav", "previous");
    auto usage = folder.render("on 60 @0ms\n", {"--frames", "961"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--frames needs a whole number from 1 to 960"), std::string::npos) << usage.err;
    usage = folder.render("on 60 @0ms\n", {"nosuch=1"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("unknown player option \"nosuch=1\""), std::string::npos) << usage.err;
    const auto noJob = sntoolSplit(
        folder.tmp, {"render", "organ.json", "--sample-root", ".", "--script", "script.txt", "--out", "out.wav"});
    EXPECT_EQ(noJob.exitCode, 1);
    EXPECT_NE(noJob.err.find("--fake-job tone"), std::string::npos) << noJob.err;
    const auto noOrgan = sntoolSplit(folder.tmp, {"render", "missing.json", "--sample-root", ".", "--script",
                                                  "script.txt", "--out", "out.wav", "--fake-job", "tone"});
    EXPECT_EQ(noOrgan.exitCode, 1);
    EXPECT_NE(noOrgan.err.find("missing.json"), std::string::npos) << noOrgan.err;
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "previous") << "a failed render keeps the old file";
    const auto help = sntoolSplit(folder.tmp, {"render", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("on <note> [ch <1..16>] @<t>ms"), std::string::npos);
}

// --out /dev/stdout into a pipe is written as the player's recorder writes one: the header first,
// with its sizes unknown (0xFFFFFFFF), then the frames; the result line goes to standard error, not
// after the frames. It used to fail at once with "cannot create /proc/self/fd/pipe:[...].tmp". A
// reader that leaves early fails the render as a write that failed, exit code 1 (not SIGPIPE).
TEST(SntoolRender, AnOutputPipeIsWrittenAsItIs) {
    RenderFolder folder;
    fixtures::writeWholeFile(folder.tmp / "script.txt", "on 60 @0ms\n");
    const std::vector<std::string> args = {"render",    "organ.json", "--sample-root", ".",
                                           "--script",  "script.txt", "--fake-job",    "tone",
                                           "--seconds", "0.5",        "--out",         "/dev/stdout"};
    fixtures::ProgramRun run;
    {
        const fixtures::CurrentFolder in(folder.tmp.path());
        run = fixtures::runProgram(build_tree::sntool, args, {{"APPDATA", (folder.tmp / "settings").string()}});
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.out.size(), 44u + 24000u * 8u) << run.err;
    EXPECT_EQ(run.out.substr(0, 4), "RIFF");
    EXPECT_EQ(run.out.substr(4, 4), std::string(4, '\xFF'));
    EXPECT_EQ(run.out.substr(36, 8), "data" + std::string(4, '\xFF'));
    EXPECT_NE(run.err.find("/dev/stdout: 24000 frames at 48000 Hz"), std::string::npos) << run.err;

    // A reader that takes the first 1000 bytes of a longer render and leaves. The program opens
    // the pipe's writing end as its standard output before it runs (the end closes on exec here);
    // SIGPIPE at its default action, as a child keeps an ignored SIGPIPE ignored.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    struct sigaction previous {
    }, fallback{};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, &previous);
    std::vector<std::string> longer = args;
    std::replace(longer.begin(), longer.end(), std::string("0.5"), std::string("20"));
    fixtures::ChildProcess program(fixtures::startProgram(build_tree::sntool, longer, {{"APPDATA", "settings"}},
                                                          folder.tmp / "left.txt", folder.tmp.path(),
                                                          "/proc/self/fd/" + std::to_string(ends[1])));
    ::sigaction(SIGPIPE, &previous, nullptr);
    ::close(ends[1]);
    EXPECT_TRUE(program.started());
    std::string head;
    const bool took = fixtures::readBytesWithin(ends[0], head, 1000);
    ::close(ends[0]);
    EXPECT_TRUE(took) << "the render did not write 1000 bytes "
                      << (program.running() ? "within " + std::to_string(fixtures::kPatience.count()) + " minutes"
                                            : "before it closed its output")
                      << "; it wrote " << head.size();
    EXPECT_EQ(program.wait(), 1) << "ended by signal " << program.endingSignal();
    const std::string left = fixtures::readWholeFile(folder.tmp / "left.txt");
    EXPECT_NE(left.find("cannot write /dev/stdout: Broken pipe"), std::string::npos) << left;
}

// Inputs that cannot make a whole render are refused before it starts, and the previous output
// (or the input it names) stays as it was. A time of 2^64 - 1 ms or of about 12,000 years would
// wrap when turned into frames.
TEST(SntoolRender, RefusesWhatCannotRenderBeforeRendering) {
    struct Case {
        std::string script;
        std::vector<std::string> extra;
        std::string message;
    };
    const Case cases[] = {
        {"on 60 @18446744073709551615ms\n", {}, "script.txt:1: time 18446744073709551615 ms lies past the longest render (11184810 ms)"},
        {"on 60 @0ms\noff 60 @378691200000000ms\n", {}, "script.txt:2: time 378691200000000 ms lies past the longest render"},
        {"on 60 @11184810ms\n", {}, "the last event plus one second gives 11185810 ms, longer than a WAV file holds at 48000 Hz (11184810 ms)"},
        {"on 60 @0ms\n", {"--seconds", "0.005"}, "--seconds gives 240 frames, less than one block of 256 frames at 48000 Hz"},
        {"on 60 @0ms\n", {"--out", "script.txt"}, "--out script.txt is the input script.txt of the render"},
        {"on 60 @0ms\n", {"--out", "./organ.json"}, "--out ./organ.json is the input organ.json of the render"},
        {"on 60 @0ms\n", {"--out", "logic-link.json"}, "--out logic-link.json is the input logic.json of the render"},
        {"on 60 @0ms\n", {"--out", "Principal8/Close/Main/060.wav"}, "is the recording ./Principal8/Close/Main/060.wav that the organ plays"},
        // A setter profile saved over one of the render's inputs or its output.
        {"setter save organ.json @0ms\n", {}, "script.txt:1: setter save organ.json is the input organ.json of the render"},
        {"on 60 @0ms\nsetter save logic-link.json @10ms\n", {}, "script.txt:2: setter save logic-link.json is the input logic.json of the render"},
        {"setter save script.txt @0ms\n", {}, "script.txt:1: setter save script.txt is the input script.txt of the render"},
        {"setter save piece.mid @0ms\n", {"--midi", "piece.mid"}, "script.txt:1: setter save piece.mid is the input piece.mid of the render"},
        {"setter save Principal8/Close/Main/060.wav @0ms\n", {}, "setter save Principal8/Close/Main/060.wav is the recording ./Principal8/Close/Main/060.wav that the organ plays"},
        {"setter save ./out.wav @0ms\n", {}, "script.txt:1: setter save ./out.wav is the render's output (--out out.wav)"},
        {"setter save ./fresh.wav @0ms\n", {"--out", "fresh.wav"}, "script.txt:1: setter save ./fresh.wav is the render's output (--out fresh.wav)"},
    };
    RenderFolder folder;
    {
        writers::SmfTrack track;
        track.noteOn(0, 0, 60);
        track.noteOff(480, 0, 60);
        const std::vector<std::uint8_t> piece = writers::writeSmf({track}, 480, 0);
        fixtures::writeWholeFile(folder.tmp / "piece.mid", std::string(piece.begin(), piece.end()));
    }
    const std::string piece = fixtures::readWholeFile(folder.tmp / "piece.mid");
    std::filesystem::create_symlink("logic.json", folder.tmp / "logic-link.json");
    std::filesystem::create_directories(folder.tmp / "Principal8/Close/Main");
    fixtures::writeWholeFile(folder.tmp / "Principal8/Close/Main/060.wav", "recording");
    const std::string organ = fixtures::readWholeFile(folder.tmp / "organ.json");
    const std::string logic = fixtures::readWholeFile(folder.tmp / "logic.json");
    for (const Case& c : cases) {
        fixtures::writeWholeFile(folder.tmp / "out.wav", "previous");
        const auto run = folder.render(c.script, c.extra);
        EXPECT_EQ(run.exitCode, 2) << c.script;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(" active="), std::string::npos) << "nothing was rendered: " << run.err;
        EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "out.wav"), "previous");
        EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "script.txt"), c.script);
    }
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "organ.json"), organ);
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "logic.json"), logic);
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "Principal8/Close/Main/060.wav"), "recording");
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "piece.mid"), piece);
    EXPECT_FALSE(std::filesystem::exists(folder.tmp / "fresh.wav"));
}

// A MIDI file longer than a render may last is refused as the player refuses it, in the same
// words, before the samples load, and fails the render (exit code 1): render loaded every sample
// first and then refused it as a malformed command line. Its last key comes after 16777.2 s, and
// after about 74 hours; at the organ's rate, 44.1 kHz as at 48 kHz.
TEST(SntoolRender, APieceLongerThanARenderMayLastIsRefusedBeforeTheSamplesLoad) {
    struct Case {
        std::uint32_t lastMs;
        int rate;
        std::string said;
    };
    const Case cases[] = {
        {16777200, 48000,
         "late.mid lasts 16777.2 s at speed=1, longer than the 3 h 6 min (11184 s) a piece may last at 48000 Hz"},
        {0x0FFFFFFF, 48000,
         "late.mid lasts 268435 s at speed=1, longer than the 3 h 6 min (11184 s) a piece may last at 48000 Hz"},
        {12500000, 44100,
         "late.mid lasts 12500 s at speed=1, longer than the 3 h 22 min (12173 s) a piece may last at 44100 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        fixtures::TempFolder tmp;
        demo::DemoOrganOptions options = smallOrgan(1, 12);
        options.sampleRate = c.rate;
        sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
        writers::SmfTrack track;
        track.tempo(0, 1000000);
        track.noteOn(0, 0, 60);
        track.noteOff(c.lastMs, 0, 60);
        const std::vector<std::uint8_t> late = writers::writeSmf({track}, 1000, 0);
        fixtures::writeWholeFile(tmp / "late.mid", std::string(late.begin(), late.end()));
        const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                           "--midi", "late.mid", "--out", "out.wav"});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_EQ(run.err, c.said + "; out.wav was not written\n");
        EXPECT_FALSE(std::filesystem::exists(tmp / "out.wav"));
    }
}

// An organ document and a logic document saved with a UTF-8 byte-order mark (as some editors save
// them) are read whole, voicing and wind included: the render is the same to the bit and says the
// same tuning. Saved as UTF-16, either is refused naming its file and what it begins with.
TEST(SntoolRender, DocumentsWithAByteOrderMarkAreReadWholeAndUtf16IsRefusedByName) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, 12));
    fixtures::writeWholeFile(tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @100ms\noff 60 ch 1 @400ms\n");
    const std::string organ = fixtures::readWholeFile(tmp / "organ.json");
    const std::string logic = fixtures::readWholeFile(tmp / "logic.json");
    const auto render = [&](const char* organFile, const char* logicFile, const char* out) {
        return sntoolSplit(tmp, {"render", organFile, "--sample-root", ".", "--logic", logicFile, "--script",
                                 "script.txt", "--out", out, "--seconds", "0.6"});
    };
    const auto tuningLine = [](const std::string& err) {
        const std::size_t at = err.find("tuning applied: ");
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    };
    const auto plain = render("organ.json", "logic.json", "plain.wav");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_NE(tuningLine(plain.err).find("initialized=1"), std::string::npos) << plain.err;
    fixtures::writeWholeFile(tmp / "organ-bom.json", "\xEF\xBB\xBF" + organ);
    fixtures::writeWholeFile(tmp / "logic-bom.json", "\xEF\xBB\xBF" + logic);
    const auto marked = render("organ-bom.json", "logic-bom.json", "marked.wav");
    ASSERT_EQ(marked.exitCode, 0) << marked.err;
    EXPECT_EQ(tuningLine(marked.err), tuningLine(plain.err));
    EXPECT_EQ(marked.err.find("not loaded"), std::string::npos) << marked.err;
    EXPECT_TRUE(leftOf(tmp / "marked.wav") == leftOf(tmp / "plain.wav"));

    const auto utf16 = [](const std::string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char c : text) bytes += {c, '\0'};
        return bytes;
    };
    fixtures::writeWholeFile(tmp / "organ-16.json", utf16(organ));
    fixtures::writeWholeFile(tmp / "logic-16.json", utf16(logic));
    const std::string mark = " begins with a UTF-16LE byte-order mark: documents are read as UTF-8\n";
    const auto organ16 = render("organ-16.json", "logic.json", "organ16.wav");
    EXPECT_EQ(organ16.exitCode, 1);
    EXPECT_EQ(organ16.err, "organ-16.json" + mark);
    const auto logic16 = render("organ.json", "logic-16.json", "logic16.wav");
    EXPECT_EQ(logic16.exitCode, 1);
    EXPECT_NE(logic16.err.find("Cannot open logicjson file: logic-16.json" + mark), std::string::npos) << logic16.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "organ16.wav"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "logic16.wav"));
}

// Every input a render names is read and checked before the samples load, each damaged in each
// way a file can be: a time past the longest render, a line the reader cannot take, a control
// character in a word, UTF-16 text, a NUL byte, a logic that does not fit the organ. The refusal
// names the file, and the line where it has one, and shows what it found printable; no sample is
// loaded and no output written. A time past the end, a malformed line and a UTF-16 script or logic
// were once refused only after every sample had loaded.
TEST(SntoolRender, EveryInputDamagedIsRefusedBeforeTheSamplesLoad) {
    fixtures::TempFolder tmp;
    demo::writeDemoOrgan(tmp.path(), smallOrgan(1, 12));
    const std::string organ = fixtures::readWholeFile(tmp / "organ.json");
    const std::string logic = fixtures::readWholeFile(tmp / "logic.json");
    const auto utf16 = [](const std::string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char c : text) bytes += {c, '\0'};
        return bytes;
    };
    const std::string good = "stop stop101 on @0ms\non 60 @100ms\n";
    const std::string nul(1, '\0');
    const std::string noText = ": a text document has none";
    const std::string utf16Mark = " begins with a UTF-16LE byte-order mark: documents are read as UTF-8";
    fixtures::writeWholeFile(tmp / "bad.mid", std::string("MThd\0\0", 6));
    fixtures::writeWholeFile(tmp / "nul-profile.json", "{\"a\":\"1\"}" + nul);
    fixtures::writeWholeFile(tmp / "cut-profile.json", "{\"x\":");
    fixtures::writeWholeFile(tmp / "empty-profile.json", "");
    struct Case {
        const char* input;
        std::string organFile, logicFile, script;
        std::vector<std::string> extra;
        int exitCode;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"script: a time past the longest render", "organ.json", "logic.json",
         "stop stop101 on @0ms\non 60 @11184811000ms\n", {}, 2,
         "script.txt:2: time 11184811000 ms lies past the longest render (11184810 ms)"},
        {"script: a malformed line", "organ.json", "logic.json", "stop stop101 on @0ms\npress 60 @0ms\n", {}, 2,
         "script.txt:2: unknown event \"press\""},
        {"script: a control character", "organ.json", "logic.json", "stop stop101 on @0ms\n\x1b[2Jon 60 @0ms\n", {},
         2, "script.txt:2: unknown event \"\\u001b[2Jon\""},
        {"script: an unknown stop", "organ.json", "logic.json", "stop st\x01op on @0ms\n", {}, 2,
         "script.txt:1: the organ has no stop \"st\\u0001op\""},
        {"script: UTF-16", "organ.json", "logic.json", utf16(good), {}, 1, "--script script.txt" + utf16Mark},
        {"script: a NUL byte", "organ.json", "logic.json", "stop stop101 on @0ms\non 60" + nul + " @0ms\n", {}, 1,
         "--script script.txt holds a NUL byte on line 2 (\"on 60\\u0000 @0ms\")" + noText},
        {"script: a profile it loads holds a NUL byte", "organ.json", "logic.json",
         "stop stop101 on @0ms\nsetter load nul-profile.json @0ms\n", {}, 1,
         "script.txt:2: the setter profile nul-profile.json holds a NUL byte on line 1 (\"{\\\"a\\\":\\\"1\\\"}\\u0000\")" +
             noText},
        // Read by a setter of the check's own as the render's setter reads it: refused before the
        // samples load, as the NUL byte is (a cut or empty profile was refused only once every
        // sample had loaded).
        {"script: a profile it loads is cut", "organ.json", "logic.json",
         "stop stop101 on @0ms\nsetter load cut-profile.json @10ms\n", {}, 1,
         "script.txt:2: cut-profile.json: Unexpected end of JSON at JSON offset 5"},
        {"script: a profile it loads is empty", "organ.json", "logic.json",
         "stop stop101 on @0ms\nsetter load empty-profile.json @10ms\n", {}, 1,
         "script.txt:2: empty-profile.json: Unexpected end of JSON at JSON offset 0"},
        {"logic: UTF-16", "organ.json", "logic-16.json", good, {}, 1,
         "Cannot open logicjson file: logic-16.json" + utf16Mark},
        {"logic: a NUL byte", "organ.json", "logic-nul.json", good, {}, 1,
         "Cannot open logicjson file: logic-nul.json holds a NUL byte on line 2"},
        {"logic: another schema", "organ.json", "logic-v2.json", good, {}, 1,
         "logic-v2.json: logic.json cannot be compiled: Unsupported logic schemaVersion (this player reads 1)"},
        {"organ: a NUL byte", "organ-nul.json", "logic.json", good, {}, 1, "organ-nul.json holds a NUL byte on line 2"},
        {"MIDI file: not one", "organ.json", "logic.json", good, {"--midi", "bad.mid"}, 1,
         "bad.mid: Invalid SMF header at byte 0"},
    };
    fixtures::writeWholeFile(tmp / "logic-16.json", utf16(logic));
    // A NUL at the start of the second line (at the first bytes it would read as UTF-16).
    const auto nulOnLine2 = [&nul](const std::string& text) {
        const std::size_t end = text.find('\n') + 1;
        return text.substr(0, end) + nul + text.substr(end);
    };
    fixtures::writeWholeFile(tmp / "logic-nul.json", nulOnLine2(logic));
    fixtures::writeWholeFile(tmp / "logic-v2.json",
                             R"({"format": "sonnarius-organ-logic", "schemaVersion": 2, "entities": []})");
    fixtures::writeWholeFile(tmp / "organ-nul.json", nulOnLine2(organ));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        fixtures::writeWholeFile(tmp / "script.txt", c.script);
        std::vector<std::string> args = {"render",   c.organFile,  "--sample-root", ".",       "--logic", c.logicFile,
                                         "--script", "script.txt", "--out",         "out.wav", "--seconds", "0.6"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = sntoolSplit(tmp, args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("loading the samples"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(tmp / "out.wav"));
    }
    // The same files whole render.
    fixtures::writeWholeFile(tmp / "script.txt", good);
    const auto whole = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                         "--script", "script.txt", "--out", "out.wav", "--seconds", "0.6"});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
}

}  // namespace
}  // namespace sonnarius

namespace sonnarius {
namespace {

using fixtures::linesOf;

unsigned fieldOf(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    return at == std::string::npos ? ~0u : static_cast<unsigned>(std::stoul(line.substr(at + key.size() + 2)));
}

// A one-rank, one-perspective demo organ at 48 kHz (every `noteStep`-th pipe) and "chords.txt":
// its first stop drawn and the keys from 36 to 96 in steps of `keyStep` struck every 100 ms until
// `untilMs`, each held `heldMs`.
void writeChordsOrgan(const fixtures::TempFolder& tmp, int noteStep, double mainSeconds, int untilMs, int keyStep,
                      int heldMs) {
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, noteStep, mainSeconds));
    std::string script = "stop stop101 on @0ms\n";
    for (int t = 0; t < untilMs; t += 100) {
        for (int k = 36; k <= 96; k += keyStep)
            script += "on " + std::to_string(k) + " ch 1 @" + std::to_string(t) + "ms\n";
        for (int k = 36; k <= 96; k += keyStep)
            script += "off " + std::to_string(k) + " ch 1 @" + std::to_string(t + heldMs) + "ms\n";
    }
    fixtures::writeWholeFile(tmp / "chords.txt", script);
}

// One input, one output: a render with four render workers holds the same bits as one with a
// single worker, for held pipes and release tails alike, whichever worker rendered which voice.
TEST(SntoolRender, OneAndFourRenderWorkersGiveTheSameBits) {
    fixtures::TempFolder tmp;
    writeChordsOrgan(tmp, 1, 0.25, 1500, 3, 90);
    std::string outputs[2];  // whole files: both channels
    const char* const workers[] = {"1", "4"};
    for (int i = 0; i < 2; ++i) {
        const std::string out = std::string("workers") + workers[i] + ".wav";
        const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--script", "chords.txt",
                                           "--out", out, "--seconds", "2", "--workers", workers[i],
                                           // Off their recorded pitch the players' frames fill the float's
                                           // mantissa, and float sums in another order round otherwise.
                                           "pitchcents=7"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Enough slots at once that four workers each take shares of them.
        const std::size_t peak = run.out.find("peak ");
        ASSERT_NE(peak, std::string::npos) << run.out;
        EXPECT_GE(std::stoi(run.out.substr(peak + 5)), 40) << run.out;
        outputs[i] = fixtures::readWholeFile(tmp / out);
    }
    const std::vector<float> left = fixtures::leftChannelOfFloatWav(outputs[0]);
    ASSERT_GT(rms(left, 0, left.size()), 1e-3);
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    std::size_t differing = 0;
    for (std::size_t at = 0; at + 4 <= outputs[0].size(); at += 4)
        differing += outputs[0].compare(at, 4, outputs[1], at, 4) != 0 ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "samples differ, of " << outputs[0].size() / 4;
}

// Dense chords over every key with a low poly=: the staged manager fades release tails in stages,
// keeps the active stereo voices at its limit (its reserve when the load allows) and writes both
// logs under the results root.
TEST(SntoolRender, TheStagedManagerWritesItsLogsAndHoldsTheVoicesAtItsLimit) {
    fixtures::TempFolder tmp;
    writeChordsOrgan(tmp, 1, 0.25, 2000, 1, 60);
    const fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", (tmp / "reference").string().c_str());
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--script", "chords.txt", "--out",
                                       "out.wav", "--seconds", "3", "polymgr=2", "poly=40", "polydebug=1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto stats = linesOf(fixtures::readWholeFile(tmp / "reference" / "results" / "polystats.log"));
    ASSERT_GE(stats.size(), 2u);
    // "max" is the reserve limit: the voices that are not fading out never exceed it.
    for (const std::string& line : stats) {
        EXPECT_EQ(fieldOf(line, "limit"), 40u) << line;
        EXPECT_LE(fieldOf(line, "active") - fieldOf(line, "fading"), fieldOf(line, "max")) << line;
    }
    unsigned faded = 0;
    // The field name is appended piece by piece: optimised, GCC 12 reports a false overlap
    // (-Wrestrict) inside `"s" + std::string`.
    for (int k = 0; k < 7; ++k)
        faded += fieldOf(stats.back(), std::string("s").append(std::to_string(k)).append("_total"));
    EXPECT_GT(faded, 0u) << stats.back();
    EXPECT_GT(fieldOf(stats.back(), "emergency"), 0u) << stats.back();

    const auto decisions = linesOf(fixtures::readWholeFile(tmp / "reference" / "results" / "polydecisions.log"));
    ASSERT_FALSE(decisions.empty());
    for (const std::string& line : decisions) {
        ASSERT_EQ(line.rfind("t=", 0), 0u) << line;
        EXPECT_LT(fieldOf(line, "stage"), 7u) << line;
    }
    EXPECT_NE(run.err.find("polyphony manager: faded stereo voices by stage"), std::string::npos) << run.err;
}

// Each output of a render that fails is said and ends the command with 1, where the logs it writes
// beside the recording failed without a word (exit code 0), and a slow reader of a log gets every
// line (lines were dropped at the first full pipe). The recording on a drive that fills (a file
// size limit in its place) ends the render at once; the logs keep whole lines.
TEST(SntoolRender, EachOutputThatFailsIsSaidAndFailsTheCommand) {
    enum class Kind { unreadFifo, slowReader, fullDrive };
    const struct {
        const char* name;
        Kind kind;
        const char* file;    // the output under the results root
        const char* output;  // how it is named
    } cases[] = {
        {"the poly stats log, a FIFO nobody reads", Kind::unreadFifo, "polystats.log", "poly stats log "},
        {"the poly decisions log, a FIFO nobody reads", Kind::unreadFifo, "polydecisions.log", "poly decisions log "},
        {"the poly decisions log, read slowly", Kind::slowReader, "polydecisions.log", ""},
        {"a drive that fills", Kind::fullDrive, "", ""},
    };
    const std::vector<std::string> render{"render", "organ.json", "--sample-root", ".", "--script", "chords.txt",
                                          "--out", "out.wav", "--seconds", "3", "polymgr=2", "poly=40", "polydebug=1"};
    // The logs as plain files: what each reader must get.
    fixtures::TempFolder plain;
    writeChordsOrgan(plain, 1, 0.25, 2000, 1, 60);
    {
        const fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", (plain / "reference").string().c_str());
        const auto run = sntoolSplit(plain, render);
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const auto countLines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempFolder tmp;
        writeChordsOrgan(tmp, 1, 0.25, 2000, 1, 60);
        const auto results = tmp / "reference" / "results";
        std::filesystem::create_directories(results);
        const auto log = results / c.file;
        if (c.kind != Kind::fullDrive) {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        }
        std::optional<fixtures::SlowFifoReader> reader;
        if (c.kind == Kind::slowReader) {
            reader.emplace(log);
            ASSERT_TRUE(reader->opened());
        }
        const fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", (tmp / "reference").string().c_str());
        std::optional<fixtures::FileSizeLimit> full;
        if (c.kind == Kind::fullDrive) full.emplace(64 << 10);
        const auto run = sntoolSplit(tmp, render);
        full.reset();
        if (c.kind == Kind::slowReader) {
            reader->stop();
            EXPECT_EQ(run.exitCode, 0) << run.err;
            const std::string expected = fixtures::readWholeFile(plain / "reference" / "results" / c.file);
            ASSERT_GT(expected.size(), 4096u) << "more than the pipe holds";
            EXPECT_EQ(countLines(reader->got()), countLines(expected));
            EXPECT_TRUE(reader->got().ends_with('\n'));
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        if (c.kind == Kind::unreadFifo) {
            const std::string said =
                "sntool: not written: " + std::string(c.output) + log.string() + ": no program reads this FIFO";
            EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(said + "; "), std::string::npos) << "the count among the last lines\n" << run.err;
            EXPECT_TRUE(std::filesystem::exists(tmp / "out.wav"));
            continue;
        }
        // The recording, the command's own output, ends it at once, named as the command line gave it.
        EXPECT_NE(run.err.find("cannot write out.wav: File too large"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(tmp / "out.wav"));
        for (const char* name : {"polystats.log", "polydecisions.log"}) {
            if (!std::filesystem::exists(results / name)) continue;
            const std::string text = fixtures::readWholeFile(results / name);
            EXPECT_TRUE(text.empty() || text.back() == '\n') << name << " ends in a line cut short";
        }
    }
}

// The demo organ's recordings are plain files with no band table: they are analysed at load, so
// the manager's masking stage judges the release tails by their spectra.
TEST(SntoolRender, TheDemoOrgansPipesAreProfiledFromTheirRecordings) {
    fixtures::TempFolder tmp;
    writeChordsOrgan(tmp, 12, 1.0, 2500, 12, 50);
    const fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", (tmp / "reference").string().c_str());
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--script", "chords.txt", "--out",
                                       "out.wav", "--seconds", "2.5", "polymgr=1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("band profiles: 0 recorded, 6 analysed from the recordings, 0 without"), std::string::npos)
        << run.err;
    const auto stats = linesOf(fixtures::readWholeFile(tmp / "reference" / "results" / "polystats.log"));
    ASSERT_GE(stats.size(), 3u);
    // The first line is written before any key; later ones find release tails every time.
    for (std::size_t i = 1; i < stats.size(); ++i) {
        EXPECT_GT(fieldOf(stats[i], "cand"), 0u) << stats[i];
        EXPECT_EQ(fieldOf(stats[i], "profiled"), fieldOf(stats[i], "cand")) << stats[i];
    }
    // Without the manager nothing reads the profiles, so the load does not analyse.
    const auto classic = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--script", "chords.txt",
                                           "--out", "out.wav", "--seconds", "0.5"});
    ASSERT_EQ(classic.exitCode, 0) << classic.err;
    EXPECT_NE(classic.err.find("band profiles: 0 recorded, 0 analysed from the recordings"), std::string::npos)
        << classic.err;
}

}  // namespace
}  // namespace sonnarius

namespace sonnarius {
namespace {

// The demo organ's blower sounds before any key, a stop drawn at the start thumps, and a Swell
// pipe drops by most of the box's 24 dB when the script closes the pedal.
TEST(SntoolRender, TheDemoOrgansSwellBoxAndNoisesAreHeard) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(4, 12, 1.0));  // 104 is the Swell's first rank
    fixtures::writeWholeFile(tmp / "script.txt",
                             "stop stop104 on @0ms\non 60 ch 3 @300ms\nswell swell 0% @1200ms\noff 60 ch 3 @2200ms\n");
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                       "--script", "script.txt", "--out", "out.wav", "--seconds", "2.5", "midimap=3:3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Noise RAM ready: "), std::string::npos) << run.err;
    const std::vector<float> s = leftOf(tmp / "out.wav");
    auto frame = [](std::size_t ms) { return ms * 48; };
    const double blower = rms(s, frame(200), frame(300));
    EXPECT_GT(blower, 1e-4) << "the blower before the first key";
    EXPECT_GT(rms(s, 0, frame(50)), 4 * blower) << "the stop's thump";
    const double open = rms(s, frame(900), frame(1200));
    const double closed = rms(s, frame(1800), frame(2100));
    EXPECT_GT(open, 5 * blower);
    EXPECT_LT(20 * std::log10(closed / open), -15.0) << open << " " << closed;
}

// The demo's blower with a loop record of another type before its forward loop plays as it did:
// a noise skips the record (its file's forward loop still loops it), so the render is the same to
// the bit and says nothing of it.
TEST(SntoolRender, ABlowerWithALoopRecordOfAnotherTypeSoundsAsBefore) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, 12));
    fixtures::writeWholeFile(tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @400ms\noff 60 ch 1 @700ms\n");
    const auto render = [&](const char* out) {
        return sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json", "--script",
                                 "script.txt", "--out", out, "--seconds", "0.8"});
    };
    const auto plain = render("plain.wav");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const std::filesystem::path blower = tmp / "noises" / "blower.wav";
    std::string bytes = fixtures::readWholeFile(blower);
    // The "smpl" chunk's loop count (body byte 28) one more, and an alternating loop over the whole
    // recording first in its list (body byte 36).
    const std::size_t smpl = bytes.find("smpl");
    ASSERT_NE(smpl, std::string::npos);
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    put32(smpl + 4, le32(smpl + 4) + 24);
    put32(smpl + 8 + 28, le32(smpl + 8 + 28) + 1);
    std::string record(24, '\0');
    record[4] = 1;     // alternating
    record[12] = 100;  // frames 0 to 100
    bytes.insert(smpl + 8 + 36, record);
    put32(4, static_cast<std::uint32_t>(bytes.size() - 8));
    fixtures::writeWholeFile(blower, bytes);

    const auto skipped = render("skipped.wav");
    ASSERT_EQ(skipped.exitCode, 0) << skipped.err;
    EXPECT_EQ(skipped.err.find("Noise left out"), std::string::npos) << skipped.err;
    EXPECT_EQ(skipped.err.find("Noise RAM unavailable"), std::string::npos) << skipped.err;
    const std::vector<float> s = leftOf(tmp / "skipped.wav");
    EXPECT_GT(rms(s, 250 * 48, 380 * 48), 1e-4) << "the blower before the first key";
    EXPECT_TRUE(s == leftOf(tmp / "plain.wav"));
}

// A chord loud enough to go past full scale, with the blower's noise added to it: the render's
// count of clipped samples is the count of samples its file holds at full scale. The count was taken
// on the perspective mix, before the noise was added and the sum limited again: it named samples the
// noise had brought back inside (395 where the file held 223 at ±1.0).
TEST(SntoolRender, TheClipCountIsTheSamplesTheFileHoldsAtFullScale) {
    fixtures::TempFolder tmp;
    demo::DemoOrganOptions options;
    options.ranks = 2;
    options.mainSeconds = 0.2;
    options.releaseSeconds = 0.2;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    std::string script = "stop stop101 on @0ms\nstop stop102 on @0ms\n";
    for (int note = 36; note <= 90; note += 2) script += "on " + std::to_string(note) + " ch 1 @100ms\n";
    fixtures::writeWholeFile(tmp / "script.txt", script);
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                       "--script", "script.txt", "--out", "out.wav", "--seconds", "1.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Noise RAM ready: "), std::string::npos) << run.err;
    const auto at = run.out.find(" clipped samples, peak ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const auto from = run.out.rfind("; ", at) + 2;
    const std::uint64_t counted = std::stoull(run.out.substr(from, at - from));
    const std::vector<float> s = fixtures::samplesOfFloatWav(fixtures::readWholeFile(tmp / "out.wav"));
    const auto atFullScale =
        static_cast<std::uint64_t>(std::count_if(s.begin(), s.end(), [](float x) { return std::fabs(x) == 1.0f; }));
    EXPECT_GT(atFullScale, 100u) << "the fixture is loud";
    EXPECT_EQ(counted, atFullScale) << run.out;
}

// How closely the block of `out` that starts at `at` has the shape of `noise` (the left channel of a
// demo noise): the normalised correlation, 1 for a scaled copy.
double likeness(const std::vector<float>& out, std::size_t at, const demo::WavRecording& noise) {
    double dot = 0, outEnergy = 0, noiseEnergy = 0;
    const std::size_t frames = noise.samples.size() / 2;
    for (std::size_t f = 0; f < frames && at + f < out.size(); ++f) {
        const double a = out[at + f], b = noise.samples[2 * f];
        dot += a * b;
        outEnergy += a * a;
        noiseEnergy += b * b;
    }
    return outEnergy > 0 && noiseEnergy > 0 ? dot / std::sqrt(outEnergy * noiseEnergy) : 0.0;
}

// Every press of a key sounds the key's press noise and every release its release noise, a key
// pressed again as much as the first time, with no stop drawn (nothing else sounds but the
// blower). A noise starts with the block that holds its event; a matched filter over every
// block start finds each click where the script put it and nowhere else.
TEST(SntoolRender, EveryKeyPressAndReleaseSoundsItsActionNoise) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, 12));
    const std::vector<std::pair<int, std::string>> events{
        {200, "on 60"},   {400, "off 60"}, {700, "on 60"},   {900, "off 60"}, {1200, "on 72"},
        {1400, "off 72"}, {1700, "on 60"}, {1900, "off 60"}, {2200, "on 60"}, {2400, "off 60"}};
    std::string script;
    for (const auto& [ms, key] : events) script += key + " ch 1 @" + std::to_string(ms) + "ms\n";
    fixtures::writeWholeFile(tmp / "script.txt", script);
    const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", "logic.json",
                                       "--script", "script.txt", "--out", "out.wav", "--seconds", "2.7"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> s = leftOf(tmp / "out.wav");
    const std::vector<demo::DemoNoise> noises = demo::synthesiseDemoNoises(48000);
    const auto noise = [&](const char* file) -> const demo::WavRecording& {
        return std::find_if(noises.begin(), noises.end(), [&](const demo::DemoNoise& n) { return n.file == file; })
            ->recording;
    };
    for (const char* file : {"key_on.wav", "key_off.wav"}) {
        const bool press = std::string(file) == "key_on.wav";
        std::vector<std::size_t> expected, found;
        for (const auto& [ms, key] : events)
            if ((key.rfind("on", 0) == 0) == press) expected.push_back(static_cast<std::size_t>(ms) * 48 / 256 * 256);
        for (std::size_t at = 0; at + 256 < s.size(); at += 256)
            if (likeness(s, at, noise(file)) > 0.6) found.push_back(at);
        EXPECT_EQ(found, expected) << file;
    }
}

// With a logic document the swell box follows the logic's pedal property, as in the player: a
// pedal that starts closed in the logic lowers a Swell pipe by the box's 24 dB with no script line,
// the script's swell line writes the property (and opens the box again), and a logic without the
// property is refused naming it.
TEST(SntoolRender, WithALogicTheSwellBoxFollowsTheLogicsPedalProperty) {
    fixtures::TempFolder tmp;
    demo::DemoOrganOptions options = smallOrgan(4, 12, 1.0);  // 104 is the Swell's first rank
    options.noises = false;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), options);
    const std::string logic = fixtures::readWholeFile(tmp / "logic.json");
    const std::string pedal = "{\"position\": {\"type\": \"float\", \"mode\": \"input\", \"initial\": 1}}";
    ASSERT_NE(logic.find(pedal), std::string::npos);
    const auto logicWith = [&](const std::string& name, const std::string& replacement) {
        std::string text = logic;
        text.replace(text.find(pedal), pedal.size(), replacement);
        fixtures::writeWholeFile(tmp / name, text);
        return name;
    };
    const std::string closed =
        logicWith("closed.json", "{\"position\": {\"type\": \"float\", \"mode\": \"input\", \"initial\": 0}}");
    const std::string without =
        logicWith("without.json", "{\"level\": {\"type\": \"float\", \"mode\": \"input\", \"initial\": 1}}");
    const std::string keys = "stop stop104 on @0ms\non 48 ch 3 @100ms\n";
    const auto level = [&](const std::string& logicFile, const std::string& lines) {
        fixtures::writeWholeFile(tmp / "script.txt", keys + lines);
        const auto run = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", logicFile,
                                           "--script", "script.txt", "--out", "out.wav", "--seconds", "1.2",
                                           "midimap=3:3"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return rms(leftOf(tmp / "out.wav"), 800 * 48, 1100 * 48);
    };
    const double open = level("logic.json", "");
    ASSERT_GT(open, 1e-3);
    const double shut = 20 * std::log10(level(closed, "") / open);
    EXPECT_LT(shut, -22.0);
    EXPECT_GT(shut, -32.0);
    const double reopened = 20 * std::log10(level(closed, "swell swell 100% @300ms\n") / open);
    EXPECT_NEAR(reopened, 0.0, 0.5);

    fixtures::writeWholeFile(tmp / "script.txt", keys);
    const auto refused = sntoolSplit(tmp, {"render", "organ.json", "--sample-root", ".", "--logic", without, "--script",
                                           "script.txt", "--out", "refused.wav"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_NE(refused.err.find("swell.position"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "refused.wav"));
}

// The demo organ written in an encrypted form plays its noises as the WAV organ does: the blower
// before the first key, the pipe after it. With the blower's recording damaged, the render says so
// naming the file and plays on: the pipes sound, the blower does not.
TEST(SntoolRender, TheEncryptedDemoOrgansPlayTheirNoises) {
    const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    struct Form {
        const char* form;
        std::vector<std::string> read;
        const char* blower;  // the blower's recording as the damage names it
        std::function<void(const std::filesystem::path& demo)> damage;
    };
    const Form forms[] = {
        {"wax",
         {"--sampleformat", "wax", "--key", key},
         "noises/blower.wax",
         [](const std::filesystem::path& demo) {
             const auto file = demo / "noises" / "blower.wax";
             std::filesystem::resize_file(file, std::filesystem::file_size(file) - 1000);
         }},
        {"container",
         {"--container", "demo/organ.snorg", "--key", key},
         "noises/blower.wav",
         [&key](const std::filesystem::path& demo) {
             samples::ContainerFile container;
             const auto bytes = samples::parseSampleKey(key);
             ASSERT_EQ(container.open(demo / "organ.snorg", bytes.data()), "");
             const ContainerEntry* entry = container.findEntry("noises/blower.wav");
             ASSERT_NE(entry, nullptr);
             const std::uint64_t at = entry->offset + entry->storedSize / 2;
             std::fstream file(demo / "organ.snorg", std::ios::in | std::ios::out | std::ios::binary);
             file.seekg(static_cast<std::streamoff>(at));
             const char byte = static_cast<char>(file.get() ^ 0x10);
             file.seekp(static_cast<std::streamoff>(at));
             file.put(byte);
         }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.form);
        fixtures::TempFolder tmp;
        const auto made = sntoolSplit(
            tmp, {"make-organ", "demo", "--ranks", "1", "--seconds", "0.1", "--release", "0.1", "--form", f.form, "--key", key});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fixtures::writeWholeFile(tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @400ms\noff 60 ch 1 @700ms\n");
        std::vector<std::string> args{"render",  "demo/organ.json", "--sample-root", "demo",
                                      "--logic", "demo/logic.json", "--script",      "script.txt",
                                      "--out",   "out.wav",         "--seconds",     "0.8"};
        args.insert(args.end(), f.read.begin(), f.read.end());
        auto run = sntoolSplit(tmp, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("Noise RAM ready: "), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(key), std::string::npos) << "the key is never shown";
        std::vector<float> s = leftOf(tmp / "out.wav");
        auto frame = [](std::size_t ms) { return ms * 48; };  // the demo organ's 48 kHz
        ASSERT_EQ(s.size(), frame(800));
        const double blower = rms(s, frame(250), frame(380));
        EXPECT_GT(blower, 1e-4) << "the blower before the first key";
        EXPECT_GT(rms(s, frame(500), frame(700)), 5 * blower) << "the pipe";

        f.damage(tmp / "demo");
        run = sntoolSplit(tmp, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::size_t line = run.err.find("Noise left out: blower / on / ");
        ASSERT_NE(line, std::string::npos) << run.err;
        EXPECT_NE(run.err.find(f.blower, line), std::string::npos) << run.err;
        s = leftOf(tmp / "out.wav");
        EXPECT_EQ(rms(s, frame(250), frame(380)), 0.0) << "no blower";
        EXPECT_GT(rms(s, frame(500), frame(700)), 0.01) << "the pipe still sounds";
    }

    // The encrypted forms need the key; a malformed key is refused without being shown.
    fixtures::TempFolder tmp;
    struct Usage {
        std::vector<std::string> extra;
        const char* message;
    };
    const Usage usages[] = {
        {{"--sampleformat", "wax"}, "--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY"},
        {{"--container", "organ.snorg"}, "--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY"},
        {{"--sampleformat", "wav", "--key", key}, "--sampleformat is wax"},
        {{"--sampleformat", "wax", "--key", "0badc0de"}, "--key: samplekey must contain exactly 64 hex digits"},
    };
    for (const Usage& u : usages) {
        std::vector<std::string> args{"render",   "organ.json", "--sample-root", ".",
                                      "--script", "s.txt",      "--out",         "o.wav"};
        args.insert(args.end(), u.extra.begin(), u.extra.end());
        const auto run = sntoolSplit(tmp, args);
        EXPECT_EQ(run.exitCode, 2) << u.message;
        EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("0badc0de"), std::string::npos) << run.err;
    }
}

// The wind reaches the rendered pipes: with windpercent=100 the render is the one without the option
// (the demo organ's own wind effect is 100 %); without wind (0 %) or at 200 % a held chord's sag
// sounds otherwise.
TEST(SntoolRender, WindPercentReachesTheRenderedPipes) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, 12, 1.0));
    fixtures::writeWholeFile(tmp / "script.txt",
                             "stop stop101 on @0ms\non 48 ch 1 @0ms\non 60 ch 1 @0ms\n"
                             "on 72 ch 1 @0ms\noff 48 ch 1 @900ms\n");
    std::vector<std::vector<float>> rendered;
    for (const std::vector<std::string>& wind :
         std::vector<std::vector<std::string>>{{}, {"windpercent=100"}, {"windpercent=0"}, {"windpercent=200"}}) {
        std::vector<std::string> command{"render",  "organ.json", "--sample-root", ".",
                                         "--logic", "logic.json", "--script",      "script.txt",
                                         "--out",   "out.wav",    "--seconds",     "1.2"};
        command.insert(command.end(), wind.begin(), wind.end());
        const auto run = sntoolSplit(tmp, command);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        rendered.push_back(leftOf(tmp / "out.wav"));
    }
    ASSERT_GT(rms(rendered[0], 0, rendered[0].size()), 1e-3) << "the chord sounds";
    EXPECT_TRUE(rendered[1] == rendered[0]);
    EXPECT_FALSE(rendered[2] == rendered[0]);
    EXPECT_FALSE(rendered[3] == rendered[0]);
}

// mididsp=full differs from normal only in the record every pipe starts from: with the pipes' own
// voicing (moddsp=1) the two renders are the same, as the usage says; with moddsp=0 every voice
// plays that record, sharper, softer and darker.
TEST(SntoolRender, FullDspModeSoundsOnlyWithoutThePipesOwnVoicing) {
    fixtures::TempFolder tmp;
    sonnarius::fixtures::writeDemoOrgan(tmp.path(), smallOrgan(1, 12, 1.0));
    fixtures::writeWholeFile(tmp / "script.txt", "stop stop101 on @0ms\non 60 ch 1 @0ms\noff 60 ch 1 @500ms\n");
    const auto render = [&](const std::vector<std::string>& options) {
        std::vector<std::string> command{"render",  "organ.json", "--sample-root", ".",
                                         "--logic", "logic.json", "--script",      "script.txt",
                                         "--out",   "out.wav",    "--seconds",     "0.7"};
        command.insert(command.end(), options.begin(), options.end());
        const auto run = sntoolSplit(tmp, command);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return leftOf(tmp / "out.wav");
    };
    const std::vector<float> normal = render({"mididsp=normal"});
    ASSERT_GT(rms(normal, 0, normal.size()), 1e-3) << "the key sounds";
    EXPECT_TRUE(render({"mididsp=full"}) == normal);
    const std::vector<float> plainVoices = render({"mididsp=normal", "moddsp=0"});
    const std::vector<float> fullVoices = render({"mididsp=full", "moddsp=0"});
    EXPECT_LT(rms(fullVoices, 0, fullVoices.size()), 0.8 * rms(plainVoices, 0, plainVoices.size()));
}

// The setter in the render: drawing two stops, SET and general 3, pushing them off and recalling
// general 3 plays the key with both again, exactly as drawing them by hand does; the profile saved
// by one render and loaded by the next is saved again byte for byte.
TEST(SntoolRender, TheSetterRecallsAStoredGeneralAndItsProfileRoundTrips) {
    RenderFolder folder;
    const std::string key = "on 60 @200ms\noff 60 @400ms\n";
    auto run = folder.render("stop stop101 on @0ms\nstop stop102 on @0ms\n" + key, {"--seconds", "0.6"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<float> byHand = folder.left();
    ASSERT_TRUE(soundsIn(byHand, 200 * 48, 400 * 48));

    run = folder.render(
        "stop stop101 on @0ms\nstop stop102 on @0ms\n"
        "setter set general 3 @50ms\n"
        "stop stop101 off @100ms\nstop stop102 off @100ms\n"
        "setter general 3 @150ms\n" +
            key + "setter save p1.json @500ms\n",
        {"--seconds", "0.6"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(folder.left(), byHand);
    EXPECT_NE(run.err.find("setter profile saved to p1.json"), std::string::npos) << run.err;
    const std::string saved = fixtures::readWholeFile(folder.tmp / "p1.json");
    EXPECT_NE(saved.find(R"("generals":[{"piston":3,"states":{)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("stop_stop101.selected":true,"stop_stop102.selected":true)"), std::string::npos) << saved;

    // The next render loads the saved profile: general 3 draws the same stops, and the profile it
    // saves is the one it loaded.
    run = folder.render("setter load p1.json @0ms\nsetter general 3 @50ms\n" + key + "setter save p2.json @500ms\n",
                        {"--seconds", "0.6"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("setter profile loaded from p1.json"), std::string::npos) << run.err;
    EXPECT_EQ(folder.left(), byHand);
    EXPECT_EQ(fixtures::readWholeFile(folder.tmp / "p2.json"), saved);
}

TEST(SntoolRender, SetterLinesAndTheirFailures) {
    RenderFolder folder;
    // A command the setter refuses is said with its line; the render goes on.
    auto run = folder.render("on 60 @0ms\nsetter general 11 @10ms\n", {"--seconds", "0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("setter: Unknown piston: 11 (script.txt:2)"), std::string::npos) << run.err;
    // A profile the setter refuses fails the render and names the file and the reason.
    fixtures::writeWholeFile(folder.tmp / "foreign.json",
                             R"({"format":"sonnarius-setter-profile","schemaVersion":1,"organId":"another",)"
                             R"("step":0,"sequence":[],"generals":[],"divisionals":[]})");
    std::filesystem::remove(folder.tmp / "out.wav");
    run = folder.render("setter load foreign.json @0ms\non 60 @0ms\n", {"--seconds", "0.1"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("script.txt:1: foreign.json: Setter profile belongs to another organ"), std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder.tmp / "out.wav"));
    // A profile to load must be a regular file of at most 8 MiB: a FIFO without a writer, a device
    // that never ends and an oversized file are refused without being read.
    ASSERT_EQ(::mkfifo((folder.tmp / "fifo").c_str(), 0600), 0);
    {
        std::ofstream big(folder.tmp / "big.json", std::ios::binary);
        big.seekp(8 * 1024 * 1024);
        big.put('}');
    }
    struct Refused {
        std::string path;
        std::string message;
    };
    const Refused refused[] = {
        {"fifo", "script.txt:1: the setter profile fifo is not a regular file"},
        {"/dev/zero", "script.txt:1: the setter profile /dev/zero is not a regular file"},
        {".", "script.txt:1: the setter profile . is not a regular file"},
        {"big.json", "script.txt:1: the setter profile big.json is larger than 8 MiB"},
        {"none.json", "script.txt:1: cannot open the setter profile none.json"},
    };
    for (const Refused& r : refused) {
        run = folder.render("setter load " + r.path + " @0ms\n", {"--seconds", "0.1"});
        EXPECT_EQ(run.exitCode, 1) << r.path;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder.tmp / "out.wav")) << r.path;
    }
    // A profile is saved through a link to the file it names (the link stays); a FIFO, a device
    // (also behind a link) or a folder is refused before the render, named, and left as it was.
    // They used to be replaced by a regular file, "setter profile saved" and exit 0.
    std::filesystem::create_directory(folder.tmp / "profiles");
    std::filesystem::create_symlink("profiles/real.json", folder.tmp / "link.json");
    std::filesystem::create_symlink("/dev/null", folder.tmp / "null.json");
    run = folder.render("setter save link.json @0ms\non 60 @0ms\n", {"--seconds", "0.1"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.tmp / "link.json"));
    EXPECT_NE(fixtures::readWholeFile(folder.tmp / "profiles" / "real.json").find("sonnarius-setter-profile"),
              std::string::npos);
    const Refused notFiles[] = {
        {"fifo", "script.txt:1: setter save: cannot replace fifo: it is a FIFO, not a regular file"},
        {"null.json", "script.txt:1: setter save: cannot replace null.json (a link to /dev/null): it is a character "
                      "device, not a regular file"},
        {"profiles", "script.txt:1: setter save: cannot replace profiles: it is a folder, not a regular file"},
    };
    for (const Refused& r : notFiles) {
        std::filesystem::remove(folder.tmp / "out.wav");
        run = folder.render("setter save " + r.path + " @0ms\n", {"--seconds", "0.1"});
        EXPECT_EQ(run.exitCode, 1) << r.path;
        EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << r.path;
        EXPECT_FALSE(std::filesystem::exists(folder.tmp / "out.wav")) << r.path;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(folder.tmp / "fifo"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.tmp / "null.json"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    // Setter lines need the organ's logic.
    fixtures::writeWholeFile(folder.tmp / "script.txt", "setter cancel @0ms\n");
    run = fixtures::sntoolSplit(folder.tmp, {"render", "organ.json", "--sample-root", ".", "--script", "script.txt",
                                             "--out", "out.wav", "--fake-job", "tone"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("script.txt:1: setter lines need --logic"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace sonnarius
