#pragma once
#include <filesystem>
#include <string>

#include "tests/support/common/temp_folder.h"

// A stand-in for the system's /proc, /sys, /etc and /dev under a temporary folder: files with
// given contents and links as the kernel makes them (relative, so they resolve inside the tree).
namespace sonnarius::fixtures {

class FakeTree {
public:
    const std::filesystem::path& root() const { return folder_.path(); }

    void file(const std::string& path, const std::string& text) {
        const auto full = root() / std::filesystem::path(path).relative_path();
        std::filesystem::create_directories(full.parent_path());
        writeWholeFile(full, text);
    }
    void folder(const std::string& path) {
        std::filesystem::create_directories(root() / std::filesystem::path(path).relative_path());
    }
    // `path` becomes a link to `target` (relative to the link's folder).
    void link(const std::string& path, const std::string& target) {
        const auto full = root() / std::filesystem::path(path).relative_path();
        std::filesystem::create_directories(full.parent_path());
        std::filesystem::create_symlink(target, full);
    }

private:
    TempFolder folder_;
};

}  // namespace sonnarius::fixtures
