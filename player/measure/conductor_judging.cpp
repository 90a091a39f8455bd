/*
 * Turns callback samples into a verdict while a run plays, and into a run record when it ends.
 * judgeCallback takes one sample at a time, first sorts out those that don't belong to the run,
 * then builds up totals, slow-callback causes and window means in judging_. checkCounters compares
 * live counters with the snapshot from the run's start. Both report through noteFailure, which
 * keeps the first failure and can stop the run. finishRun calls recordRun, which closes the run's
 * files, combines the noted failure with the totals into a pass or a reason, and then decides
 * whether the series pauses, fails or finishes its triple.
 */
#include <algorithm>
#include <cmath>

#include "player/measure/conductor.h"
#include "player/measure/series_numbers.h"
#include "player/measure/series_rows.h"

// Judging the callback records of a run, the counter check and the end of a run.
namespace sonnarius::measure {

namespace {

// Caps the stored windows only: later windows still count towards the maximum mean and can still
// fail the run.
constexpr std::size_t kMaxDspWindows = 100'000;
// Limits the "over" trace rows of one run; j.overBudget keeps counting past it.
constexpr std::uint64_t kMaxOverRows = 400;

// The values index judging_.causes, so they start at 0 and must stay within that array.
enum Cause { kStartDelay = 0, kStraggler, kSerial, kAllSlow, kOther };

std::string appendReason(const std::string& reason, const std::string& item) {
    return reason.empty() ? item : reason + "; " + item;
}

std::string whole(double value) {
    // Truncated to a whole number, as the messages have always shown it.
    return std::to_string(static_cast<long long>(value));
}

}  // namespace

// Share of the block's time budget, where 1000 means all of it: 1,250,000 ticks against a budget
// of 1,000,000 give 1250. Without a budget the load is 0, so no callback can then count as over
// budget.
double Conductor::loadPermille(const CallbackSample& r) const {
    return budgetTicks_ > 0.0 ? static_cast<double>(r.elapsed_ticks) * 1000.0 / budgetTicks_ : 0.0;
}

// Seconds since the first judged callback, not since the run's start, so judgeCallback must set
// firstEntryTicks before it builds a message with this. A frequency of 0 is replaced by 1 to avoid
// dividing by zero.
std::string Conductor::callbackTime(const CallbackSample& r) const {
    const double frequency = frequency_ == 0 ? 1.0 : static_cast<double>(frequency_);
    return fText(static_cast<double>(r.entry_ticks - judging_.firstEntryTicks) / frequency);
}

// Counters with this prefix are reported in the deltas but never fail a run. An index without a
// name counts as an ordinary counter.
bool Conductor::isInfoCounter(std::size_t index) const {
    return index < names_.size() && names_[index].size() > 4 && names_[index].compare(0, 5, "info_") == 0;
}

// Only the first failure of a run is kept, since later ones are often its consequences. Under
// no_abort nothing is noted and the run plays on; recordRun then works from the reason it is given
// and the totals.
void Conductor::noteFailure(const std::string& text) {
    if (judging_.failureNoted || plan_.no_abort) return;
    judging_.failureNoted = true;
    judging_.firstFailure = text;
    // The driver ends the run's events at its next block; an idle run plays on, since it measures
    // the audio path's dropouts over its whole length.
    if (!idleRun_) raiseStop();
}

std::string Conductor::describeSlowCauses() const {
    const auto& c = judging_.causes;
    std::string text =
        "causes: worker-start-delay " + std::to_string(c[kStartDelay]) + ", straggler " + std::to_string(c[kStraggler]);
    if (c[kStraggler] != 0) {
        // On a tie max_element returns the first, so the lowest worker number is named.
        const auto top = std::max_element(judging_.stragglers.begin(), judging_.stragglers.end());
        text += " (mostly worker " + std::to_string(top - judging_.stragglers.begin()) + ")";
    }
    text += ", serial/coordinator " + std::to_string(c[kSerial]) + ", all workers slow " + std::to_string(c[kAllSlow]) +
            ", other " + std::to_string(c[kOther]);
    return text;
}

void Conductor::judgeCallback(const CallbackSample& r) {
    // Updated even for samples outside the run; checkCounters puts latestStereo_ in its message.
    latestStereo_ = r.stereo;
    latestPipes_ = r.pipes;
    statusStereo_.store(r.stereo, std::memory_order_relaxed);
    if (!runActive_) {
        noteCallbackOutsideRun();
        return;
    }
    // Late samples must be dropped before the sequence check, or one would become lastSequence and
    // distort the gap count.
    if (!judgedInRun(r)) return;
    Judging& j = judging_;
    // A jump counts as one gap however many records are missing: 14 after 10 adds one, not three.
    // The first sample has no predecessor to compare with.
    if (j.havePrevious && r.sequence != j.lastSequence + 1) {
        ++j.telemetryGaps;
        noteFailure("telemetry sequence gap");
    }
    j.havePrevious = true;
    j.lastSequence = r.sequence;

    const double load = loadPermille(r);
    // Every callback of the run counts, with its voices: a hold that failed while its keys went
    // down answers with the callbacks it played and the voices it reached.
    ++j.callbacks;
    j.maxStereo = std::max(j.maxStereo, r.stereo);
    j.maxPipes = std::max(j.maxPipes, r.pipes);
    // A hold is judged only while it is steady; the pressing and the release are recorded apart.
    if (holdMode_ && steady_.load(std::memory_order_acquire) == 0) {
        if (releaseFile_.isOpen()) {
            // Zero means no unsteady callback has been written yet, so the first one sets the
            // origin of the time column.
            if (j.releaseFirstEntry == 0) j.releaseFirstEntry = r.entry_ticks;
            const double seconds = static_cast<double>(r.entry_ticks - j.releaseFirstEntry) / 1e9;
            // The flag separates the two unsteady parts: 0 before a steady callback has been
            // judged (pressing), 1 afterwards (release).
            releaseFile_.write(releaseCsvRow(r, j.judged > 0 ? 1 : 0, seconds, load, budgetTicks_));
        }
        return;
    }

    ++j.judged;
    if (r.failed) {
        ++j.failedCallbacks;
        noteFailure("failed callback");
    }
    if (j.judged == 1) j.firstEntryTicks = r.entry_ticks;
    if (callbackFile_.isOpen())
        callbackFile_.write(
            callbackCsvRow(r, j.previousEntry, j.previousPosition, j.firstEntryTicks, load, budgetTicks_));
    // Stored after the row is written, because the row needs the values of the callback before
    // this one.
    j.previousEntry = r.entry_ticks;
    j.previousPosition = r.driver_sample_position;

    // The tests run in order and the first match wins, so each slow callback gets one cause. With
    // a budget of 5000 us: a worker start delay above 1250 us; then a spread between workers above
    // 2500 us with the slowest above 3000 us; then more than half of the callback's own time spent
    // outside the dispatch; then a slowest worker above 4000 us; otherwise other.
    if (load > 1000.0 && frequency_ > 0) {
        const double toUs = 1e6 / static_cast<double>(frequency_);
        const double budget = budgetTicks_ * toUs;
        const double delay = static_cast<double>(r.worker_start_delay_ns) / 1000.0;
        const double slowest = static_cast<double>(r.worker_run_max_ns) / 1000.0;
        const double fastest = static_cast<double>(r.worker_run_min_ns) / 1000.0;
        const double own = static_cast<double>(r.elapsed_ticks) * toUs;
        const double dispatch = static_cast<double>(r.dispatch_ns) / 1000.0;
        if (delay > 0.25 * budget) {
            ++j.causes[kStartDelay];
        } else if (slowest - fastest > 0.5 * budget && slowest > 0.6 * budget) {
            ++j.causes[kStraggler];
            // The straggler is counted as a cause even when its worker number lies outside the
            // table; the test only protects the index.
            if (r.slowest_worker < j.stragglers.size()) ++j.stragglers[r.slowest_worker];
        } else if (own - dispatch > 0.5 * own) {
            ++j.causes[kSerial];
        } else if (slowest > 0.8 * budget) {
            ++j.causes[kAllSlow];
        } else {
            ++j.causes[kOther];
        }
    }
    j.peakPermille = std::max(j.peakPermille, load);
    j.secondPeak = std::max(j.secondPeak, load);

    if (load > 1000.0) {
        ++j.overBudget;
        // Seconds are fixed slots counted from the first judged callback, not a sliding window:
        // slow callbacks at 0.9 s and 1.1 s fall into different slots.
        const std::int64_t second = frequency_ > 0 ? (r.entry_ticks - j.firstEntryTicks) / frequency_ : 0;
        if (second != j.second) {
            j.second = second;
            j.overInSecond = 0;
        }
        ++j.overInSecond;
        const double limit = plan_.over_per_second_limit;
        // A negative limit switches the check off. A fractional one is cut, so 2.7 allows two and
        // the third in the same second fails; 0 fails on the first.
        if (limit >= 0.0 && j.overInSecond > std::trunc(limit)) {
            noteFailure("more than " + whole(limit) + " over-budget callbacks within one second at " + callbackTime(r) +
                        " s; " + describeSlowCauses());
        }
        // The rate is held against a count fixed for the run. The message cuts that count, so with
        // 12.5 allowed the 13th fails and the text shows 12.
        if (plan_.over_rate_percent >= 0.0 && static_cast<double>(j.overBudget) > j.allowedOverBudget) {
            noteFailure("over-budget callbacks " + std::to_string(j.overBudget) + " exceed the allowed " +
                        whole(j.allowedOverBudget) + " (" + fText(plan_.over_rate_percent) + " % of the run) at " +
                        callbackTime(r) + " s; " + describeSlowCauses());
        }
    }
    // With a window configured, single callbacks may have their own limit while the window's mean
    // is held to 1000; without one, each callback must fit its budget. recordRun applies the same
    // choice to the peak.
    const double single = plan_.dsp_window_ms > 0.0 ? plan_.single_limit_permille : 1000.0;
    if (load > single && !j.failureNoted)
        noteFailure("DSP peak " + whole(load) + " permille at " + callbackTime(r) + " s, stereo " +
                    std::to_string(r.stereo));
    if (load > 1000.0) {
        ++j.secondOver;
        if (j.overBudget <= kMaxOverRows && frequency_ > 0) {
            const double seconds = static_cast<double>(r.entry_ticks - j.firstEntryTicks) / frequency_;
            trace_.write(traceEventRow("over", triple_, run_, speed_, seconds, r.stereo, r.pipes, load));
        }
    }
    // Windows follow one another without overlap and close once their audio time reaches
    // dsp_window_ms. At 256 frames and 48000 Hz a callback lasts about 5.33 ms, so a 100 ms window
    // closes at the 19th. A window still open when the run ends is not judged.
    if (plan_.dsp_window_ms > 0.0 && blockFrames_ != 0 && sampleRate_ != 0) {
        j.windowSum += load;
        ++j.windowCount;
        j.windowStereo = std::max(j.windowStereo, r.stereo);
        if (static_cast<double>(j.windowCount) * 1000.0 * blockFrames_ / sampleRate_ >= plan_.dsp_window_ms) {
            const double mean = j.windowSum / j.windowCount;
            j.maxWindowMean = std::max(j.maxWindowMean, mean);
            j.secondWindowMax = std::max(j.secondWindowMax, mean);
            if (plan_.control && windows_.size() < kMaxDspWindows) windows_.push_back({mean, j.windowStereo});
            j.windowStereo = 0;
            if (mean > 1000.0)
                noteFailure("DSP window mean " + whole(mean) + " permille at " + callbackTime(r) + " s, stereo " +
                            std::to_string(r.stereo));
            j.windowSum = 0.0;
            j.windowCount = 0;
        }
    }
}

// Reports the first counter that has moved since the run's start. In a hold it stops once the
// end-of-events snapshot exists, so changes during the release cannot fail the run.
void Conductor::checkCounters() {
    Judging& j = judging_;
    if (j.failureNoted || !counterSnapshot_ || (holdMode_ && j.haveEndOfEvents)) return;
    const std::vector<std::uint64_t> current = counterSnapshot_();
    const std::size_t n = std::min(current.size(), j.startSnapshot.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (current[i] == j.startSnapshot[i] || isInfoCounter(i)) continue;
        const double seconds = static_cast<double>(now() - runStart_) / 1e9;
        noteFailure(names_[i] + "=" + std::to_string(current[i] - j.startSnapshot[i]) + " at " + fText(seconds) +
                    " s, stereo " + std::to_string(latestStereo_));
        return;
    }
}

RunRecord Conductor::recordRun(const std::string& reason, bool& filesWhole) {
    Judging& j = judging_;
    // A callback file that could not be written whole is not kept at all (its failure, still in
    // the run, becomes the run's first reason).
    callbackFile_.flush();
    // Both files are flushed before takeError is asked, so an error in buffered rows shows up here
    // and not after the verdict.
    releaseFile_.flush();
    for (SeriesFile* file : {&callbackFile_, &releaseFile_}) {
        if (std::string error = file->takeError(); !error.empty()) writeFailed(error);
    }
    // Samples judged from here on go to noteCallbackOutsideRun and leave the totals alone.
    runActive_ = false;
    if (writeFailure_.empty()) {
        callbackFile_.close();
        releaseFile_.close();
        keepStaged(callbackFile_);
        keepStaged(releaseFile_);
    } else {
        dropCallbackFiles();
    }
    const std::vector<std::uint64_t> end = counterSnapshot_ ? counterSnapshot_() : std::vector<std::uint64_t>{};

    RunRecord r;
    r.workers = currentConfiguration().workers;
    r.buffer = currentConfiguration().buffer;
    r.speed_percent = speed_;
    r.triple = triple_;
    r.run = run_;
    r.peak_permille = j.peakPermille;
    r.callbacks = j.callbacks;
    r.over_budget = j.overBudget;
    r.failed_callbacks = j.failedCallbacks;
    r.telemetry_gaps = j.telemetryGaps;
    r.dropped_telemetry = telemetryDropped_ - j.droppedAtStart;
    r.max_stereo = j.maxStereo;
    r.max_pipes = j.maxPipes;
    r.seconds = static_cast<double>(now() - runStart_) / 1e9;
    r.max_system_cpu_percent = runCpuSystem_;
    r.max_process_cpu_percent = runCpuProcess_;
    const std::uint64_t blocks = stepCount_.load(std::memory_order_relaxed);
    const std::uint64_t stepSum = stepSum_.load(std::memory_order_relaxed);
    const std::uint64_t noteSum = noteSum_.load(std::memory_order_relaxed);
    if (blocks != 0) {
        r.audio_step_mean_us = static_cast<double>(stepSum) / static_cast<double>(blocks) / 1000.0;
        // The note time is capped at the step time because the subtraction is unsigned and would
        // wrap. With 2 blocks, 4,000,000 ns of steps and 3,000,000 ns of notes, the mean step is
        // 2000 us and the overhead 500 us.
        r.driver_overhead_mean_us =
            static_cast<double>(stepSum - std::min(noteSum, stepSum)) / static_cast<double>(blocks) / 1000.0;
    }
    r.audio_step_max_us = static_cast<double>(stepMax_.load(std::memory_order_relaxed)) / 1000.0;
    r.cause_worker_start_delay = j.causes[kStartDelay];
    r.cause_straggler = j.causes[kStraggler];
    r.cause_serial = j.causes[kSerial];
    r.cause_all_workers_slow = j.causes[kAllSlow];
    r.cause_other = j.causes[kOther];
    const auto top = std::max_element(j.stragglers.begin(), j.stragglers.end());
    // 0 can mean worker 0 or no straggler at all; cause_straggler tells them apart.
    r.top_straggler_worker = *top == 0 ? 0 : static_cast<std::uint32_t>(top - j.stragglers.begin());
    // The hash belongs to this run only when the driver completed it during this run.
    if (outputHashGeneration_.load(std::memory_order_acquire) == generation_.load(std::memory_order_acquire))
        r.output_hash = outputHash_.load(std::memory_order_relaxed);
    r.variant = variant_;
    r.flush = flushText_;
    const std::size_t n = std::min(end.size(), j.startSnapshot.size());
    for (std::size_t i = 0; i < n; ++i) r.counter_deltas.push_back(end[i] - j.startSnapshot[i]);

    std::string text = j.failureNoted ? j.firstFailure : reason;
    // What ended the run when a series file could not be written comes first.
    if (!writeFailure_.empty()) text = text.empty() ? writeFailure_ : appendReason(writeFailure_, text);
    const double single = plan_.dsp_window_ms > 0.0 ? plan_.single_limit_permille : 1000.0;
    if (j.callbacks == 0) text = appendReason(text, "no callbacks recorded");
    // Keys were pressed and nothing sounded: the organ did not take them (a manual it does not
    // have, no stop drawn), so the run measured an idle engine.
    const std::uint64_t presses = presses_.load(std::memory_order_relaxed) - pressesAtStart_;
    if (j.judged != 0 && presses != 0 && j.maxStereo == 0 && j.maxPipes == 0)
        text = appendReason(text, "no key sounded (" + std::to_string(presses) + " key presses)");
    if (j.peakPermille > single) text = appendReason(text, "DSP peak " + whole(j.peakPermille) + " permille");
    // A hold is judged on the changes up to its end of events, while counter_deltas still covers
    // the whole run. The equal sizes keep the index below in range.
    const bool fromEndOfEvents =
        holdMode_ && j.haveEndOfEvents && j.endOfEventsSnapshot.size() == j.startSnapshot.size();
    for (std::size_t i = 0; i < r.counter_deltas.size(); ++i) {
        const std::uint64_t change =
            fromEndOfEvents ? j.endOfEventsSnapshot[i] - j.startSnapshot[i] : r.counter_deltas[i];
        if (change != 0 && !isInfoCounter(i)) text = appendReason(text, names_[i] + "=" + std::to_string(change));
    }
    if (j.failedCallbacks > 0) text = appendReason(text, "failed callbacks");
    if (j.telemetryGaps > 0) text = appendReason(text, "telemetry sequence gaps");
    if (r.dropped_telemetry > 0) text = appendReason(text, "telemetry dropped");
    // A drain timeout passes only when it stands alone; anything appended makes the text differ
    // and the run fails.
    r.pass = text.empty() || text == "drain timeout";
    r.reason = text == "drain timeout" ? "drain timeout (tails did not finish)" : text;
    // Read before the clear, which keeps this run's write failure from being charged to the next.
    filesWhole = writeFailure_.empty();
    writeFailure_.clear();

    // The row, the run's tables under their names and what an ending at once would write with
    // them, together: such an ending finds all of the run or none of it.
    guarded([&] {
        runsCsv_.write(runsCsvRow(plan_.mode, r));
        runsCsv_.flush();
        if (std::string error = runsCsv_.takeError(); !error.empty()) {
            // The run's row is not in the table: its record says so.
            writeFailed(error);
            r.pass = false;
            r.reason = appendReason(r.reason, error);
            filesWhole = false;
        }
        // Stored after the write check, so the kept record carries the corrected pass and reason.
        runs_.push_back(r);
        trace_.flush();  // the run's "over" rows, for whoever reads the trace between runs
        placeFinishedParts();
        offerReady();
    });
    return r;
}

void Conductor::finishRun(const std::string& reason) {
    bool filesWhole = true;
    const RunRecord r = recordRun(reason, filesWhole);
    // In control mode the record itself is the answer, so a failed or incomplete run does not end
    // the series here.
    if (plan_.control) {
        writeRunResult(r);
        request_.pending = false;
        // An answer that could not be written ended the series: it stays ended.
        if (!ended()) enterPhase(SeriesPhase::pause, "run done");
        return;
    }
    if (!filesWhole) {
        // A stand-alone series on a full disk cannot keep what it measures.
        fail(r.reason);
        return;
    }
    // The triple's maxima must be updated before finishTriple, which reads them for the
    // configuration's best values.
    tripleStereo_ = std::max(tripleStereo_, r.max_stereo);
    tripleCpuSystem_ = std::max(tripleCpuSystem_, r.max_system_cpu_percent);
    tripleCpuProcess_ = std::max(tripleCpuProcess_, r.max_process_cpu_percent);
    if (!r.pass) triplePassed_ = false;
    // One failed run settles the triple: with three runs planned, a failure in the first skips the
    // other two.
    if (!r.pass || run_ >= plan_.runs) {
        finishTriple();
    } else {
        enterPhase(SeriesPhase::pause, "pause");
    }
}

}  // namespace sonnarius::measure
