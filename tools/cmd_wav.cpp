/*
 * Reads one WAV file with the player's own reader and prints its header facts as labelled lines on
 * standard output. Command-line mistakes and an unreadable path are thrown before the reader runs,
 * so no partial listing appears for them.
 */
#include <charconv>
#include <iostream>

#include "player/samples/wav_file.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using sonnarius::tool::Args;

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 60.5 prints as 60.5. That form fits well within 64 characters.
std::string decimal(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

int runWavInfo(const Args& args) {
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"one FILE expected"};
    sonnarius::tool::requireReadableFile(args[0]);
    const sonnarius::samples::WavRecording s = sonnarius::samples::readWavV01(args[0]);
    // The sample count is divided by the channels, so 96000 samples in 2 channels are 48000
    // frames; zero channels print 0 instead of dividing by zero.
    std::cout << "rate: " << s.rate << "\nchannels: " << s.channels << "\nbits: " << s.bits
              << "\nframes: " << (s.channels == 0 ? 0 : s.frames.size() / s.channels) << "\nloops: ";
    for (std::size_t i = 0; i < s.loops.size(); ++i)
        std::cout << (i ? "," : "") << s.loops[i].start << "-" << s.loops[i].end;
    std::cout << "\ncue: " << s.cue << "\npitch: " << decimal(s.pitch) << "\n";
    return 0;
}

const sonnarius::tool::Registration wavRegistration{
    "wav-info", "wav-info FILE", runWavInfo,
    "read a PCM24 WAV file as the player does; print its format, loops, cue and pitch",
    "Prints rate, channels, bits, frames, loops (start-end, comma-separated), cue and pitch\n"
    "(the MIDI note of the recording with its fraction), one per line.\n"};

}  // namespace
