#include "launcher/app/page_layout.h"

#include "common/shown_text.h"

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

bool inFixedRow(Control c) {
    return c == Control::SubmitNote || static_cast<int>(c) >= static_cast<int>(Control::Button200);
}

namespace {

// The page laid out with its content `bar` pixels narrower (the scroll bar's room, or 0).
PageLayout layoutWith(const LayoutInput& in, int bar) {
    PageLayout out;
    const auto s = [&](int size) { return scaleToDpi(size, in.dpi); };
    const int M = s(16), G = s(8), B = s(30), gap4 = s(4);
    const int W = std::max(s(200), in.clientWidth - bar - 2 * M);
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

    // The fixed row first: the buttons from the right, in as many rows as the width needs (a row
    // that is full continues above it), 16 above the bottom.
    const std::vector<Control>& buttons = pageButtons(in.page);
    std::vector<std::vector<std::pair<Control, int>>> rows(1);
    int right = in.clientWidth - M;
    for (const Control button : buttons) {
        const int caption = in.captionWidth ? in.captionWidth(button) : 0;
        const int width = std::max(s(110), caption + s(32));
        if (!rows.back().empty() && right - width < M) {
            rows.emplace_back();
            right = in.clientWidth - M;
        }
        rows.back().emplace_back(button, right - width);
        right -= width + G;
    }
    const int rowCount = static_cast<int>(rows.size());
    const int buttonTop = in.clientHeight - M - rowCount * B - (rowCount - 1) * G;
    for (int r = 0; r < rowCount; ++r) {
        const int top = in.clientHeight - M - B - r * (B + G);
        for (const auto& [button, x] : rows[static_cast<std::size_t>(r)]) {
            const int caption = in.captionWidth ? in.captionWidth(button) : 0;
            place(button, x, top, std::max(s(110), caption + s(32)), B);
        }
    }
    int fixedTop = buttonTop;
    if (in.page == 3) {
        // Why Submit is greyed: beside the buttons' top row when it fits there (on no narrower a
        // strip than a page's text has), else above them.
        const int besideWidth = right - M;  // left of the top row's last button, G apart
        const int beside = besideWidth >= s(200) ? text(Control::SubmitNote, besideWidth) : 0;
        if (beside > 0 && beside <= B) {
            place(Control::SubmitNote, M, buttonTop + (B - beside) / 2, besideWidth, beside);
        } else {
            const int above = text(Control::SubmitNote, in.clientWidth - 2 * M);
            place(Control::SubmitNote, M, buttonTop - G - above, in.clientWidth - 2 * M, above);
            if (above > 0) fixedTop = buttonTop - G - above;
        }
    }
    out.viewport = Rect{0, 0, in.clientWidth, std::max(fixedTop - G, 0)};

    const int titleHeight = std::max(text(Control::Title, W), s(30));
    place(Control::Title, M, M, W, titleHeight);
    int y = M + titleHeight + 2 * G;
    int bottom = y;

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
            bottom = y + line(Control::VoucherNote, y);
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
            place(Control::LatencyField, M, y, std::min(s(70), W), shared);
            y += shared + gap4;
            y += line(Control::LatencyHint, y) + 2 * G;
            y += line(Control::DriveLabel, y) + gap4;
            const int driveHeight = fieldHeight(Control::DriveChoice);
            place(Control::DriveChoice, M, y, C, driveHeight);
            y += driveHeight + gap4;
            y += line(Control::DriveNote, y) + 2 * G;
            y += line(Control::SystemLabel, y) + gap4;
            y += line(Control::SystemSummary, y) + 2 * G;
            bottom = y + line(Control::SetupNotes, y);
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
            bottom = y + line(Control::Notice, y);
            break;
        }
        default: {
            y += line(Control::Status, y) + G;
            // The report takes what the viewport leaves, never less than 80: then the page scrolls.
            const int report = std::max(s(80), out.viewport.height - G - y);
            place(Control::Report, M, y, W, report);
            bottom = y + report;
            break;
        }
    }
    out.contentHeight = bottom;
    out.missingHeight = std::max(bottom - out.viewport.height, 0);
    out.scrolls = out.missingHeight > 0;
    return out;
}

}  // namespace

PageLayout layoutPage(const LayoutInput& in) {
    PageLayout out = layoutWith(in, 0);
    // Where the content scrolls, its scroll bar takes room beside it: the texts wrap narrower and so
    // may grow; the missing height stays the one without the bar (the height that ends scrolling).
    if (out.scrolls && in.scrollBarWidth > 0) {
        const int missing = out.missingHeight;
        out = layoutWith(in, in.scrollBarWidth);
        out.scrolls = true;
        out.missingHeight = missing;
    }
    return out;
}

std::vector<Control> readingOrder(const PageLayout& layout) {
    std::vector<Control> order;
    for (int i = 0; i < kControlCount; ++i)
        if (layout.placed[i]) order.push_back(static_cast<Control>(i));
    std::stable_sort(order.begin(), order.end(), [&](Control a, Control b) {
        if (inFixedRow(a) != inFixedRow(b)) return !inFixedRow(a);
        const Rect &ra = layout[a], &rb = layout[b];
        // A row: controls that overlap from top to bottom, read from the left.
        const bool sameRow = ra.y < rb.y + rb.height && rb.y < ra.y + ra.height;
        if (!sameRow) return ra.y < rb.y;
        return ra.x < rb.x;
    });
    return order;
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

std::string wrapReportLines(std::string_view whole, std::size_t columns) {
    // A number and its unit stay on one line.
    const std::string bound = boundUnits(whole);
    std::string_view report = bound;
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
