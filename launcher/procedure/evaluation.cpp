/*
 * Turns the load windows and search runs of a measurement into figures: how many voices the engine
 * carries, how fast the next run should play, how the value grows with workers, and the
 * recommended settings. The search half rests on a straight line of load over voices (linearFit)
 * and on a voices-per-speed factor that converts between the two scales; nextSpeed steers the
 * search with them, and finalEstimate then holds the line's answer against the runs that passed or
 * failed. The scaling half fits values over worker counts, and recommend reads that fit and the
 * measured stages from the result it completes. Functions keep no state between calls.
 */
#include "launcher/procedure/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sonnarius::procedure {
namespace {

// Gives 0 for a run without windows, which voicesPerSpeed then skips like a run without voices.
double meanWindowVoices(const SearchPoint& point) {
    if (point.windows.empty()) return 0.0;
    double sum = 0.0;
    for (const LoadWindow& w : point.windows) sum += w.voices;
    return sum / static_cast<double>(point.windows.size());
}

std::vector<LoadWindow> allWindows(const std::vector<SearchPoint>& points) {
    std::vector<LoadWindow> windows;
    for (const SearchPoint& p : points) windows.insert(windows.end(), p.windows.begin(), p.windows.end());
    return windows;
}

}  // namespace

double meanLoad(const std::vector<LoadWindow>& windows) {
    if (windows.empty()) return 0.0;
    double sum = 0.0;
    for (const LoadWindow& w : windows) sum += w.load;
    return sum / static_cast<double>(windows.size());
}

// The first window always sets the figure, so the result is a real window's load even if all were
// below 0; 0 stands for no windows.
double maxLoad(const std::vector<LoadWindow>& windows) {
    double most = 0.0;
    bool first = true;
    for (const LoadWindow& w : windows) {
        if (first || w.load > most) most = w.load;
        first = false;
    }
    return most;
}

// Least squares of load over voices, leaving out windows without voices. The result is valid only
// with three or more such windows, differing voice counts and a rising line, so callers may divide
// by the slope of a valid fit. An invalid fit still carries the count, and perhaps a slope.
LinearFit linearFit(const std::vector<LoadWindow>& windows) {
    LinearFit fit;
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (const LoadWindow& w : windows) {
        if (w.voices <= 0.0) continue;
        n += 1.0;
        sx += w.voices;
        sy += w.load;
        sxx += w.voices * w.voices;
        sxy += w.voices * w.load;
        syy += w.load * w.load;
    }
    fit.count = static_cast<std::uint64_t>(n);
    // Goes to 0 when all windows hold the same number of voices, where no slope can be told and
    // the division below would blow up.
    const double det = n * sxx - sx * sx;
    if (n < 3.0 || det <= 1e-9) return fit;
    fit.slope = (n * sxy - sx * sy) / det;
    fit.intercept = (sy - fit.slope * sx) / n;
    if (fit.slope <= 0.0) return fit;

    double squaredErrors = 0.0;
    std::vector<double> positive;
    for (const LoadWindow& w : windows) {
        if (w.voices <= 0.0) continue;
        const double e = w.load - (fit.slope * w.voices + fit.intercept);
        squaredErrors += e * e;
        if (e > 0.0) positive.push_back(e);
    }
    const double spread = syy - sy * sy / n;
    fit.r2 = spread > 0.0 ? 1.0 - squaredErrors / spread : 0.0;
    // Only windows above the line count here, so this is the usual worst overshoot rather than a
    // spread to both sides. With 30 of them the index is floor(28.5) = 28, the second largest.
    if (!positive.empty()) {
        std::sort(positive.begin(), positive.end());
        const auto index = std::min(static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(positive.size()))),
                                    positive.size() - 1);
        fit.residualP95 = positive[index];
    }
    fit.valid = true;
    return fit;
}

// Slope of the line through the origin, sum(speed * voices) / sum(speed * speed): speeds 10 and 20
// with 100 and 200 voices give 5000 / 500 = 10. `windowMeans` takes the voices from the windows,
// the scale linearFit works in, instead of the run's own figure. 0 means no usable run.
double voicesPerSpeed(const std::vector<SearchPoint>& points, bool windowMeans) {
    auto figure = [&](const SearchPoint& p) { return windowMeans ? meanWindowVoices(p) : p.voices; };
    bool found = false;
    double slowSpeed = 0.0, slowVoices = 0.0;
    for (const SearchPoint& p : points) {
        const double v = figure(p);
        if (p.speed > 0.0 && v > 0.0 && (!found || p.speed < slowSpeed)) {
            found = true;
            slowSpeed = p.speed;
            slowVoices = v;
        }
    }
    // Saturated: a much faster run gave hardly more voices, so the slow runs no longer tell how
    // voices follow speed.
    bool saturated = false;
    for (const SearchPoint& p : points) {
        const double v = figure(p);
        if (found && p.speed > 0.0 && v > 0.0 && p.speed >= 1.5 * slowSpeed && v <= 1.15 * slowVoices) saturated = true;
    }
    double sumProducts = 0.0, sumSquares = 0.0, fastestLeftOut = 0.0;
    for (const SearchPoint& p : points) {
        const double v = figure(p);
        if (p.speed <= 0.0 || v <= 0.0) continue;
        // Drops the slowest run too, since it lies within its own 1.15.
        if (saturated && v <= 1.15 * slowVoices) {
            fastestLeftOut = std::max(fastestLeftOut, p.speed);
            continue;
        }
        sumProducts += p.speed * v;
        sumSquares += p.speed * p.speed;
    }
    if (sumSquares > 0.0) return sumProducts / sumSquares;
    // Reached after saturation when every run was dropped. With 100 voices at speed 10 and 110 at
    // speed 20, the answer is 100 / 20 = 5, a cautious factor taken from the fastest of them.
    return saturated && fastestLeftOut > 0.0 ? slowVoices / fastestLeftOut : 0.0;
}

// Solves base + perVoice * voices = loadFactor for the voices and converts them to a speed.
// Without a usable voices-per-speed factor it returns `fallback`, and when no load per voice can
// be told, twice that.
double nextSpeed(const SearchState& state, double loadFactor, double fallback) {
    const double perSpeed = voicesPerSpeed(state.points, true);
    if (state.points.empty() || perSpeed <= 0.0) return fallback;

    const std::vector<LoadWindow> windows = allWindows(state.points);
    const LinearFit fit = linearFit(windows);
    double base = 0.0, perVoice = 0.0;
    if (fit.valid && state.points.size() >= 2) {
        base = fit.intercept;
        perVoice = fit.slope;
    } else {
        if (windows.empty()) return 2.0 * fallback;
        double voices = 0.0, load = 0.0;
        for (const LoadWindow& w : windows) {
            voices += w.voices;
            load += w.load;
        }
        voices /= static_cast<double>(windows.size());
        load /= static_cast<double>(windows.size());
        if (voices <= 0.0) return 2.0 * fallback;
        // With no usable line, the mean load is split by assumption. Capping the base at 0.8 of
        // the load keeps a share for the voices: a load of 0.2 with a default base of 0.3 gives
        // base 0.16 and leaves 0.04.
        base = std::min(0.8 * load, state.defaultBaseLoad);
        perVoice = (load - base) / voices;
        if (perVoice <= 0.0) return 2.0 * fallback;
    }
    // At least one voice is asked for, so a target below the base load can't produce a negative
    // speed.
    double speed = std::max((loadFactor - base) / perVoice, 1.0) / perSpeed;

    const SearchPoint* fastest = &state.points.front();
    for (const SearchPoint& p : state.points)
        if (p.speed > fastest->speed) fastest = &p;
    // One light run says little about the slope: do not jump more than threefold from a run that
    // already loaded the engine noticeably.
    const double reach = state.points.size() >= 2 || meanLoad(fastest->windows) < 0.15 ? 20.0 : 3.0;
    speed = std::max(speed, 1.0);
    // The cap comes last and so wins over the minimum of 1. After a single run at speed 10 with
    // mean load 0.3, a computed speed of 80 becomes 30.
    return std::min(speed, reach * fastest->speed);
}

// Ranks runs by voices, not by speed or order. A side left at 0 voices has no run, and the highest
// pass may lie above the lowest fail when runs disagree.
Bracket bracket(const std::vector<SearchPoint>& points) {
    Bracket b;
    for (const SearchPoint& p : points) {
        if (p.voices <= 0.0) continue;
        if (p.pass && p.voices > b.passVoices) {
            b.passVoices = p.voices;
            b.passSpeed = p.speed;
        }
        if (!p.pass && (b.failVoices == 0.0 || p.voices < b.failVoices)) {
            b.failVoices = p.voices;
            b.failSpeed = p.speed;
        }
    }
    return b;
}

// Finds the voices at which the line plus its usual overshoot reaches the load limit. With limit
// 1.0, intercept 0.1, overshoot 0.1 and slope 0.002 that is 0.8 / 0.002 = 400. voicesRatio tells
// how far this reaches past the most voices measured. The fit is kept even when the estimate is
// invalid, as finalEstimate looks at it again.
LimitEstimate limitEstimate(const SearchState& state) {
    LimitEstimate est;
    est.fit = linearFit(allWindows(state.points));
    double mostVoices = 0.0;
    for (const SearchPoint& p : state.points) mostVoices = std::max(mostVoices, p.voices);
    const double perSpeed = voicesPerSpeed(state.points, false);
    if (est.fit.valid && perSpeed > 0.0) {
        const double limit = (state.loadLimit - est.fit.intercept - est.fit.residualP95) / est.fit.slope;
        if (limit > 0.0) {
            est.voices = limit;
            est.speed = limit / perSpeed;
            est.voicesRatio = mostVoices > 0.0 ? limit / mostVoices : 0.0;
            est.valid = true;
        }
    }
    return est;
}

LimitEstimate finalEstimate(const SearchState& state) {
    LimitEstimate est = limitEstimate(state);
    if (state.points.empty()) return est;
    double bestPass = 0.0;
    for (const SearchPoint& p : state.points)
        if (p.pass) bestPass = std::max(bestPass, p.voices);
    // Without a usable line the best passing run is the figure; with no pass either, the estimate
    // stays invalid and failing runs aren't used.
    if (!est.valid) {
        if (bestPass <= 0.0) return est;
        est.voices = bestPass;
        est.valid = true;
    }
    const double base = est.fit.valid ? std::clamp(est.fit.intercept, 0.0, 0.5) : state.defaultBaseLoad;
    // A failing run bounds the limit: the share of its voices that would have brought its worst
    // window down to just under the period.
    double bound = 0.0;
    for (const SearchPoint& p : state.points) {
        if (p.pass || p.voices <= 0.0) continue;
        double share = 0.8;
        if (!p.windows.empty()) {
            // A run may fail with every window below the limit, so the worst load counts as at
            // least the limit. With limit 1.0, base 0.2 and worst 1.4 the share is 0.77 / 1.2 =
            // 0.64, so 300 voices bound the figure at about 192.
            const double worst = std::max(state.loadLimit, maxLoad(p.windows));
            if (base + 0.05 < worst) share = std::clamp((0.97 * state.loadLimit - base) / (worst - base), 0.5, 0.97);
        }
        const double candidate = p.voices * share;
        if (bound <= 0.0 || candidate < bound) bound = candidate;
    }
    // A passing run outranks the bound from failing ones: estimate 400, bound 192 and best pass
    // 210 give 210.
    est.voices = std::max(bestPass, bound > 0.0 ? std::min(est.voices, bound) : est.voices);
    est.lastPassed = state.points.back().pass;
    const double perSpeed = voicesPerSpeed(state.points, false);
    if (perSpeed > 0.0) est.speed = est.voices / perSpeed;
    return est;
}

// Looks at the failing run with the fewest voices. If that one failed at 200 voices with its pool
// full, a figure of 185 counts as capped by the pool and 170 doesn't.
bool poolCapsFigure(const std::vector<SearchPoint>& points, double voices) {
    const SearchPoint* bounding = nullptr;
    for (const SearchPoint& p : points) {
        if (!p.pass && p.voices > 0.0 && (bounding == nullptr || p.voices < bounding->voices)) bounding = &p;
    }
    return bounding != nullptr && bounding->poolFull && voices >= 0.9 * bounding->voices;
}

// Amdahl's law: a single-worker value of 100 with serial fraction 0.2 gives 100 / (0.2 + 0.2) =
// 250 on 4 workers. `workers` must be above 0.
double scalingValue(const ScalingFit& fit, double workers) {
    return fit.singleWorkerValue / (fit.serialFraction + (1.0 - fit.serialFraction) / workers);
}

// Fits the law of scalingValue to the pairs and picks the knee, the fewest workers that come
// within 5% of the value at the last count considered. Without a valid fit the knee is the highest
// count given.
ScalingFit scalingFit(const std::vector<std::pair<std::uint32_t, double>>& pairs, std::uint32_t plannedWorkers) {
    ScalingFit fit;
    if (pairs.empty()) return fit;
    std::uint32_t lowest = pairs.front().first, highest = pairs.front().first;
    for (const auto& [workers, value] : pairs) {
        lowest = std::min(lowest, workers);
        highest = std::max(highest, workers);
    }
    fit.kneeWorkers = highest;
    if (pairs.size() == 1) return fit;

    // 1/value is linear in 1/workers: intercept the serial part, slope the parallel part.
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (const auto& [workers, value] : pairs) {
        if (workers == 0 || value <= 0.0) continue;
        const double x = 1.0 / workers, y = 1.0 / value;
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double det = n * sxx - sx * sx;
    if (n >= 2.0 && det > 1e-15) {
        const double slope = (n * sxy - sx * sy) / det;
        const double intercept = (sy - slope * sx) / n;
        // The sum is 1/value at one worker. Values of 100 on 1 worker and 250 on 4 give slope
        // 0.008 and intercept 0.002, hence 100 and a serial fraction of 0.2. Growth faster than
        // linear makes the intercept negative, which the clamp turns into 0.
        if (intercept + slope > 0.0) {
            fit.valid = true;
            fit.singleWorkerValue = 1.0 / (intercept + slope);
            fit.serialFraction = std::clamp(intercept / (intercept + slope), 0.0, 1.0);
        }
    }
    if (!fit.valid) return fit;
    // Never looks past the highest count measured, even when more workers are planned.
    const std::uint32_t last = std::min(std::max<std::uint32_t>(plannedWorkers, 1), highest);
    const double target = 0.95 * scalingValue(fit, last);
    fit.kneeWorkers = last;
    // With single-worker value 100, serial fraction 0.5 and last 8, the target is 168.9; 5 workers
    // reach 166.7 and 6 reach 171.4, so the knee is 6.
    for (std::uint32_t w = std::max<std::uint32_t>(lowest, 1); w <= last; ++w) {
        if (scalingValue(fit, w) >= target) {
            fit.kneeWorkers = w;
            break;
        }
    }
    return fit;
}

double ratioOrZero(double a, double b, double c) { return a <= 0.0 || b <= 0.0 ? 0.0 : a * c / b; }

// Matches quality A only and returns the first hit; the pointer leads into `stages` and lasts only
// as long as that vector is unchanged.
const StageRun* findMeasuredStage(const std::vector<StageRun>& stages, const char* mode, std::uint32_t workers,
                                  std::uint32_t frames) {
    for (const StageRun& s : stages) {
        if (s.mode == mode && s.quality == kQualityA && s.workers == workers && s.frames == frames &&
            s.status == kStatusMeasured)
            return &s;
    }
    return nullptr;
}

// Needs the stages, scaling, streaming and disk results filled in beforehand. The all-RAM stage
// supplies the figure, and the streaming stage steps in when there is none.
void recommend(EngineResult& result, std::uint32_t referenceWorkers, const TestPlan& plan,
               const ProcedureSettings& settings) {
    result.recSerialFraction = result.scaling.serialFraction;
    std::uint32_t workers = referenceWorkers;
    if (workers == 0 && result.streamStatus == kStatusMeasured) workers = result.streamWorkers;
    result.recWorkers = workers;

    const StageRun* normal = findMeasuredStage(result.stages, kModeAllRam, workers, plan.frames);
    const StageRun* doubled = findMeasuredStage(result.stages, kModeAllRam, workers, plan.doubledFrames);
    const StageRun* streaming = findMeasuredStage(result.stages, kModeStreaming, workers, plan.frames);
    // The longer buffer must earn its place: with a gain setting of 1.2, a normal value of 100
    // needs 120 or more from the doubled stage.
    const bool preferDoubled =
        normal != nullptr && doubled != nullptr && doubled->value >= settings.doubledBufferGain * normal->value;
    result.recFrames = workers == 0 ? 0 : preferDoubled ? plan.doubledFrames : plan.frames;
    if (normal != nullptr) {
        const StageRun& chosen = preferDoubled ? *doubled : *normal;
        result.recValue = chosen.value;
        result.recLowerBound = chosen.lowerBound;
        result.recPoolCapped = chosen.poolCapped;
        // loadPerVoice is a share of the buffer period, so it is multiplied by that period in
        // microseconds. It comes from the normal stage even when the doubled buffer is chosen,
        // matching plan.frames here.
        result.usPerVoice = plan.frames * 1000000.0 / kTestSampleRate * normal->loadPerVoice;
        result.recBaseLoad = normal->baseLoad;
    } else if (streaming != nullptr) {
        result.recValue = streaming->value;
        result.recLowerBound = streaming->lowerBound;
        result.recPoolCapped = streaming->poolCapped;
    }
    result.recVoices = result.recValue * settings.recommendFactor;

    result.pinMode = "none";
    // The streaming stage must also exist at the recommended worker count; if streaming was
    // measured only with another count, the mode stays "none".
    if (result.streamStatus == kStatusMeasured && streaming != nullptr) {
        result.streamValue = streaming->value;
        if (result.mainMisses == 0)
            result.pinMode =
                !result.disk.readSmall.collapsed && result.disk.readSmall.slowSeconds == 0 ? "pin0" : "pin1";
    }
    // A figure of 0 means nothing was measured, which must not pass for a small system.
    result.smallSystem = result.recVoices > 0.0 && result.recVoices < settings.smallSystemVoices;
}

}  // namespace sonnarius::procedure
