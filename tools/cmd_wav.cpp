#include <charconv>
#include <iostream>

#include "player/samples/wav_file.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using sonnarius::tool::Args;

std::string decimal(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

int runWavInfo(const Args& args) {
    if (args.size() != 1) throw sonnarius::tool::UsageError{"one FILE expected"};
    const sonnarius::samples::WavRecording s = sonnarius::samples::readWavV01(args[0]);
    std::cout << "rate: " << s.rate << "\n";
    std::cout << "channels: " << s.channels << "\n";
    std::cout << "bits: " << s.bits << "\n";
    std::cout << "frames: " << (s.channels == 0 ? 0 : s.frames.size() / s.channels) << "\n";
    std::cout << "loops: ";
    for (std::size_t i = 0; i < s.loops.size(); ++i)
        std::cout << (i ? "," : "") << s.loops[i].start << "-" << s.loops[i].end;
    std::cout << "\n";
    std::cout << "cue: " << s.cue << "\n";
    std::cout << "pitch: " << decimal(s.pitch) << "\n";
    return 0;
}

const sonnarius::tool::Registration reg{"wav-info", "wav-info FILE", runWavInfo};

}  // namespace
