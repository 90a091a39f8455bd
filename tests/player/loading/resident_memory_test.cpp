// The memory a load that keeps recordings in memory will take, known before it loads, and the
// refusal of one the memory cannot hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/loading/rank_loading.h"
#include "player/loading/release_analysis.h"
#include "player/loading/resident_memory.h"
#include "player/pages/initial_pages.h"
#include "player/pages/page_cache.h"
#include "player/pages/source.h"
#include "player/pages/stream_options.h"
#include "tests/support/common/pcm24_wav.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

using namespace sonnarius;
using sonnarius::fixtures::WavSpec;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Two ranks of full sets with a tremulant pair in two perspectives, each recording of its own
// length, and a layer the loader does not take; the second rank names the first rank's files.
struct ResidentOrgan {
    fixtures::TempFolder folder;
    organ::Organ organ;

    ResidentOrgan() {
        snstream::setStreamDefaults();
        organ.perspectives = {{"close", "Close", "Close"}, {"rear", "Rear", "Rear"}};
        std::uint64_t frames = 3000;
        organ::OrganRank& first = organ.ranks[1];
        first.id = 1;
        first.samplePath = "P8";
        for (int note : {36, 48}) {
            for (const auto& perspective : organ.perspectives) {
                for (const char* layer : {"Main", "R0", "R1", "R2", "Tr", "RTr", "Noise"}) {
                    WavSpec spec;
                    spec.frames = frames += 500;
                    if (std::string(layer) == "Main" || std::string(layer) == "Tr") spec.loops = {{100, 2000}};
                    const std::string rel = "P8/" + perspective.id + "/" + layer + "/" + std::to_string(note) + ".wav";
                    std::filesystem::create_directories((folder / rel).parent_path());
                    fixtures::writePcm24Wav(folder / rel, spec);
                    first.pipes[note].note = note;
                    first.pipes[note].layers[layer][perspective.id] = rel;
                }
            }
        }
        organ::OrganRank& second = organ.ranks[2];
        second = first;
        second.id = 2;
    }
    ~ResidentOrgan() { snstream::pageCache().stopService(); }

    // What the loader holds in memory when it loads rank `id` so, its releases analysed as every
    // program loads them: every resident layer's floats and the pages the streamed ones keep.
    std::uint64_t loadedBytes(std::int32_t id, const loading::StreamingChoice& choice, std::size_t perspectives = 2) {
        return heldBytes(organ, folder.path(), id, choice, perspectives);
    }

    static std::uint64_t heldBytes(const organ::Organ& organ, const std::filesystem::path& root, std::int32_t id,
                                   const loading::StreamingChoice& choice, std::size_t perspectives) {
        loading::RankLoadRequest request;
        request.rank = &organ.ranks.at(id);
        request.sampleRoot = root;
        request.perspectives.assign(organ.perspectives.begin(), organ.perspectives.begin() + perspectives);
            request.choice = choice;
        loading::ReleaseAnalysisScratch scratch;
        loading::PhaseDataContext phase;
        phase.scratch = &scratch;
        request.phaseData = &phase;
        const loading::RankSamples loaded = loading::loadRankSamples(request);
        std::uint64_t bytes = 0;
        // Floats of a resident layer; the buffers of the pages a streamed one holds.
        const auto count = [&bytes](const loading::SampleData& d) {
            if (!d.source) {
                bytes += d.frames.size() * sizeof(float);
                return;
            }
            for (std::uint64_t p = 0; p < d.source->pageCount(); ++p)
                if (d.source->pageData(p) != nullptr)
                    bytes += snstream::pageMemoryBytes(d.source->frames(), p, d.source->channels(),
                                                       d.source->pcm24Pages());
        };
        for (const auto& [note, sets] : loaded.notes)
            for (const auto& set : sets.sets) {
                if (!set) continue;
                for (const loading::SampleData* d : {&set->main, &set->r0, &set->r1, &set->r2}) count(*d);
                for (const auto& pair : set->tremulant)
                    if (pair) {
                        count(pair->main);
                        count(pair->release);
                    }
            }
        return bytes;
    }
};

}  // namespace

// The estimate is what the loader then holds, to the recordings' headers: the layers each choice
// keeps in memory (none when everything streams, the mains and tremulant mains for mainram), only
// the ranks and perspectives the load takes, the tremulant pairs when asked, each rank's copy of a
// shared file, never a layer the loader does not take.
TEST(ResidentMemory, TheEstimateIsWhatTheLoaderHolds) {
    ResidentOrgan o;
    const loading::StreamingChoice mainstream = loading::streamingChoiceFor("mainstream"),
                                   mainram = loading::streamingChoiceFor("mainram"),
                                   allram = loading::streamingChoiceFor("allram");
    const std::uint64_t allOne = o.loadedBytes(1, allram);
    const std::uint64_t mainsOne = o.loadedBytes(1, mainram);
    const std::uint64_t allOneClose = o.loadedBytes(1, allram, 1);
    ASSERT_GT(mainsOne, 0u);
    ASSERT_GT(allOne, mainsOne);
    struct Case {
        const char* name;
        loading::ResidentLoad load;
        std::uint64_t loaded;
    };
    const auto onlyRank = [](std::int32_t id) { return [id](std::int32_t rank) { return rank == id; }; };
    const std::vector<Case> cases = {
        {"mainstream", {mainstream, 3, {}, true}, 0},
        {"mainram", {mainram, 3, {}, true}, 2 * mainsOne},
        {"allram", {allram, 3, {}, true}, 2 * allOne},
        {"allram, the first rank", {allram, 3, onlyRank(1), true}, allOne},
        {"allram, the first perspective", {allram, 1, onlyRank(2), true}, allOneClose},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t estimate = loading::residentSampleBytes(o.organ, o.folder.path(), c.load);
        // Each recording's header (under 200 bytes, 48 recordings at most) counts as audio.
        EXPECT_GE(estimate, c.loaded);
        EXPECT_LE(estimate, c.loaded + 48 * 300);
    }
    // Without the tremulant pairs: less, by the pairs' share (their files' audio as floats).
    loading::ResidentLoad plain{allram, 3, onlyRank(1), false};
    const std::uint64_t withoutPairs = loading::residentSampleBytes(o.organ, o.folder.path(), plain);
    std::uint64_t pairs = 0;
    for (const auto& [note, pipe] : o.organ.ranks.at(1).pipes)
        for (const char* layer : {"Tr", "RTr"})
            for (const auto& [perspective, file] : pipe.layers.at(layer))
                pairs += std::filesystem::file_size(o.folder / file) / 3 * 4;
    EXPECT_EQ(withoutPairs,
              loading::residentSampleBytes(o.organ, o.folder.path(), {allram, 3, onlyRank(1), true}) - pairs);
    // A recording that is not there counts nothing (the loader names it).
    const loading::ResidentLoad firstRank{allram, 3, onlyRank(1), true};
    const std::uint64_t before = loading::residentSampleBytes(o.organ, o.folder.path(), firstRank);
    std::filesystem::remove(o.folder / "P8/close/R0/36.wav");
    EXPECT_LT(loading::residentSampleBytes(o.organ, o.folder.path(), firstRank), before);
}

// With mainram the releases stream, and each keeps page buffers in memory beside the resident
// mains: an R1 the pages it plays from its cue, an R2 its cue page (an R0 gives its pages up once
// its pipe is analysed). The estimate counts them; it left them out, and an organ it let through
// ran out of memory minutes into its load.
TEST(ResidentMemory, TheMainramEstimateCountsThePagesStreamedReleasesKeep) {
    fixtures::TempFolder folder;
    snstream::setStreamDefaults();
    organ::Organ organ;
    organ.perspectives = {{"close", "Close", "Close"}};
    organ::OrganRank& rank = organ.ranks[1];
    rank.id = 1;
    rank.samplePath = "P8";
    for (int note : {36, 48, 60}) {
        for (const char* layer : {"Main", "R0", "R1", "R2"}) {
            WavSpec spec;
            const bool main = std::string(layer) == "Main";
            spec.frames = main ? 20000 : 60000 + 1000 * static_cast<std::uint64_t>(note);
            if (main) spec.loops = {{1000, 19000}};
            // Cues in the second half of a page, and past the first: the next page is read too.
            if (!main) spec.cue = 12000 + 16384 * static_cast<std::uint32_t>(note / 24);
            spec.seed = static_cast<std::uint32_t>(note);
            const std::string rel = "P8/" + std::string(layer) + "/" + std::to_string(note) + ".wav";
            std::filesystem::create_directories((folder / rel).parent_path());
            fixtures::writePcm24Wav(folder / rel, spec);
            rank.pipes[note].note = note;
            rank.pipes[note].layers[layer]["close"] = rel;
        }
    }
    const loading::StreamingChoice mainram = loading::streamingChoiceFor("mainram");
    const std::uint64_t held = ResidentOrgan::heldBytes(organ, folder.path(), 1, mainram, 1);
    const std::uint64_t mains = 3 * 20000 * 8;
    const std::uint64_t page =
        snstream::streamSettings().cacheFormatPcm24 ? snstream::kPcm24PageBytes : snstream::kFloatPageBytes;
    ASSERT_EQ(held, mains + 3 * (2 + 1) * page) << "each R1's two pages from its cue, each R2's cue page";
    const std::uint64_t estimate =
        loading::residentSampleBytes(organ, folder.path(), loading::ResidentLoad{mainram, 3, {}, true});
    // Each main's header (under 200 bytes) counts as audio.
    EXPECT_GE(estimate, held);
    EXPECT_LE(estimate, held + 3 * 300);
    snstream::pageCache().stopService();
}

// A load that does not fit what is free with room to spare is refused with both figures; one that
// fits, or a machine that gave no figure, is not.
TEST(ResidentMemory, ALoadLargerThanTheFreeMemoryIsRefusedWithBothFigures) {
    const platform::MemoryStatus free8{true, 8 * 1024 * kMiB, 16 * 1024 * kMiB, "MemAvailable"};
    const platform::MemoryStatus stated{true, 1024 * kMiB, 1024 * kMiB, "given with --ram-free", true};
    struct Case {
        std::uint64_t needed;
        platform::MemoryStatus memory;
        std::string refusal;  // empty: it goes ahead
    };
    const std::vector<Case> cases = {
        {6 * 1024 * kMiB, free8, ""},
        {8 * 1024 * kMiB - loading::kResidentLoadHeadroomBytes, free8, ""},
        {8 * 1024 * kMiB - loading::kResidentLoadHeadroomBytes + 1, free8,
         "the recordings need about 7.5 GiB of memory, and this machine has 8.0 GiB available (MemAvailable), of which "
         "512 MiB stay for the rest of the run; nothing was loaded"},
        // A figure the command line stated says so: it once said it came from MemAvailable.
        {2 * 1024 * kMiB, stated,
         "the recordings need about 2.0 GiB of memory, and 1.0 GiB is taken as free (given with --ram-free), of which "
         "512 MiB stay for the rest of the run; nothing was loaded"},
        {34 * 1024 * kMiB, free8,
         "the recordings need about 34.0 GiB of memory, and this machine has 8.0 GiB available"},
        {40 * kMiB, {true, 100 * kMiB, 200 * kMiB}, "need about 40.0 MiB of memory, and this machine has 100 MiB available"},
        {34 * 1024 * kMiB, platform::MemoryStatus{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needed);
        const std::string refusal = loading::residentLoadRefusal(c.needed, c.memory, "the recordings");
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

// The refusal comes from the memory the machine states now (a stated machine here), before
// anything loads.
TEST(ResidentMemory, TheMachinesFigureDecidesBeforeAnythingLoads) {
    ResidentOrgan o;
    const loading::ResidentLoad allram{loading::streamingChoiceFor("allram"), 3, {}, true};
    {
        platform::PlatformOptions small;
        small.memoryStatus = platform::MemoryStatus{true, 256 * kMiB, 512 * kMiB};
        const fixtures::ScopedPlatformServices machine(small);
        try {
            loading::refuseResidentLoadBeyondMemory(o.organ, o.folder.path(), allram, "the recordings of t");
            ADD_FAILURE() << "not refused";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("the recordings of t need about "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("this machine has 256 MiB available"), std::string::npos) << e.what();
        }
    }
    platform::PlatformOptions ample;
    ample.memoryStatus = platform::MemoryStatus{true, 64 * 1024 * kMiB, 128 * 1024 * kMiB};
    const fixtures::ScopedPlatformServices machine(ample);
    EXPECT_NO_THROW(loading::refuseResidentLoadBeyondMemory(o.organ, o.folder.path(), allram, "the recordings of t"));
}
