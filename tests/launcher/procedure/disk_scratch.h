#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sonnarius::fixtures {

// A fresh folder on a drive (the build tree's file system when the test runs under ctest): direct
// reads are refused on memory file systems, which a system's temporary folder may be.
class DiskScratch {
public:
    DiskScratch() {
        const char* build = std::getenv("SONNARIUS_TEST_BINARY_DIR");
        const std::filesystem::path base =
            build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path();
        static int serial = 0;
        path_ = base / ("procedure-disk-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~DiskScratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    DiskScratch(const DiskScratch&) = delete;
    DiskScratch& operator=(const DiskScratch&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace sonnarius::fixtures
