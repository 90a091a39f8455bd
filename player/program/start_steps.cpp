#include "player/program/start_steps.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/output_target.h"
#include "platform/run_files.h"
#include "platform/same_place.h"
#include "platform/settings_folder.h"
#include "platform/termination_signals.h"
#include "player/audio/midi_devices.h"
#include "player/audio/midi_open.h"
#include "player/base/file_contents.h"
#include "player/base/memory_ran_out.h"
#include "player/base/reference_root.h"
#include "player/base/start_log.h"
#include "player/base/startup_csv.h"
#include "player/loading/mounted_plan_container.h"
#include "player/loading/player_options.h"
#include "player/loading/startup_cache.h"
#include "player/measure/benchmark_table.h"
#include "player/measure/series_plan.h"
#include "player/midifile/midi_file.h"
#include "player/organ/organ_project.h"
#include "player/organ/run_inputs.h"
#include "player/pages/page_cache.h"
#include "player/pages/stream_service.h"
#include "player/program/benchmark_piece.h"
#include "player/program/command_line.h"
#include "player/program/engine_assembly.h"
#include "player/program/midi_dsp_comparison.h"
#include "player/program/midi_routing.h"
#include "player/program/organ_loading.h"
#include "player/program/player_texts.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_files.h"
#include "player/samples/container_registry.h"
#include "player/settings/player_settings.h"

namespace sonnarius::program {

namespace {

// Whether the run goes on to play once the organ has loaded: no export, whose table ends the run,
// and an output to start.
bool playsAfterLoading(const PlayerStart& start) {
    const RunOptions& o = start.options;
    const bool exports = !o.derivedOut.empty() || !o.bandsOut.empty() || !o.qualityOut.empty();
    return start.env.startOutput && !exports;
}

// Why a document the command line names cannot be read, in words that follow its path; empty
// when it can. A plain document the mounted container holds counts as there. Only a regular file
// of bounded size is read, so that the start never waits on a FIFO nor reads a device for ever.
std::string unreadableFileReason(const std::string& path, bool containerMayHold, std::uintmax_t maxBytes) {
    std::string bytes;
    if (containerMayHold && base::readFileViaHook(path, bytes)) return {};
    return base::documentRefusal(path, maxBytes);
}

// The run's inputs that a recording must never take the place of: what the command line names
// and the start reads, and the organ's recordings (organ::inputAt).
std::vector<organ::RunInput> runInputs(const RunOptions& o) {
    std::vector<organ::RunInput> inputs = {{"the organ project of organjson=", o.organJson},
                                           {"the logic document of logicjson=", o.logicJson},
                                           {"the sample container of container=", o.containerPath},
                                           {"the band profile file of bandsfile=", o.bandsFile}};
    // Named on the command line, so inputs in every mode (play mode does not play the piece).
    inputs.push_back({"the MIDI file of midibench=", o.midiBenchFile});
    inputs.push_back({"the key file of samplekeyfile=", o.sampleKeyFile});
    return inputs;
}

// Every file the run reads, noted for the output layer before anything is written: the command
// line's, the organ's recordings, and what the run reads later from the settings and cache
// folders (the startup cache, kept by its own save, and its secret; the organ's setter file).
// The organ's preferences note themselves as their store reads them.
void noteRunInputs(PlayerStart& start) {
    const RunOptions& o = start.options;
    for (const organ::RunInput& input : runInputs(o)) platform::noteInput(input.what, input.path);
    if (const std::filesystem::path cache = startupCacheFile(o); !cache.empty()) {
        platform::noteInput("the startup cache secret ", loading::startupCacheSecretPath(settingsDirectory()));
        (void)loading::claimStartupCacheFile(cache);
    }
    try {
        const std::string organId = registration::readSetterConfig(start.organ.document).organId;
        platform::noteInput("the setter file ", registration::setterFilePath(settingsDirectory(), organId));
    } catch (const std::exception&) {
        // The setter's own start names a configuration it cannot read.
    }
    start.recordingsAreInputs.emplace(*start.organ.organ, o.sampleRoot, &start.organ.document);
}

// The files a run writes where the command line or the program puts them, each with the words
// of its refusal when it would take the place of an input.
struct RunOutput {
    std::string what;  // "record=", "bandsout=", "the start-up table "
    std::filesystem::path path;
    std::string never;
    platform::OutputWay way = platform::OutputWay::file;  // how its writer writes it
};

std::vector<RunOutput> runOutputs(const RunOptions& o) {
    const std::string never = "a recording never takes the place of one of the run's inputs";
    const std::string table = "a table the run writes never takes the place of one of its inputs";
    std::vector<RunOutput> outputs;
    // A pipe or a device is written as it is, anything else replaced when the take is whole.
    if (!o.recordPath.empty()) outputs.push_back({"record=", o.recordPath, never, platform::OutputWay::fileOrDevice});
    if (!o.bandsOut.empty()) outputs.push_back({"bandsout=", o.bandsOut, table});
    if (!o.qualityOut.empty()) outputs.push_back({"qualityout=", o.qualityOut, table});
    if (!o.derivedOut.empty()) outputs.push_back({"derivedout=", o.derivedOut, table});
    outputs.push_back({"the start-up table ", base::kStartupCsvFileName, table});
    outputs.push_back({"the output status log ", "PerfAudioOut.log", table});
    if (o.midiOnly) {
        const std::string mode = o.midiDspWord == "normal" ? "normal" : "full";
        for (const char* suffix :
             {".csv", "_slowblocks.csv", "_cachetimeline.csv", "_dspkernels.csv", "_voiceprofile.csv", "_midi.txt"})
            outputs.push_back({"the benchmark table ", measure::benchmarkFileName(mode, suffix), table});
    }
    return outputs;
}

// The page cache takes its limit before its service starts: the effective cache, or with
// fullram=1 the full-RAM limit.
void sizePageCache(const RunOptions& o, RunState& state) {
    const std::uint32_t limit = o.fullRam ? o.fullRamLimitMiB : effectiveCacheMiB(o);
    snstream::streamSettings().cacheMiB = limit;
    snstream::setActiveIoWorkers(snstream::streamSettings().ioWorkers);
    state.ioWorkersActive.store(static_cast<std::uint32_t>(snstream::streamSettings().ioWorkers));
    state.cacheLimitBytes = std::uint64_t{std::max<std::uint32_t>(limit, 64)} << 20;
    state.cacheEffectiveMiB.store(limit);
}

}  // namespace

PlayerStart::PlayerStart(PlayerEnvironment& environment)
    : runFiles([outer = Installed<platform::RunFiles>::find()](const std::string& line) {
          if (outer != nullptr) outer->say(line);
          else std::fprintf(stderr, "%s\n", line.c_str());
      }),
      env(environment) {}

void PlayerStart::writeStartLogHead() {
    if (startLogHeadWritten) return;
    startLogHeadWritten = true;
    // The log began empty before the first step that may refuse; the mode line goes first.
    base::processStartLog().putFirst(
        startLogModeLine(options, *env.state, samples::sampleReadOptions(), snstream::streamSettings()));
    for (const std::string& warning : warnings) base::startLogString(warning);
    for (const std::string& note : notes) base::startLogString(note);
}

PlayerStart::~PlayerStart() {
    // A start that ended otherwise than through a step (an exception) still settles its log.
    try {
        settleStartLog();
    } catch (const std::exception&) {
    }
}

std::string PlayerStart::settleStartLog() {
    if (!startLogHeld) return {};
    startLogHeld = false;
    static const organ::Organ noOrgan;
    const organ::Organ& organ = this->organ.organ != nullptr ? *this->organ.organ : noOrgan;
    const auto input = organ::inputAt(base::kStartLogFileName, runInputs(options), organ, options.sampleRoot,
                                      this->organ.organ != nullptr ? &this->organ.document : nullptr);
    if (!input) {
        base::processStartLog().release();
        return {};
    }
    // Emptied and written line by line, it would destroy the input: it is never opened.
    const std::string named = input->what + shownName(input->path);
    base::processStartLog().withhold("it is " + named + ", which the start log never takes the place of");
    std::error_code ec;
    const std::filesystem::path log = std::filesystem::absolute(base::kStartLogFileName, ec);
    return "the start log " + shownName(ec ? std::filesystem::path(base::kStartLogFileName) : log) + " is " + named +
           ": the start log never takes the place of one of the run's inputs";
}

StartEnd checkStartLog(PlayerStart& start) {
    if (const std::string refused = start.settleStartLog(); !refused.empty())
        return start.refuse("Invalid argument", refused);
    return std::nullopt;
}

std::string startStoppedText(int signal) {
    return "start stopped: " + platform::endedBySignalText(signal) + " before the organ loaded";
}

StartEnd PlayerStart::stopAtSignal() {
    int signal = env.signals != nullptr ? env.signals->first() : 0;
    if (signal == 0 && env.state != nullptr) signal = env.state->stopSignal.load();
    if (signal == 0) return std::nullopt;
    settleStartLog();
    writeStartLogHead();
    const std::string line = startStoppedText(signal);
    base::startLogString(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

int PlayerStart::refuse(std::string_view caption, std::string_view text) {
    if (const StartEnd stopped = stopAtSignal()) return *stopped;
    // A refusal before the organ was read settles the log with the inputs known so far.
    settleStartLog();
    writeStartLogHead();
    env.prompter->error(caption, text);
    base::startLogError(std::string(caption) + ": " + std::string(text));
    return 1;
}

StartEnd answerHelpOrMalformed(std::span<const std::string> args, std::FILE* out) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(playerUsage().c_str(), out);
            return 0;
        }
    }
    const bool malformed = args.size() < 2 || std::any_of(args.begin() + 1, args.end(),
                                                          [](const std::string& a) { return a.rfind("--", 0) == 0; });
    if (malformed) {
        std::fputs(playerUsage().c_str(), stderr);
        return 2;
    }
    return std::nullopt;
}

int compareMidiDsp(std::span<const std::string> args, PlayerEnvironment& env) {
    const auto self = platform::currentExecutable();
    return runMidiDspComparison(args, self.empty() ? std::filesystem::path(args[0]) : self, *env.prompter, env.out);
}

StartEnd readPlayerCommandLine(std::span<const std::string> args, PlayerStart& start) {
    CommandLineContext context;
    context.processors = start.env.processors;
    context.environmentKey = start.env.environmentKey;
    context.layers = &start.layers;
    ParsedCommandLine parsed = readCommandLine(args, context);
    start.options = std::move(parsed.options);
    if (!parsed.malformed.empty()) {
        std::fprintf(stderr, "%s\n%s", parsed.malformed.c_str(), playerUsage().c_str());
        return 2;
    }
    // A start begins here: its log begins before the first step that may refuse, so a refusal
    // never lands in the previous run's log. It is held until it is known to be none of the run's
    // inputs (checkStartLog, or a refusal before it), so that it never empties one of them.
    base::processStartLog().hold();
    start.startLogHeld = true;
    for (const std::string& unknown : parsed.unknownArguments)
        start.warnings.push_back(unknownArgumentWarning(unknown));
    start.warnings.insert(start.warnings.end(), parsed.notes.begin(), parsed.notes.end());
    // Where the per-user documents live, when the environment said otherwise or the place is unusable.
    for (const std::string& ignored : ignoredFolderVariables()) start.warnings.push_back("WARNING: " + ignored);
    if (const std::string why = makeSettingsDirectory(); !why.empty())
        start.warnings.push_back("WARNING: " + why +
                                 "; the organ's voicing, tuning, mixer and registrations are not kept");
    for (const std::string& warning : start.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    // A malformed key ends the start: no container is ever opened with a made-up key.
    if (!parsed.sampleKeyError.empty()) return start.refuse("WAX", parsed.sampleKeyError);
    return std::nullopt;
}

StartEnd mountSampleContainer(PlayerStart& start) {
    RunOptions& o = start.options;
    if (o.containerPath.empty()) return std::nullopt;
    if (!o.sampleKey)
        return start.refuse("WAX",
                            "A sample container needs its content key: samplekey=, samplekeyfile= or "
                            "SONNARIUS_SAMPLE_KEY");
    const std::filesystem::path base =
        o.organJson.empty() ? std::filesystem::path() : std::filesystem::path(o.organJson).parent_path();
    const std::string error = start.container.mount(o.containerPath, o.sampleKey->data(), base);
    if (!error.empty())
        return start.refuse("Sonnarius", "cannot open container: " + error);
    Prompter& prompter = *start.env.prompter;
    if (!o.bandsFile.empty())
        if (const std::string why = samples::loadBandProfileFile(o.bandsFile); !why.empty())
            prompter.warning("Sonnarius", "Band profile file could not be read (bandsfile=): " + why);
    o.sampleFormatWax = true;
    o.loadCache = false;
    const std::string warning = loading::applyContainerStartOptions(
        snstream::loadOptionFlags(), samples::sampleReadOptions(), samples::containerRegistry());
    if (!warning.empty()) prompter.warning("Sonnarius", warning);
    return std::nullopt;
}

StartEnd readOrganProject(PlayerStart& start) {
    const RunOptions& o = start.options;
    if (o.organJson.empty())
        return start.refuse("Sonnarius Orgeldefinition erforderlich",
                            "Die Orgeldefinition fehlt.\nBitte das Startargument organjson=<Pfad zur .organ.json> "
                            "angeben.\nDer alte Direktmodus ist entfernt.");
    // The documents are checked before anything is read, so the message names the path.
    if (const std::string why = unreadableFileReason(o.organJson, true, organ::kMaxOrganDocumentBytes); !why.empty())
        return start.refuse("Organ definition", "organjson= " + shownName(o.organJson) + " " + why);
    try {
        start.organ = readOrganOfRun(o.organJson);
    } catch (const std::exception& e) {
        // The reader's texts name the file, then the byte or the field.
        return start.refuse("Organ definition", std::string("organjson= ") + e.what());
    }
    start.env.tables->resize(registerTableCount(*start.organ.organ));
    return std::nullopt;
}

StartEnd bindRunSettings(PlayerStart& start) {
    if (const std::string refused = bindOrganSettings(start.organ, start.options); !refused.empty())
        return start.refuse("Organ definition", refused);
    start.noteRoutes = noteRoutesOf(*start.organ.organ, start.options);
    return std::nullopt;
}

StartEnd readLoadTestSeries(PlayerStart& start) {
    try {
        start.series = readSeriesOfRun(std::getenv(measure::kPlanVariable), start.env.seriesPlan,
                                       notes::manualCompasses(*start.organ.organ));
    } catch (const std::runtime_error& e) {
        return start.refuse("Load-test host", e.what());
    }
    // What the plan's reading passed over is said now, before anything loads, on the terminal and
    // in the start log's head.
    if (start.series)
        for (const std::string& warning : start.series->warnings) {
            const std::string line = "load-test host: " + warning;
            std::fprintf(stderr, "%s\n", line.c_str());
            start.warnings.push_back(line);
        }
    // The calibration of a reference run that plays no series takes its answers from a script.
    if (!start.series && base::referenceRootVariable() && !referenceLiveMode()) {
        try {
            start.scriptedAnswers = scriptedListenerFrom(std::getenv("SONNARIUS_REFERENCE_ANSWERS"));
        } catch (const std::runtime_error& e) {
            return start.refuse("Reference run", e.what());
        }
    }
    return std::nullopt;
}

StartEnd planSampleLoading(PlayerStart& start) {
    RunOptions& o = start.options;
    loading::settleContainerLoadingMode(*start.organ.organ);
    // The page cache's full-RAM switches: this run's, whatever a run before in the process set.
    snstream::fullRamMode().store(o.fullRam);
    snstream::fullRamReady().store(false);
    if (o.fullRam) {
        if (!o.fullRamFloat32) snstream::streamSettings().cacheFormatPcm24 = true;
        o.ramModeWord = "fullram";
    }
    if (o.sampleFormatWax && (!o.streamMain || !o.streamRelease))
        return start.refuse("WAX", "WAX test requires mainstream mode");
    if (o.sampleFormatWax) {
        if (!o.sampleKey)
            return start.refuse(
                "WAX", "WAX samples need their content key: samplekey=, samplekeyfile= or SONNARIUS_SAMPLE_KEY");
        loading::SampleSourceSetup sources;
        sources.waxKey = *o.sampleKey;
        sources.sampleFormatWax = true;
        sources.waxHeader = o.waxHeader;
        sources.waxReader = o.waxReader;
        start.sampleSources.emplace(sources);
    }
    try {
        // Its service's threads start here: the first that a tight memory limit refuses.
        sizePageCache(o, *start.env.state);
    } catch (const base::MemoryRanOut& e) {
        return start.refuse("Sonnarius", e.what());
    }
    return std::nullopt;
}

StartEnd checkRunFiles(PlayerStart& start) {
    const RunOptions& o = start.options;
    if (o.bench && !o.midiOnly)
        return start.refuse("Benchmark-Modus",
                            "Der alte synthetische Direktmodus wurde entfernt. Bitte midionly und "
                            "midibench=<Datei> verwenden.");
    if (o.midiOnly && !o.midiBenchFile.empty()) start.env.state->midiFileConfigured.store(true);
    if (o.midiOnly && o.midiBenchFile.empty())
        return start.refuse("Invalid argument", "midionly requires midibench=<MIDI file>");
    // Every run routes its keys through the logic document: a run without one is refused before
    // anything loads, not after every recording has.
    if (o.logicJson.empty()) return start.refuse("Invalid argument", kNoLogicDocument);
    // Read once and checked against the organ as the engine will wire it: a logic that cannot be
    // read or does not fit the organ loses no loading time, and the loading takes this text.
    try {
        start.checkedLogic = readLogicOfRun(start.organ, o.logicJson);
    } catch (const LogicDoesNotFit& e) {
        return start.refuse("Invalid argument", std::string("logicjson= ") + e.what());
    } catch (const std::runtime_error& e) {
        return start.refuse("Invalid argument", e.what());
    }
    if (o.midiOnly) {
        // The reader's order: the cut, then the speed, before the file is opened (the rate is the
        // organ's, which only loading tells).
        try {
            midifile::checkMidiTiming(shownName(o.midiBenchFile), 48000, o.midiSpeed, o.midiStartSeconds,
                                      o.midiEndSeconds);
        } catch (const midifile::MidiFileError& e) {
            return start.refuse("MIDI file", e.what());
        }
    }
    if (o.midiOnly)
        if (const std::string why = unreadableFileReason(o.midiBenchFile, false, midifile::kMaxMidiFileBytes);
            !why.empty())
            return start.refuse("Invalid argument", "Cannot open midibench file: " + shownName(o.midiBenchFile) + " " + why);
    // No file the run writes takes the place of one it reads: an organ whose next start would
    // fail, a piece, a recording of the organ, the startup cache's secret, the setter file.
    noteRunInputs(start);
    for (const RunOutput& output : runOutputs(o))
        if (const auto input = platform::inputAt(output.path))
            return start.refuse("Invalid argument", output.what + shownName(output.path) + " is " +
                                                        platform::inputWords(*input) +
                                                        platform::refusalEnd(*input, output.never));
    // Nor does one take the place of another: the later write would replace the earlier file.
    std::vector<RunOutput> outputs = runOutputs(o);
    outputs.push_back({"the start log ", base::kStartLogFileName, {}});
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (platform::samePlace(outputs[i].path, outputs[j].path))
                return start.refuse("Invalid argument", outputs[i].what + shownName(outputs[i].path) + " is " +
                                                            outputs[j].what + shownName(outputs[j].path) +
                                                            ": each file the run writes has a place of its own");
    // Nor is one found out at the end, once the whole run has played: each is refused now for every
    // reason its write would refuse it then (a folder in its place, a folder that is not there or
    // takes no new file). A pipe or a device for the take is opened now: a FIFO that no program
    // reads is refused rather than waited on, and a reader that is there keeps its writer until the
    // recording starts (a reader sees its input end when the last writer closes).
    for (const RunOutput& output : runOutputs(o))
        if (const std::string why = platform::outputRefusal(output.path, {output.way}); !why.empty())
            return start.refuse("Invalid argument", output.what + shownName(output.path) + ": " + why);
    if (o.sampleRoot.empty())
        return start.refuse("Sonnarius: Startargument fehlt",
                            "Kein Samplepfad übergeben. Bitte die Startargumente prüfen (erstes Argument: "
                            "Sample-Ordner).");
    return std::nullopt;
}

StartEnd readRegistrationProfiles(PlayerStart& start) {
    const std::unique_ptr<logic::LogicRuntime> logic = std::move(start.checkedLogic);
    // A run that ends once loaded (an export) assembles no engine: its aids never load.
    if (!playsAfterLoading(start) || logic == nullptr) return std::nullopt;
    auto* installed = Installed<settings::PlayerSettings>::find();
    // Said at once (the terminal, the status line) and in the start log's head.
    const auto warn = [&start](const std::string& line) { start.warnings.push_back(line); };
    try {
        start.aidProfiles =
            registration::readAidProfilesOfRun(start.organ.document, *logic, settingsDirectory(),
                                               installed != nullptr ? &installed->preferences : nullptr, warn);
    } catch (const std::exception& e) {
        return start.refuse("Invalid argument", "logicjson= " + shownName(start.options.logicJson) + ": " + e.what());
    }
    return std::nullopt;
}

StartEnd probeAudioOutput(PlayerStart& start) {
    SystemOutputs system;
    return probeAudioOutput(start, system);
}

StartEnd probeAudioOutput(PlayerStart& start, OutputSystem& system) {
    const RunOptions& o = start.options;
    if (!playsAfterLoading(start)) return std::nullopt;
    OutputNeeds needs;
    // The organ's rate, from its first recording's header: a device at another rate refuses now,
    // not once every recording has loaded.
    needs.rate = organRateBeforeLoading(*start.organ.organ, o).value_or(0);
    // A load-test host sets the JACK server's period to each run's.
    const char* plan = std::getenv(measure::kPlanVariable);
    needs.periodMayChange = plan != nullptr && *plan != '\0';
    start.output = probeOutput(o, system, needs);
    if (!start.output.refusal.empty()) return start.refuse("Audio output", start.output.refusal);
    if (!start.output.said.empty()) {
        std::fprintf(stderr, "%s\n", start.output.said.c_str());
        start.notes.push_back(start.output.said);
    }
    return std::nullopt;
}

void beginStartLog(PlayerStart& start) {
    const RunOptions& o = start.options;
    PlayerEnvironment& env = start.env;
    start.writeStartLogHead();
    // Any word but midionly plays live: said, so that a mistyped mode does not wait in silence. An
    // export run ends once loaded, whatever its mode.
    const bool exports = !o.derivedOut.empty() || !o.bandsOut.empty() || !o.qualityOut.empty();
    if (!exports) {
        const std::string mode = modeLine(o, env.face != nullptr);
        std::fprintf(stderr, "%s\n", mode.c_str());
        base::startLogString(mode);
    }
    if (!env.windowLine.empty()) base::startLogString(env.windowLine);
    if (env.face != nullptr) env.face->organReady(*start.organ.organ, start.organ.tremulants, o, *env.state);
}

StartEnd readBenchmarkPiece(PlayerStart& start) {
    const RunOptions& o = start.options;
    if (!o.midiOnly) return std::nullopt;
    PieceJudgement judged;
    try {
        start.benchmarkPiece = midifile::readMidiScore(o.midiBenchFile);
        // The rate is the recordings' and not loaded yet: the piece is judged at the rate their
        // headers give here and again at the organ's rate once it has loaded. A piece none of
        // whose notes reaches a manual, a cut without a note and an overlong piece are refused
        // before anything loads.
        judged = judgePiece(*start.benchmarkPiece, *start.noteRoutes, o, pieceRateBeforeLoading(*start.organ.organ, o),
                            "MIDI benchmark: ");
    } catch (const midifile::MidiFileError& e) {
        return start.refuse("MIDI file", e.what());
    }
    if (!judged.refusal.empty()) return start.refuse("MIDI file", judged.refusal);
    for (const std::string& warning : {judged.verdict.text, judged.held}) {
        if (warning.empty()) continue;
        base::startLogString("WARNING: " + warning);
        std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return std::nullopt;
}

void openMidiInput(PlayerStart& start) {
    PlayerEnvironment& env = start.env;
    if (!env.startOutput || start.options.midiOnly) return;
    // Each struck key is judged as it comes; the summary says what could not play.
    start.liveNotes = std::make_unique<notes::LiveNoteTally>(*start.noteRoutes);
    start.midiSink.countInto(start.liveNotes.get());
    audio::MidiInputSetup midiSetup;
    midiSetup.sink = &start.midiSink;
    start.midiInput = std::make_unique<audio::MidiInput>(midiSetup);
    const audio::MidiOpened opened = audio::openMidiDevice(start.options.midiDeviceIndex, *start.midiInput);
    // Said once, in the terminal's words, with what was looked through: the libraries' own texts
    // went to the start log. The window's title says it in the window's words.
    const std::string line =
        "MIDI input: " + audio::midiTerminalText(opened) + " (" + start.midiInput->searched() + ")";
    base::startLogString(line);
    std::fprintf(stderr, "%s\n", line.c_str());
    start.midiInput->noteOpened(opened);
    if (env.face != nullptr) env.face->midiOpened(start.midiInput->titleText());
}

}  // namespace sonnarius::program
