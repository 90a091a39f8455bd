/*
 * Checks the strip shown during a measurement series, from its geometry to its German text.
 * Placement and layout are computed from plain numbers, and the click test works on the layout's
 * result, so the drawn button and the clickable column come from the same rectangles. Colour, main
 * line and progress text are all derived from one Status, which most tests take from a shared
 * running state and then alter. No window is opened.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "player/windows/series_banner_layout.h"

namespace sonnarius::windows {
namespace {

using Status = measure::Conductor::Status;

// Baseline for the colour and text tests: a healthy run, 1 of 3. Label, I/O threads, best speed
// and disturbances keep their defaults, and the "plain" case shows that the line then leaves those
// parts out.
Status running() {
    Status s;
    s.mode = "streaming";
    s.workers = 4;
    s.buffer = 256;
    s.speed = 100.0;
    s.run = 1;
    s.runs = 3;
    s.stereo = 120;
    s.bestStereo = 96;
    return s;
}

TEST(SeriesBannerLayout, TheStripIsAtMost1900WideAndCentredAtTheTop) {
    // The spare width is halved: (2560 - 1900) / 2 = 330. At 1901 the single spare pixel halves to
    // 0 in integer division, so the strip stays at the left edge.
    EXPECT_EQ(placeSeriesBanner(2560), WindowRect::at(330, 0, 1900, 48));
    EXPECT_EQ(placeSeriesBanner(1280), WindowRect::at(0, 0, 1280, 48));
    EXPECT_EQ(placeSeriesBanner(1900), WindowRect::at(0, 0, 1900, 48));
    EXPECT_EQ(placeSeriesBanner(1901), WindowRect::at(0, 0, 1900, 48));
}

TEST(SeriesBannerLayout, TheButtonSitsLeftOfTheProgressBoxOrAtTheRightEdge) {
    // With a total of 12 the progress box takes the right 150 pixels, 850 to 1000. The button's
    // column is the next 150, 700 to 850, and a margin of 4 on each side leaves 704 to 846. The
    // text ends where that column starts.
    const SeriesBannerLayout with = seriesBannerLayout(1000, 48, 12);
    EXPECT_EQ(with.progress, (WindowRect{850, 0, 1000, 48}));
    EXPECT_EQ(with.button, (WindowRect{704, 4, 846, 44}));
    EXPECT_EQ(with.text, (WindowRect{0, 0, 700, 48}));

    // A total of 0 means no progress box, so the button's column moves to the right edge and the
    // text gains 150 pixels.
    const SeriesBannerLayout without = seriesBannerLayout(1000, 48, 0);
    EXPECT_EQ(without.progress.width(), 0);
    EXPECT_EQ(without.button, (WindowRect{854, 4, 996, 44}));
    EXPECT_EQ(without.text, (WindowRect{0, 0, 850, 48}));
}

TEST(SeriesBannerLayout, TheClickColumnIsThe150PixelsLeftOfTheProgressBox) {
    struct Case {
        std::uint32_t total;
        std::int32_t x;
        bool hits;
    };
    // The whole column counts, not just the button drawn in it: 700 and 849 hit although the
    // button spans 704 to 846. The left end is included and the right end excluded.
    for (const Case& c : {Case{12, 700, true}, Case{12, 699, false}, Case{12, 849, true}, Case{12, 850, false},
                          Case{12, 999, false}, Case{0, 850, true}, Case{0, 849, false}, Case{0, 999, true},
                          Case{0, 1000, false}}) {
        EXPECT_EQ(hitsDisturbance(seriesBannerLayout(1000, 48, c.total), c.x), c.hits)
            << "total " << c.total << " x " << c.x;
    }
}

TEST(SeriesBannerLayout, FailedPaintsRedEvenWhenFinished) {
    Status s = running();
    EXPECT_EQ(seriesBannerColour(s), kBannerRunningColour);
    // The flags are set one after the other and finished stays true, so the last check proves that
    // failed takes precedence.
    s.finished = true;
    EXPECT_EQ(seriesBannerColour(s), kBannerFinishedColour);
    s.failed = true;
    EXPECT_EQ(seriesBannerColour(s), kBannerFailedColour);
}

TEST(SeriesBannerText, TheLineForEachStateOfTheSeries) {
    struct Case {
        const char* what;
        void (*change)(Status&);
        const char* text;
    };
    const Case cases[] = {
        {"plain", [](Status&) {},
         "ACHTUNG TEST | Streaming | Render-Threads 4 | Puffer 256 | Tempo 100,0 % (Lauf 1/3) | "
         "Polyphonie jetzt 120 | Bester Wert 96"},
        {"compressed, label, IO, best speed",
         [](Status& s) {
             s.mode = "compressed";
             s.label = "Orgel Ä";
             s.ioWorkers = 2;
             // 87.25 is an exact tie in binary and goes to the even digit, 87,2. 92.45 has no
             // exact binary form and is expected as 92,5.
             s.speed = 87.25;
             s.bestSpeed = 92.45;
         },
         "ACHTUNG TEST | Allram komprimiert Orgel Ä | Render-Threads 4 (E/A 2) | Puffer 256 | Tempo 87,2 % (Lauf "
         "1/3) | Polyphonie jetzt 120 | Bester Wert 96 (bis 92,5 %)"},
        {"allram, disturbances, finished",
         [](Status& s) {
             s.mode = "allram";
             s.disturbances = 2;
             s.finished = true;
         },
         "ACHTUNG TEST | Allram | Render-Threads 4 | Puffer 256 | Tempo 100,0 % (Lauf 1/3) | "
         "Polyphonie jetzt 120 | Bester Wert 96 | Störungen 2 | FERTIG"},
        {"unknown mode, failed",
         [](Status& s) {
             s.mode = "mmap";
             s.failed = true;
             // An unknown mode is printed as it stands, but the message is translated, and its
             // voice count gets the German thousands point: 15718 becomes 15.718.
             s.message = "FAILED: audio dropouts at 15718 voices (the audio server stopped)";
         },
         "ACHTUNG TEST | mmap | Render-Threads 4 | Puffer 256 | Tempo 100,0 % (Lauf 1/3) | "
         "Polyphonie jetzt 120 | Bester Wert 96 | FEHLER: Audio-Aussetzer bei 15.718 Stimmen (der Audioserver "
         "wurde beendet)"},
    };
    for (const Case& c : cases) {
        Status s = running();
        c.change(s);
        EXPECT_EQ(formatSeriesBanner(s), c.text) << c.what;
    }
}

// The banner writes German numbers whatever the process locale says.
TEST(SeriesBannerText, EveryLocaleWritesTheGermanComma) {
    Status s = running();
    s.speed = 97.5;
    s.stereo = 15718;
    const std::string plain = formatSeriesBanner(s);
    EXPECT_NE(plain.find("Tempo 97,5 %"), std::string::npos) << plain;
    EXPECT_NE(plain.find("Polyphonie jetzt 15.718"), std::string::npos) << plain;
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old != nullptr ? old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale here";
    const std::string text = formatSeriesBanner(s);
    // Restored before the comparison, so that the tests that follow run in the old locale whatever
    // its outcome.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, plain);
}

TEST(SeriesBannerText, TheProgressBoxCountsRuns) {
    Status s = running();
    s.progressIndex = 5;
    s.progressTotal = 12;
    EXPECT_EQ(seriesBannerProgress(s), "5/12");
}

}  // namespace
}  // namespace sonnarius::windows
