/*
 * Turns measurement records into the text of CSV and JSON files; it returns strings and opens no
 * file. A CSV row starts with its first field and grows by join, in the order of the column names
 * in the matching header function. Nothing checks that the two agree, so a column added or moved
 * in one must change in the other. Headers and rows bring their own line end, so they can be
 * appended one after another. No state is kept between calls: what a row needs from an earlier
 * record comes in as a parameter.
 */
#include "player/measure/series_rows.h"

#include <time.h>

#include <cstdio>
#include <ctime>

#include "common/json_escape.h"
#include "player/measure/series_numbers.h"

namespace sonnarius::measure {

namespace {

// Entry ticks are nanoseconds: divided by this they are seconds, and multiplied by 1000 first,
// milliseconds.
constexpr double kNsPerSecond = 1e9;

std::string u(std::uint64_t value) { return std::to_string(value); }

// Keeps the fraction: 1500 ns become 1.5.
double us(std::uint64_t ns) { return static_cast<double>(ns) / 1000.0; }

// The callback's own time less the dispatch, 0 while no block budget is known.
double serialUs(const CallbackSample& r, double budgetTicks) {
    if (budgetTicks <= 0.0) return 0.0;
    // A tick is one nanosecond here, so 250,000 ticks with a dispatch of 200,000 ns leave 50. The
    // difference is not held at 0: a dispatch longer than the elapsed time gives a negative value.
    return static_cast<double>(r.elapsed_ticks) / 1000.0 - us(r.dispatch_ns);
}

// Adds the field as it is, so text that may hold a comma, a quote or a line break has to go
// through csvField first. The row must already hold its first field, or it would begin with a
// comma.
void join(std::string& row, const std::string& field) {
    row += ',';
    row += field;
}

}  // namespace

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    // For example a,"b" becomes "a,""b""". Line breaks stay inside the quotes, so such a record
    // spans several lines.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string runsCsvHeader(const std::vector<std::string>& counterNames) {
    std::string h =
        "mode,workers,buffer,speed_percent,triple,run,pass,reason,peak_permille,callbacks,over_budget,"
        "failed_callbacks,telemetry_gaps,dropped_telemetry,max_stereo,max_pipes,max_system_cpu_percent,"
        "max_process_cpu_percent,audio_step_mean_us,audio_step_max_us,driver_overhead_mean_us,"
        "cause_worker_start_delay,cause_straggler,cause_serial,cause_all_workers_slow,cause_other,"
        "top_straggler_worker,seconds,flush,output_hash,variant";
    // One column per counter. runsCsvRow writes its deltas by position, so names and deltas need
    // the same order and length. The names are not escaped.
    for (const std::string& name : counterNames) h += ",d_" + name;
    return h + "\n";
}

std::string runsCsvRow(const std::string& mode, const RunRecord& r) {
    // The reason is always quoted; an inner quote is doubled.
    std::string reason = "\"";
    for (const char c : r.reason) {
        if (c == '"') reason += '"';
        // A line break becomes a blank, unlike in csvField, so the reason cannot spread a run over
        // two lines; CR LF leaves two blanks.
        reason += c == '\n' || c == '\r' ? ' ' : c;
    }
    reason += '"';
    // Sixteen hex digits and the terminator fit. Leading zeros are not written, so 255 gives ff.
    char hash[24];
    std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(r.output_hash));
    std::string row = csvField(mode);
    join(row, u(r.workers));
    join(row, u(r.buffer));
    join(row, gText(r.speed_percent));
    join(row, u(r.triple));
    join(row, u(r.run));
    join(row, r.pass ? "1" : "0");
    join(row, reason);
    join(row, gText(r.peak_permille));
    join(row, u(r.callbacks));
    join(row, u(r.over_budget));
    join(row, u(r.failed_callbacks));
    join(row, u(r.telemetry_gaps));
    join(row, u(r.dropped_telemetry));
    join(row, u(r.max_stereo));
    join(row, u(r.max_pipes));
    join(row, gText(r.max_system_cpu_percent));
    join(row, gText(r.max_process_cpu_percent));
    join(row, gText(r.audio_step_mean_us));
    join(row, gText(r.audio_step_max_us));
    join(row, gText(r.driver_overhead_mean_us));
    join(row, u(r.cause_worker_start_delay));
    join(row, u(r.cause_straggler));
    join(row, u(r.cause_serial));
    join(row, u(r.cause_all_workers_slow));
    join(row, u(r.cause_other));
    join(row, u(r.top_straggler_worker));
    join(row, gText(r.seconds));
    join(row, csvField(r.flush));
    join(row, hash);
    join(row, u(r.variant));
    for (const std::uint64_t delta : r.counter_deltas) join(row, u(delta));
    return row + "\n";
}

// Numbers go in without quotes, so they must be finite: JSON has no form for infinity or NaN.
std::string configurationObject(const ConfigurationSummary& s) {
    std::string o = "{\"mode\":" + jsonQuoted(s.mode) + ",\"label\":" + jsonQuoted(s.label);
    o += ",\"workers\":" + u(s.workers) + ",\"io_workers\":" + u(s.ioWorkers) + ",\"buffer\":" + u(s.buffer);
    o += ",\"best_passing_speed_percent\":" + gText(s.bestPassingSpeed);
    o += ",\"first_failing_speed_percent\":" + gText(s.firstFailingSpeed);
    o += ",\"best_stereo\":" + u(s.bestStereo);
    o += ",\"cpu_system_max_percent_at_best\":" + gText(s.cpuSystemAtBest);
    o += ",\"cpu_process_max_percent_at_best\":" + gText(s.cpuProcessAtBest);
    // The std::string makes + join text instead of adding to a pointer, and the parentheses keep
    // the whole sum from becoming the condition of the choice.
    o += std::string(",\"max_speed_reached\":") + (s.maxSpeedReached ? "true" : "false");
    o += std::string(",\"nothing_passed\":") + (s.nothingPassed ? "true" : "false") + "}";
    return o;
}

// The objects go in unchanged, so each must already be complete JSON, as configurationObject
// returns it.
std::string summaryJson(const std::string& midiFileName, std::uint32_t runsPerSpeed,
                        const std::vector<std::string>& objects) {
    std::string j =
        "{\"midi\":" + jsonQuoted(midiFileName) + ",\"runs_per_speed\":" + u(runsPerSpeed) + ",\"configs\":[\n";
    for (std::size_t i = 0; i < objects.size(); ++i) {
        j += " " + objects[i];
        // JSON allows no comma after the last element. With no objects the loop is skipped and the
        // array is empty but valid.
        if (i + 1 < objects.size()) j += ",";
        j += "\n";
    }
    return j + "]}\n";
}

// One header serves all row kinds: value_or_permille is the second's peak in a sec row and the
// load in an event row. Counter names carry no d_ here, unlike in runsCsvHeader.
std::string traceCsvHeader(const std::vector<std::string>& counterNames) {
    std::string h =
        "kind,triple,run,speed_percent,t_seconds,stereo,pipes,value_or_permille,second_over_budget,"
        "second_window_mean_max";
    for (const std::string& name : counterNames) h += "," + name;
    return h + "\n";
}

std::string traceSecondRow(std::uint32_t triple, std::uint32_t run, double speed, double seconds, std::uint32_t stereo,
                           std::uint32_t pipes, double peakPermille, std::uint32_t overBudget, double windowMeanMax,
                           const std::vector<std::uint64_t>& counterChanges) {
    std::string row = "sec";
    join(row, u(triple));
    join(row, u(run));
    join(row, gText(speed));
    join(row, gText(seconds));
    join(row, u(stereo));
    join(row, u(pipes));
    join(row, gText(peakPermille));
    join(row, u(overBudget));
    join(row, gText(windowMeanMax));
    for (const std::uint64_t change : counterChanges) join(row, u(change));
    return row + "\n";
}

// Ends after the eighth column without empty fields for the rest, so a reader must accept rows
// shorter than the header. kind must not be null.
std::string traceEventRow(const char* kind, std::uint32_t triple, std::uint32_t run, double speed, double seconds,
                          std::uint32_t stereo, std::uint32_t pipes, double permille) {
    std::string row = kind;
    join(row, u(triple));
    join(row, u(run));
    join(row, gText(speed));
    join(row, gText(seconds));
    join(row, u(stereo));
    join(row, u(pipes));
    join(row, gText(permille));
    return row + "\n";
}

std::string callbackCsvHeader() {
    return "t_seconds,load_permille,entry_interval_ms,sample_position_step,driver_flags,stereo,sequence,dispatch_us,"
           "serial_us,worker_start_delay_us,worker_run_max_us,worker_run_min_us,slowest_worker,chunks,step_us,"
           "note_handling_us,p_refresh,p_logic_batch,p_pipe_events,p_startnote,p_voice_create,p_destroy_noteon,"
           "p_voice_construct,p_dsp_config_keydown,worker_cpu_min_permille,worker_cpu_max_permille,"
           "worker_preempt_max_us\n";
}

std::string callbackCsvRow(const CallbackSample& r, std::int64_t previousEntry, std::uint64_t previousPosition,
                           std::int64_t firstEntryTicks, double loadPermille, double budgetTicks) {
    // The difference is taken in whole ticks before the conversion to double, so large clock
    // values lose no precision: 5,000,000 ticks give 5 ms.
    const double interval =
        previousEntry == 0 ? 0.0 : static_cast<double>(r.entry_ticks - previousEntry) * 1000.0 / kNsPerSecond;
    // A position of 0 on either side counts as unknown and gives a step of 0. Otherwise the
    // unsigned difference, cast to signed, makes a jump back negative: from 1256 to 1000 is -256.
    const std::int64_t step = r.driver_sample_position != 0 && previousPosition != 0
                                  ? static_cast<std::int64_t>(r.driver_sample_position - previousPosition)
                                  : 0;
    // Counting from the first judged record keeps the number small, which matters because %g shows
    // only six significant digits.
    std::string row = gText(static_cast<double>(r.entry_ticks - firstEntryTicks) / kNsPerSecond);
    join(row, gText(loadPermille));
    join(row, gText(interval));
    join(row, std::to_string(step));
    join(row, u(r.driver_flags));
    join(row, u(r.stereo));
    join(row, u(r.sequence));
    join(row, gText(us(r.dispatch_ns)));
    join(row, gText(serialUs(r, budgetTicks)));
    join(row, gText(us(r.worker_start_delay_ns)));
    join(row, gText(us(r.worker_run_max_ns)));
    join(row, gText(us(r.worker_run_min_ns)));
    join(row, u(r.slowest_worker));
    join(row, u(r.chunks));
    // These two are whole microseconds already, so they skip us().
    join(row, u(r.step_us));
    join(row, u(r.note_handling_us));
    // The order must be that of the p_ columns in callbackCsvHeader, and the fields must share one
    // type for the braced list to compile.
    for (const std::uint32_t section : {r.p_refresh, r.p_logic_batch, r.p_pipe_events, r.p_startnote, r.p_voice_create,
                                        r.p_destroy_noteon, r.p_voice_construct, r.p_dsp_config_keydown})
        join(row, u(section));
    join(row, u(r.worker_cpu_min_permille));
    join(row, u(r.worker_cpu_max_permille));
    join(row, gText(us(r.worker_preempt_max_ns)));
    return row + "\n";
}

std::string releaseCsvHeader() {
    return "phase,t_seconds,load_permille,stereo,pipes,dispatch_us,serial_us,worker_start_delay_us,worker_run_max_us,"
           "worker_run_min_us,step_us,note_handling_us\n";
}

// Takes its time ready made in seconds, where callbackCsvRow works it out from ticks. Dispatch and
// serial time use the same conversions, so these columns compare with those of the judged rows.
std::string releaseCsvRow(const CallbackSample& r, int phase, double seconds, double loadPermille, double budgetTicks) {
    std::string row = std::to_string(phase);
    join(row, gText(seconds));
    join(row, gText(loadPermille));
    join(row, u(r.stereo));
    join(row, u(r.pipes));
    join(row, gText(us(r.dispatch_ns)));
    join(row, gText(serialUs(r, budgetTicks)));
    join(row, gText(us(r.worker_start_delay_ns)));
    join(row, gText(us(r.worker_run_max_ns)));
    join(row, gText(us(r.worker_run_min_ns)));
    join(row, u(r.step_us));
    join(row, u(r.note_handling_us));
    return row + "\n";
}

// The speed must be finite here too, as it is written as a bare JSON number.
std::string stateJson(const StateDocument& s) {
    return "{\"phase\":" + jsonQuoted(s.phase) + ",\"message\":" + jsonQuoted(s.message) +
           ",\"workers\":" + u(s.workers) + ",\"buffer\":" + u(s.buffer) + ",\"speed_percent\":" + gText(s.speed) +
           ",\"best_stereo\":" + u(s.bestStereo) + "}\n";
}

std::string disturbancesCsvHeader() {
    return "wall_time,phase,workers,buffer,speed_percent,triple,run,t_in_run_seconds,stereo,pipes,"
           "peak_permille_so_far,window_mean_peak_permille,over_budget_so_far\n";
}

std::string localWallTime(std::int64_t wallTime100ns) {
    // 10,000 units of 100 ns make a millisecond, and the rest is cut off, not rounded: 12,345,678
    // units give 1234 ms, which is second 1 and .234.
    const std::int64_t ms = wallTime100ns / 10000;
    const time_t seconds = static_cast<time_t>(ms / 1000);
    // localtime_r fills this local struct; localtime would use one shared by all threads.
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char text[48];
    // n leaves out the terminator and is 0 when the text does not fit. The buffer's content is
    // then undefined, so the result takes exactly n characters from it.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char millis[8];
    // Zero padding keeps the fraction three digits wide: 7 ms is .007, not .7.
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms % 1000));
    return std::string(text, n) + millis;
}

std::string disturbanceCsvRow(const DisturbanceRow& d) {
    std::string row = localWallTime(d.wallTime100ns);
    // The phase is joined without escaping, so it must hold no comma, quote or line break.
    join(row, d.phase);
    join(row, u(d.workers));
    join(row, u(d.buffer));
    join(row, gText(d.speed));
    join(row, u(d.triple));
    join(row, u(d.run));
    // Left at its default this is -1, which sets a row without a time in a run apart from one at
    // second 0.
    join(row, gText(d.secondsInRun));
    join(row, u(d.stereo));
    join(row, u(d.pipes));
    join(row, gText(d.peakPermille));
    join(row, gText(d.windowMeanPeak));
    join(row, u(d.overBudget));
    return row + "\n";
}

}  // namespace sonnarius::measure
