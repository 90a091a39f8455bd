#pragma once
#include <array>
#include <cstdint>

namespace sonnarius::snstream {
class Source;
}

// What a perspective player holds of the streamed sources it reads: one use of its main
// recording's Source (which keeps the recording's pages wanted while it plays), a read window
// on its release recording's pages, and a hold on the first pages of each release it asked for
// ahead while held. Each is given back exactly once, whoever ends the player (reuse of its slot,
// a steal, the end of its release): the holder forgets what it gave back.
namespace sonnarius::engine::voice {

struct VoiceSourceUse {
    snstream::Source* main = nullptr;     // main source whose use is held, or null
    snstream::Source* pending = nullptr;  // the main source a layer switch moves to, or null
    snstream::Source* release = nullptr;  // release source with a read window, or null
    std::int64_t releasePage = -1;        // first page of that window, -1 for none
    // Release sources whose first pages this player asked for ahead and holds (at most R0 and R2).
    std::array<snstream::Source*, 2> cueHolds{};

    // Takes one use of a main source (no effect for other sources); a held use is given back first.
    void acquireMain(snstream::Source* source);
    // Takes one use of the main source a layer switch waits for (a held pending use is given back).
    void acquirePending(snstream::Source* source);
    // Gives back the pending use (a cancelled switch).
    void dropPending();
    // The switch completed: the old main use is given back and the pending use becomes the main one.
    void promotePending();
    // Moves the release read window to `page` of `source` (a window on another source is dropped).
    void moveReleaseWindow(snstream::Source* source, std::int64_t page);
    // Asks for the pages `source`'s release starts with and holds them until the player reads its
    // release or ends, so that the cache does not take them back in the meantime. A source asked
    // for before, or a third one, is only asked for.
    void announceRelease(snstream::Source* source);
    // Gives back every hold of announceRelease (the release now reads its own pages, or the player ended).
    void dropCueHolds();
};

// Drops the release read window and gives back the held main and pending uses, each once; afterwards the
// record holds nothing, so a second call does nothing. Output thread or render worker.
void releaseVoiceSource(VoiceSourceUse& use);

}  // namespace sonnarius::engine::voice
