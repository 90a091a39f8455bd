#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/measure/callback_telemetry.h"
#include "player/measure/conductor.h"
#include "player/measure/series_clock.h"
#include "player/measure/series_plan.h"

// A load-test host without an engine: the real conductor, telemetry ring and judging, driven by
// the same 25 ms supervision rounds as the player, with simulated callbacks on a virtual clock.
// Each callback's load comes from a script (a base load, and an overload above a threshold
// speed), its voices from the keys the playback driver holds and their release tails. Used by
// `sntool host-sim` and the tests. One thread.
namespace sonnarius::measure {

struct SimulatedHost {
    std::uint32_t sampleRate = 48000;
    double basePermille = 300.0;  // a callback's load while nothing overloads it
    double voicePermille = 0.0;   // added per sounding stereo voice
    double thresholdSpeed = 0.0;  // above this speed (percent) a playing callback overloads; 0: never
    double overloadPermille = 1500.0;
    double tailSeconds = 0.2;        // how long a released key rings
    bool dropoutOnOverload = false;  // an overloaded callback also counts an output dropout
    // Buffer sizes the simulated output can provide; empty: any. Another size is refused.
    std::vector<std::uint32_t> buffers;
    // What the series says at once (a file it could not write, a request it refused).
    std::function<void(const std::string&)> say;
};

class HostSimulator {
public:
    // Throws std::runtime_error when the plan has an error or its out folder cannot be made.
    HostSimulator(SeriesPlan plan, SimulatedHost host);
    ~HostSimulator();
    HostSimulator(const HostSimulator&) = delete;
    HostSimulator& operator=(const HostSimulator&) = delete;

    // One supervision round: the callbacks of the next 25 ms, the telemetry handed over, the
    // configuration applied when asked for, the conductor's tick.
    void round();
    // Rounds for `seconds` of virtual time.
    void advance(double seconds);
    // Rounds until the series is finished or failed, at most `limitSeconds` of virtual time;
    // true when it ended.
    bool runToEnd(double limitSeconds);

    Conductor& conductor() { return *conductor_; }
    const Conductor& conductor() const { return *conductor_; }
    VirtualSeriesClock& clock() { return clock_; }
    const CallbackTelemetry& telemetry() const { return telemetry_; }
    // The simulated engine's counters in the series' order; a script may move them.
    std::array<std::uint64_t, kSeriesCounterCount>& engineCounters() { return counters_; }
    double virtualSeconds() const;

private:
    class Keys;
    void callback();
    std::vector<std::uint64_t> counters() const;

    SimulatedHost host_;
    VirtualSeriesClock clock_;
    std::unique_ptr<Keys> keys_;
    std::unique_ptr<Conductor> conductor_;
    CallbackTelemetry telemetry_;
    std::int64_t start_ = 0;
    std::uint32_t frames_ = 0;  // 0 while no output runs
    double nextCallback_ = 0.0;
    std::array<std::uint64_t, kSeriesCounterCount> counters_{};
    std::vector<float> left_, right_;
};

}  // namespace sonnarius::measure
