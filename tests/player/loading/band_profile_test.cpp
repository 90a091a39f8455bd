#include <gtest/gtest.h>

#include "player/loading/sample_data.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_tables.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius;
using namespace sonnarius::loading;

namespace {

samples::BandProfile profile(std::uint8_t level) {
    samples::BandProfile p;
    p.mask = 0x3;
    p.slots[0][0] = level;
    p.slots[1][5] = 7;
    return p;
}

// A set whose Main layer is resident (resident recordings keep no path; the set keeps its file).
PipeSampleSet residentSet(const std::filesystem::path& mainFile) {
    PipeSampleSet set;
    set.main.rate = 48000;
    set.main.channels = 2;
    set.main.frames.assign(64, 0.25f);
    set.mainFile = mainFile;
    return set;
}

}  // namespace

TEST(BandProfile, LookedUpOnceInTheMountedContainersTableAndRemembered) {
    fixtures::TempFolder tmp;
    PipeSampleSet beforeMount = residentSet(tmp / "Ranks/A.wav");
    EXPECT_EQ(beforeMount.bandProfile(), nullptr);  // nothing mounted

    const auto key = fixtures::testSampleKey(7);
    fixtures::ContainerWriter writer(key);
    writer.table("startup/bands", samples::serializeBandProfiles({{"Ranks/A.wav", profile(40)}}));
    writer.write(tmp / "c.snorg");
    ASSERT_EQ(samples::mountContainer(tmp / "c.snorg", key.data(), tmp.path()), "");

    PipeSampleSet found = residentSet(tmp / "RANKS/a.WAV");
    PipeSampleSet missing = residentSet(tmp / "Ranks/B.wav");
    PipeSampleSet empty;  // no sample: no lookup
    empty.mainFile = tmp / "Ranks/A.wav";
    ASSERT_NE(found.bandProfile(), nullptr);
    EXPECT_EQ(*found.bandProfile(), profile(40));
    EXPECT_EQ(missing.bandProfile(), nullptr);
    EXPECT_EQ(empty.bandProfile(), nullptr);
    EXPECT_EQ(beforeMount.bandProfile(), nullptr);  // the first answer stays

    // Later calls answer from the set, whatever the registry holds now.
    samples::containerRegistry().bands.clear();
    samples::containerRegistry().bands["ranks/b.wav"] = profile(9);
    ASSERT_NE(found.bandProfile(), nullptr);
    EXPECT_EQ(*found.bandProfile(), profile(40));
    EXPECT_EQ(missing.bandProfile(), nullptr);
}
