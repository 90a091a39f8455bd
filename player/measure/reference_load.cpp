/*
 * Plays generated keys into the organ, one audio block at a time. block() runs the chosen load
 * first and looks at the run number afterwards, so a changed run restarts the load from the next
 * block on. The random load keeps its due releases in samples, the musical load in beats, and both
 * let keys go before they press new ones. buildScore() lays out the score once; musicalBlock()
 * walks it with a single index, which relies on events in onset order.
 */
#include "player/measure/reference_load.h"

#include <cstring>

#include "common/realtime.h"

namespace sonnarius::measure {
namespace {

// The root of each four-beat bar, 36 to 47. kScoreEvents must stay 35 times the number of entries,
// since add() fills one slot per event.
constexpr std::array<std::uint8_t, 48> kBarRoots = {36, 41, 43, 36, 43, 36, 38, 43, 38, 43, 45, 38, 45, 38, 40, 45,
                                                    40, 45, 47, 40, 47, 40, 42, 47, 42, 47, 37, 42, 37, 42, 44, 37,
                                                    44, 37, 39, 44, 39, 44, 46, 39, 46, 39, 41, 46, 41, 46, 36, 41};

std::array<ScoreEvent, kScoreEvents> buildScore() {
    std::array<ScoreEvent, kScoreEvents> score{};
    std::size_t n = 0;
    const auto add = [&](double bar, double onset, double length, bool manualOne, int note) {
        score[n++] = {bar + onset, bar + onset + length, manualOne, static_cast<std::uint8_t>(note)};
    };
    for (std::size_t b = 0; b < kBarRoots.size(); ++b) {
        const int r = kBarRoots[b];
        const double bar = 4.0 * static_cast<double>(b);
        // Roots above 39 are raised by two octaves instead of three, so the chord starts between
        // 64 and 75: root 39 gives 75, 79, 82, 87 and root 40 gives 64, 68, 71, 76.
        const std::array<int, 4> upper = r <= 39 ? std::array<int, 4>{r + 36, r + 40, r + 43, r + 48}
                                                 : std::array<int, 4>{r + 24, r + 28, r + 31, r + 36};
        // Starts between 45 and 56 and reaches 63 at most (root 44), below the lowest upper note,
        // 64, so the two chords never compete for a slot in releaseUpper_.
        const std::array<int, 3> lower =
            r <= 44 ? std::array<int, 3>{r + 12, r + 16, r + 19} : std::array<int, 3>{r, r + 4, r + 7};
        // Each row adds up to 12, so the run spans the upper chord from end to end: root 36 climbs
        // 72, 74, 76, 77, 79, 81, 83, 84, and root 41 in the next bar falls 77, 76, 74, 72, 71,
        // 69, 67, 65.
        static constexpr int kSteps[4][7] = {
            {2, 2, 1, 2, 2, 2, 1}, {1, 2, 2, 1, 2, 2, 2}, {2, 2, 1, 2, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2}};
        const bool ascending = b % 4 == 0 || b % 4 == 2;
        std::array<int, 8> run{};
        run[0] = ascending ? upper[0] : upper[3];
        for (int i = 1; i < 8; ++i) run[i] = run[i - 1] + (ascending ? 1 : -1) * kSteps[b % 4][i - 1];

        // The adds must follow onset order. The lengths end each note before its key is struck
        // again: 0.35 fits the half-beat repeats, and the last run note ends at 3.97, inside the
        // four-beat bar.
        for (const int u : upper) add(bar, 0.0, 0.35, false, u);
        for (const int l : lower) add(bar, 0.0, 0.8, false, l);
        add(bar, 0.0, 1.8, true, r);
        for (const int u : upper) add(bar, 0.5, 0.35, false, u);
        for (const int u : upper) add(bar, 1.0, 0.35, false, u);
        for (const int l : lower) add(bar, 1.0, 0.8, false, l);
        for (const int u : upper) add(bar, 1.5, 0.35, false, u);
        add(bar, 2.0, 0.22, false, run[0]);
        add(bar, 2.0, 1.8, true, r + 7);
        for (const int l : lower) add(bar, 2.0, 1.9, false, l);
        for (int i = 1; i < 8; ++i) add(bar, 2.0 + 0.25 * i, 0.22, false, run[i]);
    }
    return score;
}

}  // namespace

ReferenceLoad referenceLoadFrom(const char* value) {
    return value != nullptr && std::strcmp(value, "musical") == 0 ? ReferenceLoad::musical : ReferenceLoad::random;
}

const char* referenceLoadName(ReferenceLoad load) { return load == ReferenceLoad::musical ? "musical" : "random"; }

LoadControl LoadSteering::read() const {
    LoadControl c;
    // Loaded first with acquire, so the later loads cannot move ahead of it; the four values are
    // separate reads, not one snapshot.
    c.active = active.load(std::memory_order_acquire);
    c.target = target.load(std::memory_order_relaxed);
    c.tempoPercent = tempoPercent.load(std::memory_order_relaxed);
    c.run = run.load(std::memory_order_relaxed);
    return c;
}

const std::array<ScoreEvent, kScoreEvents>& referenceScore() {
    static const std::array<ScoreEvent, kScoreEvents> score = buildScore();
    return score;
}

ReferenceLoadGenerator::ReferenceLoadGenerator(ReferenceLoad kind) : kind_(kind), score_(referenceScore()) {
    // Zero would count as a release due at beat 0, so a silent note needs a negative value.
    releaseUpper_.fill(-1.0);
    releaseLower_.fill(-1.0);
}

std::uint32_t ReferenceLoadGenerator::nextRandom() noexcept {
    // A zero state would yield zeros for ever; these shifts keep a non-zero seed non-zero.
    xorshift_ ^= xorshift_ << 13;
    xorshift_ ^= xorshift_ >> 17;
    xorshift_ ^= xorshift_ << 5;
    return xorshift_;
}

void ReferenceLoadGenerator::press(KeyEventSink& sink, std::int32_t manual, std::int32_t note) noexcept {
    sink.setKey(manual, note, true);
    noteOns_.fetch_add(1, std::memory_order_relaxed);
}

void ReferenceLoadGenerator::release(KeyEventSink& sink, std::int32_t manual, std::int32_t note) noexcept {
    sink.setKey(manual, note, false);
    noteOffs_.fetch_add(1, std::memory_order_relaxed);
}

void ReferenceLoadGenerator::block(std::uint64_t frames, std::uint32_t rate, std::uint32_t stereoVoices,
                                   const LoadControl& control, KeyEventSink& sink) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (rate == 0) return;
    if (kind_ == ReferenceLoad::musical) {
        musicalBlock(frames, rate, control, sink);
    } else {
        randomBlock(rate, stereoVoices, control, sink);
    }
    // A new run of the test starts the load over (seed, clock and score).
    if (sawRun_ && control.run != lastRun_) {
        xorshift_ = kSeed;
        sampleClock_ = 0;
        scoreReset_ = true;
    }
    sawRun_ = true;
    lastRun_ = control.run;
    sampleClock_ += frames;
}

void ReferenceLoadGenerator::randomBlock(std::uint32_t rate, std::uint32_t stereoVoices, const LoadControl& control,
                                         KeyEventSink& sink) noexcept {
    for (std::size_t m = 0; m < 3; ++m) {
        for (std::size_t k = 0; k < 61; ++k) {
            std::uint64_t& at = releaseAt_[m][k];
            if (at != 0 && (!control.active || sampleClock_ >= at)) {
                release(sink, static_cast<std::int32_t>(m + 2), static_cast<std::int32_t>(k + 36));
                at = 0;
            }
        }
    }
    if (!control.active || stereoVoices >= control.target) return;
    const std::uint32_t a = nextRandom();
    const std::uint32_t b = nextRandom();
    std::uint64_t& at = releaseAt_[a % 3][b % 61];
    // A key still held is not pressed again; the generator then moved two steps only.
    if (at != 0) return;
    press(sink, static_cast<std::int32_t>(a % 3 + 2), static_cast<std::int32_t>(b % 61 + 36));
    const std::uint32_t c = nextRandom();
    const std::uint32_t d = nextRandom();
    // Three values of c in four hold the key 60 to 959 ms, the rest 2000 to 3999 ms; 500 ms at a
    // rate of 48000 falls due 24000 samples on.
    const std::uint64_t holdMs = c % 4 != 0 ? d % 900 + 60 : d % 2000 + 2000;
    at = holdMs * rate / 1000 + sampleClock_;
}

void ReferenceLoadGenerator::releaseScoreNotes(bool all, KeyEventSink& sink) noexcept {
    for (std::size_t i = 0; i < 128; ++i) {
        const auto note = static_cast<std::int32_t>(i);
        if (releaseUpper_[i] >= 0.0 && (all || releaseUpper_[i] <= beat_)) {
            for (std::int32_t manual = 2; manual <= 4; ++manual) release(sink, manual, note);
            releaseUpper_[i] = -1.0;
        }
        if (releaseLower_[i] >= 0.0 && (all || releaseLower_[i] <= beat_)) {
            release(sink, 1, note);
            releaseLower_[i] = -1.0;
        }
    }
}

void ReferenceLoadGenerator::musicalBlock(std::uint64_t frames, std::uint32_t rate, const LoadControl& control,
                                          KeyEventSink& sink) noexcept {
    if (scoreReset_) {
        releaseScoreNotes(true, sink);
        releaseUpper_.fill(-1.0);
        releaseLower_.fill(-1.0);
        beat_ = loopBase_ = 0.0;
        index_ = 0;
        scoreReset_ = false;
    }
    if (!control.active) {
        // While idle the keys go up, but beat and index stay, so the score resumes where it
        // stopped.
        releaseScoreNotes(true, sink);
        return;
    }
    // At 100 percent, 480 frames at a rate of 48000 last 0.01 s and move the score on by 0.02
    // beats.
    beat_ += static_cast<double>(frames) / rate * 120.0 * control.tempoPercent / 100.0 / 60.0;
    // Releases come before presses, so a key due for both in one block goes up first; a note
    // pressed late stays down until the next block at least.
    releaseScoreNotes(false, sink);
    while (beat_ > loopBase_ + score_[index_].onset) {
        const ScoreEvent& e = score_[index_];
        double& releaseBeat = e.manualOne ? releaseLower_[e.note] : releaseUpper_[e.note];
        // A note still sounding from an earlier event keeps that event's release.
        if (releaseBeat < 0.0) {
            if (e.manualOne) {
                press(sink, 1, e.note);
            } else {
                for (std::int32_t manual = 2; manual <= 4; ++manual) press(sink, manual, e.note);
            }
            releaseBeat = loopBase_ + e.release;
        }
        if (++index_ == kScoreEvents) {
            index_ = 0;
            // The beat runs on across passes, so release beats still pending from the last pass
            // stay comparable.
            loopBase_ += kScorePassBeats;
        }
    }
}

}  // namespace sonnarius::measure
