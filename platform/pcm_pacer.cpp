/*
 * Playback is simulated by arithmetic alone: frames played follow from the time since the first
 * write, and the queue is what was written less what was played. The caller sleeps for waitNs,
 * asks ranDry and then calls wrote, which could hide an underrun if it came first.
 */
#include "platform/pcm_pacer.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"

namespace sonnarius::platform {

namespace {

class SteadyPacingClock final : public PacingClock {
public:
    std::uint64_t nowNs() noexcept override { return steadyNs(); }
    void sleepNs(std::uint64_t ns) noexcept override {
        timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
        // An interrupted sleep leaves the remaining time in ts, so the loop resumes it instead of
        // starting over.
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }
};

}  // namespace

PacingClock& steadyPacingClock() {
    static SteadyPacingClock clock;
    return clock;
}

PcmPacer::PcmPacer(std::uint32_t rate, std::uint64_t bufferFrames)
    : rate_(std::max<std::uint32_t>(rate, 1)), buffer_(std::max<std::uint64_t>(bufferFrames, 1)) {}

std::uint64_t PcmPacer::played(std::uint64_t nowNs) const {
    if (!running_ || nowNs <= startNs_) return 0;
    // 128-bit product: a run of days at 192 kHz stays exact.
    const auto frames = static_cast<std::uint64_t>(static_cast<unsigned __int128>(nowNs - startNs_) * rate_ / 1'000'000'000u);
    // Capped at written_, or the subtraction in queued would wrap. Without a restart after an
    // underrun the clock keeps its lead, and frames written late count as played at once, up to
    // that lead.
    return std::min(frames, written_);
}

std::uint64_t PcmPacer::queued(std::uint64_t nowNs) const { return written_ - played(nowNs); }

std::uint64_t PcmPacer::available(std::uint64_t nowNs) const {
    const std::uint64_t q = queued(nowNs);
    return q >= buffer_ ? 0 : buffer_ - q;
}

bool PcmPacer::ranDry(std::uint64_t nowNs) const {
    if (!running_ || nowNs <= startNs_) return false;
    const auto due = static_cast<unsigned __int128>(nowNs - startNs_) * rate_ / 1'000'000'000u;
    // Uncapped, unlike played; a buffer that has just emptied exactly is not yet dry.
    return due > written_;
}

std::uint64_t PcmPacer::waitNs(std::uint64_t frames, std::uint64_t nowNs) const {
    if (!running_) return 0;
    const std::uint64_t room = std::min(frames, buffer_);  // a write larger than the buffer waits for the last part
    const std::uint64_t q = queued(nowNs);
    if (q + room <= buffer_) return 0;
    // The frame that must have played before the write fits, and when it will have.
    const std::uint64_t mustHavePlayed = written_ + room - buffer_;
    // Rounded up: at 48000 Hz with 1024 frames written into a buffer of 1024, 256 more need 256
    // played, due after 5333334 ns; at 5333333 ns played still gives 255.
    const auto at = static_cast<std::uint64_t>((static_cast<unsigned __int128>(mustHavePlayed) * 1'000'000'000u +
                                                rate_ - 1) /
                                               rate_);
    const std::uint64_t due = startNs_ + at;
    return due > nowNs ? due - nowNs : 0;
}

void PcmPacer::wrote(std::uint64_t frames, std::uint64_t nowNs) {
    if (!running_) {
        running_ = true;
        startNs_ = nowNs;
        written_ = 0;
    }
    written_ += frames;
}

void PcmPacer::restart() {
    running_ = false;
    written_ = 0;
    startNs_ = 0;
}

}  // namespace sonnarius::platform
