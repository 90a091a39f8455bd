#include "player/measure/conductor.h"
#include "player/measure/series_rows.h"

// The speed search of a stand-alone series over its configurations, and summary.json.
namespace sonnarius::measure {

void Conductor::beginSpeedSearch() {
    search_ = SpeedSearch::begin(plan_, previousBestPass_);
    triple_ = 0;
    run_ = 0;
    tripleIndex_ = 0;
    configBestSpeed_ = configCpuSystemAtBest_ = configCpuProcessAtBest_ = 0.0;
    configBestStereo_ = 0;
}

void Conductor::finishTriple() {
    if (triplePassed_) {
        configBestStereo_ = std::max(configBestStereo_, tripleStereo_);
        if (speed_ >= configBestSpeed_) {
            configBestSpeed_ = speed_;
            configCpuSystemAtBest_ = tripleCpuSystem_;
            configCpuProcessAtBest_ = tripleCpuProcess_;
        }
        seriesBestSpeed_ = std::max(seriesBestSpeed_, speed_);
        seriesBestStereo_ = std::max(seriesBestStereo_, tripleStereo_);
    }
    run_ = 0;
    ++tripleIndex_;
    if (!plan_.speeds.empty()) {
        // A list of speeds moves no search, but its summary names the highest speed that passed
        // and the lowest that failed all the same.
        if (triplePassed_)
            search_->bestPass = std::max(search_->bestPass, speed_);
        else
            search_->lowestFail = search_->lowestFail > 0.0 ? std::min(search_->lowestFail, speed_) : speed_;
        if (tripleIndex_ >= plan_.speeds.size()) {
            finishConfiguration();
        } else {
            enterPhase(SeriesPhase::pause, "next ramp speed");
        }
        return;
    }
    search_->finishTriple(plan_, triplePassed_);
    if (plan_.fixed_speed || search_->done) {
        finishConfiguration();
    } else {
        enterPhase(SeriesPhase::pause, triplePassed_ ? "triple passed" : "triple failed");
    }
}

void Conductor::finishConfiguration() {
    const Configuration& c = configurations_[selected_];
    ConfigurationSummary s;
    s.mode = plan_.mode;
    s.label = plan_.label;
    s.workers = c.workers;
    s.ioWorkers = c.ioWorkers;
    s.buffer = c.buffer;
    s.bestPassingSpeed = search_->bestPass;
    s.firstFailingSpeed = search_->lowestFail;
    s.bestStereo = configBestStereo_;
    s.cpuSystemAtBest = configCpuSystemAtBest_;
    s.cpuProcessAtBest = configCpuProcessAtBest_;
    s.maxSpeedReached = search_->maxSpeedReached;
    // No triple of the configuration passed, however it ended: a speed list, a fixed speed, or a
    // search that went down to its lowest speed.
    s.nothingPassed = search_->nothingPassed || configBestSpeed_ <= 0.0;
    configurationObjects_.push_back(configurationObject(s));
    previousBestPass_ = search_->bestPass;
    ++selected_;
    if (selected_ < configurations_.size()) {
        writeSummary();
        offerReady();
        enterPhase(SeriesPhase::config, "next configuration");
    } else {
        finishWrites([&] {
            writeSummary();
            enterPhase(SeriesPhase::finished, "series finished");
            moveSeriesInPlace();
        });
        raiseStop();
    }
}

void Conductor::writeSummary() {
    // Not into a folder that was never made: a series that failed before it has no files.
    std::error_code ec;
    if (!std::filesystem::is_directory(plan_.out, ec)) return;
    writeSeries("summary.json", summaryJson(plan_.midi.filename().string(), plan_.runs, configurationObjects_));
}

}  // namespace sonnarius::measure
