#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "player/measure/reference_load.h"

// The acoustic calibration: a listener reports by ear what a reference run's load sounds like, and
// the test turns each report into the load's next step. The load climbs until the listener hears a
// dropout, falls until the sound is clean again, holds there, lets the voices die away, and starts
// the next of five runs at 60 % of the last dropout's value. The random load is steered by a target
// of active stereo voices, the musical load by a tempo in percent of 120 beats per minute.
namespace sonnarius::measure {

// The listener's answers, as a click on the calibration window posts them.
enum class AcousticCommand : std::int32_t { start = 1, dropout = 2, clean = 3, abort = 4 };

// The test's states; the load plays in raising, lowering and holding only; done, aborted and
// unstable are final.
enum class AcousticState : std::uint32_t {
    ready = 0,
    raising = 1,
    lowering = 2,
    dyingAway = 3,
    done = 4,
    aborted = 5,
    unstable = 6,
    holding = 7,
};

// The status line a state shows (any state not listed reads as aborted).
const char* acousticStatusLine(std::uint32_t state);
// "start", "dropout", "clean", "abort" to their command; none for anything else.
std::optional<AcousticCommand> acousticCommandNamed(std::string_view name);
const char* acousticCommandName(AcousticCommand command);

inline constexpr std::uint32_t kAcousticRuns = 5;

// The state machine of one load. Output thread only; nothing allocated.
class AcousticTest {
public:
    explicit AcousticTest(ReferenceLoad load);

    // A listener's answer taken from the mailbox, with the active stereo voices of this block.
    void apply(AcousticCommand command, std::uint32_t voices) noexcept;
    // The block's time step (frames / rate seconds) with its active stereo voices.
    void advance(double dt, std::uint32_t voices) noexcept;
    // Aborts a test that has not completed its five runs.
    void abort() noexcept;

    ReferenceLoad load() const { return load_; }
    std::uint32_t state() const { return state_; }
    // The random load's target of stereo voices, or the musical load's tempo in percent.
    std::uint32_t target() const { return target_; }
    std::uint32_t run() const { return run_; }
    // The load plays (raising, lowering or holding).
    bool active() const;
    // Voices (random) or tempo (musical) at the run's first reported dropout; 0 before.
    std::uint32_t runRecord(std::uint32_t run) const { return records_[run % kAcousticRuns]; }

private:
    void adjustRandom(double dt, std::uint32_t voices) noexcept;
    void adjustMusical(double dt, std::uint32_t voices) noexcept;
    void nextRun(std::uint32_t target) noexcept;
    void clearTimers() noexcept { settleTime_ = holdTime_ = stateTime_ = phaseTime_ = 0.0; }

    ReferenceLoad load_;
    std::uint32_t state_ = 0;
    std::uint32_t target_;
    std::uint32_t run_ = 0;
    double settleTime_ = 0.0, holdTime_ = 0.0, stateTime_ = 0.0;  // random load
    double phaseTime_ = 0.0;                                       // musical load
    std::array<std::uint32_t, kAcousticRuns> records_{};
};

// The random load's tolerance around its target: max(3, target / 10).
std::uint32_t acousticTolerance(std::uint32_t target);
// Where the next run starts from the voices (or tempo) of the last run's dropout: 60 %, to the
// nearest hundred voices (at least 100), or up to an even tempo (at least 5).
std::uint32_t nextRandomTarget(std::uint32_t dropoutVoices);
std::uint32_t nextMusicalTempo(std::uint32_t dropoutTempo);

// One pending answer: claimed by compare-and-swap 0 -> -1, stamped, then stored with release
// ordering. An answer posted while another is pending is dropped. Any thread posts; the output
// thread takes.
class AcousticMailbox {
public:
    bool post(AcousticCommand command, std::int64_t ticks) noexcept;
    bool take(AcousticCommand& command, std::int64_t& ticks) noexcept;

private:
    std::atomic<std::int32_t> command_{0};
    std::atomic<std::int64_t> ticks_{0};
};

// What the test shows the window and the trace; written on the output thread, read anywhere.
struct AcousticView {
    std::uint32_t state = 0;
    std::uint32_t voices = 0;
    std::uint32_t target = 0;  // voices, or the tempo in percent
    std::uint32_t run = 0;
    bool musical = false;
};

// The last answer taken: its time stamp, the command, the target and the voices at that moment.
struct AcousticMark {
    std::int64_t ticks = 0;
    std::uint32_t action = 0, target = 0, actual = 0;
};

// The calibration of a reference run: the test, its mailbox and what it publishes, and the load's
// steering, which it rewrites every block. Made with the run's key load, before the output starts.
class AcousticCalibration {
public:
    AcousticCalibration(ReferenceLoad load, LoadSteering& steering);

    // Any thread: a listener's answer stamped with the monotonic clock (`ticks`); false when
    // another answer is still pending (this one is lost).
    bool post(AcousticCommand command, std::int64_t ticks) noexcept { return mailbox_.post(command, ticks); }

    // Output thread, once per block before the load plays: takes a pending answer and applies
    // it; aborts a running test when the engine stole or refused voices since the last block
    // (`refusals` counts them over the run), then steers the load.
    void beforeLoad(std::uint32_t voices, std::uint64_t refusals) noexcept;
    // Output thread, after the load played: the test's clock and its publication.
    void afterLoad(double dt, std::uint32_t voices) noexcept;

    // Any thread.
    AcousticView view() const;
    AcousticMark mark() const;

private:
    void steer() noexcept;

    AcousticTest test_;
    LoadSteering& steering_;
    AcousticMailbox mailbox_;
    std::uint64_t refusalsSeen_ = 0;
    bool sawRefusals_ = false;
    std::atomic<std::uint32_t> state_{0}, voices_{0}, target_{0}, run_{0};
    std::atomic<std::int64_t> markTicks_{0};
    std::atomic<std::uint32_t> markAction_{0}, markTarget_{0}, markActual_{0};
};

}  // namespace sonnarius::measure
