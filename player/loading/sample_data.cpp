/*
 * Serves a recording's frames alike whether they sit in memory or come in pages from a Source. A
 * set source pointer decides the path, and the resident vector then goes unused. The remaining
 * functions work on the records that group a pipe's recordings: they find a main's band profile,
 * let perspectives with equal main loops share one set, and hang tremulant pairs on a set.
 */
#include "player/loading/sample_data.h"

#include <algorithm>

#include "common/realtime.h"
#include "player/pages/render_scope.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

std::uint64_t frameCount(const SampleData& d) {
    if (d.source) return d.source->frames();
    return d.channels ? d.frames.size() / d.channels : 0;
}

std::pair<const float*, std::uint64_t> frameRange(const SampleData& d, std::uint64_t f, std::uint64_t n) {
    SONNARIUS_REALTIME_FUNCTION();
    const auto& frames = d.frames;
    const auto& source = d.source;
    const std::uint32_t channels = d.channels;
    if (!source) {
        const std::uint64_t total = frameCount(d);
        // Only stereo has a direct run. The f >= total test also keeps total - f below from
        // wrapping.
        if (channels != 2 || f >= total || n == 0) return {nullptr, 0};
        return {frames.data() + 2 * f, std::min(n, total - f)};
    }
    const snstream::Source& s = *source;
    if (s.pcm24Pages() || s.channels() != 2 || n == 0 || f >= s.frames()) return {nullptr, 0};
    const std::uint64_t p = f / snstream::kPageFrames, o = f % snstream::kPageFrames;
    const float* page = s.pageFloatsForThread(p);
    if (!page) return {nullptr, 0};
    // A run stops at the page's end: with 10 frames left there, a request for 64 returns 10 and
    // the rest takes another call.
    const std::uint64_t avail = std::min({n, s.frames() - f, snstream::kPageFrames - o});
    if (snstream::RenderRecord* rec = snstream::currentRenderRecord()) rec->samplesServed += 2 * avail;
    if (f % snstream::Source::kUseStampFrames == 0) source->renewLastUse(p);
    return {page + 2 * o, avail};
}

std::optional<samples::BandProfile> lookUpBandProfile(const PipeSampleSet& set) {
    const samples::ContainerRegistry& registry = samples::containerRegistry();
    const SampleData& sample = set.main;
    const bool hasSample = sample.source != nullptr || !sample.frames.empty();
    // The acquire load comes before the band table is touched, so nothing is read from it until a
    // mount is seen.
    if (!hasSample || !registry.mounted.load(std::memory_order_acquire)) return std::nullopt;
    const std::filesystem::path file = sample.source ? sample.source->path() : set.mainFile;
    const auto it = registry.bands.find(samples::sampleKeyForPath(file));
    if (it == registry.bands.end()) return std::nullopt;
    return it->second;
}

const samples::BandProfile* PipeSampleSet::bandProfile() {
    if (!bandProfileLookedUp) {
        bandProfileLookedUp = true;
        cachedBandProfile = lookUpBandProfile(*this);
    }
    return cachedBandProfile ? &*cachedBandProfile : nullptr;
}

void mergeIdenticalPerspectiveSets(NoteSampleSets& note) {
    note.count = 0;
    note.map = organ::eachPerspective(-1);
    for (int i = 0; i < static_cast<int>(organ::kMaxPerspectives); ++i) {
        if (!note.sets[i]) continue;
        ++note.count;
        note.map[i] = i;
        for (int j = 0; j < i; ++j) {
            if (!note.sets[j]) continue;
            if (note.sets[i]->main.loops == note.sets[j]->main.loops) {
                // map[j] is already final because j < i, so copying it leads straight to the first
                // match: equal sets at 0, 1 and 2 all map to 0, while count is 3.
                note.map[i] = note.map[j];
                break;
            }
        }
    }
}

void attachTremulantSamples(PipeSampleSet& set, int variant, SampleData main, SampleData release,
                            std::filesystem::path mainFile) {
    // A negative variant turns into a huge index, so at() throws for it too, before the set
    // changes.
    auto& slot = set.tremulant.at(static_cast<std::size_t>(variant));
    auto pair = std::make_unique<TremulantSamplePair>();
    pair->main = std::move(main);
    pair->release = std::move(release);
    pair->mainFile = std::move(mainFile);
    // The pair's release analysis runs with the release-analysis step; until then it is neutral.
    slot.swap(pair);
}

}  // namespace sonnarius::loading
