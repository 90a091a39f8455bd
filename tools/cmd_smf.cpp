#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "player/midifile/midi_file.h"
#include "player/notes/note_verdict.h"
#include "player/organ/organ_project.h"
#include "player/program/command_line.h"
#include "player/program/command_options.h"
#include "player/program/midi_routing.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"

namespace {

using namespace sonnarius;
using sonnarius::tool::Args;
using sonnarius::tool::UsageError;

double numberOption(Args& args, const std::string& flag, double fallback) {
    std::string text;
    if (!sonnarius::tool::takeOption(args, flag, text)) return fallback;
    double value = 0;
    if (!sonnarius::tool::parseWholeNumber(text, value) || !std::isfinite(value))
        throw UsageError{flag + " wants a number, not \"" + text + "\""};
    return value;
}

// The player's options among the arguments (a word with a '=' that is no flag), each read by the
// player's reader when sntool smf applies it (midimap=), each other refused by name
// (program/command_options); true when one was read.
bool takePlayerOptions(Args& args, program::RunOptions& options) {
    bool taken = false;
    for (auto at = args.begin(); at != args.end();) {
        if (at->find('=') == std::string::npos || at->rfind("-", 0) == 0) {
            ++at;
            continue;
        }
        std::string malformed;
        if (const std::string refused = program::readCommandOption(program::OptionCommand::smf, *at, options,
                                                                   program::CommandLineContext{}, malformed);
            !refused.empty())
            throw UsageError{refused};
        if (!malformed.empty()) throw UsageError{malformed};
        taken = true;
        at = args.erase(at);
    }
    return taken;
}

// What the notes reach: with --organ its manuals as the player routes them (midimap=, else
// channel 1 to the default manual), without one a keyboard of 36..96 on every channel.
notes::NoteRoutes routesOf(const std::string& organPath, program::RunOptions& options, bool mapped) {
    if (organPath.empty()) {
        if (mapped) throw UsageError{"midimap= needs --organ ORGAN.json, whose manuals it names"};
        return notes::NoteRoutes::ofKeyboard();
    }
    sonnarius::tool::refuseNonRegularFile(organPath);
    const organ::Organ organ = organ::loadOrganProject(organPath);
    if (organ.manuals.empty()) throw std::runtime_error(shownName(organPath) + ": the organ has no manuals");
    if (const std::string refused = program::resolveMidiRouting(organ, options); !refused.empty())
        throw UsageError{refused};
    return program::noteRoutesOf(organ, options);
}

int runSmf(const Args& input) {
    Args args = input;
    const double rate = numberOption(args, "--rate", 48000);
    const double speed = numberOption(args, "--speed", 1.0);
    const double startMs = numberOption(args, "--start", 0);
    const double endMs = numberOption(args, "--end", 0);
    std::string organPath;
    sonnarius::tool::takeOption(args, "--organ", organPath);
    program::RunOptions options;
    const bool mapped = takePlayerOptions(args, options);
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw UsageError{"one FILE.mid expected"};
    if (rate < 1 || rate > 1e6 || rate != std::floor(rate)) throw UsageError{"--rate wants a whole number of Hz"};
    // The reader's order: the cut, then the speed and the rate, before any file is opened.
    midifile::checkMidiTiming(shownName(args[0]), static_cast<std::int32_t>(rate), speed, startMs / 1000.0,
                              endMs / 1000.0);
    const notes::NoteRoutes routes = routesOf(organPath, options, mapped);
    sonnarius::tool::refuseNonRegularFile(args[0]);
    const midifile::MidiScore score = midifile::readMidiScore(args[0]);
    const midifile::MidiSequence sequence =
        midifile::timeMidiScore(score, static_cast<std::int32_t>(rate), speed, startMs / 1000.0, endMs / 1000.0);
    // Only listed, never played: every valid file is taken, however far apart its events lie. A
    // time past every frame number (the reader saturates it) cannot be listed truly.
    for (const auto& e : sequence.events)
        if (e.frame == std::numeric_limits<std::uint64_t>::max())
            throw std::runtime_error(args[0] + ": event " + std::to_string(e.sequence) + " lies past the " +
                                     "frames a 64-bit count holds at --rate " +
                                     std::to_string(static_cast<std::uint64_t>(rate)) + " --speed " +
                                     formatGeneral(speed, 6));
    // Built whole before anything is printed: a damaged file prints only its message, and one that
    // a termination signal stopped nothing. Channels are counted from 1, as midimap= and the render
    // script count them.
    sonnarius::tool::stopIfEnding("nothing was listed");
    std::ostringstream out;
    for (const auto& e : sequence.events)
        out << e.frame << (e.on != 0 ? " on " : " off ") << static_cast<int>(e.note) << " channel "
            << static_cast<int>(e.channel) + 1 << " track " << e.track << " sequence " << e.sequence << "\n";
    sonnarius::tool::stopIfEnding("nothing was listed");
    std::cout << out.str();
    // What of it the organ cannot play, in the player's words and by its rule.
    const notes::NoteVerdict verdict = notes::judgeNotes(
        shownName(args[0]), notes::tallyScore(score, routes, speed, startMs / 1000.0, endMs / 1000.0), routes);
    if (!verdict.text.empty()) std::cerr << verdict.text << '\n';
    if (const std::string held = notes::keysLeftHeldText(shownName(args[0]), sequence);
        !held.empty() && !verdict.refused)
        std::cerr << held << '\n';
    return verdict.refused ? 1 : 0;
}

const sonnarius::tool::Registration smfRegistration{
    "smf", "smf FILE.mid [--rate R] [--speed S] [--start MS] [--end MS] [--organ ORGAN.json [midimap=CH:MANUAL,...]]",
    runSmf, "the note events a Standard MIDI File plays, one a line",
    "Prints <frame> <on|off> <key> channel C track T sequence N for every note event of keys 36..96, with the\n"
    "MIDI channel C counted 1..16 (as midimap= and render scripts count it), the track from 0, the frames\n"
    "at --rate Hz (48000), played --speed times as fast (1), cut to --start .. --end milliseconds of\n"
    "output time (0 0: the whole file; held notes are struck again at the start and let go at the end).\n"
    "The cut's arguments are checked before the file is read. Then, on standard error, the notes the\n"
    "organ cannot play, counted by reason (a cut's notes are those it plays, the held ones struck again\n"
    "at its start among them), in the player's words:\n"
    "with --organ, as the player routes them to that organ's manuals (midimap=, else channel 1 to manual\n"
    "2 or the lowest) and each manual's compass; without it, against a keyboard of 36..96 on every\n"
    "channel. Of the player's options it applies midimap= alone and refuses every other by name (exit\n"
    "code 2). A piece none of whose notes can play gives exit code 1, as the player and render refuse it.\n"
    "A key the file leaves held at its end (a track pressed it more often than it released it) is said\n"
    "as the player says it: \"key 60 on channel 1 still held at the end: track 0 pressed it 2 times and\n"
    "released it 1 time\".\n"
    "Events any distance apart are listed; one later than a 64-bit frame count holds at --rate and\n"
    "--speed is refused with exit code 1.\n"
    "A damaged file prints the reader's message naming the file and the byte, with exit code 1."};

}  // namespace
