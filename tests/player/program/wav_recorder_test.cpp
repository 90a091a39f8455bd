#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "platform/unfinished_files.h"
#include "player/program/wav_recorder.h"
#include "tests/support/common/blocked_writes.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/polling/poll.h"
#include "tests/support/platform/collected_output_failures.h"

using namespace sonnarius::program;
using sonnarius::ConditionVariable;
using sonnarius::LockGuard;
using sonnarius::Mutex;
using sonnarius::UniqueLock;

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<float> ramp(std::uint64_t frames, float start = 0.0f) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = start + static_cast<float>(i);
    return v;
}

// A sink in memory that records each data write, can hold the writer inside a write until the
// test lets it go, and can refuse writes beyond a byte budget (a full disk).
struct MemorySink : WavSink {
    struct Shared {
        Mutex mutex;
        ConditionVariable changed;
        std::vector<std::uint8_t> bytes;
        std::vector<std::size_t> writes;  // sizes of the data writes
        bool holdNextDataWrite = false;
        bool insideHeldWrite = false;
        std::size_t budget = SIZE_MAX;
        bool finished = false;
        // The header's RIFF and data sizes after each write at a position: what a kill right then
        // would leave.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizesAfterEachWrite;
    };
    explicit MemorySink(Shared& s) : s(s) {}
    bool write(const void* data, std::size_t n) override {
        UniqueLock lock(s.mutex);
        if (!s.bytes.empty() && s.holdNextDataWrite) {
            s.insideHeldWrite = true;
            s.changed.notify_all();
            s.changed.wait(lock, [&] { return !s.holdNextDataWrite; });
            s.insideHeldWrite = false;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        const std::size_t fits = std::min(n, s.budget - std::min(s.budget, s.bytes.size()));
        s.bytes.insert(s.bytes.end(), p, p + fits);  // a full disk takes part of the block
        if (s.bytes.size() > kWavHeaderBytes) s.writes.push_back(n);
        return fits == n;
    }
    bool writeAt(std::uint64_t offset, const void* data, std::size_t n) override {
        LockGuard lock(s.mutex);
        if (offset + n > s.bytes.size()) return false;
        std::memcpy(s.bytes.data() + offset, data, n);
        s.sizesAfterEachWrite.emplace_back(le32(s.bytes, 4), le32(s.bytes, 40));
        return true;
    }
    bool truncate(std::uint64_t size) override {
        LockGuard lock(s.mutex);
        s.bytes.resize(size);
        return true;
    }
    bool finish() override {
        LockGuard lock(s.mutex);
        s.finished = true;
        return true;
    }
    std::string error() const override { return "No space left on device"; }
    Shared& s;
};

TEST(WavRecorder, HeaderBytesAndSizesFollowTheFramesWritten) {
    sonnarius::fixtures::TempFolder folder;
    // The header of no frames: sizes 36 and 0.
    const auto empty = wavFloatStereoHeader(48000, 0);
    const std::uint8_t golden[44] = {'R',  'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                     ' ',  16,  0,   0,   0,  3, 0,   2,   0,   0x80, 0xBB, 0,   0,   0x00, 0xDC,
                                     0x05, 0,   8,   0,   32, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    EXPECT_EQ(0, std::memcmp(empty.data(), golden, 44));
    {
        // Destroyed at once, nothing recorded: no file is left, and what the path held stays.
        sonnarius::fixtures::writeWholeFile(folder / "kept.wav", "an earlier take");
        auto recorder = makeWavRecorder(folder / "kept.wav", 48000);
        auto nothing = makeWavRecorder(folder / "nothing.wav", 48000);
        EXPECT_EQ(sonnarius::fixtures::temporariesOf(folder / "nothing.wav").size(), 1u)
            << "the recording grows beside its path";
        EXPECT_TRUE(nothing->finish().discarded);
    }
    EXPECT_EQ(sonnarius::fixtures::readWholeFile(folder / "kept.wav"), "an earlier take");
    EXPECT_FALSE(std::filesystem::exists(folder / "nothing.wav"));
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(folder / "nothing.wav").empty());
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(folder / "kept.wav").empty());

    const auto frames = ramp(48000);
    {
        auto recorder = makeWavRecorder(folder / "second.wav", 48000);
        // Blocks of the size an output hands over, one second in all.
        for (std::size_t at = 0; at < 48000; at += 480) recorder->push(frames.data() + at * 2, 480);
        const auto result = recorder->finish();
        EXPECT_EQ(result.framesWritten, 48000u);
        EXPECT_EQ(result.droppedFrames, 0u);
        EXPECT_TRUE(result.error.empty());
    }
    const auto second = readAll(folder / "second.wav");
    ASSERT_EQ(second.size(), 384044u);
    EXPECT_EQ(le32(second, 4), 384036u);
    EXPECT_EQ(le32(second, 40), 384000u);
    EXPECT_EQ(0, std::memcmp(second.data() + 44, frames.data(), 384000));
}

// A recording named through a link goes into the file the link names, and the link stays (the
// link used to be replaced by the recording).
TEST(WavRecorder, ARecordingThroughALinkReplacesTheFileItNames) {
    sonnarius::fixtures::TempFolder folder;
    std::filesystem::create_directory(folder / "takes");
    sonnarius::fixtures::writeWholeFile(folder / "takes" / "take.wav", "an earlier take");
    std::filesystem::create_symlink("takes/take.wav", folder / "take.wav");
    const auto frames = ramp(480);
    {
        auto recorder = makeWavRecorder(folder / "take.wav", 48000);
        recorder->push(frames.data(), 480);
        EXPECT_TRUE(recorder->finish().error.empty());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "take.wav"));
    EXPECT_EQ(readAll(folder / "takes" / "take.wav").size(), 44u + 480u * 8u);
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(folder / "takes" / "take.wav").empty());
}

TEST(WavRecorder, ABlockIsCutIntoSlotsOfAtMost256Frames) {
    MemorySink::Shared shared;
    {
        WavRecorder recorder(std::make_unique<MemorySink>(shared), 44100);
        const auto frames = ramp(600);
        recorder.push(frames.data(), 600);
    }
    EXPECT_EQ(shared.writes, (std::vector<std::size_t>{256 * 8, 256 * 8, 88 * 8}));
    EXPECT_TRUE(shared.finished);
}

// Frames the ring could not take (a writer held up, as on a loaded machine) become silence of
// their length at their place, so every later note stays where it was played: the take lasts as
// long as the play. Each gap is said when the writer meets it, with its place in the take, and the
// run ends as one whose output is incomplete. The lost frames used to be cut out of the take.
TEST(WavRecorder, AFullRingLeavesSilenceOfItsLengthWhereTheFramesWereLost) {
    const sonnarius::fixtures::CollectedOutputFailures outputs;
    MemorySink::Shared shared;
    WavRecorder recorder(std::make_unique<MemorySink>(shared), 48000);
    const auto full = ramp(256, 1.0f);
    std::uint64_t played = 0;
    const auto push = [&](const std::vector<float>& frames, std::uint64_t count) {
        recorder.push(frames.data(), count);
        played += count;
    };
    // Holds the writer inside its next data write, fills the ring behind it and loses `lost` frames.
    const auto overflow = [&](std::uint64_t lost) {
        {
            LockGuard lock(shared.mutex);
            shared.holdNextDataWrite = true;
        }
        push(full, 256);
        {
            UniqueLock lock(shared.mutex);
            shared.changed.wait(lock, [&] { return shared.insideHeldWrite; });
        }
        const std::uint64_t written = recorder.framesWritten();
        while (played - written < kRecorderSlots * 256) push(full, 256);  // the ring is full
        const std::uint64_t lostBefore = recorder.lostFrames();
        push(full, lost);
        EXPECT_EQ(recorder.lostFrames(), lostBefore + lost);
        LockGuard lock(shared.mutex);
        shared.holdNextDataWrite = false;
        shared.changed.notify_all();
    };
    overflow(100);
    const std::uint64_t firstGap = played - 100;
    // The gap is filled when the writer meets the slot after it.
    sonnarius::fixtures::pollUntil([&] { return recorder.framesWritten() == firstGap; });
    const auto after = ramp(10, 5000.0f);
    push(after, 10);  // plays after the gap, at its own place
    const std::uint64_t afterAt = played - 10;
    sonnarius::fixtures::pollUntil([&] { return recorder.framesWritten() == played; });
    overflow(50);  // lost at the end: no slot follows them
    const std::uint64_t secondGap = played - 50;
    const WavRecordingResult result = recorder.finish();

    EXPECT_EQ(result.framesWritten, played);
    EXPECT_EQ(result.silentFrames, 150u);
    EXPECT_EQ(result.droppedFrames, 0u);
    ASSERT_EQ(result.gaps.size(), 2u);
    EXPECT_EQ(result.gaps[0].start, firstGap);
    EXPECT_EQ(result.gaps[0].frames, 100u);
    EXPECT_EQ(result.gaps[1].start, secondGap);
    EXPECT_EQ(result.gaps[1].frames, 50u);
    ASSERT_EQ(shared.bytes.size(), 44u + played * 8u);
    EXPECT_EQ(le32(shared.bytes, 40), played * 8u);
    const auto frameAt = [&](std::uint64_t frame) { return shared.bytes.data() + 44 + frame * 8; };
    const std::vector<std::uint8_t> zeros(100 * 8, 0);
    EXPECT_EQ(std::memcmp(frameAt(firstGap), zeros.data(), 100 * 8), 0);
    EXPECT_EQ(std::memcmp(frameAt(afterAt), after.data(), 10 * 8), 0);
    EXPECT_EQ(std::memcmp(frameAt(firstGap - 256), full.data(), 256 * 8), 0);  // the last slot before the gap
    EXPECT_EQ(std::memcmp(frameAt(secondGap), zeros.data(), 50 * 8), 0);

    // Said as each came, with its place; the run's last lines list both, and it fails.
    const std::string first = takeTimeText(firstGap, 48000), second = takeTimeText(secondGap, 48000);
    EXPECT_EQ(outputs.said(),
              (std::vector<std::string>{
                  "not written: recording: the recorder could not keep up: 2 ms from " + first +
                      " are silence in the take",
                  "not written: recording: the recorder could not keep up: 1 ms from " + second +
                      " are silence in the take (gap 2, 3 ms in all)"}));
    EXPECT_EQ(outputs.failures().lines(),
              std::vector<std::string>{"recording: the recorder could not keep up: 3 ms in 2 gaps are silence in "
                                       "the take: 2 ms from " +
                                       first + ", 1 ms from " + second});
    EXPECT_EQ(outputs.failures().exitCode(0), 1);
}

// Where a gap lies and how long it is, as a person finds them in an editor.
TEST(WavRecorder, GapsAreNamedByTheirPlaceInTheTake) {
    EXPECT_EQ(takeTimeText(0, 48000), "0:00.000");
    EXPECT_EQ(takeTimeText(595200, 48000), "0:12.400");
    EXPECT_EQ(takeTimeText(48000 * 125 + 479, 48000), "2:05.009");
    EXPECT_EQ(takeTimeText(std::uint64_t{48000} * 3723 + 24000, 48000), "1:02:03.500");
    EXPECT_EQ(recordingGapsText({}, 48000), "");
    EXPECT_EQ(recordingGapsText({{595200, 537600}}, 48000),
              "the recorder could not keep up: 11.20 s from 0:12.400 are silence in the take");
    const std::vector<RecordingGap> three = {{595200, 537600}, {1920000, 4800}, {2400000, 20}};
    EXPECT_EQ(recordingGapsText(three, 48000),
              "the recorder could not keep up: 11.30 s in 3 gaps are silence in the take: 11.20 s from 0:12.400, "
              "100 ms from 0:40.000, 1 ms from 0:50.000");
    EXPECT_EQ(recordingGapsText(three, 48000, 1),
              "the recorder could not keep up: 11.30 s in 3 gaps are silence in the take: 11.20 s from 0:12.400 and "
              "2 more");
}

TEST(WavRecorder, WrapsAroundTheRingWithoutLosingFrames) {
    MemorySink::Shared shared;
    std::uint64_t pushed = 0;
    {
        WavRecorder recorder(std::make_unique<MemorySink>(shared), 48000);
        const auto frames = ramp(200);
        // Pushes paced by what the writer has taken, so the ring never overflows.
        for (int i = 0; i < 2000; ++i) {
            while (pushed - recorder.framesWritten() > 400 * 200) std::this_thread::yield();
            recorder.push(frames.data(), 200);
            pushed += 200;
        }
        const auto result = recorder.finish();
        EXPECT_EQ(result.framesWritten, pushed);
        EXPECT_EQ(result.droppedFrames, 0u);
    }
    EXPECT_EQ(le32(shared.bytes, 40), pushed * 8);
}

// The write error is said when the writer meets it, not when the recording ends (a drive that
// filled was said 30 s later, at the run's end).
TEST(WavRecorder, AWriteErrorIsReportedAndTheFileStaysValidUpToTheLastWholeBlock) {
    const sonnarius::fixtures::CollectedOutputFailures outputs;
    MemorySink::Shared shared;
    shared.budget = 44 + 3 * 256 * 8 + 100;  // the disk fills inside the fourth slot
    WavRecorder recorder(std::make_unique<MemorySink>(shared), 48000);
    const auto frames = ramp(256);
    for (int i = 0; i < 6; ++i) recorder.push(frames.data(), 256);
    sonnarius::fixtures::pollUntil([&] { return !outputs.said().empty(); });
    EXPECT_EQ(outputs.said(),
              std::vector<std::string>{"not written: recording: WAV recording write failed: No space left on device"});
    const auto result = recorder.finish();
    EXPECT_EQ(result.framesWritten, 3u * 256u);
    EXPECT_EQ(result.droppedFrames, 3u * 256u);
    EXPECT_EQ(result.error, "WAV recording write failed: No space left on device");
    EXPECT_EQ(recorder.writeError(), result.error);
    ASSERT_EQ(shared.bytes.size(), 44u + 3u * 256u * 8u);  // the partial block is gone
    EXPECT_EQ(le32(shared.bytes, 4), 36u + 3u * 256u * 8u);
    EXPECT_EQ(le32(shared.bytes, 40), 3u * 256u * 8u);
}

// A recording cut short by a failed write (a drive that fills, here a file size limit) never takes
// the place of the file its path held: the earlier take stays whole, and what was recorded before
// the failure is kept beside it under a name of its own, whole, and said where it lies. A failure
// before a frame was written keeps nothing. Before, the cut take replaced the earlier one.
TEST(WavRecorder, ARecordingCutShortKeepsTheEarlierTakeAndLiesBesideIt) {
    const struct {
        const char* name;
        std::uint64_t limit;   // the file size no file may pass
        std::uint64_t frames;  // the frames that fit: whole slots of 256 after the header
    } cases[] = {
        {"a limit past a few slots", 44 + 31 * 2048 + 1000, 31 * 256},
        {"a limit at the header", 44 + 100, 0},
    };
    constexpr std::uint64_t kFrames = 80 * 256;
    const auto frames = ramp(kFrames);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sonnarius::fixtures::TempFolder folder;
        const auto path = folder / "take.wav";
        sonnarius::fixtures::writeWholeFile(path, "the earlier take");
        const sonnarius::fixtures::CollectedOutputFailures outputs;
        WavRecordingResult result;
        {
            const sonnarius::fixtures::FileSizeLimit full(c.limit);
            auto recorder = makeWavRecorder(path, 48000);
            for (std::size_t at = 0; at < kFrames; at += 256) recorder->push(frames.data() + at * 2, 256);
            result = recorder->finish();
        }
        EXPECT_EQ(sonnarius::fixtures::readWholeFile(path), "the earlier take");
        EXPECT_TRUE(result.cutShort);
        EXPECT_EQ(result.framesWritten, c.frames);
        EXPECT_EQ(result.framesWritten + result.droppedFrames, kFrames);
        EXPECT_EQ(result.error, "WAV recording write failed: File too large");
        EXPECT_TRUE(sonnarius::fixtures::temporariesOf(path).empty());
        std::vector<std::string> said = {"not written: recording " + path.string() +
                                         ": WAV recording write failed: File too large"};
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files.push_back(entry.path());
        if (c.frames == 0) {
            EXPECT_TRUE(result.keptAt.empty()) << result.keptAt;
            EXPECT_EQ(files, std::vector<std::filesystem::path>{path});
            EXPECT_EQ(outputs.said(), said);
            continue;
        }
        ASSERT_EQ(files.size(), 2u);
        ASSERT_EQ(result.keptAt.parent_path(), folder.path());
        const std::string keptName = result.keptAt.filename().string();
        EXPECT_TRUE(keptName.starts_with("take.2") && keptName.ends_with(".wav")) << keptName;
        const auto kept = readAll(result.keptAt);
        ASSERT_EQ(kept.size(), 44 + c.frames * 8);
        EXPECT_EQ(le32(kept, 4), 36 + c.frames * 8);
        EXPECT_EQ(le32(kept, 40), c.frames * 8);
        EXPECT_EQ(std::memcmp(kept.data() + 44, frames.data(), c.frames * 8), 0);
        said.push_back(said[0] + "; the " + std::to_string(c.frames) + " frames recorded before it are kept in " +
                       result.keptAt.string());
        EXPECT_EQ(outputs.said(), said);
    }
}

// While a take grows under its temporary name it is named to an ending that cannot finish it (a
// second signal), with where it lies; once in its place it is not.
TEST(WavRecorder, AGrowingTakeIsNamedToAnEndingThatCannotFinishIt) {
    sonnarius::fixtures::TempFolder folder;
    const auto path = folder / "take.wav";
    auto recorder = makeWavRecorder(path, 48000);
    const auto frames = ramp(1000);
    recorder->push(frames.data(), 1000);
    const std::filesystem::path growing = sonnarius::fixtures::growingFileOf(path);
    ASSERT_FALSE(growing.empty());
    EXPECT_EQ(sonnarius::platform::unfinishedFileLines(),
              std::vector<std::string>{"recording " + path.string() + " is not finished: what was written lies whole in " +
                                       growing.string() + ", which the next run that writes " + path.string() +
                                       " keeps under a name of its own"});
    EXPECT_TRUE(recorder->finish().error.empty());
    EXPECT_EQ(sonnarius::platform::unfinishedFileLines(), std::vector<std::string>{});
}

// Each update of the header's sizes is one write: a kill after any write leaves a RIFF size that is
// the data size and 36 (a render killed between the two sizes' writes left a RIFF size one block
// ahead of its data size).
TEST(WavRecorder, EveryWriteLeavesTheHeadersSizesOfOneLength) {
    MemorySink::Shared shared;
    {
        WavRecorder recorder(std::make_unique<MemorySink>(shared), 48000);
        const auto frames = ramp(256);
        for (int i = 0; i < 40; ++i) recorder.push(frames.data(), 256);
        recorder.finish();
    }
    ASSERT_FALSE(shared.sizesAfterEachWrite.empty());
    for (const auto& [riff, data] : shared.sizesAfterEachWrite) EXPECT_EQ(riff, data + 36);
    EXPECT_EQ(shared.sizesAfterEachWrite.back().second, 40u * 256u * 8u);
    EXPECT_EQ(le32(shared.bytes, 24), 48000u);  // the rate between them stays
}

TEST(WavRecorder, ARecordingThatCannotBeWrittenAtAllIsRefused) {
    sonnarius::fixtures::TempFolder folder;
    EXPECT_THROW(makeWavRecorder(folder / "missing" / "take.wav", 48000), std::runtime_error);
    // A device that is always full refuses the header.
    try {
        makeWavRecorder("/dev/full", 48000);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(
            e.what(),
            "Cannot open WAV recording file /dev/full: its header cannot be written: No space left on device");
    }
}

// Two players recording to one path: each grows a temporary file of its own, and whichever ends
// last leaves its recording whole in the path's place, never a mix of the two.
TEST(WavRecorder, TwoRecordersOnOnePathLeaveOneRecordingWhole) {
    sonnarius::fixtures::TempFolder folder;
    const auto path = folder / "take.wav";
    auto first = makeWavRecorder(path, 48000);
    auto second = makeWavRecorder(path, 48000);
    ASSERT_EQ(sonnarius::fixtures::temporariesOf(path).size(), 2u);
    const auto a = ramp(3000, 0.0f), b = ramp(5000, 100000.0f);
    first->push(a.data(), 3000);
    second->push(b.data(), 5000);
    EXPECT_TRUE(first->finish().error.empty());
    EXPECT_TRUE(second->finish().error.empty());
    const std::vector<std::uint8_t> got = readAll(path);
    ASSERT_EQ(got.size(), 44u + 5000u * 8u) << "the recording that ended last";
    EXPECT_EQ(le32(got, 40), 5000u * 8u);
    EXPECT_EQ(std::memcmp(got.data() + 44, b.data(), 5000u * 8u), 0);
    EXPECT_TRUE(sonnarius::fixtures::temporariesOf(path).empty());
}

// A recording that cannot take its path's place at the end (a folder came there meanwhile) stays
// whole in its temporary file, which the result names, instead of being removed with it.
TEST(WavRecorder, ARecordingThatCannotTakeItsPlaceIsKeptAndNamed) {
    sonnarius::fixtures::TempFolder folder;
    const auto path = folder / "take.wav";
    auto recorder = makeWavRecorder(path, 48000);
    const auto frames = ramp(1000);
    recorder->push(frames.data(), 1000);
    std::filesystem::create_directories(path / "in-the-way");
    const WavRecordingResult result = recorder->finish();
    EXPECT_EQ(result.error.rfind("WAV recording could not be completed: cannot replace " + path.string(), 0), 0u)
        << result.error;
    ASSERT_FALSE(result.keptAt.empty());
    EXPECT_EQ(result.keptAt.parent_path(), folder.path());
    recorder.reset();
    const std::vector<std::uint8_t> kept = readAll(result.keptAt);
    ASSERT_EQ(kept.size(), 44u + 1000u * 8u);
    EXPECT_EQ(le32(kept, 40), 1000u * 8u);
    EXPECT_EQ(std::memcmp(kept.data() + 44, frames.data(), 1000u * 8u), 0);
}

// While it records, the header's sizes are those of the frames written so far, so that a run that
// ends without finishing the recording (killed, the machine stopped) leaves a whole file: the
// header said no data until the end.
TEST(WavRecorder, TheHeaderSaysWhatIsWrittenWhileItRecords) {
    sonnarius::fixtures::TempFolder folder;
    const auto path = folder / "take.wav";
    auto recorder = makeWavRecorder(path, 48000);
    const auto frames = ramp(3000);
    recorder->push(frames.data(), 3000);
    const std::filesystem::path growing = sonnarius::fixtures::growingFileOf(path);
    ASSERT_FALSE(growing.empty());
    std::vector<std::uint8_t> got;
    sonnarius::fixtures::pollUntil([&] {
        got = readAll(growing);
        return got.size() >= 44 && le32(got, 40) == 3000u * 8u;
    });
    ASSERT_EQ(got.size(), 44u + 3000u * 8u);
    EXPECT_EQ(le32(got, 40), 3000u * 8u);
    EXPECT_EQ(le32(got, 4), 36u + 3000u * 8u);
    EXPECT_EQ(std::memcmp(got.data() + 44, frames.data(), 3000u * 8u), 0);
    EXPECT_TRUE(recorder->finish().error.empty());
}

// A recording whose folder was removed while it was made is said to be lost, naming the
// temporary file that held it: it was named as a kept file that no longer existed.
TEST(WavRecorder, ARecordingWhoseFolderWasRemovedIsSaidToBeLost) {
    sonnarius::fixtures::TempFolder folder;
    const auto path = folder / "takes" / "take.wav";
    std::filesystem::create_directories(path.parent_path());
    auto recorder = makeWavRecorder(path, 48000);
    const auto frames = ramp(1000);
    recorder->push(frames.data(), 1000);
    const std::filesystem::path growing = sonnarius::fixtures::growingFileOf(path);
    std::filesystem::remove_all(path.parent_path());
    const WavRecordingResult result = recorder->finish();
    EXPECT_TRUE(result.keptAt.empty()) << result.keptAt;
    EXPECT_EQ(result.lostAt, growing);
    EXPECT_NE(result.error.find("the take is lost: its temporary file " + growing.string() +
                                " was removed while the run played (its folder is gone)"),
              std::string::npos)
        << result.error;
}

TEST(WavRecorder, TheHeaderCapsTheSizesAtTheFrameLimit) {
    const auto h = wavFloatStereoHeader(48000, kRecorderFrameLimit + 5);
    const std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(le32(b, 40), 4294967256u);
    EXPECT_EQ(le32(b, 4), 4294967292u);
}

}  // namespace

// A recording into a pipe (record= a FIFO another program reads) cannot have its header written
// again at the end: it goes out first with its sizes unknown, and the run ends well (the end used
// to fail with "WAV recording header update failed: Illegal seek").
TEST(WavRecorder, ARecordingIntoAPipeGoesOutWithItsSizesUnknownAndEndsWell) {
    sonnarius::fixtures::TempFolder folder;
    const std::filesystem::path fifo = folder / "take.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there before the recording opens the FIFO, which never waits for one.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
    const auto frames = ramp(480);
    WavRecordingResult result;
    {
        auto recorder = makeWavRecorder(fifo, 48000);
        recorder->push(frames.data(), 480);
        result = recorder->finish();
    }
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[4096];
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    ::close(readEnd);
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.framesWritten, 480u);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    ASSERT_EQ(got.size(), 44u + 480u * 8u);
    EXPECT_EQ(le32(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(got, 40), 0xFFFFFFFFu);
    EXPECT_EQ(le32(got, 24), 48000u);
    EXPECT_EQ(std::memcmp(got.data() + 44, frames.data(), 480u * 8u), 0);
}
