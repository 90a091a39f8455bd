/*
 * Runs a series plan against a simulated host on a virtual clock and prints what the series found.
 * The options fill the host's settings, the plan file is read, and the simulator then goes round
 * by round until the conductor has ended, the virtual time limit is reached or a signal arrives. A
 * series still open at that point is ended with the reason. A failed series gives its message on
 * standard error and exit code 1; otherwise the report goes to standard output, its lines per
 * configuration taken from summary.json in the plan's out folder.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "common/json_parser.h"
#include "common/shown_name.h"
#include "platform/termination_signals.h"
#include "tools/command_ending.h"
#include "player/base/file_contents.h"
#include "player/measure/host_simulator.h"
#include "player/measure/series_numbers.h"
#include "tools/command_registry.h"
#include "tools/document_file.h"

namespace {

using sonnarius::tool::Args;
using sonnarius::tool::UsageError;
namespace measure = sonnarius::measure;

// Takes the flag out of args and returns its value, or the fallback, which is not checked against
// the range. Both bounds are allowed: --rate takes 8000 and 384000 but not 7999.
double numberOption(Args& args, const std::string& flag, double fallback, double low, double high) {
    std::string text;
    if (!sonnarius::tool::takeOption(args, flag, text)) return fallback;
    double value = 0;
    // The finite test is needed for NaN, which would pass both range comparisons because each of
    // them is false for it.
    if (!sonnarius::tool::parseWholeNumber(text, value) || !std::isfinite(value) || value < low || value > high)
        throw UsageError{flag + " wants a number from " + measure::gText(low) + " to " + measure::gText(high) +
                         ", not \"" + text + "\""};
    return value;
}

// What a finished stand-alone series found, one line per configuration.
std::string seriesReport(const measure::HostSimulator& sim, const std::filesystem::path& out) {
    std::ostringstream report;
    report << "phase: " << measure::seriesPhaseName(sim.conductor().phase())
           << "\nruns: " << sim.conductor().runs().size()
           << "\nvirtual seconds: " << measure::gText(sim.virtualSeconds()) << "\n";
    std::error_code ec;
    // With the error code this call does not throw: a folder that cannot be examined counts as
    // having no summary, and the report ends after its first three lines.
    if (!std::filesystem::exists(out / "summary.json", ec)) return report.str();
    const sonnarius::JsonValue summary = sonnarius::tool::parseDocumentFile((out / "summary.json").string());
    for (const sonnarius::JsonValue& c : summary.at("configs").elements) {
        report << "workers " << c.at("workers").asNumber() << " buffer " << c.at("buffer").asNumber()
               << ": best passing " << measure::gText(c.at("best_passing_speed_percent").asNumber())
               << " %, first failing " << measure::gText(c.at("first_failing_speed_percent").asNumber())
               << " %, best stereo " << c.at("best_stereo").asNumber() << "\n";
    }
    report << "summary: " << sonnarius::shownName(out / "summary.json") << "\n";
    return report.str();
}

int runHostSim(const Args& input) {
    Args args = input;
    measure::SimulatedHost host;
    host.basePermille = numberOption(args, "--base", 300, 0, 1e6);
    // Per mille of a block for each sounding voice, added to the base. With --base 300 and --voice
    // 5, 20 sounding voices make a callback take 300 + 100 = 400 per mille, or 0.4 of its block.
    host.voicePermille = numberOption(args, "--voice", 0, 0, 1e6);
    host.thresholdSpeed = numberOption(args, "--threshold", 0, 0, 1e6);
    host.overloadPermille = numberOption(args, "--overload", 1500, 0, 1e6);
    host.tailSeconds = numberOption(args, "--tail", 0.2, 0, 60);
    // The range is checked before the cast, so the value fits 32 bits; a fraction is cut off,
    // 44100.5 becoming 44100.
    host.sampleRate = static_cast<std::uint32_t>(numberOption(args, "--rate", 48000, 8000, 384000));
    host.dropoutOnOverload = sonnarius::tool::takeSwitch(args, "--dropouts");
    // Messages go to standard error, which leaves standard output to the report.
    host.say = [](const std::string& line) { std::cerr << "host-sim: " << line << "\n"; };
    const double limit = numberOption(args, "--limit", 86400, 1, 1e7);
    std::string buffers;
    if (sonnarius::tool::takeOption(args, "--buffers", buffers)) {
        try {
            host.buffers = measure::parseUnsignedList(buffers);
        } catch (const std::exception& e) {
            // Turned into a UsageError so that a bad list is reported as a command-line mistake,
            // like the other options.
            throw UsageError{"--buffers wants sizes separated by commas, not \"" + buffers + "\" (" + e.what() + ")"};
        }
    }
    // Must follow the last option taken above, since an option still in args at this point counts
    // as unknown.
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw UsageError{"one PLAN file expected"};
    sonnarius::tool::refuseNonRegularFile(args[0]);
    const measure::SeriesPlan plan = measure::readSeriesPlan(args[0]);
    // The reader's message names the file (and the key and line at fault).
    if (!plan.error.empty()) throw std::runtime_error(plan.error);
    for (const std::string& warning : plan.warnings) host.say(warning);

    // A signal ends the series as it ends the player's: failed with why, its files whole under
    // their names.
    sonnarius::tool::CommandEnding& signals = sonnarius::tool::commandEnding();
    measure::HostSimulator sim(plan, host);
    measure::Conductor& conductor = sim.conductor();
    const auto wallStart = std::chrono::steady_clock::now();
    auto nextProgress = wallStart + std::chrono::seconds(5);
    int signal = 0;
    // The limit is tested between rounds, so the virtual clock may pass it a little before the
    // loop stops.
    while (sim.virtualSeconds() < limit && !conductor.ended()) {
        // Read before the round, so the progress line names the phase in which the round began,
        // while the waiting test below looks at the phase after it.
        const measure::SeriesPhase phase = conductor.phase();
        sim.round();
        // Under the launcher a waiting host waits in real time, so that requests can arrive;
        // everything else runs as fast as the machine allows.
        const bool waiting = plan.control && conductor.phase() == measure::SeriesPhase::pause;
        // Called after each round even with a wait of 0, because this is where a signal is
        // noticed. The 25 ms keep a paused series from spinning while it waits for a request.
        if ((signal = signals.wait(std::chrono::milliseconds(waiting ? 25 : 0))) != 0) break;
        if (!plan.control && std::chrono::steady_clock::now() >= nextProgress) {
            // Moves on from the time the line was due, not from now. If a round ends at 12 s, the
            // line due at 5 s is printed and the next is due at 10 s, so it follows after the next
            // round.
            nextProgress += std::chrono::seconds(5);
            std::fprintf(stderr, "host-sim: %s, %zu runs, %.0f virtual seconds\n", measure::seriesPhaseName(phase),
                         conductor.runs().size(), sim.virtualSeconds());
        }
    }
    // Every way out leaves the series' files in place, with why it ended.
    if (!conductor.ended())
        conductor.end(signal != 0 ? sonnarius::platform::endedBySignalText(signal)
                                  : "the series did not end within " + measure::gText(limit) + " virtual seconds");
    if (conductor.phase() == measure::SeriesPhase::failed) {
        if (signal != 0) signals.markSaid();  // the series' end names it
        std::cerr << "host-sim: " << conductor.status().message << "\n";
        return 1;
    }
    std::cout << seriesReport(sim, plan.out);
    return 0;
}

const sonnarius::tool::Registration hostSimRegistration{
    "host-sim",
    "host-sim PLAN [--threshold SPEED] [--base PERMILLE] [--voice PERMILLE] [--overload PERMILLE] [--tail S] "
    "[--rate HZ] [--buffers N,N...] [--dropouts] [--limit S]",
    runHostSim, "runs a series plan on a simulated load-test host (real conductor and judging, no engine)",
    "The series conductor, its telemetry ring and judging run as in the player, but the callbacks are\n"
    "simulated on a virtual clock: each takes --base per mille of its block (300) plus --voice per mille per\n"
    "sounding voice (0); while a run plays faster than --threshold percent (0: never) every callback takes\n"
    "--overload per mille (1500), and with --dropouts also counts an output dropout. Released keys ring for\n"
    "--tail seconds (0.2). The simulated output runs at --rate Hz (48000) and provides the buffer sizes of\n"
    "--buffers (any when absent); another size is refused as a driver would.\n"
    "A stand-alone plan runs to its end as fast as the machine allows (at most --limit virtual seconds,\n"
    "86400) and prints each configuration's best passing and first failing speed; its files (runs.csv,\n"
    "summary.json, trace.csv, state.json, ...) are in the plan's out folder. A plan with control=1 answers\n"
    "the launcher's request.txt files in that folder, waiting in real time between requests, until a\n"
    "request with quit=1. Exit code 1 when the series failed or did not end.\n"
    "SIGINT (Ctrl-C), SIGTERM or another signal that would end it ends the series as failed (\"ended by\n"
    "signal ...\"), its files in place, as a series that does not end within --limit ends. Each run's\n"
    "tables take their names as the run ends; a second signal ends the command at once, writing what the\n"
    "series kept ready (FAILED.txt, state.json, summary.json) beside them, and says so."};

}  // namespace
