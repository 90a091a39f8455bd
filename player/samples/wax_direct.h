#pragma once
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/random_access_file.h"

// Direct (cache-bypassing) reads of WAX files: per-thread handles, most recently used first.
namespace sonnarius::samples {

class SampleReader;

struct WaxDirectHandle {
    std::filesystem::path path;
    std::optional<platform::FileStamp> stamp;  // the file the reader it was opened for was made from
    platform::RandomAccessFile file;
    std::uint32_t sectorSize = 4096;
};

// Opens a handle of the reader's file; throws "Cannot open WAX for direct I/O (<path>: <why>)",
// "Unsupported direct-I/O sector alignment" (sizes that are no power of two or above 65,536),
// counting a failure, or the reader's refusal of a file that is not the one it was made from.
WaxDirectHandle openWaxDirect(const SampleReader& reader);

class WaxDirectHandleCache {
public:
    static WaxDirectHandleCache& forThread();
    // The handle of the reader's file, opened on a miss (a handle of another file at the same path
    // is one); at most min(max(waxdirecthandles=, 1), 512) stay open.
    WaxDirectHandle& get(const SampleReader& reader);
    void eraseFront();
    std::size_t size() const { return handles_.size(); }

private:
    std::list<WaxDirectHandle> handles_;
    std::unordered_map<std::string, std::list<WaxDirectHandle>::iterator> index_;
};

}  // namespace sonnarius::samples
