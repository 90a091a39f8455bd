#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/memory_status.h"
#include "player/pages/stream_options.h"
#include "player/samples/option_table.h"

// The loading mode (0 everything resident .. 4 every snc2 entry chunk-streamed), the memory
// plan that chooses it, and the one-line summary of the decision.
namespace sonnarius::loading {

// Layer kinds as the layer name gives them (exact, case-sensitive).
enum class SampleLayerKind : int { Main = 0, R0 = 1, R1 = 2, R2 = 3, Tremulant = 4, TremulantRelease = 5, Other = 6 };
SampleLayerKind sampleLayerKind(std::string_view layerName);

bool isLayerResident(int mode, SampleLayerKind kind);

struct RamPlan {
    bool valid = false;
    std::uint64_t residentBytes[5] = {};
    std::uint64_t streamedBytes[5] = {};
    std::uint64_t cacheBytes[5] = {};
    std::uint64_t otherSampleBytes = 0;
    std::uint64_t containerFileSize = 0;
    std::uint64_t availablePhysical = 0;
    std::uint64_t totalPhysical = 0;
    std::uint64_t reserveBytes = 0;

    std::uint64_t estimatedNeed(int mode) const { return residentBytes[mode] + cacheBytes[mode] + otherSampleBytes; }
};

struct LoadConfig {
    bool planned = false;
    std::int32_t requestedMode = -1;
    std::int32_t effectiveMode = -2;
    bool automatic = false;
    std::uint64_t reserveBytes = 0;  // ramreserve= MiB in bytes; 0: the plan computes the reserve
    std::uint64_t budgetBytes = 0;
    std::string summary;
    RamPlan plan;

    static int autoMode(const RamPlan& plan);
};

// The installed SampleLoading's decision (player/loading/sample_loading.h).
LoadConfig& loadConfig();

// The one option of the loading decision itself: `ramreserve=`.
std::span<const samples::OptionRow<LoadConfig>> loadConfigOptionTable();
bool applyLoadConfigOption(std::string_view arg, LoadConfig& config, std::vector<std::string>* warnings = nullptr);

// What the plan needs to know of one sample entry of the mounted container.
struct PlanLoop {
    std::uint32_t start = 0, end = 0;
};
struct PlanEntry {
    bool metadataOk = false;  // metadata passes the length check and has frames
    std::uint64_t storedSize = 0;
    bool snc2 = false;
    std::uint64_t frames = 0;
    std::uint32_t channels = 0;
    bool headerOk = false;  // the stored WAV header parsed
    std::int64_t rate = 0;
    std::vector<PlanLoop> loops;
    std::uint32_t cue = 0;  // 0 when none
    std::uint64_t storedOffset = 0;  // where the stored data lies in the container file
};

// The mounted container as the plan sees it (the real one and test fakes implement this).
class PlanContainer {
public:
    virtual ~PlanContainer() = default;
    virtual std::filesystem::path baseDirectory() const = 0;
    // Index of the sample entry (kind 1) stored for a file path, or nullopt.
    virtual std::optional<std::size_t> findSampleEntry(const std::filesystem::path& path) const = 0;
    virtual std::size_t sampleEntryCount() const = 0;
    virtual PlanEntry describe(std::size_t index) const = 0;
    virtual std::uint64_t fileSize() const = 0;
};

// One file of one layer, in the organ's rank, pipe, layer and file order.
struct PlanLayerFile {
    std::string layerName;
    std::string path;
};

// The memory plan over the organ's layer files; an all-zero plan without container or files.
// `sharedStoredData` (containershare=1): coded entries of one stored offset are loaded (or streamed)
// once, so they count once.
RamPlan planContainerStartup(const std::vector<PlanLayerFile>* layerFiles, const PlanContainer* container,
                             const platform::MemoryStatus& memory, std::uint64_t configuredReserve,
                             const snstream::LoadOptionFlags& options, bool sharedStoredData = false);

// The reserve left free: the configured one, else 4 GiB + max(1.5 GiB, total / 20).
std::uint64_t computeReserveBytes(std::uint64_t configured, std::uint64_t totalPhysical);

// Starts the chunk I/O service (budget bytes, grace ms, workers).
using ChunkIoStarter = std::function<void(std::uint64_t budget, std::uint64_t graceMs, int workers)>;

// The mode decision after the container was mounted: stores plan, mode, budget and summary in
// `config`, flips chunk streaming and starts the chunk I/O service when a mode above 0 wins.
void resolveLoadingMode(LoadConfig& config, const RamPlan& plan, const snstream::LoadOptionFlags& flags,
                        const ChunkIoStarter& startChunkIo);

std::string formatLoadSummary(const LoadConfig& config);

}  // namespace sonnarius::loading
