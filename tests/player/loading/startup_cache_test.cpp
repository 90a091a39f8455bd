#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "common/byte_order.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/hmac_sha256.h"
#include "platform/run_files.h"
#include "platform/reserved_range.h"
#include "player/loading/release_analysis.h"
#include "player/loading/sample_source_hooks.h"
#include "player/loading/startup_cache.h"
#include "player/loading/startup_cache_session.h"
#include "player/pages/page_cache.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/loading/scoped_sample_loading.h"
#include "tests/support/platform/scoped_run_files.h"
#include "tests/support/polling/child_process.h"
#include "tests/support/pages/stream_test_env.h"

using namespace sonnarius;
using namespace sonnarius::loading;
using namespace sonnarius::snstream;
using snstream::testing::StreamTestEnv;

namespace {

constexpr std::uint64_t kCachedFrames = 100000;  // seven pages

const std::vector<std::uint8_t>& cachedRecording() {
    static const auto pcm = fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, kCachedFrames, 7));
    return pcm;
}

// Where a cache file's records begin: after the header's three texts (the sample layout's identity,
// the organ's name and its sample root), each a length and its bytes, from byte 40 on.
std::size_t recordsStart(const std::string& cache) {
    std::size_t at = 40;
    for (int text = 0; text < 3; ++text) at += 4 + loadLe32(reinterpret_cast<const std::uint8_t*>(cache.data()) + at);
    return at;
}

samples::SampleKey keyOf(std::uint8_t seed) {
    samples::SampleKey k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + 31 * i);
    return k;
}

std::array<std::uint8_t, 32> secretOf(std::uint8_t seed) {
    std::array<std::uint8_t, 32> s{};
    s.fill(seed);
    return s;
}

// A sample root with two plain mains, a plain release and a WAX main, Sources built from it with
// the player's Source data provider, and a startup cache under test.
struct CacheTree : StreamTestEnv {
    CacheTree() {
        SampleSourceSetup setup;
        setup.waxKey = sampleKey;
        setup.sampleFormatWax = true;
        installSampleSourceHooks(setup);
        fixtures::WavSpec main;
        main.frames = kCachedFrames;
        main.loops = {{20000, 60000}};
        main.cue = 70000;
        main.unityNote = 60;
        wavFile("Rank/Main/60.wav", main, 1);
        main.loops = {{30000, 90000}};
        wavFile("Rank/Main/62.wav", main, 2);
        // A short release: its only page holds less than a page of audio.
        fixtures::WavSpec release;
        release.frames = 10000;
        release.cue = 4000;
        wavFile("Rank/R1/60.wav", release, 3);
        fixtures::WaxSpec wax;
        wax.pcm = cachedRecording();
        wax.key = sampleKey;
        fixtures::writeWax(sampleFile("Rank/Main/61.wax"), wax);
    }
    ~CacheTree() { pageCache().setStartupCacheSlots(nullptr); }

    std::filesystem::path root() const { return folder.path() / "samples"; }
    std::filesystem::path sampleFile(const std::string& relative) {
        const auto f = root() / relative;
        std::filesystem::create_directories(f.parent_path());
        return f;
    }
    void wavFile(const std::string& relative, fixtures::WavSpec spec, std::uint32_t seed) {
        spec.seed = seed;
        fixtures::writePcm24Wav(sampleFile(relative), spec);
    }
    StartupCacheSetup setup() const {
        StartupCacheSetup s;
        s.root = root();
        s.file = folder.path() / "cache" / "SonnariusStartup-wav.cache";
        s.identity = startupCacheIdentity("layout of the test organ");
        s.organName = "Test Organ";
        s.sampleKey = sampleKey;
        s.userSecret = secretOf(9);
        return s;
    }

    struct Built {
        std::vector<std::shared_ptr<Source>> sources;
        std::vector<const Source*> view() const {
            std::vector<const Source*> v;
            for (const auto& s : sources) v.push_back(s.get());
            return v;
        }
    };
    // The four Sources, served by `cache` when it is given.
    Built build(StartupCache* cache) {
        pageCache().setStartupCacheSlots(cache);
        Built b;
        b.sources.push_back(make(root() / "Rank/Main/60.wav", true));
        b.sources.push_back(make(root() / "Rank/Main/61.wax", true));
        b.sources.push_back(make(root() / "Rank/Main/62.wav", true));
        b.sources.push_back(make(root() / "Rank/R1/60.wav", false));
        pageCache().setStartupCacheSlots(nullptr);
        return b;
    }
    std::vector<StartupPhaseEntry> phases() const {
        StartupPhaseEntry e;
        e.mainFile = root() / "Rank/Main/60.wav";
        e.record.measurements[1] = {0.25, -0.5, 2.0, 300, 0.75};
        e.record.match.analysed = 1;
        e.record.match.gain = {0.5f, 0.8f, 1.0f};
        e.record.match.points[1] = {{1200, 0.9f}, {2400, 0.7f}};
        return {e};
    }
    // Saves a cache of freshly built Sources and gives back those Sources.
    Built saveFresh() {
        Built b = build(nullptr);
        StartupCache cache(setup());
        const auto sources = b.view();
        const auto p = phases();
        EXPECT_EQ(cache.save(sources, p), "");
        return b;
    }
    std::string cacheBytes() const { return fixtures::readWholeFile(setup().file); }
    void writeCache(const std::string& bytes) const { fixtures::writeWholeFile(setup().file, bytes); }
    // Rewrites the trailer so that an edit inside the file gets past the authentication and
    // reaches the parser's own checks.
    void reseal(std::string& bytes) const {
        const auto key = startupCacheHmacKey(sampleKey, secretOf(9));
        std::uint8_t code[32];
        ASSERT_TRUE(hmacSha256(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size() - 32, code));
        std::memcpy(bytes.data() + bytes.size() - 32, code, 32);
    }

    samples::SampleKey sampleKey = keyOf(5);
    fixtures::ScopedProcessServices services{nullptr, folder / base::kStartLogFileName};
};

void expectSamePages(const Source& a, const Source& b, const std::string& what) {
    ASSERT_EQ(a.pageCount(), b.pageCount()) << what;
    for (std::uint64_t p = 0; p < a.pageCount(); ++p) {
        EXPECT_EQ(a.isInitialResident(p), b.isInitialResident(p)) << what << " page " << p;
        ASSERT_EQ(a.pageData(p) == nullptr, b.pageData(p) == nullptr) << what << " page " << p;
        if (a.pageData(p) != nullptr) {
            EXPECT_EQ(std::memcmp(a.pageData(p), b.pageData(p), a.pageBytes()), 0) << what << " page " << p;
        }
    }
}

}  // namespace

TEST(StartupCache, RoundTripServesHeadersReadersPagesAndPhaseRecords) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    EXPECT_TRUE(cache.complete());
    EXPECT_EQ(cache.samples().size(), 4u);
    // The short release keeps only its audio; the page it is served into is zero after it and
    // holds no memory beyond the system pages of its audio.
    ASSERT_EQ(cache.samples().at("Rank/R1/60.wav").pages.count(0), 1u);
    EXPECT_EQ(cache.samples().at("Rank/R1/60.wav").pages.at(0).length, 10000u * 2 * 4);
    const CacheTree::Built cached = tree.build(&cache);
    ASSERT_NE(cached.sources[3]->pageData(0), nullptr);
    EXPECT_EQ(platform::residentBytes(cached.sources[3]->pageData(0), kFloatPageBytes), 20u * 4096);
    std::uint64_t initialPages = 0;
    for (std::size_t i = 0; i < fresh.sources.size(); ++i) {
        const Source& a = *fresh.sources[i];
        const Source& b = *cached.sources[i];
        const std::string what = a.path().string();
        EXPECT_EQ(b.frames(), a.frames()) << what;
        EXPECT_EQ(b.rate(), a.rate()) << what;
        EXPECT_EQ(b.cue(), a.cue()) << what;
        EXPECT_EQ(b.pitch(), a.pitch()) << what;
        EXPECT_EQ(b.loops(), a.loops()) << what;
        EXPECT_EQ(b.dataOffset(), a.dataOffset()) << what;
        EXPECT_EQ(b.hasReader(), a.hasReader()) << what;
        expectSamePages(a, b, what);
        for (std::uint64_t p = 0; p < a.pageCount(); ++p) initialPages += a.isInitialResident(p) ? 1 : 0;
    }
    EXPECT_EQ(cache.stats().metadataHits, 4u);
    EXPECT_EQ(cache.stats().readerRestores, 1u);
    EXPECT_EQ(cache.stats().pageHits, initialPages);
    // The restored WAX reader reads the same audio past the cached pages.
    EXPECT_EQ(cached.sources[1]->readSample(kCachedFrames - 1, 1), fresh.sources[1]->readSample(kCachedFrames - 1, 1));
    const auto phase = cache.findPhaseRecord(tree.root() / "Rank/Main/60.wav");
    ASSERT_TRUE(phase.has_value());
    EXPECT_EQ(*phase, tree.phases()[0].record);
    EXPECT_FALSE(cache.hasPhaseRecord(tree.root() / "Rank/Main/62.wav"));
    // The release analysis takes the cached record as it stands instead of measuring.
    SampleData main;
    main.source = cached.sources[0];
    main.rate = main.source->rate();
    main.channels = 2;
    main.pitch = 60;
    ReleaseMeasurements measurements;
    samples::ReleaseMatchData match;
    PhaseDataContext context;
    context.startupCache = &cache;
    EXPECT_EQ(preparePhaseData(main, tree.root() / "Rank/Main/60.wav", {nullptr, nullptr, nullptr}, {}, measurements,
                               match, context),
              PhaseDataOrigin::StartupCache);
    EXPECT_EQ(measurements, tree.phases()[0].record.measurements);
    EXPECT_EQ(match, tree.phases()[0].record.match);
}

TEST(StartupCache, PagesOfEncryptedSamplesAreNotStoredInTheClear) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    const std::string bytes = tree.cacheBytes();
    const auto pageText = [&](const Source& s) { return std::string(static_cast<const char*>(s.pageData(0)), 4096); };
    // The plain WAV's page is there as it is (so the search works); the WAX page is not.
    EXPECT_NE(bytes.find(pageText(*fresh.sources[0])), std::string::npos);
    EXPECT_EQ(bytes.find(pageText(*fresh.sources[1])), std::string::npos);
}

// Each refusal says which it was: one file serves every organ of a sample format, so a user who
// changes organ, settings folder or sample key meets these at a start, and a damaged file is told
// apart from them.
TEST(StartupCache, ForeignOrDamagedFilesMeanRebuildAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(StartupCacheSetup&, std::string&)> change;
        const char* failure;
    };
    const Case cases[] = {
        {"no file", [](StartupCacheSetup&, std::string& b) { b.clear(); }, "no cache file"},
        {"identity differs by one byte", [](StartupCacheSetup& s, std::string&) { s.identity.back() ^= 1; },
         "made for another sample layout of this organ"},
        {"other page format", [](StartupCacheSetup& s, std::string&) { s.pcm24Pages = true; }, "other page format"},
        {"other sample key", [](StartupCacheSetup& s, std::string&) { s.sampleKey[0] ^= 1; },
         "made with another sample key"},
        {"other user secret (another settings folder)",
         [](StartupCacheSetup& s, std::string&) { s.userSecret[31] ^= 1; }, "made with another settings folder"},
        {"the previous version's file", [](StartupCacheSetup&, std::string& b) { b[8] = 7; },
         "other cache version 7; this player writes version 8"},
        {"cut to the trailer", [](StartupCacheSetup&, std::string& b) { b = b.substr(b.size() - 32); },
         "the file's 32 bytes are too short to be a startup cache"},
        // Its header is whole but its identity cut off: too short, not an identity out of range.
        {"its first 100 bytes", [](StartupCacheSetup&, std::string& b) { b.resize(100); },
         "the file's 100 bytes are too short to be a startup cache"},
        {"an identity longer than any",
         [](StartupCacheSetup&, std::string& b) { b.replace(40, 4, "\xFF\xFF\x00\x00"); }, "identity out of range"},
        {"one byte short", [](StartupCacheSetup&, std::string& b) { b.pop_back(); },
         "authentication failed (damaged file)"},
        {"one byte more", [](StartupCacheSetup&, std::string& b) { b.push_back('x'); },
         "authentication failed (damaged file)"},
    };
    CacheTree tree;
    tree.saveFresh();
    const std::string good = tree.cacheBytes();
    for (const Case& c : cases) {
        StartupCacheSetup setup = tree.setup();
        std::string bytes = good;
        c.change(setup, bytes);
        if (bytes.empty())
            std::filesystem::remove(setup.file);
        else
            tree.writeCache(bytes);
        StartupCache cache(setup);
        EXPECT_FALSE(cache.load()) << c.name;
        EXPECT_EQ(cache.failure(), c.failure) << c.name;
        EXPECT_TRUE(cache.samples().empty()) << c.name;
        EXPECT_FALSE(cache.findPhaseRecord(tree.root() / "Rank/Main/60.wav")) << c.name;
    }
    // One byte changed anywhere before the trailer (here: every byte outside the page bytes and a
    // sample of those) or in the trailer.
    const std::size_t pagesFrom =
        good.find(std::string(static_cast<const char*>(tree.build(nullptr).sources[0]->pageData(0)), 64));
    ASSERT_NE(pagesFrom, std::string::npos);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < pagesFrom; ++i) positions.push_back(i);
    for (std::size_t i = pagesFrom; i < good.size(); i += 65521) positions.push_back(i);
    for (std::size_t i = good.size() - 32; i < good.size(); ++i) positions.push_back(i);
    tree.writeCache(good);
    // The byte is flipped in place and back, so that each case costs one authentication pass.
    const auto flip = [&](std::size_t at) {
        std::fstream file(tree.setup().file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        const char changed = static_cast<char>(good[at] ^ 0x40);
        file.write(&changed, 1);
    };
    const auto restore = [&](std::size_t at) {
        std::fstream file(tree.setup().file, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.write(&good[at], 1);
    };
    // Past the header (its names of the organ, settings folder and key), a changed byte is damage.
    const std::size_t headerEnd = recordsStart(good);
    for (std::size_t at : positions) {
        flip(at);
        StartupCache cache(tree.setup());
        ASSERT_FALSE(cache.load()) << "byte " << at;
        if (at >= headerEnd) {
            EXPECT_EQ(cache.failure(), "authentication failed (damaged file)") << "byte " << at;
        }
        restore(at);
    }
    StartupCache intact(tree.setup());
    EXPECT_TRUE(intact.load()) << intact.failure();
}

// A cache made for another organ says so, whichever way it differs: another sample layout, or the
// same layout in another folder (two organs written by one generator), whose files are none of
// the ones it was made from. Switching to such an organ and back said "3062 sample files changed
// since the save", as if the organ had been altered. A folder moved whole still serves: its files
// are the ones the cache was made from.
TEST(StartupCache, ACacheOfAnotherOrganSaysSo) {
    CacheTree tree;
    tree.saveFresh();
    const std::string madeFor = "made for another organ: Test Organ in " + organRootText(tree.root());
    const std::filesystem::path copy = tree.folder.path() / "other organ";
    std::filesystem::copy(tree.root(), copy, std::filesystem::copy_options::recursive);
    const struct {
        const char* name;
        std::filesystem::path root;
        std::string organName, identity;
    } cases[] = {
        {"the same layout in another folder", copy, "Other Organ", tree.setup().identity},
        {"the same layout in another folder, the same name", copy, "Test Organ", tree.setup().identity},
        {"another layout in another folder", copy, "Other Organ", startupCacheIdentity("another layout")},
    };
    for (const auto& c : cases) {
        StartupCacheSetup setup = tree.setup();
        setup.root = c.root;
        setup.organName = c.organName;
        setup.identity = c.identity;
        StartupCache cache(setup);
        EXPECT_FALSE(cache.load()) << c.name;
        EXPECT_EQ(cache.failure(), madeFor) << c.name;
        EXPECT_TRUE(cache.staleFiles().empty()) << c.name;
    }
    // Moved whole: the very files, under another root.
    const std::filesystem::path moved = tree.folder.path() / "moved";
    std::filesystem::rename(tree.root(), moved);
    StartupCacheSetup setup = tree.setup();
    setup.root = moved;
    StartupCache cache(setup);
    EXPECT_TRUE(cache.load()) << cache.failure();
    EXPECT_TRUE(cache.complete());
}

// The parser's own limits, shown with files that pass the authentication.
TEST(StartupCache, SealedRecordsBeyondTheLimitsMeanRebuild) {
    CacheTree tree;
    tree.saveFresh();
    const std::string good = tree.cacheBytes();
    // The first record (key order) is Rank/Main/60.wav with one loop.
    const std::size_t record = recordsStart(good);
    const std::size_t keyLength = loadLe32(reinterpret_cast<const std::uint8_t*>(good.data()) + record);
    ASSERT_EQ(good.substr(record + 4, keyLength), "Rank/Main/60.wav");
    const std::size_t fields = record + 4 + keyLength;
    const std::size_t pageCount = fields + 44 + 8 + 40 + 1;
    struct Case {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int width;
    };
    const std::uint64_t nan = [] {
        const double v = std::numeric_limits<double>::quiet_NaN();
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return bits;
    }();
    const Case cases[] = {
        {"sample records above 100,000", 16, 100001, 4},
        {"more sample records than written", 16, 5, 4},
        {"phase records above 100,000", 20, 100001, 4},
        {"key of 4097 bytes", record, 4097, 4},
        {"key past the end", record, 0xFFFFFFF0u, 4},
        {"frames 0", fields, 0, 8},
        {"frames above 2^64/6", fields, 0x2AAAAAAAAAAAAAABull, 8},
        {"rate 7999", fields + 8, 7999, 4},
        {"one channel", fields + 12, 1, 4},
        {"16 bits", fields + 24, 16, 4},
        {"cue at the end", fields + 28, kCachedFrames, 4},
        {"pitch not a number", fields + 32, nan, 8},
        {"257 loops", fields + 40, 257, 4},
        {"loop end past the frames", fields + 48, kCachedFrames, 4},
        {"loop start after its end", fields + 44, 70000, 4},
        {"file smaller than its audio", fields + 52, 100, 8},
        {"WAX flag 2", fields + 92, 2, 1},
        {"WAX flag set on a plain record", fields + 92, 1, 1},
        {"10,001 pages", pageCount, 10001, 4},
        {"page longer than 0x20000", pageCount + 8, 0x20001, 4},
        {"page length one byte short", pageCount + 8, 0x20000 - 1, 4},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + c.at;
        if (c.width == 8)
            storeLe64(p, c.value);
        else if (c.width == 4)
            storeLe32(p, static_cast<std::uint32_t>(c.value));
        else
            *p = static_cast<std::uint8_t>(c.value);
        tree.reseal(bytes);
        tree.writeCache(bytes);
        StartupCache cache(tree.setup());
        EXPECT_FALSE(cache.load()) << c.name;
        EXPECT_TRUE(cache.samples().empty()) << c.name;
    }
    // The unchanged file resealed still loads: the cases fail for their field alone.
    std::string same = good;
    tree.reseal(same);
    tree.writeCache(same);
    StartupCache cache(tree.setup());
    EXPECT_TRUE(cache.load()) << cache.failure();
}

TEST(StartupCache, AChangedSampleFileDropsItsRecordAndThePhaseRecordsThatUseIt) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"touched",
         [](const std::filesystem::path& f) {
             std::filesystem::last_write_time(f, std::filesystem::last_write_time(f) + std::chrono::seconds(3));
         }},
        {"resized",
         [](const std::filesystem::path& f) {
             const auto time = std::filesystem::last_write_time(f);
             std::filesystem::resize_file(f, std::filesystem::file_size(f) + 2);
             std::filesystem::last_write_time(f, time);
         }},
        {"replaced by a folder",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f);
             std::filesystem::create_directory(f);
         }},
        // As a restoring copy or touch -r leaves it: other audio, the same size and last-write time.
        {"rewritten in place, size and last-write time kept",
         [](const std::filesystem::path& f) {
             const auto time = std::filesystem::last_write_time(f);
             std::string bytes = fixtures::readWholeFile(f);
             for (std::size_t i = bytes.size() - 600; i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
             std::fstream file(f, std::ios::in | std::ios::out | std::ios::binary);
             file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
             file.close();
             std::filesystem::last_write_time(f, time);
         }},
        {"replaced by a copy of itself with its time",
         [](const std::filesystem::path& f) {
             const auto copy = f.string() + ".copy";
             std::filesystem::copy_file(f, copy);
             std::filesystem::last_write_time(copy, std::filesystem::last_write_time(f));
             std::filesystem::rename(copy, f);
         }},
    };
    for (const Case& c : cases) {
        for (const char* changed : {"Rank/Main/60.wav", "Rank/R1/60.wav"}) {
            CacheTree tree;
            tree.saveFresh();
            c.change(tree.root() / changed);
            StartupCache cache(tree.setup());
            const std::string what = std::string(c.name) + " " + changed;
            ASSERT_TRUE(cache.load()) << what << ": " << cache.failure();
            EXPECT_FALSE(cache.complete()) << what;
            EXPECT_EQ(cache.stats().staleRecords, 1u) << what;
            EXPECT_EQ(cache.samples().count(changed), 0u) << what;
            EXPECT_EQ(cache.samples().size(), 3u) << what;
            const std::filesystem::path releases[] = {tree.root() / "Rank/R1/60.wav"};
            EXPECT_FALSE(cache.hasPhaseRecord(tree.root() / "Rank/Main/60.wav", releases)) << what;
        }
    }
}

// What the cache keeps of a file is the file that was loaded: one moved over it after the load is
// not saved as the one these pages came from; and a Source the cache described reads its pages only
// from the file the cache found.
TEST(StartupCache, AFileReplacedAfterItsLoadIsNeitherSavedNorReadAsTheLoadedOne) {
    const auto replace = [](const std::filesystem::path& f) {
        const auto copy = f.string() + ".copy";
        std::filesystem::copy_file(f, copy);
        std::filesystem::rename(copy, f);
    };
    CacheTree tree;
    {
        const CacheTree::Built loaded = tree.build(nullptr);
        replace(tree.root() / "Rank/Main/60.wav");
        StartupCache cache(tree.setup());
        const auto sources = loaded.view();
        ASSERT_EQ(cache.save(sources, tree.phases()), "");
    }
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    EXPECT_EQ(cache.stats().staleRecords, 1u);
    EXPECT_EQ(cache.samples().count("Rank/Main/60.wav"), 0u);

    // Saved again from the file now there, the cache describes it; then it is replaced once more.
    tree.saveFresh();
    StartupCache again(tree.setup());
    ASSERT_TRUE(again.load()) << again.failure();
    ASSERT_TRUE(again.complete());
    const CacheTree::Built described = tree.build(&again);
    const Source& main = *described.sources[0];
    ASSERT_EQ(again.stats().metadataHits, 4u);
    replace(tree.root() / "Rank/Main/60.wav");
    const std::uint64_t page = 5;  // neither initial nor near a loop marker
    ASSERT_EQ(main.pageData(page), nullptr);
    ASSERT_TRUE(described.sources[0]->casState(page, PageState::Absent, PageState::Queued));
    EXPECT_FALSE(described.sources[0]->loadPage(page, nullptr));
    const UnreadableFiles::Figures figures = pageCache().unreadable.figures();
    EXPECT_EQ(figures.named, std::vector<std::string>{main.path().string()});
}

TEST(StartupCache, APageOfAnotherLengthIsNotServedAndTheSourceReadsItsFile) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    std::string bytes = tree.cacheBytes();
    const std::size_t record = recordsStart(bytes);
    const std::size_t keyLength = loadLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + record);
    const std::size_t pageCount = record + 4 + keyLength + 44 + 8 + 40 + 1;
    ASSERT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + pageCount), 1u);
    ASSERT_EQ(loadLe32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + pageCount + 8), kFloatPageBytes);
    // Page 0 of Rank/Main/60.wav stored with the PCM24 length in a float cache.
    storeLe32(reinterpret_cast<std::uint8_t*>(bytes.data()) + pageCount + 8, kPcm24PageBytes);
    bytes.erase(pageCount + 12 + kPcm24PageBytes, kFloatPageBytes - kPcm24PageBytes);
    tree.reseal(bytes);
    tree.writeCache(bytes);
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    const CacheTree::Built cached = tree.build(&cache);
    EXPECT_GE(cache.stats().pageMisses, 1u);
    expectSamePages(*fresh.sources[0], *cached.sources[0], "page of another length");
}

TEST(StartupCache, ADescribedWaxFileStillNeedsSampleFormatWax) {
    CacheTree tree;
    tree.saveFresh();
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    pageCache().hooks.sampleFormatWax.store(false);
    pageCache().setStartupCacheSlots(&cache);
    try {
        tree.make(tree.root() / "Rank/Main/61.wax", true);
        ADD_FAILURE() << "a WAX file was read as plain audio";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "WAX source without sampleformat=wax");
    }
    EXPECT_EQ(cache.stats().pageHits, 0u);
}

TEST(StartupCache, AFailedSaveKeepsThePreviousFileAndSaysWhy) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    const std::string before = tree.cacheBytes();
    StartupCache cache(tree.setup());
    const auto sources = fresh.view();
    std::string error;
    {
        fixtures::UnwritableFolder full(tree.setup().file.parent_path());  // the temporary file cannot be created
        error = cache.save(sources, {});
    }
    EXPECT_NE(error.find("cannot create a temporary file beside " + tree.setup().file.string()), std::string::npos)
        << error;
    EXPECT_EQ(tree.cacheBytes(), before);
}

// A save that was killed leaves its temporary file beside the cache: the next start removes it and
// says so once (five killed saves had left 916 MB that no start named). The cache is its save's own
// document: the run's other files (an input named as the cache) never take its place.
TEST(StartupCache, TheNextStartRemovesWhatAKilledSaveLeftAndSaysSo) {
    fixtures::ScopedRunFiles run;
    CacheTree tree;
    tree.saveFresh();
    const std::string before = tree.cacheBytes();
    platform::TemporaryFile killed;
    ASSERT_EQ(platform::createTemporaryBeside(tree.setup().file, platform::NewFileAccess::Shared, killed), "");
    ASSERT_EQ(::write(killed.descriptor, "half a cache", 12), 12);
    ::close(killed.descriptor);  // its writer is gone: no lock holds it
    {
        StartupCache cache(tree.setup());
        EXPECT_TRUE(cache.load());
    }
    EXPECT_FALSE(std::filesystem::exists(killed.path));
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"removed what a stopped run left while writing " +
                                                     tree.setup().file.string() + ": " +
                                                     killed.path.filename().string() + " (12 bytes)"}));
    EXPECT_EQ(tree.cacheBytes(), before);
    // A file a run reads as something else (noted at its start, before the cache is opened) is no
    // cache of it: not read, and never written.
    fixtures::ScopedRunFiles another;
    platform::noteInput("the organ project ", tree.setup().file);
    StartupCache cache(tree.setup());
    EXPECT_FALSE(cache.load());
    EXPECT_NE(cache.failure().find(tree.setup().file.string() + " is the organ project " + tree.setup().file.string()),
              std::string::npos)
        << cache.failure();
    EXPECT_NE(cache.save({}, {}), "");
    EXPECT_EQ(tree.cacheBytes(), before);
}

TEST(StartupCache, StartLogLinesSayHitOrWhyARebuildIsNeeded) {
    CacheTree tree;
    tree.saveFresh();
    fixtures::CurrentFolder here(tree.folder.path());
    {
        StartupCache cache(tree.setup());
        EXPECT_TRUE(loadStartupCacheLogged(cache));
    }
    // A sample file written in place with its last-write time put back is read again, and named.
    const auto sample = tree.root() / "Rank/Main/62.wav";
    const auto time = std::filesystem::last_write_time(sample);
    fixtures::writeWholeFile(sample, fixtures::readWholeFile(sample));
    std::filesystem::last_write_time(sample, time);
    {
        StartupCache cache(tree.setup());
        EXPECT_FALSE(loadStartupCacheLogged(cache) && cache.complete());
    }
    std::string bytes = tree.cacheBytes();
    bytes[bytes.size() - 40] ^= 1;
    tree.writeCache(bytes);
    {
        StartupCache cache(tree.setup());
        EXPECT_FALSE(loadStartupCacheLogged(cache));
    }
    const std::string log = fixtures::readWholeFile(tree.folder.path() / "SonnariusStart_v140.log");
    const auto hit = log.find("END startup cache: hit");
    const auto changed =
        log.find("startup cache: 1 sample file changed since the save, read again from the file: Rank/Main/62.wav\r\n");
    const auto reason = log.find("startup cache rejected: authentication failed (damaged file)");
    const auto rebuild = log.find("END startup cache: rebuild required");
    EXPECT_NE(log.find("BEGIN startup cache open/authentication"), std::string::npos) << log;
    ASSERT_NE(hit, std::string::npos) << log;
    ASSERT_NE(changed, std::string::npos) << log;
    ASSERT_NE(reason, std::string::npos) << log;
    ASSERT_NE(rebuild, std::string::npos) << log;
    EXPECT_LT(hit, changed);
    EXPECT_LT(changed, rebuild);
    EXPECT_LT(rebuild, reason);
}

TEST(StartupCache, TheUserSecretIsPrivateAndKeptAcrossStarts) {
    fixtures::TempFolder folder;
    std::string error;
    const auto first = loadOrCreateStartupCacheSecret(folder.path() / "settings", error);
    ASSERT_TRUE(first.has_value()) << error;
    const auto again = loadOrCreateStartupCacheSecret(folder.path() / "settings", error);
    ASSERT_TRUE(again.has_value()) << error;
    EXPECT_EQ(*first, *again);
    const auto file = folder.path() / "settings" / "startup-cache.secret";
    std::filesystem::permissions(file, std::filesystem::perms::group_read, std::filesystem::perm_options::add);
    EXPECT_FALSE(loadOrCreateStartupCacheSecret(folder.path() / "settings", error).has_value());
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
}

// Starts that make the secret at the same moment (two players, a player and a load-organ) all
// key their caches with one secret: the one whose secret was made first; the others read it. One
// start in ten lost the race, said "cannot create …: system error 17 (File exists)" (or found the
// file still empty) and ran without the cache.
TEST(StartupCache, StartsThatMakeTheSecretAtOnceAllReadTheOneMadeFirst) {
    fixtures::TempFolder folder;
    // Each child waits at a pipe until every child is there, makes or reads the secret, and
    // writes what it got into a file of its own (a failure: its error text).
    struct Start {
        int barrier = -1, opener = -1;
        std::filesystem::path settings, got;
    };
    constexpr int kStarts = 4;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto settings = folder / ("round-" + std::to_string(round)) / "Sonnarius";
        int barrier[2];
        ASSERT_EQ(::pipe(barrier), 0);
        std::vector<Start> starts(kStarts);
        std::vector<fixtures::ChildProcess> children;
        for (int i = 0; i < kStarts; ++i) {
            starts[static_cast<std::size_t>(i)] = {barrier[0], barrier[1], settings,
                                                   folder / ("got-" + std::to_string(round) + "-" + std::to_string(i))};
            const pid_t pid = platform::startChildWork(
                [](void* data) {
                    const auto& start = *static_cast<Start*>(data);
                    ::close(start.opener);
                    char none;
                    while (::read(start.barrier, &none, 1) < 0 && errno == EINTR) {
                    }
                    std::string error;
                    const auto secret = loadOrCreateStartupCacheSecret(start.settings, error);
                    const std::string got = secret ? std::string(secret->begin(), secret->end()) : error;
                    std::ofstream(start.got, std::ios::binary) << got;
                    return secret ? 0 : 1;
                },
                &starts[static_cast<std::size_t>(i)]);
            ASSERT_GT(pid, 0);
            children.emplace_back(pid);
        }
        ::close(barrier[0]);
        ::close(barrier[1]);
        for (fixtures::ChildProcess& child : children) EXPECT_EQ(child.wait(), 0);
        const std::string secret = fixtures::readWholeFile(settings / "startup-cache.secret");
        ASSERT_EQ(secret.size(), 32u);
        for (const Start& start : starts) EXPECT_EQ(fixtures::readWholeFile(start.got), secret) << start.got;
    }
}

TEST(StartupCache, KeysAndNames) {
    EXPECT_EQ(startupCacheKey("/organ/samples/", "/organ/samples/Rank/./Main/../Main/60.wav"), "Rank/Main/60.wav");
    EXPECT_EQ(startupCachePath("/r/cache", true), std::filesystem::path("/r/cache/SonnariusStartup-wax.cache"));
    EXPECT_EQ(startupCachePath("/r/cache", false), std::filesystem::path("/r/cache/SonnariusStartup-wav.cache"));
    const std::string id = startupCacheIdentity("abc");
    EXPECT_EQ(id, "explicit-samples-v5:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StartupCacheSession, WithAContainerMountedNothingIsReadOrWritten) {
    fixtures::TempFolder folder;
    fixtures::ScopedProcessServices services;
    fixtures::CurrentFolder here(folder.path());
    StartupCacheSessionSetup setup;
    setup.enabled = false;
    setup.root = folder.path();
    setup.file = folder.path() / "cache" / "SonnariusStartup-wav.cache";
    setup.secretFolder = folder.path() / "settings";
    StartupCacheSession session(setup);
    EXPECT_EQ(session.loadedCache(), nullptr);
    session.attach(pageCache());
    EXPECT_EQ(pageCache().hooks.startupCache.load(), nullptr);
    EXPECT_FALSE(session.deferReleasePages(folder.path() / "Main" / "060.wav"));
    const StartupCacheOutcome outcome = session.finish({});
    EXPECT_EQ(outcome.state, "off");
    EXPECT_EQ(outcome.csvStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(setup.file));
    EXPECT_FALSE(std::filesystem::exists(setup.secretFolder));  // not even the secret is made
    const std::string log = fixtures::readWholeFile(folder.path() / "SonnariusStart_v140.log");
    EXPECT_NE(log.find("startup cache: off (sample container mounted)"), std::string::npos) << log;
}

TEST(StartupCache, ASourceSavedWithoutPagesKeepsItsHeaderAndReadsItsPagesFromItsFile) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.build(nullptr);
    {
        StartupCache cache(tree.setup());
        const auto sources = fresh.view();
        const auto phases = tree.phases();
        const Source* release = fresh.sources[3].get();
        ASSERT_EQ(cache.save(sources, phases, std::span<const Source* const>(&release, 1)), "");
    }
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    EXPECT_TRUE(cache.samples().at("Rank/R1/60.wav").pages.empty());
    EXPECT_FALSE(cache.samples().at("Rank/Main/60.wav").pages.empty());
    const CacheTree::Built cached = tree.build(&cache);
    EXPECT_EQ(cache.stats().metadataHits, 4u);
    EXPECT_GE(cache.stats().pageMisses, 1u);
    for (std::size_t i = 0; i < fresh.sources.size(); ++i)
        expectSamePages(*fresh.sources[i], *cached.sources[i], fresh.sources[i]->path().string());
}

TEST(StartupCache, APageServedIntoARecycledBufferIsSilentAfterItsAudio) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    // Buffers that held other audio wait in the pool; the short release's page lands in one.
    PagePool& pool = pageCache().floatPages;
    std::vector<void*> dirty;
    for (int i = 0; i < 8; ++i) {
        dirty.push_back(pool.acquire());
        std::memset(dirty.back(), 0x7F, pool.bufferBytes());
    }
    for (void* b : dirty) pool.release(b);
    ASSERT_EQ(pool.freeCount(), dirty.size());
    const CacheTree::Built cached = tree.build(&cache);
    for (std::size_t i = 0; i < fresh.sources.size(); ++i)
        expectSamePages(*fresh.sources[i], *cached.sources[i], fresh.sources[i]->path().string());
}

// The load reads the file once, its pages into the buffers the Sources then take: what is served
// is what was authenticated, whatever happens to the file afterwards.
TEST(StartupCache, PagesAreServedFromTheOneReadOfTheFileThatWasAuthenticated) {
    CacheTree tree;
    const CacheTree::Built fresh = tree.saveFresh();
    const std::uint64_t fileBytes = std::filesystem::file_size(tree.setup().file);
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    EXPECT_EQ(cache.stats().fileReadBytes, fileBytes - 32);  // the trailer is read apart, uncounted
    tree.writeCache(std::string(fileBytes, 'x'));  // in place: the cache's open file sees it
    const CacheTree::Built cached = tree.build(&cache);
    EXPECT_GT(cache.stats().pageHits, 0u);
    EXPECT_EQ(cache.stats().pageMisses, 0u);
    EXPECT_EQ(cache.stats().fileReadBytes, fileBytes - 32);
    for (std::size_t i = 0; i < fresh.sources.size(); ++i)
        expectSamePages(*fresh.sources[i], *cached.sources[i], fresh.sources[i]->path().string());
}

TEST(StartupCache, TheCodeOfAFileOfSeveralPiecesIsTheCodeOfItsBytes) {
    fixtures::TempFolder folder;
    std::string bytes(9 * 1024 * 1024 + 123, '\0');  // two whole 4 MiB pieces and a short one
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto file = folder.path() / "big";
    fixtures::writeWholeFile(file, bytes);
    const auto key = startupCacheHmacKey(keyOf(3), secretOf(4));
    for (const std::uint64_t count : {std::uint64_t(bytes.size()), std::uint64_t(8 * 1024 * 1024), std::uint64_t(17)}) {
        std::array<std::uint8_t, 32> code{};
        ASSERT_TRUE(startupCacheHmac(file, count, key, code)) << count;
        std::uint8_t expected[32];
        ASSERT_TRUE(
            hmacSha256(key.data(), key.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), count, expected));
        EXPECT_EQ(std::memcmp(code.data(), expected, 32), 0) << count;
    }
    // Asking for more bytes than the file holds fails instead of hashing a short read.
    std::array<std::uint8_t, 32> code{};
    EXPECT_FALSE(startupCacheHmac(file, bytes.size() + 1, key, code));
}

// The cache file is read by a thread of its own that authenticates each window before the parse
// copies pages out of it. A file of many windows (the thread waits for the parse to give windows
// back) is served whole from the bytes that were authenticated, read once; a byte changed in its
// last window still fails it.
TEST(StartupCacheConcurrency, AFileOfManyWindowsIsServedFromTheWindowsThatWereAuthenticated) {
    CacheTree tree;
    fixtures::WavSpec main;
    main.frames = kCachedFrames;
    main.loops = {{20000, 60000}};
    main.cue = 70000;
    main.unityNote = 60;
    std::vector<std::shared_ptr<Source>> fresh;
    for (std::uint32_t i = 0; i < 12; ++i) {
        tree.wavFile("Long/Main/" + std::to_string(60 + i) + ".wav", main, 20 + i);
        fresh.push_back(tree.make(tree.root() / ("Long/Main/" + std::to_string(60 + i) + ".wav"), true));
    }
    std::vector<const Source*> view;
    for (const auto& s : fresh) view.push_back(s.get());
    {
        StartupCache cache(tree.setup());
        ASSERT_EQ(cache.save(view, {}), "");
    }
    constexpr std::uint64_t kWindow = 262144;
    const std::uint64_t fileBytes = std::filesystem::file_size(tree.setup().file);
    ASSERT_GT(fileBytes, 4 * kWindow + 32) << "more windows than the reading thread holds at once";
    StartupCache cache(tree.setup());
    ASSERT_TRUE(cache.load()) << cache.failure();
    EXPECT_TRUE(cache.complete());
    EXPECT_EQ(cache.stats().fileReadBytes, fileBytes - 32);
    EXPECT_EQ(cache.stats().refills, (fileBytes - 32 + kWindow - 1) / kWindow);
    pageCache().setStartupCacheSlots(&cache);
    std::vector<std::shared_ptr<Source>> cached;
    for (const auto& s : fresh) cached.push_back(tree.make(s->path(), true));
    pageCache().setStartupCacheSlots(nullptr);
    EXPECT_EQ(cache.stats().pageMisses, 0u);
    for (std::size_t i = 0; i < fresh.size(); ++i) expectSamePages(*fresh[i], *cached[i], fresh[i]->path().string());

    std::string bytes = tree.cacheBytes();
    bytes[bytes.size() - 40] ^= 1;
    tree.writeCache(bytes);
    StartupCache changed(tree.setup());
    EXPECT_FALSE(changed.load());
    EXPECT_NE(changed.failure().find("authentication failed"), std::string::npos) << changed.failure();
}
