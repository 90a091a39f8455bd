#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "player/program/engine_link.h"
#include "player/program/organ_loading.h"
#include "player/program/play_summary.h"
#include "player/program/player_environment.h"
#include "player/program/registration_aids_of_run.h"
#include "player/program/start_steps.h"

// The player's run once the start is settled: the registration aids, the audio worker that loads
// the organ and plays it, the main thread's wait, and the end that stores the aids and reports.
// Every function here is the main thread's.
namespace sonnarius::program {

// Loading progress on the terminal: one line updated in place, else one line per tenth.
class ProgressLine {
public:
    ProgressLine(std::FILE* out, bool inPlace) : out_(out), inPlace_(inPlace) {}
    void operator()(const LoadProgress& p);

private:
    std::FILE* out_;
    bool inPlace_;
    unsigned lastTenth_ = 0;
};

// What the audio worker fills and the end of the run reads; members go in the reverse order of
// their making, so the aids go before the loaded organ and the worker is joined before either.
struct PlayerRun {
    explicit PlayerRun(const PlayerEnvironment& env) : progress(env.progress, env.progressInPlace) {}

    ProgressLine progress;
    LoadingInputs inputs;
    LoadedPlayerOrgan loaded;
    std::string failure;          // why loading failed; empty when it did not
    bool loadingStopped = false;  // the run was asked to end while it loaded
    std::string playFailure;      // what ended the play; empty when the run flag did
    std::string windowFailure;    // what ended the window's loop (memory ran out there); empty: none
    PlaySummary summary;
    RegistrationAidsOfRun aids;
    RegistrationAids aidHandles;  // what the window and the engine reach the aids through
    WorkerEnd end;
    std::thread worker;
};

// The setter, the crescendo and the historical combinations, empty, given to the window before
// the audio worker loads them with the logic.
void startAids(PlayerStart& start, PlayerRun& run);

// The audio worker, started on its own thread: it loads the organ, then (unless the run ends
// after loading) opens the output and plays until the run flag clears.
void startAudioWorker(PlayerStart& start, PlayerRun& run);

// The first termination signal, as the main thread reads it: it ends the run ("signal N: the run
// ends" in the start log, the run flag cleared). A second ends the process at once with exit code 1
// where it is taken (platform::TerminationSignals), whatever holds the run's end up.
void takeTerminationSignal(RunState& state, int signal);
// The main thread while the worker works: the window's loop, or without one SIGINT and SIGTERM
// turned into the end of the run (twice: the process ends at once). `ending` is what follows (see
// PlayerFace::run), for a window whose display is lost. Memory that ran out in the window's loop
// ends the loop, and the run's end follows as on a close (the failure said there, exit code 1).
void waitForRunEnd(PlayerStart& start, PlayerRun& run, const std::function<int()>& ending);

// The run flag cleared, the MIDI input closed and the worker joined (termination signals read
// meanwhile, as above: the window that closed no longer reads them); the aids' profiles stored in
// the organ's preferences; what the run did on standard output. Returns the exit code.
int shutDownAndSave(PlayerStart& start, PlayerRun& run);

}  // namespace sonnarius::program
