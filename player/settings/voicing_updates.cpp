/*
 * Composes each pipe's voicing from the organ layer, the user layer and the tuning, has it
 * designed into parameters and pushes these into the ring for the output thread. When the ring is
 * full the work is kept, not lost: single pipes go to a retry collection and a full sweep keeps a
 * cursor. Later calls of the pump continue from there, so it has to be called until it returns
 * true.
 */
#include "player/settings/voicing_updates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/mutex.h"
#include "platform/debug_output.h"

namespace sonnarius::settings {

PipeVoicingInput VoicingUpdater::buildPipeVoicing(int rankId, int note) {
    PipeVoicingInput input;
    const VoicingValues& o = voicing_.organVoicingFor(rankId, note);
    // Note -1 selects the user values for the whole rank; `p` holds those for this pipe alone, and
    // the two add up.
    const VoicingValues& u = voicing_.userVoicingFor(rankId, -1);
    const VoicingValues& p = voicing_.userVoicingFor(rankId, note);
    const double pitch = u.pitchCents + o.pitchCents + p.pitchCents + tuning_.pipeTuningOffset(rankId, note);
    input.pitchCents = static_cast<float>(std::clamp(pitch, -1200.0, 1200.0));
    // Perspectives beyond this count keep the input's initial values.
    const auto used = static_cast<std::size_t>(std::clamp(voicing_.perspectiveCount, 1, kMaxPerspectiveCount));
    for (std::size_t i = 0; i < used; ++i) {
        const double level =
            o.perspectiveGainDb[i] + o.gainDb + u.gainDb + u.perspectiveGainDb[i] + p.gainDb + p.perspectiveGainDb[i];
        // Decibels add up first and are limited as a sum, then become a factor: +6 dB gives about
        // 2.0. The floor of -90 dB leaves a small positive gain, never zero.
        input.gain[i] = static_cast<float>(std::pow(10.0, std::clamp(level, -90.0, 18.0) / 20.0));
        input.toneGainDb[i] =
            static_cast<float>(std::clamp(u.toneGainDb[i] + o.toneGainDb[i] + p.toneGainDb[i], -36.0, 36.0));
        // Octave offsets around 3000 Hz: a sum of +1 gives 6000 Hz and -1 gives 1500 Hz.
        input.toneFreqHz[i] = static_cast<float>(
            3000.0 *
            std::exp2(std::clamp(u.toneFreqOctaves[i] + o.toneFreqOctaves[i] + p.toneFreqOctaves[i], -8.0, 8.0)));
        input.presenceGainDb[i] = static_cast<float>(
            std::clamp(u.presenceGainDb[i] + o.presenceGainDb[i] + p.presenceGainDb[i], -36.0, 36.0));
        input.presenceFreqHz[i] = static_cast<float>(
            1500.0 * std::exp2(std::clamp(
                         u.presenceFreqOctaves[i] + o.presenceFreqOctaves[i] + p.presenceFreqOctaves[i], -8.0, 8.0)));
    }
    // Comes after the limits above, so they do not cut the wind's contribution.
    if (designer_ != nullptr) designer_->applyWindToVoicing(rankId, note, input);
    return input;
}

void VoicingUpdater::fillVoicingDefaults(PipeVoicingInput& input) const {
    fillForcedFilterDefaults(input, forcedFilterFlags);
}

void fillForcedFilterDefaults(PipeVoicingInput& input, int forcedFilterFlags) {
    // Each flag bit is tested by itself, so several can apply together. Low-pass and band-pass
    // overwrite what the input held, whereas tone and presence only fill gaps.
    if (forcedFilterFlags & kForceLowpass) {
        input.lowpassHz = 2600;
        input.lowpassMix = 0.5f;
    }
    // Composed gains are always finite, so these two only fill values that are not numbers.
    if (forcedFilterFlags & kForceTone) {
        for (float& g : input.toneGainDb) {
            if (std::isnan(g)) g = 3;
        }
    }
    if (forcedFilterFlags & kForcePresence) {
        for (float& g : input.presenceGainDb) {
            if (std::isnan(g)) g = 2;
        }
    }
    if (forcedFilterFlags & kForceBandpass) {
        input.bandLowHz = 120;
        input.bandHighHz = 6500;
        input.bandMix = 0.4f;
    }
}

VoicingUpdater::Push VoicingUpdater::queuePipe(int rankId, int note) {
    int rankIndex = -1;
    {
        // Held only for the lookup; composing and designing the pipe run after the lock is
        // released.
        LockGuard lock(engine_.organMutex);
        if (!engine_.engineRunning) return Push::Ignored;
        const auto it = engine_.rankIndex.find(rankId);
        if (it == engine_.rankIndex.end()) return Push::Ignored;
        rankIndex = it->second;
    }
    // The note range also protects the subtraction below, where a lower note would wrap to a huge
    // unsigned key.
    if (note < kLowestPipeNote || note > kHighestPipeNote || designer_ == nullptr || rankIndex < 0)
        return Push::Ignored;
    PipeVoicingInput input = buildPipeVoicing(rankId, note);
    // Has to follow the composition, wind included, and precede the design, or the forced values
    // would be overwritten or have no effect.
    if (forcedFilterFlags != 0) fillVoicingDefaults(input);
    const PipeParams params = designer_->designPipeParams(input);
    if (ring_.push(static_cast<std::uint32_t>(rankIndex), static_cast<std::uint32_t>(note - kLowestPipeNote), params))
        return Push::Done;
    return Push::RingFull;
}

void VoicingUpdater::reportFull() {
    // Many pipes can fail in a row on one full ring; the flag limits that to a single message
    // until a completed sweep clears it.
    if (fullReported_) return;
    fullReported_ = true;
    debugOutput("Voicing update queue full: next refresh will retry\n");
}

void VoicingUpdater::queueVoicingUpdate(int rankId, int note) {
    if (note == -1) {
        // Stands for the whole rank: starting at the lowest pipe note passes over entries with
        // smaller notes, and each pipe found is queued by a call of its own. Pipes without an
        // entry in the organ layer are not reached.
        for (auto it = voicing_.organVoicing.lower_bound({rankId, kLowestPipeNote});
             it != voicing_.organVoicing.end() && it->first.first == rankId && it->first.second <= kHighestPipeNote;
             ++it)
            queueVoicingUpdate(rankId, it->first.second);
        return;
    }
    if (queuePipe(rankId, note) == Push::RingFull) {
        // Only the key is kept, so the retry composes the pipe from the values valid at that time,
        // not from those that failed to fit.
        retryPipes_.insert({rankId, note});
        reportFull();
    }
}

void VoicingUpdater::queueAllVoicingUpdates() {
    // Sorts before every real key, so the sweep starts at the first pipe. A sweep already under
    // way starts over, since pipes it has passed may hold old values.
    requeueCursor_ = PipeKey{std::numeric_limits<int>::min(), 0};
    pumpPendingUpdates();
}

bool VoicingUpdater::pumpPendingUpdates() {
    while (!retryPipes_.empty()) {
        const PipeKey key = *retryPipes_.begin();
        // The key is erased only after this succeeds or the pipe is ignored, so a full ring leaves
        // it first in line for the next call.
        if (queuePipe(key.first, key.second) == Push::RingFull) {
            reportFull();
            return false;
        }
        retryPipes_.erase(retryPipes_.begin());
    }
    if (!requeueCursor_) return true;
    for (auto it = voicing_.organVoicing.lower_bound(*requeueCursor_); it != voicing_.organVoicing.end(); ++it) {
        // Negative notes are not single pipes and have nothing to queue.
        if (it->first.second < 0) continue;
        if (queuePipe(it->first.first, it->first.second) == Push::RingFull) {
            // Remembers the pipe that did not fit, not the one after it. The next call resumes
            // there by lower_bound, which works even if that entry has been removed meanwhile.
            requeueCursor_ = it->first;
            reportFull();
            return false;
        }
    }
    requeueCursor_.reset();
    fullReported_ = false;  // the next full ring is worth a message again
    return true;
}

}  // namespace sonnarius::settings
