// The driver output on a JACK dummy server at 48 kHz: for each period (256, 128, 64 frames) and
// each load (stereo voices of a synthetic wavetable voice rendered inside the callback), the
// periods played, the server's xruns, the DSP load (callback wake-to-finish time over the
// period) and the wake-to-finish distribution. The voice engine is not plugged into the output
// yet, so the load is this stand-in, on the callback thread alone.
//
//   bench_driver_output [--seconds=S]   (default 5 s per point; the closing figures use 60)
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/audio/asio_backend.h"
#include "player/audio/system_drivers.h"
#include "tests/support/audio/jack_dummy_server.h"

namespace {

using namespace sonnarius::audio;

constexpr std::size_t kTable = 4096;

// Each voice reads a sine table at its own pitch with linear interpolation and pans to stereo.
class SyntheticVoices final : public BlockSource {
public:
    explicit SyntheticVoices(std::size_t voices) : phase_(voices), step_(voices), table_(kTable + 1) {
        for (std::size_t i = 0; i <= kTable; ++i) table_[i] = static_cast<float>(std::sin(2.0 * M_PI * i / kTable));
        for (std::size_t v = 0; v < voices; ++v) step_[v] = static_cast<float>(kTable * (55.0 + 3.7 * v) / 48000.0);
    }
    void render(std::uint64_t frames, float* const* outs) override {
        std::memset(outs[0], 0, frames * sizeof(float));
        std::memset(outs[1], 0, frames * sizeof(float));
        const float gain = phase_.empty() ? 0.0f : 0.5f / static_cast<float>(phase_.size());
        for (std::size_t v = 0; v < phase_.size(); ++v) {
            float phase = phase_[v];
            const float pan = 0.25f + 0.25f * static_cast<float>(v % 3);
            const float left = gain * pan, right = gain * (1.0f - pan);
            for (std::uint64_t i = 0; i < frames; ++i) {
                const auto index = static_cast<std::size_t>(phase);
                const float fraction = phase - static_cast<float>(index);
                const float x = table_[index] + fraction * (table_[index + 1] - table_[index]);
                outs[0][i] += left * x;
                outs[1][i] += right * x;
                phase += step_[v];
                if (phase >= static_cast<float>(kTable)) phase -= static_cast<float>(kTable);
            }
            phase_[v] = phase;
        }
    }

private:
    std::vector<float> phase_, step_, table_;
};

double percentileUs(const OutputCounters& counters, double fraction) {
    std::uint64_t total = 0;
    for (const auto& bucket : counters.wakeToFinishUs) total += bucket.load();
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < kWakeHistogramBuckets; ++b) {
        seen += counters.wakeToFinishUs[b].load();
        if (total != 0 && static_cast<double>(seen) >= fraction * static_cast<double>(total))
            return b == 0 ? 2.0 : std::ldexp(1.0, static_cast<int>(b) + 1);  // the bucket's upper edge
    }
    return 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atof(argv[i] + 10);
    }
    std::printf("driver output on the JACK dummy server, 48000 Hz, %.0f s per point\n", seconds);
    std::printf("%6s %7s %9s %6s %8s %8s %10s %10s %10s\n", "period", "voices", "callbacks", "xruns", "load_p50",
                "load_max", "p50_us<=", "p99_us<=", "max_us");
    for (const std::uint32_t period : {256u, 128u, 64u}) {
        testing::JackDummyServer server(48000, period);
        if (!server.unavailable().empty()) {
            std::printf("skipped: %s\n", server.unavailable().c_str());
            return 0;
        }
        std::size_t best = 0;
        for (const std::size_t voices : {0u, 100u, 400u, 1000u, 2000u, 4000u}) {
            SystemDriverEnumeration enumeration;
            SystemDriverFactory factory;
            DriverHost host(enumeration, factory);
            AsioBackend backend(AsioBackendSetup{&host, {}});
            SyntheticVoices source(voices);
            backend.open(-1, 48000, source, nullptr, static_cast<std::int32_t>(period), {0, 1}, "JACK");
            const std::uint64_t xrunsBefore = backend.xruns();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const OutputCounters& c = backend.counters();
            const std::uint64_t xruns = backend.xruns() - xrunsBefore;
            const double periodUs = 1e6 * period / 48000.0;
            const double p50 = percentileUs(c, 0.5), p99 = percentileUs(c, 0.99);
            const double maxUs = static_cast<double>(c.wakeToFinishMaxNs.load()) / 1000.0;
            std::printf("%6u %7zu %9llu %6llu %7.0f%% %7.0f%% %10.0f %10.0f %10.1f\n", period, voices,
                        static_cast<unsigned long long>(c.callbacks.load()), static_cast<unsigned long long>(xruns),
                        100.0 * p50 / periodUs, 100.0 * maxUs / periodUs, p50, p99, maxUs);
            backend.close();
            if (xruns == 0) best = voices;
        }
        std::printf("period %u: largest load without an xrun: %zu voices\n", period, best);
    }
    return 0;
}
