#include "launcher/app/page_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/texts/ui_texts.h"

namespace {

namespace app = sonnarius::app;
using app::Control;
using app::Rect;

// Every text one line of 17 pixels (at any width), every caption 60 pixels wide.
app::LayoutInput input(std::int32_t page, int width, int height, int dpi) {
    app::LayoutInput in;
    in.page = page;
    in.clientWidth = width;
    in.clientHeight = height;
    in.dpi = dpi;
    in.textHeight = [](Control, int) { return 17; };
    in.captionWidth = [](Control) { return 60; };
    return in;
}

TEST(PageLayout, WelcomePageAt96Dpi) {
    const auto l = app::layoutPage(input(0, 744, 601, 96));
    EXPECT_EQ(l[Control::Title], (Rect{16, 16, 712, 30}));
    EXPECT_EQ(l[Control::Intro], (Rect{16, 62, 712, 17}));         // 16 + 30 + 2 × 8
    EXPECT_EQ(l[Control::NameLabel], (Rect{16, 103, 712, 17}));    // + 17 + 3 × 8
    EXPECT_EQ(l[Control::NameField], (Rect{16, 124, 420, 25}));    // + 17 + 4
    EXPECT_EQ(l[Control::NameNote], (Rect{16, 153, 712, 17}));
    EXPECT_EQ(l[Control::EmailLabel], (Rect{16, 186, 712, 17}));
    EXPECT_EQ(l[Control::EmailField], (Rect{16, 207, 420, 25}));
    EXPECT_EQ(l[Control::VoucherNote], (Rect{16, 236, 712, 17}));
    // Buttons from the right: Quit, then Next, 8 apart, at least 110 wide, 16 above the bottom.
    EXPECT_EQ(l[Control::Button203], (Rect{618, 555, 110, 30}));
    EXPECT_EQ(l[Control::Button200], (Rect{500, 555, 110, 30}));
    EXPECT_FALSE(l.has(Control::Button201));
    EXPECT_FALSE(l.has(Control::DeviceChoice));
}

TEST(PageLayout, SetupPagePlacesTheLatencyFieldAndTheBufferChoiceInOnePlace) {
    const auto l = app::layoutPage(input(1, 744, 601, 96));
    EXPECT_EQ(l[Control::DeviceChoice], (Rect{16, 83, 520, 25}));
    EXPECT_EQ(l[Control::AudioHint].y, 112);
    EXPECT_EQ(l[Control::LatencyLabel].y, 145);
    EXPECT_EQ(l[Control::LatencyField], (Rect{16, 166, 70, 25}));
    EXPECT_EQ(l[Control::BufferChoice], (Rect{16, 166, 520, 25}));
    EXPECT_EQ(l[Control::LatencyHint].y, 195);
    EXPECT_EQ(l[Control::DriveChoice], (Rect{16, 249, 520, 25}));
    EXPECT_EQ(l[Control::SetupNotes].y, 365);
    EXPECT_EQ(l[Control::Button201].x + l[Control::Button201].width + 8, l[Control::Button200].x);
}

// The setup page's notes, its last text, end above the buttons: at about 770 pixels wide a few
// notes more put their last line under Back, Start test and Quit. Where the page is higher than
// the room above the buttons it scrolls there, the notes whole, and the page says how much higher
// it must be; at the size setupClientSize gives it shows whole without scrolling.
TEST(PageLayout, TheSetupNotesEndAboveTheButtons) {
    const struct {
        int lines;
        int missing;  // 601 - 16 - 30 - 8 - 365 = 182 pixels above the buttons: 10 lines
        int height;   // of the client area
    } cases[] = {{1, 0, 601}, {10, 0, 601}, {12, 22, 601}, {30, 328, 601},
                 // Too low for what lies above the notes (they start 69 pixels below the room's end),
                 // and then for the notes' three lines.
                 {3, 69 + 51, 350}};
    for (const auto& c : cases) {
        app::LayoutInput in = input(1, 770, c.height, 96);
        in.textHeight = [&c](Control control, int) { return control == Control::SetupNotes ? 17 * c.lines : 17; };
        const auto l = app::layoutPage(in);
        const Rect notes = l[Control::SetupNotes];
        EXPECT_EQ(notes.height, 17 * c.lines) << c.lines;
        // The content is shown above the buttons' row, never under it.
        EXPECT_LE(l.viewport.y + l.viewport.height + 8, l[Control::Button200].y) << c.lines;
        EXPECT_EQ(l.contentHeight, notes.y + notes.height) << c.lines;
        EXPECT_EQ(l.scrolls, c.missing > 0) << c.lines;
        EXPECT_EQ(l.missingHeight, c.missing) << c.lines;
        const Rect fits = app::setupClientSize(in);
        EXPECT_EQ(fits, (Rect{0, 0, 770, c.height + c.missing})) << c.lines;
        in.clientHeight = fits.height;
        const auto grown = app::layoutPage(in);
        EXPECT_FALSE(grown.scrolls) << c.lines;
        EXPECT_LE(grown[Control::SetupNotes].y + grown[Control::SetupNotes].height, grown.viewport.height) << c.lines;
    }
}

// Fields and drop-downs take the height their font and frame need where that exceeds the
// design's 25 pixels, and what follows moves down with them.
TEST(PageLayout, FieldsTakeTheirNaturalHeight) {
    app::LayoutInput in = input(1, 744, 601, 96);
    in.naturalHeight = [](Control c) { return c == Control::LatencyField ? 31 : 34; };
    const auto l = app::layoutPage(in);
    EXPECT_EQ(l[Control::DeviceChoice], (Rect{16, 83, 520, 34}));
    EXPECT_EQ(l[Control::AudioHint].y, 83 + 34 + 4);
    EXPECT_EQ(l[Control::BufferChoice].height, 34);  // the two of one place: the taller
    EXPECT_EQ(l[Control::LatencyField].height, 34);
    EXPECT_EQ(l[Control::DriveChoice].height, 34);
    EXPECT_EQ(l[Control::DriveNote].y, l[Control::DriveChoice].y + 34 + 4);
    in.page = 0;
    const auto welcome = app::layoutPage(in);
    EXPECT_EQ(welcome[Control::NameField].height, 34);
    EXPECT_EQ(welcome[Control::NameNote].y, welcome[Control::NameField].y + 34 + 4);
    // Smaller needs keep the design height.
    in.naturalHeight = [](Control) { return 20; };
    EXPECT_EQ(app::layoutPage(in)[Control::NameField].height, 25);
}

// Submit greyed out says why beside it, or above the buttons when the note does not fit there;
// the report keeps clear of it, and a window too small for the report grows to fit it.
TEST(PageLayout, TheResultPagePlacesTheSubmitNoteAndGrowsForTheReport) {
    app::LayoutInput in = input(3, 744, 601, 96);
    // Buttons of 110 from 728 leftwards: 618, 500, 382, 264; the note beside them is 240 wide.
    const auto beside = app::layoutPage(in);
    EXPECT_EQ(beside[Control::SubmitNote], (Rect{16, 555 + (30 - 17) / 2, 264 - 8 - 16, 17}));
    EXPECT_EQ(beside[Control::Report].y + beside[Control::Report].height, 555 - 16);
    in.textHeight = [](Control c, int width) { return c == Control::SubmitNote && width < 400 ? 51 : 17; };
    const auto above = app::layoutPage(in);
    EXPECT_EQ(above[Control::SubmitNote], (Rect{16, 555 - 8 - 17, 712, 17}));
    EXPECT_EQ(above[Control::Report].y + above[Control::Report].height, 555 - 8 - 17 - 8 - 8);

    in.textHeight = [](Control, int) { return 17; };
    // Below the title and the status line the report is 712 × 452 (555 - 16 - 87); a text of
    // 800 × 600 needs 88 and 148 more.
    EXPECT_EQ(beside[Control::Report], (Rect{16, 87, 712, 452}));
    EXPECT_EQ(app::resultClientSize(in, 800, 600), (Rect{0, 0, 744 + 88, 601 + 148}));
    EXPECT_EQ(app::resultClientSize(in, 700, 400), (Rect{0, 0, 744, 601}));
    // A window whose report is held at its least height grows until the text fits.
    in.clientHeight = 150;
    const Rect grown = app::resultClientSize(in, 300, 400);
    in.clientWidth = grown.width;
    in.clientHeight = grown.height;
    EXPECT_GE(app::layoutPage(in)[Control::Report].height, 400);
}

TEST(PageLayout, ScalesWithTheDisplayAndKeepsTheReportVisible) {
    // 144 DPI: margins of 24 and the scaled minimum window of 840 × 660.
    const auto l = app::layoutPage(input(3, 1116, 900, 144));
    EXPECT_EQ(l[Control::Title], (Rect{24, 24, 1068, 45}));
    EXPECT_EQ(app::scaleToDpi(560, 144), 840);
    EXPECT_EQ(app::scaleToDpi(440, 144), 660);
    EXPECT_EQ(l[Control::Status].y, 24 + 45 + 24);
    const Rect report = l[Control::Report];
    EXPECT_EQ(report.y, 93 + 17 + 12);
    EXPECT_EQ(report.height, 900 - 2 * 12 - 45 - 24 - report.y);
    // Four buttons, the leftmost still inside the page.
    EXPECT_EQ(l[Control::Button200].x, 1116 - 24 - 4 * 165 - 3 * 12);
    // A window too small for the report keeps it 80 (scaled) high.
    const auto small = app::layoutPage(input(3, 200, 150, 96));
    EXPECT_EQ(small[Control::Report].height, 80);
    EXPECT_EQ(small[Control::Report].width, 200);  // never narrower than 200
}

TEST(PageLayout, RunningPage) {
    app::LayoutInput in = input(2, 744, 601, 96);
    in.textHeight = [](Control c, int) { return c == Control::SecondLine || c == Control::PercentLine ? 0 : 17; };
    const auto l = app::layoutPage(in);
    EXPECT_EQ(l[Control::Headline], (Rect{16, 62, 712, 19}));
    EXPECT_EQ(l[Control::SecondLine], (Rect{16, 89, 712, 18}));  // at least 18 high when empty
    EXPECT_EQ(l[Control::Progress], (Rect{16, 123, 712, 22}));
    EXPECT_EQ(l[Control::PercentLine], (Rect{16, 153, 712, 18}));
    EXPECT_EQ(l[Control::Notice].y, 195);
    EXPECT_EQ(l[Control::Button200], (Rect{618, 555, 110, 30}));
}

}  // namespace

// A reason longer than the screen is wide is broken into lines the result page shows whole,
// continued under what the test measures; what fits stays as it is.
TEST(PageLayout, LongReportLinesWrapUnderTheSecondColumn) {
    struct Case {
        const char* report;
        std::size_t columns;
        const char* shown;
    };
    const Case cases[] = {
        {"Title\r\n\r\n  Test 1   short   measured\r\n", 40, "Title\r\n\r\n  Test 1   short   measured\r\n"},
        // A table row: its continuation starts at column 11, under "Polyphony".
        {"  Test 4   Polyphony   failed: audio dropouts at 10 voices (output_dropouts=2)", 40,
         "  Test 4   Polyphony   failed: audio\r\n"
         "           dropouts at 10 voices\r\n"
         "           (output_dropouts=2)"},
        // A sentence without leading blanks continues at the margin.
        {"How much organ this computer plays: about 2,240 voices.\r\nDate: x\r\n", 24,
         "How much organ this\r\ncomputer plays: about\r\n2,240 voices.\r\nDate: x\r\n"},
        // A number and its unit stay on one line: "10⏎ms" was a break.
        {"Latenz bei 512 Frames 10 ms", 24, "Latenz bei 512\u00a0Frames\r\n10\u00a0ms"},
        // A word longer than the width is cut at the width; characters count, not bytes.
        {"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4 b", 8,
         "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\r\n\u00e4\u00e4 b"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::wrapReportLines(c.report, c.columns), c.shown) << c.report;
    // However narrow, a continuation keeps a few characters beside its indent.
    const std::string narrow = app::wrapReportLines("  Test 9   abcdefgh ijklmnop", 5);
    EXPECT_EQ(narrow, "  Test 9   abcdefgh\r\n           ijklmnop");
}

namespace {

// A text measured as the launcher's font does it roughly: 7 pixels a character, 17 a line,
// wrapped at blanks (a word longer than the width keeps its own line).
int wrappedHeight(const std::string& text, int width) {
    if (text.empty()) return 0;
    const std::size_t columns = static_cast<std::size_t>(std::max(width / 7, 1));
    int lines = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string paragraph = text.substr(start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
        std::size_t used = 0;
        int here = 1;
        std::size_t at = 0;
        while (at < paragraph.size()) {
            std::size_t blank = paragraph.find(' ', at);
            if (blank == std::string::npos) blank = paragraph.size();
            const std::size_t word = blank - at;
            if (used > 0 && used + 1 + word > columns) {
                ++here;
                used = word;
            } else {
                used += (used > 0 ? 1 : 0) + word;
            }
            at = blank + 1;
        }
        lines += here;
        start = end + 1;
    }
    return lines * 17;
}

// The texts each control shows, in one language, as the wizard sets them on a simulated run.
std::string shownText(Control c, std::int32_t page, std::int32_t lang) {
    const auto t = [&](unsigned id) { return std::string(sonnarius::texts::tr(lang, id)); };
    static constexpr unsigned kTitles[] = {38, 42, 50, 57};
    switch (c) {
        case Control::Title: return t(kTitles[page]);
        case Control::Intro: return t(39);
        case Control::NameLabel: return t(40);
        case Control::NameNote: return t(41);
        case Control::EmailLabel: return t(84);
        case Control::VoucherNote: return t(85);
        case Control::DeviceLabel: return t(43);
        case Control::AudioHint: return t(96);
        case Control::LatencyLabel: return t(99);
        case Control::LatencyHint: return t(100);
        case Control::DriveLabel: return t(46);
        case Control::DriveNote: return "Detected: Samsung SSD 980 PRO 2TB (NVMe, SSD)";
        case Control::SystemLabel: return t(49);
        case Control::SystemSummary:
            return "Processor: AMD Ryzen 9 7950X 16-Core Processor (16 cores, 32 threads)\r\n"
                   "Memory: 64 GB, free at start: 51.3 GB\r\nOperating system: Debian GNU/Linux 12 (bookworm)\r\n"
                   "Power mode: Balanced, on battery";
        case Control::SetupNotes:
            return "The test needs about 10.8 GB on /home.\r\nSome tests will be skipped: not enough free memory "
                   "(3.1 GB free, 4.0 GB needed).\r\n\r\n" + t(60);
        case Control::Headline: return "Test 3 of 9";
        case Control::PercentLine: return "42 % done";
        case Control::Notice: return t(94);
        case Control::Status: return t(58) + " " + t(60);
        case Control::SubmitNote: return t(82);
        default: return "";
    }
}

std::string captionOf(Control button, std::int32_t page, std::int32_t lang) {
    const auto t = [&](unsigned id) { return std::string(sonnarius::texts::tr(lang, id)); };
    const int id = 200 + static_cast<int>(button) - static_cast<int>(Control::Button200);
    switch (page) {
        case 0: return t(id == 200 ? 61 : 68);
        case 1: return t(id == 200 ? 63 : id == 201 ? 62 : 68);
        case 2: return t(64);
        default: return t(id == 200 ? 65 : id == 201 ? 66 : id == 202 ? 67 : 68);
    }
}

bool overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// Every page on an 800 × 600 screen and on a 1366 × 768 one at scale 2 (683 × 384 in the toolkit's
// pixels), each less the menu bar and a title bar or not, in German and English: the buttons lie
// wholly in the client area below the content, every control lies within the width (the texts
// wrap), and nothing overlaps. The window there was 760 × 640 and its buttons off the screen.
TEST(PageLayout, EveryPageFitsSmallScreensWithItsButtonsVisible) {
    const struct {
        int width, height;
    } clients[] = {{800, 575}, {800, 545}, {683, 359}, {683, 329}};
    constexpr int kBar = 12;
    for (const auto client : clients)
        for (const std::int32_t lang : {0, 1})
            for (std::int32_t page = 0; page < 4; ++page) {
                SCOPED_TRACE(testing::Message() << client.width << " x " << client.height << ", language " << lang
                                                << ", page " << page);
                app::LayoutInput in;
                in.page = page;
                in.clientWidth = client.width;
                in.clientHeight = client.height;
                in.dpi = 96;
                in.scrollBarWidth = kBar;
                in.textHeight = [&](Control c, int width) { return wrappedHeight(shownText(c, page, lang), width); };
                in.captionWidth = [&](Control c) { return 7 * static_cast<int>(captionOf(c, page, lang).size()); };
                in.naturalHeight = [](Control) { return 34; };
                const auto l = app::layoutPage(in);
                ASSERT_GT(l.viewport.height, 100);
                EXPECT_EQ(l.viewport.width, client.width);
                const int contentWidth = client.width - (l.scrolls ? kBar : 0);
                for (int i = 0; i < app::kControlCount; ++i) {
                    if (!l.placed[i]) continue;
                    const Control c = static_cast<Control>(i);
                    const Rect r = l.rects[i];
                    SCOPED_TRACE(i);
                    EXPECT_GE(r.x, 0);
                    if (app::inFixedRow(c)) {
                        // Wholly on the screen, below the content's viewport.
                        EXPECT_LE(r.x + r.width, client.width);
                        EXPECT_GE(r.y, l.viewport.y + l.viewport.height);
                        EXPECT_LE(r.y + r.height, client.height);
                        EXPECT_GT(r.height, 0);
                    } else {
                        EXPECT_LE(r.x + r.width, contentWidth);
                        EXPECT_GE(r.y, 0);
                        EXPECT_LE(r.y + r.height, l.contentHeight);
                    }
                    for (int j = i + 1; j < app::kControlCount; ++j) {
                        if (!l.placed[j] || app::inFixedRow(c) != app::inFixedRow(static_cast<Control>(j))) continue;
                        // The latency field and the buffer choice share one place, one of them shown.
                        if (c == Control::LatencyField && static_cast<Control>(j) == Control::BufferChoice) continue;
                        if (l.rects[i].height == 0 || l.rects[j].height == 0) continue;
                        EXPECT_FALSE(overlap(l.rects[i], l.rects[j])) << i << " and " << j;
                    }
                }
                if (page == 3) {
                    EXPECT_GE(l[Control::Report].height, 80);
                }
            }
}

// Where the buttons do not fit beside each other they continue in a row above, each whole.
TEST(PageLayout, ButtonsThatDoNotFitInOneRowContinueAbove) {
    app::LayoutInput in = input(3, 300, 400, 96);
    const auto l = app::layoutPage(in);
    // 110 wide: two in a row of 268 (300 - 2 × 16), 8 apart; the second row 8 above the first.
    EXPECT_EQ(l[Control::Button203], (Rect{174, 354, 110, 30}));
    EXPECT_EQ(l[Control::Button202], (Rect{56, 354, 110, 30}));
    EXPECT_EQ(l[Control::Button201], (Rect{174, 316, 110, 30}));
    EXPECT_EQ(l[Control::Button200], (Rect{56, 316, 110, 30}));
    EXPECT_LE(l.viewport.height + 8, 316 - 17 - 8) << "the note about Submit above the rows";
}

// Tab takes a page's controls as they are read: the content from the top, then the buttons from
// the left, on every page and when the buttons take two rows. The setup page took "Test starten"
// (200) before "Zurück" (201), which stands left of it.
TEST(PageLayout, TabFollowsTheOrderThePageIsRead) {
    const auto focusable = [](const app::PageLayout& l) {
        std::vector<Control> order;
        for (const Control c : app::readingOrder(l))
            if (c == Control::NameField || c == Control::EmailField || c == Control::DeviceChoice ||
                c == Control::LatencyField || c == Control::DriveChoice || c == Control::Report ||
                static_cast<int>(c) >= static_cast<int>(Control::Button200))
                order.push_back(c);
        return order;
    };
    struct Case {
        const char* name;
        app::LayoutInput in;
        std::vector<Control> order;
    };
    const Case cases[] = {
        {"welcome", input(0, 744, 601, 96),
         {Control::NameField, Control::EmailField, Control::Button200, Control::Button203}},
        {"setup", input(1, 744, 601, 96),
         {Control::DeviceChoice, Control::LatencyField, Control::DriveChoice, Control::Button201, Control::Button200,
          Control::Button203}},
        {"running", input(2, 744, 601, 96), {Control::Button200}},
        {"result", input(3, 744, 601, 96),
         {Control::Report, Control::Button200, Control::Button201, Control::Button202, Control::Button203}},
        {"result, the buttons in two rows", input(3, 300, 400, 96),
         {Control::Report, Control::Button200, Control::Button201, Control::Button202, Control::Button203}},
        {"setup, the buttons in two rows", input(1, 300, 900, 96),
         {Control::DeviceChoice, Control::LatencyField, Control::DriveChoice, Control::Button201, Control::Button200,
          Control::Button203}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(focusable(app::layoutPage(c.in)), c.order);
    }
}
