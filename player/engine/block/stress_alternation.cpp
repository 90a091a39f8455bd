/*
 * Swaps pipe records between two synthetic voicings while a stress mode is on, and puts the
 * earlier records back when it ends. Both voicings derive from rank and key alone, and the
 * constructor designs them all up front, so step() only copies and publishes. step() counts its
 * own calls while active, and its toggles remember which voicing each pipe has.
 */
#include "player/engine/block/stress_alternation.h"

#include "common/realtime.h"

namespace sonnarius::engine::block {
namespace {

std::uint32_t stressHash(std::uint32_t rank, std::uint32_t keyIndex) {
    const std::uint32_t h = keyIndex * 349612873u + rank * 906844735u;
    return h - 1590998935u;
}

}  // namespace

settings::PipeVoicingInput stressVoicingA(std::uint32_t rank, std::uint32_t keyIndex) {
    const std::uint32_t d = stressHash(rank, keyIndex);
    settings::PipeVoicingInput v;
    // The remainder 0 to 4 becomes -2 to 2 cents; the cast to int comes first because an unsigned
    // subtraction would wrap.
    v.pitchCents = static_cast<float>(static_cast<int>(d % 5) - 2);
    // Each gain takes three hash bits, starting one bit higher than the last: 0 gives 0.9 and 7
    // gives 1.1.
    for (std::size_t m = 0; m < v.gain.size(); ++m)
        v.gain[m] = 0.9f + 0.2f * static_cast<float>((d >> (m + 4)) & 7u) / 7.0f;
    v.lowpassHz = 2600;
    v.lowpassMix = 0.5f;
    v.bandLowHz = 120;
    v.bandHighHz = 6500;
    v.bandMix = ((d >> 8) & 3u) != 0 ? 0.0f : 0.4f;
    v.toneGainDb = {3, 3, 3};
    v.toneFreqHz = {3000, 3000, 3000};
    v.presenceGainDb = {2, 2, 2};
    v.presenceFreqHz = {1500, 1500, 1500};
    return v;
}

settings::PipeVoicingInput stressVoicingB(std::uint32_t rank, std::uint32_t keyIndex) {
    const std::uint32_t d = stressHash(rank, keyIndex);
    settings::PipeVoicingInput v = stressVoicingA(rank, keyIndex);
    v.pitchCents += 3;
    v.lowpassMix = 0.8f;
    // Tests the same two bits as A, so a pipe has a nonzero bandMix in both voicings or in
    // neither.
    v.bandMix = ((d >> 8) & 3u) != 0 ? 0.0f : 0.7f;
    v.toneGainDb = {-2, -2, -2};
    v.presenceGainDb = {4, 4, 4};
    return v;
}

bool stressFlips(std::uint32_t rank, std::uint32_t keyIndex, std::uint32_t phase) {
    const std::uint32_t s = rank * 4022688319u + 3870509161u + keyIndex * 694070089u;
    // Only the pipe's value modulo 4 matters, so it flips in one phase of four: with remainder 1,
    // at phases 3, 7 and 11.
    return ((s >> 16) + phase) % 4 == 0;
}

StressAlternation::StressAlternation(kernels::PipeParamTables& tables, float sampleRate)
    : tables_(tables),
      a_(tables.designed.size()),
      b_(tables.designed.size()),
      saved_(tables.designed.size()),
      toggles_(tables.designed.size(), 0) {
    for (std::size_t r = 0; r < tables.ranks; ++r) {
        for (std::size_t k = 0; k < settings::kKeysPerRank; ++k) {
            const std::size_t i = r * settings::kKeysPerRank + k;
            const auto rank = static_cast<std::uint32_t>(r);
            const auto key = static_cast<std::uint32_t>(k);
            kernels::designPipeParams(a_[i], stressVoicingA(rank, key), sampleRate);
            kernels::designPipeParams(b_[i], stressVoicingB(rank, key), sampleRate);
        }
    }
}

void StressAlternation::publishAll(const std::vector<settings::PipeParams>& from) noexcept {
    for (std::size_t r = 0; r < tables_.ranks; ++r)
        for (std::size_t k = 0; k < settings::kKeysPerRank; ++k)
            kernels::publishPipeParams(tables_, r, k, from[r * settings::kKeysPerRank + k]);
}

void StressAlternation::step(bool enabled) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (enabled && !active_) {
        // Must run before A is published, so that saved_ holds the records from before the stress.
        for (std::size_t i = 0; i < saved_.size(); ++i) saved_[i].values = tables_.designed[i].values;
        publishAll(a_);
        // 0 stands for A, which every pipe has just been given.
        std::fill(toggles_.begin(), toggles_.end(), 0);
        counter_ = 0;
        active_ = true;
    } else if (!enabled && active_) {
        publishAll(saved_);
        active_ = false;
    }
    if (!active_) return;
    ++counter_;
    // The enabling call already counted as 1, so the first flips come on the 32nd call, with phase
    // 1.
    if (counter_ % 32 != 0) return;
    const std::uint32_t phase = counter_ / 32;
    for (std::size_t r = 0; r < tables_.ranks; ++r) {
        for (std::size_t k = 0; k < settings::kKeysPerRank; ++k) {
            if (!stressFlips(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(k), phase)) continue;
            const std::size_t i = r * settings::kKeysPerRank + k;
            const bool wasOne = toggles_[i] != 0;
            toggles_[i] = wasOne ? 0 : 1;
            kernels::publishPipeParams(tables_, r, k, wasOne ? a_[i] : b_[i]);
        }
    }
}

}  // namespace sonnarius::engine::block
