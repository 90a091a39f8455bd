/*
 * Looks for the highest passing speed by narrowing two bounds. begin picks the first speed; after
 * each triple played at current, finishTriple moves one bound and sets the next speed, until done
 * is set and further calls change nothing. A bound of 0 means not found yet, so real speeds must
 * be above 0.
 */
#include "player/measure/speed_search.h"

#include <algorithm>
#include <cmath>

namespace sonnarius::measure {

double nearestTenth(double value) { return std::round(value * 10.0) / 10.0; }

SpeedSearch SpeedSearch::begin(const SeriesPlan& plan, double previousBestPass) {
    double start = plan.start_percent;
    if (previousBestPass > 0.0) start = std::max(previousBestPass * plan.warm_start, plan.min_percent);
    SpeedSearch s;
    s.current = nearestTenth(std::clamp(start, plan.min_percent, plan.max_percent));
    return s;
}

void SpeedSearch::finishTriple(const SeriesPlan& plan, bool passed) {
    if (done) return;
    if (passed) {
        bestPass = std::max(bestPass, current);
    } else {
        lowestFail = lowestFail == 0.0 ? current : std::min(lowestFail, current);
    }
    if (bestPass > 0.0 && lowestFail > 0.0) {
        if (plan.resolution_ratio >= lowestFail / bestPass) {
            done = true;
            return;
        }
        // With 25 passing and 31.3 failing the ratio is 1.252. At a resolution of 1.03 the search
        // goes on at the root of 782.5, about 27.97, taken to 28.
        current = nearestTenth(std::sqrt(lowestFail * bestPass));
        // The tenth can land on a bound: nothing new lies between them then.
        if (!(current > bestPass && current < lowestFail)) done = true;
    } else if (bestPass > 0.0) {
        if (current >= plan.max_percent) {
            done = true;
            maxSpeedReached = true;
        } else {
            current = nearestTenth(std::min(current * plan.step_ratio, plan.max_percent));
        }
    } else {
        if (current <= plan.min_percent) {
            done = true;
            nothingPassed = true;
        } else {
            current = nearestTenth(std::max(current / plan.step_ratio, plan.min_percent));
        }
    }
}

}  // namespace sonnarius::measure
