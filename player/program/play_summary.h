#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/program/benchmark_playback.h"

// What a played run reports when it ends: filled by the audio worker before it returns, printed
// by the main thread after joining it.
namespace sonnarius::program {

// What a run that played reports when it ends.
struct PlaySummary {
    std::string output;  // the output's description (after a period change, at the last period)
    // The device's periods the output played at before the last, in order, when the device changed
    // its period under it (a JACK server's); empty when it never did.
    std::vector<std::int32_t> earlierPeriods;
    std::uint64_t frames = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t peakStereoVoices = 0;
    std::uint64_t peakActiveSlots = 0;
    std::uint64_t callbacks = 0;
    std::uint64_t loadSumPermille = 0;
    std::uint32_t loadMaxPermille = 0;
    // Reads of pages or chunks that were not in memory and played as silence, while the output played.
    std::uint64_t misses = 0, lateEvents = 0, stolen = 0, rejected = 0, failedBlocks = 0;
    // Page and chunk reads that failed while the output played, and the line on the files they
    // failed on (empty when none could not be read).
    std::uint64_t failedReads = 0;
    std::string unreadableFiles;
    const char* dropoutName = "underruns";  // "xruns" on the JACK server
    std::uint64_t dropouts = 0;
    std::uint64_t lateOrSilentNs = 0;  // how long the output was late or silent beside its dropouts
    bool scheduleEnded = false;
    double midiEndSeconds = 0;  // midiend= (0: the MIDI file's own end)
    // Output samples a limit to full scale changed (the mix went past ±1), and the largest magnitude
    // before the limits.
    std::uint64_t clippedSamples = 0;
    float peak = 0.0f;
    std::string recordPath;
    std::uint64_t recordedFrames = 0, droppedFrames = 0;
    bool recordDiscarded = false;  // nothing played, so no file was written
    std::string recordError;
    std::string recordLostAt;  // the temporary file removed while the run played: the take is lost
    std::string recordKeptAt;  // where the recording lies when it could not take its path's place
    bool recordCut = false;    // a write failed: the path was not written, its earlier file stays
    // Where the take is silence because the recorder could not keep up (recordingGapsText); empty
    // when it kept up.
    std::string recordGaps;
    // CPU time of the I/O threads while the output played, from their own thread clocks: the
    // page cache's workers and manager, and the chunk workers of a chunk-streamed container.
    std::uint64_t pageWorkerCpuNs = 0, managerCpuNs = 0, chunkWorkerCpuNs = 0;
    // A benchmark's page stream over the MIDI file's stage: how far each counter moved between the
    // stage's first and last block (release misses, requests and loads per release index R0..R2,
    // then reload misses, misses and late look-ahead pages).
    std::optional<std::array<std::uint64_t, kStageSnapshotValues>> pieceStream;
    // A load-test host's series that did not finish: its message ("FAILED: ..."); empty otherwise.
    std::string seriesFailure;
    // The output started playing, and for how long it played until the run ended (wall time).
    bool outputStarted = false;
    std::uint64_t playingNs = 0;
    // The live input's notes and what of them could not play (notes::liveNotesLine); empty
    // without MIDI input.
    std::string midiNotes;
};

// The summary lines printed after a played run.
std::string playSummaryText(const PlaySummary& summary);

// "17 clipped samples, peak 1.320 (+2.4 dBFS)": what the output's limit to full scale did, for the
// summary and sntool render's result line.
std::string clippingText(std::uint64_t clippedSamples, float peak);

// A time played, as a person reads it: "0.4 s", "12.0 s", "5 min 02 s", "2 h 03 min 07 s".
std::string playedTimeText(std::uint64_t ns);

// What ended a run after its output had started playing, which is no failure of its start: the
// reason and how long it played first ("the audio server stopped after 5 min 02 s of playing").
std::string laterFailureText(const std::string& reason, std::uint64_t playingNs);

// How much of the benchmark piece was played: "5.0 s of 36.7 s played".
std::string piecePlayedText(std::uint64_t playedFrames, std::uint64_t lengthFrames, std::uint32_t sampleRate);
// The benchmark piece's progress line: "piece: 5.0 s of 36.7 s played".
std::string pieceProgressText(std::uint64_t playedFrames, std::uint64_t lengthFrames, std::uint32_t sampleRate);

}  // namespace sonnarius::program
