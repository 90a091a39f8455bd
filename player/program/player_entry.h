#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "platform/termination_signals.h"
#include "player/organ/organ.h"
#include "player/program/benchmark_playback.h"
#include "player/program/engine_link.h"
#include "player/pages/stream_options.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/calibration_link.h"
#include "player/program/series_banner_link.h"
#include "player/program/window_sink.h"
#include "player/samples/sample_read_options.h"

// The player's entry without a window: reads the command line, refuses what cannot run, loads the
// organ on the audio worker thread and reports. The owners of the layers below (foundation,
// organ, settings, sample reading, page cache, sample loading) are made and installed by the
// caller; the entry fills them.
namespace sonnarius::program {

struct PlayerEnvironment {
    Prompter* prompter = nullptr;
    WindowSink* window = nullptr;
    RegisterTables* tables = nullptr;
    RunState* state = nullptr;
    std::uint32_t processors = 1;
    const char* environmentKey = nullptr;  // SONNARIUS_SAMPLE_KEY
    std::FILE* out = stdout;               // the result
    std::FILE* progress = stderr;          // loading progress; null: none
    bool progressInPlace = false;          // the progress stream is a terminal: one line updated
    // SIGINT and SIGTERM, blocked by main before any thread started; null: the run is only ended
    // by its own schedule (or a failed output).
    platform::TerminationSignals* signals = nullptr;
    // False: the run ends after loading with the load report and starts no output.
    bool startOutput = true;
    // The main window, when there is one: it runs the main thread's loop and the timer duties on
    // the engine that the worker attaches to `engineLink`. Null: headless.
    PlayerFace* face = nullptr;
    EngineLink* engineLink = nullptr;
    // The series banner's link on a load-test host with a display (a plan without control): the
    // worker attaches its series to it. Null: no banner.
    SeriesBannerLink* seriesBanner = nullptr;
    // The acoustic calibration window's link in a reference run with the main window: the worker
    // attaches the run's calibration to it. Null: no window (scripted answers only).
    CalibrationLink* calibration = nullptr;
    // The start log's line on the window ("main window: shown", or why there is none).
    std::string windowLine;
};

// What a run that played reports when it ends.
struct PlaySummary {
    std::string output;  // the output's description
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
    bool scheduleEnded = false;
    std::string recordPath;
    std::uint64_t recordedFrames = 0, droppedFrames = 0;
    bool recordDiscarded = false;  // nothing played, so no file was written
    std::string recordError;
    // CPU time of the I/O threads while the output played, from their own thread clocks: the
    // page cache's workers and manager, and the chunk workers of a chunk-streamed container.
    std::uint64_t pageWorkerCpuNs = 0, managerCpuNs = 0, chunkWorkerCpuNs = 0;
    // A benchmark's page stream over the MIDI file's stage: how far each counter moved between the
    // stage's first and last block (release misses, requests and loads per release index R0..R2,
    // then reload misses, misses and late look-ahead pages).
    std::optional<std::array<std::uint64_t, kStageSnapshotValues>> pieceStream;
    // A load-test host's series that did not finish: its message ("FAILED: ..."); empty otherwise.
    std::string seriesFailure;
};

// The summary lines printed after a played run.
std::string playSummaryText(const PlaySummary& summary);

// The default manual (2 when the organ has it, else the lowest) maps MIDI channel 1 when no
// channel is mapped, and replaces a midimanual= the organ lacks. When midimap= names a manual the
// organ does not have, the message naming the first such pair and the organ's manuals (the start
// ends with the "Organ definition" box); empty otherwise.
std::string resolveMidiRouting(const organ::Organ& organ, RunOptions& options);

// The usage text of --help.
std::string playerUsage();

// Exit code: 0 after a run (and for --help), 1 for a refusal or a failed load, 2 for a malformed
// command line (with the usage on stderr).
int runPlayer(std::span<const std::string> args, PlayerEnvironment& environment);

// The start log's first line after the tick count: "mode=...; midi_file_configured=...; ...".
std::string startLogModeLine(const RunOptions& options, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream);

}  // namespace sonnarius::program
