#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/identifier.h"
#include "launcher/pack/data_pack.h"
#include "player/base/file_contents.h"
#include "player/midifile/midi_file.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/program_run.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/child_process.h"

// Every input a command reads is refused, with its name and the reason, when it is no regular file
// or larger than the command takes: sntool as a user starts it, ended by a deadline should it wait.
namespace {

namespace fs = std::filesystem;
using sonnarius::fixtures::ChildProcess;
using sonnarius::fixtures::TempFolder;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Ended {
    int exitCode = -1;
    std::string err;
};

// Runs sntool in `tmp`; a run that waits on its input is killed at the deadline and fails the test
// (exit code -1) instead of hanging it.
Ended runSntool(const TempFolder& tmp, const std::vector<std::string>& args) {
    const std::map<std::string, std::optional<std::string>> environment = {
        {"APPDATA", (tmp / "settings").string()}, {"XDG_CACHE_HOME", (tmp / "cache").string()}};
    ChildProcess program(sonnarius::fixtures::startProgram(sonnarius::build_tree::sntool, args, environment,
                                                           tmp / "run.err", tmp.path()));
    Ended ended;
    ended.exitCode = program.wait();
    ended.err = sonnarius::fixtures::readWholeFile(tmp / "run.err");
    return ended;
}

std::string shown(const std::vector<std::string>& args) {
    std::string text = "sntool";
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

// A FIFO without a writer: a reader that opens it as a file would wait for ever.
TEST(SntoolInputs, EachCommandRefusesAFifoWithoutWaitingOnIt) {
    TempFolder tmp;
    const std::string fifo = (tmp / "input").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = "cannot read " + fifo + ": it is a FIFO, not a regular file";
    // A document is refused in the words every reading of a document uses.
    const std::string document = fifo + " is a FIFO, not a regular file";
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"crc32", fifo}, refused},
        {{"table-dump", fifo}, refused},
        {{"json", fifo}, document},
        {{"identity", fifo}, document},
        {{"organ", fifo}, document},
        {{"wav-info", fifo}, refused},
        {{"snc2", "roundtrip", fifo}, refused},
        {{"container-ls", "--key", kKey, fifo}, refused},
        {{"smf", fifo}, refused},
        {{"perftest-disk", fifo}, refused},
        {{"pack-container", (tmp / "built").string(), "--size", "1", "--pack", fifo}, refused},
        {{"host-sim", fifo}, refused},
        {{"perftest-engine", "--host", fifo, "--work-folder", tmp.path().string()},
         "--host " + fifo + ": it is a FIFO, not a regular file"},
    };
    for (const Row& row : rows) {
        const Ended run = runSntool(tmp, row.args);
        EXPECT_EQ(run.exitCode, 1) << shown(row.args) << "\n" << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << shown(row.args) << "\n" << run.err;
    }
    EXPECT_FALSE(fs::exists(tmp / "built"));
}

// Larger than the command reads whole: refused by its size, before a byte is read (the files are
// sparse, so the test writes nothing of that size).
TEST(SntoolInputs, AnInputLargerThanTheCommandReadsWholeIsRefusedByItsSize) {
    TempFolder tmp;
    struct Row {
        std::string file;
        std::uintmax_t size;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string table = (tmp / "table.bin").string();
    const std::string pack = (tmp / "pack.bin").string();
    const std::string document = (tmp / "organ.json").string();
    const std::string piece = (tmp / "piece.mid").string();
    const Row rows[] = {
        {table, sonnarius::base::kMaxDocumentBytes + 1, {"table-dump", table},
         "cannot read " + table + ": it is larger than " + std::to_string(sonnarius::base::kMaxDocumentBytes) + " bytes"},
        {pack, sonnarius::pack::kMaxPackFileBytes + 1,
         {"pack-container", (tmp / "built").string(), "--size", "1", "--pack", pack},
         "cannot read " + pack + ": it is larger than " + std::to_string(sonnarius::pack::kMaxPackFileBytes) + " bytes"},
        {document, sonnarius::base::kMaxDocumentBytes + 1, {"json", document},
         document + " is larger than " + std::to_string(sonnarius::base::kMaxDocumentBytes) +
             " bytes, the most a document may have"},
        {piece, sonnarius::midifile::kMaxMidiFileBytes + 1,
         {"perftest-engine", "--host", sonnarius::build_tree::sntool, "--piece", piece, "--work-folder", tmp.path().string()},
         "--piece " + piece + ": it is larger than " + std::to_string(sonnarius::midifile::kMaxMidiFileBytes) + " bytes"},
    };
    for (const Row& row : rows) {
        sonnarius::fixtures::writeWholeFile(row.file, "");
        fs::resize_file(row.file, row.size);
        const Ended run = runSntool(tmp, row.args);
        EXPECT_EQ(run.exitCode, 1) << shown(row.args) << "\n" << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << shown(row.args) << "\n" << run.err;
        fs::remove(row.file);
    }
    EXPECT_FALSE(fs::exists(tmp / "built"));
}

// A test piece the player would refuse is refused by the command before it asks for the JACK
// server or builds the test organ: it was found only once the player started in the work folder.
TEST(SntoolInputs, ATestPieceThePlayerWouldRefuseIsRefusedBeforeTheWork) {
    TempFolder tmp;
    const fs::path piece = tmp / "piece.mid";
    sonnarius::fixtures::writeWholeFile(piece, "MThd not a standard MIDI file");
    const fs::path work = tmp / "work";
    fs::create_directory(work);
    const std::vector<std::string> args = {"perftest-engine", "--host", sonnarius::build_tree::sntool, "--piece",
                                           piece.string(), "--work-folder", work.string(), "--jack", "sntool-no-server"};
    const Ended run = runSntool(tmp, args);
    EXPECT_EQ(run.exitCode, 1) << shown(args) << "\n" << run.err;
    EXPECT_NE(run.err.find("--piece " + piece.string() + ": "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("JACK"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(work));
}

// crc32 reads in pieces and takes a file of any size: one of several pieces sums as the whole.
TEST(SntoolInputs, Crc32SumsAFileOfManyPiecesAsOne) {
    TempFolder tmp;
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    sonnarius::fixtures::writeWholeFile(tmp / "large.bin", bytes);
    const auto run = sonnarius::fixtures::runProgram(sonnarius::build_tree::sntool, {"crc32", (tmp / "large.bin").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, sonnarius::hex8(sonnarius::crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) +
                           "\n");
}

// A file of gigabytes takes seconds: crc32 says how far it got every 256 MiB (a sparse file here).
TEST(SntoolInputs, Crc32SaysHowFarItGotOnALargeFile) {
    TempFolder tmp;
    const fs::path file = tmp / "sparse.bin";
    sonnarius::fixtures::writeWholeFile(file, "");
    fs::resize_file(file, (std::uintmax_t{512} << 20) + 1);
    const auto run = sonnarius::fixtures::runProgram(sonnarius::build_tree::sntool, {"crc32", file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "crc32: 256 MiB of " + file.string() + " summed\ncrc32: 512 MiB of " + file.string() + " summed\n");
}

}  // namespace
