/*
 * Checks the German text of the player's status window, the labels and gains of the mixer sliders,
 * and the number formatting under them. playing() returns one filled set of figures, and the
 * status tests change a few fields of a fresh copy before comparing the whole text, its start or
 * its end. The figures thus pass from raw bytes, permille and milliseconds through statusText to
 * the finished words. The startup cache test goes further back and builds its figures from a
 * loading outcome, so that window and loading report are compared from one source.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "player/base/window_words.h"
#include "player/loading/startup_cache_session.h"
#include "player/program/organ_play.h"
#include "player/windows/mixer_slider.h"
#include "player/windows/status_text.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {
namespace {

// kPlaying is written out by hand from these values, so a change here needs the same change there.
// The benchmark and failure fields are left at their defaults, which keeps the counters on show.
StatusFigures playing() {
    StatusFigures f;
    f.workers = 3;
    f.voices = 12;
    f.poolSlots = 4096;
    f.peak = 40;
    f.stolen = 1;
    f.rejected = 2;
    f.midiDrops = 3;
    // Permille gives the window its one decimal without a float: 125 is shown as 12,5 % and 901 as
    // 90,1 %.
    f.dspLoadPermille = 125;
    f.dspLoadMaxPermille = 901;
    f.cacheBytes = 3u * 1048576u + 524288u;  // 3.5 MiB rounds to 4
    f.cacheEffectiveMiB = 2048;
    f.evicted = 5;
    f.misses = 6;
    f.pinnedBytes = 10u * 1048576u;
    f.activeMainBytes = 1048576;
    f.evictableBytes = 0;
    f.releaseBytes = 2u * 1048576u;
    f.stereoVoices = 7;
    // fadeAtPercent is a share of this limit, not of the voices now sounding: 250 × 90.2 / 100 =
    // 225.5.
    f.polyLimit = 250;
    f.stereoPeak = 9;
    f.fadeAtPercent = 90.2;  // 225.5 → 226
    f.tailFadeMs = 40;
    f.startupCacheLoading = false;
    f.startupCache = "loaded";
    f.startupCacheGiB = 1.234;
    f.loadSeconds = 2.5;
    return f;
}

// Five lines with no newline after the last one, which the ends_with checks below rely on.
// Thousands are grouped with a point (4.096) and decimals follow a comma.
const std::string kPlaying =
    "Render-Threads: 3 | Stimmen: 12/4.096 | Spitze: 40 | Gestohlen: 1 | Abgewiesen: 2 | MIDI verworfen: 3 | DSP: 12,5 % "
    "(max 90,1 %)\n"
    "Cache: 4 / 2.048 MiB | Verdrängt: 5 | Fehlzugriffe: 6\n"
    "Festgehalten 10 | Aktiv Haupt 1 | Verdrängbar 0 | Ausklang 2 MiB\n"
    "Stereostimmen: 7/250 (Spitze 9, Ausblenden ab 226, 40 ms nur Ausklänge)\n"
    "Start-Cache: geladen | 1,23 GiB | Laden 2,50 s";

TEST(StatusText, CountersStereoVoicesAndTheStartUpCache) {
    EXPECT_EQ(statusText(playing()), kPlaying);
    StatusFigures loading = playing();
    // startupCache still says "loaded" in this copy, so the loading flag has to win over it and
    // also drop the size and the load time from the line.
    loading.startupCacheLoading = true;
    EXPECT_TRUE(statusText(loading).ends_with("nur Ausklänge)\nStart-Cache: wird geladen"));
    StatusFigures rebuilt = playing();
    rebuilt.startupCache = "rebuilt (no cache file)";
    EXPECT_TRUE(statusText(rebuilt).ends_with("Start-Cache: neu erstellt (keine Cache-Datei) | 1,23 GiB | Laden 2,50 s"))
        << statusText(rebuilt);
}

// The window's startup cache line says what the loading's status line and start log said, from the
// same words in its own language: a cache that was off (a settings folder that cannot be used) read
// "loaded | 0.00 GiB" here while the start log said it was off, and then "aus (the settings folder
// ...)".
TEST(StatusText, TheStartupCacheLineSaysWhatTheLoadingSaid) {
    using sonnarius::loading::StartupCacheOutcome;
    StartupCacheOutcome hit;
    hit.state = "hit";
    // 2^29 bytes are half a GiB, hence 0,50 GiB below; 2^30 bytes give 1,00 GiB.
    hit.fileBytes = 1ull << 29;
    StartupCacheOutcome rebuilt;
    rebuilt.state = "rebuilt";
    rebuilt.rebuildReason = "made for another organ: Demo 44 in /organs/demo44";
    rebuilt.fileBytes = 1ull << 30;
    StartupCacheOutcome off;
    // No state and no file size are set here: the reason alone has to turn the line to "aus", and
    // the GiB part is then left out.
    off.offReason =
        "the settings folder /x/Sonnarius (from XDG_CONFIG_HOME) cannot be used: /x is a regular file, not a folder";
    const struct {
        StartupCacheOutcome outcome;
        const char* line;
    } cases[] = {
        {hit, "Start-Cache: geladen | 0,50 GiB | Laden 2,50 s"},
        {rebuilt,
         "Start-Cache: neu erstellt (für eine andere Orgel erstellt: Demo 44 in /organs/demo44) | 1,00 GiB | Laden "
         "2,50 s"},
        {off,
         "Start-Cache: aus (der Einstellungsordner /x/Sonnarius (laut XDG_CONFIG_HOME) ist nicht nutzbar: /x ist eine "
         "reguläre Datei, kein Ordner) | Laden 2,50 s"},
    };
    for (const auto& c : cases) {
        StatusFigures f = playing();
        // The load time goes in as milliseconds and comes out as seconds: 2500 becomes 2.5, shown
        // as 2,50 s.
        const sonnarius::program::LinkedRunFigures linked = sonnarius::program::linkedRunFigures(c.outcome, 2500);
        f.startupCache = linked.startupCache;
        f.startupCacheGiB = linked.startupCacheGiB;
        f.loadSeconds = linked.loadSeconds;
        const std::string text = statusText(f);
        // The newline in front ties the match to the start of a line, so stray text before
        // "Start-Cache" fails too.
        EXPECT_TRUE(text.ends_with(std::string("\n") + c.line)) << text;
        // The loading's own status line ("Loaded ... | startup cache: <text>") gives the same state
        // and reason, which the window says in its words.
        const std::string said = sonnarius::loading::StartupCacheSession::statusText(c.outcome);
        // The closing " |" makes the whole reason count: a translation cut short in the window
        // would not be followed by the separator.
        EXPECT_NE(text.find("Start-Cache: " + sonnarius::base::windowWords(said) + " |"), std::string::npos) << text;
    }
}

TEST(StatusText, ABenchmarkStageReplacesTheCounters) {
    struct Case {
        std::int32_t stage;
        bool midi;
        std::string head;
    };
    // Stages count from 0 and are shown from 1, so stage 0 is 1/6. A MIDI piece adds a seventh
    // stage. A stage past the end stays on the last name: 9 without MIDI still reads 6/6, and 7
    // with MIDI reads 7/7 and adds that the CSV is written.
    for (const Case& c :
         {Case{0, false,
               "MESSUNG 1/6 kurzer Akkord | Render-Threads 3 | DSP Mittel 10,0 % max 20,5 % | Mix Mittel 1,2 % | "
               "Stimmen max 64\n"},
          Case{5, false, "MESSUNG 6/6 Ausklänge |"}, Case{9, false, "MESSUNG 6/6 Ausklänge |"},
          Case{6, true, "MESSUNG 7/7 MIDI-Stück |"},
          Case{7, true, "MESSUNG 7/7 MIDI-Stück | Render-Threads 3 | DSP Mittel 10,0 % max 20,5 % | Mix Mittel 1,2 % | "
                        "Stimmen max 64 | CSV geschrieben\n"}}) {
        StatusFigures f = playing();
        // In order: stage, MIDI flag, DSP mean and maximum in percent, mix mean in percent, most
        // voices. One decimal is shown, so 1.23 reads 1,2 %.
        f.bench = {c.stage, c.midi, 10.0, 20.5, 1.23, 64};
        const std::string text = statusText(f);
        EXPECT_TRUE(text.starts_with(c.head)) << text;
        // The measurement takes the place of the counters at the top, while the stereo voice line
        // still follows.
        EXPECT_NE(text.find("\nStereostimmen: 7/250"), std::string::npos);
    }
}

TEST(StatusText, FailuresWinOverEverythingElse) {
    StatusFigures f = playing();
    f.directReadError = 5;
    f.directReadFailures = 17;
    // The whole text is compared, so no counter or cache line may follow the failure.
    EXPECT_EQ(statusText(f),
              "DIREKTES WAX-LESEN FEHLGESCHLAGEN (errno 5): 17 Lesevorgänge fehlgeschlagen. Kein gepuffertes "
              "Ersatzlesen. Siehe SonnariusStart_v140.log");
    // The start log's failure, in the window's words.
    f.startupFailure = "Cannot open logicjson file: /x/logic.json does not exist";
    // The read failure is still set in f, which shows the order between the two: a failed start
    // hides it.
    EXPECT_EQ(statusText(f),
              "START FEHLGESCHLAGEN: Die Logikdatei (logicjson=) kann nicht geöffnet werden: /x/logic.json existiert "
              "nicht");
    EXPECT_EQ(directReadLogLine(5, 17), "DIRECT WAX I/O FAILED: errno 5, failed reads=17");
}

TEST(StatusText, ACommaLocaleChangesNoNumber) {
    const std::string before = statusText(playing());
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // into a string before the locale changes.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    // A setlocale call that fails leaves the locale as it was, so the skip has nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    const std::string after = statusText(playing());
    // The locale belongs to the whole process; left in place it would reach the tests that run
    // after this one.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(after, before);
}

TEST(MixerSlider, LevelsAndDelaysGiveGainsAndLabels) {
    struct Case {
        std::int32_t slider, value;
        std::string label;
    };
    // The slider index picks the unit: 0, 2 and 4 are levels in dB, with a plus sign even at zero,
    // while 1 and 5 are delays in ms.
    for (const Case& c : {Case{0, -6, "-6 dB"}, Case{2, 0, "+0 dB"}, Case{4, 6, "+6 dB"}, Case{0, -40, "-40 dB"},
                          Case{1, 0, "0 ms"}, Case{5, 50, "50 ms"}})
        EXPECT_EQ(mixerLabel(c.slider, c.value), c.label);
    // The gain is an amplitude factor, 10^(dB / 20): -6 dB gives 10^-0.3, about 0.501, and +6 dB
    // gives 10^0.3, about 1.9953.
    EXPECT_DOUBLE_EQ(mixerGain(0), 1.0);
    EXPECT_DOUBLE_EQ(mixerGain(-6), std::pow(10.0, -0.3));
    EXPECT_NEAR(mixerGain(6), 1.9953, 1e-4);
}

TEST(StatusText, WindowNumbersAreGermanAndRoundHalfAway) {
    EXPECT_EQ(windowNumber(0.0, 1), "0,0");
    EXPECT_EQ(windowNumber(12.345, 2), "12,35");  // nearest to the double 12.3450000000000006
    EXPECT_EQ(windowNumber(1e-320, 1), "0,0");     // subnormal
    EXPECT_EQ(windowNumber(1e300, 0).size(), 301u + 100u);  // 301 digits in 101 groups
    // Infinity has no digits to group or round, so a dash is shown.
    EXPECT_EQ(windowNumber(INFINITY, 1), "-");
    EXPECT_EQ(windowCount(15718), "15.718");
}

}  // namespace
}  // namespace sonnarius::windows
