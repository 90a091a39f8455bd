#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/measure/series_host.h"
#include "tests/player/measure/series_fixture.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::measure {
namespace {

const char* kKeyLogic = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [
    {"id": "manual_2_key_60", "type": "key", "properties": {"down": {"type": "bool"}}},
    {"id": "manual_3_key_60", "type": "key", "properties": {"down": {"type": "bool"}}}]})";

TEST(LogicKeySink, PressesKeysByManualNumber) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(kKeyLogic, diagnostics));
    std::atomic<std::uint64_t> noteOns{0};
    bool down = false;
    {
        LogicKeySink sink(runtime, 10, noteOns);
        const RealtimeSection section;
        sink.setKey(2, 60, true);
        sink.setKey(4, 60, true);  // a manual the logic lacks: refused, not raised
        EXPECT_EQ(sink.events(), 2);
        EXPECT_EQ(sink.refused(), 1);
    }
    ASSERT_TRUE(runtime.getDigital("manual_2_key_60.down", down));
    EXPECT_TRUE(down);
    EXPECT_EQ(noteOns.load(), 2u);
    // A failing designer link, as the logic meets it (outside a section: the exception allocates).
    runtime.setChangeCallback([](const logic::RuntimeChange&) { throw std::runtime_error("link down"); });
    LogicKeySink sink(runtime, 20, noteOns);
    sink.setKey(3, 60, true);
    EXPECT_EQ(sink.refused(), 1);
    runtime.setChangeCallback({});
    LogicKeySink release(runtime, 30, noteOns);
    release.setKey(2, 60, false);
    ASSERT_TRUE(runtime.getDigital("manual_2_key_60.down", down));
    EXPECT_FALSE(down);
    EXPECT_EQ(noteOns.load(), 3u);
}

TEST(LogicKeySink, CountsAPressBeforeTheLogicSeesIt) {
    logic::LogicRuntime runtime;
    std::vector<logic::Diagnostic> diagnostics;
    ASSERT_TRUE(runtime.load(kKeyLogic, diagnostics));
    std::atomic<std::uint64_t> noteOns{0};
    std::vector<std::uint64_t> seen;
    runtime.setChangeCallback([&](const logic::RuntimeChange&) { seen.push_back(noteOns.load()); });
    LogicKeySink sink(runtime, 10, noteOns);
    sink.setKey(2, 60, true);
    sink.setKey(2, 60, false);
    // The press was counted when the logic saw it; the release counts nothing.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 1u);
    EXPECT_EQ(noteOns.load(), 1u);
    EXPECT_EQ(sink.events(), 2);
}

struct ScriptedSource final : audio::BlockSource {
    bool fail = false;
    float level = 0.25f;
    void render(std::uint64_t frames, float* const* outs) override {
        if (fail) {
            const RealtimeExemption exception;  // the engine's own failures are caught inside it
            throw std::runtime_error("block failed");
        }
        for (std::uint64_t i = 0; i < frames; ++i) outs[0][i] = outs[1][i] = level;
    }
};

TEST(MeasuredBlockSource, RecordsEveryBlockAndPassesFailuresOn) {
    fixtures::TempFolder folder;
    testing::writeChordPiece(folder / "piece.mid");
    SeriesHostSetup setup;
    setup.plan.midi = folder / "piece.mid";
    setup.plan.out = folder / "out";
    setup.filler = [](CallbackSample& r) { r.stereo = 9; };
    EXPECT_THROW(SeriesHost{setup}, std::invalid_argument) << "no rate: the organ's rate was not handed on";
    setup.sampleRate = 48000;
    SeriesHost host(std::move(setup));
    ScriptedSource engine;
    audio::BlockSource& measured = host.measure(engine);
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    host.noteStartProfile().refreshNs = 7000;  // the bridge's commits in the first block
    measured.render(64, outs);
    host.noteStartProfile().refreshNs = 9000;  // and in the failed one
    engine.fail = true;
    EXPECT_THROW(measured.render(64, outs), std::runtime_error);
    engine.fail = false;
    // The driver's time info of the block and the engine's note-start sections reach the record.
    engine::voice::VoiceStartSections sections;
    host.connectEngine({}, [](CallbackSample& r) { r.stereo = 9; }, &sections);
    sections.ns[static_cast<std::size_t>(engine::voice::VoiceSection::voiceConstruct)] = 5000;
    measured.renderAt(64, outs, audio::BlockTime{3, 4096, 123456});
    CallbackSample first, second;
    ASSERT_TRUE(host.telemetry().take(first));
    ASSERT_TRUE(host.telemetry().take(second));
    EXPECT_FALSE(host.telemetry().take(second));
    EXPECT_EQ(first.sequence, 1u);
    EXPECT_EQ(second.sequence, 3u);  // the failed block is missing: the judging sees the gap
    EXPECT_EQ(first.stereo, 9u);
    EXPECT_EQ(first.p_refresh, 7u);
    EXPECT_EQ(second.p_refresh, 0u);  // the failed block's share went with its lost record
    EXPECT_EQ(first.driver_flags, 0u);  // rendered without time info
    EXPECT_EQ(second.driver_flags, 3u);
    EXPECT_EQ(second.driver_sample_position, 4096u);
    EXPECT_EQ(second.driver_system_ns, 123456u);
    EXPECT_EQ(second.p_voice_construct, 5u);
    EXPECT_GE(first.elapsed_ticks, 0);
    EXPECT_EQ(left[0], 0.25f);
}

}  // namespace
}  // namespace sonnarius::measure
