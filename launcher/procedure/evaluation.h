#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "launcher/procedure/records.h"

// The pure functions that turn stage runs into results: the load model of a polyphony search
// (which speed to play next, where the limit lies, how far refinement may go), the worker-scaling
// fit and the final recommendation. None touches an executor or a clock; the test thread calls them.
namespace sonnarius::procedure {

struct SearchPoint {
    double speed = 0.0;
    double voices = 0.0;  // the run's maxStereo
    std::vector<LoadWindow> windows;
    bool pass = false;
    bool poolFull = false;  // it failed on the player's full voice pool (filledVoicePool)
};

struct SearchState {
    double loadLimit = 1.0;         // the load at which the audio period is used up
    double defaultBaseLoad = 0.07;  // assumed load with no voices when there is no fit
    std::vector<SearchPoint> points;
};

struct LinearFit {
    bool valid = false;
    double intercept = 0.0;
    double slope = 0.0;
    double residualP95 = 0.0;
    double r2 = 0.0;
    std::uint64_t count = 0;
};

struct LimitEstimate {
    bool valid = false;
    double voices = 0.0;
    double speed = 0.0;
    double voicesRatio = 0.0;
    bool lastPassed = false;
    LinearFit fit;
};

struct Bracket {
    double passVoices = 0.0;  // highest passing voice count, 0 when none
    double passSpeed = 0.0;
    double failVoices = 0.0;  // lowest failing voice count, 0 when none
    double failSpeed = 0.0;
};

// Least squares of load over voices (windows without voices left out); invalid below three windows,
// on one voice count or with a slope that is not positive.
LinearFit linearFit(const std::vector<LoadWindow>& windows);
// Voices per unit speed through the origin, leaving out saturated points; `windowMeans` takes each
// point's mean window voices instead of its peak. 0 when it cannot be formed.
double voicesPerSpeed(const std::vector<SearchPoint>& points, bool windowMeans);
// The speed predicted to give `loadFactor`, or `fallback` without a usable model.
double nextSpeed(const SearchState& state, double loadFactor, double fallback);
Bracket bracket(const std::vector<SearchPoint>& points);
LimitEstimate limitEstimate(const SearchState& state);
// The limit estimate bounded by the failing runs and never below the best passing run.
LimitEstimate finalEstimate(const SearchState& state);
// Whether a search's figure of `voices` is the player's voice pool's: the failed run with the
// fewest voices, which bounds it, failed on the full pool, and the figure lies within a tenth of
// that run's voices (a load model that puts the limit lower speaks for the processor).
bool poolCapsFigure(const std::vector<SearchPoint>& points, double voices);

// How the engine value grows with the worker count: value(w) = single / (s + (1 − s) / w), fitted
// to (workers, value) pairs; the knee is the fewest workers reaching 95 % of the value at the most
// workers tested (at most `plannedWorkers`).
ScalingFit scalingFit(const std::vector<std::pair<std::uint32_t, double>>& pairs, std::uint32_t plannedWorkers);
// The fitted value at `workers` (valid fits only).
double scalingValue(const ScalingFit& fit, double workers);

// 0 when a or b is not positive, else a × c / b.
double ratioOrZero(double a, double b, double c);

// The recommendation fields of `result` (workers, buffer, value, voices, pin mode, small system),
// from its stages and the procedure's reference worker count.
void recommend(EngineResult& result, std::uint32_t referenceWorkers, const TestPlan& plan,
               const ProcedureSettings& settings);

// The first stage run of this configuration that measured (status 0), or null.
const StageRun* findMeasuredStage(const std::vector<StageRun>& stages, const char* mode, std::uint32_t workers,
                                  std::uint32_t frames);

// Mean and maximum window load, 0 without windows.
double meanLoad(const std::vector<LoadWindow>& windows);
double maxLoad(const std::vector<LoadWindow>& windows);

}  // namespace sonnarius::procedure
