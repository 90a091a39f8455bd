#include "player/windows/main_layout.h"

#include <algorithm>
#include <array>
#include <map>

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

void placeMixer(MainLayout& out) {
    const std::int32_t c = out.content, top = out.mixerTop;
    out.mixerHeading = WindowRect::at(24, top, c, 20);
    const std::int32_t m = c / 3;
    const std::int32_t slider = std::max(m - 134, 60);
    for (std::size_t r = 0; r < kMixerRows; ++r) {
        const std::int32_t x0 = 24 + static_cast<std::int32_t>(r) * m;
        MixerRowPlace& row = out.mixerRows[r];
        row.name = WindowRect::at(x0, top + 20, m - 5, 20);
        row.levelCaption = WindowRect::at(x0, top + 50, 52, 22);
        row.levelSlider = WindowRect::at(x0 + 53, top + 43, slider, 37);
        row.levelValue = WindowRect::at(x0 + m - 77, top + 49, 74, 23);
        row.delayCaption = WindowRect::at(x0, top + 89, 52, 22);
        row.delaySlider = WindowRect::at(x0 + 53, top + 82, slider, 37);
        row.delayValue = WindowRect::at(x0 + m - 77, top + 88, 74, 23);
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

void placeKeyboards(const MainLayoutInput& in, MainLayout& out) {
    if (in.organ != nullptr) {
        for (auto it = in.organ->manuals.rbegin(); it != in.organ->manuals.rend(); ++it) {
            KeyboardInfo keyboard = keyboardOf(it->second);
            if (keyboard.high >= keyboard.low) out.keyboards.push_back(std::move(keyboard));
        }
    }
    out.keyboardTop = out.height - static_cast<std::int32_t>(out.keyboards.size()) * kKeyboardRow - 8;
    for (std::size_t j = 0; j < out.keyboards.size(); ++j) {
        const std::int32_t top = out.keyboardTop + kKeyboardRow * static_cast<std::int32_t>(j);
        out.keyboards[j].rect = {24, top + 18, out.content + 24, top + 70};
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
    out.width = std::max(in.width, kMinWindowWidth);
    out.height = std::max(in.height, kMinWindowHeight);
    const std::int32_t w = out.width;
    const std::int32_t c = w - 24 < 1165 ? w - 48 : kMaxContentWidth;
    out.content = c;

    const std::size_t limit = std::min(in.registerCount, in.capacity);
    if (in.organ != nullptr) groupRegisters(in, limit, out);
    out.registerRects.assign(limit, WindowRect{});
    out.inTopGrid.assign(limit, false);

    // The command buttons: 174 wide (wider when a label needs it), 7 apart, the first ending 31
    // from the right edge. In one row beside the top heading when it holds them; else in rows of
    // those that fit the width, below the heading, the top grid following them.
    const std::int32_t headingRight = 24 + std::max(in.topHeadingWidth, 0) + 12;
    const auto buttons = static_cast<std::int32_t>(kCommandButtons);
    const std::int32_t commandWidth = std::min(std::max(174, in.commandButtonWidth), w - 55);
    const std::int32_t step = commandWidth + 7, first = w - 31 - commandWidth;
    if (first - step * (buttons - 1) >= headingRight) {
        for (std::int32_t b = 0; b < buttons; ++b)
            out.commandButtons[static_cast<std::size_t>(b)] = WindowRect::at(first - step * b, 2, commandWidth, 29);
    } else {
        const std::int32_t perRow = std::clamp((first - 24) / step + 1, 1, buttons);
        for (std::int32_t b = 0; b < buttons; ++b)
            out.commandButtons[static_cast<std::size_t>(b)] =
                WindowRect::at(first - step * (b % perRow), 34 + 33 * (b / perRow), commandWidth, 29);
        out.topGridTop = 34 + 33 * ceilDiv(buttons, perRow) + 4;
    }

    // The top grid: top registers first, then the tremulant buttons.
    const std::int32_t n = std::max(1, c / 160);
    const std::int32_t cw = c / n;
    const std::int32_t bw = std::max(cw - 6, 95);
    out.topColumns = n;
    out.topColumnWidth = cw;
    out.topButtonWidth = bw;
    const std::size_t topEntries = out.topRegisters.size() + in.tremulants;
    for (std::size_t k = 0; k < topEntries; ++k) {
        const auto column = static_cast<std::int32_t>(k) % n, row = static_cast<std::int32_t>(k) / n;
        const WindowRect rect = WindowRect::at(cw * column + 24, row * kButtonRow + out.topGridTop, bw, 32);
        if (k < out.topRegisters.size()) {
            out.registerRects[out.topRegisters[k]] = rect;
            out.inTopGrid[out.topRegisters[k]] = true;
        } else {
            out.tremulantRects.push_back(rect);
        }
    }
    const std::int32_t rows = ceilDiv(static_cast<std::int32_t>(topEntries), n);
    out.statusTop = rows * kButtonRow + out.topGridTop + 10;
    // Every line of the status text shows (the start-up cache's is the last).
    const std::int32_t statusHeight =
        std::max(66, static_cast<std::int32_t>(kStatusLines) * std::max(in.statusLineHeight, 1) + 4);
    out.status = WindowRect::at(24, out.statusTop, c, statusHeight);
    // The panel's heading below the text, a separator 9 above the panel.
    out.panelHeading = WindowRect::at(24, out.status.bottom + 2, c, std::max(16, in.statusLineHeight));
    out.panelTop = out.panelHeading.bottom + 9;

    // Below the panel: the mixer (129), its gap (7) and the keyboards (77 each, 8 below). A window
    // too short to give the panel its least height is laid out at that height and scrolls.
    const std::int32_t keyboards = in.organ != nullptr ? keyboardCount(*in.organ) : 0;
    out.leastHeight = std::max(kMinWindowHeight, out.panelTop + kLeastPanelPage + 7 + 129 + keyboards * kKeyboardRow + 8);
    out.height = std::max(out.height, out.leastHeight);
    placeKeyboards(in, out);
    out.mixerTop = out.keyboardTop - 129;
    placeMixer(out);
    out.panelBottom = std::max(out.panelTop + 30, out.mixerTop - 7);

    // The grouped registers.
    const std::int32_t g = std::clamp(c / 230, 2, 5);
    const std::int32_t gw = c / g;
    out.groupColumns = g;
    out.groupColumnWidth = gw;
    std::int32_t y = 24;
    for (const RegisterGroup& group : out.groups) {
        if (group.members.empty()) continue;
        out.headings.push_back({group.heading, y});
        for (std::size_t l = 0; l < group.members.size(); ++l) {
            const auto column = static_cast<std::int32_t>(l) % g, row = static_cast<std::int32_t>(l) / g;
            out.registerRects[group.members[l]] = {gw * column + 24, y + row * kButtonRow + 24, gw * (column + 1) + 18,
                                                   y + row * kButtonRow + 57};
        }
        y += ceilDiv(static_cast<std::int32_t>(group.members.size()), g) * kButtonRow + 36;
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
