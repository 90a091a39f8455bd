#pragma once
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <unordered_map>

#include "platform/random_access_file.h"

// Direct (cache-bypassing) reads of WAX files: per-thread handles, most recently used first.
namespace sonnarius::samples {

struct WaxDirectHandle {
    std::filesystem::path path;
    platform::RandomAccessFile file;
    std::uint32_t sectorSize = 4096;
};

// Opens a handle; throws "Cannot open WAX for direct I/O (system error <n>)" or "Unsupported
// direct-I/O sector alignment" (sizes that are no power of two or above 65,536), counting a failure.
WaxDirectHandle openWaxDirect(const std::filesystem::path& path);

class WaxDirectHandleCache {
public:
    static WaxDirectHandleCache& forThread();
    // The handle of `path`, opened on a miss; at most min(max(waxdirecthandles=, 1), 512) stay open.
    WaxDirectHandle& get(const std::filesystem::path& path);
    void eraseFront();
    std::size_t size() const { return handles_.size(); }

private:
    std::list<WaxDirectHandle> handles_;
    std::unordered_map<std::string, std::list<WaxDirectHandle>::iterator> index_;
};

}  // namespace sonnarius::samples
