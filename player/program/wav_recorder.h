#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"

// The recording of everything the player plays (record=): 32-bit float stereo WAV at the organ's
// rate. The output thread hands each block over without waiting; a writer thread of low priority
// moves full slots into the file and, after each flush, writes the header's sizes anew (data
// first, then the sizes), so the file is a whole recording of what was written whatever ends the
// run, a SIGKILL or the machine's stop too. The
// file is written whole or not at all: it grows under a temporary name of its own beside the path
// ("<name>.<random>.tmp") and takes the path's place
// when recording ends, and a run that recorded nothing (its output never played) leaves no file
// and whatever the path held before. A recording cut short by a failed write (a full drive, a file
// size limit) never takes the path's place either: the earlier file stays, and what was recorded is
// kept beside it under a name of its own. While it grows the take is named to the program's
// endings that cannot finish it (platform/unfinished_files.h), and the next run that writes the
// path keeps it (platform/whole_leftover.h).
// A take keeps the timeline it was played on: each slot carries the frame it starts at, so frames
// that found the ring full (a writer starved by a loaded machine) become silence of their length
// at their place, never a cut that moves every later note earlier. Each gap is said when the
// writer meets it, with its place in the take, and the take is an incomplete output of the run
// (platform/output_failures.h): the run ends with exit code 1 and its summary names the gaps.
namespace sonnarius::program {

inline constexpr std::size_t kRecorderSlots = 512;
inline constexpr std::size_t kRecorderSlotFrames = 256;
inline constexpr std::uint64_t kRecorderFrameLimit = 536'870'907;  // data and RIFF sizes stay within 32 bits
inline constexpr std::size_t kWavHeaderBytes = 44;

// Where the recording's bytes go: the file, or a test's stand-in.
class WavSink {
public:
    virtual ~WavSink() = default;
    // Each is false when not every byte was written; error() then says why.
    virtual bool write(const void* data, std::size_t bytes) = 0;
    virtual bool writeAt(std::uint64_t offset, const void* data, std::size_t bytes) = 0;
    virtual bool truncate(std::uint64_t size) = 0;
    // False for a pipe: the header cannot be written again once the sizes are known, so it goes
    // out first with the sizes unknown.
    virtual bool seekable() const { return true; }
    // Makes the bytes durable, closes and puts the file in place; a full disk at the latest
    // shows here.
    virtual bool finish() = 0;
    // Closes and removes what was written: nothing is put in place.
    virtual void discard() {}
    // For a recording a failed write cut short: makes the bytes durable, closes, and keeps the file
    // under a name of its own beside the path (platform::keepRecordingAside), never in the path's
    // place, whose earlier file stays; keptAt() says where. False (error() says why) when it cannot
    // be kept whole (its bytes did not reach the drive): it is removed then. A sink that grows no
    // file beside the path only finishes.
    virtual bool keepAside() { return finish(); }
    // Whether the recording grows in a file of its own beside the path (not a device, a pipe or a
    // test's stand-in).
    virtual bool growsBeside() const { return false; }
    virtual std::string error() const = 0;
    // The path the recording was asked for, for messages; empty for a test's stand-in.
    virtual std::string name() const { return {}; }
    // Where the recording lies after finish(): the path, or, when it could not take the path's
    // place, the temporary file that holds it whole (it is kept, never removed); empty before.
    virtual std::filesystem::path keptAt() const { return {}; }
    // The temporary file that held the recording when it was removed (with its folder) before
    // finish() could put it in place: the take is lost. Empty otherwise.
    virtual std::filesystem::path lostAt() const { return {}; }
};

// The file sink, writing "<path>.tmp" until finish() moves it over `path` (a device or pipe at
// `path` is written directly: the one the start's check of the output opened and held, else opened
// now without waiting, platform::openStreamTarget); throws std::runtime_error "Cannot open WAV
// recording file <path>: <reason>" when it cannot be made ("… /tmp/fifo: no program reads this FIFO").
// `what` names the output where an ending names it unfinished ("recording /x/take.wav").
std::unique_ptr<WavSink> openWavFileSink(const std::filesystem::path& path, std::string_view what = "recording");

// The 44-byte header for `frames` frames of 32-bit float stereo at `sampleRate`.
std::array<std::uint8_t, kWavHeaderBytes> wavFloatStereoHeader(std::uint32_t sampleRate, std::uint64_t frames);
// The header of a stream whose length is not known: the RIFF and data sizes are 0xFFFFFFFF, which
// readers of a stream take as "read to the end".
std::array<std::uint8_t, kWavHeaderBytes> wavFloatStereoStreamHeader(std::uint32_t sampleRate);
// Writes the RIFF and data sizes of a header written before for `frames` frames at `sampleRate` (a
// seekable sink), both in one write: false when it failed (the sink's error() says why).
bool patchWavSizes(WavSink& sink, std::uint32_t sampleRate, std::uint64_t frames);

// Frames of a take the recorder could not take in time, written as silence: from `start` (the
// take's frame) for `frames`.
struct RecordingGap {
    std::uint64_t start = 0;
    std::uint64_t frames = 0;
};

// A place in a take as a person finds it in an editor, to the millisecond: "0:12.400",
// "1:02:03.500".
std::string takeTimeText(std::uint64_t frames, std::uint32_t sampleRate);
// What the gaps of a take are, for its failure and the summary: "the recorder could not keep up:
// 11.20 s from 0:12.400 are silence in the take", or for more than one "the recorder could not
// keep up: 11.30 s in 2 gaps are silence in the take: 11.20 s from 0:12.400, 100 ms from
// 0:40.000"; at most `listed` are named, then "and <n> more". Empty without gaps.
std::string recordingGapsText(const std::vector<RecordingGap>& gaps, std::uint32_t sampleRate,
                              std::size_t listed = 20);

struct WavRecordingResult {
    std::uint64_t framesWritten = 0;  // frames in the file, the silence of the gaps included
    std::uint64_t droppedFrames = 0;  // frames played that are not in the file (past the limit, after a failed write)
    std::uint64_t silentFrames = 0;   // frames the ring could not take, written as silence
    std::vector<RecordingGap> gaps;   // where they lie, in order
    std::uint32_t sampleRate = 0;
    std::string error;       // the first write error, empty when none
    bool discarded = false;  // nothing was recorded, so no file was written
    // A write failed: the recording did not take the path's place (whose earlier file stays);
    // keptAt names where what was recorded before lies, when it could be kept.
    bool cutShort = false;
    // Where the recording lies when that is not the path asked for: the temporary file kept whole
    // when it could not take the path's place, or the take cut short kept beside the path. Empty
    // otherwise.
    std::filesystem::path keptAt;
    // The temporary file that was removed while the run played (its folder deleted): the take is
    // lost. Empty otherwise.
    std::filesystem::path lostAt;
};

class WavRecorder {
public:
    // Writes the header and starts the writer. Throws "Cannot open WAV recording file <name>: its
    // header cannot be written: <why>" when the header cannot be written (record=/dev/full).
    WavRecorder(std::unique_ptr<WavSink> sink, std::int32_t sampleRate);
    // Stops as finish() does.
    ~WavRecorder();
    WavRecorder(const WavRecorder&) = delete;
    WavRecorder& operator=(const WavRecorder&) = delete;

    // Output thread, once per block: copies `frames` interleaved stereo frames into the ring,
    // never blocking; chunks that find the ring full are counted as lost, and the writer writes
    // silence of their length in their place.
    void push(const float* interleaved, std::uint64_t frames) noexcept;

    // Stops the writer once it has written every filled slot, patches the sizes and closes the
    // file; a recording without a frame is discarded instead. Only after the output thread
    // stopped pushing. Later calls return the same result.
    WavRecordingResult finish();

    // Frames the ring could not take (the writer makes them silence, or drops them with the rest
    // once a write failed); any thread.
    std::uint64_t lostFrames() const { return lost_.load(std::memory_order_relaxed); }
    std::uint64_t framesWritten() const { return framesWritten_.load(std::memory_order_relaxed); }
    // The first write error, empty while there is none; it was reported as the run's output that
    // failed ("recording <path>") when it happened.
    std::string writeError() const;

private:
    struct Slot {
        std::array<float, 2 * kRecorderSlotFrames> frames;
        std::uint64_t firstFrame;  // where in the take its first frame lies
        std::uint16_t frameCount;
    };

    void writerLoop();
    // The writer's: the take brought up to `frame` with silence for frames the ring could not
    // take (or dropped, past the limit or after a failed write), the gap said at once.
    void fillUpTo(std::uint64_t frame);
    // The writer's: `frames` frames appended (silence when `data` is null), within the limit;
    // false once a write failed.
    bool append(const float* data, std::uint64_t frames);
    // The gaps' words for the run's failures: said now when `sayNow`, else kept for its end.
    void reportGaps(bool sayNow);
    // `text` with the gaps that came before it, when there were any.
    std::string withGaps(const std::string& text) const;
    // The writer's: the header's sizes made those of the frames written, when they moved.
    void patchSizes();
    void fail(const std::string& text);
    // The recording as its failure names it: "recording <path>".
    std::string outputWords() const;
    // finish() of a recording a failed write cut short: kept beside the path, or removed.
    void keepCutTake();

    std::vector<Slot> slots_;
    std::atomic<std::uint64_t> head_{0};  // slots filled; the producer's
    std::atomic<std::uint64_t> tail_{0};  // slots written; the writer's
    std::atomic<std::uint64_t> lost_{0};    // the producer's count of frames the ring could not take
    std::atomic<std::uint64_t> played_{0};  // the producer's: frames handed to push, lost ones included
    std::atomic<std::uint64_t> dropped_{0};  // the writer's: frames played that are not in the file
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> framesWritten_{0};
    std::uint64_t accounted_ = 0;         // the writer's: frames of the take written or dropped
    std::uint64_t silent_ = 0;            // the writer's: frames written as silence
    std::array<float, 2 * kRecorderSlotFrames> silence_{};
    std::vector<RecordingGap> gaps_;      // the writer's until it is joined
    std::unique_ptr<WavSink> sink_;
    std::uint32_t sampleRate_;
    bool failed_ = false;  // the writer's: after a write error nothing more is written
    std::uint64_t sizedFrames_ = 0;  // the writer's: the frames the header's sizes say
    mutable Mutex errorMutex_;
    std::string error_;
    bool finished_ = false;
    WavRecordingResult result_;
    std::thread writer_;
};

// The recorder of record=<path> at the organ's rate.
std::unique_ptr<WavRecorder> makeWavRecorder(const std::filesystem::path& path, std::int32_t sampleRate);

}  // namespace sonnarius::program
