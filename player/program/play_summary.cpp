/*
 * Formats a run's figures into text. playSummaryText builds the report line by line from one
 * PlaySummary, with small formatters for load, clipping, output periods and CPU time. The
 * functions keep no state between calls, and a rate, callback count or duration of zero is caught
 * before it divides.
 */
#include "player/program/play_summary.h"

#include <cmath>
#include <cstdio>

#include "common/number_text.h"
#include "common/shown_name.h"
#include "player/audio/output_counters.h"

namespace sonnarius::program {

namespace {

// Through the locale-free formatter: a window may have set a decimal-comma locale.
std::string msPerAudioSecond(std::uint64_t cpuNs, double audioSeconds) {
    // Nanoseconds to milliseconds, then per second played: 250,000,000 ns over 100 s gives "2.5".
    // A run without audio gives "0.0" instead of dividing by zero.
    return formatFixed(audioSeconds > 0 ? static_cast<double>(cpuNs) / 1e6 / audioSeconds : 0.0, 1);
}

std::string permilleAsPercent(std::uint64_t permille) {
    // Split with integers, so no locale is involved: 1234 gives "123.4 %" and 7 gives "0.7 %".
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + " %";
}

// "JACK / 48000 Hz / 128 frames (from 256 frames, then 1024 frames until the device's period
// changed)": every period the output played at.
std::string outputLine(const PlaySummary& s) {
    if (s.earlierPeriods.empty()) return s.output;
    std::string periods;
    for (const std::int32_t frames : s.earlierPeriods)
        periods += (periods.empty() ? "" : ", then ") + std::to_string(frames) + " frames";
    return s.output + " (from " + periods + " until the device's period changed)";
}

// Why a benchmark ended where it did: midiend= or the file's own end.
std::string scheduleEnd(const PlaySummary& s) {
    if (!s.scheduleEnded) return {};
    // A midiEndSeconds of 0 or less counts as no end set, and the file's own end is named instead.
    if (s.midiEndSeconds > 0) return " (the end set by midiend=" + formatGeneral(s.midiEndSeconds, 10) + ")";
    return " (the MIDI file's end)";
}

}  // namespace

std::string clippingText(std::uint64_t clippedSamples, float peak) {
    std::string t = std::to_string(clippedSamples) + (clippedSamples == 1 ? " clipped sample" : " clipped samples");
    // Written as not greater than zero, so that NaN also ends here; log10 below needs a positive
    // peak.
    if (!(peak > 0.0f)) return t + ", peak 0 (silence)";
    double db = 20.0 * std::log10(static_cast<double>(peak));
    // Values this small would print as 0.0 anyway; a true zero also keeps the "+" off. A peak of
    // 0.5 gives -6.0, one of 1.0 gives 0.0.
    if (std::fabs(db) < 0.05) db = 0.0;  // no "-0.0"
    return t + ", peak " + formatFixed(peak, 3) + " (" + (db > 0 ? "+" : "") + formatFixed(db, 1) + " dBFS)";
}

std::string playedTimeText(std::uint64_t ns) {
    // Cut off, not rounded: 59.96 s is 599 tenths and shows as "59.9 s", so the seconds form never
    // reaches "60.0 s".
    const std::uint64_t tenths = ns / 100'000'000;
    if (tenths < 600) return formatFixed(static_cast<double>(tenths) / 10.0, 1) + " s";
    const std::uint64_t seconds = ns / 1'000'000'000;
    const auto twoDigits = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + twoDigits(seconds % 60) + " s";
    // 3725 s gives "1 h 02 min 05 s": the largest unit stands unpadded and the lower ones take two
    // digits.
    return std::to_string(seconds / 3600) + " h " + twoDigits(seconds / 60 % 60) + " min " + twoDigits(seconds % 60) +
           " s";
}

std::string laterFailureText(const std::string& reason, std::uint64_t playingNs) {
    return reason + " after " + playedTimeText(playingNs) + " of playing";
}

std::string piecePlayedText(std::uint64_t playedFrames, std::uint64_t lengthFrames, std::uint32_t sampleRate) {
    // A rate of 0 is replaced by 1 so that the division stays finite; the text then shows frames
    // as if they were seconds.
    const double rate = sampleRate == 0 ? 1.0 : static_cast<double>(sampleRate);
    return formatFixed(static_cast<double>(playedFrames) / rate, 1) + " s of " +
           formatFixed(static_cast<double>(lengthFrames) / rate, 1) + " s played";
}

std::string pieceProgressText(std::uint64_t playedFrames, std::uint64_t lengthFrames, std::uint32_t sampleRate) {
    return "piece: " + piecePlayedText(playedFrames, lengthFrames, sampleRate);
}

std::string playSummaryText(const PlaySummary& s) {
    std::string t;
    t += "output: " + outputLine(s) + "\n";
    // A rate of 0 makes this 0, and msPerAudioSecond then reports 0.0 for the three worker
    // figures.
    const double seconds = s.sampleRate == 0 ? 0.0 : static_cast<double>(s.frames) / s.sampleRate;
    char played[64];
    std::snprintf(played, sizeof played, "%.1f", seconds);
    t += std::string("played seconds: ") + played + scheduleEnd(s) + "\n";
    t += "stereo voices peak: " + std::to_string(s.peakStereoVoices) + "\n";
    t += "active slots peak: " + std::to_string(s.peakActiveSlots) + "\n";
    // The mean over the callbacks, in whole permille: a sum of 1000 over 3 callbacks is 333 and
    // prints "33.3 %".
    t += "dsp load average: " + permilleAsPercent(s.callbacks == 0 ? 0 : s.loadSumPermille / s.callbacks) + "\n";
    t += "dsp load max: " + permilleAsPercent(s.loadMaxPermille) + "\n";
    t += "misses: " + std::to_string(s.misses) + "\n";
    if (!s.unreadableFiles.empty()) t += s.unreadableFiles + "\n";
    t += "late events: " + std::to_string(s.lateEvents) + "\n";
    if (!s.midiNotes.empty()) t += s.midiNotes + "\n";
    t += audio::dropoutsText(s.dropoutName, s.dropouts, s.lateOrSilentNs) + "\n";
    t += "stolen: " + std::to_string(s.stolen) + "\n";
    t += "refused: " + std::to_string(s.rejected) + "\n";
    t += "failed blocks: " + std::to_string(s.failedBlocks) + "\n";
    t += "clipping: " + clippingText(s.clippedSamples, s.peak) +
         (s.clippedSamples > 0 ? "; the mix went past full scale: lower the perspective mixer's levels" : "") + "\n";
    t += "io cpu ms per audio second: page workers " + msPerAudioSecond(s.pageWorkerCpuNs, seconds) + ", manager " +
         msPerAudioSecond(s.managerCpuNs, seconds) + ", chunk workers " +
         msPerAudioSecond(s.chunkWorkerCpuNs, seconds) + "\n";
    if (s.pieceStream) {
        const auto& d = *s.pieceStream;
        // Joins three neighbouring counters, for R0, R1 and R2: three(3) reads d[3] to d[5]. The
        // order of the array is therefore part of this text, and whoever fills it must keep the
        // two in step.
        const auto three = [&d](std::size_t at) {
            return std::to_string(d[at]) + "/" + std::to_string(d[at + 1]) + "/" + std::to_string(d[at + 2]);
        };
        t += "page stream during the piece (R0/R1/R2): release misses " + three(0) + ", requests " + three(3) +
             ", loads " + three(6) + "; reload misses " + std::to_string(d[9]) + ", misses " + std::to_string(d[10]) +
             ", late look-ahead " + std::to_string(d[11]) + "\n";
    }
    const std::string asked = shownName(s.recordPath);
    // The frames of the file, those played that it lacks, and where it is silence.
    const std::string counts = std::to_string(s.recordedFrames) + " frames, " + std::to_string(s.droppedFrames) +
                               " dropped" + (s.recordGaps.empty() ? "" : "; " + s.recordGaps);
    // The branches go from the more particular outcomes to the plain one and the first match wins.
    // recordCut stands before the recordKeptAt test because a cut take may have a kept file too,
    // and would otherwise be reported without its failed write.
    if (!s.recordPath.empty() && s.recordDiscarded) {
        t += "recording: " + asked + " (nothing was played; no file written)\n";
    } else if (!s.recordLostAt.empty()) {
        t += "recording: " + asked + " lost (" + std::to_string(s.recordedFrames) + " frames were written into " +
             shownName(s.recordLostAt) + ", which was removed while the run played; no file holds them)\n";
    } else if (s.recordCut) {
        // The path keeps what it held: only the take's own file, when there is one, is named.
        t += s.recordKeptAt.empty()
                 ? "recording: " + asked + " not written (" + counts + "; a write failed and nothing of it is kept)\n"
                 : "recording: " + shownName(s.recordKeptAt) + " (" + counts + "; cut short by a failed write, " +
                       asked + " was not written)\n";
    } else if (!s.recordKeptAt.empty()) {
        t += "recording: " + shownName(s.recordKeptAt) + " (" + counts + "; it could not take the place of " + asked +
             ")\n";
    } else if (!s.recordPath.empty()) {
        t += "recording: " + asked + " (" + counts + ")\n";
    }
    return t;
}

}  // namespace sonnarius::program
