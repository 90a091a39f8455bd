/*
 * Checks that stream-sim can play a small demo organ whose recordings no longer lie in WAV files,
 * but in a container or in WAX files. Each case writes the organ into its own temporary folder,
 * converts the recordings, deletes the WAV files and runs the tool with the matching options. The
 * key is made in the test and reaches the tool as hexadecimal text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/common/container_writer.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius;
using demo::DemoOrganOptions;

namespace {

// The list is complete before it is returned, so callers can delete and add files while looping
// over it without disturbing a directory walk.
std::vector<std::filesystem::path> wavFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        if (item.is_regular_file() && item.path().extension() == ".wav") files.push_back(item.path());
    return files;
}

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-rank demo organ whose recordings are then moved into another form.
std::filesystem::path demoOrgan(const fixtures::TempFolder& tmp) {
    DemoOrganOptions options;
    options.ranks = 1;
    options.perspectives = 1;
    options.noteStep = 6;
    options.releaseSeconds = 0.1;  // short releases: each one page
    options.releaseDecaySeconds = 0;
    sonnarius::fixtures::writeDemoOrgan(tmp / "organ", options);
    return tmp / "organ";
}

// ASSERT_EQ needs a void function and leaves this helper alone, so the calling test goes on after
// a bad exit code.
void expectSimulationRan(const fixtures::ToolRun& run) {
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("t=1 resident_mib="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("total misses="), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("pipes=0 "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Sample error"), std::string::npos) << run.out;
}

// A second of stream-sim over the organ in `organ`, 8 voices and a 64 MiB cache, then `more`.
std::vector<std::string> streamSim(const std::filesystem::path& organ, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"stream-sim", "--organ", (organ / "organ.json").string(), "--sample-root",
                                     organ.string(), "--seconds", "1", "--voices", "8", "--cache", "64"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST(StreamSimForms, PlaysAnOrganWhoseRecordingsLieInAContainer) {
    // Raw entries streamed; coded entries with the mains resident (mainram).
    for (bool coded : {false, true}) {
        fixtures::TempFolder tmp;
        const auto organ = demoOrgan(tmp);
        const auto key = fixtures::testSampleKey(6);
        // Asserted before the WAV files go: with nothing packed, the organ would have no
        // recordings left and the run below would fail for that reason.
        ASSERT_GT(fixtures::packSampleFolder(organ, key, tmp / "organ.snorg", coded), 0u);
        for (const auto& f : wavFiles(organ)) std::filesystem::remove(f);  // only the container holds them now
        std::vector<std::string> args = streamSim(
            organ, {"--container", (tmp / "organ.snorg").string(), "--key", fixtures::toHex(key.data(), key.size())});
        if (coded) args.insert(args.end(), {"--mode", "mainram"});
        const fixtures::ToolRun run = fixtures::sntool(args, true);
        expectSimulationRan(run);
        EXPECT_NE(run.out.find("Streaming mode "), std::string::npos) << run.out;
    }
}

TEST(StreamSimForms, PlaysAnOrganOfWaxFiles) {
    fixtures::TempFolder tmp;
    const auto organ = demoOrgan(tmp);
    const auto key = fixtures::testSampleKey(7);
    for (const auto& f : wavFiles(organ)) {
        fixtures::WaxSpec spec;
        spec.pcm = fixtures::splitWav(bytesOf(f)).pcm;
        spec.key = key;
        // demoOrgan leaves sampleRate at its default, so fresh options give the rate the
        // recordings were written with. A rate set there must be repeated here.
        spec.rate = DemoOrganOptions{}.sampleRate;
        auto wax = f;
        // replace_extension changes the copy, so f still names the WAV file removed next.
        fixtures::writeWax(wax.replace_extension(".wax"), spec);
        std::filesystem::remove(f);
    }
    std::string document = fixtures::readWholeFile(organ / "organ.json");
    // The closing quote limits the search to names that end in .wav. Four characters replace four,
    // so the search can resume at the same position, where the changed name no longer matches.
    for (std::size_t at = document.find(".wav\""); at != std::string::npos; at = document.find(".wav\"", at))
        document.replace(at, 4, ".wax");
    fixtures::writeWholeFile(organ / "organ.json", document);
    const std::vector<std::string> base = streamSim(organ, {});
    const std::string hexKey = fixtures::toHex(key.data(), key.size());
    expectSimulationRan(fixtures::sntool(fixtures::argsWith(base, {"--sampleformat", "wax", "--key", hexKey}), true));
    // Without the key the tool refuses before loading; without sampleformat=wax the first WAX layer fails.
    EXPECT_EQ(fixtures::sntool(fixtures::argsWith(base, {"--sampleformat", "wax"})).exitCode, 2);
    // The key is given this time, so the refusal comes from the missing sampleformat and not from
    // the key check above.
    const fixtures::ToolRun plain = fixtures::sntool(fixtures::argsWith(base, {"--key", hexKey}), true);
    EXPECT_NE(plain.exitCode, 0);
    EXPECT_NE(plain.out.find("WAX source without sampleformat=wax"), std::string::npos) << plain.out;
}
