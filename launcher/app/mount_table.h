#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mounted file systems as the kernel lists them in "/proc/self/mountinfo". Pure parsing and
// lookup, plus reading the table under a root (a fake tree in tests). Main thread.
namespace sonnarius::app {

struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mountPoint;  // unescaped
    std::string fsType;
    std::string source;  // "/dev/nvme0n1p2", "tmpfs", ...
    bool readOnly = false;
};

// One entry per well-formed line, in the table's order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

std::vector<MountEntry> readMountTable(const std::filesystem::path& root);

// The entry whose mount point holds `path` most closely (the last such entry when a mount point was
// mounted over); none when no entry holds it. `path` is taken as absolute and normalised.
std::optional<MountEntry> mountHolding(const std::vector<MountEntry>& mounts, const std::filesystem::path& path);

// Whether a file system keeps its data on a block device it can write (ext4, xfs, btrfs, vfat, ...)
// rather than in memory, on the network, or in a read-only image.
bool diskBacked(const MountEntry& entry);

}  // namespace sonnarius::app
