#pragma once
#include <cstdint>

#include "player/measure/series_plan.h"

// The speed search of one configuration of a stand-alone series: raise the speed by the step
// ratio while only passes are known, lower it while only failures are, then bisect geometrically
// until lowest failing / highest passing is within the resolution. Audio worker thread.
namespace sonnarius::measure {

// value × 10 rounded to the nearest whole number (halves away from zero), divided by 10.
double nearestTenth(double value);

struct SpeedSearch {
    double current = 0.0;     // speed of the next triple
    double bestPass = 0.0;    // highest passing speed; 0: none yet
    double lowestFail = 0.0;  // lowest failing speed; 0: none yet
    bool done = false;
    bool maxSpeedReached = false;
    bool nothingPassed = false;

    // The search of a new configuration: from the previous configuration's best × warm start
    // (not below the minimum) when there was one, else from the plan's start speed; clamped to
    // the plan's range and taken to the nearest tenth.
    static SpeedSearch begin(const SeriesPlan& plan, double previousBestPass);
    // Folds in the triple played at `current` and chooses the next speed or ends the search.
    void finishTriple(const SeriesPlan& plan, bool passed);
};

}  // namespace sonnarius::measure
