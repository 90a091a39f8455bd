#include "player/windows/main_layout.h"

#include <algorithm>
#include <array>
#include <map>

#include "player/windows/mixer_slider.h"

namespace sonnarius::windows {
namespace {

std::int32_t ceilDiv(std::int32_t a, std::int32_t b) { return (a + b - 1) / b; }

// The division a stop sounds in: that of its first mapping's rank, else the first division of
// its manual, else none (the empty id).
std::string stopDivision(const organ::Organ& organ, const organ::OrganStop& stop) {
    const auto rank = organ.ranks.find(stop.mappings.front().rankId);
    if (rank != organ.ranks.end() && !rank->second.divisionId.empty()) return rank->second.divisionId;
    for (const organ::OrganDivision& division : organ.divisions)
        if (division.manualId == stop.manualId) return division.id;
    return {};
}

void groupRegisters(const MainLayoutInput& in, std::size_t limit, MainLayout& out) {
    const organ::Organ& organ = *in.organ;
    std::map<std::string, std::size_t> groupOf;
    for (const organ::OrganDivision& division : organ.divisions) {
        groupOf.emplace(division.id, out.groups.size());
        out.groups.push_back({divisionHeading(division), {}});
    }
    std::uint32_t index = 0;
    for (const auto& [id, stop] : organ.stops) {
        if (index >= limit) break;
        if (stop.mappings.empty()) {
            out.topRegisters.push_back(index++);
            continue;
        }
        const std::string division = stopDivision(organ, stop);
        auto group = groupOf.find(division);
        if (group == groupOf.end()) {
            const auto manual = organ.manuals.find(stop.manualId);
            const bool named = manual != organ.manuals.end() && !manual->second.name.empty();
            group = groupOf.emplace(division, out.groups.size()).first;
            out.groups.push_back({named ? manual->second.name : std::string(kOtherRegisters), {}});
        }
        out.groups[group->second].members.push_back(index++);
    }
    for (std::size_t c = 0; c < organ.couplers.size() && index < limit; ++c) out.topRegisters.push_back(index++);
}

// The sizes of the window's rows in its font: the given pixel sizes where the font is the one they
// were made for (17-pixel lines, 7 pixels a character), larger where its texts need more.
struct Rows {
    std::int32_t commandHeight = 29;   // a command button
    std::int32_t toggleHeight = 32;    // a button of the top grid
    std::int32_t togglePitch = kButtonRow;
    std::int32_t groupHeading = 22;    // a division's heading in the panel
    std::int32_t groupButton = 33;     // a grouped register's button
    std::int32_t groupPitch = kButtonRow;
    std::int32_t mixerHeading = 20, mixerName = 20;
    std::int32_t sliderHeight = 37, captionHeight = 22, valueHeight = 23;
    std::int32_t captionWidth = 52, valueWidth = 74;
    std::int32_t keyboardLabel = 18, keys = 52;

    explicit Rows(const TextMetrics& m) {
        const std::int32_t line = std::max(m.lineHeight, 1);
        commandHeight = std::max(29, line + 12);
        toggleHeight = std::max(32, line + 15);
        togglePitch = std::max(kButtonRow, toggleHeight + 6);
        groupHeading = std::max(22, line + 5);
        groupButton = std::max(33, line + 16);
        groupPitch = std::max(kButtonRow, groupButton + 5);
        mixerHeading = std::max(20, line + 3);
        mixerName = std::max(20, line + 3);
        sliderHeight = std::max(37, line + 20);
        captionHeight = std::max(22, line + 5);
        valueHeight = std::max(23, line + 6);
        captionWidth = std::max({52, m.width(kLevelCaption) + 6, m.width(kDelayCaption) + 6});
        for (const std::int32_t slider : {0, 1})
            for (const std::int32_t value : {kLevelMinDb, kLevelMaxDb, -kDelayMaxMs, kDelayMaxMs})
                valueWidth = std::max(valueWidth, m.width(mixerLabel(slider, value)) + 8);
        keyboardLabel = std::max(18, line + 1);
        keys = std::max(52, 2 * line + 18);
    }
    // The mixer from its heading to below its second slider row.
    std::int32_t mixerHeight() const { return mixerHeading + mixerName + 3 + 2 * sliderHeight + 2 + 10; }
    std::int32_t keyboardPitch() const { return keyboardLabel + keys + 7; }
    // Two divisions' headings with a row of buttons each.
    std::int32_t leastPanelPage() const { return 24 + 2 * (groupHeading + 2 + groupButton) + 36 + 5; }
};

void placeMixer(MainLayout& out, const Rows& rows) {
    const std::int32_t c = out.content, top = out.mixerTop;
    out.mixerHeading = WindowRect::at(24, top, c, rows.mixerHeading);
    const std::int32_t m = c / 3;
    // The caption, the slider and its value label, the value right-aligned in the column.
    const std::int32_t slider = std::max(m - (rows.captionWidth + 1) - (rows.valueWidth + 7), 60);
    const std::int32_t firstSlider = top + rows.mixerHeading + rows.mixerName + 3;
    const std::int32_t secondSlider = firstSlider + rows.sliderHeight + 2;
    const auto captionAt = [&](std::int32_t sliderTop) { return sliderTop + (rows.sliderHeight - rows.captionHeight) / 2; };
    const auto valueAt = [&](std::int32_t sliderTop) { return sliderTop + (rows.sliderHeight - rows.valueHeight - 1) / 2; };
    for (std::size_t r = 0; r < kMixerRows; ++r) {
        const std::int32_t x0 = 24 + static_cast<std::int32_t>(r) * m;
        const std::int32_t valueLeft = x0 + m - rows.valueWidth - 3;
        MixerRowPlace& row = out.mixerRows[r];
        row.name = WindowRect::at(x0, top + rows.mixerHeading, m - 5, rows.mixerName);
        row.levelCaption = WindowRect::at(x0, captionAt(firstSlider), rows.captionWidth, rows.captionHeight);
        row.levelSlider = WindowRect::at(x0 + rows.captionWidth + 1, firstSlider, slider, rows.sliderHeight);
        row.levelValue = WindowRect::at(valueLeft, valueAt(firstSlider), rows.valueWidth, rows.valueHeight);
        row.delayCaption = WindowRect::at(x0, captionAt(secondSlider), rows.captionWidth, rows.captionHeight);
        row.delaySlider = WindowRect::at(x0 + rows.captionWidth + 1, secondSlider, slider, rows.sliderHeight);
        row.delayValue = WindowRect::at(valueLeft, valueAt(secondSlider), rows.valueWidth, rows.valueHeight);
    }
}

KeyboardInfo keyboardOf(const organ::OrganManual& manual) {
    KeyboardInfo keyboard;
    keyboard.manualId = manual.id;
    keyboard.low = std::max(manual.lowKey, 36);
    keyboard.high = std::min(manual.highKey, 96);
    keyboard.name = manual.name;
    return keyboard;
}

std::int32_t keyboardCount(const organ::Organ& organ) {
    std::int32_t count = 0;
    for (const auto& [id, manual] : organ.manuals) {
        const KeyboardInfo keyboard = keyboardOf(manual);
        if (keyboard.high >= keyboard.low) ++count;
    }
    return count;
}

void placeKeyboards(const MainLayoutInput& in, const Rows& rows, MainLayout& out) {
    if (in.organ != nullptr) {
        for (auto it = in.organ->manuals.rbegin(); it != in.organ->manuals.rend(); ++it) {
            KeyboardInfo keyboard = keyboardOf(it->second);
            if (keyboard.high >= keyboard.low) out.keyboards.push_back(std::move(keyboard));
        }
    }
    const std::int32_t pitch = rows.keyboardPitch();
    out.keyboardTop = out.height - static_cast<std::int32_t>(out.keyboards.size()) * pitch - 8;
    for (std::size_t j = 0; j < out.keyboards.size(); ++j) {
        const std::int32_t top = out.keyboardTop + pitch * static_cast<std::int32_t>(j);
        out.keyboards[j].rect = {24, top + rows.keyboardLabel, out.content + 24, top + rows.keyboardLabel + rows.keys};
    }
}

}  // namespace

std::string divisionHeading(const organ::OrganDivision& division) {
    return division.name.empty() ? division.id : division.name;
}

std::int32_t MainLayout::panelPage() const { return std::max(1, panelBottom - panelTop); }

std::int32_t MainLayout::maxScroll() const { return std::max(0, contentHeight - panelPage()); }

MainLayout layoutMainWindow(const MainLayoutInput& in) {
    MainLayout out;
    const Rows rows(in.metrics);
    out.width = std::max(in.width, kMinWindowWidth);
    out.height = std::max(in.height, kMinWindowHeight);
    const std::int32_t w = out.width;
    const std::int32_t c = w - 24 < 1165 ? w - 48 : kMaxContentWidth;
    out.content = c;
    out.keyboardLabelHeight = rows.keyboardLabel;
    out.groupHeadingHeight = rows.groupHeading;
    out.leastPanelPage = rows.leastPanelPage();

    const std::size_t limit = std::min(in.registerCount, in.capacity);
    if (in.organ != nullptr) groupRegisters(in, limit, out);
    out.registerRects.assign(limit, WindowRect{});
    out.inTopGrid.assign(limit, false);

    // The command buttons: 174 wide (wider when a label needs it), 7 apart, the first ending 31
    // from the right edge. In one row beside the top heading when it holds them; else in rows of
    // those that fit the width, below the heading, the top grid following them.
    out.topHeading = WindowRect::at(24, 8, std::max(in.topHeadingWidth, 0), std::max(22, in.metrics.lineHeight + 5));
    const std::int32_t headingRight = 24 + std::max(in.topHeadingWidth, 0) + 12;
    const auto buttons = static_cast<std::int32_t>(kCommandButtons);
    const std::int32_t commandWidth = std::min(std::max(174, in.commandButtonWidth), w - 55);
    const std::int32_t step = commandWidth + 7, first = w - 31 - commandWidth;
    const std::int32_t below = 2 + rows.commandHeight + 3;  // the first row below the heading's
    out.topGridTop = below;
    if (first - step * (buttons - 1) >= headingRight) {
        for (std::int32_t b = 0; b < buttons; ++b)
            out.commandButtons[static_cast<std::size_t>(b)] = WindowRect::at(first - step * b, 2, commandWidth, rows.commandHeight);
    } else {
        const std::int32_t perRow = std::clamp((first - 24) / step + 1, 1, buttons);
        const std::int32_t pitch = rows.commandHeight + 4;
        for (std::int32_t b = 0; b < buttons; ++b)
            out.commandButtons[static_cast<std::size_t>(b)] =
                WindowRect::at(first - step * (b % perRow), below + pitch * (b / perRow), commandWidth, rows.commandHeight);
        out.topGridTop = below + pitch * ceilDiv(buttons, perRow) + 4;
    }

    // The top grid: top registers first, then the tremulant buttons.
    // A button holds its caption with 8 pixels to spare on either side (16 in all; 6 between buttons).
    const std::int32_t buttonNeed = in.widestButtonLabel > 0 ? in.widestButtonLabel + 16 + 6 : 0;
    const std::int32_t n = std::max(1, c / std::max(160, buttonNeed));
    const std::int32_t cw = c / n;
    const std::int32_t bw = std::max(cw - 6, 95);
    out.topColumns = n;
    out.topColumnWidth = cw;
    out.topButtonWidth = bw;
    const std::size_t topEntries = out.topRegisters.size() + in.tremulants;
    for (std::size_t k = 0; k < topEntries; ++k) {
        const auto column = static_cast<std::int32_t>(k) % n, row = static_cast<std::int32_t>(k) / n;
        const WindowRect rect = WindowRect::at(cw * column + 24, row * rows.togglePitch + out.topGridTop, bw, rows.toggleHeight);
        if (k < out.topRegisters.size()) {
            out.registerRects[out.topRegisters[k]] = rect;
            out.inTopGrid[out.topRegisters[k]] = true;
        } else {
            out.tremulantRects.push_back(rect);
        }
    }
    const std::int32_t topRows = ceilDiv(static_cast<std::int32_t>(topEntries), n);
    out.statusTop = topRows * rows.togglePitch + out.topGridTop + 10;
    // Every line of the status text shows (the start-up cache's is the last), also where the box's
    // width wraps a long one.
    const std::int32_t line = std::max(in.statusLineHeight, 1);
    const std::int32_t lines =
        std::max(static_cast<std::int32_t>(kStatusLines),
                 in.statusText.empty() ? 0 : wrappedLines(in.metrics, statusLinesAt(in.metrics, in.statusText, c), c));
    const std::int32_t statusHeight = std::max(66, lines * line + 4);
    out.status = WindowRect::at(24, out.statusTop, c, statusHeight);
    // The panel's heading below the text, a separator 9 above the panel.
    out.panelHeading = WindowRect::at(24, out.status.bottom + 2, c, std::max({16, in.statusLineHeight, in.metrics.lineHeight}));
    out.panelTop = out.panelHeading.bottom + 9;

    // Below the panel: the mixer, its gap (7) and the keyboards (8 below). A window too short to
    // give the panel its least height is laid out at that height and scrolls.
    const std::int32_t keyboards = in.organ != nullptr ? keyboardCount(*in.organ) : 0;
    out.leastHeight = std::max(kMinWindowHeight, out.panelTop + out.leastPanelPage + 7 + rows.mixerHeight() +
                                                     keyboards * rows.keyboardPitch() + 8);
    out.height = std::max(out.height, out.leastHeight);
    placeKeyboards(in, rows, out);
    out.mixerTop = out.keyboardTop - rows.mixerHeight();
    placeMixer(out, rows);
    out.panelBottom = std::max(out.panelTop + 30, out.mixerTop - 7);

    // The grouped registers.
    const std::int32_t g = std::clamp(c / std::max(230, buttonNeed), buttonNeed > c / 2 ? 1 : 2, 5);
    const std::int32_t gw = c / g;
    out.groupColumns = g;
    out.groupColumnWidth = gw;
    const std::int32_t buttonTop = rows.groupHeading + 2;  // below its heading
    std::int32_t y = 24;
    for (const RegisterGroup& group : out.groups) {
        if (group.members.empty()) continue;
        out.headings.push_back({group.heading, y});
        for (std::size_t l = 0; l < group.members.size(); ++l) {
            const auto column = static_cast<std::int32_t>(l) % g, row = static_cast<std::int32_t>(l) / g;
            const std::int32_t top = y + row * rows.groupPitch + buttonTop;
            out.registerRects[group.members[l]] = {gw * column + 24, top, gw * (column + 1) + 18, top + rows.groupButton};
        }
        y += ceilDiv(static_cast<std::int32_t>(group.members.size()), g) * rows.groupPitch + buttonTop + 12;
    }
    out.contentHeight = std::max(y + 10, out.panelBottom - out.panelTop);
    return out;
}

std::vector<FocusStop> mainFocusOrder(const MainLayout& layout, std::size_t perspectives) {
    std::vector<FocusStop> order;
    std::array<std::size_t, kCommandButtons> commands{};
    for (std::size_t b = 0; b < kCommandButtons; ++b) commands[b] = b;
    std::stable_sort(commands.begin(), commands.end(), [&](std::size_t a, std::size_t b) {
        const WindowRect &ra = layout.commandButtons[a], &rb = layout.commandButtons[b];
        return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
    });
    for (const std::size_t b : commands) order.push_back({FocusStop::Kind::Command, b});
    // The top grid fills row by row in the order its entries were placed.
    for (const std::uint32_t index : layout.topRegisters)
        if (index < layout.registerRects.size()) order.push_back({FocusStop::Kind::Register, index});
    for (std::size_t t = 0; t < layout.tremulantRects.size(); ++t) order.push_back({FocusStop::Kind::Tremulant, t});
    for (const RegisterGroup& group : layout.groups)
        for (const std::uint32_t index : group.members)
            if (index < layout.registerRects.size()) order.push_back({FocusStop::Kind::Register, index});
    for (std::size_t r = 0; r < std::min(perspectives, kMixerRows); ++r) {
        order.push_back({FocusStop::Kind::Slider, 2 * r});
        order.push_back({FocusStop::Kind::Slider, 2 * r + 1});
    }
    for (std::size_t k = 0; k < layout.keyboards.size(); ++k) order.push_back({FocusStop::Kind::Keyboard, k});
    return order;
}

std::int32_t scrollToShowRegister(const MainLayout& layout, std::size_t index, std::int32_t scroll) {
    if (index >= layout.registerRects.size() || layout.inTopGrid[index]) return scroll;
    const WindowRect rect = layout.registerRects[index];
    if (rect.width() <= 0) return scroll;
    // Scrolled up to it, its group's heading shows above it where the panel has room.
    if (rect.top < scroll) return clampPanelScroll(layout, std::max(rect.top - 24, 0));
    if (rect.bottom > scroll + layout.panelPage()) return clampPanelScroll(layout, rect.bottom - layout.panelPage());
    return scroll;
}

std::string statusLinesAt(const TextMetrics& metrics, std::string_view text, std::int32_t width) {
    // A little less than the box: the toolkit's own measure of a line may come out a pixel wider.
    return breakBetweenFields(metrics, text, width - 8, kStatusSeparator);
}

std::int32_t clampPanelScroll(const MainLayout& layout, std::int32_t position) {
    return std::clamp(position, 0, layout.maxScroll());
}

std::optional<WindowRect> registerButtonPlace(const MainLayout& layout, std::size_t index, std::int32_t scroll) {
    if (index >= layout.registerRects.size()) return std::nullopt;
    const WindowRect rect = layout.registerRects[index];
    if (rect.width() <= 0) return std::nullopt;
    if (layout.inTopGrid[index]) return rect;
    const std::int32_t y = layout.panelTop + rect.top - scroll;
    if (y < layout.panelTop || y + rect.height() > layout.panelBottom) return std::nullopt;
    return WindowRect::at(rect.left, y, rect.width(), rect.height());
}

bool wheelScrollsPanel(const MainLayout& layout, std::int32_t y, bool windowScrolls) {
    return !windowScrolls || (y >= layout.panelHeading.top && y < layout.panelBottom);
}

std::int32_t wheelScrollTarget(std::int32_t position, std::int32_t delta) {
    return position - (delta / 120) * kWheelNotchPixels;
}

}  // namespace sonnarius::windows
