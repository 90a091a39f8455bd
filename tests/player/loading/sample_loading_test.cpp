#include <gtest/gtest.h>

#include <functional>

#include "platform/text.h"
#include "player/base/start_log.h"
#include "player/loading/rank_loading.h"
#include "player/pages/page_cache.h"
#include "player/pages/render_scope.h"
#include "player/samples/wav_file.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/faulty_wavs.h"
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
    sonnarius::fixtures::TempFolder folder;
    // A sample error goes to the start-up log, in the tree's folder, and names the perspective's folder.
    sonnarius::fixtures::ScopedProcessServices services{nullptr, folder / sonnarius::base::kStartLogFileName};
    sonnarius::fixtures::ScopedLoadedOrgan loaded;
    OrganRank rank;
    // The organ's perspectives: a recording's is named by the folder, whichever its index.
    std::vector<sonnarius::organ::OrganPerspective> perspectives = {
        {"close", "Close", "Close"}, {"mid", "Mid", "Middle"}, {"rear", "Rear", "Rear"}};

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
            rank.samplePath + "/" + perspectives[perspective].id + "/" + layer + "/" + std::to_string(note) + ".wav";
        auto file = folder.path() / rel;
        std::filesystem::create_directories(file.parent_path());
        sonnarius::fixtures::writePcm24Wav(file, spec);
        rank.pipes[note].note = note;
        rank.pipes[note].layers[layer][perspectives[perspective].id] = rel;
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
        req.perspectives = perspectives;
        const std::map<int, sonnarius::organ::DamperSettings> dampers = {{rank.id, {}}};
        if (damper) req.dampers = &dampers;
        req.choice = sonnarius::loading::streamingChoiceFor(word);
        loopedWithoutDamper.clear();
        req.loopedWithoutDamper = [this](int note) { loopedWithoutDamper.push_back(note); };
        incompleteReleases.clear();
        req.incompleteReleases = [this](int note, int perspective, const std::string& listed) {
            incompleteReleases.push_back(std::to_string(note) + " " + perspectives[std::size_t(perspective)].id + " " +
                                         listed);
        };
        req.organRate = rate;
        auto loaded = sonnarius::loading::loadRankSamples(req);
        rate = loaded.rate;
        return std::move(loaded.notes);
    }
    std::vector<int> loopedWithoutDamper;         // what the last load told
    std::vector<std::string> incompleteReleases;  // likewise: "<note> <perspective> <releases listed>"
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
    tree.layer(36, "R0", 0, {});  // one release only: skipped, and told
    tree.layer(44, "Main", 1, looped());
    tree.layer(44, "R0", 1, {});  // two of three: likewise
    tree.layer(44, "R2", 1, {});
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
        // Each pipe left out for releases it lists only some of is told, with what it lists.
        EXPECT_FALSE(notes.count(44));
        EXPECT_EQ(tree.incompleteReleases, (std::vector<std::string>{"36 close R0", "44 mid R0, R2"})) << damper;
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

// Every refusal names the file at fault. A pipe's recordings are stereo whether they load resident
// or streamed: one decision, with one text, in every loading mode (a mono Main loaded resident was
// dropped without a word).
TEST(SampleLoading, RateAndChannelMismatchesFailNamingTheFile) {
    struct Case {
        const char* name;
        std::function<void(TinyOrganTree&)> build;
        const char* layer;  // the file named
        int note;
        std::string message;  // "<file>" and "<main>" stand for the paths
    };
    WavSpec mono = looped();
    mono.channels = 1;
    const Case cases[] = {
        {"mixed main rates",
         [](TinyOrganTree& t) {
             t.fullSet(40, 0);
             t.fullSet(41, 0, {{100, 2000}}, 44100);
         },
         "Main", 41,
         "Mixed sample rates are not supported: <file> is recorded at 44100 Hz, the recordings loaded before it at "
         "48000 Hz"},
        {"release at another rate",
         [](TinyOrganTree& t) {
             t.fullSet(40, 0);
             WavSpec other;
             other.rate = 44100;
             t.layer(40, "R1", 0, other);
         },
         "R1", 40,
         "Release stereo/rate mismatch: <file> has 2 channels at 44100 Hz; its Main <main> has 2 at 48000 Hz"},
        {"mono release",
         [&](TinyOrganTree& t) {
             t.fullSet(40, 0);
             t.layer(40, "R1", 0, mono);
         },
         "R1", 40, "Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 1 channel, 48000 Hz"},
        {"mono main of a full set",
         [&](TinyOrganTree& t) {
             t.fullSet(40, 0);
             t.layer(40, "Main", 0, mono);
         },
         "Main", 40, "Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 1 channel, 48000 Hz"},
        {"mono Main-only pipe", [&](TinyOrganTree& t) { t.layer(40, "Main", 0, mono); }, "Main", 40,
         "Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 1 channel, 48000 Hz"},
    };
    for (const Case& c : cases) {
        for (const char* word : {"allram", "mainram", "mainstream"}) {
            TinyOrganTree tree;
            c.build(tree);
            const auto fileOf = [&](const char* layer) {
                return (tree.folder.path() / tree.rank.pipes[c.note].layers[layer]["close"]).string();
            };
            std::string expected = c.message;
            for (const auto& [mark, layer] : {std::pair{"<file>", c.layer}, std::pair{"<main>", "Main"}})
                if (const auto at = expected.find(mark); at != std::string::npos)
                    expected.replace(at, std::string(mark).size(), fileOf(layer));
            std::uint32_t rate = 0;
            const std::string what = std::string(c.name) + " " + word;
            try {
                tree.load(true, word, rate);
                ADD_FAILURE() << what << ": no error";
            } catch (const SampleLayerError& e) {
                // A layer's own refusal: its text, and the sample error naming pipe, layer and file.
                EXPECT_EQ(e.what(), expected) << what;
                EXPECT_NE(e.report().find("Layer: " + std::string(c.layer) + "\nFile: " + fileOf(c.layer)),
                          std::string::npos)
                    << what << ": " << e.report();
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), expected) << what;
            }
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

// One faulty recording, one finding: every loader of a layer (resident and streamed, as a Main and
// as a release) says what it found in the same text, after its own reader's words (the resident
// reader's are those sntool wav-info prints).
TEST(SampleLoading, EveryLoaderRefusesAFaultyRecordingInItsReadersWords) {
    for (const sonnarius::fixtures::FaultyWav& faulty : sonnarius::fixtures::faultyWavs()) {
        SCOPED_TRACE(faulty.what);
        TinyOrganTree tree;
        sonnarius::fixtures::CurrentFolder cwd(tree.folder.path());
        const auto file = tree.folder.path() / "Principal 8" / "close" / "Main" / "060.wav";
        std::filesystem::create_directories(file.parent_path());
        sonnarius::fixtures::writeWholeFile(file, std::string(faulty.bytes.begin(), faulty.bytes.end()));
        const std::string resident = faulty.messageFor(file, sonnarius::fixtures::WavReader::resident);
        const std::string streamed = faulty.messageFor(file, sonnarius::fixtures::WavReader::streamed);
        const auto refusal = [&](bool streamed, bool isMain) {
            SampleLayerContext ctx;
            ctx.streamMain = ctx.streamRelease = streamed;
            ctx.rankFolder = tree.folder.path() / "Principal 8";
            ctx.midiNote = 60;
            try {
                loadSampleLayer(ctx, file, isMain ? "Main" : "R0", isMain, false);
            } catch (const SampleLayerError& e) {
                return std::string(e.what());
            }
            return std::string("loaded");
        };
        EXPECT_EQ(refusal(false, true), resident) << "resident Main";
        EXPECT_EQ(refusal(true, true), streamed) << "streamed Main";
        EXPECT_EQ(refusal(false, false), resident) << "resident release";
        EXPECT_EQ(refusal(true, false), streamed) << "streamed release";
        try {
            readWavV01(file);
            ADD_FAILURE() << "wav-info's reader took it";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), resident) << "wav-info's reader";
        }
    }
}

// A recording loaded but left out is never dropped in silence: each says why, naming its file,
// through the request's callback (the player's start log and terminal, sntool's standard error).
TEST(SampleLoading, RecordingsLeftOutSayWhyNamingTheirFile) {
    TinyOrganTree tree;
    sonnarius::fixtures::CurrentFolder cwd(tree.folder.path());
    tree.fullSet(60, 0, {});  // a Main with releases but no loop
    tree.fullSet(61, 0);
    tree.layer(61, "Tr", 0, looped());  // a tremulant recording without its release RTr
    tree.fullSet(62, 0);
    tree.layer(62, "Tr", 0, {});  // a tremulant pair whose recording has no loop
    tree.layer(62, "RTr", 0, {});
    tree.fullSet(63, 0);
    WavSpec other = looped();
    other.rate = 44100;
    tree.layer(63, "Tr", 0, other);  // a tremulant pair at another rate
    tree.layer(63, "RTr", 0, {});
    for (const char* word : {"allram", "mainstream"}) {
        SCOPED_TRACE(word);
        std::vector<std::string> said;
        sonnarius::loading::RankLoadRequest req;
        req.rank = &tree.rank;
        req.sampleRoot = tree.folder.path();
        req.perspectives = tree.perspectives;
        req.choice = sonnarius::loading::streamingChoiceFor(word);
        req.layerRefused = [&](const std::string& line) { said.push_back(line); };
        const auto notes = sonnarius::loading::loadRankSamples(req).notes;
        EXPECT_FALSE(notes.count(60));
        ASSERT_TRUE(notes.count(61) && notes.count(62) && notes.count(63));
        for (const int note : {61, 62, 63}) EXPECT_FALSE(notes.at(note).sets[0]->tremulant[0]) << note;
        const auto fileOf = [&](int note, const char* layer) {
            return (tree.folder.path() / tree.rank.pipes[note].layers[layer]["close"]).string();
        };
        const std::string perspective = "Close";
        const auto line = [&](const std::string& why, int note, const char* layer) {
            return "Sample refused: " + why + " | Register: Principal 8 | Perspective: " + perspective +
                   " | Note: " + sonnarius::wideToUtf8(midiNoteName(note)) + " | Layer: " + layer +
                   " | File: " + fileOf(note, layer);
        };
        EXPECT_EQ(said, (std::vector<std::string>{
                            line("a Main with releases has no loop to sustain on", 60, "Main"),
                            line("a tremulant pair without its RTr", 61, "Tr"),
                            line("a tremulant recording without loops", 62, "Tr"),
                            line("a tremulant recording at 44100 Hz, its pipe's Main at 48000 Hz", 63, "Tr"),
                        }));
    }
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
    // A release is streamed in this mode: the streamed reader's words.
    const std::wstring expected =
        L"Sample error: Expected PCM24 stereo WAV: " + sonnarius::utf8ToWide(file.string()) +
        L" holds 16-bit integer PCM, 1 channel, 48000 Hz\nRegister: Principal "
        L"8 "
        L"| Perspective: " +
        L"Close" + L" | Note: C4 (MIDI 60) | Layer: R2\nFile: " + sonnarius::utf8ToWide(file.string());
    EXPECT_EQ(sonnarius::base::startupErrorState().lastError, expected);
    const std::string log = sonnarius::fixtures::readWholeFile(tree.folder.path() / sonnarius::base::kStartLogFileName);
    std::size_t lines = 0;
    for (std::size_t at = log.find("SAMPLE ERROR: "); at != std::string::npos; at = log.find("SAMPLE ERROR: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

// A recording is named by its own perspective's folder, as the organ gives it: the second
// perspective of an organ recorded close and rear is "Rear", in every program (load-organ and
// export said "Mid", the name of a second perspective in general).
TEST(SampleLoading, ARecordingIsNamedByItsPerspectivesFolder) {
    TinyOrganTree tree;
    tree.perspectives = {{"close", "Close", "Close"}, {"rear", "Rear", "Far"}};
    sonnarius::fixtures::CurrentFolder cwd(tree.folder.path());
    tree.fullSet(60, 0);
    tree.fullSet(60, 1);
    WavSpec bad;
    bad.channels = 1;
    tree.layer(60, "R2", 1, bad);
    std::uint32_t rate = 0;
    try {
        tree.load(true, "allram", rate);
        ADD_FAILURE() << "a mono release loads";
    } catch (const sonnarius::loading::SampleLayerError& e) {
        EXPECT_NE(e.report().find("| Perspective: Rear | Note: C4 (MIDI 60) | Layer: R2"), std::string::npos)
            << e.report();
    }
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
    const std::string perspective = "Close";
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
