#include "player/program/output_supervision.h"

#include <exception>
#include <string>

namespace sonnarius::program {

void reconfigureOutput(const SupervisionSetup& s, const SeriesConfiguration& c) {
    try {
        // The output stops first, so no block runs while the workers or the buffer change.
        s.output->stop();
        const std::uint32_t active = s.workers->setActiveWorkers(c.workers);
        if (s.activeWorkers != nullptr) s.activeWorkers->store(active);
        if (c.ioWorkers != 0) s.workers->setActiveIoWorkers(c.ioWorkers);
        const std::string text = s.output->start(*s.source, c.bufferFrames);
        const std::int32_t frames = s.output->actualFrames();
        if (s.actualFrames != nullptr) s.actualFrames->store(frames);
        s.conductor->setBlockTiming(1'000'000'000ull, frames, s.sampleRate);
        if (s.output->requiresExactFrames() && frames != c.bufferFrames) {
            s.conductor->reportConfiguration(false, kBufferSizeNotProvided);
        } else if (active != c.workers) {
            // The pool was made for the plan's largest count: a run with fewer workers than asked
            // would be answered as the count asked, so it is refused.
            s.conductor->reportConfiguration(false, "render workers: " + std::to_string(c.workers) +
                                                        " asked, the host has " + std::to_string(active) +
                                                        " (the largest of its plan's workers= and its command line)");
        } else {
            s.conductor->reportConfiguration(true, text);
        }
    } catch (const std::exception& e) {
        s.conductor->reportConfiguration(false, e.what());
    }
}

std::string FollowedPeriod::text() const {
    return "the audio device's period changed from " + std::to_string(from) + " to " + std::to_string(to) +
           " frames; the output follows it: " + output;
}

FollowedPeriod followChangedPeriod(const SupervisionSetup& s) {
    FollowedPeriod followed;
    if (s.output->changedPeriod() <= 0) return followed;
    followed.from = s.output->actualFrames();
    s.output->stop();
    // 0: the device's own length, which is the new period (it may have moved on again since).
    followed.output = s.output->start(*s.source, 0);
    followed.to = s.output->actualFrames();
    if (s.actualFrames != nullptr) s.actualFrames->store(followed.to);
    return followed;
}

void superviseOutput(const SupervisionSetup& s) {
    while (s.run->load()) {
        s.wait();
        if (s.round) s.round();
        if (s.conductor == nullptr) continue;
        SeriesConfiguration configuration;
        if (s.conductor->takeConfiguration(configuration)) reconfigureOutput(s, configuration);
        s.conductor->tick();
    }
}

}  // namespace sonnarius::program
