#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/number_text.h"
#include "player/midifile/midi_file.h"
#include "tools/command_registry.h"

namespace {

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

int runSmf(const Args& input) {
    Args args = input;
    const double rate = numberOption(args, "--rate", 48000);
    const double speed = numberOption(args, "--speed", 1.0);
    const double startMs = numberOption(args, "--start", 0);
    const double endMs = numberOption(args, "--end", 0);
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw UsageError{"one FILE.mid expected"};
    if (rate < 1 || rate > 1e6 || rate != std::floor(rate)) throw UsageError{"--rate wants a whole number of Hz"};
    sonnarius::tool::refuseNonRegularFile(args[0]);
    const sonnarius::midifile::MidiSequence sequence = sonnarius::midifile::readStandardMidiFile(
        args[0], static_cast<std::int32_t>(rate), speed, startMs / 1000.0, endMs / 1000.0);
    // Only listed, never played: every valid file is taken, however far apart its events lie. A
    // time past every frame number (the reader saturates it) cannot be listed truly.
    for (const auto& e : sequence.events)
        if (e.frame == std::numeric_limits<std::uint64_t>::max())
            throw std::runtime_error(args[0] + ": event " + std::to_string(e.sequence) + " lies past the " +
                                     "frames a 64-bit count holds at --rate " +
                                     std::to_string(static_cast<std::uint64_t>(rate)) + " --speed " +
                                     sonnarius::formatGeneral(speed, 6));
    // Built whole before anything is printed: a damaged file prints only its message. Channels are
    // counted from 1, as midimap= and the render script count them.
    std::ostringstream out;
    for (const auto& e : sequence.events)
        out << e.frame << (e.on != 0 ? " on " : " off ") << static_cast<int>(e.note) << " channel "
            << static_cast<int>(e.channel) + 1 << " track " << e.track << " sequence " << e.sequence << "\n";
    std::cout << out.str();
    return 0;
}

const sonnarius::tool::Registration smfRegistration{
    "smf", "smf FILE.mid [--rate R] [--speed S] [--start MS] [--end MS]", runSmf,
    "the note events a Standard MIDI File plays, one a line",
    "Prints <frame> <on|off> <key> channel C track T sequence N for every note event of keys 36..96, with the\n"
    "MIDI channel C counted 1..16 (as midimap= and render scripts count it), the track from 0, the frames\n"
    "at --rate Hz (48000), played --speed times as fast (1), cut to --start .. --end milliseconds of\n"
    "output time (0 0: the whole file; held notes are struck again at the start and let go at the end).\n"
    "Events any distance apart are listed; one later than a 64-bit frame count holds at --rate and\n"
    "--speed is refused with exit code 1.\n"
    "A damaged file prints the reader's message naming the file and the byte, with exit code 1."};

}  // namespace
