#include <cmath>
#include <cstring>

#include "common/realtime.h"
#include "player/measure/conductor.h"

// The conductor's playback driver: on the output thread, once per block, it plays the piece at
// the run's speed on the plan's manuals (or presses and holds the launcher's key pattern), ends
// the run's events, times its own step and hashes the rendered output.
namespace sonnarius::measure {

namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr std::uint64_t kHashPrime = 0x100000001B3ull;

void raiseMaximum(std::atomic<std::uint64_t>& maximum, std::uint64_t value) noexcept {
    std::uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}

}  // namespace

void Conductor::sendKey(KeyEventSink& sink, std::int32_t manual, std::int32_t note, bool down) noexcept {
    const std::int64_t begin = clock_->monotonicNs();
    if (down) presses_.fetch_add(1, std::memory_order_relaxed);
    sink.setKey(manual, note, down);
    noteNs_ += static_cast<std::uint64_t>(clock_->monotonicNs() - begin);
}

void Conductor::releaseMidiKeys(KeyEventSink& sink) noexcept {
    for (std::uint8_t key = midifile::kLowestNote; key <= midifile::kHighestNote; ++key) {
        if (!pieceKeys_.heldOnAnyChannel(key)) continue;
        for (std::uint32_t m = 0; m < activeManuals_ && m < plan_.manuals.size(); ++m)
            sendKey(sink, static_cast<std::int32_t>(plan_.manuals[m]), key, false);
    }
    pieceKeys_.clear();
}

void Conductor::releaseHoldKeys(KeyEventSink& sink) noexcept {
    const std::uint32_t n = static_cast<std::uint32_t>(plan_.manuals.size());
    for (std::uint32_t i = 0; i < holdPressed_ && n != 0; ++i) {
        const auto key = static_cast<std::int32_t>(((i / n) * 37) % 61 + 36);
        sendKey(sink, static_cast<std::int32_t>(plan_.manuals[i % n]), key, false);
    }
    holdPressed_ = 0;
}

void Conductor::driveBlock(std::uint64_t frames, std::uint32_t rate, KeyEventSink& sink,
                           std::int64_t entryNs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    const std::int64_t begin = clock_->monotonicNs();
    noteNs_ = 0;
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    // A callback that entered before the run's start is not judged, so it plays none of the run.
    if (generation != lastGeneration_ && entryNs >= runStartNs_.load(std::memory_order_relaxed)) {
        lastGeneration_ = generation;
        releaseMidiKeys(sink);
        releaseHoldKeys(sink);
        // What startRun published before it raised the generation.
        blockSpeed_ = driverSpeed_.load(std::memory_order_relaxed);
        blockRunSeconds_ = driverRunSeconds_.load(std::memory_order_relaxed);
        activeManuals_ = driverManuals_.load(std::memory_order_relaxed);
        holdKeys_ = driverHold_.load(std::memory_order_relaxed);
        holdSteadyAt_ = -1.0;
        elapsed_ = 0.0;
        nextEvent_ = 0;
        loopOffset_ = 0.0;
        hashState_ = kHashStart;
        hashCount_ = 1;
        hashLimit_ =
            blockRunSeconds_ > 0.0 && frames != 0
                ? static_cast<std::uint32_t>(std::ceil(rate * blockRunSeconds_ / static_cast<double>(frames))) + 50
                : 1050;
        hashGeneration_ = generation;
        // A run whose first failure came before its first block has no events to play: they
        // end at once, so the run drains instead of waiting for the play timeout.
        const bool stopped = stop_.load(std::memory_order_acquire) != 0;
        eventsActive_ = generation != 0 && !stopped;
        eventsDone_.store(generation != 0 && stopped ? 1 : 0, std::memory_order_release);
    }
    if (stop_.load(std::memory_order_acquire) != 0 && eventsActive_) {
        steady_.store(0, std::memory_order_release);
        releaseMidiKeys(sink);
        releaseHoldKeys(sink);
        eventsActive_ = false;
        eventsDone_.store(1, std::memory_order_release);
    } else if (eventsActive_ && holdKeys_ > 0) {
        driveHold(frames, rate, sink);
    } else if (eventsActive_) {
        drivePiece(frames, rate, sink);
    }
    const auto step = static_cast<std::uint64_t>(clock_->monotonicNs() - begin);
    lastStepUs_.store(static_cast<std::uint32_t>(step / 1000), std::memory_order_relaxed);
    lastNoteUs_.store(static_cast<std::uint32_t>(noteNs_ / 1000), std::memory_order_relaxed);
    stepSum_.fetch_add(step, std::memory_order_relaxed);
    noteSum_.fetch_add(noteNs_, std::memory_order_relaxed);
    stepCount_.fetch_add(1, std::memory_order_relaxed);
    raiseMaximum(stepMax_, step);
}

// One key every 30 ms cycling over every manual of the plan's list, the hold steady one second
// after the last key, then held for the run's seconds.
void Conductor::driveHold(std::uint64_t frames, std::uint32_t rate, KeyEventSink& sink) noexcept {
    elapsed_ += static_cast<double>(frames);
    const std::uint32_t n = static_cast<std::uint32_t>(plan_.manuals.size());
    while (holdPressed_ < holdKeys_) {
        const std::uint32_t i = holdPressed_;
        if (elapsed_ < i * static_cast<double>(rate) * 30.0 / 1000.0) return;
        const auto key = static_cast<std::int32_t>(((i / n) * 37) % 61 + 36);
        sendKey(sink, static_cast<std::int32_t>(plan_.manuals[i % n]), key, true);
        ++holdPressed_;
    }
    if (holdSteadyAt_ < 0.0) holdSteadyAt_ = elapsed_ + rate;
    if (elapsed_ >= holdSteadyAt_) steady_.store(1, std::memory_order_release);
    if (elapsed_ >= rate * blockRunSeconds_ + holdSteadyAt_) {
        steady_.store(0, std::memory_order_release);
        releaseHoldKeys(sink);
        eventsActive_ = false;
        eventsDone_.store(1, std::memory_order_release);
    }
}

// The piece at the run's speed on the first active manuals, repeated with half a second's gap
// until the run's seconds are over; both the progress and the end scale with the speed, so a run
// lasts its seconds of wall time at any speed.
void Conductor::drivePiece(std::uint64_t frames, std::uint32_t rate, KeyEventSink& sink) noexcept {
    elapsed_ += static_cast<double>(frames) * blockSpeed_ / 100.0;
    const double end = blockRunSeconds_ > 0.0 ? rate * blockRunSeconds_ * blockSpeed_ / 100.0 : 1e300;
    const auto finish = [&] {
        releaseMidiKeys(sink);
        eventsActive_ = false;
        eventsDone_.store(1, std::memory_order_release);
    };
    if (elapsed_ >= end) {
        finish();
        return;
    }
    const auto& events = piece_.events;
    const double scale = rate / static_cast<double>(kPieceRate);
    for (;;) {
        while (nextEvent_ < events.size() &&
               elapsed_ >= static_cast<double>(events[nextEvent_].frame) * scale + loopOffset_) {
            // Held as the file holds keys (per track and channel); every channel plays the plan's
            // manuals, so a key goes down with its first holder on any channel and up with its last.
            const midifile::MidiNoteEvent& e = events[nextEvent_++];
            const bool wasHeld = pieceKeys_.heldOnAnyChannel(e.note);
            pieceKeys_.apply(e);
            const bool held = pieceKeys_.heldOnAnyChannel(e.note);
            if (held != wasHeld)
                for (std::uint32_t m = 0; m < activeManuals_; ++m)
                    sendKey(sink, static_cast<std::int32_t>(plan_.manuals[m]), e.note, held);
        }
        if (nextEvent_ < events.size()) return;
        if (blockRunSeconds_ > 0.0 && end > elapsed_) {
            releaseMidiKeys(sink);
            loopOffset_ += (static_cast<double>(piece_.lengthFrames) / static_cast<double>(kPieceRate) + 0.5) * rate;
            nextEvent_ = 0;
            continue;
        }
        finish();
        return;
    }
}

void Conductor::hashOutput(const float* values, std::size_t count) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (hashCount_ == 0 || hashCount_ > hashLimit_) return;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, values + i, sizeof word);
        hashState_ = (hashState_ ^ word) * kHashPrime;
    }
    if (hashCount_ == hashLimit_) {
        outputHash_.store(hashState_, std::memory_order_relaxed);
        outputHashGeneration_.store(hashGeneration_, std::memory_order_release);
    }
    ++hashCount_;
}

void Conductor::hashOutputPlanar(const float* left, const float* right, std::size_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (hashCount_ == 0 || hashCount_ > hashLimit_) return;
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint32_t l = 0, r = 0;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        hashState_ = (hashState_ ^ l) * kHashPrime;
        hashState_ = (hashState_ ^ r) * kHashPrime;
    }
    if (hashCount_ == hashLimit_) {
        outputHash_.store(hashState_, std::memory_order_relaxed);
        outputHashGeneration_.store(hashGeneration_, std::memory_order_release);
    }
    ++hashCount_;
}

}  // namespace sonnarius::measure
