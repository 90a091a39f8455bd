#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/samples/option_table.h"

// Switches of the sample readers and of container reads. The player's entry reads them from its
// command line before loading and they stay fixed afterwards; only the two switches that the audio
// worker turns on once loading has finished (direct reading, block cache) change while I/O threads
// read, so only they are atomic.
namespace sonnarius::samples {

struct SampleReadOptions {
    SampleReadOptions();  // initial values: sampleReadOptionTable()

    bool residentWax;                  // residentwax=1 (residentctr=1 turns it on too)
    bool residentCtr;                  // residentctr=1
    bool waxCrypto;                    // waxcrypto=1: one GCM key object per thread
    bool waxHandles;                   // waxhandles=1: per-thread stream cache
    bool waxDirectAsked;               // waxdirect=1 (the stream defaults turn it on)
    std::uint32_t waxBlockCacheAsked;  // waxblockcache=, at most 128
    std::uint32_t waxDirectHandles;    // waxdirecthandles=, clamped to 1..512 (again on use)
    bool containerShare;               // containershare=1: coded entries at one offset load once
    bool containerThreadHandles;       // per-thread container handles; streamsharedhandle=1 turns them off
    bool streamDirect;                 // streamdirect=1: unbuffered container handle for streamed chunks
    bool snc2Main;                     // snc2main=0: Sources do not decode resident snc2 blocks directly
    std::uint32_t snc2Verify;          // snc2verify=N: every N-th coded sample keeps its plain audio
    // Not an option: set when a container is mounted and only the resident WAX/CTR forms were asked
    // for (no snc2 or chunk-streaming option).
    bool reencryptedPlainForm = false;

    // Set by the audio worker once loading has finished; read by the I/O threads.
    std::atomic<bool> waxDirect{false};           // direct reading in force
    std::atomic<std::uint32_t> waxBlockCache{0};  // effective block-cache size, at most 128
};

SampleReadOptions& sampleReadOptions();

inline constexpr std::uint32_t kMaxWaxBlockCache = 128;

std::span<const OptionRow<SampleReadOptions>> sampleReadOptionTable();
// True when the argument is one of the sample read options; the record takes its value. A value
// not taken as written is said in `warnings` (when not null).
bool applySampleReadOption(std::string_view arg, SampleReadOptions& options,
                           std::vector<std::string>* warnings = nullptr);
// The defaults the program entry writes before reading its command line (waxdirect=1).
void setSampleReadStartDefaults(SampleReadOptions& options);

}  // namespace sonnarius::samples
