// The living organ inside the engine's block: swell boxes through the sample players, the noise
// engine behind the bridge, and band gathering by the render workers for the polyphony manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/engine/living/living_organ_setup.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/tone_job.h"
#include "player/engine/voice/declared_samples.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tests/player/engine/render/sample_voice_fixture.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/realtime/realtime_guard.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/noise_synth.h"
#include "tools/demo/wav_writer.h"

namespace sonnarius::engine::living {
namespace {

using testing::GeneratedPipes;
using testing::rms;

double db(double ratio) { return 20.0 * std::log10(ratio); }

// The largest step between neighbouring frames of the left channel.
float largestStep(const std::vector<float>& out, std::size_t fromFrame, std::size_t toFrame) {
    float step = 0.0f;
    for (std::size_t f = fromFrame + 1; f < toFrame; ++f)
        step = std::max(step, std::abs(out[2 * f] - out[2 * (f - 1)]));
    return step;
}

class MovablePedal final : public EnclosurePedals {
public:
    double position = 1.0;
    void readPedals(std::span<double> out) noexcept override {
        for (double& p : out) p = position;
    }
};

// One swell box over rank 1 (−20 dB when closed, no shelf, so the level alone shows the box),
// the sample players and the engine's block.
struct SwellRig {
    SwellRig() {
        pipes.addPipe(1, 21, 440.0);
        pipes.addPipe(1, 28, 660.0);
        pipes.addPipe(0, 21, 440.0);
        organ::EnclosureConfig box;
        box.id = "swell";
        for (auto& p : box.perspective) p.gainDb = -20.0;
        configs.push_back(box);
        boxes.configure(configs, 48000, std::vector<std::int32_t>{0, 1});
        LivingOrganParts parts;
        parts.enclosures = &boxes;
        parts.pedals = &pedal;
        living = std::make_unique<LivingOrgan>(parts, engine.pool());
        block::EngineConnections connections;
        connections.living = living.get();
        engine.connect(connections);
    }
    static block::VoiceEngineSetup setup() {
        block::VoiceEngineSetup s;
        s.pool.slotCount = 64;
        s.pool.rankCount = 2;
        s.workers.workers = 2;
        return s;
    }
    void render(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            engine.processAudioBlock(block.data(), 256, 0);
            out.insert(out.end(), block.begin(), block.end());
        }
    }
    std::size_t now() const { return out.size() / 2; }

    GeneratedPipes pipes;
    render::SampleJobFactory factory;
    block::VoiceEngine engine{48000, setup(), pipes, factory};
    std::vector<organ::EnclosureConfig> configs;
    Enclosures boxes;
    MovablePedal pedal;
    std::unique_ptr<LivingOrgan> living;
    std::vector<float> out;
    std::vector<float> block = std::vector<float>(2 * 256);
};

// A held pipe in the box: closing the pedal lowers its level by the box's 20 dB, most of it
// within the 25 ms smoothing time and all of it a few time constants later, with no step larger
// than the open tone's own; a tail released in the box follows it down too, and a pipe struck in
// the closed box starts at the closed level instead of opening up from the identity.
TEST(LivingEngine, ClosingTheSwellBoxLowersHeldAndReleasedPipesByItsDecibelsWithoutClicks) {
    SwellRig rig;
    rig.render(2);
    fixtures::RealtimeViolationCounter violations;
    rig.engine.voices().startPipeVoice(1, 21);
    rig.render(60);  // 320 ms: past the attack of the recording
    const std::size_t closed = rig.now();
    const double open = rms(rig.out, closed - 4800, closed);
    const float openStep = largestStep(rig.out, closed - 4800, closed);
    rig.pedal.position = 0.0;
    rig.render(40);  // 213 ms
    const std::size_t ms = 48;
    EXPECT_LT(db(rms(rig.out, closed + 20 * ms, closed + 30 * ms) / open), -10.0) << "most of the way after 25 ms";
    EXPECT_NEAR(db(rms(rig.out, closed + 150 * ms, closed + 200 * ms) / open), -20.0, 0.5);
    EXPECT_LE(largestStep(rig.out, closed, closed + 50 * ms), openStep * 1.05f) << "no click while the box closes";

    // Struck in the closed box: at the closed level from its first blocks (the same recording).
    rig.engine.voices().releasePipeVoice(1, 21);
    rig.render(150);  // the tail dies away and is reaped
    const std::size_t struck = rig.now();
    rig.engine.voices().startPipeVoice(1, 21);
    rig.render(60);
    EXPECT_NEAR(db(rms(rig.out, struck + 10560, struck + 15360) / open), -20.0, 0.5);
    EXPECT_LE(db(rms(rig.out, struck, struck + 256) / open), -19.0) << "no opening up from the identity";

    // A tail released in an open box follows the box as it closes (a tail sounds inside the box).
    rig.engine.voices().releasePipeVoice(1, 21);
    rig.pedal.position = 1.0;
    rig.render(150);
    rig.engine.voices().startPipeVoice(1, 28);
    rig.render(60);
    rig.engine.voices().releasePipeVoice(1, 28);
    rig.render(1);
    const std::size_t released = rig.now();
    rig.render(2);
    const double tailOpen = rms(rig.out, released, released + 512);
    rig.pedal.position = 0.0;
    rig.render(20);
    const double tailClosed = rms(rig.out, rig.now() - 512, rig.now());
    EXPECT_LT(db(tailClosed / tailOpen), -20.0) << "the tail's own decay and the closed box";
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_EQ(rig.engine.status().failedBlocks, 0u);
}

// The demo organ with its noises written into a sample root, the tone job (silent without stops)
// and the bridge in direct routing: only noise sounds.
struct NoiseRig {
    explicit NoiseRig(std::uint32_t dspFlags) {
        for (const demo::DemoNoise& n : demo::synthesiseDemoNoises(44100)) {
            std::filesystem::create_directories(tmp / demo::kDemoNoiseFolder);
            fixtures::writeWholeFile(tmp / demo::kDemoNoiseFolder / n.file, demo::encodeWav24(n.recording));
        }
        block::VoiceEngineSetup setup;
        setup.pool.slotCount = 256;
        setup.pool.rankCount = static_cast<std::int32_t>(rows.size());
        setup.dspFlags = dspFlags;
        engine = std::make_unique<block::VoiceEngine>(48000, setup, samples);
        set = makeLivingOrgan(organ, organJson, tmp.path(), rows, engine->pool(), {});
        logic::BridgeWiringSetup wiringSetup;
        wiringSetup.channelsToManuals = true;
        wiringSetup.extra.noise = set->noise.get();
        wiring = std::make_unique<logic::BridgeWiring>(organ, engine->voices(), wiringSetup);
        block::EngineConnections connections;
        connections.bridge = wiring->bridge.get();
        connections.living = set->organ.get();
        engine->connect(connections);
    }
    // Block `b` of 256 frames; a key pushed before it with time b·256/48 ms applies at its frame 0.
    void render(int blocks) {
        for (int b = 0; b < blocks; ++b) {
            const std::uint64_t startMs = this->blocks * 256 * 1000 / 48000;
            engine->processAudioBlock(block.data(), 256, startMs + 20);
            out.insert(out.end(), block.begin(), block.end());
            ++this->blocks;
        }
    }
    void key(bool on) {
        engine->midiInput().pushKey(1, 60, on, static_cast<std::uint64_t>(blocks) * 256 * 1000 / 48000);
    }

    fixtures::TempFolder tmp;
    std::string organJson = demo::demoOrganJson(demo::makeDemoOrganPlan());
    organ::Organ organ = organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument());
    std::map<std::int32_t, std::int32_t> rows = logic::rankRowsOfOrgan(organ);
    voice::DeclaredSamples samples{logic::rankRowInfoFromOrgan(organ, rows)};
    std::unique_ptr<block::VoiceEngine> engine;
    std::unique_ptr<LivingOrganSet> set;
    std::unique_ptr<logic::BridgeWiring> wiring;
    std::vector<float> out;
    std::vector<float> block = std::vector<float>(2 * 256);
    int blocks = 0;
};

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return i / 2;
    return std::min(a.size(), b.size()) / 2;
}

// The blower sounds from the first frame of the first block; a key's press noise starts in the
// block of its key (the noise is mixed a block at a time) and nothing before; the premix form and
// the normal form give the same output.
TEST(LivingEngine, TheBlowerSoundsFromTheFirstBlockAndAKeyNoiseInTheBlockOfItsKey) {
    for (const std::uint32_t flags : {0x12D5u, 0x02D5u}) {
        NoiseRig with(flags), without(flags);
        ASSERT_NE(with.set->noise, nullptr) << (with.set->messages.empty() ? "" : with.set->messages.front());
        EXPECT_EQ(with.set->messages.front().rfind("Noise RAM ready: ", 0), 0u) << with.set->messages.front();
        fixtures::RealtimeViolationCounter violations;
        with.render(1);
        without.render(1);
        EXPECT_GT(rms(with.out, 0, 64), 1e-4) << "the blower from the first frames";
        EXPECT_GT(rms(with.out, 0, 256), 1e-3);
        with.render(9);
        without.render(9);
        with.key(true);
        with.render(20);
        without.render(20);
        const std::size_t first = firstDifference(with.out, without.out);
        EXPECT_EQ(first / 256, 10u) << "the key noise starts in the block of the key, frame " << first;
        EXPECT_GT(rms(with.out, 2560, 2560 + 512), 1.5 * rms(without.out, 2560, 2560 + 512)) << "and is heard";
        EXPECT_EQ(violations.counts().total(), 0u);
        EXPECT_EQ(with.engine->status().failedBlocks, 0u);
    }
    NoiseRig premix(0x12D5), normal(0x02D5);
    premix.render(10);
    normal.render(10);
    premix.key(true);
    normal.key(true);
    premix.render(10);
    normal.render(10);
    EXPECT_EQ(premix.out, normal.out);
}

// The staged manager over the sample players with band gathering by the workers: a low limit
// fades release tails in stages, and the tick counts what the workers gathered.
TEST(LivingEngine, TheWorkersGatherBandsForTheStagedManager) {
    GeneratedPipes pipes;
    for (std::int32_t k = 0; k < 24; ++k) pipes.addPipe(1, k, 220.0 * std::pow(2.0, k / 12.0));
    const render::SampleJobFactory factory;
    block::VoiceEngineSetup setup = SwellRig::setup();
    block::VoiceEngine engine(48000, setup, pipes, factory);
    polyphony::PolyphonySettings settings;
    settings.enabled.store(2);
    settings.limit.store(12);
    settings.recordDecisions.store(1);
    polyphony::PolyDecisionRing ring;
    polyphony::FundamentalBandSource bands;
    polyphony::PolyManager poly(settings, engine.pool(), bands, ring);
    LivingOrganParts parts;
    parts.poly = &poly;
    LivingOrgan living(parts, engine.pool());
    block::EngineConnections connections;
    connections.living = &living;
    engine.connect(connections);
    std::vector<float> block(2 * 256);
    fixtures::RealtimeViolationCounter violations;
    for (int chord = 0; chord < 4; ++chord) {
        for (std::int32_t k = 0; k < 24; k += 2) engine.voices().startPipeVoice(1, k + chord % 2);
        for (int b = 0; b < 20; ++b) engine.processAudioBlock(block.data(), 256, 0);
        for (std::int32_t k = 0; k < 24; k += 2) engine.voices().releasePipeVoice(1, k + chord % 2);
        for (int b = 0; b < 4; ++b) engine.processAudioBlock(block.data(), 256, 0);
    }
    EXPECT_EQ(violations.counts().total(), 0u);
    EXPECT_GT(settings.ticks.load(), 10u);
    std::uint64_t faded = 0;
    for (const auto& s : settings.fadedPerStage) faded += s.load();
    EXPECT_GT(faded, 0u) << "tails faded under the low limit";
    EXPECT_GT(ring.size(), 0u);
    EXPECT_LE(engine.status().peakStereoVoices, 12u * 125 / 100 + 12) << "held near the limit";
}

}  // namespace
}  // namespace sonnarius::engine::living
