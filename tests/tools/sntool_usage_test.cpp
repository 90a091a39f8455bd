// sntool as a new user meets it: help on every command, exit codes, paths that are not files,
// make-organ's refusals and the checks of route, tuning, identity and stream-sim.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "player/samples/container_file.h"
#include "player/samples/sample_key.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/demo/demo_organs.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius;
using fixtures::linesOf;
using fixtures::sntoolSplit;
using fixtures::SplitRun;

namespace {

// The names `sntool --help` must list. The list test compares them as a set, so their order here
// is free, but a command added to or dropped from sntool has to be added or dropped here too, or
// that test fails. The per-command help test also runs over this list.
const std::vector<std::string> kCommands = {
    "commands",   "container-cat", "container-ls", "crc32",    "ctr",     "escape",     "identity",    "json", "live",
    "make-organ", "options",       "organ",        "render",   "repitch", "route",      "sample-read", "smf",  "snc2",
    "stream-sim", "temperaments",  "tuning",       "wav-info", "export",  "load-organ", "table-dump",
    "perftest-plan", "perftest-scaling", "perftest-run", "perftest-disk", "perftest-engine", "pack-container", "host-sim", "midi-inputs"};

// 64 hex digits for 32 bytes, counting up from 00 to 1f. Rows that expect exit 2 pass this
// well-formed key too, so that the refusal comes from another argument.
const char* const kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The smallest organ the tests route: manual 1 holds keys 36 to 60, rank 10 has a single pipe at
// note 48, and stop p8 maps the manual's whole range to that rank with offset 0. Key 48 therefore
// sounds note 48 of rank 10, and keys 35 and 61 are the nearest ones outside. The expected
// messages and output of the route test quote these numbers, so a change here must be followed
// there.
const char* const kOrgan = R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
 "organ": {"name": "t", "perspectives": [{"id": "p1", "folder": "Close"}]},
 "manuals": [{"id": 1, "lowKey": 36, "highKey": 60, "name": "Great"}],
 "ranks": [{"id": 10, "name": "P8", "baseHarm": 8, "lowNote": 36, "highNote": 96, "pipes": [
    {"note": 48, "layers": {"Main": {"files": {"p1": "a.wav"}}}}]}],
 "stops": [{"id": "p8", "name": "P8", "manualId": 1,
            "mappings": [{"rankId": 10, "lowKey": 36, "highKey": 60, "offset": 0}]}],
 "couplers": []})";

// Counts files and folders at any depth, not counting the folder itself. A folder that does not
// exist makes the iterator throw, so a caller has to create it first.
std::size_t entriesIn(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

// Reads the printed list back into a set of names and compares it with kCommands, so a missing and
// an unexpected command both fail.
TEST(SntoolHelp, TheCommandListHasOneLinePerCommand) {
    fixtures::TempFolder tmp;
    for (const char* word : {"--help", "-h", "help"}) {
        const SplitRun run = sntoolSplit(tmp, {word});
        EXPECT_EQ(run.exitCode, 0) << word;
        EXPECT_EQ(run.err, "") << word;
        // Built anew for each spelling of the help word, so that each of the three outputs has to
        // be complete by itself.
        std::set<std::string> listed;
        bool inList = false;
        for (const std::string& line : linesOf(run.out)) {
            // Once the heading is seen this stays true for the rest of the output. Indented lines
            // before the heading, such as usage text, are thus not taken for commands; the heading
            // itself has no indent and is skipped by the next check.
            inList = inList || line == "commands:";
            if (!inList || line.rfind("  ", 0) != 0) continue;
            // The name runs from column 2 to the next space: in "  json  text" the space is found
            // at 6, and 6 - 2 gives the four letters. Without a further space the count becomes
            // huge and substr takes the rest of the line, so a name without a summary is still
            // recorded and then fails the length check.
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            // insert reports false for a name already in the set. The comparison after the loop
            // could not see a repeated command, because a set keeps one of each.
            EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
            // Four characters are the two of the indent and two between name and summary. For
            // "json" the line must be longer than 8, which means at least one character of
            // summary.
            EXPECT_GT(line.size(), name.size() + 4) << "no summary: " << line;
        }
        EXPECT_EQ(listed, std::set<std::string>(kCommands.begin(), kCommands.end())) << run.out;
    }
    // Without a command the list goes to standard error with exit 2, as any malformed line.
    const SplitRun bare = sntoolSplit(tmp, {});
    // Exit 2 stands for a command line that makes no sense, 1 for a sensible one whose work
    // failed. The tests below keep the two apart.
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_NE(bare.err.find("  make-organ  "), std::string::npos);
}

// Asks each command for help in three ways: --help, -h and `help <command>`. No organ, key or file
// is given, so a command that checked its required arguments before looking for the help word
// would fail here.
TEST(SntoolHelp, EveryCommandExplainsItselfAndDoesNothingElse) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directory(tmp / "work");
    for (const std::string& command : kCommands) {
        std::string helpText;
        for (const char* word : {"--help", "-h"}) {
            const SplitRun run = sntoolSplit(tmp, {command, word});
            EXPECT_EQ(run.exitCode, 0) << command << " " << word << "\n" << run.err;
            // rfind with start position 0 can only match at the very beginning, so this is a
            // "starts with" check: nothing may be printed before the usage line.
            EXPECT_EQ(run.out.rfind("usage: sntool " + command, 0), 0u) << run.out;
            EXPECT_NE(run.out.find("Exit codes:"), std::string::npos) << command;
            EXPECT_EQ(run.err, "") << command;
            // Keeps the output of --help, the first word tried, as the text that `help <command>`
            // must repeat exactly.
            if (helpText.empty()) helpText = run.out;
        }
        const SplitRun viaHelp = sntoolSplit(tmp, {"help", command});
        EXPECT_EQ(viaHelp.exitCode, 0) << command;
        EXPECT_EQ(viaHelp.out, helpText) << command;
    }
    // The formats a user has to write are in the help.
    EXPECT_NE(sntoolSplit(tmp, {"route", "--help"}).out.find("<time_us> key <manualId> <note> on|off"),
              std::string::npos);
    // --help after a command's other arguments is still help, never a file or folder name.
    EXPECT_EQ(sntoolSplit(tmp, {"make-organ", (tmp / "work").string(), "--help"}).exitCode, 0);
    // The folder is empty and would be a valid target for make-organ, so only the help word keeps
    // it from being filled.
    EXPECT_EQ(entriesIn(tmp / "work"), 0u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "--help"));
    // Asking for help on an unknown command is itself a malformed command line, so it does not
    // exit with 0 as other help does.
    EXPECT_EQ(sntoolSplit(tmp, {"help", "nonesuch"}).exitCode, 2);
}

// Each line must be refused for its arguments alone: exit 2, the usage line on standard error and
// nothing on standard output.
TEST(SntoolExitCodes, MalformedCommandLinesGiveTwoWithTheUsageLine) {
    fixtures::TempFolder tmp;
    // The document exists and is valid JSON. A missing file would give exit 1 and hide whether the
    // arguments were checked at all.
    fixtures::writeWholeFile(tmp / "doc.json", "{}");
    const std::string doc = (tmp / "doc.json").string();
    // The rows cover unknown commands and options, surplus arguments, options without their value,
    // and values that are out of range or not plain numbers. The offsets -1 and 1e3 must be
    // refused rather than read up to the first odd character. A release of 0.05 is refused here
    // while the tests that write an organ use 0.1, so the lower limit lies above 0.05 and not
    // above 0.1.
    const std::vector<std::vector<std::string>> lines = {
        {"nonesuch"},
        {"commands", "all"},
        {"temperaments", "x"},
        {"escape", "--raw"},
        {"ctr", "--key", kKey, "--nonce", "000102030405060708090a0b", "--offset", "-1"},
        {"ctr", "--key", kKey, "--nonce", "000102030405060708090a0b", "--offset", "1e3"},
        {"ctr", "--key", kKey, "--nonce", "000102030405060708090a0b", "extra"},
        {"container-ls", "--key", kKey, doc, "--long"},
        {"sample-read", "--key", kKey, "--wax", doc, "--bytes", "5"},
        {"sample-read", "--key", kKey, "--wax", doc, "--form", "fast"},
        {"stream-sim", "--organ", doc, "--sample-root", doc, "--fast"},
        {"make-organ", (tmp / "new").string(), "--form", "zip"},
        {"json", "--pretty", doc},
        {"identity", doc, "--verbose"},
        {"organ", "-x", doc},
        {"crc32", "--quick", doc},
        {"make-organ", ""},
        {"make-organ", "-o"},
        {"make-organ", (tmp / "new").string(), "--ranks", "0"},
        {"make-organ", (tmp / "new").string(), "--release", "0.05"},
        {"make-organ", (tmp / "new").string(), "--release", "long"},
        {"make-organ", (tmp / "new").string(), "--rate", "22050"},
        {"route", doc, "--events"},
        {"tuning", doc},
    };
    for (const auto& line : lines) {
        const SplitRun run = sntoolSplit(tmp, line);
        // Each argument is shown in brackets so that an empty one can be seen in a failure: the
        // row with an empty folder name prints as " [make-organ] []".
        std::string shown;
        for (const auto& a : line) shown += " [" + a + "]";
        EXPECT_EQ(run.exitCode, 2) << shown << "\n" << run.err;
        EXPECT_NE(run.err.find("usage: sntool"), std::string::npos) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, "") << shown;
    }
    // Several make-organ rows name this folder together with a bad option. It must not exist
    // afterwards, so the options have to be checked before anything is created.
    EXPECT_FALSE(std::filesystem::exists(tmp / "new"));
}

// The command lines here are well formed and only the path is of the wrong kind, so the exit code
// is 1 and not 2.
TEST(SntoolPaths, ADirectoryGivenAsAFileIsNamedWithTheReason) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directory(tmp / "dir");
    const std::string dir = (tmp / "dir").string();
    // A valid organ and a valid events file, so that in the route rows the folder is the only
    // thing wrong and the message has to be about it.
    fixtures::writeWholeFile(tmp / "organ.json", kOrgan);
    const std::string organ = (tmp / "organ.json").string();
    fixtures::writeWholeFile(tmp / "events.txt", "1 stop p8 on\n");
    // A document is refused in the words every reader of a document uses; another file in the
    // words of the command's input reader.
    const std::string document = dir + " is a folder, not a file\n";
    // The ending is the system's own text for opening a directory as a file, as POSIX systems word
    // it.
    const std::string file = "cannot read " + dir + ": Is a directory\n";
    // Pairs of a command line and the text that must occur in its error output. Where route takes
    // several files, the expected text also names which of them was at fault, since the path alone
    // would not tell events from logic.
    const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
        {{"json", dir}, document},
        {{"identity", dir}, document},
        {{"organ", dir}, document},
        {{"crc32", dir}, file},
        {{"wav-info", dir}, file},
        {{"snc2", "roundtrip", dir}, file},
        {{"tuning", dir, "--sample-root", tmp.path().string()}, document},
        {{"route", dir, "--events", (tmp / "events.txt").string()}, document},
        {{"route", organ, "--events", dir}, "Cannot open events file: " + document},
        {{"route", organ, "--logic", dir, "--events", (tmp / "events.txt").string()},
         "Cannot open logicjson file: " + document},
        {{"container-ls", "--key", kKey, dir}, file},
        {{"container-cat", "--key", kKey, dir, "x"}, file},
        {{"sample-read", "--key", kKey, "--wax", dir}, file},
        {{"sample-read", "--key", kKey, "--container", dir, "x"}, file},
        {{"stream-sim", "--organ", dir, "--sample-root", tmp.path().string()}, document},
    };
    // The failure messages print the first two arguments, so a row added to the table needs at
    // least two.
    for (const auto& [line, said] : lines) {
        const SplitRun run = sntoolSplit(tmp, line);
        EXPECT_EQ(run.exitCode, 1) << line[0] << " " << line[1];
        // Looks for the text anywhere in the error output, which leaves a command room to say more
        // around it. The missing-file checks below compare the whole output instead.
        EXPECT_NE(run.err.find(said), std::string::npos) << line[0] << " " << line[1] << "\n" << run.err;
        EXPECT_EQ(run.out, "") << line[0];
    }
    // A missing document is said so, with its path.
    const SplitRun missing = sntoolSplit(tmp, {"identity", (tmp / "none.json").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, (tmp / "none.json").string() + " does not exist\n");
    const SplitRun crc = sntoolSplit(tmp, {"crc32", (tmp / "none").string()});
    EXPECT_EQ(crc.err, "cannot read " + (tmp / "none").string() + ": No such file or directory\n");
}

// A caller who redirects the output to a file must not end up with half an identity, so nothing
// may be printed before the work has succeeded.
TEST(SntoolIdentity, AFailingDocumentLeavesNothingOnStandardOutput) {
    fixtures::TempFolder tmp;
    // Valid JSON that is no organ document: the identity fails after parsing.
    fixtures::writeWholeFile(tmp / "o.json", "[]");
    const SplitRun run = sntoolSplit(tmp, {"identity", (tmp / "o.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // Only the presence of a message is required; its wording is left open.
    EXPECT_NE(run.err, "");
}

// Errors in an events file are reported as path, line number and reason, and a bad line anywhere
// means that no routed event is printed.
TEST(SntoolRoute, BackwardTimesAndKeysOutsideTheManualNameTheLine) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "organ.json", kOrgan);
    struct Row {
        std::string events;
        std::string message;
    };
    const std::string events = (tmp / "events.txt").string();
    // The third row has a comment line before the bad key, so the message must count lines of the
    // file (3) and not events (2). The last row uses the largest 32-bit signed number: it has to
    // come back unchanged in the message, which it would not if the key were narrowed before the
    // range check. Keys 61 and 35 lie one step beyond either end of the manual.
    const Row rows[] = {
        {"100 stop p8 on\n200 key 1 48 on\n150 key 1 48 off\n",
         events + ":3: time 150 goes back before the previous event's 200\n"},
        {"100 stop p8 on\n200 key 1 61 on\n", events + ":2: key 61 outside manual 1's range 36..60\n"},
        {"100 stop p8 on\n# a comment\n200 key 1 35 on\n", events + ":3: key 35 outside manual 1's range 36..60\n"},
        {"100 stop p8 on\n200 key 1 2147483647 on\n", events + ":2: key 2147483647 outside manual 1's range 36..60\n"},
    };
    for (const Row& row : rows) {
        // The same file is rewritten for each row, because the expected messages were built from
        // its path.
        fixtures::writeWholeFile(tmp / "events.txt", row.events);
        const SplitRun run =
            sntoolSplit(tmp, {"route", (tmp / "organ.json").string(), "--events", (tmp / "events.txt").string()});
        EXPECT_EQ(run.exitCode, 1) << row.events;
        // Compared as a whole, so a second message following from the first error would fail as
        // well.
        EXPECT_EQ(run.err, row.message) << row.events;
        // In the first row the key pressed at 200 is valid and would give a start. It may not
        // appear, because the error on the line after it voids the whole run.
        EXPECT_EQ(run.out, "") << "the start before the bad line must not be printed";
    }
    // Equal times are fine: events at one instant keep their order.
    fixtures::writeWholeFile(tmp / "events.txt", "100 stop p8 on\n100 key 1 48 on\n100 key 1 48 off\n");
    const SplitRun fine =
        sntoolSplit(tmp, {"route", (tmp / "organ.json").string(), "--events", (tmp / "events.txt").string()});
    EXPECT_EQ(fine.exitCode, 0) << fine.err;
    // The fields are time, action, rank and note. Drawing the stop at 100 prints nothing, as no
    // key is held yet; the key then starts and releases note 48 of rank 10, all at the same time
    // and in the order of the file.
    EXPECT_EQ(fine.out, "100 start 10 48\n100 release 10 48\n");
}

// Where the player would stop loading the organ there is nothing to tune: a wrong --sample-root
// (no rank folder under it) and a recording the player cannot read fail with the player's words.
TEST(SntoolTuning, NoReadableRecordingIsAFailure) {
    // Two sample roots are tried with one organ: under the first the rank's folder is missing,
    // under the second it is there and the run gets as far as the recording.
    fixtures::TempFolder tmp;
    std::string organ = kOrgan;
    // Replacing zero characters inserts: the rank then reads "samplePath": "P8" just before
    // "baseHarm". kOrgan itself has no sample path, so without this there would be no rank folder
    // to look for.
    organ.replace(organ.find(R"("baseHarm")"), 0, R"("samplePath": "P8", )");
    fixtures::writeWholeFile(tmp / "organ.json", organ);
    std::filesystem::create_directories(tmp / "empty");
    // The rank folder stays empty but must exist, or this root would fail with the same message as
    // the first.
    std::filesystem::create_directories(tmp / "samples" / "P8");
    fixtures::writeWholeFile(tmp / "samples" / "a.wav", "RIFF, but no recording");
    // root is a folder name under the temporary folder, said a part of the expected error output.
    // The rank's folder in the first message is the sample root joined with the rank's samplePath.
    const struct {
        const char* root;
        std::string said;
    } rows[] = {
        {"empty", "Rank 10 (P8): not loaded: its folder " + (tmp / "empty" / "P8").string() +
                      " is not there\nNo playable rank folders referenced by organ JSON"},
        {"samples", "Sample error: "},
    };
    for (const auto& row : rows) {
        const SplitRun run =
            sntoolSplit(tmp, {"tuning", (tmp / "organ.json").string(), "--sample-root", (tmp / row.root).string()});
        EXPECT_EQ(run.exitCode, 1) << row.root;
        EXPECT_EQ(run.out, "") << row.root;
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
    }
}

// A refusal has to leave the disk as it was: the user's folder, the plain file and the folder that
// was never there are each looked at again after the runs.
TEST(SntoolMakeOrgan, RefusesFoldersItWouldSpoilAndChecksTheDiskFirst) {
    fixtures::TempFolder tmp;
    std::filesystem::create_directory(tmp / "work");
    const auto work = tmp / "work";
    fixtures::writeWholeFile(work / "letter.txt", "mine");
    fixtures::writeWholeFile(tmp / "file", "x");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // A folder with a foreign file in it, a plain file where a folder is needed, and an organ too
    // large for the disk. Two thousand million ranks still fit a 32-bit signed number, so the
    // count passes as an argument and the refusal is exit 1 for lack of space, unlike --ranks 0,
    // which is exit 2.
    const Row rows[] = {
        {{"make-organ", work.string()}, "refusing to write into " + work.string() + ": the folder is not empty"},
        {{"make-organ", (tmp / "file").string()}, "cannot write " + (tmp / "file").string() + ": Not a directory"},
        {{"make-organ", (tmp / "big").string(), "--ranks", "2000000000"}, "not enough free space for the demo organ"},
    };
    for (const Row& row : rows) {
        const SplitRun run = sntoolSplit(tmp, row.args);
        EXPECT_EQ(run.exitCode, 1) << row.args[1] << "\n" << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Only letter.txt is left, so nothing was written beside it before the refusal.
    EXPECT_EQ(entriesIn(work), 1u);
    EXPECT_EQ(fixtures::readWholeFile(tmp / "file"), "x");
    // The free space has to be judged before the target folder is made, so that a refused organ
    // leaves no empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(tmp / "big"));
}

// A folder that is not empty is refused in the test above; one that holds a demo organ is the
// exception, and this test runs twice into the same folder to show it.
TEST(SntoolMakeOrgan, WritesWithProgressAndWritesOverItsOwnOrgan) {
    fixtures::TempFolder tmp;
    const std::string folder = (tmp / "demo").string();
    // The second pass finds the demo organ and writes over it, at the other rate.
    for (const std::string& rate : std::vector<std::string>{"48000", "44100"}) {
        std::vector<std::string> args{"make-organ", folder, "--ranks", "1", "--seconds", "0.1", "--release", "0.1"};
        // The first pass leaves --rate out, so it also fixes 48000 as the default. Only the second
        // pass names a rate.
        if (rate == "44100") args.insert(args.end(), {"--rate", rate});
        const SplitRun run = sntoolSplit(tmp, args);
        // Stops the test here on failure, because the steps below read bytes out of files this run
        // must have written.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "demo organ written to " + folder + " at " + rate + " Hz\n");
        EXPECT_NE(run.err.find("make-organ: 1/1 ranks written, "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(" MB\n"), std::string::npos) << run.err;
        const std::string wav = fixtures::readWholeFile(std::filesystem::path(folder) / "Principal8/Close/Main/060.wav");
        std::uint32_t written = 0;
        // Offset 24 is 12 bytes of RIFF header, 8 of chunk id and size, then 2 for the format and
        // 2 for the channel count. The copy takes the bytes as they lie, and WAV stores them
        // little-endian, so the comparison holds on little-endian machines. In the second pass it
        // shows that the old recording was really replaced.
        std::memcpy(&written, wav.data() + 24, 4);  // the fmt chunk's rate, right after RIFF/WAVE/fmt
        EXPECT_EQ(std::to_string(written), rate);
    }
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "organ.json"));
    EXPECT_NE(fixtures::readWholeFile(std::filesystem::path(folder) / "demo-stops.txt").find("stop stop101 on @0ms\n"),
              std::string::npos);
}

// sntool's start log lies where its other logs do, in the results folder of the reference root,
// never in the current folder (stream-sim, load-organ and export wrote it there).
TEST(SntoolStreamSim, ASampleErrorIsPrintedWholeWithTheStartLog) {
    fixtures::TempFolder tmp;
    // Has to be set before sntool runs: the start log's place is derived from it, and the last
    // checks expect the log in the results folder under this root.
    const fixtures::ScopedEnv root("SONNARIUS_REFERENCE_ROOT", (tmp / "reference").c_str());
    demo::DemoOrganOptions options;
    // One rank, one perspective and widely spaced notes keep the number of recordings small; the
    // test needs just one to spoil.
    options.ranks = 1;
    options.perspectives = 1;
    options.noteStep = 30;
    options.releaseSeconds = 0.1;
    sonnarius::fixtures::writeDemoOrgan(tmp / "organ", options);
    // Spoil one main recording.
    std::filesystem::path spoiled;
    // Directory order is not specified and the last match wins, so which note gets spoiled can
    // differ between machines. The expected note is therefore taken from the file's name and not
    // written down here.
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "organ")) {
        if (e.is_regular_file() && e.path().parent_path().filename() == "Main") spoiled = e.path();
    }
    ASSERT_FALSE(spoiled.empty());
    // Sixteen bytes with RIFF and WAVE in their proper places but no complete chunk after them, so
    // the file looks like a recording at first and fails when its chunks are read.
    fixtures::writeWholeFile(spoiled, "RIFF....WAVEjunk");
    // Going through a number drops the leading zeros of the file name: "060" becomes 60, the form
    // in which the message gives the MIDI note.
    const std::string note = std::to_string(std::stoi(spoiled.stem().string()));
    const SplitRun run =
        sntoolSplit(tmp, {"stream-sim", "--organ", (tmp / "organ" / "organ.json").string(), "--sample-root",
                          (tmp / "organ").string(), "--seconds", "1", "--voices", "2"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // The report must open the error output; the checks that follow look for its parts, namely
    // register, note with layer, file name and the place of the log.
    EXPECT_EQ(run.err.rfind("Sample error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nRegister: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" (MIDI " + note + ") | Layer: Main\nFile: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(spoiled.filename().string() + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("start log: " + (tmp / "reference" / "results" / "SonnariusStart_v140.log").string() + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(tmp / "SonnariusStart_v140.log"));
}

namespace {

// The extension is given with its dot and compared exactly, so ".WAV" is not found by ".wav". The
// order of the result is unspecified.
std::vector<std::filesystem::path> filesWithExtension(const std::filesystem::path& root, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == extension) files.push_back(e.path());
    return files;
}

}  // namespace

// The encrypted forms can be tried without the test suite: make-organ writes them, the player's
// readers (through stream-sim) play them, and no two files or entries share a nonce.
TEST(SntoolMakeOrgan, WritesTheEncryptedFormsThePlayerReads) {
    fixtures::TempFolder tmp;
    const std::string demo = (tmp / "demo").string();
    // Arguments common to both playing runs. Each form copies them and adds its own options, so
    // the two runs differ only in how the samples are stored.
    const std::vector<std::string> sim = {"stream-sim",
                                          "--organ",
                                          demo + "/organ.json",
                                          "--sample-root",
                                          demo,
                                          "--seconds",
                                          "1",
                                          "--voices",
                                          "4",
                                          "--cache",
                                          "64",
                                          "--key",
                                          kKey};

    SplitRun made =
        sntoolSplit(tmp, {"make-organ", demo, "--ranks", "1", "--seconds", "0.1", "--release", "0.1", "--form", "wax", "--key", kKey});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "demo organ written to " + demo + " at 48000 Hz (WAX v2 samples)\n");
    const auto waxFiles = filesWithExtension(demo, ".wax");
    EXPECT_TRUE(filesWithExtension(demo, ".wav").empty());
    // Makes sure that the nonce comparison below covers a good number of files; with one or none
    // it would prove nothing.
    ASSERT_GT(waxFiles.size(), 100u);
    std::set<std::string> nonceBases;
    for (const auto& f : waxFiles) {
        const std::string bytes = fixtures::readWholeFile(f);
        const std::size_t pwax = bytes.find("pWAX");
        ASSERT_NE(pwax, std::string::npos) << f;
        // From the chunk's id, 8 bytes skip the id and the size, and 24 more lead to the 8 bytes
        // of the nonce base. A change to the chunk's layout has to be followed here, or the test
        // would compare other bytes.
        nonceBases.insert(bytes.substr(pwax + 8 + 24, 8));
    }
    // Equal values fall together in the set, so the two counts agree only if no value occurs
    // twice.
    EXPECT_EQ(nonceBases.size(), waxFiles.size()) << "WAX files under one key share a nonce base";
    std::vector<std::string> waxSim = sim;
    waxSim.insert(waxSim.end(), {"--sampleformat", "wax"});
    SplitRun played = sntoolSplit(tmp, waxSim);
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.out.find("total misses="), std::string::npos);
    // Exit 0 alone would not show that anything was loaded. The space after the zero ends the
    // field, and because the equals sign stands directly before it, "pipes=10 " does not match.
    EXPECT_EQ(played.err.find("pipes=0 "), std::string::npos) << played.err;

    // Written into the folder that already holds the WAX organ, without clearing it: changing the
    // form of a demo organ counts as writing over it.
    made = sntoolSplit(tmp,
                       {"make-organ", demo, "--ranks", "1", "--seconds", "0.1", "--release", "0.1", "--form", "container", "--key", kKey});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.out, "demo organ written to " + demo + " at 48000 Hz (samples in organ.snorg)\n");
    EXPECT_TRUE(filesWithExtension(demo, ".wav").empty());
    const SplitRun listed = sntoolSplit(tmp, {"container-ls", "--key", kKey, demo + "/organ.snorg"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // Opened here with the player's own reader, since the nonces are compared as bytes. open
    // returns an empty string on success and otherwise the reason.
    samples::ContainerFile container;
    const auto key = samples::parseSampleKey(kKey);
    ASSERT_EQ(container.open(demo + "/organ.snorg", key.data()), "");
    std::set<std::array<std::uint8_t, 12>> nonces;
    for (const auto& e : container.entries()) nonces.insert(e.nonce);
    EXPECT_GT(container.entries().size(), 100u);
    EXPECT_EQ(nonces.size(), container.entries().size()) << "entries under one key share a nonce";
    std::vector<std::string> containerSim = sim;
    containerSim.insert(containerSim.end(), {"--container", demo + "/organ.snorg", "--mode", "mainram"});
    played = sntoolSplit(tmp, containerSim);
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.err.find("pipes=0 "), std::string::npos) << played.err;

    // The encrypted forms need a key, and a key needs one of them.
    EXPECT_EQ(sntoolSplit(tmp, {"make-organ", demo, "--form", "wax"}).exitCode, 2);
    // A valid key does not make an unknown form acceptable; the usage test tries the same form
    // without a key.
    EXPECT_EQ(sntoolSplit(tmp, {"make-organ", demo, "--form", "zip", "--key", kKey}).exitCode, 2);
    EXPECT_EQ(sntoolSplit(tmp, {"make-organ", demo, "--key", kKey}).exitCode, 2);
}

// A container organ played chunk-streamed: every page the voices read from a streamed entry
// equals the same frames decoded from the whole entry, and the chunk figures are printed.
TEST(SntoolStreamSim, ChunkStreamedContainerPlaysTheEntriesExactly) {
    fixtures::TempFolder tmp;
    const std::string demo = (tmp / "demo").string();
    SplitRun made = sntoolSplit(
        tmp, {"make-organ", demo, "--ranks", "1", "--seconds", "0.3", "--release", "0.1", "--form", "container", "--key", kKey});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Mode 4 streams the container in chunks, with a small budget against eight voices. --verify
    // adds the comparison whose counts are checked below.
    const SplitRun played = sntoolSplit(tmp, {"stream-sim",
                                              "--organ",
                                              demo + "/organ.json",
                                              "--sample-root",
                                              demo,
                                              "--container",
                                              demo + "/organ.snorg",
                                              "--key",
                                              kKey,
                                              "--streammode",
                                              "4",
                                              "--streambudget",
                                              "2",
                                              "--voices",
                                              "8",
                                              "--seconds",
                                              "2",
                                              "--cache",
                                              "64",
                                              "--verify"});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.out.find(" chunk_loads="), std::string::npos) << played.out;
    EXPECT_NE(played.out.find(" committed_mib="), std::string::npos) << played.out;
    // The line break after the zero makes this the whole value and the last field of its line.
    EXPECT_NE(played.out.find(" verify_mismatches=0\n"), std::string::npos) << played.out;
    // The voices read the entries' decoded blocks out of the chunks: no page is loaded beside them.
    EXPECT_NE(played.out.find("verify_pages=0 verify_blocks="), std::string::npos) << played.out;
    // Zero mismatches would also be reported if nothing had been compared, so the number of
    // compared blocks must not be zero.
    EXPECT_EQ(played.out.find("verify_blocks=0 "), std::string::npos) << played.out;
    EXPECT_NE(played.err.find("Streaming mode 4"), std::string::npos) << played.err;
    // The chunk options belong to a container run.
    EXPECT_EQ(
        sntoolSplit(tmp, {"stream-sim", "--organ", demo + "/organ.json", "--sample-root", demo, "--streammode", "4"})
            .exitCode,
        2);
    // Here the container and key are given, so mode 5 is refused for its value and not for a
    // missing container.
    EXPECT_EQ(sntoolSplit(tmp, {"stream-sim", "--organ", demo + "/organ.json", "--sample-root", demo, "--container",
                                demo + "/organ.snorg", "--key", kKey, "--streammode", "5"})
                  .exitCode,
              2);
}

// The value of "<key>=<value>" in text (a field starts a line or follows a space), or -1.
double fieldIn(const std::string& text, const std::string& key) {
    // One key can be the tail of another. In "unpinned_mib=2 pinned_mib=1" the search for
    // "pinned_mib" first hits at position 2, after an "n", and goes on; the second hit follows a
    // space and gives 1. The first proper field in the text is the one returned.
    for (std::size_t at = text.find(key + "="); at != std::string::npos; at = text.find(key + "=", at + 1)) {
        if (at != 0 && text[at - 1] != ' ' && text[at - 1] != '\n') continue;
        const std::size_t from = at + key.size() + 1;
        // The value ends at the next space or line break, or at the end of the text. One that is
        // not a number makes stod throw, which fails the test.
        return std::stod(text.substr(from, text.find_first_of(" \n", from) - from));
    }
    // The figures read with this are sizes and cannot be negative, so -1 marks a missing field.
    return -1;
}

// The pin options reach the opener: without the loop spans and heads only the cue windows of
// the releases stay pinned, and every figure says which part the budget governs.
TEST(SntoolStreamSim, PinOptionsDecideWhatStaysOutsideTheChunkBudget) {
    fixtures::TempFolder tmp;
    const std::string demo = (tmp / "demo").string();
    SplitRun made = sntoolSplit(
        tmp, {"make-organ", demo, "--ranks", "1", "--seconds", "0.5", "--release", "0.1", "--form", "container", "--key", kKey});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Runs the same organ with the same arguments each time and appends only the pin options, so a
    // difference between the runs comes from those options.
    auto play = [&](std::vector<std::string> pins) {
        std::vector<std::string> arguments = {"stream-sim",
                                              "--organ",
                                              demo + "/organ.json",
                                              "--sample-root",
                                              demo,
                                              "--container",
                                              demo + "/organ.snorg",
                                              "--key",
                                              kKey,
                                              "--streammode",
                                              "4",
                                              "--streambudget",
                                              "3",
                                              "--voices",
                                              "4",
                                              "--seconds",
                                              "1",
                                              "--cache",
                                              "64",
                                              "--verify"};
        arguments.insert(arguments.end(), pins.begin(), pins.end());
        return sntoolSplit(tmp, arguments);
    };
    const SplitRun loops = play({});
    const SplitRun noLoops = play({"--streampinloops", "0"});
    const SplitRun longHeads = play({"--streampinloops", "0", "--headmain", "0", "--streampinms", "400"});
    for (const SplitRun* run : {&loops, &noLoops, &longHeads}) {
        ASSERT_EQ(run->exitCode, 0) << run->err;
        // The budget is reported as it was given and does not change with the pin options, as
        // pinned chunks are counted beside it.
        EXPECT_EQ(fieldIn(run->out, "chunk_budget_mib"), 3.0) << run->out;
        EXPECT_NE(run->out.find(" verify_mismatches=0\n"), std::string::npos) << run->out;
        // The second's figures: all committed chunks are the pinned and the unpinned ones.
        const double committed = fieldIn(run->out, "committed_mib"), unpinned = fieldIn(run->out, "unpinned_mib"),
                     pinned = fieldIn(run->out, "pinned_mib");
        // Three printed figures that are each up to 0.05 off can differ by 0.15 in the sum.
        // Missing fields do not slip through: with -1 for each, the difference would be 1.
        EXPECT_NEAR(committed, unpinned + pinned, 0.15) << run->out;
    }
    const double withLoops = fieldIn(loops.out, "chunk_pinned_mib");
    const double withoutLoops = fieldIn(noLoops.out, "chunk_pinned_mib");
    const double withLongHeads = fieldIn(longHeads.out, "chunk_pinned_mib");
    // The factor asks for a clear difference and not a rounding effect: with 2.0 MiB pinned
    // without loops, more than 2.4 are needed with them.
    EXPECT_GT(withLoops, withoutLoops * 1.2) << loops.out << noLoops.out;
    // 400 ms of every main in place of 80: most of the half-second recordings.
    EXPECT_GT(withLongHeads, withoutLoops * 1.2) << longHeads.out;
    // Also guards the two comparisons above: if the field were missing from the run without loops,
    // its -1 would let any positive figure pass them.
    EXPECT_GT(withoutLoops, 0.0);
}
