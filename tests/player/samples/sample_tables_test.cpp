#include "player/samples/sample_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/byte_order.h"
#include "common/quality_table.h"
#include "player/samples/container_registry.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius;
using namespace sonnarius::samples;

namespace {

samples::BandProfile profile(std::uint8_t mask, std::uint8_t seed) {
    samples::BandProfile p;
    p.mask = mask;
    for (int bit = 0; bit < 4; ++bit)
        if (mask & (1 << bit))
            for (int i = 0; i < 25; ++i) p.slots[bit][i] = static_cast<std::uint8_t>(seed + bit * 25 + i);
    return p;
}

samples::PhaseRecord phaseRecord() {
    samples::PhaseRecord r;
    r.measurements[0] = {0.5, -0.25, 2.0, 1024, 0.75};
    r.measurements[2] = {1e-300, 3.0, 4.0, 7, 1.0};
    r.match.analysed = 1;
    r.match.gain = {0.5f, 1.0f, 0.25f};
    r.match.points[0] = {{10, 0.5f}, {20, 0.75f}};
    r.match.points[2] = {{5, 1.0f}};
    return r;
}

std::vector<std::uint8_t> withName(std::vector<std::uint8_t> table, std::size_t nameLength) {
    // A one-record quality table whose name has the given length.
    table.clear();
    ByteWriter w(table);
    w.text("SNQLT001");
    w.u32(1);
    w.u32(static_cast<std::uint32_t>(nameLength));
    w.text(std::string(nameLength, 'n'));
    w.f32(1.5f);
    return table;
}

}  // namespace

TEST(SampleTables, BandProfilesRoundTripAndFailAsAWhole) {
    const std::map<std::string, samples::BandProfile> profiles = {
        {"a/main.wav", profile(0x0F, 1)}, {"b/none.wav", profile(0, 0)}, {"c/r0r2.wav", profile(0x0A, 9)}};
    const auto bytes = samples::serializeBandProfiles(profiles);
    // The mask-0 record has no slots: 4 + 10 + 1 bytes.
    EXPECT_EQ(bytes.size(), 12u + (4 + 10 + 1 + 100) + (4 + 10 + 1) + (4 + 10 + 1 + 50));
    std::map<std::string, samples::BandProfile> parsed;
    ASSERT_TRUE(samples::parseBandTable(bytes.data(), bytes.size(), parsed));
    EXPECT_EQ(parsed, profiles);

    const std::map<std::string, samples::BandProfile> untouched = {{"keep", profile(1, 3)}};
    auto extra = bytes;
    extra.push_back(0);
    std::vector<std::uint8_t> shortRecord(bytes.begin(), bytes.end() - 1);
    auto badMagic = bytes;
    badMagic[7] = '2';
    for (const auto* bad : {&extra, &shortRecord, &badMagic}) {
        std::map<std::string, samples::BandProfile> out = untouched;
        EXPECT_FALSE(samples::parseBandTable(bad->data(), bad->size(), out));
        EXPECT_EQ(out, untouched);
    }
    const std::vector<std::uint8_t> empty = {'S', 'N', 'B', 'N', 'D', '0', '0', '1', 0, 0, 0, 0};
    std::map<std::string, samples::BandProfile> out = untouched;
    EXPECT_TRUE(samples::parseBandTable(empty.data(), 12, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(samples::parseBandTable(empty.data(), 11, out));
}

TEST(SampleTables, QualityTableNamesAndValues) {
    std::map<std::string, float> out;
    const auto at4096 = withName({}, 4096);
    const auto at4097 = withName({}, 4097);
    EXPECT_TRUE(parseQualityTable(at4096.data(), at4096.size(), out));
    EXPECT_EQ(out.at(std::string(4096, 'n')), 1.5f);
    EXPECT_FALSE(parseQualityTable(at4097.data(), at4097.size(), out));

    const std::map<std::string, float> values = {{"x.wav", -200.0f}, {"a.wav", 12.5f}};
    auto bytes = serializeQualityTable(values);
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 21), "a.wav");  // ascending names
    ASSERT_TRUE(parseQualityTable(bytes.data(), bytes.size(), out));
    EXPECT_EQ(out, values);
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto copy = serializeQualityTable({{"a.wav", bad}});
        EXPECT_FALSE(parseQualityTable(copy.data(), copy.size(), out)) << bad;
    }
}

TEST(SampleTables, PhaseRecordsRoundTripWithDefaultsAndLimits) {
    const std::map<std::string, samples::PhaseRecord> records = {{"main.wav", phaseRecord()},
                                                                 {"empty.wav", samples::PhaseRecord{}}};
    const auto bytes = samples::serializePhaseTable(records);
    std::vector<samples::NamedPhaseRecord> parsed;
    ASSERT_TRUE(parsePhaseTable(bytes.data(), bytes.size(), parsed));
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].name, "empty.wav");
    EXPECT_EQ(parsed[0].record, samples::PhaseRecord{});
    EXPECT_EQ(parsed[1].record, phaseRecord());

    // With no points a record takes 4 + L + 120 + 1 + 3 * 8 bytes.
    const auto one = samples::serializePhaseTable({{"n", samples::PhaseRecord{}}});
    EXPECT_EQ(one.size(), 12u + 4 + 1 + 120 + 1 + 24);
    auto analysed = one;
    analysed[12 + 4 + 1 + 120] = 7;  // any non-zero byte reads as 1
    ASSERT_TRUE(parsePhaseTable(analysed.data(), analysed.size(), parsed));
    EXPECT_EQ(parsed[0].record.match.analysed, 1);

    auto nanGain = one;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(nanGain.data() + 12 + 4 + 1 + 121, &nan, 4);
    EXPECT_FALSE(parsePhaseTable(nanGain.data(), nanGain.size(), parsed));
    auto hugeCount = one;
    storeLe32(hugeCount.data() + 12 + 4 + 1 + 121 + 4, 0xFFFFFFF0u);  // far more points than bytes
    EXPECT_FALSE(parsePhaseTable(hugeCount.data(), hugeCount.size(), parsed));
    auto infLevel = one;
    const double inf = std::numeric_limits<double>::infinity();
    std::memcpy(infLevel.data() + 12 + 4 + 1 + 32, &inf, 8);
    EXPECT_FALSE(parsePhaseTable(infLevel.data(), infLevel.size(), parsed));
}

TEST(SampleTables, MountReadsTheStartupTablesAndBandsFileReplacesThem) {
    fixtures::TempFolder tmp;
    const auto key = fixtures::testSampleKey(5);
    fixtures::ContainerWriter w(key);
    w.table("startup/quality", serializeQualityTable({{"Ranks/A.wav", 3.0f}}));
    w.table("startup/bands", samples::serializeBandProfiles({{"Ranks/A.WAV", profile(1, 4)}}));
    w.table("startup/phases", samples::serializePhaseTable({{"Ranks\\B.wav", phaseRecord()}}));
    w.write(tmp / "c.snorg");
    ASSERT_EQ(samples::mountContainer(tmp / "c.snorg", key.data(), tmp.path()), "");
    const samples::ContainerRegistry& r = samples::containerRegistry();
    EXPECT_EQ(r.quality, (std::map<std::string, float>{{"ranks/a.wav", 3.0f}}));
    EXPECT_EQ(r.bands.count("ranks/a.wav"), 1u);
    ASSERT_EQ(r.phases.count("ranks/b.wav"), 1u);
    EXPECT_EQ(r.phases.at("ranks/b.wav"), phaseRecord());

    const auto file = samples::serializeBandProfiles({{"RANKS\\Other\\X.wav", profile(3, 8)}});
    fixtures::writeWholeFile(tmp / "bands.bin", std::string(file.begin(), file.end()));
    fixtures::writeWholeFile(tmp / "broken.bin", std::string(file.begin(), file.end() - 1));
    // Each refusal names the file and why.
    EXPECT_EQ(samples::loadBandProfileFile(tmp / "broken.bin"), (tmp / "broken.bin").string() + " holds no band profile table");
    EXPECT_EQ(samples::loadBandProfileFile(tmp / "missing.bin"),
              "cannot read " + (tmp / "missing.bin").string() + ": No such file or directory");
    EXPECT_EQ(samples::loadBandProfileFile(tmp.path()), "cannot read " + tmp.path().string() + ": Is a directory");
    EXPECT_EQ(r.bands.count("ranks/a.wav"), 1u);
    EXPECT_EQ(samples::loadBandProfileFile(tmp / "bands.bin"), "");
    EXPECT_EQ(r.bands.size(), 1u);
    EXPECT_EQ(r.bands.at("ranks/other/x.wav"), profile(3, 8));

    // A damaged quality table is ignored as a whole; the container still mounts.
    fixtures::ContainerWriter damaged(key);
    auto table = serializeQualityTable({{"a.wav", 1.0f}});
    table.push_back(0);
    damaged.table("startup/quality", table);
    damaged.write(tmp / "d.snorg");
    ASSERT_EQ(samples::mountContainer(tmp / "d.snorg", key.data(), tmp.path()), "");
    EXPECT_TRUE(samples::containerRegistry().quality.empty());
}
