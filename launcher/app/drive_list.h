#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The drives the setup page offers for the test data: every writable file system on a disk, each
// with a folder the user can write on it (its mount point, else the home folder when that lies on
// it) and its free space. Main thread.
namespace sonnarius::app {

struct DriveEntry {
    std::string root;        // the writable folder on the drive; the test data goes there
    std::string label;       // the file system's label, possibly empty
    std::uint64_t freeGb = 0;     // free space for the user in whole GiB
    std::uint64_t freeBytes = 0;  // the same in bytes
};

struct DriveSources {
    std::filesystem::path root = "/";  // where /proc and /dev are read (a fake tree in tests)
    std::filesystem::path home;        // the user's home folder; empty: $HOME
};

// One entry per file system, in the order of their folders.
std::vector<DriveEntry> listFixedDrives(const DriveSources& sources = {});

// "/data (Music) – 1,234 GB free": the folder, the label in parentheses when there is one, the free
// space; a run of two blanks is made one.
std::string driveLabelText(const DriveEntry& drive, std::int32_t language);

}  // namespace sonnarius::app
