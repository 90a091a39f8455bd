/*
 * Builds the status line from one snapshot of figures and keeps no state of its own. Control picks
 * by urgency: a start-up failure replaces everything, then failed direct reads do, and otherwise a
 * benchmark or counter block comes first, followed by the stereo voice and start-up cache lines.
 * Small helpers turn bytes and permille into the units shown.
 */
#include "player/windows/status_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "player/base/window_words.h"
#include "player/program/status_posts.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {
namespace {

constexpr double kMiB = 1048576.0;

std::string mib(std::uint64_t bytes) { return windowNumber(static_cast<double>(bytes) / kMiB, 0); }

// Dividing by 10.0 keeps the tenth that an integer division would drop: 125 permille comes out as
// 12.5 percent.
std::string percent(std::uint32_t permille) { return windowQuantity(permille / 10.0, 1, "%"); }

std::string counters(const StatusFigures& f) {
    const auto count = [](std::uint64_t v) { return windowCount(v); };
    return "Render-Threads: " + std::to_string(f.workers) + " | Stimmen: " + count(f.voices) + "/" + count(f.poolSlots) +
           " | Spitze: " + count(f.peak) + " | Gestohlen: " + count(f.stolen) + " | Abgewiesen: " + count(f.rejected) +
           " | MIDI verworfen: " + count(f.midiDrops) + " | DSP: " + percent(f.dspLoadPermille) + " (max " +
           percent(f.dspLoadMaxPermille) + ")\nCache: " + mib(f.cacheBytes) + " / " + count(f.cacheEffectiveMiB) +
           " MiB | Verdrängt: " + count(f.evicted) + " | Fehlzugriffe: " + count(f.misses) + "\nFestgehalten " +
           mib(f.pinnedBytes) + " | Aktiv Haupt " + mib(f.activeMainBytes) + " | Verdrängbar " + mib(f.evictableBytes) +
           " | Ausklang " + mib(f.releaseBytes) + " MiB";
}

std::string benchmark(const StatusFigures& f) {
    const BenchmarkStageFigures& b = f.bench;
    // The last stage index is 6 with a MIDI file and 5 without. The clamp keeps the number and
    // name within that range, while the raw stage still decides the CSV note: stage 7 without a
    // MIDI file shows 6/6 together with the note.
    const std::int32_t last = b.midiFile ? 6 : 5;
    const std::int32_t stage = std::clamp(b.stage, 0, last);
    return "MESSUNG " + std::to_string(stage + 1) + "/" + std::to_string(last + 1) + " " + benchmarkStageName(stage) +
           " | Render-Threads " + std::to_string(f.workers) + " | DSP Mittel " + windowQuantity(b.dspAvgPercent, 1, "%") +
           " max " + windowQuantity(b.dspMaxPercent, 1, "%") + " | Mix Mittel " + windowQuantity(b.mixAvgPercent, 1, "%") +
           " | Stimmen max " + windowCount(b.voicesMax) + (b.stage >= 7 ? " | CSV geschrieben" : "");
}

}  // namespace

std::string benchmarkStageName(std::int32_t stage) {
    static constexpr std::array<const char*, 7> kNames = {"kurzer Akkord",  "mittlerer Akkord", "voller Akkord",
                                                          "Akkordausklang", "schnelle Wiederholungen", "Ausklänge",
                                                          "MIDI-Stück"};
    // Clamped again because this function is also callable from outside, where the index would
    // otherwise run past the seven names.
    return kNames[static_cast<std::size_t>(std::clamp(stage, 0, 6))];
}

std::string directReadLogLine(std::int32_t error, std::uint64_t failures) {
    return "DIRECT WAX I/O FAILED: errno " + std::to_string(error) + ", failed reads=" + std::to_string(failures);
}

std::string startupFailureText(const std::string& failure) {
    return base::windowWords(program::startupFailedStatus(failure));
}

std::string statusText(const StatusFigures& f) {
    if (f.startupFailure) return startupFailureText(*f.startupFailure);
    // Tested after the start-up failure, so that failure wins when both are set; either one hides
    // the counters entirely.
    if (f.directReadFailures > 0)
        return "DIREKTES WAX-LESEN FEHLGESCHLAGEN (errno " + std::to_string(f.directReadError) + "): " +
               std::to_string(f.directReadFailures) +
               " Lesevorgänge fehlgeschlagen. Kein gepuffertes Ersatzlesen. Siehe SonnariusStart_v140.log";
    std::string text = f.bench.stage >= 0 ? benchmark(f) : counters(f);
    // The percentage of the voice limit is rounded up to a whole voice: 85 percent of 250 is 212.5
    // and shows as 213.
    const auto fadeAt =
        static_cast<std::uint64_t>(std::ceil(f.fadeAtPercent * static_cast<double>(f.polyLimit) / 100.0));
    text += "\nStereostimmen: " + windowCount(f.stereoVoices) + "/" + windowCount(f.polyLimit) + " (Spitze " +
            windowCount(f.stereoPeak) + ", Ausblenden ab " + windowCount(fadeAt) + ", " +
            std::to_string(f.tailFadeMs) + " ms nur Ausklänge)\n";
    if (f.startupCacheLoading) {
        text += "Start-Cache: wird geladen";
    } else {
        text += "Start-Cache: " + base::windowWords(f.startupCache);
        // The size is left out when there is no value, whereas the load time follows in either
        // case.
        if (f.startupCacheGiB) text += " | " + windowNumber(*f.startupCacheGiB, 2) + " GiB";
        text += " | Laden " + windowNumber(f.loadSeconds, 2) + " s";
    }
    return text;
}

}  // namespace sonnarius::windows
