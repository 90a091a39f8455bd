#pragma once
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/installed.h"
#include "player/audio/midi_devices.h"
#include "player/audio/midi_input.h"
#include "player/engine/block/midi_input_ring.h"
#include "player/midifile/midi_file.h"
#include "player/notes/note_tally.h"
#include "player/program/layer_option_tables.h"
#include "platform/run_files.h"
#include "player/organ/run_inputs.h"
#include "player/program/organ_of_run.h"
#include "player/program/output_probe.h"
#include "player/program/player_environment.h"
#include "player/program/run_options.h"
#include "player/program/sample_access.h"
#include "player/program/reference_calibration.h"
#include "player/program/series_hosting.h"
#include "player/program/wav_recorder.h"
#include "player/registration/aid_startup.h"

// The player's start-up on the main thread, one function per step, in the order runPlayer takes
// them. A step that can end the start returns the exit code it ends with, nothing when the start
// goes on; a refusal shows its box and writes the start log's error line.
namespace sonnarius::program {

using StartEnd = std::optional<int>;

// What the start says when a termination signal stops it.
std::string startStoppedText(int signal);

// What the steps hand on to each other and to the audio worker, for as long as the run lasts;
// members go in the reverse order of their making, so the sample sources and the container
// outlive what was loaded from them.
struct PlayerStart {
    explicit PlayerStart(PlayerEnvironment& environment);
    ~PlayerStart();  // settles a start log still held
    PlayerStart(const PlayerStart&) = delete;
    PlayerStart& operator=(const PlayerStart&) = delete;

    // The box and the start log's error line of a refused start, after the log's head; exit code 1.
    // A start asked to end meanwhile stops as stopAtSignal says instead: what refused it may be
    // the signal's doing (a wait it cut short).
    int refuse(std::string_view caption, std::string_view text);
    // A termination signal that came during the start (the signals' watcher took it, or the
    // window's timer did): the start stops before its next step, saying so on the terminal and in
    // the start log ("start stopped: ended by signal 2 (Interrupt) before the organ loaded"), exit
    // code 1. Nothing while none came.
    StartEnd stopAtSignal();
    // The start log's head, once: the mode line first, then the start's warnings. A refused start
    // writes it too, so that every start's log begins alike.
    void writeStartLogHead();
    // The start log is held from the command line on (nothing written) until it is known to be
    // none of the run's inputs (the command line's files, and once read the organ's recordings):
    // then its lines go to the file; else it is never opened, and the refusal's text naming both
    // is returned ("the start log <path> is the organ project of organjson=<path>: …"). Once; nothing
    // before the log is held.
    std::string settleStartLog();

    // The run's files for the output layer, fresh for every run and installed while it lives:
    // nothing the run writes takes the place of what it reads. Its lines go where the program's
    // own output layer says them.
    platform::RunFiles runFiles;
    Installed<platform::RunFiles> installedRunFiles{runFiles};
    PlayerEnvironment& env;
    PlayerLayerTables layers;  // the lower layers' options of the command line
    RunOptions options;
    // What the start goes on without, or took otherwise than written: said at once, and again in
    // the start log once it is begun.
    std::vector<std::string> warnings;
    // What the start says of the run before it loads (where the sound goes): on the terminal at
    // once, and in the start log after its head.
    std::vector<std::string> notes;
    bool startLogHeadWritten = false;
    bool startLogHeld = false;  // from the command line until settleStartLog()
    ContainerMount container;
    OrganOfRun organ;
    OutputProbe output;  // what the output step found before loading
    std::optional<SampleSourceWiring> sampleSources;
    std::optional<midifile::MidiScore> benchmarkPiece;  // midionly: midibench=, read before loading
    // What each channel's notes reach, once the channels' manuals are bound (bindRunSettings).
    std::optional<notes::NoteRoutes> noteRoutes;
    // What the live input could not play, counted as its keys come (null without MIDI input).
    std::unique_ptr<notes::LiveNoteTally> liveNotes;
    engine::block::MidiInputRing midiRing;
    audio::RingMidiSink midiSink{midiRing};
    std::unique_ptr<audio::MidiInput> midiInput;  // null: no MIDI input
    // A load-test host's plan and piece, read and checked before loading (null: no plan).
    std::optional<SeriesOfRun> series;
    // A reference run's scripted calibration answers, read before loading (none: not scripted).
    std::optional<measure::ScriptedListener> scriptedAnswers;
    // The logic as its check compiled it (checkRunFiles), until the registration aids' profiles
    // have been checked against it (readRegistrationProfiles).
    std::unique_ptr<logic::LogicRuntime> checkedLogic;
    // The registration aids' profiles, read and checked before loading; the engine's assembly loads
    // the aids with these texts (none: a run that assembles no engine).
    std::optional<registration::AidProfilesOfRun> aidProfiles;
    // The organ's recordings as inputs of the run, from the check of its files on: nothing it
    // writes takes their place.
    std::optional<organ::RecordingsAreInputs> recordingsAreInputs;
};

// --help or -h: the usage on `out`, exit code 0. No argument, or a word starting with "--": the
// usage on standard error, exit code 2.
StartEnd answerHelpOrMalformed(std::span<const std::string> args, std::FILE* out);

// mididsp=compare: the player runs itself twice as child processes; nothing else of the start
// happens. Returns the exit code.
int compareMidiDsp(std::span<const std::string> args, PlayerEnvironment& env);

// Every option of the command line into the run options and the layers' settings; an unknown
// argument or an option taken otherwise than written is warned of on standard error. A malformed
// value ends the start with the usage (2); a malformed content key with the "WAX" box.
StartEnd readPlayerCommandLine(std::span<const std::string> args, PlayerStart& start);

// container=: mounted under the content key (its plain documents read first from here on), the
// band profile file read and the container's start options applied.
StartEnd mountSampleContainer(PlayerStart& start);

// organ.json checked, read and installed as the current organ with its tremulants; the register
// tables sized for it.
StartEnd readOrganProject(PlayerStart& start);

// The start log checked against the run's inputs (PlayerStart::settleStartLog), once the organ is
// read and before anything else: refused with "Invalid argument" when it is one of them.
StartEnd checkStartLog(PlayerStart& start);

// The MIDI channels' manuals, then the organ's preferences, voicing, tuning and mixer.
StartEnd bindRunSettings(PlayerStart& start);

// A load-test host's series (SONNARIUS_REFERENCE_IXTAL): its plan and piece read and checked
// against the organ before anything loads, and kept for the host; an error ends the start. A
// reference run without a plan reads the answers its calibration plays (SONNARIUS_REFERENCE_ANSWERS)
// here too.
StartEnd readLoadTestSeries(PlayerStart& start);

// Settled before anything loads: the mounted container's loading mode (its chunk I/O workers run
// before the audio worker reads its first entry), the page cache's full-RAM switches and budget,
// and the provider of encrypted samples.
StartEnd planSampleLoading(PlayerStart& start);

// The benchmark's mode, then every file the run will read or write, before any sample loads: the
// run's inputs are noted for the output layer (the command line's files, the organ's recordings,
// and what it reads later from the settings and cache folders: the startup cache and its secret,
// the organ's setter file), and no output may take the place of one of them or of another output.
StartEnd checkRunFiles(PlayerStart& start);

// The registration aids' profiles of a run that will play (no export): the organ's setter file, else
// the setter's stored profile, and the crescendo's and the combinations' stored profiles, each read
// once and checked against the logic as checkRunFiles compiled it, before any sample loads. A
// damaged or unfitting profile is warned of with its file and why (at once, in the start log and
// in the status line) and the aid goes on without it, a stored one kept aside as the aids' start
// keeps it; the engine's assembly loads what was taken here and reads none of them again. A
// configuration the logic refuses ends the start ("logicjson=<file>: Setter initialization failed:
// ...").
StartEnd readRegistrationProfiles(PlayerStart& start);

// The output the run plays through, looked for before any sample loads: a JACK server that does
// not run or runs at another rate than the organ's recordings (read from their first header) or
// another period than asioframes= asks, or an ALSA device that does not open or cannot take the
// rate or period, ends the start here ("Audio output" box). Where the sound goes is said when the
// command line did not name it. Export runs and runs without output skip it.
StartEnd probeAudioOutput(PlayerStart& start, OutputSystem& system);
// The same through the system's outputs.
StartEnd probeAudioOutput(PlayerStart& start);

// The start log written afresh with its mode line and the start's own lines, and the organ shown
// to the window. The mode the run takes, and what it does with midibench=, is said on the terminal.
void beginStartLog(PlayerStart& start);

// midionly: the benchmark's MIDI file read and checked before anything loads. A damaged file, or a
// midistart=, midiend= or speed= that leaves no note to play, ends the start with its reason; notes
// on channels midimap= sends nowhere are warned of on standard error and in the start log.
StartEnd readBenchmarkPiece(PlayerStart& start);

// MIDI input opens before the audio worker starts; a benchmark run plays its file alone, and a
// run without output opens none.
void openMidiInput(PlayerStart& start);

}  // namespace sonnarius::program
