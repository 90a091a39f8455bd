/*
 * Plays a load-test series against scripted callbacks on a virtual clock. Each round runs the
 * callbacks due in its 25 ms, polls the telemetry, applies a configuration the conductor asks for
 * and then ticks the conductor. Within a callback the conductor presses keys on the Keys sink,
 * whose voice count sets the block's load, its sample level and the voice figures of its record.
 * The frame count stays 0 until a configuration is accepted, and no callback runs while it is 0.
 */
#include "player/measure/host_simulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sonnarius::measure {

namespace {

constexpr std::int64_t kRoundNs = 25'000'000;
constexpr std::size_t kMaxManuals = 16;
// Both are positions in the counter array, so they must keep to the order of seriesCounterNames(),
// which the conductor gets beside the values.
constexpr std::size_t kNoteOnsColumn = 15;   // info_reference_note_ons
constexpr std::size_t kDropoutsColumn = 11;  // output_dropouts

}  // namespace

// The organ's keys as the driver presses them: held keys sound, released keys ring for the
// tail's length. Nothing is allocated once made.
class HostSimulator::Keys final : public KeyEventSink {
public:
    Keys(const SeriesPlan& plan, const VirtualSeriesClock& clock, std::uint64_t& noteOns, double tailSeconds)
        : manuals_(plan.manuals),
          clock_(clock),
          noteOns_(noteOns),
          tailNs_(static_cast<std::int64_t>(tailSeconds * 1e9)) {
        held_.fill(0);
        ringsUntil_.fill(0);
    }
    // The manual is looked up by its number in the plan's list, and its place there picks the
    // cells: note 60 on the third manual is cell 2 * 128 + 60 = 316. A manual not listed, one past
    // the table or a note outside 0 to 127 is ignored and not counted.
    void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept override {
        const auto found = std::find(manuals_.begin(), manuals_.end(), static_cast<std::uint32_t>(manual));
        const auto m = static_cast<std::size_t>(found - manuals_.begin());
        if (found == manuals_.end() || m >= kMaxManuals || note < 0 || note > 127) return;
        const std::size_t cell = m * 128 + static_cast<std::size_t>(note);
        if (down) {
            ++noteOns_;
            held_[cell] = 1;
        } else if (held_[cell] != 0) {
            // Only a held key starts to ring, so a second release does not lengthen the tail.
            held_[cell] = 0;
            ringsUntil_[cell] = clock_.monotonicNs() + tailNs_;
        }
    }
    // A key pressed again while its tail rings is still one voice. With a tail of 0.2 s, a key
    // released at 1.0 s counts until just before 1.2 s.
    std::uint32_t sounding() const {
        const std::int64_t now = clock_.monotonicNs();
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < held_.size(); ++i) n += held_[i] != 0 || ringsUntil_[i] > now ? 1 : 0;
        return n;
    }

private:
    std::vector<std::uint32_t> manuals_;
    const VirtualSeriesClock& clock_;
    std::uint64_t& noteOns_;
    std::int64_t tailNs_;
    std::array<std::uint8_t, kMaxManuals * 128> held_{};
    std::array<std::int64_t, kMaxManuals * 128> ringsUntil_{};
};

HostSimulator::HostSimulator(SeriesPlan plan, SimulatedHost host) : host_(std::move(host)), telemetry_(&clock_) {
    if (!plan.error.empty()) throw std::runtime_error(plan.error);
    start_ = clock_.monotonicNs();
    // Keys copies the manual list, so it has to be made before the plan is moved into the setup.
    keys_ = std::make_unique<Keys>(plan, clock_, counters_[kNoteOnsColumn], host_.tailSeconds);
    ConductorSetup setup;
    setup.plan = std::move(plan);
    setup.counterNames = seriesCounterNames();
    setup.counterSnapshot = [this] { return counters(); };
    setup.clock = &clock_;
    setup.say = host_.say;
    conductor_ = makeSeriesConductor(std::move(setup));
    telemetry_.setConductor(conductor_.get());
    telemetry_.setFiller([this](CallbackSample& r) {
        const std::uint32_t voices = keys_->sounding();
        r.stereo = voices;
        r.pipes = voices;
    });
}

HostSimulator::~HostSimulator() = default;

double HostSimulator::virtualSeconds() const { return static_cast<double>(clock_.monotonicNs() - start_) / 1e9; }

std::vector<std::uint64_t> HostSimulator::counters() const { return {counters_.begin(), counters_.end()}; }

// One callback at its due time: the driver's step, the simulated render taking its scripted
// share of the block, the hash of a block made from the voices, and the record.
void HostSimulator::callback() {
    const auto entry = static_cast<std::int64_t>(std::llround(nextCallback_));
    clock_.set(entry);
    conductor_->driveBlock(frames_, host_.sampleRate, *keys_, entry);
    // Counted after the conductor's step, so keys pressed for this block already weigh on its
    // load.
    const std::uint32_t voices = keys_->sounding();
    double load = host_.basePermille + host_.voicePermille * voices;
    const bool playing = conductor_->phase() == SeriesPhase::play;
    // The overload replaces the computed load instead of adding to it, and a speed equal to the
    // threshold does not trigger it.
    if (host_.thresholdSpeed > 0.0 && playing && conductor_->driverSpeed() > host_.thresholdSpeed) {
        load = host_.overloadPermille;
        if (host_.dropoutOnOverload) ++counters_[kDropoutsColumn];
    }
    const double period = 1e9 * frames_ / host_.sampleRate;
    // The clock moves to the callback's end before recordCallback, which is given only the entry
    // time. A load of 300 on 512 frames at 48000 Hz takes 3.2 of 10.67 ms. The next due time
    // follows from the period alone, so an overload does not postpone it.
    clock_.set(entry + static_cast<std::int64_t>(load / 1000.0 * period));
    const float level = 0.001f * static_cast<float>(voices);
    std::fill(left_.begin(), left_.end(), level);
    std::fill(right_.begin(), right_.end(), -level);
    conductor_->hashOutputPlanar(left_.data(), right_.data(), frames_);
    telemetry_.recordCallback(entry, false, 0, 0, 0);
    nextCallback_ += period;
}

void HostSimulator::round() {
    // A callback due exactly at the end belongs to the next round. With 512 frames at 48000 Hz,
    // due times of 0, 10.67 and 21.33 ms give the first round three callbacks, and 32 and 42.67 ms
    // give the second two.
    const std::int64_t roundEnd = clock_.monotonicNs() + kRoundNs;
    while (frames_ != 0 && nextCallback_ < static_cast<double>(roundEnd)) callback();
    clock_.set(roundEnd);
    telemetry_.poll();
    std::uint32_t workers = 0, buffer = 0;
    if (conductor_->takeConfiguration(workers, buffer)) {
        const bool available = host_.buffers.empty() ||
                               std::find(host_.buffers.begin(), host_.buffers.end(), buffer) != host_.buffers.end();
        if (available) {
            // At least one frame, since 0 stands for a stopped output.
            frames_ = std::max<std::uint32_t>(buffer, 1);
            left_.assign(frames_, 0.0f);
            right_.assign(frames_, 0.0f);
            nextCallback_ = static_cast<double>(roundEnd);
            conductor_->setBlockTiming(kTicksPerSecond, frames_, host_.sampleRate);
            conductor_->reportConfiguration(
                true, "api=simulated;frames=" + std::to_string(frames_) + ";format=float32;latency_ms=0");
        } else {
            // The output stays stopped, as a driver that refused the size leaves it.
            frames_ = 0;
            conductor_->reportConfiguration(false, "driver did not provide the requested buffer size");
        }
    }
    conductor_->tick();
}

// Time passes in whole rounds, so 0.03 s advances the clock by 50 ms.
void HostSimulator::advance(double seconds) {
    const std::int64_t until = clock_.monotonicNs() + static_cast<std::int64_t>(seconds * 1e9);
    while (clock_.monotonicNs() < until) round();
}

bool HostSimulator::runToEnd(double limitSeconds) {
    const std::int64_t until = clock_.monotonicNs() + static_cast<std::int64_t>(limitSeconds * 1e9);
    while (clock_.monotonicNs() < until) {
        // A failed series also counts as ended, so a caller that needs success must look at the
        // phase itself.
        const SeriesPhase phase = conductor_->phase();
        if (phase == SeriesPhase::finished || phase == SeriesPhase::failed) return true;
        round();
    }
    return false;
}

}  // namespace sonnarius::measure
