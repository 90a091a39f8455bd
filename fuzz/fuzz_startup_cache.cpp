// The startup cache file: the header, the authentication and every record's limits. The trailer
// is re-sealed with the harness's keys so that mutations reach the record parser; the records'
// files do not exist, so what loads is then checked as stale and dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "platform/hmac_sha256.h"
#include "player/loading/startup_cache.h"

namespace {

using namespace sonnarius;

fuzz::ScratchFile* scratch = nullptr;

// The setup the seeds are written for (make_fuzz_seeds writes the same).
loading::StartupCacheSetup setupFor(const std::filesystem::path& file) {
    loading::StartupCacheSetup setup;
    setup.root = file.parent_path();
    setup.file = file;
    setup.identity = loading::startupCacheIdentity("fuzz layout");
    setup.sampleKey = fuzz::fuzzKey();
    setup.userSecret.fill(7);
    return setup;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    scratch = new fuzz::ScratchFile(".cache");
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sonnarius::fixtures::ScopedSampleReading owners;
    std::vector<std::uint8_t> file(data, data + size);
    const loading::StartupCacheSetup setup = setupFor(scratch->path());
    if (file.size() >= 32) {
        const auto key = loading::startupCacheHmacKey(setup.sampleKey, setup.userSecret);
        hmacSha256(key.data(), key.size(), file.data(), file.size() - 32, file.data() + file.size() - 32);
    }
    scratch->write(file.data(), file.size());
    loading::StartupCache cache(setup);
    const bool loaded = cache.load();
    fuzz::trace(loaded ? "loaded, stale records " + std::to_string(cache.stats().staleRecords)
                       : "rejected: " + cache.failure());
    (void)cache.findPhaseRecord(setup.root / "Rank/Main/60.wav");
    return 0;
}
