// sntool live: the designer link over an organ's logic, with a simulated engine loop, so that the
// protocol can be tried by hand (nc 127.0.0.1 PORT).
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json_parser.h"
#include "common/number_text.h"
#include "common/shown_name.h"
#include "tools/command_ending.h"
#include "player/designer/live_block_sources.h"
#include "player/designer/live_remote_server.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ_identity.h"
#include "player/organ/organ_project.h"
#include "player/program/engine_assembly.h"
#include "player/program/organ_loading.h"
#include "player/program/organ_of_run.h"
#include "tools/command_registry.h"

namespace {

using namespace sonnarius;

const char* const kLiveUsage = "live ORGAN.json LOGIC.json --port N [--seconds S]";

// The figures told here (5, 20 and 60 ms, 128 and 256 commands) are literals in runLive's loop;
// change both together.
const char* const kLiveHelp =
    "Runs the designer link on 127.0.0.1:N over the organ's logic, with a simulated engine loop:\n"
    "every 5 ms it takes the queued property commands (at most 128) and commits them through the\n"
    "engine bridge, which publishes every logic change to the link, and it takes the wind edits\n"
    "(at most 128); every 20 ms it publishes a wind status (full pressure and no flow: there is no\n"
    "wind model here); every 60 ms it takes the voicing commands (at most 256). Pipe starts and\n"
    "releases and every command taken are written to standard error. Only connections of this\n"
    "user are accepted. Without --seconds it runs until interrupted; SIGINT, SIGTERM or another\n"
    "signal that would end it ends it as the end of --seconds does, closing the link and printing\n"
    "its summary.\n"
    "On the demo organ (sntool make-organ DIR) try:\n  printf 'HELLO\\nSET stop_stop101.selected 1\\nSET "
    "manual_2_key_60.down 1\\n' | nc -q1 127.0.0.1 N\n"
    "and then:\n  printf 'GSNAP manual_2_key_60.down pipe_101_60.active\\n' | nc -q1 127.0.0.1 N\n";

// Writes every pipe start and release the bridge asks for, with the rank's numeric id.
class LoggingVoices : public logic::PipeVoices {
public:
    // The ids come from the wiring, which needs this object for its own construction, so they
    // arrive afterwards. They have to be set before the first pipe start or release, because write
    // indexes them by row.
    void setRankIds(std::vector<std::int32_t> rankIds) { rankIds_ = std::move(rankIds); }
    void startPipeVoice(std::int32_t row, std::int32_t column) override { write("start", row, column); }
    void releasePipeVoice(std::int32_t row, std::int32_t column) override { write("release", row, column); }

private:
    // The row has to be a valid index into rankIds_, as nothing checks it here. Columns count from
    // the lowest key: column 0 prints kFirstKeyNote itself, column 12 the note an octave above.
    void write(const char* what, std::int32_t row, std::int32_t column) {
        std::cerr << "pipe " << what << ": rank " << rankIds_[static_cast<std::size_t>(row)] << " note "
                  << column + logic::kFirstKeyNote << '\n';
    }
    std::vector<std::int32_t> rankIds_;
};

// The fields a to d change meaning with the kind, and a kind that is neither reservoir nor chest
// is written as a rank edit. The reservoir line shows no id.
void logWindCommand(const live::LiveWindCommand& c) {
    std::cerr << "wind edit taken (no wind model here): ";
    if (c.kind == live::kLiveWindReservoir) {
        std::cerr << "reservoir regulationSeconds=" << formatGeneral(c.a, 6)
                  << " overshootPercent=" << formatGeneral(c.b, 6) << " maxFlow=" << formatGeneral(c.c, 6);
    } else if (c.kind == live::kLiveWindChest) {
        std::cerr << "chest of rank " << c.id << " channelDropPercent=" << formatGeneral(c.a, 6)
                  << " isolationPercent=" << formatGeneral(c.b, 6);
    } else {
        std::cerr << "rank " << c.id << " windConsumption=" << formatGeneral(c.a, 6)
                  << " windPitchCentsPer10Pct=" << formatGeneral(c.b, 6)
                  << " windLevelDbPer10Pct=" << formatGeneral(c.c, 6)
                  << " windBrightnessDbPer10Pct=" << formatGeneral(c.d, 6);
    }
    std::cerr << '\n';
}

void logVoicingCommand(const live::LiveVoicingCommand& c) {
    // A negative rank marks a reset; the note, pitch and perspectives are not read then.
    if (c.rank < 0) {
        std::cerr << "voicing reset taken\n";
        return;
    }
    std::cerr << "voicing taken: rank " << c.rank << " note " << c.note
              << " pitchCents=" << formatGeneral(c.pitchCents, 6);
    for (std::size_t p = 0; p < c.perspectives.size(); ++p) {
        const live::LivePerspectiveVoicing& v = c.perspectives[p];
        std::cerr << " | perspective " << p + 1 << ": " << formatGeneral(v.perspectiveGainDb, 6) << " dB, tone "
                  << formatGeneral(v.toneGainDb, 6) << " dB " << formatGeneral(v.toneFreqOctaves, 6)
                  << " oct, presence " << formatGeneral(v.presenceGainDb, 6) << " dB "
                  << formatGeneral(v.presenceFreqOctaves, 6) << " oct";
    }
    std::cerr << '\n';
}

// Checks the command line, wires the logic to the logging voices, starts the link and then plays
// the engine on this thread in 5 ms blocks. The wiring comes before the link, which is started on
// the wiring's runtime.
int runLive(const tool::Args& given) {
    tool::Args args = given;
    std::string portText;
    std::string secondsText;
    if (!tool::takeOption(args, "--port", portText)) throw tool::UsageError{"--port is required"};
    std::uint32_t portNumber = 0;
    // Parsed into 32 bits so that 70000 is seen and refused; read straight into 16 bits it could
    // wrap to 4464. The range also makes the later cast to uint16_t lossless.
    if (!tool::parseWholeNumber(portText, portNumber) || portNumber < 1 || portNumber > 65535) {
        throw tool::UsageError{"--port needs a number from 1 to 65535, not \"" + portText + "\""};
    }
    double seconds = 0.0;
    const bool limited = tool::takeOption(args, "--seconds", secondsText);
    // NaN passes both comparisons, so isfinite has to catch it. The upper bound keeps the
    // conversion to clock ticks from overflowing: 1e7 seconds are 1e16 nanoseconds, and a signed
    // 64-bit count holds about 9.2e18.
    if (limited &&
        (!tool::parseWholeNumber(secondsText, seconds) || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e7)) {
        throw tool::UsageError{"--seconds needs a positive number of seconds, not \"" + secondsText + "\""};
    }
    // The known options have been taken out of args by now, so whatever still begins with two
    // dashes is unknown.
    for (const std::string& arg : args) {
        if (arg.rfind("--", 0) == 0) throw tool::UsageError{"unknown option " + arg};
    }
    if (args.size() != 2) throw tool::UsageError{"live needs ORGAN.json and LOGIC.json"};
    const std::string& organPath = args[0];
    const std::string& logicPath = args[1];
    // The project read once; the organ reader names the file in its failures, and so does the
    // generic reader's view of the same text, which the sample set's identity reads.
    const std::string projectText = organ::readOrganDocument(organPath);
    const organ::Organ organ = organ::organFromDocument(projectText, organPath);
    const std::string sampleSetId = organ::computeSampleSetId(organ::parseOrganDocumentJson(projectText, organPath));
    const std::string logicText = program::readLogicDocument(logicPath);

    // Declared before the wiring, which is given a reference to it, and so destroyed after it.
    LoggingVoices voices;
    logic::BridgeWiringSetup setup;
    // A pointer to the local string, not a copy; logicText is declared earlier and outlives the
    // wiring.
    setup.logicText = &logicText;
    setup.followLogicClock = true;
    std::unique_ptr<logic::BridgeWiring> wiring;
    try {
        wiring = std::make_unique<logic::BridgeWiring>(organ, voices, setup);
    } catch (const std::exception& e) {
        // Puts the logic file's name in front of the reason the wiring could not be built.
        throw std::runtime_error(shownName(logicPath) + ": " + e.what());
    }
    voices.setRankIds(wiring->rankIds());
    // This and the references below point into the object wiring owns, so it must not be reset or
    // replaced while the loop runs.
    const auto& rankRows = wiring->rankRows;
    logic::LogicRuntime& runtime = *wiring->runtime;
    logic::LogicClock& clock = wiring->clock;
    logic::DeferredLog& log = wiring->log;
    logic::LogicBridge& bridge = *wiring->bridge;

    const std::uint16_t port = static_cast<std::uint16_t>(portNumber);
    // SIGINT, SIGTERM and the other ending signals end the loop: without --seconds its one way to end.
    tool::CommandEnding& signals = tool::commandEnding();
    // The player's designer link, started as the player starts it.
    const std::shared_ptr<live::LiveRemoteServer> server = program::startDesignerLink(
        runtime, logicText, port, sampleSetId, [](std::string_view line) { std::cerr << line << '\n'; });
    std::cerr << wiring->logicSummary << "\nsample set: " << sampleSetId
              << "\nproperties: " << server->state().propertyCount() << '\n';
    // std::endl flushes, so a script reading this through a pipe sees the line as soon as the link
    // is up.
    std::cout << "Designer live connection active at 127.0.0.1:" << port << std::endl;

    live::LiveBlockSources sources(*server);
    constexpr auto kBlock = std::chrono::milliseconds(5);
    const auto begin = std::chrono::steady_clock::now();
    // Without --seconds this equals begin, but the loop tests limited first and then does not look
    // at it.
    const auto end = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(limited ? seconds : 0.0));
    auto next = begin;
    std::uint64_t windTaken = 0;
    std::uint64_t voicingTaken = 0;
    // One pass is one block: wind edits, status, logic steps, log, voicing, signal check, sleep.
    // Counting from 0 makes the first pass publish a status and take voicing at once.
    for (std::uint64_t block = 0; !limited || std::chrono::steady_clock::now() < end; ++block) {
        live::LiveWindCommand wind;
        // The count is tested before the pop, so a command beyond the limit stays queued: 300
        // waiting edits are taken as 128, 128 and 44 over three blocks.
        for (int i = 0; i < 128 && server->popWindCommand(wind); ++i) {
            logWindCommand(wind);
            ++windTaken;
        }
        if (block % 4 == 0) {  // a wind tick every 20 ms
            server->publishWindStatus(100.0f, 0.0f);
            std::uint32_t slot = 0;
            // Slots number the ranks 0, 1, 2 in the order of rankRows and start again at 0 on each
            // tick, so a rank keeps its slot while the map is unchanged.
            for (const auto& [id, row] : rankRows) server->publishRankWind(slot++, id, 100.0f, 0.0f);
        }
        bridge.runBlockSteps(sources);
        log.drain([](std::string_view line) { std::cerr << line << '\n'; });
        if (block % 12 == 0) {  // the main window's 60 ms timer
            live::LiveVoicingCommand voicing;
            for (int i = 0; i < 256 && server->popVoicingCommand(voicing); ++i) {
                logVoicingCommand(voicing);
                ++voicingTaken;
            }
        }
        // A wait of zero only polls and does not delay the block. The break skips the sleep and
        // goes on to the same closing steps as the end of --seconds.
        if (signals.wait(std::chrono::milliseconds(0)) != 0) {
            signals.takeAsTheEnd();
            break;
        }
        // The deadline advances by a fixed step and not from the present time, so work does not
        // add drift. If block 0 takes 7 ms, its 5 ms deadline has passed and block 1 starts at
        // once, then sleeps until 10 ms.
        next += kBlock;
        std::this_thread::sleep_until(next);
    }
    // Stopped before the last drain and the summary, so that lines logged since the previous drain
    // still come out ahead of the totals.
    server->stop();
    log.drain([](std::string_view line) { std::cerr << line << '\n'; });
    // Without timed rules or analog properties the logic clock counts steps, not microseconds.
    std::cout << "designer link closed; logic time " << runtime.timeUs() << (clock.realTime() ? " us, " : " steps, ")
              << windTaken << " wind edits and " << voicingTaken << " voicing commands taken, " << bridge.failures()
              << " failed logic steps\n";
    // Failed logic steps are counted in the summary but do not change the exit code.
    return 0;
}

// The options text is wrapped in std::string because kLiveHelp is a plain pointer, and two C
// strings cannot be joined with +.
const tool::Registration liveRegistration{"live", kLiveUsage, runLive,
                             "run the designer link over an organ's logic with a simulated engine loop",
                             std::string("Options:\n"
                                         "  --port N      TCP port on 127.0.0.1 (1..65535)\n"
                                         "  --seconds S   stop after S seconds (default: until interrupted)\n\n") +
                                 kLiveHelp};

}  // namespace
