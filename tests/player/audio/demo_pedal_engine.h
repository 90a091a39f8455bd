#pragma once
#include <memory>
#include <string>

#include "player/engine/block/midi_input_ring.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/render/tone_job.h"
#include "player/engine/voice/declared_samples.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "tools/demo/demo_organ.h"

// The demo organ on the tone job with its pedal Subbass drawn and MIDI channels mapped to the
// manuals in order, so that channel 0 plays the pedal (keys 36 … 67). The MIDI ring is the one
// an input delivers to, connected as the player connects it.
namespace sonnarius::audio::testing {

struct DemoPedalEngine {
    static constexpr std::int32_t kSubbassRank = 106;

    explicit DemoPedalEngine(std::uint32_t workers = 1)
        : organJson(demo::demoOrganJson(demo::makeDemoOrganPlan())),
          organ(organ::buildOrgan(organ::OrganJsonReader(organJson).parseDocument())),
          samples(logic::rankRowInfoFromOrgan(organ, logic::rankRowsOfOrgan(organ))),
          engine(48000, setupFor(organ, workers), samples, engine::render::ToneJobFactory{}),
          wiring(organ, engine.voices(), [] {
              logic::BridgeWiringSetup setup;
              setup.channelsToManuals = true;
              return setup;
          }()) {
        engine::block::EngineConnections connections;
        connections.bridge = wiring.bridge.get();
        connections.midi = ring.get();
        engine.connect(connections);
        wiring.switchStates[static_cast<std::size_t>(wiring.switchIndex("stop106", false))].store(1);
    }

    static engine::block::VoiceEngineSetup setupFor(const organ::Organ& organ, std::uint32_t workers) {
        engine::block::VoiceEngineSetup setup;
        setup.pool.slotCount = 256;
        setup.pool.rankCount = static_cast<std::int32_t>(logic::rankRowsOfOrgan(organ).size());
        setup.workers.workers = workers;
        return setup;
    }

    // The Subbass pipe's slot for MIDI note `note`, or -1.
    std::int32_t subbassSlot(std::int32_t note) {
        return engine.pool().mappedSlot(wiring.rankRows.at(kSubbassRank), note - 36);
    }

    std::string organJson;
    organ::Organ organ;
    engine::voice::DeclaredSamples samples;
    std::unique_ptr<engine::block::MidiInputRing> ring = std::make_unique<engine::block::MidiInputRing>();
    engine::block::VoiceEngine engine;
    logic::BridgeWiring wiring;
};

}  // namespace sonnarius::audio::testing
