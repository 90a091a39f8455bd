// The player's sound on a JACK dummy server at 48 kHz: the demo organ scaled up (its sample
// recordings generated here, or an existing folder), the sample render job on 8 workers, keys
// held through the MIDI ring as a keyboard holds them, played by the "asio" output over the JACK
// driver. For each period (256, 128, 64 frames) the held keys grow step by step (none, then
// 1/16, 1/8, 1/4, 1/2 and all keys of every manual); each step reports the sounding stereo
// voices, the server's xruns over the stretch, the callback's wake-to-finish distribution and the
// engine's DSP load. The largest voice count of a step without an xrun is the figure for that
// period; beside it, the largest with no more xruns than the step without keys had (the xruns the
// server and a loaded machine cause by themselves).
//
// The dummy server runs without real-time scheduling and the machine is shared: quote the
// figures with the load (`uptime`) printed at the start and the end.
//
//   bench_jack_voices [--seconds=S] [--long] [--organ=DIR] [--ranks=N] [--workers=W]
//     --seconds  stretch per step (default 1; --long: 60)
//     --organ    a demo organ folder at 48 kHz (sntool make-organ DIR --ranks N); default: one
//                generated once under the temporary folder
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/audio/asio_backend.h"
#include "player/audio/engine_block_source.h"
#include "player/audio/system_drivers.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/loading/player_owners.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_project.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tools/demo/demo_organ.h"
#include "tools/organ_samples.h"

namespace {

using namespace sonnarius;
using audio::OutputCounters;
using Histogram = std::array<std::uint64_t, audio::kWakeHistogramBuckets>;

Histogram snapshot(const OutputCounters& c) {
    Histogram h{};
    for (std::size_t b = 0; b < h.size(); ++b) h[b] = c.wakeToFinishUs[b].load();
    return h;
}

// The upper edge of the bucket holding the given fraction of the callbacks, in microseconds.
double percentileUs(const Histogram& h, double fraction) {
    std::uint64_t total = 0;
    for (const std::uint64_t n : h) total += n;
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < h.size(); ++b) {
        seen += h[b];
        if (total != 0 && static_cast<double>(seen) >= fraction * static_cast<double>(total))
            return std::ldexp(1.0, static_cast<int>(b) + 1);
    }
    return 0.0;
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("%s: load average %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

// The keys a keyboard player holds in order: every key of every manual, lowest first, manual by
// manual in turn, so that each step adds pipes on every drawn rank of the manual.
struct Key {
    std::uint8_t channel;
    std::uint8_t note;
};
std::vector<Key> keyOrder(const logic::BridgeWiring& wiring) {
    std::vector<Key> keys;
    for (int note = 36; note <= 96; ++note) {
        for (std::size_t m = 0; m < wiring.routing.manuals.size() && m < 16; ++m) {
            const auto& manual = wiring.routing.manuals[m];
            if (note >= manual.lowKey && note <= manual.highKey)
                keys.push_back({static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(note)});
        }
    }
    return keys;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    std::string organFolder;
    int ranks = 36;
    std::uint32_t workers = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--seconds=", 0) == 0) {
            seconds = std::atof(a.c_str() + 10);
        } else if (a == "--long") {
            seconds = 60.0;
        } else if (a.rfind("--organ=", 0) == 0) {
            organFolder = a.substr(8);
        } else if (a.rfind("--ranks=", 0) == 0) {
            ranks = std::atoi(a.c_str() + 8);
        } else if (a.rfind("--workers=", 0) == 0) {
            workers = static_cast<std::uint32_t>(std::atoi(a.c_str() + 10));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds=S] [--long] [--organ=DIR] [--ranks=N] [--workers=W]\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds > 0) || ranks < 1 || workers < 1) {
        std::fprintf(stderr, "bench_jack_voices: --seconds, --ranks and --workers must be positive\n");
        return 2;
    }
    printLoad("start");
    // The loading lines stay in memory: a benchmark writes no start log into the current folder.
    const loading::PlayerOwners owners{std::filesystem::path()};

    std::filesystem::path folder = organFolder;
    if (folder.empty()) {
        folder = std::filesystem::temp_directory_path() / ("sonnarius-bench-organ-48k-" + std::to_string(ranks));
        if (!demo::holdsDemoOrgan(folder)) {
            std::fprintf(stderr, "generating the demo organ (%d ranks, 48 kHz) in %s\n", ranks, folder.c_str());
            demo::DemoOrganOptions options;
            options.ranks = ranks;
            options.sampleRate = 48000;
            options.mainSeconds = 1.0;
            options.releaseSeconds = 0.2;  // short dry releases, as the figures were measured
            options.releaseDecaySeconds = 0;
            demo::writeDemoOrgan(folder, options);
        }
    }
    const organ::Organ organ = organ::loadOrganProject((folder / "organ.json").string());
    const auto rankRows = logic::rankRowsOfOrgan(organ);
    const std::string document = organ::readOrganDocument((folder / "organ.json").string());
    loading::OrganLoadRules::Setup setup;
    setup.organ = &organ;
    setup.organDocument = &document;
    setup.sampleRoot = &folder;
    setup.say = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const loading::OrganLoadRules rules(setup);
    if (const std::string stop = rules.check().stop; !stop.empty()) {
        std::fprintf(stderr, "bench_jack_voices: %s\n", stop.c_str());
        return 1;
    }
    const tool::OrganPipeSamples samples(rules, rankRows, false);
    if (samples.sampleRate() != 48000) {
        std::fprintf(stderr, "bench_jack_voices: %s plays at %u Hz; the server runs at 48000\n", folder.c_str(),
                     samples.sampleRate());
        return 1;
    }
    std::printf("organ %s: %zu ranks, %zu pipes; %u workers; %.0f s per step\n", folder.c_str(), rankRows.size(),
                samples.pipes(), workers, seconds);
    std::printf("%6s %6s %7s %9s %6s %8s %8s %8s %8s %9s\n", "period", "keys", "voices", "callbacks", "xruns",
                "p50_us<=", "p99_us<=", "max_us", "dsp_p50", "dsp_max");
    const engine::render::SampleJobFactory jobs;

    for (const std::uint32_t period : {256u, 128u, 64u}) {
        audio::testing::JackDummyServer server(48000, period);
        if (!server.unavailable().empty()) {
            std::printf("skipped: %s\n", server.unavailable().c_str());
            return 0;
        }
        engine::block::VoiceEngineSetup setup;
        setup.pool.slotCount = 8192;
        setup.pool.rankCount = static_cast<std::int32_t>(rankRows.size());
        setup.workers.workers = workers;
        engine::block::VoiceEngine engine(48000, setup, samples, jobs);
        logic::BridgeWiringSetup wiringSetup;
        wiringSetup.channelsToManuals = true;
        logic::BridgeWiring wiring(organ, engine.voices(), wiringSetup);
        engine::block::EngineConnections connections;
        connections.bridge = wiring.bridge.get();
        engine.connect(connections);
        for (std::size_t s = 0; s < wiring.routing.switches.size(); ++s)
            if (!wiring.routing.switches[s].coupler) wiring.switchStates[s].store(1);
        const std::vector<Key> keys = keyOrder(wiring);

        audio::SystemDriverEnumeration enumeration;
        audio::SystemDriverFactory factory;
        audio::DriverHost host(enumeration, factory);
        audio::AsioBackend backend(audio::AsioBackendSetup{&host, {}});
        audio::EngineBlockSource source(engine, 256);
        const std::string opened =
            backend.open(-1, 48000, source, nullptr, static_cast<std::int32_t>(period), {0, 1}, "JACK");
        if (opened.rfind("JACK", 0) != 0) {
            std::printf("period %u: the output did not open: %s\n", period, opened.c_str());
            continue;
        }
        std::uint32_t best = 0, bestOverIdle = 0;
        std::uint64_t idleXruns = 0;
        std::size_t held = 0;
        // No keys first: what the server and the machine give without the player's load.
        for (const std::size_t part : {0u, 16u, 8u, 4u, 2u, 1u}) {
            const std::size_t next = part == 0 ? 0 : keys.size() / part;
            for (; held < next; ++held)
                engine.midiInput().pushKey(keys[held].channel, keys[held].note, true, audio::midiClockMs());
            // The attacks pass before the stretch is measured.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const OutputCounters& c = backend.counters();
            const Histogram before = snapshot(c);
            const std::uint64_t xrunsBefore = backend.xruns(), callbacksBefore = c.callbacks.load();
            std::vector<std::uint32_t> loads;
            std::uint32_t voices = UINT32_MAX, dspMax = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const engine::block::EngineStatus status = engine.status();
                loads.push_back(status.dspLoad);
                dspMax = std::max(dspMax, status.dspLoad);
                voices = std::min(voices, status.stereoVoices);
            }
            Histogram h = snapshot(c);
            for (std::size_t b = 0; b < h.size(); ++b) h[b] -= before[b];
            const std::uint64_t xruns = backend.xruns() - xrunsBefore;
            std::sort(loads.begin(), loads.end());
            const std::uint32_t dspP50 = loads.empty() ? 0 : loads[loads.size() / 2];
            std::printf("%6u %6zu %7u %9llu %6llu %8.0f %8.0f %8.0f %7.1f%% %8.1f%%\n", period, held, voices,
                        static_cast<unsigned long long>(c.callbacks.load() - callbacksBefore),
                        static_cast<unsigned long long>(xruns), percentileUs(h, 0.5), percentileUs(h, 0.99),
                        static_cast<double>(c.wakeToFinishMaxNs.load()) / 1000.0, dspP50 / 10.0, dspMax / 10.0);
            std::fflush(stdout);
            if (xruns == 0) best = std::max(best, voices);
            // The step without keys gives the xruns the server and the machine cause by themselves.
            if (held == 0) idleXruns = xruns;
            if (held != 0 && xruns <= idleXruns) bestOverIdle = std::max(bestOverIdle, voices);
        }
        for (std::uint8_t channel = 0; channel < 16; ++channel) engine.midiInput().allNotesOff(channel);
        backend.close();
        std::printf(
            "period %u: most sounding stereo voices over a stretch without an xrun: %u; with no more xruns "
            "than without keys (%llu): %u\n",
            period, best, static_cast<unsigned long long>(idleXruns), bestOverIdle);
    }
    printLoad("end");
    return 0;
}
