/*
 * Presents the mounted container to the memory plan as a numbered list of sample entries, and
 * feeds that plan with the organ's layer files and the machine's memory. The numbering is built
 * once in the constructor; lookups by path yield a number, and describe() turns a number into
 * sizes and header data. Settling the loading mode runs the plan first and passes a callback that
 * can start the chunk I/O service with the budget it is given.
 */
#include "player/loading/mounted_plan_container.h"

#include "platform/memory_query.h"
#include "player/pages/page_cache.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_read_options.h"

#include <algorithm>

namespace sonnarius::loading {

MountedPlanContainer::MountedPlanContainer(const samples::ContainerRegistry& registry) : registry_(registry) {
    // The acquire load comes before file is read, so those reads cannot move ahead of it.
    // Unmounted, both members stay empty and each lookup finds nothing.
    if (!registry_.mounted.load(std::memory_order_acquire) || !registry_.file) return;
    for (const ContainerEntry& e : registry_.file->entries()) {
        if (e.kind != kEntrySample) continue;
        // The size before the push is the slot this entry is about to take: for sample, other,
        // sample the numbers are 0 and 1. Keys are addresses, so the registry's file must keep its
        // entries in place while this object lives.
        index_.emplace(&e, samples_.size());
        samples_.push_back(&e);
    }
}

std::filesystem::path MountedPlanContainer::baseDirectory() const { return registry_.baseDirectory; }

std::optional<std::size_t> MountedPlanContainer::findSampleEntry(const std::filesystem::path& path) const {
    const ContainerEntry* e = samples::findContainerEntry(path);
    const auto it = e ? index_.find(e) : index_.end();
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

PlanEntry MountedPlanContainer::describe(std::size_t index) const {
    const ContainerEntry& e = *samples_.at(index);
    PlanEntry plan;
    plan.storedSize = e.storedSize;
    plan.storedOffset = e.offset;
    plan.snc2 = (e.flags & kEntryFlagCoded) != 0;
    // parseSampleMetadata holds the length rule: more than 32 bytes, exactly 33 + both lengths.
    const auto metadata = parseSampleMetadata(e.extra.data(), e.extra.size());
    // The stored size, offset and coded flag are already filled here, so they survive unusable
    // metadata or a recording of zero frames.
    if (!metadata || metadata->frames == 0) return plan;
    plan.metadataOk = true;
    plan.frames = metadata->frames;
    try {
        const samples::RiffWaveInfo info = samples::parseRiffWave(*metadata, e.name, samples::kStreamedWords);
        // Set only once the parse has returned, so a header that throws does not count as read.
        plan.headerOk = true;
        plan.channels = info.channels;
        plan.rate = info.sampleRate;
        for (const samples::SampleLoop& l : info.loops) plan.loops.push_back({l.start, l.end});
        plan.cue = info.cueFrame;
    } catch (const std::runtime_error&) {
        // An unreadable header leaves a coded entry out of the estimate.
    }
    return plan;
}

std::uint64_t MountedPlanContainer::fileSize() const { return registry_.file ? registry_.file->fileSize() : 0; }

std::vector<PlanLayerFile> organPlanLayerFiles(const organ::Organ& organ) {
    std::vector<PlanLayerFile> files;
    for (const auto& [rankId, rank] : organ.ranks)
        for (const auto& [note, pipe] : rank.pipes)
            for (const auto& [layer, perspectives] : pipe.layers)
                for (const auto& [perspective, path] : perspectives) files.push_back({layer, path});
    return files;
}

RamPlan planMountedContainer(const organ::Organ& organ, const platform::MemoryStatus& memory,
                             std::uint64_t configuredReserve, const snstream::LoadOptionFlags& options) {
    if (!samples::containerRegistry().mounted.load(std::memory_order_acquire)) return {};
    const MountedPlanContainer container(samples::containerRegistry());
    const std::vector<PlanLayerFile> files = organPlanLayerFiles(organ);
    return planContainerStartup(&files, &container, memory, configuredReserve, options,
                                samples::sampleReadOptions().containerShare);
}

std::string settleContainerLoadingMode(const organ::Organ& organ) {
    if (!samples::containerRegistry().mounted.load(std::memory_order_acquire)) return {};
    const snstream::LoadOptionFlags& flags = snstream::loadOptionFlags();
    const RamPlan plan = planMountedContainer(organ, platform::queryMemoryStatus(), loadConfig().reserveBytes, flags);
    resolveLoadingMode(loadConfig(), plan, flags, [&flags](std::uint64_t budget, std::uint64_t graceMs, int workers) {
        snstream::ChunkIoService& service = snstream::chunkIoService();
        if (service.running()) return;  // one service per run
        snstream::ChunkIoSettings settings = snstream::chunkIoSettings(flags);
        settings.budgetBytes = budget;
        // The grace is capped before narrowing: 5000000000 ms becomes 4294967295 instead of
        // wrapping to 705032704.
        settings.graceMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(graceMs, 0xffffffffu));
        settings.workers = workers;
        service.start(settings);
    });
    return loadConfig().summary;
}

}  // namespace sonnarius::loading
