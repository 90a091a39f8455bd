#include "player/program/player_block_source.h"

#include <algorithm>
#include <cstring>

#include "common/realtime.h"
#include "platform/clock.h"
#include "player/audio/midi_input.h"
#include "player/engine/sub_blocks.h"

namespace sonnarius::program {

PlayerBlockSource::PlayerBlockSource(const PlayerBlockSetup& setup)
    : setup_(setup), interleaved_(2 * std::max<std::size_t>(setup.maxFrames, 1)) {
    // The MIDI input stamps its events on this clock; the engine ages them by it.
    if (setup_.clockMs == nullptr) setup_.clockMs = &audio::midiClockMs;
    warmupLeft_ = setup_.warmupFrames;
}

PlayerBlockFigures PlayerBlockSource::figures() const {
    PlayerBlockFigures f;
    f.callbacks = callbacks_.load(std::memory_order_relaxed);
    f.frames = frames_.load(std::memory_order_relaxed);
    f.loadSumPermille = loadSum_.load(std::memory_order_relaxed);
    f.loadMaxPermille = loadMax_.load(std::memory_order_relaxed);
    return f;
}

void PlayerBlockSource::render(std::uint64_t frames, float* const* outs) {
    const RealtimeSection section;
    const std::uint64_t begin = platform::steadyNs();
    const std::uint64_t nowMs = setup_.clockMs();
    const std::uint64_t capacity = interleaved_.size() / 2;
    for (std::uint64_t done = 0; done < frames;) {
        std::uint64_t n = std::min(capacity, frames - done);
        float* block = interleaved_.data();
        std::uint64_t recorded = n;
        if (setup_.schedule != nullptr) {
            recorded = renderBenchmark(block, n, nowMs);
        } else {
            renderPiece(block, n, nowMs);
        }
        if (setup_.recorder != nullptr && recorded > 0) setup_.recorder->push(block, recorded);
        for (std::uint64_t i = 0; i < n; ++i) {
            outs[0][done + i] = block[2 * i];
            outs[1][done + i] = block[2 * i + 1];
        }
        done += n;
    }
    const std::uint32_t load =
        engine::dspLoadPerMille(static_cast<double>(platform::steadyNs() - begin) * 1e-9, frames, setup_.sampleRate);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(frames, std::memory_order_relaxed);
    loadSum_.fetch_add(load, std::memory_order_relaxed);
    if (load > loadMax_.load(std::memory_order_relaxed)) loadMax_.store(load, std::memory_order_relaxed);
}

void PlayerBlockSource::renderPiece(float* interleaved, std::uint64_t frames, std::uint64_t nowMs) noexcept {
    setup_.engine->processAudioBlock(interleaved, frames, nowMs);
}

// The file's events due at `position` move their tracks' key counters; the summed table becomes
// the bridge's playback keys and one commit makes the logic follow.
void PlayerBlockSource::applyDueEvents(std::uint64_t position) noexcept {
    BenchmarkSchedule& s = *setup_.schedule;
    const std::uint64_t sincePlaybackStart = position - s.plan.leadInEnd();
    const auto& events = s.sequence.events;
    bool moved = false;
    while (cursor_ < events.size() && events[cursor_].frame <= sincePlaybackStart) {
        const midifile::MidiNoteEvent& e = events[cursor_++];
        moved = s.counters.apply(e.track, e.channel, e.note, e.on != 0) || moved;
    }
    if (!moved || setup_.keys == nullptr) return;
    std::memcpy(setup_.keys->playbackCounts.data(), s.counters.sum(),
                sizeof(std::uint16_t) * std::min(setup_.keys->playbackCounts.size(), PlaybackKeyCounters::kCells));
    if (setup_.bridge != nullptr) setup_.bridge->commit();
}

// Plays the benchmark's plan: pieces end at the plan's cuts (stage boundaries and the file's
// events), so every event starts its piece. Returns the frames that belong to the run (the rest,
// after the end, is silence).
std::uint64_t PlayerBlockSource::renderBenchmark(float* interleaved, std::uint64_t frames,
                                                 std::uint64_t nowMs) noexcept {
    BenchmarkSchedule& s = *setup_.schedule;
    std::uint64_t done = 0;
    std::uint64_t position = position_.load(std::memory_order_relaxed);
    while (done < frames) {
        const int stage = s.plan.stageAt(position);
        if (stage == kBenchmarkDone) {
            std::fill(interleaved + done * 2, interleaved + frames * 2, 0.0f);
            stage_ = kBenchmarkDone;
            done_.store(true, std::memory_order_release);
            break;
        }
        if (stage != stage_) {
            // The MIDI file's stage starts with no key held.
            if (stage == kMidiFileStage) {
                s.counters.clear();
                cursor_ = 0;
            }
            stage_ = stage;
        }
        if (stage == kMidiFileStage) applyDueEvents(position);
        std::optional<std::uint64_t> nextEvent;
        if (cursor_ < s.sequence.events.size()) nextEvent = s.sequence.events[cursor_].frame;
        const std::uint64_t cut = s.plan.nextCut(position, nextEvent);
        const std::uint64_t n = std::min(frames - done, cut > position ? cut - position : frames - done);
        const std::uint64_t begin = platform::steadyNs();
        renderPiece(interleaved + done * 2, n, nowMs);
        const std::uint64_t elapsed = platform::steadyNs() - begin;
        const engine::EngineStatus status = setup_.engine->status();
        BlockFigures f;
        f.frames = static_cast<std::uint32_t>(n);
        f.position = position;
        f.block = block_++;
        f.elapsedNs = elapsed;
        f.nominalNs = n * 1'000'000'000ull / std::max<std::uint32_t>(setup_.sampleRate, 1);
        f.activeSlots = static_cast<std::uint32_t>(status.activeSlots);
        f.stereoVoices = status.stereoVoices;
        f.loadPermille = engine::dspLoadPerMille(static_cast<double>(elapsed) * 1e-9, n, setup_.sampleRate);
        s.statistics.addBlock(stage, f);
        position += n;
        done += n;
        position_.store(position, std::memory_order_relaxed);
    }
    return done;
}

}  // namespace sonnarius::program
