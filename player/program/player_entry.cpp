#include "player/program/player_entry.h"

#include <algorithm>
#include <cstdio>

#include "common/number_text.h"
#include "platform/address_space.h"
#include "player/pages/stream_service.h"
#include "player/program/command_line.h"
#include "player/program/player_run.h"
#include "player/program/start_steps.h"

namespace sonnarius::program {

namespace {

constexpr int kAllocatorArenas = 4;

// Through the locale-free formatter: a window may have set a decimal-comma locale.
std::string msPerAudioSecond(std::uint64_t cpuNs, double audioSeconds) {
    return formatFixed(audioSeconds > 0 ? static_cast<double>(cpuNs) / 1e6 / audioSeconds : 0.0, 1);
}

std::string permilleAsPercent(std::uint64_t permille) {
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + " %";
}

}  // namespace

std::string playSummaryText(const PlaySummary& s) {
    std::string t;
    t += "output: " + s.output + "\n";
    const double seconds = s.sampleRate == 0 ? 0.0 : static_cast<double>(s.frames) / s.sampleRate;
    char played[64];
    std::snprintf(played, sizeof played, "%.1f", seconds);
    t += std::string("played seconds: ") + played + (s.scheduleEnded ? " (the MIDI file's end)" : "") + "\n";
    t += "stereo voices peak: " + std::to_string(s.peakStereoVoices) + "\n";
    t += "active slots peak: " + std::to_string(s.peakActiveSlots) + "\n";
    t += "dsp load average: " + permilleAsPercent(s.callbacks == 0 ? 0 : s.loadSumPermille / s.callbacks) + "\n";
    t += "dsp load max: " + permilleAsPercent(s.loadMaxPermille) + "\n";
    t += "misses: " + std::to_string(s.misses) + "\n";
    if (!s.unreadableFiles.empty()) t += s.unreadableFiles + "\n";
    t += "late events: " + std::to_string(s.lateEvents) + "\n";
    t += std::string(s.dropoutName) + ": " + std::to_string(s.dropouts) + "\n";
    t += "stolen: " + std::to_string(s.stolen) + "\n";
    t += "refused: " + std::to_string(s.rejected) + "\n";
    t += "failed blocks: " + std::to_string(s.failedBlocks) + "\n";
    t += "io cpu ms per audio second: page workers " + msPerAudioSecond(s.pageWorkerCpuNs, seconds) + ", manager " +
         msPerAudioSecond(s.managerCpuNs, seconds) + ", chunk workers " +
         msPerAudioSecond(s.chunkWorkerCpuNs, seconds) + "\n";
    if (s.pieceStream) {
        const auto& d = *s.pieceStream;
        const auto three = [&d](std::size_t at) {
            return std::to_string(d[at]) + "/" + std::to_string(d[at + 1]) + "/" + std::to_string(d[at + 2]);
        };
        t += "page stream during the piece (R0/R1/R2): release misses " + three(0) + ", requests " + three(3) +
             ", loads " + three(6) + "; reload misses " + std::to_string(d[9]) + ", misses " + std::to_string(d[10]) +
             ", late look-ahead " + std::to_string(d[11]) + "\n";
    }
    if (!s.recordPath.empty() && s.recordDiscarded) {
        t += "recording: " + s.recordPath + " (nothing was played; no file written)\n";
    } else if (!s.recordPath.empty()) {
        t += "recording: " + s.recordPath + " (" + std::to_string(s.recordedFrames) + " frames, " +
             std::to_string(s.droppedFrames) + " dropped)\n";
    }
    return t;
}

std::string resolveMidiRouting(const organ::Organ& organ, RunOptions& o) {
    const std::int32_t fallback = organ.manuals.count(2) != 0 ? 2 : organ.manuals.begin()->first;
    if (std::all_of(o.midiMap.begin(), o.midiMap.end(), [](std::int32_t m) { return m == 0; })) o.midiMap[0] = fallback;
    if (organ.manuals.count(o.midiManual) == 0) o.midiManual = fallback;
    for (std::size_t channel = 0; channel < o.midiMap.size(); ++channel) {
        const std::int32_t manual = o.midiMap[channel];
        if (manual == 0 || organ.manuals.count(manual) != 0) continue;
        std::string manuals;
        for (const auto& [id, m] : organ.manuals) manuals += (manuals.empty() ? "" : ", ") + std::to_string(id);
        const std::string pair = std::to_string(channel + 1) + ":" + std::to_string(manual);
        return "midimap refers to unknown organ manual " + std::to_string(manual) + ": the pair " + pair +
               " maps MIDI channel " + std::to_string(channel + 1) + " to it; the organ's manuals are " + manuals;
    }
    return {};
}

std::string playerUsage() {
    return "usage: SonnariusPerfHost ROOT MIDI API DRIVER MODE WORKERS RAM [OPTION...]\n"
           "  ROOT     sample root folder\n"
           "  MIDI     MIDI input device index (negative: the first device)\n"
           "  API      asio, wasapi, mme, or any other word for the default output\n"
           "  DRIVER   driver index of the asio output\n"
           "  MODE     midionly (plays midibench= once and ends) or any other word to play MIDI input\n"
           "           until SIGINT or SIGTERM\n"
           "  WORKERS  render workers: a number or auto\n"
           "  RAM      mainstream, mainram or allram\n"
           "Options from the eighth argument on, as key=value, for example:\n"
           "  organjson=PATH logicjson=PATH record=PATH.wav midibench=FILE.mid samplekeyfile=PATH\n"
           "  audiodevice=PCM (the ALSA device of wasapi and the inline output) asiodriver=JACK cache=MiB poly=N\n"
           "  container=FILE.snorg streammode=auto|0..4 streambudget=MiB streamio=N streamgrace=MS (chunk streaming)\n"
           "  fullram=1 fullramlimit=MiB (1024..131072; another value is brought into that range, with a\n"
           "  warning) ramlimit=MiB bandsout=PATH qualityout=PATH derivedout=PATH (export and end)\n"
           "  mididsp=full|normal: full (midionly's default) starts every pipe from a record 17 cents sharp,\n"
           "  at gain 0.7 and through a 2600 Hz low-pass; each pipe's own voicing replaces it before the\n"
           "  first note, so the two record the same unless moddsp=0, where every voice plays that record\n"
           "  window=0 (no main window even with a display; without one the player runs headless)\n"
           "  sntool options ARG... prints what every option of a command line sets.\n"
           "  startupread= has no effect here: the startup cache is read whole, as its authentication needs.\n"
           "Numbers are read as far as they form one (loopleadms=150.9 is 150, with a warning naming the\n"
           "text left); an unsigned option's leading minus wraps to its upper limit (ioworkers=-2 is 16).\n"
           "forcefilter= takes the whole words lp, tone, presence and bp. An argument no option knows, or a\n"
           "value not taken as written, is named in a warning on standard error and in the start log, and\n"
           "the start goes on. midimap= takes CHANNEL:MANUAL pairs of whole numbers, channels 1..16.\n"
           "The startup cache lies in $XDG_CACHE_HOME/Sonnarius, else ~/.cache/Sonnarius.\n"
           "The content key may also come from the environment variable SONNARIUS_SAMPLE_KEY.\n";
}

std::string startLogModeLine(const RunOptions& o, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream) {
    const auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string line = "mode=";
    line += o.midiOnly ? "midionly" : "play";
    line += "; midi_file_configured=";
    line += o.midiOnly && state.midiFileConfigured.load() ? "yes" : "no";
    line += "; asio=";
    line += o.asio ? "yes" : "no";
    line += std::string("; waxhandles=") + flag(reads.waxHandles);
    line += std::string("; waxcrypto=") + flag(reads.waxCrypto);
    line += "; waxdirecthandles=" + std::to_string(reads.waxDirectHandles);
    line += "; iobatch=" + std::to_string(stream.ioBatch);
    line += "; waxblockcache_requested=" + std::to_string(reads.waxBlockCacheAsked);
    line += std::string("; waxdirect_requested=") + flag(reads.waxDirectAsked);
    line += std::string("; waxdirect_active_during_startup=") + flag(reads.waxDirect.load());
    return line;
}

int runPlayer(std::span<const std::string> args, PlayerEnvironment& env) {
    if (const StartEnd end = answerHelpOrMalformed(args, env.out)) return *end;
    // The player's threads share a few allocator heaps: one per thread would reserve 64 MiB of
    // address space each (over a GiB for the I/O and render threads), which a memory limit
    // (ulimit -v) counts in full. Nothing allocates on the audio path, so they seldom meet.
    platform::limitAllocatorArenas(kAllocatorArenas);
    snstream::setStreamDefaults();
    // The comparison runs the player twice as child processes and ends; nothing else of the
    // start happens here.
    if (asksForMidiDspComparison(args)) return compareMidiDsp(args, env);
    PlayerStart start(env);
    if (const StartEnd end = readPlayerCommandLine(args, start)) return *end;
    if (const StartEnd end = mountSampleContainer(start)) return *end;
    if (const StartEnd end = readOrganProject(start)) return *end;
    if (const StartEnd end = bindRunSettings(start)) return *end;
    if (const StartEnd end = planSampleLoading(start)) return *end;
    if (const StartEnd end = checkRunFiles(start)) return *end;
    beginStartLog(start);
    openMidiInput(start);
    PlayerRun run(env);
    startAids(start, run);
    startAudioWorker(start, run);  // loads the organ, opens the output and plays
    waitForRunEnd(start, run);
    return shutDownAndSave(start, run);
}

}  // namespace sonnarius::program
