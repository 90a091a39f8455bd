#include <gtest/gtest.h>

#include "platform/text.h"
#include "player/base/start_log.h"
#include "player/loading/rank_loading.h"
#include "player/organ/perspective_names.h"
#include "player/pages/page_cache.h"
#include "player/pages/render_scope.h"
#include "player/samples/wav_file.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"

using namespace sonnarius::base;
using namespace sonnarius::organ;
using namespace sonnarius::samples;

using namespace sonnarius::snstream;
using namespace sonnarius::loading;
using sonnarius::fixtures::WavLoop;
using sonnarius::fixtures::WavSpec;
using sonnarius::organ::OrganRank;

namespace {

// A small organ tree: one rank, files written on demand, layers per note and perspective.
struct TinyOrganTree {
    // A sample error goes to the start-up log and names the perspective's folder.
    sonnarius::fixtures::ScopedProcessServices services;
    sonnarius::fixtures::ScopedLoadedOrgan loaded;
    sonnarius::fixtures::TempFolder folder;
    OrganRank rank;
    std::vector<std::string> perspectives = {"close", "mid", "rear"};

    TinyOrganTree() {
        setStreamDefaults();
        rank.id = 1;
        rank.samplePath = "Principal 8";
    }
    // The stream service reads pages the test asked for after the test body: its threads end
    // here, while the start log they write to and the files they read still exist (on a busy
    // machine a late read found the log's owner gone and aborted, or wrote through its freed name).
    ~TinyOrganTree() { sonnarius::snstream::pageCache().stopService(); }
    TinyOrganTree(const TinyOrganTree&) = delete;
    TinyOrganTree& operator=(const TinyOrganTree&) = delete;
    // Writes a layer file and adds it to the rank.
    void layer(int note, const std::string& layer, int perspective, WavSpec spec) {
        if (spec.frames == 0) spec.frames = 3000;
        const std::string rel =
            rank.samplePath + "/" + perspectives[perspective] + "/" + layer + "/" + std::to_string(note) + ".wav";
        auto file = folder.path() / rel;
        std::filesystem::create_directories(file.parent_path());
        sonnarius::fixtures::writePcm24Wav(file, spec);
        rank.pipes[note].note = note;
        rank.pipes[note].layers[layer][perspectives[perspective]] = rel;
    }
    void fullSet(int note, int perspective, std::vector<WavLoop> loops = {{100, 2000}}, std::uint32_t rate = 48000) {
        WavSpec main;
        main.loops = loops;
        main.rate = rate;
        layer(note, "Main", perspective, main);
        for (const char* r : {"R0", "R1", "R2"}) {
            WavSpec rel;
            rel.rate = rate;
            layer(note, r, perspective, rel);
        }
    }
    std::map<int, sonnarius::loading::NoteSampleSets> load(bool damper, const std::string& word, std::uint32_t& rate) {
        sonnarius::loading::RankLoadRequest req;
        req.rank = &rank;
        req.sampleRoot = folder.path();
        req.perspectiveIds = perspectives;
        req.hasDamper = damper;
        req.choice = sonnarius::loading::streamingChoiceFor(word);
        loopedWithoutDamper.clear();
        req.loopedWithoutDamper = [this](int note) { loopedWithoutDamper.push_back(note); };
        req.organRate = rate;
        auto loaded = sonnarius::loading::loadRankSamples(req);
        rate = loaded.rate;
        return std::move(loaded.notes);
    }
    std::vector<int> loopedWithoutDamper;  // what the last load told
};

WavSpec looped() {
    WavSpec s;
    s.loops = {{100, 2000}};
    return s;
}

}  // namespace

TEST(SampleLoading, LayerRulesOverASmallOrganTree) {
    TinyOrganTree tree;
    tree.layer(36, "Main", 0, looped());
    tree.layer(36, "R0", 0, {});          // one release only: skipped
    tree.layer(37, "Main", 0, looped());  // main-only with a loop
    tree.layer(38, "Main", 0, {});        // main-only without loop or smpl
    WavSpec cueOnly;
    cueOnly.cue = 1500;
    tree.layer(43, "Main", 0, cueOnly);  // main-only with a cue marker and no loop
    tree.fullSet(39, 0);
    tree.fullSet(40, 0, {});  // full set whose main has no loop: dropped
    tree.fullSet(41, 0);
    WavSpec unlooped;
    tree.layer(41, "Tr", 0, unlooped);  // tremulant main without loop: dropped
    tree.layer(41, "RTr", 0, {});
    tree.layer(41, "Tr2", 0, looped());
    tree.layer(41, "RTr2", 0, {});
    tree.fullSet(42, 0);
    WavSpec otherRate = looped();
    otherRate.rate = 44100;
    tree.layer(42, "Tr", 0, otherRate);  // tremulant at another rate: dropped
    tree.layer(42, "RTr", 0, {});

    for (bool damper : {false, true}) {
        std::uint32_t rate = 0;
        auto notes = tree.load(damper, "allram", rate);
        EXPECT_EQ(rate, 48000u);
        EXPECT_FALSE(notes.count(36));
        EXPECT_EQ(notes.count(37) == 1, damper) << damper;
        EXPECT_EQ(notes.count(38) == 1, true);
        EXPECT_EQ(notes.count(43) == 1, damper) << damper;
        // Each looped Main-only pipe dropped for want of a damper is told, so the loader can say why.
        EXPECT_EQ(tree.loopedWithoutDamper, damper ? std::vector<int>{} : std::vector<int>({37, 43})) << damper;
        EXPECT_FALSE(notes.count(40));
        ASSERT_TRUE(notes.count(39));
        const sonnarius::loading::PipeSampleSet& full = *notes.at(39).sets[0];
        EXPECT_FALSE(full.mainOnly);
        EXPECT_TRUE((full.main.source == nullptr));
        EXPECT_EQ(sonnarius::loading::frameCount(full.r2), 3000u);
        const sonnarius::loading::PipeSampleSet& plain = *notes.at(38).sets[0];
        EXPECT_TRUE(plain.mainOnly);
        EXPECT_EQ(plain.main.pitch, 38.0);  // no smpl chunk: the MIDI note
        const sonnarius::loading::PipeSampleSet& trem = *notes.at(41).sets[0];
        EXPECT_EQ(trem.tremulant[0], nullptr);
        ASSERT_NE(trem.tremulant[1], nullptr);
        EXPECT_EQ(trem.tremulant[1]->main.loops.size(), 1u);
        EXPECT_EQ(notes.at(42).sets[0]->tremulant[0], nullptr);
    }
}

TEST(SampleLoading, RateAndChannelMismatchesFailWithTheirTexts) {
    {
        TinyOrganTree tree;
        tree.fullSet(40, 0);
        tree.fullSet(41, 0, {{100, 2000}}, 44100);
        std::uint32_t rate = 0;
        try {
            tree.load(true, "allram", rate);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Mixed sample rates are not supported");
        }
    }
    {
        TinyOrganTree tree;
        tree.fullSet(40, 0);
        WavSpec mono;
        mono.channels = 1;
        tree.layer(40, "R1", 0, mono);
        std::uint32_t rate = 0;
        try {
            tree.load(true, "allram", rate);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Release stereo/rate mismatch");
        }
    }
}

TEST(SampleLoading, StreamingWordDecidesWhichLayersAreSources) {
    struct Case {
        const char* word;
        bool mainStreamed, releaseStreamed;
    };
    for (const Case& c : {Case{"mainstream", true, true}, Case{"anything", true, true}, Case{"mainram", false, true},
                          Case{"allram", false, false}}) {
        TinyOrganTree tree;
        tree.fullSet(60, 0);
        std::uint32_t rate = 0;
        auto notes = tree.load(true, c.word, rate);
        const sonnarius::loading::PipeSampleSet& set = *notes.at(60).sets[0];
        EXPECT_EQ((set.main.source != nullptr), c.mainStreamed) << c.word;
        EXPECT_EQ((set.r0.source != nullptr), c.releaseStreamed) << c.word;
        EXPECT_EQ(sonnarius::loading::frameCount(set.main), 3000u) << c.word;
    }
}

TEST(SampleLoading, MergeSharesPerspectivesWithEqualLoops) {
    sonnarius::loading::NoteSampleSets note;
    auto set = [](std::vector<SourceLoop> loops) {
        auto s = std::make_unique<sonnarius::loading::PipeSampleSet>();
        s->main.loops = std::move(loops);
        return s;
    };
    note.sets[0] = set({{10, 20}});
    note.sets[1] = set({{10, 20}});
    note.sets[2] = set({{10, 21}});
    sonnarius::loading::mergeIdenticalPerspectiveSets(note);
    EXPECT_EQ(note.count, 3);
    EXPECT_EQ(note.map, (std::array<int, 3>{0, 0, 2}));
    sonnarius::loading::NoteSampleSets sparse;
    sparse.sets[1] = set({});
    sparse.sets[2] = set({});
    sonnarius::loading::mergeIdenticalPerspectiveSets(sparse);
    EXPECT_EQ(sparse.count, 2);
    EXPECT_EQ(sparse.map, (std::array<int, 3>{-1, 1, 1}));  // no loops on both sides compare equal
    sonnarius::loading::PipeSampleSet pipe;
    EXPECT_THROW(sonnarius::loading::attachTremulantSamples(pipe, 2, {}, {}), std::out_of_range);
}

TEST(SampleLoading, FailingLayerWritesOneSampleErrorLine) {
    TinyOrganTree tree;
    sonnarius::fixtures::CurrentFolder cwd(tree.folder.path());
    tree.fullSet(60, 0);
    WavSpec bad;
    bad.channels = 1;
    bad.bits = 16;
    tree.layer(60, "R2", 0, bad);
    const auto file = tree.folder.path() / tree.rank.pipes[60].layers["R2"]["close"];
    std::uint32_t rate = 0;
    EXPECT_THROW(tree.load(true, "mainstream", rate), std::runtime_error);
    const std::wstring expected = L"Sample error: Expected PCM24 stereo WAV\nRegister: Principal 8 | Perspective: " +
                                  sonnarius::utf8ToWide(sonnarius::organ::perspectiveFolderNames.nameAt(0)) +
                                  L" | Note: C4 (MIDI 60) | Layer: R2\nFile: " + sonnarius::utf8ToWide(file.string());
    EXPECT_EQ(sonnarius::base::startupErrorState().lastError, expected);
    const std::string log = sonnarius::fixtures::readWholeFile(tree.folder.path() / sonnarius::base::kStartLogFileName);
    std::size_t lines = 0;
    for (std::size_t at = log.find("SAMPLE ERROR: "); at != std::string::npos; at = log.find("SAMPLE ERROR: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST(SampleLoading, UnplayableLoopsAreRefusedAtLoadWithALineNamingRankAndPipe) {
    TinyOrganTree tree;
    sonnarius::fixtures::CurrentFolder cwd(tree.folder.path());
    tree.fullSet(60, 0, {{0, 2000}});               // "loop-at-zero": the first choice cannot crossfade
    tree.fullSet(61, 0, {{0, 2500}, {100, 2000}});  // the loop that ends last starts at zero
    tree.fullSet(62, 0, {{0, 1000}, {100, 2000}});  // a loop at zero that is never chosen first: kept
    tree.fullSet(63, 0);
    tree.layer(63, "Tr", 0, [] {
        WavSpec s;
        s.loops = {{0, 2000}};
        return s;
    }());
    tree.layer(63, "RTr", 0, {});
    std::uint32_t rate = 0;
    const auto notes = tree.load(false, "allram", rate);
    EXPECT_FALSE(notes.count(60));
    EXPECT_FALSE(notes.count(61));
    ASSERT_TRUE(notes.count(62));
    ASSERT_TRUE(notes.count(63));  // only its tremulant layer is refused
    EXPECT_FALSE(notes.at(63).sets[0]->tremulant[0]);
    EXPECT_FALSE(sonnarius::base::startupErrorFlag());  // the organ still loads

    const std::string log = sonnarius::fixtures::readWholeFile(tree.folder.path() / sonnarius::base::kStartLogFileName);
    const std::string perspective = sonnarius::organ::perspectiveFolderNames.nameAt(0);
    for (const auto& [note, layer] : std::vector<std::pair<std::string, std::string>>{
             {"C4 (MIDI 60)", "Main"}, {"C#4 (MIDI 61)", "Main"}, {"D#4 (MIDI 63)", "Tr"}}) {
        const std::string line =
            "Sample refused: cannot crossfade at loop markers | Register: Principal 8 | Perspective: " + perspective +
            " | Note: " + note + " | Layer: " + layer + " | File: ";
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(log.find("MIDI 62"), std::string::npos);
}

TEST(SampleLoading, FrameRangeServesContiguousFramesWhereItMay) {
    TinyOrganTree tree;
    WavSpec spec = looped();
    spec.frames = 20000;
    tree.layer(60, "Main", 0, spec);
    const auto file = tree.folder.path() / tree.rank.pipes[60].layers["Main"]["close"];
    sonnarius::loading::SampleData resident = sonnarius::samples::readWavV01(file);
    auto [rp, rn] = sonnarius::loading::frameRange(resident, 19990, 100);
    ASSERT_NE(rp, nullptr);
    EXPECT_EQ(rn, 10u);
    EXPECT_EQ(rp[1], sonnarius::fixtures::patternValue(19990, 1));
    EXPECT_EQ(sonnarius::loading::frameRange(resident, 20000, 1).first, nullptr);
    EXPECT_EQ(sonnarius::loading::frameRange(resident, 0, 0).first, nullptr);

    sonnarius::loading::SampleData streamed = sonnarius::loading::openStreamedMain(file, false);
    RenderStatsScope scope;
    // Page 0 is resident, but the thread has not read it yet: frame by frame.
    EXPECT_EQ(sonnarius::loading::frameRange(streamed, 100, 50).first, nullptr);
    streamed.source->readSample(100, 0);
    auto [sp, sn] = sonnarius::loading::frameRange(streamed, 16000, 1000);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sn, 384u);  // to the end of the page
    EXPECT_EQ(sp[0], sonnarius::fixtures::patternValue(16000, 0));
    EXPECT_EQ(sonnarius::loading::frameRange(streamed, 16384, 10).first, nullptr);
}
