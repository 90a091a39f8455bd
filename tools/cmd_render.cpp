// sntool render: plays a key script through the voice engine offline and writes the output.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/document_lines.h"
#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/atomic_file.h"
#include "platform/output_target.h"
#include "platform/same_place.h"
#include "player/base/file_contents.h"
#include "player/engine/block/voice_engine.h"
#include "player/engine/living/logic_pedals.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/voice/voice.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/rank_loading.h"
#include "player/loading/resident_memory.h"
#include "player/loading/sample_source_hooks.h"
#include "player/logic/bridge_wiring.h"
#include "player/logic/organ_routing.h"
#include "player/organ/enclosures.h"
#include "player/logic/pipe_request_matrix.h"
#include "player/midifile/midi_file.h"
#include "player/midifile/piece_length.h"
#include "player/notes/note_verdict.h"
#include "player/program/benchmark_piece.h"
#include "player/program/command_line.h"
#include "player/program/command_options.h"
#include "player/program/engine_assembly.h"
#include "player/program/layer_option_tables.h"
#include "player/program/midi_routing.h"
#include "player/program/organ_loading.h"
#include "player/program/organ_of_run.h"
#include "player/program/piece_keys.h"
#include "player/program/play_summary.h"
#include "player/program/registration_aids_of_run.h"
#include "player/program/sample_access.h"
#include "player/registration/setter.h"
#include "player/registration/setter_config.h"
#include "player/registration/setter_files.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"
#include "tools/float_wav_file.h"
#include "tools/organ_samples.h"
#include "tools/render_inputs.h"
#include "tools/render_script.h"
#include "tools/sample_forms.h"
#include "tools/stated_memory.h"

namespace {

using namespace sonnarius;

const char* const kRenderUsage =
    "render ORGAN.json --sample-root DIR [--logic LOGIC.json] --script FILE|--midi FILE.mid [--rate HZ] "
    "[--frames 256] "
    "[--workers N] [--seconds S] [--fake-job tone] [--sampleformat wax] [--container FILE] [--key HEX64] "
    "[--ram-free GIB] --out OUT.wav [KEY=VALUE ...]";

const char* const kRenderHelp =
    "Runs the voice engine without an audio device: the script's keys and stops go through the\n"
    "engine bridge (the organ's logic with --logic, else its stops directly) block by block, with\n"
    "the engine's clock stepped one block at a time, and the output is written as a 32-bit float\n"
    "stereo WAV file. MIDI channels are routed as the player routes them: midimap=CH:MANUAL,... maps\n"
    "channels to manual ids; without it channel 1 plays manual 2 (the organ's lowest manual when it\n"
    "has no manual 2) and the other channels play nothing. The organ's tuning, voicing and perspective\n"
    "mixer come from its preference documents in the settings folder, as in the player.\n\n"
    "The pipes play their recordings through the sample players (loops, release layers, the\n"
    "release analysis): every sample under the sample root is loaded into memory first, so no\n"
    "read waits and each run gives the same file; recordings that need more memory than is free\n"
    "are refused before the first loads, with both figures. The players do not convert the sample\n"
    "rate, so the render runs at the organ's rate; --rate, when given, must match it. What the\n"
    "player leaves out of an organ (a rank whose samplePath names no folder, a looped Main without\n"
    "releases on a rank without a damper, a pipe that lists some of its releases, a noise that\n"
    "cannot be loaded, ...) stays out of the render too, said on standard error in its words.\n\n"
    "Options:\n"
    "  --sample-root DIR   the organ's samples (required)\n"
    "  --logic LOGIC.json  the organ's logic document\n"
    "  --script FILE       the events (below)\n"
    "  --midi FILE.mid     a Standard MIDI File's keys, as the player plays its piece: each at its\n"
    "                      frame, a key held while any track holds it, at speed= (the file's own\n"
    "                      tempo without it) and cut by midistart= and midiend= (with --script too,\n"
    "                      the script adds its stops and keys to the file's, at its own times); read\n"
    "                      and judged before the samples load\n"
    "  --rate HZ           sample rate, 8000..192000 (default: the organ's samples' rate, 48000 with\n"
    "                      --fake-job tone)\n"
    "  --frames N          block size, 1 to 20 ms of frames (default 256): events are placed exactly\n"
    "                      only within the engine's 20 ms look-behind\n"
    "  --workers N         render workers, 1..64 (default 1)\n"
    "  --seconds S         length, at least one block (default: the last event's time plus 1 s); a\n"
    "                      render longer than a WAV file holds (4 GiB, 3 h 6 min at 48 kHz) is refused\n"
    "  --fake-job tone     a test tone per active slot in place of the sample players (reads no sample)\n"
    "  --sampleformat wax  read WAX v2 recordings (pipes and noises) with the sample key\n"
    "  --container FILE    an SNORG01 container mounted over the sample root\n"
    "  --key HEX64         the sample key (or SONNARIUS_SAMPLE_KEY) for --sampleformat wax and --container\n"
    "  --ram-free GIB      the memory taken as free for the recordings (default: what the machine has\n"
    "                      now, MemAvailable or its cgroup's limit when lower)\n"
    "  --out OUT.wav       the output file (written whole or not at all); never one of the render's\n"
    "                      documents or the organ's recordings, nor a file the programs keep for the\n"
    "                      user (the settings folder's, a startup cache). A device or a pipe is\n"
    "                      written as it is (--out /dev/stdout | ...): a pipe's header gives its sizes\n"
    "                      as unknown (0xFFFFFFFF), and the result line goes to standard error. What\n"
    "                      the write would refuse at the end (a folder, a FIFO no program reads, a\n"
    "                      folder that is not there or takes no new file) is refused before the\n"
    "                      samples load, exit code 1\n"
    "  KEY=VALUE           options of the player's command line, read as the player reads them (its\n"
    "                      ranges, warnings and refusals: speed=0 is \"Invalid MIDI speed/rate\"). A\n"
    "                      render applies those of the engine, its polyphony, voicing and routing:\n"
    "                      midimap=, mididsp=, refstops=, refmanuals=, maxstops=, poolslots=, poly=,\n"
    "                      stereopoly=, fadeat=, tails=, tailfade=, workerspin=, pinworkers=1,\n"
    "                      mmcss=, prefetchlist=0, r2prefetch=, loopleadms=, loopprefetchonce=0,\n"
    "                      misslevel=, renderpath=, mainpath=, polymgr=, asiowarmup= (silent blocks\n"
    "                      first), moddsp=, pitchcents=, windpercent=, attractionpercent=,\n"
    "                      couplingrestartcents=, polydebug=, polystages=, polyfloor=, polymargin=,\n"
    "                      polysilence=, polygather=0, windlp=, forcefilter=, quiettail=,\n"
    "                      releaselinear=, the voice switches (heldblock=, heldblockverify=1,\n"
    "                      heldfuse=, releaseblock=, releaseonworkers=, blockpeak=, blockpeakcheck=1,\n"
    "                      lowpasslanes=0, releasepair=, releasetable=), and with --midi speed=,\n"
    "                      midistart= and midiend=. Every other option of the player is refused by\n"
    "                      name with why (exit code 2: \"record=a.wav\" is not applied, --out is the\n"
    "                      render's recording; workers=: --workers N), as is one the player does not\n"
    "                      know\n\n"
    "The organ's swell boxes and noises (blower, key and stop action noises) play when its\n"
    "document has them; polymgr=1 or 2 turns on the staged polyphony manager (poly= is then its\n"
    "limit). With SONNARIUS_REFERENCE_ROOT set, the manager writes one line per second to\n"
    "<root>/results/polystats.log and, with polydebug=1, one line per fade decision to\n"
    "<root>/results/polydecisions.log.\n\n"
    "Script: one event per line; empty lines and lines starting with # are skipped; times are\n"
    "milliseconds from the start and must not go backwards nor pass the longest render.\n"
    "  on <note> [ch <1..16>] @<t>ms    key down (note 36..96, channel 1 by default)\n"
    "  off <note> [ch <1..16>] @<t>ms   key up\n"
    "  stop <id> on|off @<t>ms          draw or push a stop (at the start of the block holding t)\n"
    "  coupler <id> on|off @<t>ms       the same for a coupler\n"
    "  alloff @<t>ms                    all notes off on every channel\n"
    "  swell <box id> <0..100>% @<t>ms  moves a swell box's pedal (boxes start open, 100%); with\n"
    "                                   --logic it sets the box's pedal property in the logic, and\n"
    "                                   the box follows that property from its initial value on,\n"
    "                                   as in the player\n"
    "  setter [set] general <n> @<t>ms  the setter recalls general piston n; with set (SET armed)\n"
    "                                   it stores the drawn registration into it (needs --logic)\n"
    "  setter [set] divisional <manual> <n> @<t>ms   the same for a divisional piston\n"
    "  setter [set] step <delta> @<t>ms the sequencer moves by delta (0: to its first step)\n"
    "  setter [set] digit <0..10> @<t>ms  the sequencer's final digit\n"
    "  setter cancel @<t>ms             master cancel\n"
    "  setter save <file> @<t>ms        writes the setter's profile to the file (once the commands\n"
    "                                   before it ran; through a temporary file, and through a link\n"
    "                                   to the file it names); a file that is one of the render's\n"
    "                                   inputs or its --out, a file kept for the user other than a\n"
    "                                   registration profile (the startup cache's secret, an organ's\n"
    "                                   preferences), a FIFO, a device or a folder, and a folder\n"
    "                                   of its path that cannot be made (the save makes those not\n"
    "                                   there) or takes no new file, is refused before the samples\n"
    "                                   load\n"
    "  setter load <file> @<t>ms        loads a profile file into the setter (a refused one fails\n"
    "                                   the render, as does a file that is not a regular file or is\n"
    "                                   over 8 MiB); read before the samples load, unless an earlier\n"
    "                                   line saves it, and read by a setter of its own as the\n"
    "                                   render's will read it: a cut, empty or refused profile fails\n"
    "                                   the render then; the setter starts empty in a render\n"
    "Setter commands run in the block that starts at or before their time, as the window's would;\n"
    "a command the setter refuses is said on standard error with its line.\n"
    "Example: stop stop101 on @0ms / on 60 @0ms / off 60 @300ms / alloff @500ms\n\n"
    "Standard error shows one line per second of audio:\n"
    "  t=<s> active=<slots> voices=<stereo> stolen=<n> refused=<n> late=<n> misses=<n> dsp_avg=<permille> "
    "dsp_max=<permille>\n"
    "Standard output shows the result once the file is written, with the samples the output's limit to\n"
    "full scale changed (the mix is clamped to -1..1) and the largest magnitude before it:\n"
    "  OUT.wav: <frames> frames at <rate> Hz, ...; <n> clipped samples, peak <x> (<dB> dBFS)\n"
    "Notes the organ cannot play (a channel no manual takes, a key outside every manual's compass or\n"
    "outside its manual's, no stop drawn) are counted by reason on standard error, in the player's\n"
    "words; a MIDI file or script none of whose notes reaches a manual plays nothing and fails the\n"
    "render before the samples load, as do a render without a note (an empty script and no --midi)\n"
    "and a --midi piece that midistart= and midiend= leave without a note. Every file the render names\n"
    "is read and checked before the samples load, and the render plays what was read then: a\n"
    "malformed script line gives exit code 2 naming the file and line, what it found shown printable;\n"
    "a document that cannot be read (UTF-16, a NUL byte) or a logic that does not fit the organ gives\n"
    "1. A failed render gives 1 and leaves OUT.wav untouched. SIGINT (Ctrl-C), SIGTERM, SIGHUP, SIGQUIT\n"
    "or another signal that would end it (SIGUSR1, SIGALRM, ...) end the render likewise, removing its\n"
    "unfinished file.\n";

// A script read as the player reads its documents; the refusal names the file.
std::string readScript(const std::string& path) {
    try {
        return base::readDocument(path, base::kMaxDocumentBytes, base::DocumentOrigin::diskOnly);
    } catch (const base::DocumentRefused& e) {
        throw std::runtime_error(std::string("--script ") + e.what());
    }
}

template <typename T>
T numberOption(tool::Args& args, const std::string& flag, T fallback, T low, T high) {
    std::string text;
    if (!tool::takeOption(args, flag, text)) return fallback;
    T value{};
    if (!tool::parseWholeNumber(text, value) || value < low || value > high) {
        throw tool::UsageError{flag + " needs a whole number from " + std::to_string(low) + " to " +
                               std::to_string(high) + ", not \"" + text + "\""};
    }
    return value;
}

// Whether `path` is the file standard output writes (--out /dev/stdout, or its own name).
bool writesStandardOutput(const std::string& path) {
    struct stat out {
    }, named{};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

// Per-second figures for the status line.
struct SecondFigures {
    std::uint64_t loadSum = 0;
    std::uint32_t loadMax = 0;
    std::uint64_t blocks = 0;
};

// The swell pedals of a render without a logic document: the script's swell lines move them.
// (With a logic the boxes follow its pedal properties, as in the player, and the script's swell
// lines write those properties.) Read on the render loop, the block's thread.
class RenderPedals final : public engine::living::EnclosurePedals {
public:
    std::array<double, organ::kMaxEnclosures> position{1.0, 1.0, 1.0, 1.0};
    void readPedals(std::span<double> out) noexcept override {
        for (std::size_t i = 0; i < out.size() && i < position.size(); ++i) out[i] = position[i];
    }
};

// The polyphony manager's totals, once at the end of a render with the manager on.
void printPolyTotals(const engine::polyphony::PolyphonySettings& s) {
    static constexpr const char* kNames[] = {"silence",   "masking", "quietest", "emergency",
                                             "overlimit", "dynamic", "age"};
    std::ostringstream line;
    line << "polyphony manager: faded stereo voices by stage";
    for (std::size_t k = 0; k < engine::polyphony::kPolyStages; ++k)
        line << ' ' << kNames[k] << '=' << s.fadedPerStage[k].load();
    line << ", emergency runs " << s.emergencyRuns.load() << ", over-limit admissions " << s.overLimitAdmissions.load()
         << ", refused " << s.refusedNotes.load() << ", stolen " << s.reclaimedSlots.load() << ", dynamic limit "
         << s.dynamicLimit.load() << ", ticks " << s.ticks.load();
    std::cerr << line.str() << '\n';
}

void printStatus(double t, const engine::block::VoiceEngine& engine, SecondFigures& second) {
    const engine::block::EngineStatus s = engine.status();
    const std::uint64_t average = second.blocks == 0 ? 0 : second.loadSum / second.blocks;
    char line[256];
    std::snprintf(line, sizeof line,
                  "t=%g active=%llu voices=%u stolen=%llu refused=%llu late=%llu misses=%llu dsp_avg=%llu dsp_max=%u",
                  t, static_cast<unsigned long long>(s.activeSlots), s.stereoVoices,
                  static_cast<unsigned long long>(s.stolen), static_cast<unsigned long long>(s.rejected),
                  static_cast<unsigned long long>(s.lateEvents), static_cast<unsigned long long>(engine.job().misses()),
                  static_cast<unsigned long long>(average), second.loadMax);
    std::cerr << line << '\n';
    second = {};
}

// What the command line asks of a render, read before anything is opened. The player's options
// (KEY=VALUE) are read by the player's own reader into `options`.
struct RenderRequest {
    std::string organPath, sampleRoot, logicPath, scriptPath, midiPath, outPath;
    std::string fakeJob, container;
    std::string framesText, secondsText;
    bool withLogic = false, withScript = false, withMidi = false;
    bool framesGiven = false, limited = false, warmupGiven = false;
    std::string pieceTiming;  // the last speed=, midistart= or midiend= given, which time --midi's piece
    // The encrypted forms, read as the player reads them: pipes and noises alike.
    loading::SampleSourceSetup sources;
    std::uint32_t askedRate = 0;  // --rate; 0: not given
    program::RunOptions options;
    program::PlayerLayerTables layers;
};

// The sample key of --key or SONNARIUS_SAMPLE_KEY, and the forms it opens.
void readSampleForms(tool::Args& args, RenderRequest& r) {
    tool::SampleForms forms = tool::takeSampleForms(args);
    r.sources = forms.sources;
    r.container = std::move(forms.container);
}

// The player's options among what is left, each the render applies read as the player reads it,
// each other refused by name (program/command_options), and the one organ document.
void readPlayerOptions(const tool::Args& args, RenderRequest& r) {
    program::CommandLineContext context;
    context.processors = 64;
    context.layers = &r.layers;
    // A render plays its piece at the file's own tempo unless speed= says otherwise.
    r.options.midiSpeed = 1.0;
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        if (arg.size() > 1 && arg[0] == '-') throw tool::UsageError{"unknown option " + arg};
        if (arg.find('=') != std::string::npos) {
            std::string malformed;
            std::vector<std::string> warnings;
            if (const std::string refused = program::readCommandOption(program::OptionCommand::render, arg, r.options,
                                                                       context, malformed, &warnings);
                !refused.empty())
                throw tool::UsageError{refused};
            if (!malformed.empty()) throw tool::UsageError{malformed};
            for (const std::string& warning : warnings) std::cerr << warning << '\n';
            r.warmupGiven = r.warmupGiven || arg.rfind("asiowarmup=", 0) == 0;
            for (const char* timing : {"speed=", "midistart=", "midiend="})
                if (arg.rfind(timing, 0) == 0) r.pieceTiming = arg;
        } else {
            positional.push_back(arg);
        }
    }
    if (!r.options.polyGiven) r.options.polyLimit = 3 * r.options.poolSlots;
    r.options.polyLimit = std::clamp<std::uint32_t>(r.options.polyLimit, 3, 3 * r.options.poolSlots);
    if (positional.size() != 1) throw tool::UsageError{"one organ document is required"};
    r.organPath = positional[0];
}

// The whole command line; a malformed one throws tool::UsageError.
void readRenderRequest(tool::Args args, RenderRequest& r) {
    if (!tool::takeOption(args, "--sample-root", r.sampleRoot)) throw tool::UsageError{"--sample-root is required"};
    r.withLogic = tool::takeOption(args, "--logic", r.logicPath);
    r.withScript = tool::takeOption(args, "--script", r.scriptPath);
    r.withMidi = tool::takeOption(args, "--midi", r.midiPath);
    if (!r.withScript && !r.withMidi) throw tool::UsageError{"--script or --midi is required"};
    if (!tool::takeOption(args, "--out", r.outPath)) throw tool::UsageError{"--out is required"};
    if (tool::takeOption(args, "--fake-job", r.fakeJob) && r.fakeJob != "tone") {
        throw tool::UsageError{"--fake-job knows only \"tone\", not \"" + r.fakeJob + "\""};
    }
    readSampleForms(args, r);
    if (std::find(args.begin(), args.end(), "--rate") != args.end())
        r.askedRate = numberOption<std::uint32_t>(args, "--rate", 0, 8000, 192000);
    r.framesGiven = tool::takeOption(args, "--frames", r.framesText);
    const auto workers = numberOption<std::uint32_t>(args, "--workers", 1, 1, engine::render::kMaxRenderWorkers);
    r.limited = tool::takeOption(args, "--seconds", r.secondsText);
    readPlayerOptions(args, r);
    if (!r.pieceTiming.empty() && !r.withMidi)
        throw tool::UsageError{
            "the player's option " + quotedText(r.pieceTiming) +
            " times the --midi file's notes, and this render has none (a script's times are its own)"};
    r.options.organJson = r.organPath;
    r.options.logicJson = r.withLogic ? r.logicPath : std::string();
    r.options.sampleRoot = r.sampleRoot;
    r.options.renderWorkers = workers;
    r.options.streamMain = r.options.streamRelease = false;  // every recording is held in memory
}

// The block size and the length asked for, which depend on the rate.
struct RenderTiming {
    std::uint64_t frames = 0;
    double seconds = 0.0;  // 0 without --seconds: the script decides
};

RenderTiming renderTiming(const RenderRequest& r, std::uint32_t rate) {
    RenderTiming t;
    const std::uint64_t maxFrames = std::uint64_t{rate} * 20 / 1000;
    t.frames = std::min<std::uint64_t>(256, maxFrames);
    if (r.framesGiven && (!tool::parseWholeNumber(r.framesText, t.frames) || t.frames < 1 || t.frames > maxFrames)) {
        throw tool::UsageError{"--frames needs a whole number from 1 to " + std::to_string(maxFrames) + ", not \"" +
                               r.framesText + "\""};
    }
    const double maxSeconds = static_cast<double>(tool::FloatWavFile::kMaxDataBytes / 8) / static_cast<double>(rate);
    if (r.limited && (!tool::parseWholeNumber(r.secondsText, t.seconds) || !std::isfinite(t.seconds) ||
                      t.seconds <= 0 || t.seconds > maxSeconds)) {
        throw tool::UsageError{"--seconds needs a positive number of seconds up to " +
                               std::to_string(static_cast<long long>(maxSeconds)) + ", not \"" + r.secondsText +
                               "\""};
    }
    return t;
}

// The container and the encrypted samples, mounted and wired as the player's entry does, for as
// long as this lives.
struct RenderSampleAccess {
    std::optional<tool::SampleAccess> access;
};

void openSampleAccess(const RenderRequest& r, RenderSampleAccess& access) {
    struct stat info {};
    if (::stat(r.sampleRoot.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("--sample-root " + shownName(r.sampleRoot) + " is not a folder");
    }
    access.access.emplace(tool::SampleForms{r.sources, r.container}, r.sampleRoot);
}

// The organ, as the player's entry takes it: the current organ, its document and tremulants,
// then its MIDI routing and its settings.
program::OrganOfRun readRenderOrgan(RenderRequest& r) {
    program::OrganOfRun organOfRun = program::readOrganOfRun(r.organPath);  // its failures name the file
    if (const std::string refused = program::bindOrganSettings(organOfRun, r.options); !refused.empty())
        throw tool::UsageError{shownName(r.organPath) + ": " + refused};
    return organOfRun;
}

// What a render that stops says of its output.
std::string notWritten(const RenderRequest& r) { return shownName(r.outPath) + " was not written"; }

// The recordings, loaded resident with the player's loader by the organ's rank rows (null with
// --fake-job tone); they fix the render's rate, which --rate must match.
std::unique_ptr<tool::OrganPipeSamples> loadRecordings(const RenderRequest& r, const program::OrganOfRun& organOfRun) {
    const organ::Organ& organ = *organOfRun.organ;
    const auto rankRows = logic::rankRowsOfOrgan(organ);
    if (!r.fakeJob.empty()) return nullptr;
    // The player's rules of what an organ's load takes and leaves out, said as it says them.
    const std::filesystem::path sampleRoot = r.sampleRoot;
    loading::OrganLoadRules::Setup setup;
    setup.organ = &organ;
    setup.organDocument = &organOfRun.document;
    setup.sampleRoot = &sampleRoot;
    setup.maxStops = r.options.maxStops;
    setup.say = [](const std::string& line) { std::cerr << line << '\n'; };
    const loading::OrganLoadRules rules(setup);
    const auto samplesOf = [&r] {
        return "loading the samples of " + shownName(r.organPath) + " under " + shownName(r.sampleRoot) + ": ";
    };
    // The stop's words as they stand, the hint on a line of its own after a sample error's lines.
    const auto stopped = [&samplesOf](const std::string& stop) {
        return std::runtime_error(samplesOf() + stop + (stop.find('\n') == std::string::npos ? " " : "\n") +
                                  "(render with --fake-job tone to hear the keys without samples)");
    };
    // Where the player's load would stop, decided before any sample is read, in its words.
    loading::OrganCheckSettings check;
    check.beforeEachRank = [&r] { tool::stopIfEnding(notWritten(r)); };
    if (const std::string stop = rules.check(check).stop; !stop.empty()) throw stopped(stop);
    // Every recording is kept in memory: an organ the machine cannot hold is refused before the
    // first loads, with both figures.
    loading::ResidentLoad resident;
    resident.choice = loading::streamingChoiceFor("allram");
    resident.loadsRank = [&rankRows, &rules](std::int32_t id) {
        const auto row = rankRows.find(id);
        return row != rankRows.end() && row->second >= 0 && rules.loads(id);
    };
    try {
        loading::refuseResidentLoadBeyondMemory(organ, r.sampleRoot, resident,
                                                "the recordings of " + shownName(r.organPath) +
                                                    ", which a render keeps in memory,");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + "; " + notWritten(r));
    }
    std::cerr << "loading the samples under " << shownName(r.sampleRoot) << '\n';
    const auto loadStarted = std::chrono::steady_clock::now();
    std::unique_ptr<tool::OrganPipeSamples> loaded;
    try {
        loaded = std::make_unique<tool::OrganPipeSamples>(rules, rankRows, r.options.polyManager,
                                                          [&r] { tool::stopIfEnding(notWritten(r)); });
    } catch (const tool::CommandEnded&) {
        throw;
    } catch (const std::exception& e) {
        // A recording changed since the check: the load's stop, in the same words.
        throw stopped(loading::loadStopText(e));
    }
    if (loaded->pipes() == 0) {
        throw std::runtime_error("no pipe recordings of " + shownName(r.organPath) + " were found under --sample-root " +
                                 shownName(r.sampleRoot) + " (render with --fake-job tone to hear the keys without samples)");
    }
    if (r.askedRate != 0 && r.askedRate != loaded->sampleRate()) {
        throw std::runtime_error("--rate " + std::to_string(r.askedRate) + " differs from the organ's samples at " +
                                 std::to_string(loaded->sampleRate()) +
                                 " Hz: the sample players play at the samples' rate");
    }
    const loading::BandProfilingCounts& profiles = loaded->bandProfiles();
    std::cerr << "loaded " << loaded->pipes() << " pipes in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loadStarted)
                     .count()
              << " ms; band profiles: " << profiles.recorded << " recorded, " << profiles.analysed
              << " analysed from the recordings, " << profiles.silent + profiles.failed << " without (analysis "
              << loaded->bandProfileMicros() / 1000 << " ms)\n";
    return loaded;
}

// The engine, the living organ, the bridge and the voicing, as the player assembles them, with
// the setter the script drives. Members go in the reverse order of their making.
struct RenderEngine {
    program::RegisterTables tables;
    RenderPedals pedals;
    const std::map<std::int32_t, std::int32_t> noRows;
    const std::vector<engine::render::LoadedPipeSamples::NoteSets> noNotes;
    program::EngineAssemblyInputs inputs;
    program::RegistrationAidsOfRun aids;
    // The --midi file's keys at the render's rate and their schedule in the engine's blocks,
    // which outlive the engine.
    midifile::MidiSequence piece;
    std::unique_ptr<program::PieceSchedule> pieceKeys;
    std::unique_ptr<program::EngineAssembly> assembly;
};

// The render's rate: the recordings', or --rate (48000 when not given) for the test tones.
std::uint32_t renderRate(const RenderRequest& r, const tool::OrganPipeSamples* loaded) {
    if (loaded != nullptr) return loaded->sampleRate();
    return r.askedRate != 0 ? r.askedRate : 48000;
}

// The engine plays at `rate`; what follows the assembly takes the rate from the engine.
void assembleRenderEngine(const RenderRequest& r, std::uint32_t rate, const program::OrganOfRun& organOfRun,
                          const std::string& logicText, const tool::OrganPipeSamples* loaded, RenderEngine& e) {
    const organ::Organ& organ = *organOfRun.organ;
    e.tables.resize(program::registerTableCount(organ));
    program::EngineAssemblyInputs& inputs = e.inputs;
    inputs.organ = &organ;
    inputs.organDocument = &organOfRun.document;
    inputs.logicText = r.withLogic ? &logicText : nullptr;
    inputs.options = &r.options;
    inputs.sampleRate = rate;
    inputs.loadedRows = loaded != nullptr ? &loaded->rankRows() : &e.noRows;
    inputs.loadedNotes = loaded != nullptr ? &loaded->notes() : &e.noNotes;
    inputs.toneJob = !r.fakeJob.empty();
    inputs.tables = &e.tables;
    inputs.tremulants = &organOfRun.tremulants;
    inputs.warmupFrames = r.warmupGiven ? (std::uint64_t{rate} * r.options.asioWarmupMs + 999) / 1000 : 0;
    inputs.pedalsWithoutLogic = &e.pedals;
    inputs.log = [](std::string_view line) { std::cerr << line << '\n'; };
    // The setter loads with the logic, empty: a render reads no setter file and no stored profile
    // (the script's "setter load" brings one).
    program::handAidsTo(inputs,
                        program::startRegistrationAids(e.aids, organOfRun.document, program::AidsOfRun::setterOnly));
    try {
        e.assembly = std::make_unique<program::EngineAssembly>(inputs);
    } catch (const std::exception& error) {
        throw std::runtime_error(shownName(r.withLogic ? r.logicPath : r.organPath) + ": " + error.what());
    }
}

// The script as the render read and checked it before the samples loaded (checkRenderScript):
// its text and the text of each profile a "setter load" line names, which the render plays
// without reading the files again; a profile an earlier line of the script saves is the render's
// own output, read when its line plays.
struct RenderScriptText {
    std::string text;
    std::map<std::string, std::string> profiles;  // by the path the line names
    std::vector<tool::RenderScriptEvent> events;  // as read then, for the verdict on its keys
};

// The ids of the organ's swell boxes in box order, as the living organ reads them from the
// project's text (none when its section is damaged: the assembly says so).
std::vector<std::string> swellBoxIds(const program::OrganOfRun& organOfRun) {
    std::vector<std::string> perspectives, ids;
    for (const organ::OrganPerspective& p : organOfRun.organ->perspectives) perspectives.push_back(p.id);
    try {
        for (const organ::EnclosureConfig& box : organ::loadEnclosures(organOfRun.document, perspectives))
            ids.push_back(box.id);
    } catch (const std::exception&) {
    }
    return ids;
}

// A setter's bank over the organ's configuration and the logic as the start checked it, which reads
// a profile as the render's setter will ("Setter initialization failed: ..." when the organ's
// configuration cannot make one: the render's setter fails the same way).
std::unique_ptr<registration::SetterBank> setterOfTheCheck(const program::OrganOfRun& organOfRun,
                                                           logic::LogicRuntime& logic) {
    auto bank = std::make_unique<registration::SetterBank>();
    std::string error;
    if (!bank->build(registration::readSetterConfig(organOfRun.document), registration::RuntimeSetterLogic(logic), error))
        throw std::runtime_error("Setter initialization failed: " + error);
    return bank;
}

// The script read and checked before the samples load, as the render will play it: every line
// against the organ's stops, couplers and swell boxes and its times against the longest render at
// the rate known before loading (`rate`), setter lines against --logic, each profile a line saves
// against the render's inputs and output and for every reason its write would refuse it (a FIFO,
// a device or a folder in its place, a folder that cannot be made or takes no new file), and each
// profile a line loads read whole unless an earlier line saves it, and read by a setter of its own
// over the logic as checked (`logic`) as the render's setter will read it: a cut or empty profile
// is refused here, not once every sample has loaded. A bad line loses no time.
RenderScriptText checkRenderScript(const RenderRequest& r, const program::OrganOfRun& organOfRun, std::int32_t rate,
                                   const std::vector<std::filesystem::path>& renderInputs, logic::LogicRuntime* logic) {
    RenderScriptText script;
    if (!r.withScript) return script;
    script.text = readScript(r.scriptPath);
    const organ::Organ& organ = *organOfRun.organ;
    const logic::DirectRoutingTable routing = logic::buildDirectRoutingTable(organ, logic::rankRowsOfOrgan(organ));
    const std::uint64_t lastMs = tool::kLongestRenderFrames * 1000 / static_cast<std::uint64_t>(std::max(rate, 1));
    const std::string file = shownName(r.scriptPath);
    std::unique_ptr<registration::SetterBank> setter;  // reads the profiles the script loads
    std::vector<std::string> saved;
    const auto savedBefore = [&saved](const std::string& path) {
        return std::any_of(saved.begin(), saved.end(),
                           [&path](const std::string& earlier) { return platform::samePlace(earlier, path); });
    };
    script.events = tool::readRenderScript(r.scriptPath, script.text, routing, swellBoxIds(organOfRun), lastMs);
    for (const tool::RenderScriptEvent& event : script.events) {
        const auto line = static_cast<std::uint32_t>(event.line);
        if (!r.withLogic && event.kind >= tool::RenderScriptEvent::Kind::Setter)
            throw tool::UsageError{lineRefusal(file, line, "setter lines need --logic")};
        // A profile saved over a document, recording or script of this render, or over its output,
        // would lose it.
        if (event.kind == tool::RenderScriptEvent::Kind::SetterSave) {
            const std::string writer = lineRefusal(file, line, "setter save");
            tool::refuseWritingAnInput(writer, event.path, renderInputs, organ, r.sampleRoot, nullptr,
                                       registration::kRegistrationProfileKeeper);
            tool::refuseWritingTheOutput(writer, event.path, r.outPath);
            // The save makes the folders of its path that are not there, as the window's does.
            if (const std::string why = platform::outputRefusal(
                    event.path, {platform::OutputWay::file, registration::kRegistrationProfileKeeper, true});
                !why.empty())
                throw std::runtime_error(writer + ": " + why);
            saved.push_back(event.path);
        }
        if (event.kind == tool::RenderScriptEvent::Kind::SetterLoad && script.profiles.count(event.path) == 0 &&
            !savedBefore(event.path)) {
            std::string profile;
            if (const std::string why = registration::readSetterProfileFile(event.path, profile); !why.empty())
                throw std::runtime_error(lineRefusal(file, line, why));
            if (logic != nullptr) {
                if (!setter) setter = setterOfTheCheck(organOfRun, *logic);
                std::string refused;
                if (!setter->readProfile(profile, refused))
                    throw std::runtime_error(lineRefusal(file, line, shownName(event.path) + ": " + refused));
            }
            script.profiles.emplace(event.path, std::move(profile));
        }
    }
    return script;
}

// The script's events in time order, read again from the text the check before loading read, now
// against the engine as assembled and at its rate; with --midi the file's keys scheduled in the
// engine's blocks.
std::vector<tool::RenderScriptEvent> readRenderEvents(const RenderRequest& r, const RenderScriptText& scriptText,
                                                      RenderEngine& e, const midifile::MidiScore* piece) {
    std::vector<std::string> swellBoxes;
    for (const organ::EnclosureConfig& box : e.assembly->living().boxes) swellBoxes.push_back(box.id);
    std::vector<tool::RenderScriptEvent> script;
    const std::uint32_t rate = e.assembly->sampleRate();
    const std::uint64_t lastMs = tool::kLongestRenderFrames * 1000 / rate;
    if (r.withScript)
        script = tool::readRenderScript(r.scriptPath, scriptText.text, e.assembly->wiring().routing, swellBoxes, lastMs);
    if (piece != nullptr) {
        // The file's keys play as the player plays its piece: at their frames, through the file's
        // key counters, beside the script's keys. The script's stops act at the start of their
        // block, before the keys of that block, so a stop drawn at 0 ms sounds the first chord.
        // At speed= and cut by midistart= and midiend=, as the player's benchmark plays it; its
        // length was judged at this rate (RenderNotes::refuseOverlong).
        e.piece = midifile::timeMidiScore(*piece, static_cast<std::int32_t>(rate), r.options.midiSpeed,
                                          r.options.midiStartSeconds, r.options.midiEndSeconds);
        logic::BridgeWiring& wiring = e.assembly->wiring();
        e.pieceKeys = std::make_unique<program::PieceSchedule>(e.piece, wiring.keys, *wiring.bridge);
        e.assembly->engine().setSchedule(e.pieceKeys.get());
    }
    return script;
}

// Hands the script's events to the engine block by block, as the player's inputs would, and says
// what the setter made of them. Runs on the render loop, the block's thread.
class ScriptPlayer {
public:
    ScriptPlayer(const RenderRequest& r, const std::vector<tool::RenderScriptEvent>& script,
                 const RenderScriptText& scriptText, RenderEngine& e)
        : r_(r),
          script_(script),
          scriptText_(scriptText),
          engine_(e.assembly->engine()),
          wiring_(e.assembly->wiring()),
          living_(e.assembly->living()),
          pedals_(e.pedals),
          setter_(e.aids.setter),
          pedalsFromLogic_(wiring_.runtime != nullptr && !living_.boxes.empty()) {}

    // Every event that falls into the block of `n` frames at `start`. Keys carry their time, and
    // the engine places them at their frame (the block's clock reads 20 ms past its start, so a
    // key at the block's start has the full look-behind); stops and all-notes-off act at the
    // block's start.
    void handOver(std::uint64_t start, std::uint64_t n) {
        for (; next_ < script_.size() && script_[next_].timeMs * engine_.sampleRate() / 1000 < start + n; ++next_) {
            const tool::RenderScriptEvent& e = script_[next_];
            // A save waits until the setter ran every command before it, as the window's does.
            if (e.kind == tool::RenderScriptEvent::Kind::SetterSave && setter_.pendingCommands() != 0) break;
            handOne(e);
        }
    }

    // After the block: a refused command is said (as the window's status line would), a refused
    // profile fails the render.
    void answerSetter() {
        if (setterLine_ != nullptr) {
            if (const std::string status = setter_.statusText(); !status.empty())
                say("setter: " + status + " (" + where(*setterLine_) + ")");
            setterLine_ = nullptr;
        }
        if (loadLine_ != nullptr && setter_.lastProfileLoad().ticket == loadTicket_) {
            if (!setter_.lastProfileLoad().ok)
                throw std::runtime_error(where(*loadLine_) + ": " + loadLine_->path + ": " + setter_.statusText());
            say("setter profile loaded from " + loadLine_->path);
            loadLine_ = nullptr;
        }
    }

private:
    static void say(std::string_view line) { std::cerr << line << '\n'; }
    std::string where(const tool::RenderScriptEvent& e) const {
        return shownName(r_.scriptPath) + ":" + std::to_string(e.line);
    }

    void handOne(const tool::RenderScriptEvent& e) {
        switch (e.kind) {
            case tool::RenderScriptEvent::Kind::Key:
                engine_.midiInput().pushKey(e.channel, e.note, e.on, e.timeMs);
                break;
            case tool::RenderScriptEvent::Kind::Switch:
                wiring_.switchStates[static_cast<std::size_t>(e.switchIndex)].store(e.on ? 1 : 0);
                break;
            case tool::RenderScriptEvent::Kind::AllOff:
                for (std::uint8_t c = 0; c < 16; ++c) engine_.midiInput().allNotesOff(c);
                break;
            case tool::RenderScriptEvent::Kind::Swell:
                // As the designer link moves a pedal in the player; a refused write is reported
                // through the bridge's log and fails the render.
                if (pedalsFromLogic_) {
                    wiring_.bridge->applyLiveCommand(living_.boxes[static_cast<std::size_t>(e.switchIndex)].positionPath,
                                                     true, e.position);
                } else {
                    pedals_.position[static_cast<std::size_t>(e.switchIndex)] = e.position;
                }
                break;
            case tool::RenderScriptEvent::Kind::Setter:
                if (!setter_.postCommand(e.setter))
                    throw std::runtime_error(where(e) + ": the setter refused the command (64 commands wait)");
                setterLine_ = &e;
                break;
            case tool::RenderScriptEvent::Kind::SetterSave: {
                const registration::SetterSaveResult saved =
                    registration::writeSetterProfileFile(e.path, *setter_.profileJson(), {});
                if (!saved.saved) throw std::runtime_error(where(e) + ": " + saved.message);
                say("setter profile saved to " + e.path);
                break;
            }
            case tool::RenderScriptEvent::Kind::SetterLoad: {
                // The file as the check before loading read it, or one this render saved.
                std::string profile;
                if (const auto read = scriptText_.profiles.find(e.path); read != scriptText_.profiles.end())
                    profile = read->second;
                else if (const std::string why = registration::readSetterProfileFile(e.path, profile); !why.empty())
                    throw std::runtime_error(where(e) + ": " + why);
                loadTicket_ = setter_.postProfileLoad(std::make_shared<const std::string>(std::move(profile)));
                if (loadTicket_ == 0)
                    throw std::runtime_error(where(e) + ": the setter refused the profile load (64 commands wait)");
                loadLine_ = &e;
                break;
            }
        }
    }

    const RenderRequest& r_;
    const std::vector<tool::RenderScriptEvent>& script_;
    const RenderScriptText& scriptText_;
    engine::block::VoiceEngine& engine_;
    logic::BridgeWiring& wiring_;
    engine::living::LivingOrganSet& living_;
    RenderPedals& pedals_;
    registration::Setter& setter_;
    const bool pedalsFromLogic_;
    std::size_t next_ = 0;
    // What was posted in a block, and a profile load's ticket.
    const tool::RenderScriptEvent* setterLine_ = nullptr;
    const tool::RenderScriptEvent* loadLine_ = nullptr;
    std::uint32_t loadTicket_ = 0;
};

// Renders `totalFrames` in blocks of `frames` into `wav`, with the status line every second of
// audio; a termination signal ends it as a failure. Returns how many engine or bridge lines
// reported a failure.
std::uint64_t renderBlocks(const RenderRequest& r, RenderEngine& e, ScriptPlayer& player, tool::FloatWavFile& wav,
                           std::uint64_t frames, std::uint64_t totalFrames) {
    engine::block::VoiceEngine& engine = e.assembly->engine();
    const std::uint32_t rate = engine.sampleRate();
    std::vector<float> block(frames * 2);
    std::uint64_t failures = 0;
    auto report = [&](std::string_view line) {
        std::cerr << line << '\n';
        ++failures;
    };
    const auto say = [](std::string_view line) { std::cerr << line << '\n'; };
    SecondFigures second;
    std::uint64_t nextSecond = rate;
    std::uint64_t nextTimerMs = 0;
    for (std::uint64_t start = 0; start < totalFrames;) {
        tool::stopIfEnding(notWritten(r));
        const std::uint64_t n = std::min(frames, totalFrames - start);
        const std::uint64_t startMs = start * 1000 / rate;
        // The main window's 60 ms timer on the render's own clock: the tuning and voicing of every
        // pipe reach the engine before the first block.
        if (startMs >= nextTimerMs) {
            e.assembly->runTimerDuties(say);
            nextTimerMs = startMs + 60;
        }
        player.handOver(start, n);
        if (e.pieceKeys != nullptr) e.pieceKeys->beginBlock(start);
        engine.processAudioBlock(block.data(), n, startMs + 20);
        player.answerSetter();
        wav.write(std::span<const float>(block.data(), n * 2));
        // The engine's and the bridge's lines, and the polyphony logs on the render's clock.
        e.assembly->drainLogs(report, (start + n) * 1000 / rate);
        const engine::block::EngineStatus status = engine.status();
        second.loadSum += status.dspLoad;
        second.loadMax = std::max(second.loadMax, status.dspLoad);
        ++second.blocks;
        start += n;
        if (start >= nextSecond) {
            printStatus(static_cast<double>(nextSecond / rate), engine, second);
            nextSecond += rate;
        } else if (start == totalFrames) {
            printStatus(static_cast<double>(start) / rate, engine, second);
        }
    }
    return failures;
}

// After the last block: the loop errors and the polyphony manager's totals said, the render
// failed or the file completed, and the result on standard output.
void finishRender(const RenderRequest& r, RenderEngine& e, tool::FloatWavFile& wav, std::uint64_t totalFrames,
                  std::uint64_t failures) {
    engine::block::VoiceEngine& engine = e.assembly->engine();
    engine::living::LivingOrganSet& living = e.assembly->living();
    logic::BridgeWiring& wiring = e.assembly->wiring();
    // A recording whose loops cannot be played ends its players only; say so once.
    if (const auto* sampleJob = dynamic_cast<const engine::render::SampleBusJob*>(&engine.job())) {
        std::int32_t rank = -1;
        std::int32_t pipe = -1;
        if (const char* error = sampleJob->job().firstLoopError(rank, pipe)) {
            const auto count = sampleJob->job().counters().loopErrors.load();
            std::cerr << "rank row " << rank << " key " << pipe + logic::kFirstKeyNote << ": " << error << " (" << count
                      << (count == 1 ? " player" : " players") << " ended)\n";
        }
    }
    if (living.organ != nullptr && living.logs.get() != nullptr) {
        // The last decisions: a drain is due again 200 ms after the previous one.
        living.logs->writePolyDecisionsLog(totalFrames * 1000 / engine.sampleRate() + 1000);
        printPolyTotals(living.settings);
    }
    const engine::block::EngineStatus status = engine.status();
    if (failures > 0 || status.failedBlocks > 0 || wiring.bridge->failures() > 0) {
        throw std::runtime_error("the render failed (" + std::to_string(status.failedBlocks) + " failed blocks, " +
                                 std::to_string(wiring.bridge->failures()) + " failed logic steps); " + shownName(r.outPath) +
                                 " was not written");
    }
    wav.finish();
    // The result line goes where the audio does not: into a pipe on standard output it would
    // follow the frames and be read as samples.
    std::ostream& said = writesStandardOutput(r.outPath) ? std::cerr : std::cout;
    said << shownName(r.outPath) << ": " << totalFrames << " frames at " << engine.sampleRate() << " Hz, peak "
         << status.peakActiveSlots << " slots and " << status.peakStereoVoices << " stereo voices, " << status.stolen
         << " stolen, " << status.rejected << " refused, " << status.lateEvents << " late events; "
         << program::clippingText(status.clippedSamples, status.peak) << "\n";
}

// The render's notes as its routing takes them, each input judged on its own as the player judges
// its piece, before the samples load: the MIDI file's at speed= and cut by midistart= and midiend=
// as the player's benchmark plays it (the file's own tempo without speed=), the script's keys once
// the script is read. An input none of whose notes reaches a manual plays nothing and is refused;
// so is a render without a note (a script with none and no --midi). Without a stop drawn at the
// start or by a script line, the notes that reach a manual sound only the organ's noises, and are
// counted so once the engine is assembled.
class RenderNotes {
public:
    // `rate`: the render's rate as far as it is known before the samples load.
    RenderNotes(const RenderRequest& r, const organ::Organ& organ, std::int32_t rate)
        : r_(r), routes_(program::noteRoutesOf(organ, r.options)) {
        if (!r.withMidi) return;
        // The cut, then the speed, before the file is opened: the player's order and words.
        try {
            midifile::checkMidiTiming(shownName(r.midiPath), 48000, r.options.midiSpeed, r.options.midiStartSeconds,
                                      r.options.midiEndSeconds);
        } catch (const midifile::MidiFileError& e) {
            throw std::runtime_error(std::string(e.what()) + "; " + notWritten(r));
        }
        tool::refuseNonRegularFile(r.midiPath);
        piece_ = midifile::readMidiScore(r.midiPath);
        const program::PieceJudgement judged = program::judgePiece(*piece_, routes_, r.options, rate, "");
        if (!judged.refusal.empty()) throw std::runtime_error(judged.refusal + "; " + notWritten(r));
        if (!judged.verdict.text.empty()) std::cerr << judged.verdict.text << '\n';
        // Keys the file leaves held sound to the render's end: said, as the player says it.
        if (!judged.held.empty()) std::cerr << judged.held << '\n';
        pieceTally_ = judged.played;
    }
    // A piece longer than a render may last is refused as the player refuses it, before the samples
    // load (judgePiece) and again at their rate once they have.
    void refuseOverlong(std::int32_t rate) const {
        if (!piece_) return;
        const program::RunOptions& o = r_.options;
        if (const std::string overlong =
                midifile::overlongPieceReason(*piece_, o.midiSpeed, o.midiStartSeconds, o.midiEndSeconds, rate);
            !overlong.empty())
            throw std::runtime_error(overlong + "; " + notWritten(r_));
    }
    const midifile::MidiScore* piece() const { return piece_ ? &*piece_ : nullptr; }

    // The script's keys as the check before loading read them: refused when none reaches a manual,
    // or when the render has no note at all.
    void judgeScript(const std::vector<tool::RenderScriptEvent>& events) {
        for (const tool::RenderScriptEvent& event : events)
            if (event.kind == tool::RenderScriptEvent::Kind::Key && event.on)
                script_.add(event.channel, event.note, routes_.fate(event.channel, event.note));
        if (script_.notes > 0 || !piece_) judge(shownName(r_.scriptPath), script_);
    }

    // Once the engine is assembled: whether a stop is drawn at the start or by a script line.
    void judgeWith(const std::vector<tool::RenderScriptEvent>& events, const RenderEngine& e) {
        const auto& switches = e.assembly->wiring().routing.switches;
        bool stopDrawn = e.assembly->stopsOn() > 0;
        for (const tool::RenderScriptEvent& event : events) {
            if (event.kind == tool::RenderScriptEvent::Kind::Switch && event.on &&
                !switches[static_cast<std::size_t>(event.switchIndex)].coupler)
                stopDrawn = true;
            // A setter line may draw stops.
            if (event.kind == tool::RenderScriptEvent::Kind::Setter ||
                event.kind == tool::RenderScriptEvent::Kind::SetterLoad)
                stopDrawn = true;
        }
        if (stopDrawn) return;
        std::cerr << notes::kNoStopDrawn << " (a script line \"stop <id> on @0ms\" draws one)\n";
        notes::NoteTally all = pieceTally_;
        all += script_;
        all.noStopDrawn();
        std::string subject = r_.withMidi ? shownName(r_.midiPath) : std::string();
        if (script_.notes > 0) subject += (subject.empty() ? "" : " and ") + shownName(r_.scriptPath);
        if (all.notes > 0) judge(subject, all);
    }

private:
    void judge(const std::string& subject, const notes::NoteTally& tally) const {
        const notes::NoteVerdict verdict = notes::judgeNotes(subject, tally, routes_);
        if (verdict.refused) throw std::runtime_error(verdict.text + "; " + notWritten(r_));
        if (!verdict.text.empty()) std::cerr << verdict.text << '\n';
    }

    const RenderRequest& r_;
    const notes::NoteRoutes routes_;
    std::optional<midifile::MidiScore> piece_;
    notes::NoteTally pieceTally_;
    notes::NoteTally script_;
};

int runRender(const tool::Args& given) {
    // A termination signal ends the render as a failure (between ranks as the samples load, between
    // blocks as it renders), so that its unfinished file goes.
    RenderRequest r;
    tool::Args args = given;
    const tool::StatedMemory statedMemory(args);
    readRenderRequest(args, r);
    // The block size and length depend on the rate, which the samples fix when neither --rate nor
    // the test tones do: a bad --frames or --seconds is refused before the samples load if it can.
    const bool rateKnown = r.askedRate != 0 || !r.fakeJob.empty();
    RenderTiming timing;
    if (rateKnown) timing = renderTiming(r, renderRate(r, nullptr));
    RenderSampleAccess access;
    openSampleAccess(r, access);
    program::OrganOfRun organOfRun = readRenderOrgan(r);
    const organ::Organ& organ = *organOfRun.organ;
    const std::int32_t rateBeforeLoading = rateKnown ? static_cast<std::int32_t>(renderRate(r, nullptr))
                                                     : program::pieceRateBeforeLoading(organ, r.options);
    // Every document the render names is read and checked before the slow part, and what it plays
    // is what was read here: the MIDI file and its notes, the logic against the organ, and the
    // script with the profiles it loads. A damaged or refused file loses no time.
    RenderNotes notes(r, organ, rateBeforeLoading);
    std::unique_ptr<logic::LogicRuntime> checkedLogic;
    if (r.withLogic) checkedLogic = program::readLogicOfRun(organOfRun, r.logicPath);
    const std::vector<std::filesystem::path> renderInputs = {r.organPath, r.logicPath, r.scriptPath, r.midiPath,
                                                             r.container};
    const RenderScriptText scriptText =
        checkRenderScript(r, organOfRun, rateBeforeLoading, renderInputs, checkedLogic.get());
    checkedLogic.reset();
    if (r.withScript) notes.judgeScript(scriptText.events);
    // Before the slow part: an output that would overwrite one of the render's inputs, or that its
    // write would refuse for any other reason (a folder in its place, a folder that is not there). A
    // pipe or a device is opened now and held for the write: a FIFO that no program reads is refused
    // now, by name, rather than after the load (or waited on for ever).
    tool::refuseWritingAnInput("--out", r.outPath, renderInputs, organ, r.sampleRoot, &organOfRun.document);
    if (const std::string why = platform::outputRefusal(r.outPath, {platform::OutputWay::fileOrDevice}); !why.empty())
        throw std::runtime_error("--out " + shownName(r.outPath) + ": " + why);
    const std::unique_ptr<tool::OrganPipeSamples> loaded = loadRecordings(r, organOfRun);
    const std::uint32_t rate = renderRate(r, loaded.get());
    if (!rateKnown) timing = renderTiming(r, rate);
    notes.refuseOverlong(static_cast<std::int32_t>(rate));

    RenderEngine e;
    assembleRenderEngine(r, rate, organOfRun, organOfRun.logic, loaded.get(), e);
    const std::vector<tool::RenderScriptEvent> script = readRenderEvents(r, scriptText, e, notes.piece());
    notes.judgeWith(script, e);
    double seconds = timing.seconds;
    std::uint64_t lastMs = script.empty() ? 0 : script.back().timeMs;
    if (!e.piece.events.empty()) lastMs = std::max(lastMs, e.piece.lengthFrames * 1000 / rate);
    if (!r.limited) seconds = static_cast<double>(lastMs + 1000) / 1000.0;
    const auto totalFrames = static_cast<std::uint64_t>(std::llround(seconds * rate));
    tool::refuseRenderLength(totalFrames, timing.frames, rate, r.limited);

    tool::FloatWavFile wav(r.outPath, rate);
    ScriptPlayer player(r, script, scriptText, e);
    const std::uint64_t failures = renderBlocks(r, e, player, wav, timing.frames, totalFrames);
    finishRender(r, e, wav, totalFrames, failures);
    return 0;
}

const tool::Registration renderRegistration{
    "render", kRenderUsage, runRender,
    "play a key script or MIDI file through the voice engine offline into a float WAV file", kRenderHelp};

}  // namespace
