#pragma once
#include <filesystem>
#include <memory>

#include "player/pages/request_ring.h"
#include "player/pages/source.h"
#include "player/pages/stream_options.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/pages/manual_stream_clock.h"
#include "tests/support/pages/scoped_page_cache.h"

namespace sonnarius::snstream::testing {

// A fresh PageCache with the stream defaults and a stream clock that stands at 1,000,000 ms until
// the test moves it, and a private request ring for Sources built by one test.
struct StreamTestEnv {
    explicit StreamTestEnv(StartupCacheSlots* startupCache = nullptr) : pages(setupWith(clock, startupCache)) {
        setStreamDefaults();
    }
    void setNow(std::uint64_t ms) { clock.set(ms); }

    std::shared_ptr<Source> make(const std::filesystem::path& file, bool isMain, bool defer = false) {
        auto s = std::make_shared<Source>(file, isMain, defer, false);
        s->setRequestRing(ring.get());
        return s;
    }
    std::filesystem::path wav(const std::string& relative, const fixtures::WavSpec& spec) {
        auto file = folder.path() / relative;
        std::filesystem::create_directories(file.parent_path());
        fixtures::writePcm24Wav(file, spec);
        return file;
    }

    fixtures::ManualStreamClock clock{1000000};
    fixtures::ScopedPageCache pages;
    fixtures::TempFolder folder;
    std::unique_ptr<SourceRequestRing> ring = std::make_unique<SourceRequestRing>();

private:
    static PageCacheSetup setupWith(const StreamClock& clock, StartupCacheSlots* startupCache) {
        PageCacheSetup setup;
        setup.clock = &clock;
        setup.startupCache = startupCache;
        return setup;
    }
};

}  // namespace sonnarius::snstream::testing
