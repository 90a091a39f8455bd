#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/measure/callback_sample.h"
#include "player/measure/run_record.h"

// The rows and documents of a series' files, as pure texts: runs.csv, summary.json, trace.csv,
// the per-callback files, state.json and disturbances.csv. Numbers as "%g" in the classic locale;
// lines end with '\n'. Texts from outside (the plan's mode and label, messages, reasons) are
// escaped where the format needs it, so a quote or a comma cannot break a row or a document;
// plain texts come out unchanged. Any thread.
namespace sonnarius::measure {

// A CSV field: unchanged unless it holds a comma, a quote or a line break; then quoted with
// inner quotes doubled.
std::string csvField(const std::string& text);

std::string runsCsvHeader(const std::vector<std::string>& counterNames);
std::string runsCsvRow(const std::string& mode, const RunRecord& record);

// One configuration's object of summary.json, one line without blanks.
struct ConfigurationSummary {
    std::string mode, label;
    std::uint32_t workers = 0, ioWorkers = 0, buffer = 0;
    double bestPassingSpeed = 0.0, firstFailingSpeed = 0.0;
    std::uint32_t bestStereo = 0;
    double cpuSystemAtBest = 0.0, cpuProcessAtBest = 0.0;
    bool maxSpeedReached = false, nothingPassed = false;
};
std::string configurationObject(const ConfigurationSummary& summary);
std::string summaryJson(const std::string& midiFileName, std::uint32_t runsPerSpeed,
                        const std::vector<std::string>& configurationObjects);

std::string traceCsvHeader(const std::vector<std::string>& counterNames);
// "sec" row: its ten fields and a change per counter.
std::string traceSecondRow(std::uint32_t triple, std::uint32_t run, double speed, double seconds, std::uint32_t stereo,
                           std::uint32_t pipes, double peakPermille, std::uint32_t overBudget, double windowMeanMax,
                           const std::vector<std::uint64_t>& counterChanges);
// "over" and "disturbance" rows: eight fields each, the last the load in permille.
std::string traceEventRow(const char* kind, std::uint32_t triple, std::uint32_t run, double speed, double seconds,
                          std::uint32_t stereo, std::uint32_t pipes, double permille);

std::string callbackCsvHeader();
// One judged record's row. `previousEntry` and `previousPosition` are those of the record judged
// before it in the run (0 for the first), `firstEntryTicks` the first judged record's entry,
// `budgetTicks` one block's ticks (0: unknown).
std::string callbackCsvRow(const CallbackSample& record, std::int64_t previousEntry, std::uint64_t previousPosition,
                           std::int64_t firstEntryTicks, double loadPermille, double budgetTicks);
std::string releaseCsvHeader();
// A hold run's record that is not judged; `phase` 0 before the steady hold, 1 after it.
std::string releaseCsvRow(const CallbackSample& record, int phase, double seconds, double loadPermille,
                          double budgetTicks);

struct StateDocument {
    std::string phase, message;
    std::uint32_t workers = 0, buffer = 0;
    double speed = 0.0;
    std::uint32_t bestStereo = 0;
};
std::string stateJson(const StateDocument& state);

std::string disturbancesCsvHeader();
// `wallTime100ns`: system time in 100-ns units since 1970-01-01 UTC, written in local time.
struct DisturbanceRow {
    std::int64_t wallTime100ns = 0;
    std::string phase;
    std::uint32_t workers = 0, buffer = 0;
    double speed = 0.0;
    std::uint32_t triple = 0, run = 0;
    double secondsInRun = -1.0;
    std::uint32_t stereo = 0, pipes = 0;
    double peakPermille = 0.0, windowMeanPeak = 0.0;
    std::uint64_t overBudget = 0;
};
std::string disturbanceCsvRow(const DisturbanceRow& row);
// "%Y-%m-%d %H:%M:%S.mmm" in local time.
std::string localWallTime(std::int64_t wallTime100ns);

}  // namespace sonnarius::measure
