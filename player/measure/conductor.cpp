#include "player/measure/conductor.h"

#include "platform/output_failures.h"
#include "common/shown_name.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

#include "platform/ending_at_once.h"
#include "platform/run_files.h"
#include "player/measure/key_value_lines.h"
#include "player/measure/series_numbers.h"
#include "player/measure/series_piece.h"
#include "player/measure/series_rows.h"
#include "player/notes/note_verdict.h"

namespace sonnarius::measure {

const std::array<const char*, kSeriesCounterCount> kSeriesCounterNames = {"info_underruns",
                                                                          "stolen",
                                                                          "rejected",
                                                                          "main_misses",
                                                                          "release_misses",
                                                                          "info_stream_loads",
                                                                          "info_stream_load_us",
                                                                          "info_perf_voice_starts",
                                                                          "info_perf_shifted_starts",
                                                                          "info_perf_kernel_lanes",
                                                                          "info_perf_sinc_lanes",
                                                                          "output_dropouts",
                                                                          "info_slot_starts",
                                                                          "info_slot_ends",
                                                                          "info_tail_fades",
                                                                          "info_reference_note_ons",
                                                                          "info_snc2_decodes",
                                                                          "info_held_block_slots",
                                                                          "info_held_frame_slots",
                                                                          "info_held_block_checked",
                                                                          "held_block_mismatch",
                                                                          "info_coord_mod_us",
                                                                          "info_coord_poly_us",
                                                                          "info_coord_prefetch_us",
                                                                          "info_mod_updates",
                                                                          "info_held_lp_lanes",
                                                                          "info_held_bp_lanes",
                                                                          "info_held_eq_lanes",
                                                                          "info_held_fused_lanes",
                                                                          "info_release_block_slots",
                                                                          "info_release_block_checked",
                                                                          "release_block_mismatch",
                                                                          "info_blockpeak_checked",
                                                                          "info_blockpeak_maxdev_e18",
                                                                          "blockpeak_mismatch"};

std::vector<std::string> seriesCounterNames() { return {kSeriesCounterNames.begin(), kSeriesCounterNames.end()}; }

const char* seriesPhaseName(SeriesPhase phase) {
    switch (phase) {
        case SeriesPhase::init: return "init";
        case SeriesPhase::config:
        case SeriesPhase::applying: return "config";
        case SeriesPhase::settle: return "settle";
        case SeriesPhase::play: return "play";
        case SeriesPhase::drain: return "drain";
        case SeriesPhase::pause: return "pause";
        case SeriesPhase::finished: return "finished";
        case SeriesPhase::failed: return "failed";
    }
    return "init";
}

namespace {

// Whether `name` is `prefix`, `count` whole numbers joined by '-', and `suffix`: "cb-1-2-3.csv".
bool isNumberedName(std::string_view name, std::string_view prefix, std::string_view suffix, int count) {
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return false;
    std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    int numbers = 0;
    bool digit = false;
    for (const char c : rest) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '-' && digit) {
            ++numbers;
            digit = false;
        } else {
            return false;
        }
    }
    return digit && numbers + 1 == count;
}

// The files a stand-alone series writes in its folder: its tables, mark and failure, and the
// per-callback files "cb-<configuration>-<triple>-<run>.csv" and "rel-...".
bool isSeriesFileName(const std::string& name) {
    for (const char* fixed : {"runs.csv", "trace.csv", "disturbances.csv", "summary.json", "FAILED.txt"})
        if (name == fixed) return true;
    return isNumberedName(name, "cb-", ".csv", 3) || isNumberedName(name, "rel-", ".csv", 3);
}

// Every name a series writes in its folder, or removes there as an earlier series' file: its
// tables, state, lock and profile, the per-run files it names while it runs and, under the
// launcher ("cb-<seq>-1.csv"), its answers.
bool seriesWritesName(const std::string& name, bool control) {
    for (const char* fixed : {"state.json", "ready.txt", "profile.txt", kSeriesLockFile})
        if (name == fixed) return true;
    if (!control) return isSeriesFileName(name);
    for (const char* fixed : {"runs.csv", "trace.csv", "disturbances.csv", "summary.json", "FAILED.txt"})
        if (name == fixed) return true;
    return isNumberedName(name, "cb-", ".csv", 2) || isNumberedName(name, "rel-", ".csv", 2) ||
           isNumberedName(name, "windows-", ".csv", 1) || isNumberedName(name, "result-", ".txt", 1) ||
           isNumberedName(name, "refused-", ".txt", 2);
}

}  // namespace

std::unique_ptr<Conductor> makeSeriesConductor(ConductorSetup setup) {
    return std::make_unique<Conductor>(std::move(setup));
}

Conductor::Conductor(ConductorSetup setup)
    : plan_(std::move(setup.plan)),
      names_(std::move(setup.counterNames)),
      counterSnapshot_(std::move(setup.counterSnapshot)),
      cacheFlush_(std::move(setup.cacheFlush)),
      say_(std::move(setup.say)),
      clock_(setup.clock != nullptr ? setup.clock : &systemClock_),
      ready_("the series' files in " + shownName(plan_.out)) {
    for (SeriesFile* file : {&runsCsv_, &trace_, &callbackFile_, &releaseFile_, &disturbancesFile_})
        file->setGuard([this](const std::function<void()>& flush) { return guarded(flush); });
    phaseStart_ = now();
    // The piece as the host's start read it, else read here (the simulated host).
    SeriesPiece piece = setup.piece ? std::move(*setup.piece) : readSeriesPiece(plan_, setup.organManuals);
    const std::string unplayable = piece.unplayable;
    if (piece.score) {
        piece_ = midifile::timeMidiScore(*piece.score, kPieceRate, 1.0);
        pieceKeys_ = midifile::KeyCounters::of(piece_);
        if (say_)
            for (const std::string& line : piece.said) say_(line);
    }
    if (!unplayable.empty()) {
        // Said where the series' files belong, as well as on the host's terminal: a folder that
        // cannot be made leaves only the terminal's line.
        bool made = false;
        try {
            prepareExchangeFolder(plan_.out, plan_.control);
            made = true;
        } catch (const std::exception&) {
        }
        // Another host's folder keeps its files: this host ends naming it instead.
        if (made) lockOutFolder();
        fail(unplayable);
        return;
    }
    if (const std::string refused = outputsThatAreInputs(); !refused.empty()) {
        // Said before anything is written: the folder is not made, no file of it touched.
        fail(refused);
        return;
    }
    prepareExchangeFolder(plan_.out, plan_.control);
    lockOutFolder();
    if (runsCsv_.create(plan_.out / "runs.csv", stagesSummingFiles())) runsCsv_.write(runsCsvHeader(names_));
    runsCsv_.flush();
    if (trace_.create(plan_.out / "trace.csv", stagesSummingFiles())) trace_.write(traceCsvHeader(names_));
    trace_.flush();
    // Under the launcher only the first configuration is applied at start; its requests bring
    // the others.
    for (std::size_t w = 0; w < plan_.workers.size(); ++w) {
        for (const std::uint32_t buffer : plan_.buffers) {
            const std::uint32_t io = w < plan_.io_workers.size() ? plan_.io_workers[w] : 0;
            configurations_.push_back({plan_.workers[w], buffer, io});
            if (plan_.control) break;
        }
        if (plan_.control) break;
    }
    selected_ = 0;
    enterPhase(SeriesPhase::config, "starting");
    offerReady();
    checkWrites();
}

Conductor::~Conductor() {
    // A series that never ended in place (its program gave up) leaves the earlier one as it was.
    for (const platform::SetMember& member : staged_) ::unlink(member.temporary.c_str());
}

std::string Conductor::outputsThatAreInputs() const {
    const std::string never = "a file the series writes never takes the place of one it reads";
    if (const auto input = platform::inputAt(plan_.out))
        return "the out folder " + shownName(plan_.out) + " is " + platform::inputWords(*input) +
               platform::refusalEnd(*input, never);
    for (const char* name : {"runs.csv", "trace.csv", "summary.json", "state.json", "FAILED.txt", "disturbances.csv",
                             "ready.txt", kSeriesLockFile})
        if (const auto input = platform::inputAt(plan_.out / name))
            return "the series' " + std::string(name) + " " + shownName(plan_.out / name) + " is " +
                   platform::inputWords(*input) + platform::refusalEnd(*input, never);
    // Every other name the series will write or remove, the per-run files it names while it runs
    // too: a piece stored under one would be lost after the whole series played.
    const auto input = platform::inputInSet(
        plan_.out, [control = plan_.control](const std::string& name) { return seriesWritesName(name, control); });
    if (input)
        return "the series' " + input->name.filename().string() + " " + shownName(input->name) + " is " +
               platform::inputWords(input->input) + platform::refusalEnd(input->input, never);
    return {};
}

void Conductor::keepStaged(SeriesFile& file) {
    if (auto member = file.takeStaged()) staged_.push_back(std::move(*member));
}

std::vector<std::filesystem::path> Conductor::earlierSeriesFiles(const std::vector<platform::SetMember>& members) const {
    std::vector<std::filesystem::path> stale = {plan_.out / "summary.json", plan_.out / "FAILED.txt"};
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(plan_.out, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isSeriesFileName(name) || name == "summary.json" || name == "FAILED.txt") continue;
        const bool replaced = std::any_of(members.begin(), members.end(), [&](const platform::SetMember& m) {
            return m.target.filename() == name;
        });
        if (!replaced) stale.push_back(entry.path());
    }
    return stale;
}

void Conductor::placeFinishedParts() {
    if (!stagesParts() || !folderReady_) return;
    guarded([&] {
        if (claimed_) {
            // One that cannot take its name now is said, and tried again with the series' end.
            std::erase_if(staged_, [&](const platform::SetMember& part) {
                std::string error = platform::moveFileReplacing(part.temporary, part.target);
                if (error.empty()) return true;
                pendingWriteErrors_.push_back(std::move(error));
                return false;
            });
            return;
        }
        // The first part: the tables that sum the runs go in place with it and grow there, and
        // the earlier series goes, its mark first.
        std::vector<platform::SetMember> members;
        for (SeriesFile* file : {&runsCsv_, &trace_, &disturbancesFile_}) {
            if (auto open = file->stagedOpen()) members.push_back(std::move(*open));
            if (std::string error = file->takeError(); !error.empty()) pendingWriteErrors_.push_back(error);
        }
        for (platform::SetMember& part : staged_) members.push_back(std::move(part));
        staged_.clear();
        claimed_ = true;
        if (std::string error = platform::replaceFileSet(earlierSeriesFiles(members), members); !error.empty())
            pendingWriteErrors_.push_back(error);
    });
}

void Conductor::moveSeriesInPlace() {
    if (!stagesParts() || !folderReady_) return;
    movedInPlace_ = true;
    for (SeriesFile* file : {&runsCsv_, &trace_, &callbackFile_, &releaseFile_, &disturbancesFile_}) {
        // The banner takes disturbances until the player ends, also after the series: their
        // table and trace move in place open (or stay there open) and take them there.
        const bool growsOn = file == &trace_ || file == &disturbancesFile_;
        std::optional<platform::SetMember> open;
        if (growsOn) open = file->stagedOpen();
        if (open) staged_.push_back(std::move(*open));
        else if (growsOn) file->flush();
        else file->close();
        if (std::string error = file->takeError(); !error.empty()) writeFailed(error);
        keepStaged(*file);
    }
    std::vector<platform::SetMember> members;
    members.swap(staged_);
    for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"FAILED.txt", &pendingFailure_},
                                     {"summary.json", &pendingSummary_}}) {
        if (text->empty()) continue;
        std::string error;
        if (auto member = stageSeriesFile(plan_.out / name, *text, error)) members.push_back(std::move(*member));
        else pendingWriteErrors_.push_back(error);
    }
    // The earlier series' files, unless the first part of this one took their place.
    const std::vector<std::filesystem::path> stale =
        claimed_ ? std::vector<std::filesystem::path>{} : earlierSeriesFiles(members);
    claimed_ = true;
    if (std::string error = platform::replaceFileSet(stale, members); !error.empty())
        pendingWriteErrors_.push_back(error);
}

void Conductor::offerReady() {
    if (!folderReady_) return;
    if (!plan_.control && !claimed_) {
        ready_.offer({}, "the series had finished no run: nothing of it was written in " + shownName(plan_.out));
        return;
    }
    StateDocument state;
    state.phase = seriesPhaseName(SeriesPhase::failed);
    state.message = std::string("FAILED: ") + platform::kEndedAtOnceReason;
    state.workers = currentConfiguration().workers;
    state.buffer = currentConfiguration().buffer;
    state.speed = speed_;
    state.bestStereo = seriesBestStereo_;
    const std::size_t runs = runs_.size();
    ready_.offer({{plan_.out / "FAILED.txt", std::string(platform::kEndedAtOnceReason) + "\n"},
                  {plan_.out / "state.json", stateJson(state)},
                  {plan_.out / "summary.json",
                   summaryJson(plan_.midi.filename().string(), plan_.runs, configurationObjects_)}},
                 "the series' files of the " + std::to_string(runs) + (runs == 1 ? " run" : " runs") +
                     " it had finished were kept as the process ended: " + shownName(plan_.out) +
                     " (FAILED.txt says why it is incomplete)");
}

namespace {

// Marks the writes run inside the ready output's lock, so that those nested in them do not ask for
// it again.
class Holding {
public:
    explicit Holding(bool& holding) : holding_(holding) { holding_ = true; }
    ~Holding() { holding_ = false; }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    bool& holding_;
};

}  // namespace

bool Conductor::guarded(const std::function<void()>& write) {
    if (holding_) {
        write();
        return true;
    }
    return ready_.hold([&] {
        const Holding holding(holding_);
        write();
    });
}

void Conductor::finishWrites(const std::function<void()>& write) {
    if (holding_) {
        ready_.finishing();
        write();
        return;
    }
    ready_.finish([&] {
        const Holding holding(holding_);
        write();
    });
}

void Conductor::lockOutFolder() {
    if (outLock_.acquire(plan_.out / kSeriesLockFile)) {
        folderReady_ = true;
        // What a series that was stopped left here (its files under their temporary names) goes
        // now, and is said: no other host writes this folder while the lock is held.
        platform::removeLeftoversIn(plan_.out, [](const std::string& name) { return isSeriesFileName(name); });
        return;
    }
    if (!outLock_.error().empty()) throw std::runtime_error(outLock_.error());
    const std::string holder =
        outLock_.holder() > 0 ? "process " + std::to_string(outLock_.holder()) : std::string("another process");
    throw std::runtime_error("out folder " + shownName(plan_.out) + " is in use by another load-test host (" + holder +
                             "): each series needs a folder of its own");
}

Conductor::Configuration Conductor::currentConfiguration() const {
    if (configurations_.empty()) return {};
    return configurations_[std::min(selected_, configurations_.size() - 1)];
}

double Conductor::secondsInPhase() const { return static_cast<double>(now() - phaseStart_) / 1e9; }

void Conductor::enterPhase(SeriesPhase phase, const std::string& message) {
    // A failed series stays failed: a step that was under way when a write failed under it (an
    // answer, a quit) does not take it back.
    if (phase_ == SeriesPhase::failed && phase != SeriesPhase::failed) return;
    phase_ = phase;
    phaseStart_ = now();
    writeState(message);
}

void Conductor::writeState(const std::string& message) {
    const LockGuard lock(statusMutex_);
    message_ = message;
    Status& s = status_;
    s.mode = plan_.mode;
    s.label = plan_.label;
    s.phase = seriesPhaseName(phase_);
    s.message = message;
    const Configuration c = currentConfiguration();
    s.workers = c.workers;
    s.buffer = c.buffer;
    s.ioWorkers = selected_ < configurations_.size() ? c.ioWorkers : 0;
    s.run = run_;
    s.runs = plan_.runs;
    s.stereo = latestStereo_;
    s.bestStereo = seriesBestStereo_;
    s.progressIndex = static_cast<std::uint32_t>(std::min(selected_, configurations_.size())) + plan_.overall_base;
    s.progressTotal = plan_.overall_total;
    s.speed = speed_;
    s.bestSpeed = seriesBestSpeed_;
    s.finished = phase_ == SeriesPhase::finished;
    s.failed = phase_ == SeriesPhase::failed;
    StateDocument state;
    state.phase = s.phase;
    state.message = message;
    state.workers = s.workers;
    state.buffer = s.buffer;
    state.speed = speed_;
    state.bestStereo = seriesBestStereo_;
    writeSeries("state.json", stateJson(state));
}

void Conductor::writeSeries(const std::string& name, const std::string& text) {
    // Nothing into a folder this series did not take (another host's, or one refused).
    if (!folderReady_) return;
    // A stand-alone series' mark and failure join its set, moved in place when it ends.
    if (stagesParts() && (name == "summary.json" || name == "FAILED.txt")) {
        (name == "summary.json" ? pendingSummary_ : pendingFailure_) = text;
        return;
    }
    std::string error;
    guarded([&] { error = writeSeriesFile(plan_.out / name, text); });
    if (error.empty()) return;
    // The launcher follows the series by its state: a host that cannot keep it up to date is
    // of no use to it.
    if (plan_.control && name == "state.json") pendingExchangeErrors_.push_back(error);
    else pendingWriteErrors_.push_back(error);
}

Conductor::Status Conductor::status() const {
    Status copy;
    {
        const LockGuard lock(statusMutex_);
        copy = status_;
    }
    copy.disturbances = disturbanceCount_.load(std::memory_order_relaxed);
    // The voices now, not at the last phase change: the banner refreshes four times a second.
    copy.stereo = statusStereo_.load(std::memory_order_relaxed);
    return copy;
}

void Conductor::fail(const std::string& text) {
    raiseStop();
    runActive_ = false;
    finishWrites([&] {
        enterPhase(SeriesPhase::failed, "FAILED: " + text);
        // Only into a folder that exists: a failure before it was made leaves no file.
        std::error_code ec;
        if (std::filesystem::is_directory(plan_.out, ec)) writeSeries("FAILED.txt", text + "\n");
        // Every end leaves its summary, with the configurations finished so far (none under the
        // launcher, which searches by itself).
        writeSummary();
        moveSeriesInPlace();
    });
    // What could not be written is said now: a failed series ticks no more.
    checkWrites();
}

bool Conductor::takeConfiguration(std::uint32_t& workers, std::uint32_t& buffer) {
    if (phase_ != SeriesPhase::config || selected_ >= configurations_.size()) return false;
    workers = configurations_[selected_].workers;
    buffer = configurations_[selected_].buffer;
    enterPhase(SeriesPhase::applying, "applying configuration");
    return true;
}

std::uint32_t Conductor::currentIoWorkers() const {
    return selected_ < configurations_.size() ? configurations_[selected_].ioWorkers : 0;
}

void Conductor::setBlockTiming(std::int64_t frequency, std::uint32_t blockFrames, std::uint32_t sampleRate) {
    frequency_ = frequency;
    blockFrames_ = blockFrames;
    sampleRate_ = sampleRate;
    budgetTicks_ = sampleRate == 0 ? 0.0
                                   : static_cast<double>(frequency) * static_cast<double>(blockFrames) /
                                         static_cast<double>(sampleRate);
}

void Conductor::reportConfiguration(bool ok, const std::string& message) {
    if (phase_ != SeriesPhase::applying) return;
    lastConfigurationMessage_ = message;
    configurationOk_ = ok;
    if (ok) noteOutputRestart();
    if (!plan_.control) {
        if (!ok) {
            fail("configuration failed: " + message);
            return;
        }
        beginSpeedSearch();
        enterPhase(SeriesPhase::settle, "settling");
        return;
    }
    const Configuration& c = configurations_[selected_];
    if (const std::string error = writeFileAtomic(plan_.out / "ready.txt", readyText(c.workers, c.buffer, ok, message));
        !error.empty()) {
        // The launcher waits for this file: without it the host is of no use.
        writeFailed(error);
        exchangeFailed(error);
        return;
    }
    const bool restoring = restoring_;
    restoring_ = false;
    if (ok) {
        applied_ = selected_;
        if (!search_) beginSpeedSearch();
        enterPhase(request_.pending ? SeriesPhase::settle : SeriesPhase::pause,
                   request_.pending ? "settling" : "ready");
        return;
    }
    if (request_.pending) writeFailureResult("configuration failed: " + message);
    request_.pending = false;
    if (!restoring && applied_ < configurations_.size() && applied_ != selected_ &&
        selected_ + 1 == configurations_.size()) {
        // A refused request changes nothing: the configuration it asked for goes, and the one that
        // played before it is applied again (the output was stopped to try the other one), so
        // the next request that names no workers or buffer plays on it.
        configurations_.pop_back();
        selected_ = applied_;
        restoring_ = true;
        enterPhase(SeriesPhase::config, "restoring configuration");
        return;
    }
    enterPhase(SeriesPhase::pause, "configuration failed");
}

void Conductor::tick() {
    writeDisturbances();
    if (plan_.control && !ended()) readRequests();
    switch (phase_) {
        case SeriesPhase::settle:
            if (secondsInPhase() >= plan_.settle_seconds && outputSettled()) startRun();
            break;
        case SeriesPhase::play:
            traceSecond();
            checkCounters();
            if (!writeFailure_.empty()) {
                // A full disk ends the run at once: what it would measure could not be kept.
                finishRun("");
            } else if (eventsDone_.load(std::memory_order_acquire) != 0) {
                if (holdMode_ && counterSnapshot_) {
                    judging_.endOfEventsSnapshot = counterSnapshot_();
                    judging_.haveEndOfEvents = true;
                }
                enterPhase(SeriesPhase::drain, "draining release tails");
            } else if (secondsInPhase() > runSeconds_ * 1.5 + 10.0) {
                finishRun("timeout: events did not finish");
            }
            break;
        case SeriesPhase::drain:
            traceSecond();
            checkCounters();
            if (!writeFailure_.empty()) {
                finishRun("");
            } else if (secondsInPhase() >= plan_.min_drain_seconds && latestStereo_ == 0 && latestPipes_ == 0) {
                finishRun("");
            } else if (secondsInPhase() >= plan_.max_drain_seconds) {
                finishRun("drain timeout");
            }
            break;
        case SeriesPhase::pause:
            if (plan_.control) {
                if (!waiting_.empty()) {
                    const RunRequest next = waiting_.front();
                    waiting_.pop_front();
                    takeRequest(next);
                }
            } else if (secondsInPhase() >= plan_.pause_seconds) {
                startRun();
            }
            break;
        default: break;
    }
    checkWrites();
}

void Conductor::end(const std::string& reason) {
    // Marked since the last tick: in the files before they move in place.
    writeDisturbances();
    if (ended()) return;
    if (runActive_) {
        bool whole = true;
        const RunRecord record = recordRun(reason, whole);
        if (plan_.control) writeRunResult(record);
    } else if (plan_.control && request_.pending) {
        writeFailureResult("not played: " + reason);
    }
    request_.pending = false;
    if (plan_.control) answerWaiting("not played: " + reason);
    fail(reason);
}

void Conductor::startRun() {
    if (!search_) return;
    if (!plan_.variants.empty() && renderVariant_) {
        variant_ = plan_.variants[std::min<std::uint64_t>(tripleIndex_, plan_.variants.size() - 1)];
        renderVariant_(variant_);
    }
    speed_ = plan_.speeds.empty() ? search_->current
                                  : plan_.speeds[std::min<std::uint64_t>(tripleIndex_, plan_.speeds.size() - 1)];
    if (plan_.control) {
        speed_ = request_.speed;
        plan_.run_seconds = request_.seconds;
        run_ = 0;
        triple_ = request_.seq == 0 ? 0 : request_.seq - 1;
        windows_.clear();
    }
    if (run_ == 0) {
        triplePassed_ = true;
        tripleStereo_ = 0;
        tripleCpuSystem_ = tripleCpuProcess_ = 0.0;
        ++triple_;
        flushText_ = "not requested";
        if (plan_.flush_cache) {
            flushText_ = cacheFlush_ ? cacheFlush_() : std::string("unsupported");
            if (plan_.require_flush && flushText_ != "ok") {
                fail("file cache flush required but failed: " + flushText_);
                return;
            }
        }
    }
    callbackFile_.close();
    releaseFile_.close();
    keepStaged(callbackFile_);
    keepStaged(releaseFile_);
    if (plan_.trace_callbacks) {
        if (callbackFile_.create(plan_.out / callbackFileName("cb"), stagesParts()))
            callbackFile_.write(callbackCsvHeader());
        if (releaseFile_.create(plan_.out / callbackFileName("rel"), stagesParts()))
            releaseFile_.write(releaseCsvHeader());
    }
    judging_ = Judging{};
    writeFailure_.clear();
    pressesAtStart_ = presses_.load(std::memory_order_relaxed);
    if (counterSnapshot_) judging_.startSnapshot = counterSnapshot_();
    judging_.droppedAtStart = telemetryDropped_;
    runCpuSystem_ = runCpuProcess_ = 0.0;
    runSeconds_ = plan_.run_seconds > 0.0
                      ? plan_.run_seconds
                      : static_cast<double>(piece_.lengthFrames) / static_cast<double>(kPieceRate) * 100.0 / speed_;
    // The piece once is at most a run's longest time: one whose last note ends after months would
    // never end its run, and its per-callback files would fill the disk meanwhile.
    double driverSeconds = plan_.run_seconds;
    if (runSeconds_ > kMaxRunSeconds) {
        if (say_)
            say_("the piece plays " + gText(runSeconds_) + " s at " + gText(speed_) + " %: the run is cut to " +
                 gText(kMaxRunSeconds) + " s");
        runSeconds_ = driverSeconds = kMaxRunSeconds;
    }
    holdMode_ = plan_.control && request_.hold > 0 && !request_.idle;
    const auto listKeys = static_cast<std::uint32_t>(std::min<std::uint64_t>(61u * plan_.manuals.size(), 0xFFFFFFFFu));
    const std::uint32_t holdKeys = holdMode_ ? std::min(request_.hold, listKeys) : 0;
    heldKeys_ = holdKeys;
    if (holdMode_) runSeconds_ += holdKeys * 30.0 / 1000.0 + 1.0;
    judging_.allowedOverBudget =
        blockFrames_ == 0 || sampleRate_ == 0
            ? 0.0
            : std::floor(plan_.over_rate_percent / 100.0 * runSeconds_ * sampleRate_ / blockFrames_);

    // The driver takes the run over at its next block.
    const std::uint32_t manuals = static_cast<std::uint32_t>(plan_.manuals.size());
    const std::uint32_t asked = plan_.control ? request_.manuals : 0;
    // An idle run measures the audio path alone: the piece's time runs on with no manual to play.
    const bool idle = plan_.control && request_.idle;
    idleRun_ = idle;
    driverManuals_.store(idle ? 0 : asked != 0 && asked <= manuals ? asked : manuals, std::memory_order_relaxed);
    driverHold_.store(holdKeys, std::memory_order_relaxed);
    outputHash_.store(0, std::memory_order_relaxed);
    stepSum_.store(0, std::memory_order_relaxed);
    stepCount_.store(0, std::memory_order_relaxed);
    stepMax_.store(0, std::memory_order_relaxed);
    noteSum_.store(0, std::memory_order_relaxed);
    driverSpeed_.store(speed_, std::memory_order_relaxed);
    driverRunSeconds_.store(driverSeconds, std::memory_order_relaxed);
    steady_.store(0, std::memory_order_relaxed);
    eventsDone_.store(0, std::memory_order_relaxed);
    stop_.exchange(0, std::memory_order_acq_rel);
    runActive_ = true;
    // The start is taken before the driver can see the run: every callback that plays any of it
    // entered at or after the start and is judged.
    runStart_ = now();
    runStartNs_.store(runStart_, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    ++run_;
    enterPhase(SeriesPhase::play, "playing");
}

std::string Conductor::callbackFileName(const char* kind) const {
    // Under the launcher a run is named by its request's seq alone, which no other run shares; a
    // stand-alone series numbers its triples afresh in every configuration, so the configuration
    // is part of the name there.
    std::string name = std::string(kind) + "-";
    if (!plan_.control) name += std::to_string(selected_ + 1) + "-";
    return name + std::to_string(triple_) + "-" + std::to_string(run_ + 1) + ".csv";
}

void Conductor::readRequests() {
    const std::filesystem::path path = plan_.out / kRequestFile;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        unfinishedRequest_.reset();
        return;
    }
    // A request that could not be removed (a folder in its place) is answered once, not at every
    // tick: it is read again only once it has changed.
    const RequestFile seen{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                           st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    if (keptRequest_ && *keptRequest_ == seen) return;
    // One being written in place is read again only once it has changed, or has stayed as it is
    // for kUnfinishedRequestSeconds: then it is taken as it stands.
    const auto unfinishedFor = [&] { return static_cast<double>(now() - unfinishedRequest_->since) / 1e9; };
    const bool stayed = unfinishedRequest_ && unfinishedRequest_->file == seen;
    if (stayed && unfinishedFor() < kUnfinishedRequestSeconds) return;
    std::string text;
    const std::string unreadable = readExchangeFile(path, text);
    const ParsedRequest parsed = parseRunRequest(text);
    if (unreadable.empty() && !requestWhole(text, parsed)) {
        if (!stayed) {
            unfinishedRequest_ = UnfinishedRequest{seen, now()};
            return;
        }
        if (say_) say_("request.txt stayed unfinished for " + gText(unfinishedFor()) + " s: taken as it stands");
    }
    unfinishedRequest_.reset();
    ::unlink(path.c_str());
    keptRequest_.reset();
    if (::lstat(path.c_str(), &st) == 0) keptRequest_ = seen;
    ++requestsRead_;
    if (!unreadable.empty()) {
        refuseRequest(RunRequest{}, "invalid request: request.txt " + unreadable);
        return;
    }
    for (std::size_t i = 0; i < parsed.unknownKeys.size(); ++i)
        if (say_)
            say_("request " + std::to_string(requestsRead_) + ": unknown key " + quotedText(parsed.unknownKeys[i]) +
                 whereInFile(parsed.unknownKeyLines[i], kRequestFile) + ": ignored");
    for (std::size_t i = 0; i < parsed.otherLines.size(); ++i)
        if (say_)
            say_("request " + std::to_string(requestsRead_) + ": line " + quotedText(parsed.otherLines[i]) +
                 whereInFile(parsed.otherLineNumbers[i], kRequestFile) + ": " + kNotKeyValue + ", ignored");
    if (parsed.request.quit) {
        quit();
        return;
    }
    if (const std::string problem = parsed.refusal(kRequestFile); !problem.empty()) {
        refuseRequest(parsed.request, "invalid request: " + problem);
        return;
    }
    const std::uint32_t seq = parsed.request.seq;
    const bool waiting = (request_.pending && request_.seq == seq) ||
                         std::any_of(waiting_.begin(), waiting_.end(), [seq](const RunRequest& r) { return r.seq == seq; });
    if (answered_.count(seq) != 0 || waiting) {
        refuseRequest(parsed.request, "seq " + std::to_string(seq) + (waiting ? " is waiting already" : " was answered already"));
        return;
    }
    if (waiting_.size() >= kMaxWaitingRequests) {
        refuseRequest(parsed.request, "too many requests waiting (" + std::to_string(kMaxWaitingRequests) + ")");
        return;
    }
    // Played in the order read, each once the run before it is answered.
    waiting_.push_back(parsed.request);
}

void Conductor::takeRequest(const RunRequest& request) {
    request_ = request;
    request_.pending = true;
    const Configuration current = currentConfiguration();
    const bool otherWorkers = request_.workers != 0 && request_.workers != current.workers;
    const bool otherBuffer = request_.buffer != 0 && request_.buffer != current.buffer;
    if (otherWorkers || otherBuffer) {
        configurations_.push_back({request_.workers != 0 ? request_.workers : current.workers,
                                   request_.buffer != 0 ? request_.buffer : current.buffer, 0});
        selected_ = configurations_.size() - 1;
        enterPhase(SeriesPhase::config, "reconfiguring");
        return;
    }
    if (!configurationOk_ || !search_) {
        // The configuration in use was refused, so its output does not run: no run can be played
        // on it until a request asks for another one.
        writeFailureResult("configuration failed: " + lastConfigurationMessage_);
        request_.pending = false;
        return;
    }
    enterPhase(SeriesPhase::settle, "settling");
}

void Conductor::quit() {
    const std::string why = "ended by a quit request";
    if (runActive_) {
        finishRun(why);
    } else if (request_.pending) {
        writeFailureResult("not played: " + why);
    }
    request_.pending = false;
    answerWaiting("not played: " + why);
    finishWrites([&] {
        enterPhase(SeriesPhase::finished, "finished on request");
        raiseStop();
        writeSummary();
    });
}

void Conductor::refuseRequest(const RunRequest& request, const std::string& reason) {
    if (say_) say_("request " + std::to_string(requestsRead_) + " (seq " + std::to_string(request.seq) + "): " + reason);
    // Answered under its own seq only where that is a seq the launcher waits on: given, neither
    // answered nor waiting. Every other refusal (no seq, a wrong or repeated one, one answered or
    // waiting already) goes into a file of its own, so that no answer is ever replaced or taken.
    const std::uint32_t seq = request.seq;
    const bool waiting = (request_.pending && request_.seq == seq) ||
                         std::any_of(waiting_.begin(), waiting_.end(), [seq](const RunRequest& r) { return r.seq == seq; });
    answerFailure(seq, reason, seq == 0 || waiting || answered_.count(seq) != 0);
}

void Conductor::answerWaiting(const std::string& reason) {
    for (const RunRequest& r : waiting_) answerFailure(r.seq, reason);
    waiting_.clear();
}

void Conductor::answerFailure(std::uint32_t seq, const std::string& reason, bool ownFile) {
    const std::string error = writeAnswer(seq, failureResultText(seq, reason), ownFile);
    if (error.empty()) return;
    writeFailed(error);
    // No answer can reach the exchange folder (a folder in the answer's place, a folder made
    // read-only or full): the launcher reads the host's output for this line, so the run's reason
    // reaches its report rather than a wait for an answer that never comes; and the host, which
    // cannot answer, ends.
    if (say_) say_("request seq " + std::to_string(seq) + " not answered: " + error);
    exchangeFailed(error);
}

std::string Conductor::writeExchange(const std::string& name, const std::string& text) {
    std::string error = writeFileAtomic(plan_.out / name, text);
    if (error.empty()) return error;
    // A full disk: the last run's callback files make room for the answer the launcher waits for.
    dropCallbackFiles();
    error = writeFileAtomic(plan_.out / name, text);
    return error;
}

std::string Conductor::writeAnswer(std::uint32_t seq, const std::string& text, bool ownFile) {
    // An answered result is never replaced: a request whose seq was answered already is answered
    // in a file of its own, numbered by the order in which the host read its requests.
    const bool again = ownFile || answered_.count(seq) != 0;
    const std::string name = again ? "refused-" + std::to_string(seq) + "-" + std::to_string(requestsRead_) + ".txt"
                                   : "result-" + std::to_string(seq) + ".txt";
    const std::string error = writeExchange(name, text);
    if (error.empty() && !again) answered_.insert(seq);
    return error;
}

void Conductor::writeRunResult(const RunRecord& record) {
    const std::string seq = std::to_string(request_.seq);
    // The windows first: a result's presence means both are complete.
    if (std::string error = writeExchange("windows-" + seq + ".csv", windowsCsv(windows_)); !error.empty()) {
        writeFailed(error);
        // The answer says why, where the folder still takes it; the host cannot go on either way.
        answerFailure(request_.seq, error);
        exchangeFailed(error);
        return;
    }
    // A hold cycles its keys over every manual of the plan, whatever the request's count.
    const std::uint32_t manuals =
        request_.idle    ? 0
        : heldKeys_ != 0 ? static_cast<std::uint32_t>(std::min<std::size_t>(heldKeys_, plan_.manuals.size()))
                         : manualsPlayed(request_.manuals, plan_.manuals.size());
    // The keys held, not the keys asked: a manual has 61.
    const std::string text = runResultText(record, heldKeys_, manuals, windows_.size(), names_);
    if (std::string error = writeAnswer(request_.seq, text); !error.empty()) {
        writeFailed(error);
        answerFailure(request_.seq, error);
    }
}

void Conductor::writeFailureResult(const std::string& reason) { answerFailure(request_.seq, reason); }

void Conductor::dropCallbackFiles() {
    callbackFile_.remove();
    releaseFile_.remove();
}

void Conductor::checkWrites() {
    for (SeriesFile* file : {&runsCsv_, &trace_, &callbackFile_, &releaseFile_, &disturbancesFile_}) {
        if (std::string error = file->takeError(); !error.empty()) writeFailed(error);
    }
    std::vector<std::string> pending;
    pending.swap(pendingWriteErrors_);
    for (const std::string& error : pending) writeFailed(error);
    pending.clear();
    pending.swap(pendingExchangeErrors_);
    for (const std::string& error : pending) {
        writeFailed(error);
        exchangeFailed(error);
    }
}

void Conductor::exchangeFailed(const std::string& what) {
    // Ending answers what waits, which may fail the same way: the series ends once.
    if (!plan_.control || ended() || exchangeEnding_) return;
    exchangeEnding_ = true;
    if (saidFailures_.insert("exchange: " + what).second && say_)
        say_("the launcher's exchange failed: " + what + "; the series ends");
    end("the exchange with the launcher failed: " + what);
}

void Conductor::writeFailed(const std::string& what) {
    // Said when it fails, once per failure text (a full disk fails every write after it the same
    // way), through the failure path of every output: the player's run fails with it.
    if (saidFailures_.insert(what).second)
        platform::reportOutputFailure(platform::outputName("series file in", plan_.out), what);
    if (runActive_) {
        if (writeFailure_.empty()) writeFailure_ = what;
        raiseStop();
        return;
    }
    // A stand-alone series whose files could not be written has failed, also one that had ended
    // (its state.json would stay at the phase before, beside a "finished" on the terminal).
    if (!plan_.control && phase_ != SeriesPhase::failed) fail(what);
}

void Conductor::reportDisturbance(const Disturbance& disturbance) {
    {
        const LockGuard lock(disturbanceMutex_);
        pendingDisturbances_.push_back(disturbance);
    }
    disturbanceCount_.fetch_add(1, std::memory_order_relaxed);
}

void Conductor::writeDisturbances() {
    std::vector<Disturbance> taken;
    {
        const LockGuard lock(disturbanceMutex_);
        taken.swap(pendingDisturbances_);
    }
    for (const Disturbance& d : taken) {
        if (!disturbancesFile_.isOpen() && disturbancesFile_.create(plan_.out / "disturbances.csv", stagesSummingFiles()))
            disturbancesFile_.write(disturbancesCsvHeader());
        DisturbanceRow row;
        row.wallTime100ns = d.wallTime100ns;
        row.phase = seriesPhaseName(phase_);
        row.workers = currentConfiguration().workers;
        row.buffer = currentConfiguration().buffer;
        row.speed = speed_;
        row.triple = triple_;
        row.run = run_;
        row.secondsInRun = runActive_ ? static_cast<double>(d.monotonicNs - runStart_) / 1e9 : -1.0;
        row.stereo = latestStereo_;
        row.pipes = latestPipes_;
        row.peakPermille = judging_.peakPermille;
        row.windowMeanPeak = judging_.maxWindowMean;
        row.overBudget = judging_.overBudget;
        disturbancesFile_.write(disturbanceCsvRow(row));
        disturbancesFile_.flush();
        trace_.write(traceEventRow("disturbance", triple_, run_, speed_, row.secondsInRun, latestStereo_, latestPipes_,
                                   judging_.peakPermille));
        trace_.flush();
    }
    // Said now where no tick follows (the end, the player's last look after the banner went).
    if (!taken.empty()) checkWrites();
}

void Conductor::traceSecond() {
    if (!runActive_) return;
    const double x = static_cast<double>(now() - runStart_) / 1e9;
    Judging& j = judging_;
    if (x < j.lastTraceSecond + 1.0) return;
    j.lastTraceSecond = std::floor(x);
    std::vector<std::uint64_t> changes;
    if (counterSnapshot_) {
        const std::vector<std::uint64_t> current = counterSnapshot_();
        const std::size_t n = std::min(current.size(), j.startSnapshot.size());
        for (std::size_t i = 0; i < n; ++i) changes.push_back(current[i] - j.startSnapshot[i]);
    }
    trace_.write(traceSecondRow(triple_, run_, speed_, x, latestStereo_, latestPipes_, j.secondPeak, j.secondOver,
                                j.secondWindowMax, changes));
    trace_.flush();
    j.secondPeak = 0.0;
    j.secondOver = 0;
    j.secondWindowMax = 0.0;
}

void Conductor::raiseCpuMaxima(double systemPercent, double processPercent) {
    if (!runActive_) return;
    runCpuSystem_ = std::max(runCpuSystem_, systemPercent);
    runCpuProcess_ = std::max(runCpuProcess_, processPercent);
}

}  // namespace sonnarius::measure
