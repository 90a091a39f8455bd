/*
 * Runs the listening test as a state machine and joins it to the threads around it. An answer
 * enters the one-slot mailbox from some thread; beforeLoad takes it, applies it and steers the
 * load, and afterLoad advances the test's clock and publishes the outcome through atomics that
 * view reads. The random load moves on when the measured voices have stayed near the target, the
 * musical load after fixed times. Both share the run counter, the records and the way from one run
 * to the next. The test object itself is not atomic, so apply, advance and abort belong to one
 * thread.
 */
#include "player/measure/acoustic_test.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::measure {
namespace {

constexpr std::uint32_t kRandomStartTarget = 500;
constexpr std::uint32_t kMusicalStartTempo = 10;
// Block lengths are summed as doubles; this margin keeps a sum just short of a limit from costing
// one more block.
constexpr double kEpsilon = 1e-9;

std::uint32_t stateCode(AcousticState s) { return static_cast<std::uint32_t>(s); }

}  // namespace

const char* acousticStatusLine(std::uint32_t s) {
    switch (static_cast<AcousticState>(s)) {
        case AcousticState::ready: return "AKUSTISCHER PERFORMANCE-TEST BEREIT";
        case AcousticState::raising: return "Belastungssteigerung";
        case AcousticState::lowering: return "Belastungsreduzierung";
        case AcousticState::dyingAway: return "Stimmen klingen aus";
        case AcousticState::done: return "Fünf Durchläufe abgeschlossen";
        case AcousticState::unstable: return "Test beendet: Ziellast 60 s nicht ausreichend stabil";
        case AcousticState::holding: return "OK-Last halten: erneute Fehler mit STOP melden";
        case AcousticState::aborted: break;
    }
    return "Test abgebrochen";
}

namespace {
// The order follows the values of AcousticCommand, which start at 1: index 0 is start, index 3 is
// abort. Both lookups below depend on it.
constexpr std::array<const char*, 4> kCommandNames = {"start", "dropout", "clean", "abort"};
}

std::optional<AcousticCommand> acousticCommandNamed(std::string_view name) {
    for (std::size_t i = 0; i < kCommandNames.size(); ++i)
        if (name == kCommandNames[i]) return static_cast<AcousticCommand>(i + 1);
    return std::nullopt;
}

const char* acousticCommandName(AcousticCommand command) {
    return kCommandNames[static_cast<std::size_t>(command) - 1];
}

// A target of 500 allows 50 voices either way, a target of 20 allows 3.
std::uint32_t acousticTolerance(std::uint32_t target) { return std::max<std::uint32_t>(3, target / 10); }

std::uint32_t nextRandomTarget(std::uint32_t dropoutVoices) {
    // The product is taken in 64 bits so it cannot overflow. A dropout at 1250 voices gives 750,
    // which rounds to 800; one at 1234 gives 740, which rounds to 700.
    const std::uint64_t x = 3ull * dropoutVoices / 5;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(100, (x + 50) / 100 * 100));
}

std::uint32_t nextMusicalTempo(std::uint32_t dropoutTempo) {
    // Adding 1 and clearing the lowest bit rounds up to even: a dropout at 35 % gives 21, then 22.
    // The floor of 5 applies afterwards, so it is the one odd result.
    const std::uint64_t t = 3ull * dropoutTempo / 5;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(5, (t + 1) & ~std::uint64_t{1}));
}

AcousticTest::AcousticTest(ReferenceLoad load)
    : load_(load), target_(load == ReferenceLoad::musical ? kMusicalStartTempo : kRandomStartTarget) {}

bool AcousticTest::active() const {
    return state_ == stateCode(AcousticState::raising) || state_ == stateCode(AcousticState::lowering) ||
           state_ == stateCode(AcousticState::holding);
}

// An answer that does not fit the current state is ignored without a trace in the test: start
// counts only in ready, dropout in raising or holding, clean in lowering.
void AcousticTest::apply(AcousticCommand command, std::uint32_t voices) noexcept {
    const bool musical = load_ == ReferenceLoad::musical;
    switch (command) {
        case AcousticCommand::start:
            if (state_ != stateCode(AcousticState::ready)) return;
            state_ = stateCode(AcousticState::raising);
            phaseTime_ = 0.0;
            return;
        case AcousticCommand::dropout:
            if (state_ != stateCode(AcousticState::raising) && state_ != stateCode(AcousticState::holding)) return;
            // Only the first dropout of a run counts; one heard while holding lowers again.
            if (state_ == stateCode(AcousticState::raising)) records_[run_] = musical ? target_ : voices;
            state_ = stateCode(AcousticState::lowering);
            if (musical) {
                // The tempo falls by 2 but not below 5: 10 becomes 8, and both 7 and 6 become 5.
                target_ = target_ > 7 ? target_ - 2 : 5;
                phaseTime_ = 0.0;
            } else {
                // The comparison comes first because the target is unsigned; 100 or less becomes 0
                // instead of wrapping around.
                target_ = target_ > 100 ? target_ - 100 : 0;
                clearTimers();
            }
            return;
        case AcousticCommand::clean:
            if (state_ != stateCode(AcousticState::lowering)) return;
            state_ = stateCode(AcousticState::holding);
            // The random load holds what sounded clean: this block's voices, not the target.
            if (!musical) target_ = voices;
            clearTimers();
            return;
        case AcousticCommand::abort: abort(); return;
    }
}

void AcousticTest::abort() noexcept {
    if (state_ != stateCode(AcousticState::done)) state_ = stateCode(AcousticState::aborted);
}

void AcousticTest::advance(double dt, std::uint32_t voices) noexcept {
    // Written as a negation so that a NaN time step is turned away along with zero and negative
    // ones.
    if (!(dt > 0.0)) return;
    if (load_ == ReferenceLoad::musical) {
        adjustMusical(dt, voices);
    } else {
        adjustRandom(dt, voices);
    }
}

// Ends the current run and starts the next at the given target, which is ignored after the fifth
// run. run_ then rests at 5, one past the last record; records_ is indexed with it only in raising
// and dyingAway, which a done test does not enter again.
void AcousticTest::nextRun(std::uint32_t target) noexcept {
    const std::uint32_t ended = run_;
    run_ = std::min(run_ + 1, kAcousticRuns);
    if (ended + 1 >= kAcousticRuns) {
        state_ = stateCode(AcousticState::done);
        target_ = 0;
    } else {
        state_ = stateCode(AcousticState::raising);
        target_ = target;
    }
    clearTimers();
}

void AcousticTest::adjustRandom(double dt, std::uint32_t v) noexcept {
    if (state_ == stateCode(AcousticState::dyingAway)) {
        // The load is no longer active here, so the voices can only ring out; the next run waits
        // for complete silence.
        if (v != 0) return;
        nextRun(nextRandomTarget(records_[run_]));
        return;
    }
    if (!active()) return;
    stateTime_ += dt;
    const std::uint32_t tolerance = acousticTolerance(target_);
    // With a target of 500 the band is 450 to 550. Limiting the tolerance to the target keeps the
    // lower edge from wrapping below zero, and the upper edge is summed in 64 bits.
    const std::uint64_t low = target_ - std::min(tolerance, target_);
    const std::uint64_t high = static_cast<std::uint64_t>(target_) + tolerance;
    if (v < low || v > high) {
        // Leaving the band restarts settling and holding, but stateTime_ runs on. A load still
        // outside the band 60 s after the timers were last cleared ends the test.
        settleTime_ = holdTime_ = 0.0;
        if (stateTime_ >= 60.0) state_ = stateCode(AcousticState::unstable);
        return;
    }
    // The first second inside the band is settling time and does not count towards the five
    // seconds of holding.
    if (settleTime_ < 1.0) {
        settleTime_ += dt;
        return;
    }
    holdTime_ += dt;
    if (holdTime_ + kEpsilon < 5.0) return;
    // A held load has passed and may die away; otherwise the target moves, up by 500 while raising
    // or down by 100 while lowering.
    if (state_ == stateCode(AcousticState::holding)) {
        state_ = stateCode(AcousticState::dyingAway);
    } else if (state_ == stateCode(AcousticState::raising)) {
        target_ += 500;
    } else {
        target_ = target_ > 100 ? target_ - 100 : 0;
    }
    clearTimers();
}

// Goes by time alone: a tempo step every 8 s while raising or lowering, and 6 s of holding. The
// voices matter only for noticing silence at the end of a run.
void AcousticTest::adjustMusical(double dt, std::uint32_t v) noexcept {
    if (state_ == stateCode(AcousticState::dyingAway)) {
        if (v != 0) return;
        nextRun(nextMusicalTempo(records_[run_]));
        return;
    }
    if (!active()) return;
    phaseTime_ += dt;
    if (state_ == stateCode(AcousticState::holding)) {
        if (phaseTime_ + kEpsilon >= 6.0) {
            state_ = stateCode(AcousticState::dyingAway);
            phaseTime_ = 0.0;
        }
        return;
    }
    if (phaseTime_ + kEpsilon < 8.0) return;
    phaseTime_ = 0.0;
    if (state_ == stateCode(AcousticState::raising)) {
        // 400 % is the highest tempo played; when its 8 s pass without a dropout, the test ends as
        // unstable.
        if (target_ + 10 > 400) {
            state_ = stateCode(AcousticState::unstable);
        } else {
            target_ += 10;
        }
    } else {
        target_ = target_ > 7 ? target_ - 2 : 5;
    }
}

bool AcousticMailbox::post(AcousticCommand command, std::int64_t ticks) noexcept {
    std::int32_t empty = 0;
    // The claim of -1 keeps other posters out and tells take that the stamp is not written yet.
    if (!command_.compare_exchange_strong(empty, -1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    ticks_.store(ticks, std::memory_order_relaxed);
    // Release ordering makes the stamp visible to the thread that sees the command.
    command_.store(static_cast<std::int32_t>(command), std::memory_order_release);
    return true;
}

bool AcousticMailbox::take(AcousticCommand& command, std::int64_t& ticks) noexcept {
    const std::int32_t held = command_.load(std::memory_order_acquire);
    if (held <= 0) return false;
    ticks = ticks_.load(std::memory_order_relaxed);
    // The slot is freed only after the stamp was read, since a new post may overwrite it from here
    // on. A value beyond abort is dropped but still frees the slot.
    command_.store(0, std::memory_order_release);
    if (held > static_cast<std::int32_t>(AcousticCommand::abort)) return false;
    command = static_cast<AcousticCommand>(held);
    return true;
}

AcousticCalibration::AcousticCalibration(ReferenceLoad load, LoadSteering& steering)
    : test_(load), steering_(steering) {
    // Lets view show the starting target before the first block has run.
    target_.store(test_.target(), std::memory_order_relaxed);
    steer();
}

void AcousticCalibration::steer() noexcept {
    if (test_.load() == ReferenceLoad::musical) {
        steering_.tempoPercent.store(static_cast<double>(test_.target()), std::memory_order_relaxed);
    } else {
        steering_.target.store(test_.target(), std::memory_order_relaxed);
    }
    steering_.run.store(test_.run(), std::memory_order_relaxed);
    // Stored last with release, so a reader that acquires active also sees the target and run
    // belonging to it.
    steering_.active.store(test_.active(), std::memory_order_release);
}

void AcousticCalibration::beforeLoad(std::uint32_t voices, std::uint64_t refusals) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    AcousticCommand command{};
    std::int64_t ticks = 0;
    if (mailbox_.take(command, ticks)) {
        // The mark is written before apply changes the target, so it shows what was playing when
        // the answer was taken. The action goes last with release, to match the acquire in mark.
        markTarget_.exchange(test_.target(), std::memory_order_relaxed);
        markActual_.exchange(voices, std::memory_order_relaxed);
        markTicks_.exchange(ticks, std::memory_order_relaxed);
        markAction_.exchange(static_cast<std::uint32_t>(command), std::memory_order_release);
        test_.apply(command, voices);
    }
    // A voice the engine stole or refused while the load played means the machine gave out
    // before the listener did: the test stops. Counts from before the test do not.
    if (sawRefusals_ && refusals > refusalsSeen_ && test_.state() != static_cast<std::uint32_t>(AcousticState::ready))
        test_.abort();
    // Updated in every block, also while ready, so refusals from before the start are already in
    // the count compared against. The first call only sets that count.
    refusalsSeen_ = refusals;
    sawRefusals_ = true;
    // Steering after both checks lets a new target or an abort reach the load of this same block.
    steer();
}

void AcousticCalibration::afterLoad(double dt, std::uint32_t voices) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    test_.advance(dt, voices);
    steer();
    voices_.exchange(voices, std::memory_order_relaxed);
    target_.exchange(test_.target(), std::memory_order_relaxed);
    run_.exchange(test_.run(), std::memory_order_relaxed);
    // The state is published last; view loads it first, so the other values it returns are at
    // least as new as the state.
    state_.exchange(test_.state(), std::memory_order_release);
}

AcousticView AcousticCalibration::view() const {
    AcousticView v;
    v.state = state_.load(std::memory_order_acquire);
    v.voices = voices_.load(std::memory_order_relaxed);
    v.target = target_.load(std::memory_order_relaxed);
    v.run = run_.load(std::memory_order_relaxed);
    // The kind of load is fixed at construction, so it can be read from another thread without an
    // atomic.
    v.musical = test_.load() == ReferenceLoad::musical;
    return v;
}

AcousticMark AcousticCalibration::mark() const {
    AcousticMark m;
    m.action = markAction_.load(std::memory_order_acquire);
    m.ticks = markTicks_.load(std::memory_order_relaxed);
    m.target = markTarget_.load(std::memory_order_relaxed);
    m.actual = markActual_.load(std::memory_order_relaxed);
    return m;
}

}  // namespace sonnarius::measure
