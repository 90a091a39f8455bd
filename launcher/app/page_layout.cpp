#include "launcher/app/page_layout.h"

#include <algorithm>
#include <vector>

namespace sonnarius::app {

int scaleToDpi(int size, int dpi) {
    const long long product = static_cast<long long>(size) * dpi;
    return static_cast<int>(product >= 0 ? (product + 48) / 96 : (product - 48) / 96);
}

const std::vector<Control>& pageButtons(std::int32_t page) {
    static const std::vector<Control> welcome{Control::Button203, Control::Button200};
    static const std::vector<Control> setup{Control::Button203, Control::Button200, Control::Button201};
    static const std::vector<Control> running{Control::Button200};
    static const std::vector<Control> result{Control::Button203, Control::Button202, Control::Button201,
                                             Control::Button200};
    switch (page) {
        case 0: return welcome;
        case 1: return setup;
        case 2: return running;
        default: return result;
    }
}

PageLayout layoutPage(const LayoutInput& in) {
    PageLayout out;
    const auto s = [&](int size) { return scaleToDpi(size, in.dpi); };
    const int M = s(16), G = s(8), B = s(30), gap4 = s(4);
    const int W = std::max(s(200), in.clientWidth - 2 * M);
    const auto text = [&](Control c, int width) { return in.textHeight ? in.textHeight(c, width) : 0; };
    // A field or choice as high as the design says, or as its font and frame need (the toolkit's
    // entries and drop-downs are taller than the design's 25 pixels).
    const auto fieldHeight = [&](Control c) { return std::max(s(25), in.naturalHeight ? in.naturalHeight(c) : 0); };
    const auto place = [&](Control c, int x, int y, int w, int h) {
        out.rects[static_cast<int>(c)] = Rect{x, y, w, h};
        out.placed[static_cast<int>(c)] = true;
    };
    // A control across the page at the margin, as high as its wrapped text; returns that height.
    const auto line = [&](Control c, int y, int minimum = 0) {
        const int h = std::max(text(c, W), minimum);
        place(c, M, y, W, h);
        return h;
    };

    int setupNotesTop = -1;
    const int titleHeight = std::max(text(Control::Title, W), s(30));
    place(Control::Title, M, M, W, titleHeight);
    int y = M + titleHeight + 2 * G;

    switch (in.page) {
        case 0: {
            y += line(Control::Intro, y) + 3 * G;
            y += line(Control::NameLabel, y) + gap4;
            const int field = std::min(s(420), W);
            const int nameHeight = fieldHeight(Control::NameField);
            place(Control::NameField, M, y, field, nameHeight);
            y += nameHeight + gap4;
            y += line(Control::NameNote, y) + 2 * G;
            y += line(Control::EmailLabel, y) + gap4;
            const int emailHeight = fieldHeight(Control::EmailField);
            place(Control::EmailField, M, y, field, emailHeight);
            y += emailHeight + gap4;
            line(Control::VoucherNote, y);
            break;
        }
        case 1: {
            const int C = std::min(s(520), W);
            y += line(Control::DeviceLabel, y) + gap4;
            const int deviceHeight = fieldHeight(Control::DeviceChoice);
            place(Control::DeviceChoice, M, y, C, deviceHeight);
            y += deviceHeight + gap4;
            y += line(Control::AudioHint, y) + 2 * G;
            y += line(Control::LatencyLabel, y) + gap4;
            // The buffer choice and the latency field share one place; only one of them is shown. The
            // choice is as wide as the device's: an entry names the server's period beside its size.
            const int shared = std::max(fieldHeight(Control::BufferChoice), fieldHeight(Control::LatencyField));
            place(Control::BufferChoice, M, y, C, shared);
            place(Control::LatencyField, M, y, s(70), shared);
            y += shared + gap4;
            y += line(Control::LatencyHint, y) + 2 * G;
            y += line(Control::DriveLabel, y) + gap4;
            const int driveHeight = fieldHeight(Control::DriveChoice);
            place(Control::DriveChoice, M, y, C, driveHeight);
            y += driveHeight + gap4;
            y += line(Control::DriveNote, y) + 2 * G;
            y += line(Control::SystemLabel, y) + gap4;
            y += line(Control::SystemSummary, y) + 2 * G;
            // The notes' height is settled below the buttons' row: they end above it.
            setupNotesTop = y;
            break;
        }
        case 2: {
            const int headline = text(Control::Headline, W) + 2;
            place(Control::Headline, M, y, W, headline);
            y += headline + G;
            y += line(Control::SecondLine, y, s(18)) + 2 * G;
            place(Control::Progress, M, y, W, s(22));
            y += s(22) + G;
            y += line(Control::PercentLine, y, s(18)) + 3 * G;
            line(Control::Notice, y);
            break;
        }
        default: break;
    }

    int right = in.clientWidth - M;
    const int buttonTop = in.clientHeight - M - B;
    for (const Control button : pageButtons(in.page)) {
        const int caption = in.captionWidth ? in.captionWidth(button) : 0;
        const int width = std::max(s(110), caption + s(32));
        place(button, right - width, buttonTop, width, B);
        right -= width + G;
    }

    if (setupNotesTop >= 0) {
        // The setup page's last text wraps above the buttons, never under them: the page asks for
        // the height it lacks (setupClientSize), and until it has it the notes end above the row.
        const int notes = text(Control::SetupNotes, W);
        const int room = std::max(buttonTop - G - setupNotesTop, 0);
        // Also what lies above the notes may already reach into the buttons' row.
        out.missingHeight = std::max(setupNotesTop + notes - (buttonTop - G), 0);
        place(Control::SetupNotes, M, setupNotesTop, W, std::min(notes, room));
    }

    if (in.page == 3) {
        y += line(Control::Status, y) + G;
        // Why Submit is greyed: beside the buttons when it fits there, else above them.
        int reportBottom = buttonTop - G;
        const int besideWidth = right - M;
        const int beside = besideWidth > 0 ? text(Control::SubmitNote, besideWidth) : 0;
        if (beside > 0 && beside <= B) {
            place(Control::SubmitNote, M, buttonTop + (B - beside) / 2, besideWidth, beside);
        } else {
            const int above = text(Control::SubmitNote, W);
            place(Control::SubmitNote, M, buttonTop - G - above, W, above);
            if (above > 0) reportBottom = buttonTop - 2 * G - above;
        }
        place(Control::Report, M, y, W, std::max(s(80), reportBottom - G - y));
    }
    return out;
}

namespace {

std::size_t codePoints(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The byte offset after the first `count` code points of `text` (its size when it has fewer).
std::size_t afterCodePoints(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == count) return i;
            ++seen;
        }
    }
    return text.size();
}

void wrapLine(std::string_view line, std::size_t columns, std::string& out) {
    const std::size_t leading = line.find_first_not_of(' ');
    const std::size_t indent = leading == 0 || leading == std::string_view::npos ? 0 : leading + 9;
    // Room for at least a few characters after the indent, whatever the width.
    const std::size_t room = std::max<std::size_t>(columns, indent + 8);
    std::string_view rest = line;
    bool first = true;
    while (true) {
        const std::size_t width = first ? room : room - indent;
        if (codePoints(rest) <= width) {
            out += rest;
            break;
        }
        const std::size_t limit = afterCodePoints(rest, width);
        // The last blank within the width, not among the leading blanks of the first part.
        std::size_t cut = rest.rfind(' ', limit);
        const std::size_t start = first ? rest.find_first_not_of(' ') : 0;
        if (cut == std::string_view::npos || cut <= start) cut = limit;
        std::string_view part = rest.substr(0, cut);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        out += part;
        out += "\r\n";
        out.append(indent, ' ');
        rest = rest.substr(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        first = false;
    }
}

}  // namespace

std::string wrapReportLines(std::string_view report, std::size_t columns) {
    std::string out;
    out.reserve(report.size() + report.size() / 8);
    while (!report.empty()) {
        const std::size_t end = report.find("\r\n");
        const std::string_view line = report.substr(0, end);
        wrapLine(line, columns, out);
        if (end == std::string_view::npos) break;
        out += "\r\n";
        report.remove_prefix(end + 2);
    }
    return out;
}

Rect resultClientSize(const LayoutInput& in, int reportWidth, int reportHeight) {
    LayoutInput grown = in;
    grown.page = 3;
    // The report takes what the page leaves, which can change with the width (the note beside the
    // buttons may wrap or move): grow until it fits.
    const int least = scaleToDpi(80, in.dpi);
    for (int i = 0; i < 8; ++i) {
        const Rect report = layoutPage(grown)[Control::Report];
        const int wider = std::max(reportWidth - report.width, 0);
        int taller = std::max(reportHeight - report.height, 0);
        if (wider == 0 && taller == 0) break;
        // A report held at its least height has less room than it shows.
        if (taller > 0 && report.height <= least) taller += least;
        grown.clientWidth += wider;
        grown.clientHeight += taller;
    }
    return Rect{0, 0, grown.clientWidth, grown.clientHeight};
}

Rect setupClientSize(const LayoutInput& in) {
    LayoutInput setup = in;
    setup.page = 1;
    // Texts wrap by width alone, so the height the notes lack is all the page needs.
    return Rect{0, 0, in.clientWidth, in.clientHeight + layoutPage(setup).missingHeight};
}

}  // namespace sonnarius::app
