/*
 * Decides how much of a container's samples stays in memory and how much is streamed.
 * planContainerStartup walks the organ's layer files, then the entries none of them reached, and
 * estimates the resident, streamed and cache bytes of modes 0 to 4. resolveLoadingMode takes that
 * finished plan, lets explicit flags win or has autoMode choose, and stores mode, budget and
 * summary in the LoadConfig. It also sets the switch for chunk streaming and starts the chunk I/O
 * when the mode is above 0.
 */
#include "player/loading/load_config.h"

#include <algorithm>
#include <set>

namespace sonnarius::loading {

SampleLayerKind sampleLayerKind(std::string_view n) {
    if (n == "Main") return SampleLayerKind::Main;
    if (n == "R0") return SampleLayerKind::R0;
    if (n == "R1") return SampleLayerKind::R1;
    if (n == "R2") return SampleLayerKind::R2;
    if (n == "Tr" || n == "Tr2") return SampleLayerKind::Tremulant;
    if (n == "RTr" || n == "RTr2") return SampleLayerKind::TremulantRelease;
    return SampleLayerKind::Other;
}

// Each mode keeps less than the one before: mode 1 streams R0, tremulant releases and unknown
// names, mode 2 also R2, mode 3 also R1, which leaves Main and the tremulant mains. Mode 4 keeps
// none. The numbers are the enum's values, so reordering the enum would change what stays in
// memory.
bool isLayerResident(int mode, SampleLayerKind kind) {
    int k = static_cast<int>(kind);
    switch (mode) {
        case 0: return true;
        case 1: return k == 0 || k == 2 || k == 3 || k == 4;
        case 2: return k == 0 || k == 2 || k == 4;
        case 3: return k == 0 || k == 4;
        default: return false;
    }
}

// Returns the lowest mode whose need, reserve included, fits. With 32 GiB available and needs of
// 40, 36, 30, 24 and 20 GiB it picks mode 2. If none fits, the answer is still 4.
int LoadConfig::autoMode(const RamPlan& plan) {
    for (int i = 0; i < 5; ++i) {
        std::uint64_t need = plan.residentBytes[i] + plan.cacheBytes[i] + plan.otherSampleBytes + plan.reserveBytes;
        if (need <= plan.availablePhysical) return i;
    }
    return 4;
}

namespace {
// A reserve beyond any machine (2^40 MiB) is held there: multiplied out it would wrap to a small
// reserve, and the plan adds it to other sizes.
constexpr std::int64_t kLargestReserveMiB = std::int64_t{1} << 40;

// At the largest reserve the product is 2^60 bytes, which leaves room in 64 bits for the sums of
// the plan.
void setReserveMiB(LoadConfig& c, std::int64_t mib) { c.reserveBytes = static_cast<std::uint64_t>(mib) * 1048576ull; }

constexpr samples::OptionRow<LoadConfig> kConfigRows[] = {
    samples::unsigned64Row<LoadConfig>("ramreserve=", samples::OptionRange::Clamp, 0, kLargestReserveMiB,
                                       &setReserveMiB, 0),
};
}  // namespace

std::span<const samples::OptionRow<LoadConfig>> loadConfigOptionTable() { return kConfigRows; }

bool applyLoadConfigOption(std::string_view arg, LoadConfig& config, std::vector<std::string>* warnings) {
    return samples::applyOption(loadConfigOptionTable(), arg, config, warnings);
}

// The twentieth part takes over above 30 GiB of memory: 16 GiB gives a reserve of 5.5 GiB, 64 GiB
// gives 7.2 GiB. An unknown total of 0 also gives 5.5 GiB.
std::uint64_t computeReserveBytes(std::uint64_t configured, std::uint64_t totalPhysical) {
    if (configured != 0) return configured;
    return 4294967296ull + std::max<std::uint64_t>(1610612736ull, totalPhysical / 20);
}

namespace {

// Bytes of a streamed snc2 entry that stay pinned: the head (or a release's cue window) and,
// for main recordings, the loop span.
std::uint64_t pinnedBytes(const PlanEntry& e, SampleLayerKind kind, std::uint64_t payload,
                          const snstream::LoadOptionFlags& s) {
    const bool mainLike = kind == SampleLayerKind::Main || kind == SampleLayerKind::Tremulant;
    // A header without a rate gives its milliseconds no frames: no head, as the streamed loader pins.
    const std::uint64_t rate = e.rate > 0 ? static_cast<std::uint64_t>(e.rate) : 0;
    const std::uint64_t ms = mainLike ? s.headMainMs : s.headRelMs;
    // At 48,000 Hz, 500 ms make 24,000 frames, cut to the length of the recording.
    const std::uint64_t head = std::min<std::uint64_t>(rate * ms / 1000, e.frames);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // A cue of 0 or one beyond the recording falls through to the other branch, which pins from
    // frame 0.
    if (!mainLike && e.cue > 0 && e.cue < e.frames) {
        ranges.emplace_back(e.cue, std::min<std::uint64_t>(e.cue + head, e.frames));
    } else {
        ranges.emplace_back(0, head);
        if (mainLike && s.streamPinLoops && !e.loops.empty()) {
            // One range from the earliest loop start to the latest loop end covers all loops and
            // the gaps between them. The end frame belongs to the loop, hence the + 1 below.
            std::uint64_t lo = e.loops.front().start, hi = e.loops.front().end;
            for (const PlanLoop& l : e.loops) {
                lo = std::min<std::uint64_t>(lo, l.start);
                hi = std::max<std::uint64_t>(hi, l.end);
            }
            ranges.emplace_back(lo, std::min<std::uint64_t>(hi + 1, e.frames));
        }
    }
    // Merging compares only with the last merged range, so the ranges must be sorted by start. A
    // head of 0 to 24,000 and a loop span of 20,000 to 90,000 become 0 to 90,000, and the overlap
    // is not counted twice.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (auto r : ranges) {
        if (r.second <= r.first) continue;  // no frames (no head): nothing pinned, as the loader pins
        if (!merged.empty() && r.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    double sum = 0;
    for (auto [a, b] : merged) {
        const double len = b > a ? static_cast<double>(b - a) : 0.0;
        // Frames become bytes by their share of the payload, plus 16,384 for each range: 24,000 of
        // 480,000 frames of a 2,000,000-byte payload give 116,384. The caller has already skipped
        // entries with 0 frames, which would divide by zero here.
        sum += std::min(len * static_cast<double>(payload) / static_cast<double>(e.frames) + 16384.0,
                        static_cast<double>(payload));
    }
    // The cap at the payload keeps the caller's unsigned payload - pinned from wrapping.
    return static_cast<std::uint64_t>(std::min(sum, static_cast<double>(payload)));
}

}  // namespace

RamPlan planContainerStartup(const std::vector<PlanLayerFile>* layerFiles, const PlanContainer* container,
                             const platform::MemoryStatus& memory, std::uint64_t configuredReserve,
                             const snstream::LoadOptionFlags& s, bool sharedStoredData) {
    RamPlan plan;
    if (!container || !layerFiles) return plan;
    std::set<std::size_t> seen;
    std::set<std::uint64_t> storedSeen;
    for (const PlanLayerFile& file : *layerFiles) {
        const SampleLayerKind kind = sampleLayerKind(file.layerName);
        std::filesystem::path p = file.path;
        if (!file.path.empty() && file.path.front() != '/' && file.path.front() != '\\')
            p = container->baseDirectory() / p;
        auto index = container->findSampleEntry(p);
        // An entry counts once, under the layer kind of the first file that reaches it, so the
        // order of the files can affect the plan.
        if (!index || !seen.insert(*index).second) continue;
        const PlanEntry e = container->describe(*index);
        if (!e.metadataOk || e.frames == 0) continue;
        // A skipped twin stays in `seen`, so the later pass does not add it to the other samples.
        if (sharedStoredData && e.snc2 && !storedSeen.insert(e.storedOffset).second) continue;
        if (!e.snc2) {
            // Entries that are not snc2 are not streamed, so they weigh the same in all five
            // modes.
            for (auto& r : plan.residentBytes) r += e.storedSize;
            continue;
        }
        if (!e.headerOk) continue;
        // 80 bytes for each started block of 2,048 frames: 100,000 frames make 49 blocks and 3,920
        // bytes.
        const std::uint64_t table = ((e.frames + 2047) / 2048) * 80;
        // The size tests here and in the next line prevent unsigned wrap-around; an entry too
        // small for its table gets a payload of 0.
        const std::uint64_t whole = e.storedSize > 32 ? e.storedSize - 32 : 0;
        const std::uint64_t payload = (e.storedSize > 32 && table < e.storedSize - 32) ? e.storedSize - table - 32 : 0;
        const std::uint64_t pinned = pinnedBytes(e, kind, payload, s);
        for (int i = 0; i < 5; ++i) {
            if (i == 0 || isLayerResident(i, kind)) {
                plan.residentBytes[i] += whole;
            } else {
                // Even a streamed entry keeps its table and pinned ranges in memory; only the rest
                // of the payload counts as streamed.
                plan.residentBytes[i] += pinned + table;
                plan.streamedBytes[i] += payload - pinned;
            }
        }
    }
    for (std::size_t i = 0; i < container->sampleEntryCount(); ++i) {
        if (seen.count(i)) continue;
        const PlanEntry e = container->describe(i);
        if (!e.metadataOk) continue;
        // Entries no layer file led to are taken as 4 bytes per sample in every mode, with 0
        // channels read as 1: 48,000 stereo frames make 384,000 bytes.
        plan.otherSampleBytes += std::max<std::uint64_t>(e.channels, 1) * e.frames * 4;
    }
    plan.containerFileSize = container->fileSize();
    // Mode 4 gets a cache of 18 % of the container file, the other modes a share in proportion to
    // what they stream. If a 100 GiB container streams 90 GiB in mode 4 and 45 GiB in mode 2, the
    // caches are 18 and 9 GiB.
    const double factor = plan.streamedBytes[4] != 0 ? static_cast<double>(plan.containerFileSize) * 0.18 /
                                                           static_cast<double>(plan.streamedBytes[4])
                                                     : 0.0;
    for (int i = 1; i < 5; ++i)
        plan.cacheBytes[i] = static_cast<std::uint64_t>(static_cast<double>(plan.streamedBytes[i]) * factor);
    // If the query failed, the available memory stays 0, nothing fits, and autoMode ends at 4.
    if (memory.ok) {
        plan.availablePhysical = memory.available;
        plan.totalPhysical = memory.total;
    }
    plan.reserveBytes = computeReserveBytes(configuredReserve, plan.totalPhysical);
    plan.valid = !seen.empty();
    return plan;
}

std::string formatLoadSummary(const LoadConfig& c) {
    std::string line = "Streaming mode " + std::to_string(c.effectiveMode);
    if (c.automatic) line += " (automatic)";
    line += ": estimated need MiB 0..4 = ";
    for (int i = 0; i < 5; ++i) {
        if (i) line += "/";
        // These estimates leave out the reserve; add it before comparing them with the free memory
        // printed after them.
        line += std::to_string(c.plan.estimatedNeed(i) >> 20);
    }
    line += ", free at start MiB " + std::to_string(c.plan.availablePhysical >> 20);
    line += ", reserve MiB " + std::to_string(c.plan.reserveBytes >> 20);
    line += ", cache MiB " + std::to_string(c.effectiveMode > 0 ? c.budgetBytes >> 20 : 0);
    return line;
}

void resolveLoadingMode(LoadConfig& config, const RamPlan& plan, const snstream::LoadOptionFlags& flags,
                        const ChunkIoStarter& startChunkIo) {
    config.plan = plan;
    config.planned = true;
    // Returns before the switch, the budget and the summary are touched, so they keep their
    // earlier values.
    if (snstream::residentFormsOnly(flags)) {
        config.effectiveMode = -2;
        return;
    }
    int requested;
    // An explicit mode, with -1 asking for automatic, beats streamSnc2, which beats containerForm;
    // with none of them the choice is automatic.
    if (flags.streamMode >= 0 || flags.streamMode == -1)
        requested = flags.streamMode;
    else if (flags.streamSnc2)
        requested = 4;
    else if (flags.containerForm)
        requested = 0;
    else
        requested = -1;
    if (requested == -1) {
        // Without a valid plan there are no figures to compare, so the automatic choice keeps
        // everything resident.
        config.effectiveMode = plan.valid ? LoadConfig::autoMode(plan) : 0;
        config.requestedMode = -1;
        config.automatic = true;
    } else {
        config.requestedMode = requested;
        config.effectiveMode = requested;
        config.automatic = false;
    }
    // Written for mode 0 as well, so a value from an earlier decision does not linger.
    snstream::chunkStreamingActive().exchange(config.effectiveMode > 0 ? 1 : 0);
    config.budgetBytes = 0;
    if (config.effectiveMode > 0) {
        // A budget given by option beats the plan's cache size, and the option's value also serves
        // when the plan is not valid.
        config.budgetBytes = (flags.streamBudgetGiven || !plan.valid) ? flags.streamBudgetMiB * 1048576ull
                                                                      : plan.cacheBytes[config.effectiveMode];
        if (startChunkIo) startChunkIo(config.budgetBytes, flags.streamGraceMs, std::max(1, flags.streamIo));
    }
    // Comes last because the line prints the mode, plan and budget set above.
    config.summary = formatLoadSummary(config);
}

}  // namespace sonnarius::loading
