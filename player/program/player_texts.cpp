/*
 * Builds the texts that tell a user what the player accepts and what a run will do. The usage is a
 * fixed literal, while the other functions assemble a string from the options and states handed to
 * them and keep nothing between calls. The two mode lines both turn on the midiOnly flag, one as a
 * sentence for a reader, the other as key=value fields joined by "; ". Values that other threads
 * may change are loaded once, while the line is built.
 */
#include "player/program/player_texts.h"

namespace sonnarius::program {

// Adjacent literals join into one string, so each line carries its own line break and indent. The
// limits in it, such as 1024..131072, are typed by hand and tied to no constant: a changed limit
// has to be changed here too.
std::string playerUsage() {
    return "usage: SonnariusPerfHost ROOT MIDI API DRIVER MODE WORKERS RAM [OPTION...]\n"
           "  ROOT     sample root folder\n"
           "  MIDI     MIDI input device index (negative: the first device)\n"
           "  API      asio, wasapi, mme, or any other word for the default output\n"
           "  DRIVER   driver index of the asio output\n"
           "  MODE     midionly (plays midibench= once and ends) or any other word to play MIDI input\n"
           "           until SIGINT, SIGTERM, SIGHUP, SIGQUIT or another signal that would end it\n"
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

std::string asioStatusText(const std::string& output, bool midiInput) {
    return "ASIO: " + output + (midiInput ? " (MIDI + Maus)" : " (Maus)");
}

std::string modeLine(const RunOptions& o, bool windowed) {
    // A missing word goes without quotes, so it cannot be taken for a word that was typed.
    const std::string word = o.modeWord.empty() ? std::string("(none given)") : "'" + o.modeWord + "'";
    // Returning here means that neither the window nor the piece timing options affect the
    // midionly sentence.
    if (o.midiOnly) return "mode " + word + ": plays midibench=" + o.midiBenchFile + " once, then ends";
    std::string line = "mode " + word + ": plays MIDI input live until " +
                       (windowed ? std::string("the window is closed or Ctrl-C") : std::string("Ctrl-C"));
    if (!o.midiBenchFile.empty()) line += "; midibench= is not played (the mode that plays it is 'midionly')";
    // Accepted on every line, but only the piece of midionly is timed by them: said, not dropped.
    if (!o.pieceTimingGiven.empty()) {
        std::string given;
        // The separator depends on what is already joined, so the first option gets none: a=1 and
        // b=2 give "a=1, b=2", followed by "are"; a=1 alone is followed by "is".
        for (const std::string& option : o.pieceTimingGiven) given += (given.empty() ? "" : ", ") + option;
        line += "; " + given + (o.pieceTimingGiven.size() == 1 ? " is" : " are") +
                " not applied (they time the piece of mode 'midionly')";
    }
    return line;
}

std::string startLogModeLine(const RunOptions& o, const RunState& state, const samples::SampleReadOptions& reads,
                             const snstream::StreamSettings& stream) {
    // Returns a plain character pointer, which is why the lines using it wrap their left-hand text
    // in std::string: two pointers cannot be added.
    const auto flag = [](bool b) { return b ? "1" : "0"; };
    std::string line = "mode=";
    line += o.midiOnly ? "midionly" : "play";
    line += "; midi_file_configured=";
    // The && binds before the ?:, so "yes" needs both conditions. In play mode the field is "no"
    // whatever the state holds.
    line += o.midiOnly && state.midiFileConfigured.load() ? "yes" : "no";
    line += "; asio=";
    line += o.asio ? "yes" : "no";
    line += std::string("; waxhandles=") + flag(reads.waxHandles);
    line += std::string("; waxcrypto=") + flag(reads.waxCrypto);
    line += "; waxdirecthandles=" + std::to_string(reads.waxDirectHandles);
    line += "; iobatch=" + std::to_string(stream.ioBatch);
    line += "; waxblockcache_requested=" + std::to_string(reads.waxBlockCacheAsked);
    line += std::string("; waxdirect_requested=") + flag(reads.waxDirectAsked);
    // What was asked for and what is in force are separate fields and may differ; this one is the
    // value at the moment of the call.
    line += std::string("; waxdirect_active_during_startup=") + flag(reads.waxDirect.load());
    return line;
}

}  // namespace sonnarius::program
