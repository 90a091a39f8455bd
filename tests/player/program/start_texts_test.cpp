// What the start says before anything loads, as pure functions of the command line and of what
// the machine's outputs answer: the mode a run takes, where its sound goes, and the refusal of an
// output that cannot play the organ, in the output's words.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/program/command_line.h"
#include "player/program/output_probe.h"
#include "player/program/player_texts.h"

namespace sonnarius::program {
namespace {

RunOptions optionsOf(std::vector<std::string> args) {
    args.insert(args.begin(), "SonnariusPerfHost");
    CommandLineContext context;
    const ParsedCommandLine parsed = readCommandLine(args, context);
    EXPECT_TRUE(parsed.malformed.empty()) << parsed.malformed;
    return parsed.options;
}

// A mistyped mode plays live and waits for Ctrl-C, as any word but midionly does: the terminal
// says which mode runs and that midibench= is not played in it (the start log alone said
// "midibench is intentionally ignored"), nor the piece's timing options.
TEST(ModeLine, SaysWhichModeRunsAndWhatItDoesWithTheFile) {
    const struct {
        std::vector<std::string> args;
        bool windowed;
        const char* line;
    } cases[] = {
        {{"root", "-1", "mme", "0", "midonly", "1", "mainstream", "midibench=piece.mid"},
         false,
         "mode 'midonly': plays MIDI input live until Ctrl-C; midibench= is not played (the mode that plays it is "
         "'midionly')"},
        {{"root", "-1", "mme", "0", "play", "1", "mainstream"},
         false,
         "mode 'play': plays MIDI input live until Ctrl-C"},
        {{"root", "-1", "mme", "0", "play", "1", "mainstream"},
         true,
         "mode 'play': plays MIDI input live until the window is closed or Ctrl-C"},
        {{"root"}, false, "mode (none given): plays MIDI input live until Ctrl-C"},
        {{"root", "-1", "mme", "0", "midionly", "1", "mainstream", "midibench=piece.mid"},
         false,
         "mode 'midionly': plays midibench=piece.mid once, then ends"},
        // The piece's timing was taken on a live run and applied to nothing, without a word.
        {{"root", "-1", "mme", "0", "play", "1", "mainstream", "speed=0", "midiend=5", "speed=2"},
         false,
         "mode 'play': plays MIDI input live until Ctrl-C; midiend=5, speed=2 are not applied (they time the piece "
         "of mode 'midionly')"},
        {{"root", "-1", "mme", "0", "bench", "1", "mainstream", "midistart=1"},
         true,
         "mode 'bench': plays MIDI input live until the window is closed or Ctrl-C; midistart=1 is not applied (they "
         "time the piece of mode 'midionly')"},
        {{"root", "-1", "mme", "0", "midionly", "1", "mainstream", "midibench=piece.mid", "speed=2"},
         false,
         "mode 'midionly': plays midibench=piece.mid once, then ends"},
    };
    for (const auto& c : cases) EXPECT_EQ(modeLine(optionsOf(c.args), c.windowed), c.line) << c.args.size();
}

// The status line says what input there is: MIDI only while the input offers a port (a start
// without any source offers one too), the mouse always. Before, it said "MIDI + Maus" with no port.
TEST(DriverStatusLine, SaysWhetherMidiInputIsOffered) {
    EXPECT_EQ(asioStatusText("JACK / 48000 Hz / 256 frames", true), "ASIO: JACK / 48000 Hz / 256 frames (MIDI + Maus)");
    EXPECT_EQ(asioStatusText("JACK / 48000 Hz / 256 frames", false), "ASIO: JACK / 48000 Hz / 256 frames (Maus)");
}

// The machine as the probe sees it.
struct Machine final : OutputSystem {
    bool jack = false;
    JackServerFormat server;
    std::vector<std::string> pcms = {"null", "default"};
    std::map<std::string, AlsaPcmFacts> facts;
    bool jackServerRunning() override { return jack; }
    std::string jackServerMissing(const audio::JackServerRun&) override { return "no JACK server runs"; }
    std::optional<JackServerFormat> jackServerFormat() override {
        return jack ? std::optional<JackServerFormat>(server) : std::nullopt;
    }
    std::vector<std::string> alsaPlaybackPcms() override { return pcms; }
    AlsaPcmFacts alsaPcm(const std::string& name, bool, std::uint32_t) override {
        const auto found = facts.find(name);
        return found == facts.end() ? AlsaPcmFacts{} : found->second;
    }
};

// A device that cannot play the organ's rate or the asked period refuses before loading, in the
// device's words: a JACK server at 44100 Hz refused the 48 kHz organ only once it had loaded, as
// "ASIO sample rate unavailable: organ=48000 device=44100".
TEST(OutputProbe, ADeviceThatCannotPlayTheOrganRefusesInItsOwnWords) {
    Machine machine;
    machine.jack = true;
    machine.server = {44100, 256};
    const RunOptions jack = optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream", "asiodriver=JACK"});
    OutputNeeds needs;
    needs.rate = 48000;
    const std::string refusal = probeOutput(jack, machine, needs).refusal;
    EXPECT_EQ(
        refusal.rfind("the JACK server runs at 44100 Hz; the organ needs 48000 Hz (start the server at 48000 Hz", 0),
        0u)
        << refusal;
    // The rate not known before loading: the output's open checks it later.
    EXPECT_EQ(probeOutput(jack, machine, {}).refusal, "");

    machine.server = {48000, 512};
    EXPECT_EQ(probeOutput(jack, machine, needs).refusal,
              "the JACK server runs at a period of 512 frames; asioframes=256 asks for 256 (start the server with -p "
              "256, or give asioframes=auto to play at the server's period)");
    const RunOptions automatic =
        optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream", "asiodriver=JACK", "asioframes=auto"});
    EXPECT_EQ(probeOutput(automatic, machine, needs).refusal, "");
    OutputNeeds host = needs;
    host.periodMayChange = true;  // a load-test host sets the server's period itself
    EXPECT_EQ(probeOutput(jack, machine, host).refusal, "");
    machine.server = {48000, 256, 1};
    EXPECT_EQ(probeOutput(jack, machine, needs).refusal,
              "the JACK server has 1 playback port; the player plays two, left and right (start the server on a "
              "stereo device)");
    machine.server = {48000, 256, 2};

    AlsaPcmFacts slowCard;
    slowCard.rateSupported = false;
    slowCard.periodMin = 64;
    slowCard.periodMax = 4096;
    machine.facts["hw:0"] = slowCard;
    const RunOptions card = optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream", "asiodriver=ALSA:hw:0"});
    EXPECT_EQ(
        probeOutput(card, machine, needs)
            .refusal.rfind("asio output (ALSA:hw:0): the ALSA device hw:0 cannot play at the organ's 48000 Hz", 0),
        0u)
        << probeOutput(card, machine, needs).refusal;
    machine.facts["hw:0"].rateSupported = true;
    const RunOptions small =
        optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream", "asiodriver=ALSA:hw:0", "asioframes=32"});
    EXPECT_EQ(probeOutput(small, machine, needs).refusal,
              "asio output (ALSA:hw:0): the ALSA device hw:0 takes periods of 64 to 4096 frames; asioframes=32 asks "
              "for 32 (give one inside them, or asioframes=auto)");
    machine.facts["hw:0"].stereoFormatAtRate = false;
    const RunOptions exclusive =
        optionsOf({"root", "-1", "wasapi", "0", "play", "1", "mainstream", "audiodevice=hw:0", "wasapimode=exclusive"});
    EXPECT_EQ(probeOutput(exclusive, machine, needs).refusal,
              "wasapi output (ALSA exclusive): the ALSA device hw:0 takes no stereo sample format at 48000 Hz (the "
              "organ's rate) without conversion (wasapimode=shared converts it)");
    // "auto" falls back to the shared form, which converts.
    const RunOptions either = optionsOf({"root", "-1", "wasapi", "0", "play", "1", "mainstream", "audiodevice=hw:0"});
    EXPECT_EQ(probeOutput(either, machine, needs).refusal, "");
}

// `asio 0` without asiodriver= took the first driver of a list the user never saw, ALSA's null
// device on a machine without JACK, and played nothing with exit code 0 and no word.
TEST(OutputProbe, WhereTheSoundGoesIsSaidWhenTheCommandLineDidNotNameIt) {
    Machine machine;
    const RunOptions byIndex = optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream"});
    const OutputProbe probe = probeOutput(byIndex, machine, {});
    EXPECT_EQ(probe.refusal, "");
    EXPECT_EQ(probe.driverName, "ALSA:null");
    EXPECT_EQ(probe.said,
              "asio output: driver 0 of the list is ALSA:null, ALSA's null device: the sound goes nowhere "
              "(asiodriver=JACK or asiodriver=ALSA:<device> names where it goes; aplay -L lists the ALSA devices)");
    machine.jack = true;
    machine.server = {48000, 256};
    EXPECT_EQ(probeOutput(byIndex, machine, {}).said.rfind("asio output: driver 0 of the list is JACK (", 0), 0u);
    const RunOptions named = optionsOf({"root", "-1", "asio", "0", "play", "1", "mainstream", "asiodriver=JACK"});
    EXPECT_EQ(probeOutput(named, machine, {}).said, "");
    const RunOptions nullDevice =
        optionsOf({"root", "-1", "wasapi", "0", "play", "1", "mainstream", "audiodevice=null", "wasapimode=shared"});
    EXPECT_EQ(probeOutput(nullDevice, machine, {}).said,
              "wasapi output (ALSA shared): ALSA's null device: the sound goes nowhere");
}

}  // namespace
}  // namespace sonnarius::program
