#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "player/audio/block_source.h"
#include "player/engine/block/voice_engine.h"
#include "player/logic/logic_bridge.h"
#include "player/midifile/midi_file.h"
#include "player/pages/stream_counters.h"
#include "player/program/benchmark_playback.h"
#include "player/program/piece_keys.h"
#include "player/program/wav_recorder.h"

// The block callback every output of the player calls: one engine block per callback, the
// benchmark's MIDI-file playback around it, the recording and the figures of the run's summary.
namespace sonnarius::program {

// The benchmark's MIDI file played through its key counters into the bridge's playback key table
// (PieceKeys), with the plan's stages and their statistics.
struct BenchmarkSchedule {
    BenchmarkSchedule(std::uint32_t sampleRate, midifile::MidiSequence events, bool skipLeadIn)
        : sequence(std::move(events)),
          plan(sampleRate, sequence.lengthFrames, skipLeadIn),
          keys(sequence),
          statistics(plan) {}
    midifile::MidiSequence sequence;
    BenchmarkPlan plan;
    PieceKeys keys;
    BenchmarkStatistics statistics;
};

struct PlayerBlockSetup {
    engine::block::VoiceEngine* engine = nullptr;  // its rate is the blocks'
    // The benchmark: the schedule, and the bridge and key table its keys reach.
    BenchmarkSchedule* schedule = nullptr;
    logic::LogicBridge* bridge = nullptr;
    logic::KeySources* keys = nullptr;
    WavRecorder* recorder = nullptr;  // may be null
    // The page cache's counters the benchmark's stages snapshot and report (null: they stay 0).
    const snstream::StreamCounters* stream = nullptr;
    // The millisecond clock of the MIDI input's time stamps (null: platform::bootTimeMs).
    std::uint64_t (*clockMs)() = nullptr;  // null: the MIDI input's clock
    // The largest block an output asks for at once; larger ones are played in pieces.
    std::size_t maxFrames = 8192;
};

// What the summary reports; read from any thread.
struct PlayerBlockFigures {
    std::uint64_t callbacks = 0;
    std::uint64_t frames = 0;
    std::uint64_t loadSumPermille = 0;  // over callbacks
    std::uint32_t loadMaxPermille = 0;
};

// The engine's warm-up blocks (its first silent blocks) are neither recorded nor part of the
// benchmark: the piece starts after them. Each callback is one engine block; the benchmark's events
// and stage boundaries fall inside it, where the engine cuts its sub-blocks.
class PlayerBlockSource final : public audio::BlockSource, private engine::block::BlockSchedule {
public:
    explicit PlayerBlockSource(const PlayerBlockSetup& setup);

    // Output thread: fills both channels; after the benchmark's end the block is silence and is
    // not recorded.
    void render(std::uint64_t frames, float* const* outs) override;

    // True once the benchmark reached its end (never without a benchmark).
    bool scheduleDone() const { return done_.load(std::memory_order_acquire); }
    PlayerBlockFigures figures() const;
    // The benchmark's frame position (0 without one).
    std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }
    // The benchmark stage now: -1 without a benchmark, 0..6 while it plays, 7 once it is over.
    // Any thread.
    int benchmarkStage() const;

private:
    std::uint64_t renderBenchmark(float* interleaved, std::uint64_t frames, std::uint64_t nowMs) noexcept;
    std::uint64_t applyDue(std::uint64_t offset, std::uint64_t frames) noexcept override;
    void applyDueEvents(std::uint64_t position) noexcept;
    StageCounters stageCounters() const noexcept;
    // Closes the stage the statistics follow and opens `stage` when they differ.
    void followStage(int stage) noexcept;

    PlayerBlockSetup setup_;
    std::vector<float> interleaved_;
    std::uint64_t blockStart_ = 0;  // the benchmark position of the block being rendered
    int stage_ = -1;
    // The stage of the block being rendered and its start, for its time through the recording
    // (-1: no benchmark block in flight).
    int blockStage_ = -1;
    std::uint64_t blockBeginNs_ = 0;
    int statsStage_ = -1;  // the stage whose counters were last read at its start
    std::uint64_t block_ = 0;
    // The block being rendered: its note events and the time their commits took.
    std::uint32_t blockNoteOns_ = 0, blockNoteOffs_ = 0;
    std::uint64_t blockLogicNs_ = 0;
    std::atomic<std::uint64_t> position_{0};
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<std::uint64_t> loadSum_{0};
    std::atomic<std::uint32_t> loadMax_{0};
};

}  // namespace sonnarius::program
