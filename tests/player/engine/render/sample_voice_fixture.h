#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "player/engine/kernels/repitch_tables.h"
#include "player/engine/render/mix_bus.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/sample_render_job.h"
#include "player/engine/render/slot_players.h"
#include "player/engine/voice/voice_pool.h"
#include "player/loading/sample_data.h"
#include "player/pages/source.h"

// Small generated organs for the player tests: resident stereo recordings with known loops and
// release layers, a pool and the sample render job, rendered pass by pass on the calling thread.
namespace sonnarius::engine::testing {

// The rate of the generated recordings and of the rigs' renders.
constexpr std::uint32_t kRate = 48000;

// Milliseconds as frames at kRate.
inline std::uint64_t ms(double value) { return static_cast<std::uint64_t>(value * kRate / 1000.0); }

// The RMS of an interleaved stereo render over frames [fromFrame, toFrame).
inline double rms(const std::vector<float>& stereo, std::size_t fromFrame, std::size_t toFrame) {
    double sum = 0.0;
    for (std::size_t i = 2 * fromFrame; i < 2 * toFrame; ++i) sum += static_cast<double>(stereo[i]) * stereo[i];
    return std::sqrt(sum / static_cast<double>(2 * (toFrame - fromFrame)));
}

// Whether two renders are the same bit for bit.
inline bool bitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A stereo sine recording: `frames` frames at `hz`, amplitude `level`, decaying by `decayPerSecond`
// (0 for a steady tone), the right channel a quarter period behind.
inline loading::SampleData sineLayer(std::uint32_t rate, std::uint64_t frames, double hz, double level,
                                     double decayPerSecond = 0.0) {
    samples::WavRecording r;
    r.rate = rate;
    r.channels = 2;
    r.bits = 24;
    r.pitch = 69.0 + 12.0 * std::log2(hz / 440.0);
    r.frames.resize(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double a = level * std::exp(-decayPerSecond * t);
        r.frames[2 * i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz * t));
        r.frames[2 * i + 1] = static_cast<float>(a * std::cos(2.0 * std::numbers::pi * hz * t));
    }
    return loading::SampleData(std::move(r));
}

// Frames that carry their own index (left i, right −i), to see which frame a reader delivered.
inline loading::SampleData indexLayer(std::uint64_t frames, std::vector<samples::SampleLoop> loops,
                                      std::uint32_t rate = 48000) {
    samples::WavRecording r;
    r.rate = rate;
    r.channels = 2;
    r.bits = 24;
    r.pitch = 69.0;
    r.frames.resize(2 * frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        r.frames[2 * i] = static_cast<float>(i);
        r.frames[2 * i + 1] = -static_cast<float>(i);
    }
    r.loops = std::move(loops);
    return loading::SampleData(std::move(r));
}

// A layer streamed from `source`, with the recording's own description.
inline loading::SampleData fromSource(std::shared_ptr<snstream::Source> source) {
    loading::SampleData d;
    d.rate = source->rate();
    d.channels = source->channels();
    d.bits = source->bits();
    d.pitch = source->pitch();
    d.loops = source->loops();
    d.cue = source->cue();
    d.source = std::move(source);
    return d;
}

// The frequency nearest to `hz` whose period is a whole number of frames at 48 kHz: loops of whole
// periods then join in phase.
inline double wholePeriodHz(double hz) { return 48000.0 / std::round(48000.0 / hz); }

// A pipe near `hz` (48 kHz, see wholePeriodHz): 1.5 s of main with two loops of whole periods, and
// three releases of different lengths (R0 long, R1 short, R2 medium).
inline std::unique_ptr<loading::PipeSampleSet> pipeSet(double hz, int perspective = 0) {
    auto set = std::make_unique<loading::PipeSampleSet>();
    const std::uint32_t rate = 48000;
    const double level = 0.25 / (1 + perspective);
    const auto period = static_cast<std::uint32_t>(std::llround(rate / hz));
    hz = wholePeriodHz(hz);
    set->main = sineLayer(rate, 72000, hz, level);
    set->main.loops = {{24000, 24000 + 100 * period - 1}, {36000, 36000 + 150 * period - 1}};
    set->r0 = sineLayer(rate, 36000, hz, level, 6.0);
    set->r1 = sineLayer(rate, 12000, hz, level, 20.0);
    set->r2 = sineLayer(rate, 24000, hz, level, 10.0);
    return set;
}

class GeneratedPipes final : public voice::PipeSampleLookup {
public:
    std::map<std::pair<std::int32_t, std::int32_t>, loading::NoteSampleSets> notes;

    // Every perspective plays the same pipe recording here unless `distinct` (then levels differ).
    void addPipe(std::int32_t rank, std::int32_t pipe, double hz, int perspectives = 1) {
        loading::NoteSampleSets& note = notes[{rank, pipe}];
        for (int i = 0; i < perspectives; ++i) note.sets[static_cast<std::size_t>(i)] = pipeSet(hz, i);
        loading::mergeIdenticalPerspectiveSets(note);
    }
    loading::NoteSampleSets& note(std::int32_t rank, std::int32_t pipe) { return notes.at({rank, pipe}); }

    voice::PipeSamples find(std::int32_t rank, std::int32_t pipe) const override {
        const auto it = notes.find({rank, pipe});
        if (it == notes.end()) return {};
        const loading::NoteSampleSets& n = it->second;
        bool mainOnly = false;
        for (const auto& s : n.sets) mainOnly = mainOnly || (s && s->mainOnly);
        return {&n, static_cast<std::uint8_t>(n.count), mainOnly};
    }
};

// A pool, the players and the job over generated pipes; `pass` renders one sub-block on the
// calling thread for every worker and returns the mix of all perspectives (interleaved stereo).
class PlayerRig {
public:
    explicit PlayerRig(GeneratedPipes& pipes, render::SampleJobOptions options = {},
                       render::SlotPlayersSetup players = {}, std::uint32_t workers = 1,
                       voice::VoicePoolSetup pool = poolSetup(),
                       kernels::KernelChoice kernels = kernels::KernelChoice::Narrow)
        : tables_(kernels),
          pool_(48000, pool, pipes),
          players_(pool_, tables_, withWorkers(players, workers)),
          job_(players_, options, workers),
          workers_(workers) {}

    static voice::VoicePoolSetup poolSetup() {
        voice::VoicePoolSetup setup;
        setup.slotCount = 64;
        setup.rankCount = 4;
        return setup;
    }

    std::vector<float> pass(std::uint64_t frames) {
        for (std::uint32_t w = 0; w < workers_; ++w) job_.render(w, workers_, frames);
        return mix(frames);
    }
    std::vector<float> mix(std::uint64_t frames) const {
        std::vector<float> out(2 * frames, 0.0f);
        for (const float* bus : job_.buses(workers_))
            for (std::uint64_t f = 0; f < frames; ++f)
                for (std::size_t p = 0; p < voice::kPerspectives; ++p) {
                    out[2 * f] += bus[render::mixBusIndex(f, p, 0)];
                    out[2 * f + 1] += bus[render::mixBusIndex(f, p, 1)];
                }
        return out;
    }
    // Renders `frames` in passes of `block`, appending to `out`.
    void render(std::uint64_t frames, std::vector<float>& out, std::uint64_t block = 256) {
        while (frames > 0) {
            const std::uint64_t n = std::min(frames, block);
            const auto part = pass(n);
            out.insert(out.end(), part.begin(), part.end());
            frames -= n;
        }
    }

    voice::VoicePool& pool() { return pool_; }
    render::SlotPlayers& players() { return players_; }
    render::SampleRenderJob& job() { return job_; }
    const kernels::RepitchTables& tables() const { return tables_; }
    std::uint16_t slotOf(std::int32_t rank, std::int32_t pipe) const {
        return static_cast<std::uint16_t>(pool_.mappedSlot(rank, pipe));
    }

private:
    static render::SlotPlayersSetup withWorkers(render::SlotPlayersSetup setup, std::uint32_t workers) {
        setup.workers = workers;
        return setup;
    }
    kernels::RepitchTables tables_;
    voice::VoicePool pool_;
    render::SlotPlayers players_;
    render::SampleRenderJob job_;
    std::uint32_t workers_;
};

// Plays pipe (0, `pipe`) for `heldMs`, lets it go and renders `tailMs` more.
inline std::vector<float> strike(PlayerRig& rig, double heldMs, double tailMs, std::int32_t pipe = 9) {
    std::vector<float> out;
    rig.pool().startPipeVoice(0, pipe);
    rig.render(ms(heldMs), out);
    rig.pool().releasePipeVoice(0, pipe);
    rig.render(ms(tailMs), out);
    return out;
}

}  // namespace sonnarius::engine::testing
