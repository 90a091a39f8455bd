/*
 * Gathers the page-backed Sources of the loaded ranks and brings all their pages into memory
 * before playing starts. fullRamSources builds the list and counts the recordings that pages
 * cannot hold; preloadFullRam takes both results, sizes the work, checks it against the limit and
 * the free memory, and only then loads page by page. Problems surface as exceptions, and pages
 * loaded before a throw are not released here. The list holds borrowed pointers, so the sample
 * sets must outlive it.
 */
#include "player/loading/full_ram_preload.h"
#include "common/shown_name.h"

#include <chrono>
#include <stdexcept>
#include <unordered_set>

#include "player/base/start_log.h"
#include "player/pages/page_pool.h"
#include "player/pages/source.h"

namespace sonnarius::loading {

namespace {

// Both tests must pass: a page marked resident but without a data pointer still counts as absent
// and is loaded.
bool pageInMemory(const snstream::Source& s, std::uint64_t p) {
    return s.state(p) == snstream::PageState::Resident && s.pageData(p) != nullptr;
}

}  // namespace

// missingSamples is only incremented, never reset, so the caller has to start it at 0.
std::vector<snstream::Source*> fullRamSources(const std::vector<std::map<int, NoteSampleSets>>& ranks,
                                              std::uint64_t& missingSamples) {
    std::vector<snstream::Source*> sources;
    std::unordered_set<const snstream::Source*> seen;
    const auto take = [&](const SampleData& layer) {
        snstream::Source* source = layer.source.get();
        // The insert comes before the test for coded entries, so a Source shared by several layers
        // is counted once, whether it ends up in the list or among the missing. A layer without a
        // Source counts as neither.
        if (source == nullptr || !seen.insert(source).second) return;
        // Coded and chunk-streamed entries are decoded from their blocks, never held in pages.
        if (source->snc2() || source->streamedInChunks()) {
            ++missingSamples;
            return;
        }
        sources.push_back(source);
    };
    for (const auto& notes : ranks)
        for (const auto& [note, sets] : notes)
            for (const auto& set : sets.sets) {
                if (!set) continue;
                for (const SampleData* layer : {&set->main, &set->r0, &set->r1, &set->r2}) take(*layer);
                for (const auto& pair : set->tremulant)
                    if (pair) {
                        take(pair->main);
                        take(pair->release);
                    }
            }
    return sources;
}

std::string fullRamProgressText(std::uint64_t loadedPages, std::uint64_t pages) {
    return "Full RAM: " + std::to_string(loadedPages) + "/" + std::to_string(pages) + " pages";
}

FullRamFigures preloadFullRam(const std::vector<snstream::Source*>& sources, std::uint64_t missingSamples,
                              const FullRamSetup& setup) {
    const auto started = std::chrono::steady_clock::now();
    FullRamFigures f;
    f.sources = sources.size();
    f.missingSamples = missingSamples;
    // This pass only counts; nothing is loaded until both checks below have passed.
    for (const snstream::Source* s : sources) {
        f.pages += s->pageCount();
        for (std::uint64_t p = 0; p < s->pageCount(); ++p) f.residentBefore += pageInMemory(*s, p) ? 1 : 0;
    }
    // With 16,384 frames a page takes 98,304 bytes at 3 bytes per sample and 131,072 at 4.
    const std::uint64_t pageBytes = snstream::kPageFrames * 2 * (setup.pcm24 ? 3 : 4);
    f.neededBytes = f.pages * pageBytes;
    if (!setup.memory.ok) throw std::runtime_error("Cannot query physical RAM for fullram mode");
    const std::uint64_t neededMiB = f.neededBytes >> 20;
    // The limit applies to the whole set of pages, resident ones included, while the check of free
    // memory below counts only those still to be loaded.
    if (neededMiB > setup.limitMiB)
        throw std::runtime_error("fullram exceeds fullramlimit (" + std::to_string(neededMiB) +
                                 " MiB needed; raise fullramlimit or select fewer registers)");
    // For example, 10,000 pages of 98,304 bytes with 4,000 already resident need about 562 MiB
    // more, so with the headroom some 3.55 GiB must be available.
    const std::uint64_t additional = (f.pages - f.residentBefore) * pageBytes;
    if (setup.memory.available < additional + kFullRamHeadroomBytes)
        throw std::runtime_error(
            "Insufficient physical RAM for fullram, which keeps " + std::to_string(kFullRamHeadroomBytes >> 20) +
            " MiB free: " + std::to_string(additional >> 20) + " MiB additional needed, and " +
            platform::availableMemoryText(setup.memory, std::to_string(setup.memory.available >> 20) + " MiB") +
            ". Reduce maxstops or free memory; refusing to page to SSD.");
    base::startLogString("fullram preflight: sources=" + std::to_string(f.sources) + "; pages=" +
                         std::to_string(f.pages) + "; pcm24_mib=" + std::to_string(neededMiB) +
                         "; already_resident=" + std::to_string(f.residentBefore));
    std::uint64_t nextReport = 8192;
    for (snstream::Source* s : sources) {
        for (std::uint64_t p = 0; p < s->pageCount(); ++p) {
            if (!pageInMemory(*s, p)) {
                // The page reads itself from its file or reader and is published as resident.
                if (!s->loadPage(p, nullptr))
                    throw std::runtime_error("fullram publish failed: " + shownName(s->path()) + ", page " +
                                             std::to_string(p));
                // A successful return is not enough; the page must also be seen in memory, since
                // the ready line promises playback without disk reads.
                if (!pageInMemory(*s, p)) throw std::runtime_error("fullram incomplete page: " + shownName(s->path()));
            }
            // Pages that were already resident count as well, so the progress runs up to the full
            // total. With 20,000 pages it is told at 8,192 and 16,384.
            if (++f.loadedPages >= nextReport) {
                if (setup.progress)
                    setup.progress(fullRamProgressText(f.loadedPages, f.pages));
                nextReport += 8192;
            }
        }
    }
    // Differs only if a Source's page count changed between the counting pass and the loading
    // pass.
    if (f.loadedPages != f.pages) throw std::runtime_error("fullram incomplete preload");
    f.preloadMs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    base::startLogString("fullram READY: " + std::to_string(f.loadedPages) +
                         " PCM pages; no playback disk I/O will be requested");
    return f;
}

}  // namespace sonnarius::loading
