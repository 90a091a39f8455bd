#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

// Per-thread cache of decrypted WAX blocks, most recently used first. Its size is the effective
// waxblockcache= value (0 = off). An entry matches on reader, block index and the block's tag, so
// an entry of a destroyed reader whose address is reused cannot match another file's block.
namespace sonnarius::samples {

class SampleReader;

class WaxBlockCache {
public:
    static WaxBlockCache& forThread();
    ~WaxBlockCache();

    // The block's plaintext, moved to the front and counted as a hit; null (a miss, counted when the
    // cache is on) otherwise.
    const std::vector<std::uint8_t>* find(const SampleReader* reader, std::uint64_t block, const std::uint8_t tag[16]);
    // Without counting: whether the block is held with this tag.
    bool holds(const SampleReader* reader, std::uint64_t block, const std::uint8_t tag[16]) const;
    void insert(const SampleReader* reader, std::uint64_t block, const std::uint8_t tag[16], const std::uint8_t* plain,
                std::size_t length);
    std::size_t size() const { return entries_.size(); }
    void clear();

private:
    struct Entry {
        const SampleReader* reader;
        std::uint64_t block;
        std::array<std::uint8_t, 16> tag;
        std::vector<std::uint8_t> plain;
    };
    std::list<Entry> entries_;
    std::uint64_t generation_ = 0;  // the SampleReading the blocks belong to
};

std::uint32_t effectiveWaxBlockCacheSize();

}  // namespace sonnarius::samples
