/*
 * Composes what a load-test host is started with (plan text, arguments, environment) from one
 * HostStart, the test plan and the engine settings, then reads back what the host leaves behind:
 * start logs, message-box file, failure file, captured output and ready text. No state is kept
 * between calls, and nothing here starts the host or writes a file. Plan and arguments both carry
 * the mode, workers and buffer, so they must be built from the same inputs; the environment
 * carries only the plan file's path, not its text. The readers that look for a reason return an
 * empty string when they find none, which lets hostLastWords fall through from one source to the
 * next.
 */
#include "launcher/procedure/host_launch.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "launcher/procedure/host_text.h"

namespace sonnarius::procedure {

namespace fs = std::filesystem;

// The plan's mode line and the choice between streaming and resident arguments both come from
// here, so the two cannot disagree about a hold test.
bool streamingHost(const std::string& mode, const EngineSettings& settings) {
    return mode == kModeStreaming || (mode == kModeHold && settings.holdStreaming);
}

namespace {

std::uint32_t firstWorkers(const TestPlan& plan) { return plan.workerCounts.empty() ? 1 : plan.workerCounts.front(); }

// Folds only the ASCII letters A to Z, so the result does not depend on the locale.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// Cuts to the limit first and then replaces byte for byte, so the length stays as cut; a two-byte
// UTF-8 character becomes two blanks.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out(text.substr(0, limit));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
    return out;
}

}  // namespace

// Values go in unescaped, one key=value to a line, so a line feed in the MIDI path or the run
// folder would begin a new plan line; planSafePath tests for that. A hold test without
// holdStreaming is written as "allram".
std::string hostPlanText(const HostStart& start, const TestPlan& plan, const EngineSettings& settings) {
    std::string workers;
    for (std::size_t i = 0; i < plan.workerCounts.size(); ++i) {
        if (i != 0) workers += ',';
        workers += std::to_string(plan.workerCounts[i]);
    }
    std::string text = std::string("mode=") + (streamingHost(start.mode, settings) ? "streaming" : "allram") + "\n";
    text += "midi=" + settings.midiFile + "\n";
    text += "out=" + start.runFolder.string() + "\n";
    text += "workers=" + workers + "\n";
    text += "buffers=" + std::to_string(plan.frames) + "," + std::to_string(plan.doubledFrames) + "\n";
    text += "control=1\nruns=1\n";
    text += std::string("trace_callbacks=") + (settings.traceCallbacks ? "1" : "0") + "\n";
    text += "settle_seconds=2\npause_seconds=0.5\nmin_drain_seconds=0.3\nmax_drain_seconds=20\n";
    if (settings.noAbort) text += "no_abort=1\n";
    if (settings.profileNoteStart) text += "profile_note_start=1\n";
    return text;
}

std::uint64_t streamBudget(std::uint64_t containerBytes) {
    // The floor of 1024 applies up to about 5689 MiB. A container of 10240 MiB gives 1843.2, cut
    // to 1843.
    const double budget = static_cast<double>(containerBytes) / 1048576.0 * 0.18;
    return static_cast<std::uint64_t>(std::max(1024.0, budget));
}

std::vector<std::string> hostArguments(const HostStart& start, const TestPlan& plan, const EngineSettings& settings) {
    const std::string api = settings.api.empty() ? "asio" : settings.api;
    // Only the first planned worker count goes on the command line (1 for an empty list); the
    // whole list travels in the plan.
    const std::string workers = std::to_string(firstWorkers(plan));
    std::vector<std::string> args = {settings.hostProgram,
                                     (start.workFolder / "organ").string(),
                                     "-1",
                                     api,
                                     "0",
                                     "play",
                                     workers,
                                     "mainstream",
                                     "organjson=" + start.organJson.string(),
                                     "logicjson=" + start.logicJson.string(),
                                     "container=" + start.container.string(),
                                     "sampleformat=wax"};
    if (settings.givenContainer.empty()) args.push_back("containershare=1");
    args.push_back("poolslots=" + std::to_string(plan.poolSlots));
    // An empty api setting has already become "asio" here. That one always gets a driver name and
    // no latency; the others get the latency, and a device only when one is set.
    if (api == "asio") args.push_back("asiodriver=" + settings.asioDriver);
    if (api != "asio" && !settings.audioDevice.empty()) args.push_back("audiodevice=" + settings.audioDevice);
    if (api == "wasapi") args.push_back("wasapimode=auto");
    if (api != "asio") args.push_back("audiolatency=" + std::to_string(settings.latencyMs));
    args.push_back("workers=" + workers);
    args.push_back("asioframes=" + std::to_string(plan.frames));
    if (streamingHost(start.mode, settings)) {
        for (const char* a : {"streamsnc2=1", "headmain=80", "headrel=60", "streampinloops=1"}) args.emplace_back(a);
        args.push_back("streambudget=" + std::to_string(streamBudget(start.containerBytes)));
    } else {
        args.emplace_back("residentsnc2=1");
    }
    args.emplace_back("polymgr=1");
    args.emplace_back("polystages=121");
    if (settings.pinWorkers) args.emplace_back("pinworkers=1");
    args.push_back("pitchcents=" + formatGeneral(settings.pitchCents, 6));
    // Extra arguments are split at blanks into elements of their own; nothing interprets them.
    std::size_t pos = 0;
    const std::string& extra = settings.extraArguments;
    while (pos < extra.size()) {
        const std::size_t blank = extra.find(' ', pos);
        // Runs of blanks yield no empty arguments: in "a  b" the second blank gives end == pos and
        // is skipped. Quotes have no effect, so an extra argument cannot contain a blank itself.
        const std::size_t end = blank == std::string::npos ? extra.size() : blank;
        if (end > pos) args.push_back(extra.substr(pos, end - pos));
        pos = end + 1;
    }
    return args;
}

std::vector<std::string> hostEnvironment(const std::vector<std::string>& inherited, const HostStart& start) {
    std::vector<std::string> env;
    for (const std::string& entry : inherited) {
        // Inherited entries are dropped before the new ones are added, so that the values set
        // below are the only ones of their names and a variable from the launcher's own
        // environment cannot override them.
        if (entry.rfind("SONNARIUS_", 0) == 0) continue;
        if (startsWithIgnoringCase(entry, "APPDATA=") || entry.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        env.push_back(entry);
    }
    const std::string settingsFolder = (start.workFolder / "settings").string();
    env.push_back("APPDATA=" + settingsFolder);
    env.push_back("XDG_CONFIG_HOME=" + settingsFolder);
    env.push_back("SONNARIUS_REFERENCE_ROOT=" + start.workFolder.string());
    env.push_back("SONNARIUS_REFERENCE_IXTAL=" + start.planFile.string());
    env.push_back("SONNARIUS_REFERENCE_TECHNICAL=1");
    env.push_back("SONNARIUS_SAMPLE_KEY=" + start.keyHex);
    return env;
}

std::vector<fs::path> listStartLogs(const fs::path& folder) {
    std::vector<fs::path> logs;
    std::error_code ec;
    // The error code overloads keep this from throwing on a missing or unreadable folder: the list
    // is then empty, or holds what was found before the error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= 15 && name.rfind(kStartLogPrefix, 0) == 0 && it->path().extension() == ".log")
            logs.push_back(it->path());
    }
    return logs;
}

// Within one log "Loader stopped" wins even if "SAMPLE ERROR" stands earlier, but the first log in
// folder order with either of them ends the search.
std::string findStartLogError(const fs::path& folder) {
    for (const fs::path& log : listStartLogs(folder)) {
        const std::string text = readWholeFile(log);
        std::size_t hit = text.find("Loader stopped");
        if (hit == std::string::npos) hit = text.find("SAMPLE ERROR");
        if (hit == std::string::npos) continue;
        const std::size_t end = text.find('\n', hit);
        return printable(std::string_view(text).substr(hit, end == std::string::npos ? std::string::npos : end - hit),
                         300);
    }
    return {};
}

std::string findStartLogLastError(const fs::path& folder) {
    std::string last;
    for (const fs::path& log : listStartLogs(folder)) {
        const std::string text = readWholeFile(log);
        const std::size_t hit = text.rfind("ERROR: ");
        if (hit == std::string::npos) continue;
        const std::size_t end = text.find_first_of("\r\n", hit);
        // Each log with a hit replaces the text of the one before, so the last such log in folder
        // order counts.
        last = printable(std::string_view(text).substr(hit, end == std::string::npos ? std::string::npos : end - hit),
                         300);
    }
    return last;
}

// Walks backwards line by line. With "ab\ncd\n" the trailing break is skipped and "cd" is looked
// at first; if that is noise, end moves to the start of "cd" and the next round finds "ab".
std::string lastOwnLine(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t last = text.find_last_not_of("\r\n \t", end - 1);
        if (last == std::string_view::npos) return {};
        const std::size_t newline = text.find_last_of('\n', last);
        const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
        const std::string_view line = text.substr(begin, last + 1 - begin);
        end = begin;
        // The sound libraries' warnings say nothing about why the host ended.
        if (isLibraryNoise(line)) continue;
        return printable(line, 300);
    }
    return {};
}

std::string hostLastWords(const fs::path& workFolder, std::string_view output) {
    if (std::string box = findHostMessageBox(workFolder); !box.empty()) return box;
    if (std::string line = lastOwnLine(output); !line.empty()) return line;
    return findStartLogLastError(workFolder);
}

// Only the very first line counts: a file that begins with a line break gives an empty reason,
// even if text follows.
std::string findHostFailure(const fs::path& runFolder) {
    const std::string text = readWholeFile(runFolder / "FAILED.txt");
    const std::size_t end = text.find_first_of("\r\n");
    return printable(std::string_view(text).substr(0, end), 300);
}

std::string findUnansweredRequest(std::string_view output, std::uint32_t seq) {
    // The words after the number keep request 1 from matching a line about request 12. The text
    // must also open the line; the first such line is taken.
    const std::string said = "load-test host: request seq " + std::to_string(seq) + " not answered: ";
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        const std::string_view line = output.substr(start, end - start);
        if (line.substr(0, said.size()) == said) return printable(line.substr(said.size()), 300);
        start = end + 1;
    }
    return {};
}

bool saysServerStopped(std::string_view reason) {
    // Searched anywhere, since the words can follow a lead such as "ended by an error: ". Such a
    // reason satisfies saysHostEnded too, so a caller that tells the two apart has to ask this
    // first.
    return reason.find("the audio server stopped") != std::string_view::npos;
}

bool saysHostEnded(std::string_view reason) {
    // A run still waiting to begin when the host ended is answered as not played, for that reason.
    constexpr std::string_view kNotPlayed = "not played: ";
    if (reason.substr(0, kNotPlayed.size()) == kNotPlayed) reason.remove_prefix(kNotPlayed.size());
    for (const std::string_view end : {"ended by signal ", "ended by an error: ", "ended when the player was closed"})
        if (reason.substr(0, end.size()) == end) return true;
    return false;
}

std::string findHostMessageBox(const fs::path& folder) {
    const std::string text = readWholeFile(folder / kHostMessageBoxFile);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Turning carriage returns into blanks lets a line holding nothing else count as empty.
        // Other bytes stay as they are, unlike in printable, so non-ASCII text in a message
        // survives.
        std::replace(line.begin(), line.end(), '\r', ' ');
        if (line.find_first_not_of(' ') != std::string::npos) {
            if (line.size() > 300) line.resize(300);
            return line;
        }
        start = end + 1;
    }
    return {};
}

ReadyReport readReadyText(HostAnswer& values) {
    ReadyReport report;
    const auto refused = [&] {
        // Needed because ok is already true when a bad buffer or message value turns up further
        // down.
        report.ok = false;
        report.error = "engine: " + values.refused();
        return report;
    };
    const double ok = values.number("ok");
    if (!values.refused().empty()) return refused();
    if (ok != 1.0) {
        const std::string* message = values.find("message");
        report.error = "audio configuration failed: " +
                       replaceHostWords(message == nullptr ? std::string("audio device") : *message);
        return report;
    }
    report.ok = true;
    report.api = "asio";
    const double buffer = values.number("buffer");
    if (!values.refused().empty()) return refused();
    // The range check comes before the cast because converting a double that does not fit is
    // undefined; anything outside it, NaN included, becomes 0.
    report.frames = buffer > 0.0 && buffer < 4294967296.0 ? static_cast<std::uint32_t>(buffer) : 0;
    const std::string* message = values.find("message");
    // A message that does not begin with "api=" is not read for fields; the report then keeps
    // "asio" and the buffer value.
    if (message == nullptr || message->rfind("api=", 0) != 0) return report;
    const std::string& m = *message;
    std::size_t pos = 0;
    // Reads pieces such as "api=wasapi;frames=480;latency_ms=10", where frames replaces the buffer
    // value read above. Unknown keys and pieces without "=" are passed over, and a repeated key
    // takes its last value.
    while (pos <= m.size()) {
        std::size_t end = m.find(';', pos);
        if (end == std::string::npos) end = m.size();
        const std::string piece = m.substr(pos, end - pos);
        const std::size_t eq = piece.find('=');
        if (eq != std::string::npos) {
            const std::string key = piece.substr(0, eq), value = piece.substr(eq + 1);
            if (key == "api") report.api = value;
            if (key == "frames" || key == "latency_ms") {
                std::uint32_t number = 0;
                const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
                // The whole value must be a number: "48x", "-5", an empty value and one beyond 32
                // bits are all refused. Latency is also held to the signed maximum, so the cast
                // below keeps its value.
                if (ec != std::errc() || ptr != value.data() + value.size() ||
                    (key == "latency_ms" && number > 2147483647u)) {
                    values.refuse("message", "malformed " + escapedText(key) + " " + quotedText(value, 40));
                    return refused();
                }
                if (key == "frames") report.frames = number;
                else report.latencyMs = static_cast<std::int32_t>(number);
            }
        }
        pos = end + 1;
    }
    return report;
}

bool planSafePath(const std::string& path) {
    // The cast matters where char is signed: without it, bytes from 128 up would be negative and
    // every non-ASCII UTF-8 path would be turned down.
    return std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

}  // namespace sonnarius::procedure
