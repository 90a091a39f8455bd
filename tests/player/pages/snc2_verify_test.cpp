// snc2verify=: the decoded-block cache compares every block it decodes with the plain audio a
// reader kept, and counts the samples compared and the blocks that differ.
#include <gtest/gtest.h>

#include <optional>

#include "common/snpcm_entry.h"
#include "player/pages/render_scope.h"
#include "player/pages/source.h"
#include "player/samples/container_entry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_ram_stats.h"
#include "tests/support/common/coded_entry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/pages/scoped_page_cache.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace sonnarius::snstream {
namespace {

// The same key builds the coded entry and opens it again; a static object keeps the returned
// reference valid.
const samples::SampleKey& key() {
    static const samples::SampleKey k = fixtures::testSampleKey(9);
    return k;
}

// One coded container entry held in memory in its re-encrypted plain form, which the Source
// turns into resident snc2 blocks (residentsnc2=1).
class ResidentEntryData final : public SourceDataProvider {
public:
    // Only a reference to the built entry is kept, so the entry must outlive this provider.
    ResidentEntryData(const fixtures::BuiltEntry& built, std::size_t bytes) : built_(built), bytes_(bytes) {}
    std::optional<ContainerSourceData> containerEntry(const std::filesystem::path&, bool, bool,
                                                      const samples::RiffWords&) override {
        ContainerSourceData data;
        data.formatTag = 1;
        data.channels = 2;
        data.rate = 48000;
        data.bits = 24;
        data.dataSize = bytes_;
        // The lambda takes the place of a file read: it hands over a copy of the stored bytes, and
        // true reports success.
        auto reader = samples::loadContainerEntry(
            built_.entry,
            [&](std::vector<std::uint8_t>& out) {
                out = built_.stored;
                return true;
            },
            key());
        // The raw pointer is taken before the move empties reader. It owns nothing and is valid
        // only as long as the Source keeps the SourceDataReader returned here.
        opened = reader.get();
        data.reader = std::make_unique<Bytes>(std::move(reader));
        return data;
    }
    std::unique_ptr<SourceDataReader> waxReader(const std::filesystem::path&) override { return nullptr; }

    samples::SampleReader* opened = nullptr;

private:
    // Fits a SampleReader to the interface a Source reads through. Offsets count from the start of
    // the audio, hence the data offset of 0.
    struct Bytes final : SourceDataReader {
        explicit Bytes(std::unique_ptr<samples::SampleReader> r) : reader(std::move(r)) {}
        std::uint64_t dataOffset() const override { return 0; }
        std::uint64_t dataSize() const override { return reader->audioSize; }
        // The two interfaces take buffer and length in opposite order.
        void readRange(std::uint64_t offset, std::uint64_t len, std::uint8_t* out) override {
            reader->readRange(offset, out, static_cast<std::size_t>(len));
        }
        samples::SampleReader* sampleReader() override { return reader.get(); }
        std::unique_ptr<samples::SampleReader> reader;
    };
    const fixtures::BuiltEntry& built_;
    std::size_t bytes_;
};

struct VerifyCase {
    const char* name;
    std::uint32_t verify;       // snc2verify=
    std::int64_t plantedFrame;  // frame whose kept plain sample is changed (-1: none)
    unsigned plantedChannel;
    bool keepsPlain;
    // Counts differing blocks, not samples, so one changed sample gives 1.
    std::uint64_t mismatches;
};

class Snc2Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Snc2Verify, DecodedBlocksAreComparedWithTheKeptAudioAndAPlantedDifferenceIsCounted) {
    const VerifyCase& tc = GetParam();
    constexpr std::uint64_t kFrames = 100000;  // 391 blocks, the last one of 160 frames
    fixtures::ScopedSampleReading reading;
    // The options must be set before the Source is made, because its construction opens the entry
    // and settles whether the plain audio is kept.
    samples::sampleReadOptions().reencryptedPlainForm = true;
    samples::sampleReadOptions().snc2Verify = tc.verify;
    fixtures::ScopedPageCache pages;
    const std::vector<std::uint8_t> pcm =
        fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::WhiteNoise, kFrames, 3));
    const fixtures::BuiltEntry built = fixtures::buildCodedEntry("v/n.wav", pcm, key());
    ResidentEntryData data(built, pcm.size());
    pages.owner.loadFlags.residentSnc2 = true;
    // The provider has to be in place before the Source asks for its entry.
    pages.owner.setSourceDataProvider(&data);
    const auto source = std::make_shared<Source>("v/n.wav", true, false, true);
    ASSERT_TRUE(source->snc2());
    ASSERT_NE(data.opened, nullptr);
    ASSERT_EQ(data.opened->keepPlain, tc.keepsPlain);
    if (tc.plantedFrame >= 0) {
        // The kept audio is counter-mode encrypted: a flipped ciphertext bit flips the same bit
        // of the plain sample (its middle byte).
        const std::size_t at = static_cast<std::size_t>(6 * tc.plantedFrame + 3 * tc.plantedChannel + 1);
        // A frame has 6 bytes and a channel 3; the 1 selects the middle byte. Frame 3000 left
        // gives 18001, and frame 99999 right gives 599998, just inside the 600000 bytes.
        ASSERT_LT(at, data.opened->residentBuffer.size());
        data.opened->residentBuffer[at] ^= 0x10;
    }

    RenderScope storage;
    std::uint64_t wrong = 0;
    // Reading the frames in order takes the cache through all 391 blocks, including the short last
    // one.
    for (std::uint64_t f = 0; f < kFrames; ++f) {
        RenderStatsScope pass(storage);
        float l = 0, r = 0;
        source->readFrame(f, l, r);
        // The floats are compared exactly, against the original audio and not the changed copy, so
        // a planted difference must not reach the output.
        wrong += l != decodePcm24Sample(pcm.data(), 2 * f, true) || r != decodePcm24Sample(pcm.data(), 2 * f + 1, true);
    }
    EXPECT_EQ(wrong, 0u) << "what a voice hears comes from the coded blocks, whatever the kept copy says";
    const samples::Snc2RamStats& stats = samples::snc2RamStats();
    // 390 blocks of 512 samples and one of 320 make 200,000, so this equality needs each block to
    // be compared exactly once. The counts are absolute, so they must start from zero in each
    // case.
    EXPECT_EQ(stats.verifiedSamples.load(), tc.keepsPlain ? 2 * kFrames : 0u);
    EXPECT_EQ(stats.verifyMismatchBlocks.load(), tc.mismatches);
}

// Frame 3000 lies in block 11, which covers frames 2816 to 3071; frame 99999 ends the short block
// 390. With verify 2 this first sample is not kept, so nothing is compared. The names become test
// names, hence letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Snc2Verify,
                         ::testing::Values(VerifyCase{"every_sample_kept_equal", 1, -1, 0, true, 0},
                                           VerifyCase{"left_changed_mid_block", 1, 3000, 0, true, 1},
                                           VerifyCase{"right_changed_in_the_short_last_block", 1, 99999, 1, true, 1},
                                           VerifyCase{"first_sample_of_two_not_kept", 2, -1, 0, false, 0},
                                           VerifyCase{"off_compares_nothing", 0, -1, 0, false, 0}),
                         [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonnarius::snstream
