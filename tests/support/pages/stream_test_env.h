/*
 * Puts the stream settings and clock into a known state for one test and resets them at its end,
 * and builds Sources on a private request ring and WAV files in a temporary folder. The settings
 * and clock are not members but shared state, so two of these alive at once would disturb each
 * other.
 */
#pragma once
#include <filesystem>
#include <memory>

#include "player/pages/request_ring.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::snstream::testing {

// Stream defaults, a fixed clock and a private request ring for Sources built by one test.
struct StreamTestEnv {
    StreamTestEnv() {
        setStreamDefaults();
        setStreamClockForTesting(1000000);
    }
    ~StreamTestEnv() {
        setStreamClockForTesting(0);
        setStreamDefaults();
        streamSettings().cacheFormatPcm24 = false;
        streamSettings().ioQueueDirect = true;
    }
    void setNow(std::uint64_t ms) { setStreamClockForTesting(ms); }

    std::shared_ptr<Source> make(const std::filesystem::path& file, bool isMain, bool defer = false) {
        auto s = std::make_shared<Source>(file, isMain, defer, false);
        // The Source gets a raw pointer to the ring this object owns, so it must not use the ring
        // once the environment is gone.
        s->setRequestRing(ring.get());
        return s;
    }
    std::filesystem::path wav(const std::string& relative, const fixtures::WavSpec& spec) {
        auto file = folder.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        fixtures::writePcm24Wav(file, spec);
        return file;
    }

    fixtures::TempFolder folder;
    std::unique_ptr<SourceRequestRing> ring = std::make_unique<SourceRequestRing>();
};

}  // namespace sonnarius::snstream::testing
