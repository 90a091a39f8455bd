/*
 * Pairs each use, read window and cue hold taken on a streamed source with one giving back. A
 * pointer is cleared once its claim is returned, which is what makes repeated calls harmless. A
 * layer switch goes through acquirePending and then either promotePending or dropPending, and
 * releaseVoiceSource ends whatever is left.
 */
#include "player/engine/voice/voice_source_use.h"

#include "common/realtime.h"
#include "player/pages/source.h"

namespace sonnarius::engine::voice {

void VoiceSourceUse::acquireMain(snstream::Source* source) {
    SONNARIUS_REALTIME_FUNCTION();
    // The old use goes back before the new source is checked, so a null or non-main source leaves
    // main empty.
    if (main != nullptr) {
        main->releaseUse();
        main = nullptr;
    }
    if (source == nullptr || !source->isMain()) return;
    source->acquireUse();
    main = source;
}

void VoiceSourceUse::acquirePending(snstream::Source* source) {
    SONNARIUS_REALTIME_FUNCTION();
    dropPending();
    if (source == nullptr || !source->isMain()) return;
    source->acquireUse();
    pending = source;
}

void VoiceSourceUse::dropPending() {
    SONNARIUS_REALTIME_FUNCTION();
    if (pending != nullptr) {
        pending->releaseUse();
        pending = nullptr;
    }
}

void VoiceSourceUse::promotePending() {
    SONNARIUS_REALTIME_FUNCTION();
    if (main != nullptr) main->releaseUse();
    // The use moves over with the pointer, so nothing is acquired here. Without a pending source,
    // main ends up null.
    main = pending;
    pending = nullptr;
}

void VoiceSourceUse::moveReleaseWindow(snstream::Source* source, std::int64_t page) {
    SONNARIUS_REALTIME_FUNCTION();
    if (release != nullptr && release != source) {
        release->moveReadWindow(releasePage, -1);
        release = nullptr;
        releasePage = -1;
    }
    if (source == nullptr) return;
    // The first argument is the page held so far, -1 for none: going from page 4 to 6 passes (4,
    // 6) on the same source, but (-1, 6) on a new one.
    source->moveReadWindow(release == source ? releasePage : -1, page);
    release = source;
    releasePage = page;
}

void VoiceSourceUse::announceRelease(snstream::Source* source) {
    SONNARIUS_REALTIME_FUNCTION();
    if (source == nullptr) return;
    source->prefetch(2);
    for (snstream::Source*& held : cueHolds) {
        if (held == source) return;
        if (held == nullptr) {
            source->holdCue();
            held = source;
            return;
        }
    }
}

void VoiceSourceUse::dropCueHolds() {
    SONNARIUS_REALTIME_FUNCTION();
    for (snstream::Source*& held : cueHolds) {
        if (held != nullptr) held->dropCueHold();
        held = nullptr;
    }
}

void releaseVoiceSource(VoiceSourceUse& use) {
    SONNARIUS_REALTIME_FUNCTION();
    use.dropCueHolds();
    if (use.release != nullptr) {
        use.release->moveReadWindow(use.releasePage, -1);
        use.release = nullptr;
        use.releasePage = -1;
    }
    if (use.main != nullptr) {
        use.main->releaseUse();
        use.main = nullptr;
    }
    use.dropPending();
}

}  // namespace sonnarius::engine::voice
