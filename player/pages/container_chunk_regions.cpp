#include "player/pages/container_chunk_regions.h"
#include "common/shown_name.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/checked_math.h"
#include "player/samples/container_file.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::snstream {

namespace {

// The block data of one entry inside the open container. Demand loads go through the
// unbuffered handle when streamdirect=1 opened one; pins (on the loading thread) read buffered.
class EntryChunkBytes final : public ChunkByteSource {
public:
    EntryChunkBytes(const samples::ContainerFile& file, const ContainerEntry& entry, std::uint64_t dataOffset,
                    bool direct)
        : file_(file), entry_(entry), dataOffset_(dataOffset), direct_(direct) {}

    bool readChunkBytes(std::uint64_t offset, std::uint8_t* destination, std::size_t length) override {
        std::uint64_t at = 0;
        if (!checkedAdd(dataOffset_, offset, at)) return false;
        // ContainerFile checks the range against the entry before it reads.
        return direct_ ? file_.readEntryRangeUnbuffered(entry_, at, destination, length)
                       : file_.readEntryRange(entry_, at, destination, length);
    }
    // A container cut short since it was mounted says where it ends; otherwise the bytes could
    // not be read from it.
    std::string failureReason(std::uint64_t offset, std::size_t length) const override {
        const std::uint64_t begin = entry_.offset + dataOffset_ + offset;
        const std::uint64_t end = begin + length;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file_.path(), error);
        if (!error && size < end)
            return shownName(file_.path()) + " ends at byte " + std::to_string(size) + ", before the chunk's end at byte " +
                   std::to_string(end);
        return "bytes " + std::to_string(begin) + " to " + std::to_string(end) + " of " + shownName(file_.path()) +
               " could not be read";
    }

private:
    const samples::ContainerFile& file_;
    const ContainerEntry& entry_;
    const std::uint64_t dataOffset_;
    const bool direct_;
};

}  // namespace

samples::ChunkRegionHandle* ContainerChunkRegions::createRegion(const samples::ContainerFile& file,
                                                                const ContainerEntry& entry, std::uint64_t dataOffset,
                                                                std::uint64_t size, bool isMain) {
    const samples::SampleReadOptions& options = samples::sampleReadOptions();
    const bool direct = options.streamDirect && file.unbufferedOpen();
    const StoredData stored{&file, entry.offset, dataOffset, size, isMain};
    UniqueLock lock(sharedMutex_, std::defer_lock);
    if (options.containerShare) {
        lock.lock();
        const auto found = shared_.find(stored);
        // A region all of whose users have gone is being given back: the next user takes a new one.
        if (found != shared_.end() && found->second->share()) return found->second;
    }
    auto region = std::make_unique<ChunkRegion>();
    if (!region->init(std::make_unique<EntryChunkBytes>(file, entry, dataOffset, direct), dataOffset, size, isMain))
        return nullptr;
    region->setName(entry.name);
    ChunkRegion& registered = service_.registerRegion(std::move(region));
    if (options.containerShare) shared_[stored] = &registered;
    return &registered;
}

samples::StreamPinRules streamPinRules(const LoadOptionFlags& flags) {
    samples::StreamPinRules rules;
    rules.headMainMs = flags.headMainMs;
    rules.headRelMs = flags.headRelMs;
    rules.pinMs = flags.streamPinMs;
    rules.pinLoops = flags.streamPinLoops;
    rules.aheadChunks = static_cast<std::uint32_t>(std::clamp(flags.streamAhead, 0, 1 << 20));
    return rules;
}

samples::StreamPinRules ContainerChunkRegions::pinRules() const { return streamPinRules(flags_); }

}  // namespace sonnarius::snstream
