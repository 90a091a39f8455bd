#pragma once
#include <unordered_map>
#include <vector>

#include "player/loading/load_config.h"
#include "player/organ/organ.h"
#include "player/samples/container_registry.h"

// The mounted container and the organ's layer files as the memory plan reads them.
namespace sonnarius::loading {

// Sample entries (kind 1) of the mounted container, numbered in directory order.
class MountedPlanContainer : public PlanContainer {
public:
    explicit MountedPlanContainer(const samples::ContainerRegistry& registry);
    std::filesystem::path baseDirectory() const override;
    std::optional<std::size_t> findSampleEntry(const std::filesystem::path& path) const override;
    std::size_t sampleEntryCount() const override { return samples_.size(); }
    PlanEntry describe(std::size_t index) const override;
    std::uint64_t fileSize() const override;

private:
    const samples::ContainerRegistry& registry_;
    std::vector<const ContainerEntry*> samples_;
    std::unordered_map<const ContainerEntry*, std::size_t> index_;
};

// Every file of every layer of every pipe of every rank, in the maps' key order.
std::vector<PlanLayerFile> organPlanLayerFiles(const organ::Organ& organ);

// The plan for the mounted container (all zero when nothing is mounted).
RamPlan planMountedContainer(const organ::Organ& organ, const platform::MemoryStatus& memory,
                             std::uint64_t configuredReserve, const snstream::LoadOptionFlags& options);

// The loading-mode decision of a start with a mounted container: the plan over the organ's layer
// files and the machine's memory now, the mode it settles on (stored in loadConfig()), and the
// chunk I/O service of the installed page cache started when that mode streams coded entries.
// Returns the decision's summary line ("Streaming mode ..."), empty when nothing is mounted.
// Main thread, before any sample is loaded.
std::string settleContainerLoadingMode(const organ::Organ& organ);

}  // namespace sonnarius::loading
