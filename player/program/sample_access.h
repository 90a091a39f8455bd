#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/installed.h"
#include "player/base/file_contents.h"
#include "player/loading/sample_source_hooks.h"
#include "player/samples/container_registry.h"

// How a run reaches its recordings beside the sample folders: the mounted container and the
// provider of encrypted samples. The player's entry and sntool render make them alike, on the
// main thread before anything loads, and keep them for as long as the run plays.
namespace sonnarius::program {

// The run's container: once mounted, its plain documents (organ.json, logic.json, ...) are read
// before the disk's for as long as this lives.
class ContainerMount {
public:
    // Mounts `path` under the 32-byte `key`, its entries named below `base`; the reason it cannot
    // be opened, empty when it is mounted.
    std::string mount(const std::filesystem::path& path, const std::uint8_t key[32], const std::filesystem::path& base);

private:
    samples::MountedContainerFiles files_;
    std::optional<Installed<base::ContainerFiles>> installed_;
};

// WAX files and the mounted container's entries reach the page cache through the loading layer's
// provider, under the content key, for as long as this lives.
class SampleSourceWiring {
public:
    explicit SampleSourceWiring(const loading::SampleSourceSetup& setup) { loading::installSampleSourceHooks(setup); }
    ~SampleSourceWiring() { loading::clearSampleSourceHooks(); }
    SampleSourceWiring(const SampleSourceWiring&) = delete;
    SampleSourceWiring& operator=(const SampleSourceWiring&) = delete;
};

}  // namespace sonnarius::program
