#include "player/organ/organ_project.h"
#include "tests/support/common/build_tree.h"
#include "tests/support/common/temp_folder.h"
#include "tests/tools/sntool_runner.h"
#include "tools/demo/demo_organ.h"
#include "tools/writers/smf_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace sonnarius::organ;

using namespace sonnarius;

namespace {
using InputRun = fixtures::SplitRun;

// Runs sntool with the given arguments and standard input bytes.
InputRun sntool(const fixtures::TempFolder& tmp, const std::vector<std::string>& args, const std::string& input = "") {
    return fixtures::sntoolSplit(tmp, args, input);
}

std::string write(const fixtures::TempFolder& tmp, const std::string& name, const std::string& bytes) {
    fixtures::writeWholeFile(tmp / name, bytes);
    return (tmp / name).string();
}
}  // namespace

TEST(SntoolJson, PrintsTheCanonicalTextAndItsHash) {
    fixtures::TempFolder tmp;
    struct Row {
        std::string document;
        std::string out;
    };
    const Row rows[] = {
        {"{\"b\": [1, \"x\"],\n \"a\": null}\n", "{a:null,b:[1,s:x,],}\nfnv1a64 7e8285250aa3092f\n"},
        {"\f[0.1, 1e20, -0, true]", "[0.10000000000000001,1e+20,-0,true,]\nfnv1a64 "},
        {"\"a\\u0000\\n\"", std::string("s:a\0\n", 5) + "\nfnv1a64 "},
        {"{}", "{}\nfnv1a64 "},
        {"\xEF\xBB\xBF{}", "{}\nfnv1a64 "},  // read as every document is: the mark is no part of it
    };
    for (const Row& row : rows) {
        InputRun run = sntool(tmp, {"json", write(tmp, "doc.json", row.document)});
        EXPECT_EQ(run.exitCode, 0) << row.document;
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out) << row.document;
        EXPECT_EQ(run.out.size(), run.out.find("fnv1a64 ") + 8 + 16 + 1) << row.document;  // 16 hex digits and LF
        EXPECT_EQ(run.err, "");
    }
}

TEST(SntoolJson, FailuresPrintTheMessageAndExitWithOne) {
    fixtures::TempFolder tmp;
    struct Row {
        std::string document;
        std::string err;
    };
    const Row rows[] = {
        {"[1,]", ": Invalid JSON token at JSON offset 3\n"},
        {"{\"a\":1,\"a\":2}", ": Duplicate JSON key: a at JSON offset 12\n"},
        {std::string(200, '['), ": JSON nesting too deep at JSON offset 129\n"},
        {"", ": Unexpected end of JSON at JSON offset 0\n"},
        {std::string("\xFF\xFE{\0}\0", 6), " begins with a UTF-16LE byte-order mark: documents are read as UTF-8\n"},
    };
    for (const Row& row : rows) {
        const std::string doc = write(tmp, "doc.json", row.document);
        InputRun run = sntool(tmp, {"json", doc});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, doc + row.err);
    }
    InputRun missing = sntool(tmp, {"json", (tmp / "missing.json").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, (tmp / "missing.json").string() + " does not exist\n");
    EXPECT_EQ(sntool(tmp, {"json"}).exitCode, 2);
}

TEST(SntoolEscape, WritesTheEscapedInputWithoutNewline) {
    fixtures::TempFolder tmp;
    EXPECT_EQ(sntool(tmp, {"escape"}, "\x22\x5C\x01\xC3\xA4").out, "\\\"\\\\\\u0001\xC3\xA4");
    EXPECT_EQ(sntool(tmp, {"escape"}, std::string("a\0b\n\r\t\b\f\x7f", 9)).out,
              "a\\u0000b\\n\\r\\t\\u0008\\u000c\x7f");
    InputRun empty = sntool(tmp, {"escape"}, "");
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(sntool(tmp, {"escape", "extra"}).exitCode, 2);
}

namespace {
const std::string kSntoolOrgan = R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
 "organ": {"name": "Tiny", "perspectives": [{"id": "p1", "folder": "Close"}, {"id": "p2", "folder": "Rear"}]},
 "divisions": [{"id": "GO"}],
 "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "Great"}, {"id": 2, "lowKey": 36, "highKey": 67, "name": "Pedal"}],
 "ranks": [{"id": 7, "name": "Flute", "samplePath": "Flute", "baseHarm": 8, "lowNote": 36, "highNote": 96, "pipes": [
    {"note": 60, "layers": {"Main": {"files": {"p1": "Flute\\Close\\060.wav", "p2": "Flute/Rear/060.wav", "p9": "x.wav"}},
                           "R0": {"files": {"p1": "Flute/Close/060-r.wav", "p2": ""}}}},
    {"note": 61}]}],
 "stops": [{"id": "s", "name": "Flute", "manualId": 1, "mappings": [{"rankId": 7, "lowKey": 36, "highKey": 96, "offset": 0}]},
           {"id": "d", "name": "Derived", "manualId": 9, "derived": true}],
 "couplers": [{"id": "c", "name": "Pedal coupler", "inputManualId": 2, "outputManualId": 1, "offset": 0}]})";
}  // namespace

TEST(SntoolOrgan, PrintsCountsAndResolvedSamples) {
    fixtures::TempFolder tmp;
    std::string organ = write(tmp, "organ.json", kSntoolOrgan);
    const std::string counts =
        "name: Tiny\nperspectives: 2\ndivisions: 1\nmanuals: 2\nranks: 1\npipes: 2\nstops: 1\ncouplers: 1\n";
    // A pipe with one release of three is not loaded, nor one that lists no recording: said in the
    // player's words, with why; the rules that read the recordings wait for a sample root.
    InputRun run = sntool(tmp, {"organ", organ});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, counts);
    EXPECT_EQ(run.err,
              "Rank 7 (Flute): not loaded without a Main recording (a pipe sounds from its Main, with all three "
              "releases or none): MIDI 61 in p1 (lists none), MIDI 61 in p2 (lists none)\n"
              "Rank 7 (Flute): not loaded for incomplete releases (a pipe has all three releases R0, R1, R2 or none): "
              "MIDI 60 in p1 (lists R0)\n"
              "the recordings were not read: with --sample-root DIR the rules that read them are checked too\n");

    // Every reference resolved under the root, though the player would not load the organ from
    // there: its rank's folder is not there, said with the player's refusal.
    InputRun resolved = sntool(tmp, {"organ", organ, "--sample-root", "/samples"});
    EXPECT_EQ(resolved.exitCode, 1);
    EXPECT_EQ(resolved.out, counts +
                                "7 60 Main p1 /samples/Flute/Close/060.wav\n"
                                "7 60 Main p2 /samples/Flute/Rear/060.wav\n"
                                "7 60 Main p9 /samples/x.wav\n"
                                "7 60 R0 p1 /samples/Flute/Close/060-r.wav\n");
    EXPECT_EQ(resolved.err,
              "Rank 7 (Flute): not loaded: its folder /samples/Flute is not there\n"
              "the player stops loading this organ: No playable rank folders referenced by organ JSON: check "
              "samplePath in ranks and the sample root directory\n");
}

TEST(SntoolOrgan, FailuresPrintTheMessageAndExitWithOne) {
    fixtures::TempFolder tmp;
    struct Row {
        std::string document;
        std::vector<std::string> extra;
        std::string err;
    };
    std::string leaving = kSntoolOrgan;
    leaving.replace(leaving.find("Flute/Rear/060.wav"), 18, "../Rear/060.wav");
    const Row rows[] = {
        {"\xEF\xBB\xBF", {}, "Organ JSON byte 0: empty value\n"},
        {"\xEF\xBB\xBF{\f}", {}, "Organ JSON byte 1: string expected\n"},
        {"[1e999]", {}, "Organ JSON byte 6: non-finite number\n"},
        {"{\"format\": \"sonnarius-organ-project\", \"schemaVersion\": 2}",
         {},
         "Unsupported organ format/schemaVersion: found \"schemaVersion\": 2; expected \"format\": "
         "\"sonnarius-organ-project\" with \"schemaVersion\": 1\n"},
    };
    for (const Row& row : rows) {
        const std::string organ = write(tmp, "organ.json", row.document);
        std::vector<std::string> args{"organ", organ};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        InputRun run = sntool(tmp, args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");  // nothing half printed
        // What the document holds is named with the file; the sample path, a later check, is not.
        EXPECT_EQ(run.err, (row.extra.empty() ? organ + ": " : std::string()) + row.err);
    }
    // A reference that leaves the sample root stops the player's load, with or without the
    // recordings: said as every program says it, naming its pipe, after the counts (no reference is
    // listed then).
    const std::string leavingOrgan = write(tmp, "organ.json", leaving);
    std::filesystem::create_directories(tmp / "Flute");
    for (const bool withRoot : {false, true}) {
        std::vector<std::string> args{"organ", leavingOrgan};
        if (withRoot) args.insert(args.end(), {"--sample-root", tmp.path().string()});
        InputRun run = sntool(tmp, args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "name: Tiny\nperspectives: 2\ndivisions: 1\nmanuals: 2\nranks: 1\npipes: 2\nstops: 1\n"
                           "couplers: 1\n");
        EXPECT_EQ(run.err,
                  "the player stops loading this organ: Sample error: Organ sample reference leaves sample root\n"
                  "Register: Flute | Perspective: Rear | Note: C4 (MIDI 60) | Layer: Main\nFile: ../Rear/060.wav\n");
    }
    std::string missing = (tmp / "missing.json").string();
    InputRun notThere = sntool(tmp, {"organ", missing});
    EXPECT_EQ(notThere.exitCode, 1);
    EXPECT_EQ(notThere.err, missing + " does not exist\n");
    // A name with a line break is shown quoted: the message stays one line.
    InputRun broken = sntool(tmp, {"organ", (tmp / "mis\nsing.json").string()});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.err, "\"" + tmp.path().string() + "/mis\\nsing.json\" does not exist\n");
    EXPECT_EQ(sntool(tmp, {"organ"}).exitCode, 2);
    EXPECT_EQ(sntool(tmp, {"organ", write(tmp, "o.json", kSntoolOrgan), "--sample-root"}).exitCode, 2);
}

TEST(SntoolOrgan, RefusesADocumentAboveSixtyFourMebibytesUnread) {
    fixtures::TempFolder tmp;
    fixtures::writeWholeFile(tmp / "huge.json", "{");
    std::filesystem::resize_file(tmp / "huge.json", kMaxOrganDocumentBytes + 1);
    InputRun run = sntool(tmp, {"organ", (tmp / "huge.json").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, (tmp / "huge.json").string() + " is larger than 67108864 bytes, the most a document may have\n");
}

// Every command that reads an organ names the file its reader failed on, in one reader's words: organ,
// load-organ, export, route, tuning and stream-sim said "Organ JSON byte 44: unexpected EOF" or
// "Invalid/too large organ JSON" without it, identity and json "Unterminated string at JSON offset
// 300". A document the reader cannot take as UTF-8 text, or larger than a document may be, is
// refused the same way by each (the player's start says the same: organjson= <file> <why>).
TEST(SntoolOrgan, EveryCommandNamesADamagedOrganDocument) {
    fixtures::TempFolder tmp;
    const std::string damaged = "{\"format\": \"sonnarius-organ-project\", \"schemaVersion\": 1, \"organ\": {";
    const std::string organ = (tmp / "organ.json").string();
    write(tmp, "events.txt", "");
    write(tmp, "logic.json", "{}");
    write(tmp, "piece.mid", "");
    const std::string root = tmp.path().string();
    struct Command {
        std::vector<std::string> line;
        bool generic;  // reads the document with the generic JSON reader alone
    };
    const std::vector<Command> commands = {
        {{"organ", organ}, false},
        {{"identity", organ}, false},
        {{"json", organ}, true},
        {{"load-organ", organ, "--sample-root", root}, false},
        {{"export", organ, "--sample-root", root, "--bandsout", (tmp / "bands.csv").string()}, false},
        {{"route", organ, "--events", (tmp / "events.txt").string()}, false},
        {{"tuning", organ, "--sample-root", root}, false},
        {{"stream-sim", "--organ", organ, "--sample-root", root}, false},
        {{"render", organ, "--sample-root", root, "--script", (tmp / "events.txt").string(), "--out",
          (tmp / "out.wav").string()},
         false},
        {{"live", organ, (tmp / "logic.json").string(), "--port", "1"}, false},
        {{"smf", (tmp / "piece.mid").string(), "--organ", organ}, false},
    };
    struct Document {
        const char* what;
        std::function<void()> write;
        std::string organReader, genericReader;  // what each command says
    };
    const std::string utf16 = " begins with a UTF-16LE byte-order mark: documents are read as UTF-8";
    const std::string huge = " is larger than 67108864 bytes, the most a document may have";
    const Document documents[] = {
        {"damaged", [&] { write(tmp, "organ.json", damaged); },
         ": Organ JSON byte " + std::to_string(damaged.size()) + ": unexpected EOF",
         ": Expected object key at JSON offset " + std::to_string(damaged.size())},
        {"UTF-16", [&] { write(tmp, "organ.json", std::string("\xFF\xFE{\0}\0", 6)); }, utf16, utf16},
        {"huge",
         [&] {
             write(tmp, "organ.json", "{");
             std::filesystem::resize_file(organ, kMaxOrganDocumentBytes + 1);
         },
         huge, huge},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.what);
        document.write();
        for (const Command& command : commands) {
            const std::string said = organ + (command.generic ? document.genericReader : document.organReader) + "\n";
            const InputRun run = sntool(tmp, command.line);
            EXPECT_EQ(run.exitCode, 1) << command.line[0] << "\n" << run.err;
            EXPECT_NE(run.err.find(said), std::string::npos) << command.line[0] << "\n" << run.err;
            EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << command.line[0] << ": said once\n" << run.err;
            EXPECT_EQ(run.err.find(organ + ": " + organ), std::string::npos) << command.line[0] << ": named twice\n"
                                                                             << run.err;
        }
    }
}

TEST(SntoolMakeOrgan, WritesADemoOrganThatSntoolOrganReads) {
    fixtures::TempFolder tmp;
    std::string folder = (tmp / "demo").string();
    InputRun made = sntool(tmp, {"make-organ", folder, "--ranks", "1", "--release", "0.1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    InputRun read = sntool(tmp, {"organ", folder + "/organ.json", "--sample-root", folder});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out.substr(0, read.out.find("\n101 ")),
              "name: Sonnarius Demo Organ\nperspectives: 2\ndivisions: 3\nmanuals: 3\nranks: 1\npipes: 61\nstops: 1\n"
              "couplers: 4");
    // Every resolved reference names a file that was written.
    std::size_t lines = 0;
    std::size_t at = read.out.find("\n101 ");
    while (at != std::string::npos) {
        std::size_t end = read.out.find('\n', at + 1);
        std::string line = read.out.substr(at + 1, end - at - 1);
        std::string path = line.substr(line.rfind(' ') + 1);
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << line;
        ++lines;
        at = read.out.find("\n101 ", at + 1);
    }
    EXPECT_EQ(lines, 61u * 4 * 2);  // notes x layers (Main, R0, R1, R2) x perspectives

    EXPECT_EQ(sntool(tmp, {"make-organ", folder, "--ranks", "0"}).exitCode, 2);
    EXPECT_EQ(sntool(tmp, {"make-organ", folder, "--ranks", "2x"}).exitCode, 2);
}

// MIDI channels are numbered as midimap= and the render script number them, 1..16: the first
// channel's key said "channel 0" and the tenth's "channel 9", so a channel read off this list and
// put into midimap= routed another channel.
TEST(SntoolSmf, NumbersChannelsFromOneAsMidimapDoes) {
    fixtures::TempFolder tmp;
    writers::SmfTrack track;
    track.noteOn(0, 0, 60);
    track.noteOff(480, 0, 60);
    track.noteOn(480, 9, 48);
    track.noteOff(960, 15, 96);
    const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 480, 0);
    InputRun run = sntool(tmp, {"smf", write(tmp, "piece.mid", std::string(bytes.begin(), bytes.end()))});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "0 on 60 channel 1 track 0 sequence 0\n"
              "24000 off 60 channel 1 track 0 sequence 1\n"
              "24000 on 48 channel 10 track 0 sequence 2\n"
              "48000 off 96 channel 16 track 0 sequence 3\n");
}

// A file is only listed, never played: its events are taken however far apart they lie (here the
// longest delta time at the slowest tempo, 142 years), where the bound of what a run plays refused
// it. A time no frame number holds is said so, not printed as a saturated count.
TEST(SntoolSmf, ListsEveryValidFileHoweverFarApartItsEventsLie) {
    fixtures::TempFolder tmp;
    writers::SmfTrack track;
    track.tempo(0, 0xFFFFFF);
    track.noteOn(0, 0, 60);
    track.noteOff(0x0FFFFFFF, 0, 60);
    const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 1, 0);
    const std::string file = write(tmp, "far.mid", std::string(bytes.begin(), bytes.end()));
    InputRun run = sntool(tmp, {"smf", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "0 on 60 channel 1 track 0 sequence 1\n"
              "216172768423576 off 60 channel 1 track 0 sequence 2\n");
    InputRun past = sntool(tmp, {"smf", file, "--speed", "1e-9"});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_EQ(past.err, file + ": event 2 lies past the frames a 64-bit count holds at --rate 48000 --speed 1e-09\n");
    EXPECT_EQ(past.out, "");
}
