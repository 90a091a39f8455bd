#pragma once
#include <cstdint>
#include <memory>

#include "common/snc2_tables.h"
#include "player/pages/chunk_ready_memo.h"
#include "player/samples/snc2_decoder.h"

// The decoded blocks (kSnc2BlockSamples frames) of snc2 Sources, per thread: a voice reads the same block frame
// after frame, so each block is decoded once per thread and read from floats afterwards. A render
// thread's cache is made with its render storage (RenderScope); any other thread makes its own on
// first use.
namespace sonnarius::snstream {

inline constexpr std::size_t kDecodedBlockEntries = 1024;
inline constexpr std::size_t kDecodedBlockMemos = 512;
// A block's frames and the decoder's slack past them.
inline constexpr std::size_t kDecodedBlockValues = kSnc2BlockSamples + samples::kSnc2FramesSlack;
inline constexpr std::uint64_t kNoDecodedBlock = ~std::uint64_t{0};

struct DecodedBlockEntry {
    std::uint64_t sourceId = 0;  // the Source's unique id (0: empty); addresses get reused
    std::uint64_t block = kNoDecodedBlock;
    std::uint64_t lastMissedBlock = kNoDecodedBlock;
    // The render pass (RenderRecord::pass) whose check found lastMissedBlock missing: the entry
    // answers silence for it without asking again until that pass is over. 0: none.
    std::uint64_t missedPass = 0;
    alignas(32) float left[kDecodedBlockValues];
    alignas(32) float right[kDecodedBlockValues];
};

struct DecodedBlockCache {
    DecodedBlockEntry entries[kDecodedBlockEntries];
    Snc2ReadyMemo memos[kDecodedBlockMemos];
};

// Allocates one cache (some 2.2 MB) outside any real-time section.
std::unique_ptr<DecodedBlockCache> makeDecodedBlockCache();

}  // namespace sonnarius::snstream
