#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/termination_signals.h"
#include "player/measure/series_plan.h"
#include "player/program/calibration_link.h"
#include "player/program/engine_link.h"
#include "player/program/register_tables.h"
#include "player/program/run_options.h"
#include "player/program/series_banner_link.h"
#include "player/program/window_sink.h"

// What the program's entry hands the player's run: the owners made by main (window, tables, run
// state, signals) and where the result and progress go. Made by main (or a test) on the main
// thread, read by the start steps there and by the audio worker for the run's length.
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
    // A load-test host's series plan as main read it (whether the series shows a banner); the
    // start checks and plays this reading. Null: the start reads the plan the environment names.
    const measure::SeriesPlan* seriesPlan = nullptr;
};

}  // namespace sonnarius::program
