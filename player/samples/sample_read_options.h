#pragma once
#include <atomic>
#include <cstdint>

// The switches of the sample readers, held by the installed SampleReading. The player's entry sets
// them from its options before loading (the block cache and direct reading once loading has
// finished); readers read them.
namespace sonnarius::samples {

struct SampleReadOptions {
    std::atomic<bool> residentWax{false};        // residentwax=1 (residentctr=1 turns it on too)
    std::atomic<bool> residentCtr{false};        // residentctr=1
    std::atomic<bool> waxCrypto{false};          // waxcrypto=1: one GCM key object per thread
    std::atomic<bool> waxHandles{false};         // waxhandles=1: per-thread stream cache
    std::atomic<bool> waxDirect{false};          // direct reading in force (waxdirect=1, after loading)
    std::atomic<std::uint32_t> waxBlockCache{0};       // effective block-cache size, at most 128
    std::atomic<std::uint32_t> waxDirectHandles{32};   // waxdirecthandles=, clamped to 1..512 on use
    std::atomic<bool> containerShare{false};     // containershare=1
    std::atomic<bool> reencryptedPlainForm{false};  // residentwax/residentctr without snc2 or streaming modes
    std::atomic<std::uint32_t> snc2Verify{0};    // snc2verify=N
};

SampleReadOptions& sampleReadOptions();

inline constexpr std::uint32_t kMaxWaxBlockCache = 128;

}  // namespace sonnarius::samples
