#include "player/windows/status_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "player/base/window_words.h"
#include "player/program/status_posts.h"

namespace sonnarius::windows {
namespace {

constexpr double kMiB = 1048576.0;

std::string mib(std::uint64_t bytes) { return fixedDecimals(static_cast<double>(bytes) / kMiB, 0); }

std::string percent(std::uint32_t permille) { return fixedDecimals(permille / 10.0, 1); }

std::string counters(const StatusFigures& f) {
    using std::to_string;
    return "Render-Threads: " + to_string(f.workers) + " | Stimmen: " + to_string(f.voices) + "/" + to_string(f.poolSlots) +
           " | Spitze: " + to_string(f.peak) + " | Gestohlen: " + to_string(f.stolen) + " | Abgewiesen: " +
           to_string(f.rejected) + " | MIDI verworfen: " + to_string(f.midiDrops) + " | DSP: " +
           percent(f.dspLoadPermille) + "% (max " + percent(f.dspLoadMaxPermille) + "%)\nCache: " + mib(f.cacheBytes) +
           " / " + to_string(f.cacheEffectiveMiB) + " MiB | Verdrängt: " + to_string(f.evicted) + " | Fehlzugriffe: " +
           to_string(f.misses) + "\nFestgehalten " + mib(f.pinnedBytes) + " | Aktiv Haupt " + mib(f.activeMainBytes) +
           " | Verdrängbar " + mib(f.evictableBytes) + " | Ausklang " + mib(f.releaseBytes) + " MiB";
}

std::string benchmark(const StatusFigures& f) {
    const BenchmarkStageFigures& b = f.bench;
    const std::int32_t last = b.midiFile ? 6 : 5;
    const std::int32_t stage = std::clamp(b.stage, 0, last);
    return "MESSUNG " + std::to_string(stage + 1) + "/" + std::to_string(last + 1) + " " + benchmarkStageName(stage) +
           " | Render-Threads " + std::to_string(f.workers) + " | DSP Mittel " + fixedDecimals(b.dspAvgPercent, 1) +
           "% max " + fixedDecimals(b.dspMaxPercent, 1) + "% | Mix Mittel " + fixedDecimals(b.mixAvgPercent, 1) +
           "% | Stimmen max " + std::to_string(b.voicesMax) + (b.stage >= 7 ? " | CSV geschrieben" : "");
}

}  // namespace

std::string fixedDecimals(double value, int decimals) {
    if (!std::isfinite(value)) return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
    // The largest double has 309 integer digits.
    std::string buffer(320 + static_cast<std::size_t>(std::clamp(decimals, 0, 64)), '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      std::clamp(decimals, 0, 64));
    buffer.resize(result.ec == std::errc{} ? static_cast<std::size_t>(result.ptr - buffer.data()) : 0);
    return buffer;
}

std::string benchmarkStageName(std::int32_t stage) {
    static constexpr std::array<const char*, 7> kNames = {"kurzer Akkord",  "mittlerer Akkord", "voller Akkord",
                                                          "Akkordausklang", "schnelle Wiederholungen", "Ausklänge",
                                                          "MIDI-Stück"};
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
    if (f.directReadFailures > 0)
        return "DIREKTES WAX-LESEN FEHLGESCHLAGEN (errno " + std::to_string(f.directReadError) + "): " +
               std::to_string(f.directReadFailures) +
               " Lesevorgänge fehlgeschlagen. Kein gepuffertes Ersatzlesen. Siehe SonnariusStart_v140.log";
    std::string text = f.bench.stage >= 0 ? benchmark(f) : counters(f);
    const auto fadeAt =
        static_cast<std::uint64_t>(std::ceil(f.fadeAtPercent * static_cast<double>(f.polyLimit) / 100.0));
    text += "\nStereostimmen: " + std::to_string(f.stereoVoices) + "/" + std::to_string(f.polyLimit) + " (Spitze " +
            std::to_string(f.stereoPeak) + ", Ausblenden ab " + std::to_string(fadeAt) + ", " +
            std::to_string(f.tailFadeMs) + " ms nur Ausklänge)\n";
    if (f.startupCacheLoading) {
        text += "Start-Cache: wird geladen";
    } else {
        text += "Start-Cache: " + base::windowWords(f.startupCache);
        if (f.startupCacheGiB) text += " | " + fixedDecimals(*f.startupCacheGiB, 2) + " GiB";
        text += " | Laden " + fixedDecimals(f.loadSeconds, 2) + " s";
    }
    return text;
}

}  // namespace sonnarius::windows
