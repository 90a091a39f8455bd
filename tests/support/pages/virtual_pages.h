#pragma once
#include <cstdint>

#include "player/pages/source.h"
#include "player/pages/source_data.h"

namespace sonnarius::snstream::testing {

// Sources that exist only as page tables: the startup cache describes them with any length and
// claims their initial pages, so scheduler tests need no large files.
struct VirtualPages : StartupCacheSlots {
    bool describe(Source& s) override {
        s.describe(44, pages * kPageFrames, 48000, 2, 24, 0, 0, {}, {});
        return true;
    }
    bool restore(Source&) override { return false; }
    bool page(Source&, std::uint64_t) override { return true; }
    std::uint64_t pages = 64;
};

}  // namespace sonnarius::snstream::testing
