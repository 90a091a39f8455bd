#include <gtest/gtest.h>

#include "player/loading/release_analysis.h"
#include "player/loading/rank_loading.h"
#include "player/pages/page_cache.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"

using namespace sonnarius;
using namespace sonnarius::loading;

// A rank of one full set with a tremulant pair, streamed: the loader prepares the phase data of
// the set and of the pair, and the releases settle their cue pages.
TEST(PhaseDataLoading, SetsAndTremulantPairsGetTheirPhaseDataAndReleasesTheirCuePages) {
    fixtures::ScopedProcessServices services;
    fixtures::ScopedLoadedOrgan loaded;
    fixtures::TempFolder folder;
    snstream::setStreamDefaults();
    organ::OrganRank rank;
    rank.id = 1;
    rank.samplePath = "P8";
    for (const char* layer : {"Main", "R0", "R1", "R2", "Tr", "RTr"}) {
        const bool main = std::string(layer) == "Main" || std::string(layer) == "Tr";
        fixtures::WavSpec spec;
        spec.frames = 70000;
        if (main) spec.loops = {{20000, 60000}};
        spec.unityNote = 60;
        spec.cue = main ? 0 : 40000;
        spec.seed = static_cast<std::uint32_t>(layer[0] + layer[1]);
        const std::string rel = std::string("P8/close/") + layer + "/60.wav";
        std::filesystem::create_directories((folder.path() / rel).parent_path());
        fixtures::writePcm24Wav(folder.path() / rel, spec);
        rank.pipes[60].note = 60;
        rank.pipes[60].layers[layer]["close"] = rel;
    }
    PhaseDataContext context;  // no startup cache: the analysis runs and R2 keeps its cue page
    PhaseDataCounts counts;
    RankLoadRequest request;
    request.rank = &rank;
    request.sampleRoot = folder.path();
    request.perspectives = {{"close", "Close", "Close"}};
    request.choice = streamingChoiceFor("mainstream");
    request.phaseData = &context;
    request.phaseCounts = &counts;
    const auto notes = loadRankSamples(request).notes;
    ASSERT_EQ(notes.count(60), 1u);
    const PipeSampleSet& set = *notes.at(60).sets[0];
    EXPECT_EQ(counts.analysed, 2u);
    EXPECT_EQ(set.match.analysed, 1);
    for (int i = 0; i < 3; ++i) EXPECT_GT(set.phase[i].windowFrames, 0u) << i;
    ASSERT_NE(set.tremulant[0], nullptr);
    EXPECT_EQ(set.tremulant[0]->match.analysed, 1);
    EXPECT_GT(set.tremulant[0]->phase[0].windowFrames, 0u);
    // The pair's release stands for R0; the set's R1 and R2 are analysed against the pair's main
    // too, so every release of a tremulant note has its measured window.
    for (int i = 1; i < 3; ++i) EXPECT_GT(set.tremulant[0]->phase[i].windowFrames, 0u) << i;
    // The cue page (page 2 of 70,000 frames with the cue at 40,000): R2 keeps it, R0 gives its
    // initial pages up.
    EXPECT_NE(set.r2.source->pageData(2), nullptr);
    EXPECT_EQ(set.r0.source->pageData(2), nullptr);
}
