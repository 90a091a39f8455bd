#pragma once
#include <cstdint>

// The clock of a playback device that has none. ALSA's "null" device (and "file" devices that
// write into it) take any number of frames at once, so a live run on them would race through its
// music as fast as the processor renders it. The pacer plays the device's part: frames leave a
// buffer of the configured size at the sample rate, a write waits until its frames fit, and a
// writer that falls behind finds the buffer run dry, as it would on a sound card.
namespace sonnarius::platform {

// The time a paced device keeps: the steady clock, and a sleep on it until a write's frames fit.
// A test gives a clock of its own, whose time its sleeps move. Real-time safe.
class PacingClock {
public:
    virtual ~PacingClock() = default;
    virtual std::uint64_t nowNs() noexcept = 0;
    virtual void sleepNs(std::uint64_t ns) noexcept = 0;
};
// The steady clock.
PacingClock& steadyPacingClock();

class PcmPacer {
public:
    PcmPacer(std::uint32_t rate, std::uint64_t bufferFrames);

    // Nanoseconds a write of `frames` must wait at `nowNs` before they fit into the buffer.
    std::uint64_t waitNs(std::uint64_t frames, std::uint64_t nowNs) const;
    // Whether the buffer ran dry since the last write (the writer came late): an underrun.
    bool ranDry(std::uint64_t nowNs) const;
    // `frames` went into the buffer at `nowNs` (after waitNs had passed). The first write after
    // a restart starts the clock.
    void wrote(std::uint64_t frames, std::uint64_t nowNs);
    // Frames that fit now, and frames queued ahead of the listener.
    std::uint64_t available(std::uint64_t nowNs) const;
    std::uint64_t queued(std::uint64_t nowNs) const;
    // Empties the buffer and stops the clock until the next write (drop, prepare, recovery).
    void restart();

    std::uint32_t rate() const { return rate_; }
    std::uint64_t bufferFrames() const { return buffer_; }

private:
    std::uint64_t played(std::uint64_t nowNs) const;

    std::uint32_t rate_;
    std::uint64_t buffer_;
    bool running_ = false;
    std::uint64_t startNs_ = 0;  // when the first frame began to play
    std::uint64_t written_ = 0;  // frames written since the start
};

}  // namespace sonnarius::platform
