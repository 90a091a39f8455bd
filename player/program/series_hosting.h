#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/engine/block/voice_engine.h"
#include "player/measure/isolated_trace.h"
#include "player/measure/series_host.h"
#include "player/measure/series_piece.h"
#include "player/measure/series_plan.h"
#include "player/notes/note_routes.h"
#include "player/program/output_supervision.h"
#include "player/program/window_sink.h"

// The player as a load-test host: the plan that SONNARIUS_REFERENCE_IXTAL names, and the
// conductor and the engine's workers as the audio worker's supervision loop drives them.
namespace sonnarius::program {

// What a load-test host plays, read and checked at its start before any sample loads: the plan and
// its piece, which the host takes as they were read (neither file is read again).
struct SeriesOfRun {
    std::string path;  // the plan's file as the variable names it
    measure::SeriesPlan plan;
    measure::SeriesPiece piece;
    // What the reading passed over with a word (a key the plan reader does not know, a manual of
    // the default list the organ lacks), for the start to say before anything loads.
    std::vector<std::string> warnings;
};

// The series a value of SONNARIUS_REFERENCE_IXTAL (null: absent) names; none without one.
// `read`: the plan as the program's entry read it from the same file (null: read here). Throws,
// ending the start before anything loads: the plan's error ("invalid plan value: ... (line 3 of
// <file>): ..."), a manual it names that the organ lacks (`organManuals`), or why its piece
// cannot be played ("MIDI: <file> is not a regular file").
std::optional<SeriesOfRun> readSeriesOfRun(const char* variable, const measure::SeriesPlan* read,
                                           const std::vector<notes::ManualCompass>& organManuals);

// The render workers the engine starts with: the command line's count, raised to the largest
// count the plan tests. Both come bounded (the command line's reading, the plan's validation), so
// the result lies within the engine's 1..64 without a second clamp.
std::uint32_t renderWorkersFor(std::uint32_t requested, const measure::SeriesPlan* plan);

// The host of the series the start read (readSeriesOfRun), its file-cache flush the system's; its
// plan and folder are said in the start log. A manual of the plan's default list that the organ
// lacks is dropped (the start said so). Throws when the plan's out folder cannot be made. Audio
// worker thread.
std::unique_ptr<measure::SeriesHost> makeSeriesHost(const SeriesOfRun& series, std::uint32_t sampleRate,
                                                    const std::vector<notes::ManualCompass>& organManuals);

// What the load-test host says at once: a line in the start log and on the terminal.
void sayHost(const std::string& text);

// What a stand-alone series says on the terminal once it has ended and the player plays on: that
// it ended, where its files are, and how the player is ended, with the exit code it would end with
// now: 0 after a finished series, 1 after a failed one or where an output of the run is incomplete
// or was not written (a profile that lacks samples; said above it).
std::string seriesEndedNote(bool finished, const std::filesystem::path& out, int exitCode);

// Why a series that had not ended stopped with the player: the signal that ended the run, else
// the run's error, else the closed player.
std::string seriesEndReason(int stopSignal, const std::string& error);

// Connects the host to the running engine (its counters, each record's figures, the output's
// underruns as output_dropouts) and returns the measured source the output plays. Before the
// output starts; `engine` and `output` outlive the supervision loop.
audio::BlockSource& hostEngine(measure::SeriesHost& host, engine::block::VoiceEngine& engine,
                               const PlayerOutput& output, audio::BlockSource& engineSource);

// A reference run without a plan (a results root, no series plan): the isolated trace in
// "<root>/results", its load named by SONNARIUS_REFERENCE_LOAD. Throws as IsolatedTrace does.
// Audio worker thread.
std::unique_ptr<measure::IsolatedTrace> makeIsolatedTrace(const std::string& referenceRoot, std::uint32_t sampleRate);

// Connects the trace to the running engine (each record's figures, the load's voice count) and
// returns the traced
// source the output plays. Before the output starts; `engine` outlives the output.
audio::BlockSource& traceEngine(measure::IsolatedTrace& trace, engine::block::VoiceEngine& engine,
                                audio::BlockSource& engineSource);

// The host's part of a supervision round: the telemetry judged and the processor loads sampled;
// when the series has ended (once), its message in the start log and the status line.
class SeriesRound {
public:
    // `engine` null: the run ended before an engine was made (no profile report then).
    SeriesRound(measure::SeriesHost& host, const engine::block::VoiceEngine* engine) : host_(host), engine_(engine) {}
    // At the series' end (finished or failed), once: the start-log line, the window's status and
    // the profile report ("profile.txt" in the plan's out folder); for a series that ran by
    // itself while the player goes on (not `playerEnding`), that the player plays on and how it
    // ends.
    void operator()(WindowSink& window, bool playerEnding = false);

private:
    measure::SeriesHost& host_;
    const engine::block::VoiceEngine* engine_;
    bool ended_ = false;
};

// The series conductor behind the supervision loop's seam. Audio worker thread.
class HostConductor final : public SeriesConductor {
public:
    explicit HostConductor(measure::Conductor& conductor) : conductor_(conductor) {}
    bool takeConfiguration(SeriesConfiguration& out) override;
    void setBlockTiming(std::uint64_t frequency, std::int32_t frames, std::int32_t sampleRate) override;
    void reportConfiguration(bool ok, const std::string& text) override { conductor_.reportConfiguration(ok, text); }
    void tick() override { conductor_.tick(); }

private:
    measure::Conductor& conductor_;
};

// The engine's render workers and the page cache's I/O workers, changed while the output is
// stopped. Audio worker thread.
class EngineWorkerControl final : public RenderWorkerControl {
public:
    explicit EngineWorkerControl(engine::block::VoiceEngine& engine) : engine_(engine) {}
    std::uint32_t setActiveWorkers(std::uint32_t workers) override { return engine_.setActiveWorkers(workers); }
    void setActiveIoWorkers(std::uint32_t workers) override;

private:
    engine::block::VoiceEngine& engine_;
};

}  // namespace sonnarius::program
