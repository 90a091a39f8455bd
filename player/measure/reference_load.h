#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "player/measure/conductor.h"

// The load a reference run plays without a series plan, while a listener judges the sound: the
// random load presses single keys on manuals 2 to 4 until the sounding stereo voices reach a
// target; the musical load plays a built-in chord-and-scale score on manuals 1 to 4 at a tempo in
// percent of 120 beats per minute. Both press keys only through the block's KeyEventSink, so the
// organ's logic treats them as a player's keys.
namespace sonnarius::measure {

// One note of the built-in score: beats from the start of a 192-beat pass; manual 1 alone, or
// manuals 2, 3 and 4 together.
struct ScoreEvent {
    double onset = 0.0;
    double release = 0.0;
    bool manualOne = false;
    std::uint8_t note = 0;
};
inline constexpr std::size_t kScoreEvents = 1680;
inline constexpr double kScorePassBeats = 192.0;
// 48 bars of 35 events, sorted by onset. Built on first use: call it before the output starts.
const std::array<ScoreEvent, kScoreEvents>& referenceScore();

// What steers the load in one block (the acoustic test's published state).
struct LoadControl {
    bool active = false;        // the test runs: keys may be pressed
    std::uint32_t target = 500;  // random load: stereo voices to reach
    double tempoPercent = 10.0;  // musical load: percent of 120 beats per minute
    std::uint32_t run = 0;       // a change starts the load over
};

// SONNARIUS_REFERENCE_LOAD's value (null: absent): exactly "musical" selects the musical load.
enum class ReferenceLoad : std::uint8_t { random = 0, musical = 1 };
ReferenceLoad referenceLoadFrom(const char* value);
const char* referenceLoadName(ReferenceLoad load);

class ReferenceLoadGenerator {
public:
    explicit ReferenceLoadGenerator(ReferenceLoad kind);

    // Output thread, once per block before the block's logic. Nothing allocated or thrown.
    void block(std::uint64_t frames, std::uint32_t rate, std::uint32_t stereoVoices, const LoadControl& control,
               KeyEventSink& sink) noexcept;

    ReferenceLoad kind() const { return kind_; }
    // Keys pressed and released so far; any thread.
    std::uint64_t noteOns() const { return noteOns_.load(std::memory_order_relaxed); }
    std::uint64_t noteOffs() const { return noteOffs_.load(std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t kSeed = 0x50495045u;
    std::uint32_t nextRandom() noexcept;
    void press(KeyEventSink& sink, std::int32_t manual, std::int32_t note) noexcept;
    void release(KeyEventSink& sink, std::int32_t manual, std::int32_t note) noexcept;
    void randomBlock(std::uint32_t rate, std::uint32_t stereoVoices, const LoadControl& control,
                     KeyEventSink& sink) noexcept;
    void musicalBlock(std::uint64_t frames, std::uint32_t rate, const LoadControl& control,
                      KeyEventSink& sink) noexcept;
    void releaseScoreNotes(bool all, KeyEventSink& sink) noexcept;

    ReferenceLoad kind_;
    const std::array<ScoreEvent, kScoreEvents>& score_;
    // Random load: release time of each key of manuals 2 to 4 in the load's sample clock, 0 free.
    std::array<std::array<std::uint64_t, 61>, 3> releaseAt_{};
    std::uint64_t sampleClock_ = 0;
    std::uint32_t xorshift_ = kSeed;
    // Musical load: the release beat of each note on manuals 2 to 4 and on manual 1 (-1 silent).
    std::array<double, 128> releaseUpper_{}, releaseLower_{};
    bool scoreReset_ = true;
    double beat_ = 0.0, loopBase_ = 0.0;
    std::size_t index_ = 0;
    std::uint32_t lastRun_ = 0;
    bool sawRun_ = false;
    std::atomic<std::uint64_t> noteOns_{0}, noteOffs_{0};
};

// The load's steering as the acoustic calibration sets it, each block on the output thread; other
// threads read it. Until a test runs, the load is idle.
struct LoadSteering {
    std::atomic<bool> active{false};
    std::atomic<std::uint32_t> target{500};
    std::atomic<double> tempoPercent{10.0};
    std::atomic<std::uint32_t> run{0};
    LoadControl read() const;
};

}  // namespace sonnarius::measure
