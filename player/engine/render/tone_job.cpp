/*
 * Adds a quiet sine for each present, sounding player of the active slots to per-worker buses
 * allocated at construction. A pass clears the worker's bus, applies pending starts and releases,
 * adds the tones, then advances the frame counts and tail fade that decide when a player goes
 * idle. That state lives in the pool's slots and carries a tone from block to block.
 */
#include "player/engine/render/tone_job.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/realtime.h"
#include "player/engine/render/mix_bus.h"
#include "player/engine/render/sub_blocks.h"

namespace sonnarius::engine::render {

// The product is taken in 64 bits so that rate × milliseconds cannot wrap; at 48000 Hz, 100 ms
// give 4800 frames.
ToneJob::ToneJob(voice::VoicePool& pool, std::uint32_t workers, std::uint32_t releaseMs)
    : pool_(pool), releaseFrames_(std::uint64_t{pool.sampleRate()} * releaseMs / 1000u) {
    requireRenderWorkerCount(workers, "tone job");
    buses_.assign(workers, std::vector<float>(kMixBusFloats, 0.0f));
    for (const auto& bus : buses_) busPointers_.push_back(bus.data());
}

void ToneJob::render(std::uint32_t worker, std::uint32_t workers, std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    float* bus = buses_[worker].data();
    frames = std::min(frames, kernels::kMaxSubBlockFrames);
    std::fill(bus, bus + mixBusFloats(frames), 0.0f);
    const auto active = pool_.activeSlots();
    // Striding gives the workers disjoint slots: of three, worker 1 takes active entries 1, 4, 7.
    // Every worker of a pass must be given the same count.
    for (std::size_t i = worker; i < active.size(); i += workers) {
        voice::VoiceSlot& slot = pool_.slot(active[i]);
        if (slot.pendingStart != 0) slot.startPlayers();
        if (slot.pendingRelease != 0) slot.release();
        listForHints(worker, active[i], slot);
        // Pipe 33 sounds 440 Hz and pipe 0, 33 semitones lower, about 65.4 Hz.
        const double hz = 440.0 * std::pow(2.0, (slot.pipe + 36 - 69) / 12.0);
        const double step = 2.0 * std::numbers::pi * hz / pool_.sampleRate();
        for (std::size_t q = 0; q < voice::kPerspectives; ++q) {
            voice::SlotPlayer& player = slot.players[q];
            if (!player.present || player.idle()) continue;
            if (player.state == voice::PlayerState::ReleaseCrossfade) {
                player.state = voice::PlayerState::Release;
                player.framesPlayed = 0;  // from here it counts the release
            }
            for (std::uint64_t f = 0; f < frames; ++f) {
                double gain = 0.1;
                if (player.state == voice::PlayerState::Release) {
                    // Testing the end first also keeps a release of 0 frames from reaching the
                    // division; 1200 frames into 4800 the factor is 0.75.
                    if (player.framesPlayed + f >= releaseFrames_) break;
                    gain *= 1.0 - static_cast<double>(player.framesPlayed + f) / static_cast<double>(releaseFrames_);
                }
                if (slot.fading != 0 && slot.fadeFramesTotal > 0) {
                    gain *= static_cast<double>(
                                std::max<std::int64_t>(slot.fadeFramesLeft - static_cast<std::int64_t>(f), 0)) /
                            slot.fadeFramesTotal;
                }
                const auto sample =
                    static_cast<float>(gain * std::sin(step * static_cast<double>(player.framesPlayed + f)));
                bus[mixBusIndex(f, q, 0)] += sample;
                bus[mixBusIndex(f, q, 1)] += sample;
            }
            player.framesPlayed += frames;
            if (player.state == voice::PlayerState::Release && player.framesPlayed >= releaseFrames_)
                player.state = voice::PlayerState::Idle;
        }
        // The perspectives share one fade, so it is counted down once, after all of them have read
        // it with their own frame offsets.
        if (slot.fading != 0) {
            slot.fadeFramesLeft = static_cast<std::int32_t>(
                std::max<std::int64_t>(slot.fadeFramesLeft - static_cast<std::int64_t>(frames), 0));
            if (slot.fadeFramesLeft == 0) {
                for (auto& player : slot.players) player.state = voice::PlayerState::Idle;
            }
        }
    }
}

}  // namespace sonnarius::engine::render
