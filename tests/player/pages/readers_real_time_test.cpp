// Render threads read Sources inside the audio block: a pass over resident pages, a miss that
// requests its page and the voices' announcements must not allocate, lock or wait once the
// thread's render storage is set up (the real-time guard counts it).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/realtime.h"
#include "player/pages/render_scope.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/realtime/realtime_guard.h"

using namespace sonnarius;
using namespace sonnarius::snstream;
using sonnarius::fixtures::patternValue;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

std::size_t drain(SourceRequestRing& ring) {
    Source* s;
    std::uint64_t p;
    std::size_t n = 0;
    while (ring.pop(s, p)) ++n;
    return n;
}

WavSpec frames(std::uint64_t n, std::optional<std::uint32_t> cue = {}) {
    WavSpec spec;
    spec.frames = n;
    spec.cue = cue;
    return spec;
}

// The file's audio bytes held in memory, read as a counter-mode reader would be.
class InMemoryReader : public SourceDataReader {
public:
    InMemoryReader(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t size) : offset_(offset) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes_.assign(all.begin() + static_cast<std::ptrdiff_t>(offset),
                      all.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    std::uint64_t dataOffset() const override { return offset_; }
    std::uint64_t dataSize() const override { return bytes_.size(); }
    void readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) override {
        std::vector<std::uint8_t> staging(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                                          bytes_.begin() + static_cast<std::ptrdiff_t>(offset + len));
        std::memcpy(out, staging.data(), len);  // allocates, as decrypting readers do
    }
    bool holdsCtrInMemory() const override { return true; }

private:
    std::uint64_t offset_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

TEST(SourceReadersRealTime, PassesOverResidentPagesAndMissesDoNotAllocate) {
    StreamTestEnv env;
    streamSettings().blockMiss = true;
    auto main = env.make(env.wav("Main/a.wav", frames(200000)), true);
    auto release = env.make(env.wav("R0/a.wav", frames(120000, 20000)), false);
    ASSERT_TRUE(main->casState(1, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(main->loadPage(1, nullptr));
    drain(*env.ring);
    RenderScope storage;  // the render thread's set-up

    fixtures::RealtimeViolationCounter counter;
    std::size_t requests = 0;
    float sum = 0.0f;
    for (int pass = 0; pass < 400; ++pass) {
        bool resident = true;
        {
            RealtimeSection section;
            RenderStatsScope scope(storage);
            if (pass == 0) main->acquireUse();
            // A block of 256 frames over resident pages 0 and 1, frame by frame and in pairs.
            const std::uint64_t first = static_cast<std::uint64_t>(pass) * 97 % (2 * kPageFrames - 512);
            float left = 0.0f, right = 0.0f;
            for (std::uint64_t f = first; f < first + 256; ++f) {
                main->readFrame(f, left, right);
                resident = resident && left == patternValue(f, 0) && right == patternValue(f, 1);
                sum += left + right;
            }
            float pair[4];
            main->readFramePair(first + 300, pair);
            resident = resident && pair[3] == patternValue(first + 301, 1);
            sum += main->pageFloatsForThread(first / kPageFrames) ? 1.0f : 0.0f;
            main->prefetchRange(first, 4096);
            // A page never loaded: silence, and a request for it the first time.
            sum += main->readSample(5 * kPageFrames + static_cast<std::uint64_t>(pass), 0);
            // The release voice: its window moves, its cue page is resident, its next pages miss.
            release->releaseAhead();
            release->prefetch(1);
            release->moveReadWindow(pass == 0 ? -1 : 1, 1);
            release->readFrame(20000 + static_cast<std::uint64_t>(pass), left, right);
            resident = resident && left == patternValue(20000 + static_cast<std::uint64_t>(pass), 0);
            release->readFrame(3 * kPageFrames + static_cast<std::uint64_t>(pass), left, right);
            release->readFrame(3 * kPageFrames + static_cast<std::uint64_t>(pass) + 1, left, right);
            release->touchPage(2);
            if (pass == 399) {
                release->moveReadWindow(1, -1);
                main->releaseUse();
            }
        }
        ASSERT_TRUE(resident) << "pass " << pass;
        requests += drain(*env.ring);  // the stream service's side, off the render thread
    }
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_GT(requests, 0u);
    EXPECT_NE(sum, 0.0f);
    EXPECT_EQ(main->inFlightReaders(), 0);
    EXPECT_EQ(release->inFlightReaders(), 0);
    EXPECT_EQ(main->users(), 0);
    EXPECT_NE(main->state(5), PageState::Absent);  // the miss claimed its page
}

// The diagnostic synchronous read loads the missing page on the render thread itself: it
// allocates and locks, which the section allows only there, and the pass gets the audio.
TEST(SourceReadersRealTime, TheDiagnosticSynchronousReadIsTheOnlyExemption) {
    StreamTestEnv env;
    const auto file = env.wav("Main/a.wav", frames(100000));
    auto s = env.make(file, true);
    s->setReader(std::make_unique<InMemoryReader>(file, s->dataOffset(), 100000 * 6));
    drain(*env.ring);
    RenderScope storage;
    diagnosticSyncRead().store(true);
    fixtures::RealtimeViolationCounter counter;
    float value = 0.0f;
    {
        RealtimeSection section;
        RenderStatsScope scope(storage);
        value = s->readSample(3 * kPageFrames + 5, 1);
    }
    diagnosticSyncRead().store(false);
    EXPECT_EQ(counter.counts().total(), 0u);
    EXPECT_EQ(value, patternValue(3 * kPageFrames + 5, 1));
    EXPECT_EQ(s->state(3), PageState::Resident);
    EXPECT_EQ(s->inFlightReaders(), 0);
}

// A pass over the thread's storage leaves it as it found it: the next pass starts with no
// registrations, no cached page and no memo.
TEST(SourceReadersRealTime, EachPassOverTheStorageStartsClean) {
    StreamTestEnv env;
    streamSettings().blockMiss = true;
    auto s = env.make(env.wav("R0/a.wav", frames(200000, 100)), false);
    drain(*env.ring);
    RenderScope storage;
    {
        RenderStatsScope scope(storage);
        EXPECT_EQ(s->readSample(100, 0), patternValue(100, 0));
        EXPECT_EQ(s->readSample(5 * kPageFrames, 0), 0.0f);
        EXPECT_EQ(s->readSample(5 * kPageFrames + 1, 0), 0.0f);
        EXPECT_EQ(scope.record().memoHits, 1u);
        EXPECT_EQ(scope.record().usedCount, 1u);
        EXPECT_EQ(s->inFlightReaders(), 1);
    }
    EXPECT_EQ(s->inFlightReaders(), 0);
    {
        RenderStatsScope scope(storage);
        EXPECT_EQ(scope.record().usedCount, 0u);
        EXPECT_EQ(scope.record().cacheSource, nullptr);
        EXPECT_EQ(scope.record().memoHits, 0u);
        EXPECT_EQ(s->readSample(5 * kPageFrames + 2, 0), 0.0f);
        EXPECT_EQ(scope.record().memoHits, 0u);  // a new pass: the miss is a miss again
        EXPECT_EQ(s->readSample(101, 0), patternValue(101, 0));
        EXPECT_EQ(s->inFlightReaders(), 1);
        {
            // A pass nested over the same storage takes a record of its own, which is no
            // real-time work: the guard reports it.
            fixtures::RealtimeViolationCounter counter;
            RealtimeSection section;
            RenderStatsScope inner(storage);
            EXPECT_NE(&inner.record(), &scope.record());
            EXPECT_EQ(inner.record().usedCount, 0u);
            EXPECT_GT(counter.counts().allocations, 0u);
        }
        EXPECT_EQ(scope.record().usedCount, 1u);
    }
    EXPECT_EQ(s->inFlightReaders(), 0);
}
