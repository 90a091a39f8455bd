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
    const int M = s(16), G = s(8), E = s(25), B = s(30), gap4 = s(4);
    const int W = std::max(s(200), in.clientWidth - 2 * M);
    const auto text = [&](Control c, int width) { return in.textHeight ? in.textHeight(c, width) : 0; };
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

    const int titleHeight = std::max(text(Control::Title, W), s(30));
    place(Control::Title, M, M, W, titleHeight);
    int y = M + titleHeight + 2 * G;

    switch (in.page) {
        case 0: {
            y += line(Control::Intro, y) + 3 * G;
            y += line(Control::NameLabel, y) + gap4;
            const int field = std::min(s(420), W);
            place(Control::NameField, M, y, field, E);
            y += E + gap4;
            y += line(Control::NameNote, y) + 2 * G;
            y += line(Control::EmailLabel, y) + gap4;
            place(Control::EmailField, M, y, field, E);
            y += E + gap4;
            line(Control::VoucherNote, y);
            break;
        }
        case 1: {
            const int C = std::min(s(520), W);
            y += line(Control::DeviceLabel, y) + gap4;
            place(Control::DeviceChoice, M, y, C, E);
            y += E + gap4;
            y += line(Control::AudioHint, y) + 2 * G;
            y += line(Control::LatencyLabel, y) + gap4;
            // The buffer choice and the latency field share one place; only one of them is shown.
            place(Control::BufferChoice, M, y, std::min(s(260), W), E);
            place(Control::LatencyField, M, y, s(70), E);
            y += E + gap4;
            y += line(Control::LatencyHint, y) + 2 * G;
            y += line(Control::DriveLabel, y) + gap4;
            place(Control::DriveChoice, M, y, C, E);
            y += E + gap4;
            y += line(Control::DriveNote, y) + 2 * G;
            y += line(Control::SystemLabel, y) + gap4;
            y += line(Control::SystemSummary, y) + 2 * G;
            line(Control::SetupNotes, y);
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
        default: {
            y += line(Control::Status, y) + G;
            const int report = std::max(s(80), in.clientHeight - 2 * G - B - M - y);
            place(Control::Report, M, y, W, report);
            break;
        }
    }

    int right = in.clientWidth - M;
    for (const Control button : pageButtons(in.page)) {
        const int caption = in.captionWidth ? in.captionWidth(button) : 0;
        const int width = std::max(s(110), caption + s(32));
        place(button, right - width, in.clientHeight - M - B, width, B);
        right -= width + G;
    }
    return out;
}

}  // namespace sonnarius::app
