/*
 * Feeds scripted answers to an acoustic calibration and reports its progress. Each round posts the
 * answers that are due before it takes the view, then logs a line if the state differs from the
 * last one logged.
 */
#include "player/program/reference_calibration.h"

#include <algorithm>
#include <stdexcept>

#include "player/measure/series_clock.h"

namespace sonnarius::program {

std::optional<measure::ScriptedListener> scriptedListenerFrom(const char* variable) {
    if (variable == nullptr || *variable == '\0') return std::nullopt;
    measure::ScriptedAnswers read = measure::readScriptedAnswers(variable);
    // The error is checked before the answers are moved out, so a faulty script never yields a
    // listener.
    if (!read.error.empty()) throw std::runtime_error("SONNARIUS_REFERENCE_ANSWERS: " + read.error);
    return measure::ScriptedListener(std::move(read.answers));
}

std::string calibrationLogLine(const measure::AcousticView& v) {
    return std::string("acoustic calibration: ") + measure::acousticStatusLine(v.state) + "; stereo voices " +
           std::to_string(v.voices) + (v.musical ? ", tempo " + std::to_string(v.target) + " %"
                                                 : ", target " + std::to_string(v.target)) +
           ", run " + std::to_string(std::min<std::uint32_t>(v.run + 1, measure::kAcousticRuns));
}

CalibrationRound::CalibrationRound(measure::AcousticCalibration& calibration, CalibrationLink* link,
                                   std::optional<measure::ScriptedListener> answers, std::int64_t startMs)
    : calibration_(calibration), attachment_(link, calibration), answers_(std::move(answers)), startMs_(startMs) {}

void CalibrationRound::operator()(std::int64_t nowMs, const std::function<void(const std::string&)>& log) {
    if (answers_) {
        // One clock reading serves all answers posted in this round.
        const std::int64_t ticks = measure::SystemSeriesClock().monotonicNs();
        for (const measure::ScriptedAnswer& a : answers_->post(nowMs - startMs_, calibration_, ticks))
            log(std::string("acoustic calibration: scripted answer \"") + measure::acousticCommandName(a.command) +
                "\" posted");
    }
    const measure::AcousticView view = calibration_.view();
    // An empty loggedState_ equals no state, so the first round always logs. A change of voices,
    // target or run alone does not.
    if (loggedState_ == view.state) return;
    loggedState_ = view.state;
    log(calibrationLogLine(view));
}

}  // namespace sonnarius::program
