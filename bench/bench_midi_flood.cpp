// A flood of MIDI keys into live play, as the player plays it: the demo organ with one stop drawn
// (its recordings on the sample players, the organ's logic, the render workers `auto` gives this
// machine, the pool-only guard of normal play), its output on a JACK dummy server at 48 kHz and 256
// frames through the driver output, its keys from another JACK client through the player's JACK
// MIDI input. After a second of calm the client sends RATE note-on/off pairs a second on random keys
// for S seconds, then stops; 200 ms later it presses one key. Each run, with the overload guard of
// live play off (as before it existed) and on, reports:
//   played_ratio   seconds of output the callbacks delivered over the flood's wall seconds (1: kept up)
//   after_ratio    the same over the second after the flood
//   xruns          the server's xruns over the run
//   peak_slots     the most voice slots active at once
//   rss_mib        the process's resident memory growth from just before the flood to its highest
//   probe_ms       from the key after the flood to its pipe's start (5000: not within 5 s)
//   probe_presses  the presses that took: a press that did not reach the input (a message lost in
//                  a period the dummy server ran late) is sent again after 100 ms
// The runs of each rate and mode alternate in random order (9 repetitions unless told), so that
// both meet the same machine load; the load average is printed at the start and the end. The
// dummy server runs without real-time scheduling on a shared machine: quote the figures with it.
//
//   bench_midi_flood [--flood-seconds=S] [--organ=DIR] [--stop=ID] [benchmark flags]
//     --flood-seconds  length of the flood (default 20)
//     --stop           the stop drawn (default stop107, the Glockenspiel: its pipes ring on as
//                      one-shots after their keys, so a flood piles them up as it piled up the
//                      reported tails; stop101, the Principal 8', has short releases)
//     --organ          a demo organ folder at 48 kHz (default: one generated once under the
//                      temporary folder, as sntool make-organ writes it)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cpu_topology.h"
#include "platform/process_memory.h"
#include "player/audio/asio_backend.h"
#include "player/audio/engine_block_source.h"
#include "player/audio/midi_devices.h"
#include "player/audio/system_drivers.h"
#include "player/base/file_contents.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/loading/player_owners.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_project.h"
#include "player/program/command_line.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tools/demo/demo_organ.h"
#include "tools/organ_samples.h"

namespace {

using namespace sonnarius;
using Clock = std::chrono::steady_clock;

double floodSeconds = 20.0;
std::string organFolder;
std::string stopId = "stop107";

// The organ, its logic and its recordings, loaded once for every run.
struct LoadedOrgan {
    organ::Organ organ;
    std::string logicText;
    std::unique_ptr<tool::OrganPipeSamples> samples;
};

LoadedOrgan& loadedOrgan() {
    static LoadedOrgan loaded = [] {
        std::filesystem::path folder = organFolder;
        if (folder.empty()) {
            folder = std::filesystem::temp_directory_path() / "sonnarius-bench-demo-organ-48k";
            if (!demo::holdsDemoOrgan(folder)) {
                std::fprintf(stderr, "generating the demo organ in %s\n", folder.c_str());
                demo::writeDemoOrgan(folder, demo::DemoOrganOptions{});
            }
        }
        LoadedOrgan l;
        l.organ = organ::loadOrganProject((folder / "organ.json").string());
        l.logicText = base::readDocument(folder / "logic.json");
        const std::string document = organ::readOrganDocument((folder / "organ.json").string());
        loading::OrganLoadRules::Setup rules;
        rules.organ = &l.organ;
        rules.organDocument = &document;
        rules.sampleRoot = &folder;
        rules.say = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        const loading::OrganLoadRules organRules(rules);
        if (const std::string stop = organRules.check().stop; !stop.empty()) throw std::runtime_error(stop);
        l.samples = std::make_unique<tool::OrganPipeSamples>(organRules, logic::rankRowsOfOrgan(l.organ), false);
        return l;
    }();
    return loaded;
}

// A MIDI keyboard gone wrong on the JACK graph: `rate` note-on/off pairs a second on random keys of
// one channel while flooding, and one press when asked.
class FloodKeyboard final : public platform::JackClientHandler {
public:
    FloodKeyboard(std::uint8_t channel, double rate) : channel_(channel), rate_(rate) {}
    bool start() {
        platform::JackOpenResult opened = platform::JackClient::open("flood-keyboard");
        client = std::move(opened.client);
        if (client == nullptr) return false;
        port_ = client->registerMidiOutput("keys");
        return port_ != nullptr && client->setHandler(this) && client->activate();
    }
    void process(std::uint32_t frames) noexcept override {
        void* buffer = client->portBuffer(port_, frames);
        platform::JackClient::clearMidi(buffer);
        if (const int note = press.exchange(-1); note >= 0) {
            const std::uint8_t on[3] = {static_cast<std::uint8_t>(0x90 | channel_), static_cast<std::uint8_t>(note), 100};
            platform::JackClient::writeMidi(buffer, 0, on, 3);
        }
        if (!flooding.load()) return;
        owed_ += rate_ * frames / 48000.0;
        for (; owed_ >= 1.0; owed_ -= 1.0) {
            random_ = random_ * 1103515245u + 12345u;
            const auto key = static_cast<std::uint8_t>(36 + (random_ >> 16) % 61);
            const auto at = static_cast<std::uint32_t>((random_ >> 8) % frames);
            const std::uint8_t on[3] = {static_cast<std::uint8_t>(0x90 | channel_), key, 100};
            const std::uint8_t off[3] = {static_cast<std::uint8_t>(0x80 | channel_), key, 0};
            if (!platform::JackClient::writeMidi(buffer, at, on, 3) || !platform::JackClient::writeMidi(buffer, at, off, 3))
                break;
        }
    }
    std::unique_ptr<platform::JackClient> client;
    std::atomic<bool> flooding{false};
    std::atomic<int> press{-1};

private:
    platform::JackPortHandle port_ = nullptr;
    std::uint8_t channel_;
    double rate_;
    double owed_ = 0;
    std::uint32_t random_ = 7;
};

std::uint64_t residentBytes() { return platform::readResidentSetBytes().value_or(0); }

void midiFlood(benchmark::State& state) {
    const auto rate = static_cast<double>(state.range(0));
    const bool guard = state.range(1) != 0;
    LoadedOrgan& loaded = loadedOrgan();
    const engine::render::SampleJobFactory jobs;
    for (auto _ : state) {
        audio::testing::JackDummyServer server(48000, 256);
        if (!server.unavailable().empty()) {
            state.SkipWithError(server.unavailable().c_str());
            return;
        }
        engine::block::VoiceEngineSetup setup;
        setup.pool.rankCount = static_cast<std::int32_t>(logic::rankRowsOfOrgan(loaded.organ).size());
        setup.workers.workers = program::defaultRenderWorkerCount(platform::usableProcessorCount());
        setup.overloadGuard = guard;
        engine::block::VoiceEngine engine(48000, setup, *loaded.samples, jobs);
        logic::BridgeWiringSetup wiringSetup;
        wiringSetup.logicText = &loaded.logicText;
        wiringSetup.channelsToManuals = true;
        logic::BridgeWiring wiring(loaded.organ, engine.voices(), wiringSetup);
        engine::block::EngineConnections connections;
        connections.bridge = wiring.bridge.get();
        connections.logicRuntimeLoaded = true;  // the player always plays through its logic
        engine.connect(connections);
        const std::int32_t drawn = wiring.switchIndex(stopId, false);
        if (drawn < 0) {
            state.SkipWithError(("the organ has no stop " + stopId).c_str());
            return;
        }
        wiring.switchStates[static_cast<std::size_t>(drawn)].store(1);
        std::int32_t manual = 2;
        for (const auto& mapping : wiring.routing.stopMappings)
            if (mapping.switchIndex == drawn) manual = mapping.manualId;
        const auto channel = static_cast<std::uint8_t>(std::max(wiring.routing.manualIndex(manual), 0));
        engine.prepareVoiceMemory();

        audio::SystemDriverEnumeration enumeration;
        audio::SystemDriverFactory factory;
        audio::DriverHost host(enumeration, factory);
        audio::AsioBackend backend(audio::AsioBackendSetup{&host, {}});
        audio::EngineBlockSource source(engine, 256);
        if (backend.open(-1, 48000, source, nullptr, 256, {0, 1}, "JACK").rfind("JACK", 0) != 0) {
            state.SkipWithError("the JACK output did not open");
            return;
        }
        FloodKeyboard keyboard(channel, rate);
        const bool started = keyboard.start();
        audio::RingMidiSink sink(engine.midiInput());
        audio::MidiInput input(audio::MidiInputSetup{&sink, nullptr, "Sonnarius MIDI"});
        const std::vector<std::string> names = input.deviceNames();
        const auto found = started ? std::find(names.begin(), names.end(), "flood-keyboard:keys") : names.end();
        if (found == names.end() || input.open(static_cast<std::size_t>(found - names.begin())) != audio::MidiOpenStep::Opened) {
            backend.close();
            state.SkipWithError("the flood keyboard did not reach the MIDI input");
            return;
        }
        // Watches as the supervision loop does, every 50 ms: the voices' memory made ready, the
        // highest resident memory.
        std::uint64_t highest = 0;
        auto watch = [&](double seconds) {
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            while (Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                engine.prefaultVoiceMemory();
                highest = std::max(highest, residentBytes());
            }
        };
        const audio::OutputCounters& counters = backend.counters();
        watch(1.0);
        const std::uint64_t before = residentBytes();
        highest = before;
        const std::uint64_t xrunsBefore = backend.xruns();
        const std::uint64_t floodCallbacks = counters.callbacks.load();
        const auto floodStart = Clock::now();
        keyboard.flooding.store(true);
        watch(floodSeconds);
        keyboard.flooding.store(false);
        const auto floodEnd = Clock::now();
        const std::uint64_t afterCallbacks = counters.callbacks.load();
        watch(0.2);
        const std::uint64_t startsBefore = engine.pool().counters().starts;
        const auto pressed = Clock::now();
        keyboard.press.store(60);
        double probeMs = 5000;
        int presses = 1;
        auto lastPress = pressed;
        while (Clock::now() - pressed < std::chrono::seconds(5)) {
            if (engine.pool().counters().starts > startsBefore) {
                probeMs = std::chrono::duration<double, std::milli>(Clock::now() - pressed).count();
                break;
            }
            // A message in a period the dummy server ran late can miss the input: a press that did
            // not reach the input's key table goes again (counted), one that did is waited for.
            if (Clock::now() - lastPress > std::chrono::milliseconds(100) && !engine.midiInput().keyDown(channel, 60)) {
                keyboard.press.store(60);
                lastPress = Clock::now();
                ++presses;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        watch(std::max(0.0, 1.0 - std::chrono::duration<double>(Clock::now() - floodEnd).count()));
        const auto afterEnd = Clock::now();
        const std::uint64_t endCallbacks = counters.callbacks.load();
        const engine::block::EngineStatus status = engine.status();
        const std::uint64_t xruns = backend.xruns() - xrunsBefore;
        input.close();
        backend.close();

        const double floodWall = std::chrono::duration<double>(floodEnd - floodStart).count();
        const double afterWall = std::chrono::duration<double>(afterEnd - floodEnd).count();
        const double period = 256.0 / 48000.0;
        state.SetIterationTime(floodWall);
        state.counters["events_per_s"] = 2 * rate;
        state.counters["played_ratio"] = static_cast<double>(afterCallbacks - floodCallbacks) * period / floodWall;
        state.counters["after_ratio"] = static_cast<double>(endCallbacks - afterCallbacks) * period / afterWall;
        state.counters["xruns"] = static_cast<double>(xruns);
        state.counters["peak_slots"] = static_cast<double>(status.peakActiveSlots);
        state.counters["rss_mib"] = static_cast<double>(highest - std::min(highest, before)) / (1 << 20);
        state.counters["probe_ms"] = probeMs;
        state.counters["probe_presses"] = presses;
    }
}

void printLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("%s: load average %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
    std::fflush(stdout);
}

}  // namespace

// Rates in pairs a second (0: no flood, the idle baseline); guard 0 plays without the overload
// guard, 1 with it.
BENCHMARK(midiFlood)
    ->ArgNames({"pairs_per_s", "guard"})
    ->ArgsProduct({{0, 1000, 4000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    std::vector<char*> args;
    std::string repetitions = "--benchmark_repetitions=9", interleave = "--benchmark_enable_random_interleaving=true";
    bool repeated = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--flood-seconds=", 0) == 0) {
            floodSeconds = std::atof(a.c_str() + 16);
        } else if (a.rfind("--organ=", 0) == 0) {
            organFolder = a.substr(8);
        } else if (a.rfind("--stop=", 0) == 0) {
            stopId = a.substr(7);
        } else {
            repeated |= a.rfind("--benchmark_repetitions", 0) == 0;
            args.push_back(argv[i]);
        }
    }
    if (!(floodSeconds > 0)) {
        std::fprintf(stderr, "bench_midi_flood: --flood-seconds must be positive\n");
        return 2;
    }
    if (!repeated) {
        args.push_back(repetitions.data());
        args.push_back(interleave.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    // The loading lines stay in memory: a benchmark writes no start log into the current folder.
    const loading::PlayerOwners owners{std::filesystem::path()};
    platform::JackClient::silenceLibraryMessages();
    printLoad("start");
    std::printf("flood: %.0f s; the demo organ's %s drawn, on the player's engine; %u render workers\n", floodSeconds,
                stopId.c_str(), program::defaultRenderWorkerCount(platform::usableProcessorCount()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printLoad("end");
    return 0;
}
