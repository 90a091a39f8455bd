/*
 * Drives the parts of the organ that change while it plays, each of them optional. beforeSubBlocks
 * collects frames until about 20 ms have passed, then lists the held pipes and runs the wind, the
 * pitch drawing and the live records from that one list. beforePass works at the finer pace of the
 * pass, moving the swell boxes and the polyphony control. The lists are reserved in the
 * constructor and refilled in place, which keeps allocation out of the realtime calls.
 */
#include "player/engine/living/living_organ.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::engine::living {

LivingOrgan::LivingOrgan(const LivingOrganParts& parts, voice::VoicePool& pool) : parts_(parts), pool_(pool) {
    // One entry per slot is the most that a gathering adds, so these sizes spare push_back from
    // growing the lists during playing.
    held_.reserve(pool.slotCount());
    sounding_.reserve(pool.slotCount());
    pitches_.reserve(pool.slotCount());
    // The couplings may have been filled after the drawing was made; every held slot may draw.
    if (parts_.pitch.interaction != nullptr) {
        parts_.pitch.interaction->prepare();
        parts_.pitch.interaction->reserve(pool.slotCount());
    }
    if (parts_.wind != nullptr) {
        for (std::size_t r = 0; r < parts_.wind->rankCount(); ++r)
            if (parts_.wind->rank(r).rankId >= 0)
                windIds_.emplace_back(parts_.wind->rank(r).rankId, static_cast<std::int32_t>(r));
        // applyWindEdit searches this list by bisection, so it must stay sorted by rank id.
        std::sort(windIds_.begin(), windIds_.end());
    }
}

// Kind 0 sets the whole model, kind 1 the chest that the named rank stands on, and any other kind
// the rank's own coefficients. False means that nothing was changed.
bool LivingOrgan::applyWindEdit(const WindEdit& edit) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    WindModel* wind = parts_.wind;
    if (wind == nullptr) return false;
    if (edit.kind == 0) {
        wind->configure(edit.a, edit.b, edit.c);
        return true;
    }
    // The index −1 sorts before every real one, so the search lands on the first entry of the id.
    // An absent id lands on the next larger one or the end, hence the check that follows.
    const auto found = std::lower_bound(windIds_.begin(), windIds_.end(), std::make_pair(edit.id, std::int32_t{-1}));
    if (found == windIds_.end() || found->first != edit.id) return false;
    const WindRankEntry entry = wind->rank(static_cast<std::size_t>(found->second));
    if (edit.kind == 1) {
        if (entry.chest < 0) return false;
        wind->setChest(entry.chest, edit.a, edit.b);
        return true;
    }
    // Starts from a copy so that the fields an edit does not carry, such as the chest, keep their
    // values.
    WindRankEntry changed = entry;
    changed.consumption = static_cast<float>(edit.a);
    changed.pitchCoefficient = static_cast<float>(edit.b);
    changed.levelCoefficient = static_cast<float>(edit.c);
    changed.brightnessCoefficient = static_cast<float>(edit.d);
    wind->setPipe(found->second, changed);
    return true;
}

void LivingOrgan::recomputeWindDemand() noexcept {
    if (parts_.wind != nullptr) parts_.wind->recomputeStaticDemand();
}

void LivingOrgan::setPitchDrawing(double strengthPercent, double tauSeconds) noexcept {
    parts_.pitch.strengthPercent = strengthPercent;
    parts_.pitch.tauSeconds = tauSeconds;
}

bool LivingOrgan::startNoiseOnce() noexcept {
    if (autostarted_) return true;
    // Set before the attempt, so a failed start is not tried again; only the first call can return
    // false.
    autostarted_ = true;
    return parts_.noise == nullptr || !parts_.noise->configured() || parts_.noise->startAutostart();
}

void LivingOrgan::beforeSubBlocks(std::uint64_t frames) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    startNoiseOnce();
    tickFrames_ += frames;
    // At 48000 Hz the threshold is 960 frames: with calls of 512 the second one ticks, with 1024
    // frames or about 21.3 ms. The whole count goes into the elapsed time, so resetting it to 0
    // loses nothing.
    if (tickFrames_ < std::max<std::uint32_t>(rate() / 50, 1)) return;
    const double seconds = static_cast<double>(tickFrames_) / rate();
    tickFrames_ = 0;
    // The steps below read the lists made here, so this comes first. The records come last, once
    // this tick's wind and pulls are in place.
    gatherHeld();
    windTick(seconds);
    if (parts_.voicing != nullptr) parts_.voicing->beginTick();
    pitchTick(seconds);
    refreshLiveRecords();
}

void LivingOrgan::gatherHeld() noexcept {
    held_.clear();
    sounding_.clear();
    const bool wind = parts_.wind != nullptr;
    for (const std::uint16_t s : pool_.activeSlots()) {
        const voice::VoiceSlot& slot = pool_.slot(s);
        // One-shot pipes take part in neither the wind nor the drawing.
        if (slot.held == 0 || slot.alternativeKind != 0) continue;
        // Fading pipes are listed here too, so they keep their pitch pull and live record although
        // they no longer draw wind.
        held_.push_back({s, slot.rank, slot.pipe});
        // Held pipes that still sound draw wind.
        if (wind && slot.fading == 0 && (slot.pendingStart != 0 || slot.anyPlayerSounding()))
            sounding_.push_back({slot.rank, slot.pipe});
    }
}

void LivingOrgan::windTick(double seconds) noexcept {
    if (parts_.wind == nullptr) return;
    // Steps even with no pipe sounding, so that the model's time goes on through silence.
    parts_.wind->step(sounding_, seconds);
    if (parts_.windStatus != nullptr) parts_.wind->publishStatus(*parts_.windStatus);
}

void LivingOrgan::pitchTick(double seconds) noexcept {
    const PitchDrawing& d = parts_.pitch;
    if (d.interaction == nullptr || d.table == nullptr || d.target == nullptr) return;
    pitches_.clear();
    // Off, the drawing only takes every pull to 0: no pitch is read.
    const bool off = d.strengthPercent <= 0;
    for (const HeldPipe& h : held_) {
        const PipeCouplingEntry* coupling = d.table->get(h.rank, h.pipe);
        // A pipe without an enabled coupling neither pulls others nor receives a pull.
        if (coupling == nullptr || coupling->enabled == 0) continue;
        const float pitch = off ? 0.0f : d.target->pitchCents(h.rank, h.pipe) + coupling->pitchDeviation;
        pitches_.push_back({h.rank, h.pipe, coupling, pitch, 0.0f});
    }
    d.interaction->update(pitches_, d.strengthPercent, d.tauSeconds, seconds);
    for (const SoundingPitch& p : pitches_) d.target->applyPull(p.rank, p.keyIndex, p.pull);
}

void LivingOrgan::refreshLiveRecords() noexcept {
    LivePipeVoicing* voicing = parts_.voicing;
    if (voicing == nullptr || !voicing->engaged()) return;
    // Twice the tick interval, so with ticks 20 ms apart a new target arrives before the last ramp
    // has run out.
    const auto ramp = static_cast<std::int32_t>(std::max<std::uint32_t>(rate() / 25, 1));  // 40 ms
    for (const HeldPipe& h : held_) {
        // Several slots of one pipe share its record: the first rewrites it, every one retargets.
        voicing->refresh(h.rank, h.pipe);
        if (refresh_ != nullptr) refresh_->refreshPipeRecord(h.slot, ramp);
    }
}

bool LivingOrgan::bandGatheringDue(std::uint64_t frames) const noexcept {
    return parts_.poly != nullptr && parts_.poly->tickDueWithin(frames);
}

void LivingOrgan::beforePass(std::uint64_t frames, const polyphony::PolyTickInputs& inputs) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (parts_.enclosures != nullptr && parts_.enclosures->count() > 0) {
        // Pedals that the reader leaves unwritten, or a missing reader, count as open boxes.
        pedals_.fill(1.0);
        const std::span<double> used(pedals_.data(), parts_.enclosures->count());
        if (parts_.pedals != nullptr) parts_.pedals->readPedals(used);
        parts_.enclosures->smooth(used, frames);
        parts_.enclosures->setSlotRamps(pool_, frames);
    }
    if (parts_.poly != nullptr) parts_.poly->tick(frames, inputs);
}

void LivingOrgan::premixNoise(std::uint64_t blockFrames) noexcept {
    if (parts_.noiseMix != nullptr) parts_.noiseMix->premix(blockFrames);
}

void LivingOrgan::mixNoise(float* out, std::uint64_t frames, float masterGain) noexcept {
    // Without a noise mix `out` is not written at all, so the caller must have filled it
    // beforehand.
    if (parts_.noiseMix != nullptr) parts_.noiseMix->mixInto(out, frames, masterGain);
}

}  // namespace sonnarius::engine::living
