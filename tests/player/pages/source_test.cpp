/*
 * Checks how a Source is built from a WAV file and how its pages are loaded, read, classed and
 * evicted. Construction reads the chunks, rejects bad files and marks the initial pages, which are
 * loaded at once unless the release is deferred. Other pages start Absent; a test moves one to
 * Queued with casState before loadPage, which ends in Resident or, on failure, in Absent again.
 * Reads and window moves then decide the class of a page and whether it may go. Settings and
 * counters lie outside the Source, so settings are changed before it is made and counters are
 * mostly compared as differences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/reserved_range.h"
#include "player/pages/page_cache.h"
#include "player/pages/render_scope.h"
#include "tests/support/common/wav_builder.h"
#include "tests/support/pages/stream_test_env.h"
#include "tests/support/platform/scoped_platform_services.h"

using namespace sonnarius::snstream;
using sonnarius::fixtures::patternValue;
using sonnarius::fixtures::WavLoop;
using sonnarius::fixtures::WavSpec;
using sonnarius::snstream::testing::StreamTestEnv;

namespace {

// Reads the marks set at construction, not the page states, so it also works for a deferred Source
// that has loaded nothing.
std::vector<std::uint64_t> initialPages(const Source& s) {
    std::vector<std::uint64_t> pages;
    for (std::uint64_t p = 0; p < s.pageCount(); ++p)
        if (s.isInitialResident(p)) pages.push_back(p);
    return pages;
}

}  // namespace

TEST(SourceConstruction, InitialPagesFollowLoopsCueAndFolder) {
    struct Case {
        const char* name;
        const char* folder;
        bool isMain;
        std::uint64_t frames;
        std::vector<WavLoop> loops;
        std::optional<std::uint32_t> cue;
        std::vector<std::uint64_t> expected;
    };
    // A page has 16384 frames. Loop end 49151 is the last frame of page 2, while 49152 starts page
    // 3 and leaves only page 0 marked. With several loops the smallest end counts: 20000 lies in
    // page 1. Cue 58152 is frame 9000 of page 3, past its middle at 8192, so page 4 is added; cue
    // 50000 is only frame 848 of that page. Releases with a late cue do not keep page 0.
    const Case cases[] = {
        {"short loop end keeps pages 0..2", "Main", true, 100000, {{1000, 49151}}, {}, {0, 1, 2}},
        {"loop end at 0xC000 keeps page 0", "Main", true, 100000, {{1000, 49152}}, {}, {0}},
        {"smallest loop end decides", "Main", true, 100000, {{1000, 90000}, {1000, 20000}}, {}, {0, 1}},
        {"no loops keeps page 0", "Main", true, 40000, {}, {}, {0}},
        {"R1 keeps its cue range", "R1", false, 100000, {}, 58152, {3, 4}},
        {"R0 adds the next page past mid-page", "R0", false, 100000, {}, 58152, {3, 4}},
        {"R0 early in the page keeps one page", "R0", false, 100000, {}, 50000, {3}},
        {"cue in the short last page", "R2", false, 16385, {}, 16384, {1}},
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        WavSpec spec;
        spec.frames = c.frames;
        spec.loops = c.loops;
        spec.cue = c.cue;
        auto s = env.make(env.wav(std::string(c.folder) + "/pipe.wav", spec), c.isMain);
        EXPECT_EQ(initialPages(*s), c.expected) << c.name;
        // Marked pages must also be loaded already, since these Sources are not deferred.
        for (std::uint64_t p : c.expected) EXPECT_EQ(s->state(p), PageState::Resident) << c.name;
    }
}

TEST(SourceConstruction, LoopMarginIsFivePercentOfTheRateRoundedUp) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t loopStart;  // the page before it is marked only when the margin reaches it
        bool previousPageMarked;
    };
    // A loop start at 16383 + margin still reaches back into page 0; one frame later it does not.
    const Case cases[] = {
        {48000, 16383 + 2400, true},  {48000, 16384 + 2400, false}, {44100, 16383 + 2205, true},
        {44100, 16384 + 2205, false}, {44110, 16383 + 2206, true},  {44110, 16384 + 2206, false},
    };
    // Five percent of 48000 is 2400 and of 44100 is 2205; 44110 gives 2205.5, which becomes 2206.
    // The last two rows would fail if the margin were rounded down.
    for (const Case& c : cases) {
        StreamTestEnv env;
        WavSpec spec;
        spec.rate = c.rate;
        spec.frames = 200000;
        spec.loops = {{c.loopStart, 150000}};
        auto s = env.make(env.wav("Main/pipe.wav", spec), true);
        EXPECT_EQ(s->loopNeighbourhood(0), c.previousPageMarked) << c.rate << " " << c.loopStart;
        // The loop start lies in page 1 in each row. The end, 150000, lies in page 9, and page 5
        // is far from both, which shows that the marks surround the two loop points and do not
        // cover the loop between them.
        EXPECT_TRUE(s->loopNeighbourhood(1));
        EXPECT_FALSE(s->loopNeighbourhood(5));
        EXPECT_TRUE(s->loopNeighbourhood(150000 / 16384));
    }
}

TEST(SourceConstruction, RejectsBadFilesWithTheirMessages) {
    struct Case {
        const char* name;
        const char* file;
        WavSpec spec;
        const char* message;  // <file> stands for the file's path
    };
    // A valid file of 1000 frames. Each block below changes one property of a copy, so the message
    // can only come from that property.
    auto base = [] {
        WavSpec s;
        s.frames = 1000;
        return s;
    };
    const std::string loopRule = "; a loop ends after it starts and before the end of the recording's 1000 frames";
    std::vector<Case> cases;
    {
        auto s = base();
        s.channels = 1;
        cases.push_back({"mono", "Main/a.wav", s,
                         "Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 1 channel, 48000 Hz"});
    }
    {
        auto s = base();
        s.bits = 16;
        cases.push_back({"16-bit", "Main/a.wav", s,
                         "Expected PCM24 stereo WAV: <file> holds 16-bit integer PCM, 2 channels, 48000 Hz"});
    }
    {
        auto s = base();
        s.rate = 7999;
        cases.push_back({"7999 Hz", "Main/a.wav", s,
                         "Expected PCM24 stereo WAV: <file> holds 24-bit integer PCM, 2 channels, 7999 Hz"});
    }
    {
        auto s = base();
        s.formatTag = 3;
        cases.push_back({"float tag", "Main/a.wav", s,
                         "Expected PCM24 stereo WAV: <file> holds 24-bit floating-point, 2 channels, 48000 Hz"});
    }
    {
        auto s = base();
        // 5997 bytes are 999 whole frames and half of another.
        s.dataBytesOverride = 1000 * 6 - 3;
        cases.push_back(
            {"odd data", "Main/a.wav", s,
             "Expected PCM24 stereo WAV: the \"data\" chunk of <file> holds 5997 bytes, no whole number of its "
             "6-byte frames (24-bit, 2 channels)"});
    }
    {
        auto s = base();
        // Frames count from 0, so 999 is the last valid cue.
        s.cue = 1000;
        cases.push_back({"cue at end", "R0/a.wav", s,
                         "Invalid PCM frame count or cue marker: the cue marker of <file> is at frame 1000, past the "
                         "recording's 1000 frames"});
    }
    {
        auto s = base();
        s.frames = 0;
        cases.push_back(
            {"no frames", "Main/a.wav", s, "Invalid PCM frame count or cue marker: <file> holds an empty data chunk"});
    }
    {
        auto s = base();
        s.loops = {{10, 10}};
        cases.push_back(
            {"empty loop", "Main/a.wav", s, "Invalid loop markers: loop 1 of <file> runs from frame 10 to frame 10"});
    }
    {
        auto s = base();
        // A loop end names the last frame played, so 999 would be the highest one allowed; 1000 is
        // already outside.
        s.loops = {{10, 1000}};
        cases.push_back({"loop end at frames", "Main/a.wav", s,
                         "Invalid loop markers: loop 1 of <file> runs from frame 10 to frame 1000"});
    }
    {
        auto s = base();
        s.loops = {{10, 20, 1}};
        cases.push_back({"alternating loop", "Main/a.wav", s,
                         "Only forward loops supported: loop 1 of <file> is of type 1 (alternating), not 0 (forward)"});
    }
    {
        auto s = base();
        s.loops = {{10, 20}};
        // The chunk has 36 fixed bytes and 24 for each loop, so its 60 bytes hold one loop while
        // the count claims two. It starts at byte 36, after 12 bytes of RIFF header and 24 of
        // format chunk.
        s.smplLoopCountOverride = 2;
        cases.push_back(
            {"smpl 60 bytes, 2 loops", "Main/a.wav", s,
             "Invalid smpl loop count: the \"smpl\" chunk of <file> at byte 36 declares 2 loops; its 60 bytes hold 1"});
    }
    {
        auto s = base();
        cases.push_back({"wax without sampleformat", "Main/a.wax", s, "WAX source without sampleformat=wax"});
    }
    for (const Case& c : cases) {
        StreamTestEnv env;
        auto file = env.wav(c.file, c.spec);
        std::string message = c.message;
        // The path is known only once the file exists in this environment's folder, so it is put
        // into the expected text here. Only the first placeholder is replaced, and its length is
        // 6.
        if (const auto at = message.find("<file>"); at != std::string::npos) message.replace(at, 6, file.string());
        if (message.rfind("Invalid loop markers", 0) == 0) message += loopRule;
        try {
            // Files under Main are opened as main recordings, the others as releases.
            env.make(file, std::string(c.file).rfind("Main", 0) == 0);
            // Reached only when make() did not throw. Exceptions of another type are not caught
            // below and fail the test as well.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message) << c.name;
        }
    }
    StreamTestEnv env;
    // A file that cannot be opened is said as what it is, with the system's reason.
    auto missing = env.folder.path() / "R1" / "none.wav";
    // The path is the same both times, so the wording must follow the isMain flag and not the R1
    // folder.
    for (const bool isMain : {true, false}) {
        try {
            env.make(missing, isMain);
            ADD_FAILURE() << "missing file";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string(isMain ? "Cannot open main recording " : "Cannot open release ") + missing.string() +
                          ": No such file or directory");
        }
    }
    // The first four letters differ from RIFF, so the header itself is refused. Only the type of
    // the error is checked here.
    sonnarius::fixtures::writeWholeFile(env.folder.path() / "junk.wav", "RIFX....WAVE");
    EXPECT_THROW(env.make(env.folder.path() / "junk.wav", true), std::runtime_error);
}

// A loose file's chunks are taken wherever they lie: padded odd chunks, "smpl" and "cue " after
// the audio, a cue chunk with no points.
TEST(SourceConstruction, ReadsTheChunksOfALooseFileWhereverTheyLie) {
    std::vector<std::int32_t> samples;
    // The 2000 values are interleaved and make 1000 stereo frames. They all differ, so a wrong
    // data offset shows at once, and the largest, 8,192,000, still fits into 24 bits.
    for (std::int32_t i = 0; i < 2000; ++i) samples.push_back(4096 * (i + 1));
    // The loop chunk comes last, so cutting the end of the file cuts the loop list.
    auto withLoops = [&](std::vector<sonnarius::fixtures::WavLoopSpec> loops) {
        return sonnarius::fixtures::WavBuilder()
            .chunk("LIST", {1, 2, 3})
            .fmt(1, 2, 48000, 24)
            .pcm24(samples)
            .smpl(60, 0x80000000u, loops)
            .bytes();
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t dataOffset;
        double pitch;
        std::vector<SourceLoop> loops;
        std::uint32_t cue;
    };
    auto cutLastLoop = withLoops({{10, 500}, {20, 600}});
    // With two loops the chunk claims 36 + 48 = 84 bytes; without its last byte the file holds 83.
    cutLastLoop.resize(cutLastLoop.size() - 1);
    // The first data offset adds 12 for the RIFF header, 12 for LIST (8 of header, 3 of content, 1
    // of padding), 24 for the format chunk and 8 for the data header: 56. The pitch is note 60
    // plus 0x80000000 out of 2^32, a half. The second cue chunk still takes 36 bytes, but it
    // declares no points, so its 300 is ignored and the cue is 0.
    const Case cases[] = {
        {"odd chunk before fmt, smpl and cue after the audio",
         sonnarius::fixtures::WavBuilder()
             .chunk("LIST", {1, 2, 3})
             .fmt(1, 2, 48000, 24)
             .pcm24(samples)
             .smpl(60, 0x80000000u, {{10, 500}})
             .cue(1, 300)
             .bytes(),
         12 + 12 + 24 + 8,
         60.5,
         {{10, 500}},
         300},
        {"a cue chunk with no points",
         sonnarius::fixtures::WavBuilder().fmt(1, 2, 48000, 24).cue(0, 300).pcm24(samples).bytes(),
         12 + 24 + 36 + 8,
         0,
         {},
         0},
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        const auto file = env.folder.path() / "Main" / "a.wav";
        std::filesystem::create_directories(file.parent_path());
        sonnarius::fixtures::writeWholeFile(file, std::string(c.bytes.begin(), c.bytes.end()));
        auto s = env.make(file, true);
        EXPECT_EQ(s->dataOffset(), c.dataOffset) << c.name;
        EXPECT_EQ(s->frames(), 1000u) << c.name;
        EXPECT_EQ(s->pitch(), c.pitch) << c.name;
        EXPECT_EQ(s->loops(), c.loops) << c.name;
        EXPECT_EQ(s->cue(), c.cue) << c.name;
        // Frame 0, channel 1 is the second value, 2 * 4096. Frame 999, channel 0 is value 1999 of
        // 2000, so the two reads check both ends of the audio.
        EXPECT_EQ(s->readSample(0, 1), 8192 / 8388608.0f) << c.name;
        EXPECT_EQ(s->readSample(999, 0), 4096 * 1999 / 8388608.0f) << c.name;
    }
    // A loop list the file's end cuts short is a chunk longer than the file, as every reader says.
    StreamTestEnv env;
    const auto file = env.folder.path() / "Main" / "a.wav";
    std::filesystem::create_directories(file.parent_path());
    sonnarius::fixtures::writeWholeFile(file, std::string(cutLastLoop.begin(), cutLastLoop.end()));
    try {
        env.make(file, true);
        ADD_FAILURE() << "a cut loop list was read";
    } catch (const std::runtime_error& e) {
        // The loop chunk starts at 56 + 6000 = 6056, right after the audio of 1000 frames.
        EXPECT_EQ(e.what(), "bad RIFF chunk length: the \"smpl\" chunk of " + file.string() +
                                " at byte 6056 claims 84 bytes; the file holds 83 after its header");
    }
}

TEST(SourceConstruction, ReleaseIndexAndPerspectiveComeFromFolders) {
    struct Case {
        const char* path;
        int releaseIndex;
        int perspective;
    };
    // Only the folders R0, R1 and R2, in capitals, give the index of their number; R3 and r1 give
    // -1, while RTr and RTr2 both give 0. The folder may lie at any depth. Without a perspective
    // folder the result is 0, the same as for CLOSE.
    const Case cases[] = {
        {"Mid/R0/a.wav", 0, 1}, {"CLOSE/R1/a.wav", 1, 0}, {"x/Rear/y/R2/a.wav", 2, 2}, {"RTr2/a.wav", 0, 0},
        {"RTr/a.wav", 0, 0},    {"R3/a.wav", -1, 0},      {"r1/a.wav", -1, 0},
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        WavSpec spec;
        spec.frames = 100;
        auto s = env.make(env.wav(c.path, spec), false);
        EXPECT_EQ(s->releaseIndex(), c.releaseIndex) << c.path;
        EXPECT_EQ(s->perspective(), c.perspective) << c.path;
    }
}

TEST(SourcePages, ShortLastPageIsZeroFilledInBothFormats) {
    for (bool pcm24 : {false, true}) {
        StreamTestEnv env;
        // The format has to be chosen before the Source is made, since construction already loads
        // page 0.
        streamSettings().cacheFormatPcm24 = pcm24;
        WavSpec spec;
        spec.frames = 16385;
        auto s = env.make(env.wav("Main/a.wav", spec), true);
        ASSERT_EQ(s->pageCount(), 2u);
        ASSERT_TRUE(s->casState(1, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(s->loadPage(1, nullptr));
        EXPECT_EQ(s->state(1), PageState::Resident);
        // The pointer is untyped because the page holds either floats or 24-bit samples;
        // decodePcm24Sample is told which.
        const void* page = s->pageData(1);
        EXPECT_EQ(decodePcm24Sample(page, 0, pcm24), patternValue(16384, 0));
        EXPECT_EQ(decodePcm24Sample(page, 1, pcm24), patternValue(16384, 1));
        // Frame 16384 is the only one in page 1, so samples 0 and 1 are audio and the rest must be
        // zero. The odd step makes the check alternate between left and right.
        for (std::uint64_t i = 2; i < 2 * 16384; i += 977) EXPECT_EQ(decodePcm24Sample(page, i, pcm24), 0.0f);
        EXPECT_EQ(s->readSample(16384, 1), patternValue(16384, 1));
        // One frame past the end of the recording reads as silence, although the page buffer
        // extends further.
        EXPECT_EQ(s->readSample(16385, 0), 0.0f);
    }
}

TEST(SourcePages, FailedLoadReturnsToAbsentAndIsRequestedAgain) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 40000;
    auto file = env.wav("Main/a.wav", spec);
    auto s = env.make(file, true);
    // Removing the file makes the next load fail, because the file is opened again by its path.
    std::filesystem::remove(file);
    ASSERT_TRUE(s->casState(2, PageState::Absent, PageState::Queued));
    EXPECT_FALSE(s->loadPage(2, nullptr));
    EXPECT_EQ(s->state(2), PageState::Absent);
    // The read of a missing page returns silence at once and asks for the page, which is why the
    // state is Requested afterwards. A failed load must therefore end in Absent, or the page could
    // not be requested again.
    EXPECT_EQ(s->readSample(2 * 16384, 0), 0.0f);
    EXPECT_EQ(s->state(2), PageState::Requested);
}

// A file that vanished, was cut short or cannot be read any more while it plays: its pages play
// as silence, every failed read is counted, and the file is told once, with why, on standard error
// and in the cache's list of unreadable files (the run's summary names it).
TEST(SourcePages, AFileThatCannotBeReadIsToldOnceWithWhy) {
    struct Case {
        const char* what;
        void (*spoil)(const std::filesystem::path&);
        // Only the start of the reason; the sizes that follow for a shortened file are not
        // compared.
        const char* why;
    };
    const Case cases[] = {
        {"deleted", [](const std::filesystem::path& f) { std::filesystem::remove(f); },
         "cannot be opened: No such file or directory"},
        {"cut short", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 20000); },
         "it changed size since it was loaded (from "},
        // Another file moved over it (a re-synced or unpacked organ): its bytes are not played,
        // whatever they hold and however long it is.
        {"replaced by a file of the same size",
         [](const std::filesystem::path& f) {
             // The header stays as it was and the size is equal, so neither can reveal the change.
             // The new bytes go to a second file that is renamed over the first, which makes it
             // another file and not the same one rewritten.
             std::string bytes = sonnarius::fixtures::readWholeFile(f);
             for (std::size_t i = 200; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
             sonnarius::fixtures::writeWholeFile(f.string() + ".new", bytes);
             std::filesystem::rename(f.string() + ".new", f);
         },
         "it was replaced by another file since it was loaded"},

        {"a folder now",
         [](const std::filesystem::path& f) {
             std::filesystem::remove(f);
             std::filesystem::create_directory(f);
         },
         "it is a folder, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made before the environment, so that output is captured from the start of the case.
        sonnarius::fixtures::CapturedDebugOutput output;
        StreamTestEnv env;
        WavSpec spec;
        spec.frames = 60000;
        auto file = env.wav("Main/a.wav", spec);
        auto s = env.make(file, true);
        // The file is spoiled only after construction, which has read the header and page 0 by
        // then.
        c.spoil(file);
        const std::uint64_t failedBefore = streamCounters().pageLoadFailures.load();
        // Page 1 is tried twice. The second attempt can pass casState only because the failed load
        // put the page back to Absent.
        for (std::uint64_t page : {1, 2, 1}) {
            ASSERT_TRUE(s->casState(page, PageState::Absent, PageState::Queued));
            EXPECT_FALSE(s->loadPage(page, nullptr));
        }
        // Three failed reads are counted, but they belong to one file, which is listed and told
        // once.
        EXPECT_EQ(streamCounters().pageLoadFailures.load() - failedBefore, 3u);
        const UnreadableFiles::Figures figures = pageCache().unreadable.figures();
        EXPECT_EQ(figures.files, 1u);
        EXPECT_EQ(figures.named, std::vector<std::string>{file.string()});
        const std::string told = "Sample file " + file.string() + " could not be read (" + c.why;
        EXPECT_NE(output.text().find(told), std::string::npos) << output.text();
        // The first and the last place found are the same, so the message appears only once.
        EXPECT_EQ(output.text().find(told), output.text().rfind(told)) << output.text();
        EXPECT_EQ(unreadableFilesLine(figures, 3),
                  "unreadable sample files: 1, played as silence (3 failed reads): " + file.string());
    }
}

// The summary names the first few files and counts the rest; the start log and standard error
// stop naming them after a bound.
TEST(UnreadableFilesList, NamesAreBounded) {
    sonnarius::fixtures::CapturedDebugOutput output;
    UnreadableFiles files;
    // Eleven different names go past the limit of eight: f0 to f7 are named, and f8 to f10 become
    // the 3 more.
    for (int i = 0; i < 11; ++i) files.add("f" + std::to_string(i) + ".wav", "gone");
    const UnreadableFiles::Figures figures = files.figures();
    EXPECT_EQ(figures.files, 11u);
    EXPECT_EQ(figures.named.size(), UnreadableFiles::kNamed);
    EXPECT_EQ(unreadableFilesLine(figures, 500),
              "unreadable sample files: 11, played as silence (500 failed reads): f0.wav, f1.wav, f2.wav, f3.wav, "
              "f4.wav, f5.wav, f6.wav, f7.wav and 3 more");
    EXPECT_NE(output.text().find("Sample file f7.wav could not be read (gone); it plays as silence\n"),
              std::string::npos);
    // The ninth file no longer gets a message of its own; one general line takes its place.
    EXPECT_EQ(output.text().find("f8.wav"), std::string::npos);
    EXPECT_NE(output.text().find("More sample files could not be read; the run's summary counts them\n"),
              std::string::npos);
    // Without unreadable files the line is empty, so a summary has nothing to print.
    EXPECT_EQ(unreadableFilesLine({}, 0), "");
}

TEST(SourcePages, LoadPagesChecksItsRange) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 40000;
    auto s = env.make(env.wav("Main/a.wav", spec), true);
    // 40000 frames make three pages, 0 to 2. The arguments are a first page and a count: a count
    // of 0, a range that runs past page 2 and a start at page 3 are refused.
    EXPECT_THROW(s->loadPages(0, 0), std::out_of_range);
    EXPECT_THROW(s->loadPages(0, 5), std::out_of_range);
    EXPECT_THROW(s->loadPages(2, 2), std::out_of_range);
    EXPECT_THROW(s->loadPages(3, 1), std::out_of_range);
    // loadPages expects the page to be Queued already, just as loadPage does, and returns the
    // number of pages loaded.
    ASSERT_TRUE(s->casState(1, PageState::Absent, PageState::Queued));
    EXPECT_EQ(s->loadPages(1, 1), 1u);
}

TEST(SourcePages, DeferredReleaseLoadsNothingButKeepsItsMarks) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 100000;
    spec.cue = 58152;
    // The third argument defers the loading: pages 3 and 4 are marked for the cue at 58152, but
    // their states stay Absent.
    auto s = env.make(env.wav("R0/a.wav", spec), false, true);
    EXPECT_EQ(initialPages(*s), (std::vector<std::uint64_t>{3, 4}));
    EXPECT_EQ(s->state(3), PageState::Absent);
    // This answer follows the initial mark and not the state, which is still Absent. The same mark
    // keeps the page from being dropped, even at a late time.
    EXPECT_TRUE(s->isPageResident(3));
    EXPECT_FALSE(s->isPageDroppable(3, 10000000));
}

TEST(SourcePages, LoadCuePageDropsInitialPagesUnlessAnR2KeepsItsCue) {
    for (const char* folder : {"R0", "R2"}) {
        StreamTestEnv env;
        WavSpec spec;
        spec.frames = 100000;
        spec.cue = 58152;
        auto s = env.make(env.wav(std::string(folder) + "/a.wav", spec), false);
        const auto before = streamCounters().committedPageBytes.load();
        // Both folders start with pages 3 and 4 loaded. An R0 gives up both; an R2 keeps page 3,
        // where the cue lies, and gives up only page 4. The committed bytes therefore fall by two
        // pages or by one.
        s->loadCuePage(true);
        const bool r2 = std::string(folder) == "R2";
        EXPECT_EQ(s->state(3) == PageState::Resident, r2) << folder;
        EXPECT_EQ(s->state(4), PageState::Absent) << folder;
        EXPECT_EQ(s->isPageResident(3), r2) << folder;
        EXPECT_EQ(streamCounters().committedPageBytes.load(), before - (r2 ? 1 : 2) * kFloatPageBytes) << folder;
    }
}

TEST(SourceEviction, ReaderPresenceBlocksOrRevertsEviction) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 40000;
    auto s = env.make(env.wav("Main/a.wav", spec), true);
    ASSERT_TRUE(s->casState(1, PageState::Absent, PageState::Queued));
    ASSERT_TRUE(s->loadPage(1, nullptr));
    {
        // Reading inside the scope counts this pass as a reader of page 1 until the scope ends.
        RenderStatsScope scope;
        EXPECT_EQ(s->readSample(16384, 0), patternValue(16384, 0));
        // The render pass still holds its count: the page may not go.
        EXPECT_EQ(s->evictPage(1), EvictResult::Busy);
        // The refused eviction must leave the page resident and its samples readable for the rest
        // of the pass.
        EXPECT_EQ(s->readSample(16385, 1), patternValue(16385, 1));
    }
    const auto before = streamCounters().committedPageBytes.load();
    // The scope has closed and its count is gone, so the same call now succeeds; page 1 is a whole
    // page, and its full size is given back. Calling it again finds nothing to evict.
    EXPECT_EQ(s->evictPage(1), EvictResult::Evicted);
    EXPECT_EQ(s->state(1), PageState::Absent);
    EXPECT_EQ(s->pageData(1), nullptr);
    EXPECT_EQ(streamCounters().committedPageBytes.load(), before - kFloatPageBytes);
    EXPECT_EQ(s->evictPage(1), EvictResult::NotResident);
}

TEST(SourceClasses, WindowsPositionsAndLostReadersGiveTheClassAndHoldingTests) {
    struct Case {
        const char* name;
        bool streamPrio, releaseNextPrio;
        int page5, page6, page7, page8;  // classes after the window moved from page 5 to page 6
    };
    // After the move the window lies at page 6, with pages 7 and 8 ahead of it. Page 5 has lost
    // its reader and falls back to 4, the least urgent class here. Without releaseNextPrio page 7
    // counts as look-ahead, class 2, like page 8. Without streamPrio page 5 still reports its
    // earlier class 1.
    const Case cases[] = {
        {"defaults", true, true, 4, 1, 1, 2},
        {"releasenextprio=0", true, false, 4, 1, 2, 2},
        {"streamprio=0 keeps the stored class", false, true, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        streamSettings().streamPrio = c.streamPrio;
        streamSettings().releaseNextPrio = c.releaseNextPrio;
        WavSpec spec;
        spec.frames = 200000;
        auto s = env.make(env.wav("R0/a.wav", spec), false);
        s->moveReadWindow(-1, 5);
        // The clock is set before the second move, because that move records when page 5 lost its
        // reader.
        env.setNow(2000000);
        s->moveReadWindow(5, 6);
        const int got[] = {s->effectivePriority(5), s->effectivePriority(6), s->effectivePriority(7),
                           s->effectivePriority(8)};
        const int want[] = {c.page5, c.page6, c.page7, c.page8};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << c.name << " page " << 5 + i;
        // Page 5 lost its last reader at 2,000,000 ms: it may go once 250 ms have passed.
        EXPECT_FALSE(s->isReleasePageHeld(5, 2000000));
        // A page in the window is held as long as its reader is there, however much time passes.
        EXPECT_TRUE(s->isReleasePageHeld(6, 2000000));
        EXPECT_FALSE(s->isPageDroppable(5, 2000249)) << c.name;
        EXPECT_TRUE(s->isPageDroppable(5, 2000250)) << c.name;
        EXPECT_FALSE(s->isPageDroppable(6, 2000250)) << c.name;
    }
    // The kept initial page is never droppable, and a main Source has no release holds.
    StreamTestEnv env;
    // Here the recording has no cue, so page 0 is the initial page.
    WavSpec spec;
    spec.frames = 200000;
    auto rel = env.make(env.wav("R0/a.wav", spec), false);
    rel->moveReadWindow(-1, 0);
    // The reader has come and gone again; only the initial mark still keeps page 0 when the 250 ms
    // are long over.
    rel->moveReadWindow(0, -1);
    EXPECT_FALSE(rel->isPageDroppable(0, 5000000));
    auto main = env.make(env.wav("Main/a.wav", spec), true);
    EXPECT_FALSE(main->isReleasePageHeld(3, 0));
    EXPECT_FALSE(main->isPageDroppable(3, 5000000));
}

TEST(SourcePages, LoadsResetTheClassAndReloadsSaturateAtEight) {
    StreamTestEnv env;
    WavSpec spec;
    spec.frames = 200000;
    auto s = env.make(env.wav("R0/a.wav", spec), false);
    // A class more urgent than 4 is set before the first load and again at the end of each round.
    // Otherwise the check for 4 would pass even if a load left the class alone.
    s->lowerPriority(7, 1);
    for (int load = 0; load < 11; ++load) {
        ASSERT_TRUE(s->casState(7, PageState::Absent, PageState::Queued));
        ASSERT_TRUE(s->loadPage(7, nullptr));
        EXPECT_EQ(s->priority(7), 4);
        // The first load counts as 0 reloads, the ninth as 8, and the tenth and eleventh stay at
        // 8.
        EXPECT_EQ(s->reloadCount(7), std::min(load, 8)) << load;
        ASSERT_EQ(s->evictPage(7), EvictResult::Evicted);
        s->lowerPriority(7, 0);
    }
}

// A page holds only the system pages its recording uses: a short recording (here its only page)
// keeps about its own length of memory, the rest of the buffer reads as zeros; a whole page keeps
// all of it. The memory is measured on the buffer, not taken from a counter.
TEST(SourcePages, AShortPageKeepsOnlyTheMemoryItsFramesUse) {
    // A float frame takes 8 bytes, and memory is counted in system pages of 4096 bytes. 4800
    // frames need 38,400 bytes, which is 9.4 system pages and so ten, or 40960 bytes. A single
    // frame still costs one system page.
    struct Case {
        std::uint64_t frames;
        std::size_t mostResident;
    };
    const Case cases[] = {
        {4800, 40960},             // 0.1 s: 38,400 bytes of floats, ten 4 KiB pages
        {1, 4096},                 // one frame
        {16384, kFloatPageBytes},  // exactly one page
        {40000, kFloatPageBytes},  // page 0 of a longer recording is whole
    };
    for (const Case& c : cases) {
        StreamTestEnv env;
        WavSpec spec;
        spec.frames = c.frames;
        auto s = env.make(env.wav("R0/a.wav", spec), false);
        // Page 0 is the initial page of a release without a cue, so it is already loaded. The cast
        // relies on the cache holding floats and not 24-bit samples.
        const auto* page = static_cast<const float*>(s->pageData(0));
        ASSERT_NE(page, nullptr) << c.frames;
        // Recordings longer than a page are limited to the frames that page 0 can hold.
        const std::uint64_t inPage = std::min<std::uint64_t>(c.frames, kPageFrames);
        // Measured before the zeros are read: reading them maps the system's zero page, which the
        // residency query reports (it costs no memory).
        const std::size_t resident = sonnarius::platform::residentBytes(page, kFloatPageBytes);
        EXPECT_LE(resident, c.mostResident) << c.frames;
        // The needed bytes are rounded up to whole system pages: 4800 frames give 40960, the same
        // as the upper limit. Together the two checks pin the exact amount, so a page that lost
        // part of its audio memory would fail as well.
        EXPECT_GE(resident, (inPage * 8 + 4095) / 4096 * 4096) << c.frames;
        for (std::uint64_t f = 0; f < kPageFrames; ++f) {
            const float left = f < inPage ? patternValue(f, 0) : 0.0f;
            // ASSERT stops at the first wrong frame, which avoids thousands of messages for a page
            // that is wrong throughout.
            ASSERT_EQ(page[2 * f], left) << c.frames << " frame " << f;
        }
    }
}
