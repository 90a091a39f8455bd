#pragma once
#include <cstdint>
#include <string>

#include "player/engine/block/engine_options.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/voice/voice.h"
#include "player/pages/stream_options.h"
#include "player/program/run_options.h"

// The engine's settings records as the run options fill them: one mapping, which the engine
// assembly builds the engine from and `sntool options` prints. Pure functions; any thread.
namespace sonnarius::program {

struct EngineRecords {
    engine::block::EngineOptions engine;
    // The pool, the render workers and the prefetch hints as the options set them; the organ's
    // rank count and rate are filled by the assembly.
    engine::block::VoiceEngineSetup setup;
    // The living organ's, before the stored tuning state replaces wind and drawing.
    engine::living::LivingOrganOptions living;
    engine::voice::VoiceSettings voice;
    // The sample players' read-ahead (their setup's option fields).
    std::uint8_t r2Prefetch = 1;
    double loopLeadMs = 300.0;
    bool loopPrefetchOnce = true;
    engine::render::SampleJobOptions sampleJob;
};

// `stream` and `load`: the page-stream and loading records the same command line filled (the
// release hints, miss levels and loop lead come from there). `renderWorkers`: the count the run
// uses (0: the command line's), taken as given: both come bounded to 1..64.
EngineRecords engineRecordsFor(const RunOptions& options, const snstream::StreamSettings& stream,
                               const snstream::LoadOptionFlags& load, std::uint32_t renderWorkers = 0);

// Every field of every record, each record under its heading ([engine], [engine setup],
// [living organ], [voice], [sample players], [sample job]), "name=value" under the field's name.
std::string engineRecordsText(const EngineRecords& records);

}  // namespace sonnarius::program
