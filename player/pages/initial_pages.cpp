/*
 * Chooses the pages a recording loads on opening and works out how much memory a page keeps.
 * initialPages collects indexes through mark, which drops duplicates and pages past the end, then
 * sorts them. pageMemoryBytes sizes one page's frames and has keptPageBytes round them to system
 * pages.
 */
#include "player/pages/initial_pages.h"

#include <algorithm>

#include "player/pages/page_pool.h"

namespace sonnarius::snstream {

std::vector<std::uint64_t> initialPages(const RecordingPages& r) {
    std::vector<std::uint64_t> pages;
    const std::uint64_t count = (r.frames + kPageFrames - 1) / kPageFrames;
    if (count == 0) return pages;
    const auto mark = [&](std::uint64_t p) {
        if (p < count && std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
    };
    if (r.isMain) {
        mark(0);
        if (!r.loops.empty()) {
            const auto smallest = std::min_element(r.loops.begin(), r.loops.end(),
                                                   [](const SourceLoop& a, const SourceLoop& b) { return a.end < b.end; });
            if (smallest->end < 0xC000)
                for (std::uint64_t p = 0; p <= smallest->end / kPageFrames; ++p) mark(p);
        }
    } else {
        // A cue past the end falls back to the last page.
        const std::uint64_t q = std::min<std::uint64_t>(count - 1, r.cue / kPageFrames);
        mark(q);
        if (r.r1) {
            // count is above 0 here, so frames - 1 cannot wrap; the 64-bit product keeps high
            // rates from overflowing.
            const std::uint64_t end =
                std::min<std::uint64_t>(r.cue + std::uint64_t(r.rate) * kPageFrames / 48000, r.frames - 1);
            const std::uint64_t last = std::min<std::uint64_t>(end / kPageFrames, count - 1);
            for (std::uint64_t p = q; p <= last; ++p) mark(p);
        }
        if (q + 1 < count && r.cue % kPageFrames > 8192) mark(q + 1);
    }
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::size_t keptPageBytes(std::size_t used, std::size_t total) {
    constexpr std::size_t kSystemPage = 4096;
    // Rounds up to whole system pages: 5000 used bytes keep 8192, unless total is smaller.
    return std::min(total, (used + kSystemPage - 1) / kSystemPage * kSystemPage);
}

std::size_t pageMemoryBytes(std::uint64_t frames, std::uint64_t page, std::uint32_t channels, bool pcm24) {
    const std::size_t total = pcm24 ? kPcm24PageBytes : kFloatPageBytes;
    const std::uint64_t start = page * kPageFrames;
    // A page starting at or past the end counts as full.
    const std::uint64_t n = frames > start ? std::min<std::uint64_t>(frames - start, kPageFrames) : kPageFrames;
    return keptPageBytes(static_cast<std::size_t>(n * channels * (pcm24 ? 3 : 4)), total);
}

}  // namespace sonnarius::snstream
