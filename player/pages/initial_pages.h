#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "player/pages/source_data.h"

// The pages of a streamed recording that the page cache reads as it opens it, so that a voice's
// start (a main's head and first loop, a release's cue) never waits on the drive: one rule for
// the Source that loads them and for the estimate of what a load keeps in memory.
namespace sonnarius::snstream {

struct RecordingPages {
    bool isMain = false;
    bool r1 = false;  // a release in an "R1" folder, which plays from its cue at once
    std::uint64_t frames = 0;
    std::uint32_t cue = 0;
    std::uint32_t rate = 0;
    std::span<const SourceLoop> loops;
};

// Ascending page indexes: a main's first page and, when its shortest loop ends within 49,152
// frames, every page up to it; a release's cue page, the next when the cue lies in the second
// half of its page, and for an R1 release every page up to one page's time at 48 kHz after its
// cue. None for a recording without frames.
std::vector<std::uint64_t> initialPages(const RecordingPages& recording);

// The bytes of a page buffer that `used` bytes of frames keep in memory: a whole buffer of
// `total`, but a short page (the last, or the only one of a recording shorter than a page) only
// the system pages it uses; the rest is given back.
std::size_t keptPageBytes(std::size_t used, std::size_t total);

// What page `page` of a recording of `frames` frames of `channels` keeps in memory, in the cache's
// float or 24-bit form.
std::size_t pageMemoryBytes(std::uint64_t frames, std::uint64_t page, std::uint32_t channels, bool pcm24);

}  // namespace sonnarius::snstream
