#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "player/base/file_contents.h"
#include "player/samples/container_file.h"
#include "player/samples/phase_record.h"
#include "player/samples/sample_tables.h"

namespace sonnarius::samples {

// The mount of the installed SampleReading. Written once by mountContainer on the main thread
// before other threads read samples; read-only afterwards.
struct ContainerRegistry {
    std::unique_ptr<ContainerFile> file;
    std::array<std::uint8_t, 32> key{};
    std::filesystem::path baseDirectory;
    std::atomic<bool> mounted{false};
    std::set<std::string> prefixes;             // directory keys of sample entries, "" the root
    std::map<std::string, PhaseRecord> phases;  // "startup/phases", normalised names
    std::map<std::string, BandProfile> bands;   // "startup/bands" (and bandsfile=), lower-cased
    std::map<std::string, float> quality;       // "startup/quality", lower-cased
};
ContainerRegistry& containerRegistry();

// Replaces the registry's state and mounts the container; empty text on success, else the
// reason from ContainerFile::open.
std::string mountContainer(const std::filesystem::path& containerPath, const std::uint8_t key[32],
                           const std::filesystem::path& baseDirectory);

// The key of a file-system path inside the base directory; empty when it lies outside.
std::string containerKeyForPath(const std::filesystem::path& path);
// containerKeyForPath when mounted and not empty, else the whole path normalised.
std::string sampleKeyForPath(const std::filesystem::path& path);
// Null when nothing is mounted or the path has no entry.
const ContainerEntry* findContainerEntry(const std::filesystem::path& path);
bool containerHasDirectory(const std::filesystem::path& path);
// Existence tests of the rank-folder search: from the container alone when one is mounted,
// else from the file system (errors other than a missing path throw filesystem_error).
bool mountedPathExists(const std::filesystem::path& path);
bool mountedIsDirectory(const std::filesystem::path& path);

// The file-read hook: true with the bytes for a plain-file entry (kind 3) of the mounted
// container, true without reading when `out` is null; false when the container does not hold
// the path as a plain file. A plain file that cannot be read or whose digest does not match
// throws std::runtime_error naming it, so a damaged document is never replaced by a disk file.
bool readContainerPlainFile(const std::filesystem::path& path, std::string* out);
// The bytes of a plain-file entry checked against its digest; throws std::runtime_error
// "container read failed: " + name or "container file damaged (digest mismatch): " + name.
std::string readPlainEntry(const ContainerFile& file, const ContainerEntry& entry);
// The mounted container's plain files for the base layer's readDocument.
class MountedContainerFiles final : public base::ContainerFiles {
public:
    bool read(const std::filesystem::path& path, std::string& bytes) const override;
};
// Installs the installed SampleReading's MountedContainerFiles for that owner's lifetime (the
// player does this after a mount), so that documents are read from the container first.
void installContainerFileHook();

// bandsfile=: replaces the band-profile map with the file's profiles under lower-cased,
// slash-separated keys. Empty when it did; else why not, naming the file ("cannot read <path>: No
// such file or directory", "<path> holds no band profile table"), the registry untouched.
std::string loadBandProfileFile(const std::filesystem::path& path);

}  // namespace sonnarius::samples
