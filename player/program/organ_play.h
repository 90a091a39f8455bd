#pragma once
#include <cstdio>
#include <memory>

#include "player/audio/midi_devices.h"
#include "player/engine/block/midi_input_ring.h"
#include "player/measure/acoustic_answers.h"
#include "player/midifile/midi_file.h"
#include "player/notes/note_tally.h"
#include "player/organ/organ.h"
#include "player/program/calibration_link.h"
#include "player/program/engine_link.h"
#include "player/program/organ_loading.h"
#include "player/program/output_probe.h"
#include "player/program/play_summary.h"
#include "player/program/register_tables.h"
#include "player/program/registration_aids_of_run.h"
#include "player/program/run_options.h"
#include "player/program/series_banner_link.h"
#include "player/program/wav_recorder.h"
#include "player/program/window_sink.h"

// The audio worker's second half: the engine over the loaded organ, the one output and the
// supervision loop until the run ends, then the teardown.
namespace sonnarius::program {

struct SeriesOfRun;

// What the play reaches; everything outlives it.
struct OrganPlayInputs {
    const organ::Organ* organ = nullptr;
    const std::string* organDocument = nullptr;  // organ.json's text as the start read it
    const std::string* logicText = nullptr;      // logic.json's, read and checked by the start
    const RunOptions* options = nullptr;
    RunState* state = nullptr;
    LoadedPlayerOrgan* loaded = nullptr;
    RegisterTables* tables = nullptr;
    WindowSink* window = nullptr;
    engine::block::MidiInputRing* midi = nullptr;  // null: no MIDI input (the engine's own ring)
    audio::MidiInput* midiInput = nullptr;         // the input feeding `midi`, asked for a source that left
    EngineLink* link = nullptr;             // the main window's; null: headless
    RegistrationAids aids;
    SeriesBannerLink* banner = nullptr;      // null: no series banner
    CalibrationLink* calibration = nullptr;  // null: no calibration window
    const OutputProbe* output = nullptr;     // what the start found of the output; null: not looked for
    std::FILE* progress = nullptr;           // a benchmark piece's progress lines; null: none
    const midifile::MidiScore* benchmarkPiece = nullptr;  // midionly: the file read before loading
    notes::LiveNoteTally* liveNotes = nullptr;            // the live input's tally; null: no MIDI input
    const notes::NoteRoutes* noteRoutes = nullptr;        // what each channel's notes reach
    const SeriesOfRun* series = nullptr;  // a load-test host's plan and piece as its start read them
    // A reference run's scripted calibration answers as its start read them (null: none).
    const measure::ScriptedListener* scriptedAnswers = nullptr;
};

// What the main window shows of the loading once the engine runs: the startup cache in the very
// words the loading's status line and start log said (StartupCacheSession::statusText), its file's
// size unless it was off, and the load time.
LinkedRunFigures linkedRunFigures(const loading::StartupCacheOutcome& startupCache, std::uint64_t loadMs);

// Plays the loaded organ on the audio worker: the engine is assembled, the output opened and
// supervised until the run flag clears, and the teardown runs on every way out. Throws with the
// message that ends the worker; `summary` is filled as far as the run got, also when it throws.
void playLoadedOrgan(const OrganPlayInputs& inputs, PlaySummary& summary);

}  // namespace sonnarius::program
