// How a failed run's reason reads on the result page: the executor's words as they are, the host's
// judging with the voices the run reached and what a listener would have noticed.
#include "launcher/procedure/run_failure.h"

#include <gtest/gtest.h>

#include <limits>

namespace sonnarius::procedure {
namespace {

TEST(RunFailure, TheReasonNamesWhatFailedAndAtHowManyVoices) {
    const struct {
        const char* reason;
        double voices;
        const char* reads;
    } cases[] = {
        {"engine did not answer within 240 s", 0.0, "engine did not answer within 240 s"},
        {"engine stopped during the run (exit code 4)", 900.0, "engine stopped during the run (exit code 4)"},
        {"output_dropouts=2 at 0.097186 s, stereo 240; output_dropouts=86", 240.4,
         "audio dropouts at 240 voices (output_dropouts=2 at 0.097186 s, stereo 240; output_dropouts=86)"},
        // Dropouts are what is heard, whatever came first.
        {"DSP peak 1320 permille at 3.2 s, stereo 2210; output_dropouts=1", 2210.0,
         "audio dropouts at 2210 voices (DSP peak 1320 permille at 3.2 s, stereo 2210; output_dropouts=1)"},
        {"main_misses=40; release_misses=310", 829.5, "stream misses at 830 voices (main_misses=40; release_misses=310)"},
        {"more than 3 over-budget callbacks within one second at 1.5 s", 1800.0,
         "overload at 1800 voices (more than 3 over-budget callbacks within one second at 1.5 s)"},
        {"DSP window mean 1010 permille at 2 s, stereo 2000", 2000.0,
         "overload at 2000 voices (DSP window mean 1010 permille at 2 s, stereo 2000)"},
        {"stolen=12", 900.0, "failed at 900 voices (stolen=12)"},
        {"", 1500.0, "failed at 1500 voices"},
        {"no callbacks recorded", std::numeric_limits<double>::quiet_NaN(), "failed at 0 voices (no callbacks recorded)"},
    };
    for (const auto& c : cases) {
        StageResult run;
        run.reason = c.reason;
        run.maxStereo = c.voices;
        EXPECT_EQ(failedRunReason(run), c.reads) << c.reason;
    }
}

// Voices lost to a full pool are the pool's limit; voices stolen while slots were free are the
// player's polyphony manager easing a busy processor, and that limit is the machine's.
TEST(RunFailure, AFullVoicePoolIsToldFromStealingUnderLoad) {
    const struct {
        bool pass;
        std::uint32_t maxSlots;
        std::uint64_t stolenOrRefused;
        std::uint32_t poolSlots;
        bool full;
    } cases[] = {
        {false, 2048, 12, 2048, true},
        {false, 2010, 3, 2048, true},    // the peak a callback saw, a few slots short of it
        {false, 1900, 40, 2048, false},  // slots to spare: stolen under the processor's load
        {false, 2048, 0, 2048, false},   // full, but nothing lost: failed on something else
        {true, 2048, 0, 2048, false},
        {false, 2048, 5, 0, false},  // no pool known
    };
    for (const auto& c : cases) {
        StageResult run;
        run.pass = c.pass;
        run.maxSlots = c.maxSlots;
        run.stolenOrRefused = c.stolenOrRefused;
        EXPECT_EQ(filledVoicePool(run, c.poolSlots), c.full) << c.maxSlots << " " << c.stolenOrRefused;
    }
}

}  // namespace
}  // namespace sonnarius::procedure
