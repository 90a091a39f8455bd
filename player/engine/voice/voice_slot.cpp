/*
 * Keeps the state rules of one pipe slot and its perspective players. startPlayers and release
 * carry out a pending request and then clear its byte, while the predicates derive from the
 * players and flags whether the slot may be stolen or faded. Both fade starters check their
 * predicate first and change nothing when it fails.
 */
#include "player/engine/voice/voice_slot.h"

#include <algorithm>

namespace sonnarius::engine::voice {

void VoiceSlot::resetToEmpty() {
    // Has to precede the assignment, which overwrites the source pointers and would lose the uses
    // and holds still to be given back.
    releasePlayers();
    *this = VoiceSlot{};
}

void VoiceSlot::releasePlayers() {
    for (auto& use : sources) releaseVoiceSource(use);
    players = {};
}

void VoiceSlot::startPlayers() {
    for (std::size_t i = 0; i < kPerspectives; ++i) {
        players[i] = SlotPlayer{};
        if (i < startPerspectives) {
            players[i].present = true;
            players[i].state = PlayerState::Held;
        }
    }
    pendingStart = 0;
}

void VoiceSlot::release() {
    for (auto& player : players) {
        // Only held players change, so a repeated release does not send one in its release back to
        // the crossfade.
        if (player.present && player.state == PlayerState::Held) player.state = PlayerState::ReleaseCrossfade;
    }
    pendingRelease = 0;
}

std::uint32_t VoiceSlot::playerCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(players.begin(), players.end(), [](const SlotPlayer& p) { return p.present; }));
}

bool VoiceSlot::anyPlayerSounding() const {
    return std::any_of(players.begin(), players.end(), [](const SlotPlayer& p) { return p.present && !p.idle(); });
}

bool VoiceSlot::playersStealable() const {
    return std::all_of(players.begin(), players.end(),
                       [](const SlotPlayer& p) { return !p.present || p.idle() || p.pastReleaseCrossfade(); });
}

bool VoiceSlot::isFadeableTail() const {
    // With a start or release still pending, the player states do not yet show what was requested.
    if (held != 0 || fading != 0 || alternativeKind != 0 || pendingStart != 0 || pendingRelease != 0) return false;
    // A perspective whose player has already ended (its release ran out, or it never found its
    // recording) does not keep the others from being a tail.
    bool any = false;
    for (const auto& p : players) {
        if (!p.present || p.idle()) continue;
        if (!p.pastReleaseCrossfade()) return false;
        any = true;
    }
    return any;
}

bool VoiceSlot::isSheddable() const {
    // The alternative kind need not be past its release crossfade; one sounding player is enough.
    if (alternativeKind == 0) return isFadeableTail();
    return held == 0 && fading == 0 && pendingStart == 0 && pendingRelease == 0 && anyPlayerSounding();
}

void VoiceSlot::startShedFade(std::int32_t frames) {
    if (!isSheddable()) return;
    fadeStage = kClassicFadeStage;
    fading = 1;
    fadeFramesLeft = fadeFramesTotal = std::max(frames, 1);
}

void VoiceSlot::startFade(std::int32_t frames, std::uint8_t stage) {
    if (!isFadeableTail()) return;
    fadeStage = stage;
    fading = 1;
    fadeFramesLeft = fadeFramesTotal = std::max(frames, 1);
}

}  // namespace sonnarius::engine::voice
