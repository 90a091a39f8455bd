// The designer link on the demo organ (501 logic properties), over real loopback sockets:
//  - round trips of one connection: the full snapshot (SNAP), a two-path GSNAP and one SET;
//  - 10,000 SETs sent at once on one connection and all their replies read, with the engine
//    taking commands as fast as it can (what the server thread can serve) and at the player's
//    pace (one 5 ms block, at most 128 commands per block), the tool resending what was busy;
//  - the engine loop's cost per block: taking up to 128 queued commands (the copies alone, and
//    committed through the bridge into the logic), an idle block, and the pops while a client
//    floods the server with SETs.
// Time per iteration is the wall time of one whole exchange (or of one block, measured by hand).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player/designer/live_protocol.h"
#include "tests/support/common/line_client.h"
#include "tests/support/designer/demo_live_rig.h"

namespace {

using namespace sonnarius;

// The demo rig with its server listening on a free port.
struct ServedRig {
    ServedRig() {
        std::string error;
        for (int attempt = 0; attempt < 20; ++attempt) {
            port = fixtures::freeLoopbackPort();
            if (rig.server->start(rig.runtime, rig.logicText, port, error)) return;
        }
        throw std::runtime_error("the designer link did not start: " + error);
    }
    ~ServedRig() { rig.server->stop(); }
    std::unique_ptr<fixtures::LineClient> connect() {
        auto client = std::make_unique<fixtures::LineClient>();
        if (!client->connect(port)) throw std::runtime_error("no connection");
        return client;
    }
    fixtures::DemoLiveRig rig;
    std::uint16_t port = 0;
};

// A stop is on, so key SETs start and release pipes.
void engageStop(ServedRig& served) {
    live::LiveLineHandler handler(served.rig.server->state());
    std::string reply;
    handler.answer("SET stop_stop101.selected 1", reply);
    served.rig.bridge->runBlockSteps(*served.rig.sources);
}

// 10,000 SET lines over the 61 keys of manual 2, pressing on the first pass and releasing on the next.
std::vector<std::string> keySets(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        const int key = 36 + i % 61;
        const bool down = (i / 61) % 2 == 0;
        lines.push_back("SET manual_2_key_" + std::to_string(key) + ".down " + (down ? "1" : "0") + "\n");
    }
    return lines;
}

void roundTrip(benchmark::State& state, const std::string& line) {
    ServedRig served;
    auto client = served.connect();
    // An engine that takes the SETs, so the ring never fills.
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        live::LiveSetCommand command;
        while (!stop.load()) {
            while (served.rig.server->popPropertySet(command)) {}
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::string reply;
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (!client->send(line) || !client->readLine(reply)) {
            state.SkipWithError("the link did not answer");
            break;
        }
        bytes += reply.size() + 1;
    }
    stop.store(true);
    engine.join();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["reply_bytes"] = static_cast<double>(reply.size() + 1);
}

void snapRoundTrip(benchmark::State& state) { roundTrip(state, "SNAP\n"); }
void gsnapRoundTrip(benchmark::State& state) { roundTrip(state, "GSNAP manual_2_key_60.down pipe_101_60.active\n"); }
void setRoundTrip(benchmark::State& state) { roundTrip(state, "SET manual_2_key_60.down 1\n"); }
BENCHMARK(snapRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(gsnapRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(setRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 10,000 SETs in one go; the engine commits through the bridge either as fast as it can
// (range 0) or one block of at most 128 every 5 ms (range 1). The tool resends busy SETs until
// all are accepted. items/s = accepted SETs per second.
void tenThousandSets(benchmark::State& state) {
    const bool paced = state.range(0) == 1;
    ServedRig served;
    engageStop(served);
    auto client = served.connect();
    const std::vector<std::string> lines = keySets(10000);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> blocks{0};
    std::thread engine([&] {
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            served.rig.bridge->runBlockSteps(*served.rig.sources);  // at most 128 commands
            blocks.fetch_add(1);
            if (paced) {
                next += std::chrono::milliseconds(5);
                std::this_thread::sleep_until(next);
            }
        }
    });
    std::uint64_t busy = 0;
    std::uint64_t sent = 0;
    std::string reply;
    for (auto _ : state) {
        std::vector<std::size_t> pending(lines.size());
        for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
        while (!pending.empty()) {
            std::string batch;
            for (std::size_t i : pending) batch += lines[i];
            client->send(batch);
            sent += pending.size();
            std::vector<std::size_t> again;
            for (std::size_t i : pending) {
                if (!client->readLine(reply)) {
                    state.SkipWithError("the link did not answer");
                    stop.store(true);
                    engine.join();
                    return;
                }
                if (reply != "OK") {
                    again.push_back(i);
                    ++busy;
                }
            }
            pending.swap(again);
            if (!pending.empty() && paced) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    stop.store(true);
    engine.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
    state.counters["busy_per_10000"] = static_cast<double>(busy) / static_cast<double>(state.iterations());
    state.counters["lines_sent_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(tenThousandSets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One block of the engine loop, timed by hand: the queued commands (range 0: none, 128)
// copied out only (range 1: 0) or committed through the bridge (range 1: 1).
void engineBlock(benchmark::State& state) {
    const int queued = static_cast<int>(state.range(0));
    const bool commit = state.range(1) == 1;
    fixtures::DemoLiveRig rig;
    live::LiveLineHandler handler(rig.server->state());
    std::string reply;
    handler.answer("SET stop_stop101.selected 1", reply);
    rig.bridge->runBlockSteps(*rig.sources);
    const std::vector<std::string> lines = keySets(122);
    std::size_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < queued; ++i) {
            std::string line = lines[at++ % lines.size()];
            line.pop_back();
            handler.answer(line, reply);
        }
        const auto begin = std::chrono::steady_clock::now();
        if (commit) {
            rig.bridge->runBlockSteps(*rig.sources);
        } else {
            live::LiveSetCommand command;
            for (int i = 0; i < 128 && rig.server->popPropertySet(command); ++i) benchmark::DoNotOptimize(command);
            live::LiveWindCommand wind;
            while (rig.server->popWindCommand(wind)) {}
            rig.server->publishLogicTime(rig.runtime.timeUs());
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["commands_per_block"] = queued;
}
BENCHMARK(engineBlock)
    ->Args({0, 0})
    ->Args({128, 0})
    ->Args({0, 1})
    ->Args({128, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The pops of a block while one client floods the server with SETs (the server thread writes the
// ring the engine reads): copies only, so the figure is what serving costs the engine.
void engineBlockWhileFlooded(benchmark::State& state) {
    ServedRig served;
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        auto client = served.connect();
        std::string batch;
        for (const std::string& line : keySets(500)) batch += line;
        std::string reply;
        while (!stop.load()) {
            client->send(batch);
            for (int i = 0; i < 500 && client->readLine(reply); ++i) {}
        }
    });
    std::uint64_t taken = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        live::LiveSetCommand command;
        for (int i = 0; i < 128 && served.rig.server->popPropertySet(command); ++i) ++taken;
        live::LiveWindCommand wind;
        while (served.rig.server->popWindCommand(wind)) {}
        served.rig.server->publishLogicTime(taken);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        std::this_thread::sleep_for(std::chrono::microseconds(500));  // the rest of the block
    }
    stop.store(true);
    flood.join();
    state.counters["commands_per_block"] = static_cast<double>(taken) / static_cast<double>(state.iterations());
}
// Manual time counts only the pops, so the iterations are fixed: about 1.5 s of wall time.
BENCHMARK(engineBlockWhileFlooded)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(3);

}  // namespace
BENCHMARK_MAIN();
