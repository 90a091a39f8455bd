/*
 * Keeps decrypted blocks in a per-thread list, most recently used at the front, so that repeated
 * direct reads can skip both the disk and the decryption. A read fetches its thread's cache
 * through forThread, asks holds which blocks are missing, takes the others through find and hands
 * newly decrypted ones to insert. The list belongs to one thread and needs no lock; the size
 * option and the hit counters are shared and atomic.
 */
#include "player/samples/wax_block_cache.h"

#include <algorithm>
#include <cstring>

#include "platform/hmac_sha256.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/installed_reading.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::samples {

std::uint32_t effectiveWaxBlockCacheSize() {
    return std::min(sampleReadOptions().waxBlockCache.load(std::memory_order_relaxed), kMaxWaxBlockCache);
}

WaxBlockCache& WaxBlockCache::forThread() {
    thread_local WaxBlockCache cache;
    // Blocks name their readers by address and belong to one SampleReading: under another owner
    // (a new run, a test's fresh owner) the thread's cache starts empty.
    const std::uint64_t generation = sampleReadingGeneration();
    if (cache.generation_ != generation) {
        cache.clear();
        cache.generation_ = generation;
    }
    return cache;
}

WaxBlockCache::~WaxBlockCache() { clear(); }

void WaxBlockCache::clear() {
    // The plaintext is wiped before the list frees it, since freed memory keeps its bytes until
    // something overwrites them.
    for (Entry& e : entries_) wipeBytes(e.plain.data(), e.plain.size());
    entries_.clear();
}

bool WaxBlockCache::holds(const SampleReader* reader, std::uint64_t block, const std::uint8_t tag[16]) const {
    if (effectiveWaxBlockCacheSize() == 0) return false;
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.reader == reader && e.block == block && std::memcmp(e.tag.data(), tag, 16) == 0;
    });
}

const std::vector<std::uint8_t>* WaxBlockCache::find(const SampleReader* reader, std::uint64_t block,
                                                     const std::uint8_t tag[16]) {
    if (effectiveWaxBlockCacheSize() == 0) return nullptr;
    WaxReadStats& stats = waxReadStats();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->reader == reader && it->block == block && std::memcmp(it->tag.data(), tag, 16) == 0) {
            // splice relinks the node without copying it, so the pointer returned below stays good
            // until the entry is evicted or the cache is cleared.
            entries_.splice(entries_.begin(), entries_, it);
            stats.blockCacheHits.fetch_add(1, std::memory_order_relaxed);
            stats.blockCacheHitBytes.fetch_add(entries_.front().plain.size(), std::memory_order_relaxed);
            return &entries_.front().plain;
        }
    }
    stats.blockCacheMisses.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void WaxBlockCache::insert(const SampleReader* reader, std::uint64_t block, const std::uint8_t tag[16],
                           const std::uint8_t* plain, std::size_t length) {
    const std::uint32_t capacity = effectiveWaxBlockCacheSize();
    if (capacity == 0) return;
    Entry e{reader, block, {}, std::vector<std::uint8_t>(plain, plain + length)};
    std::memcpy(e.tag.data(), tag, 16);
    entries_.push_front(std::move(e));
    // With a capacity of 2, a third insert wipes and drops the entry unused for longest. A
    // capacity lowered to another nonzero value takes effect here, at the next insert.
    while (entries_.size() > capacity) {
        wipeBytes(entries_.back().plain.data(), entries_.back().plain.size());
        entries_.pop_back();
    }
}

}  // namespace sonnarius::samples
