/*
 * Turns a keyboard's note range and rectangle into key shapes, finds the key under a point and
 * works out which keys show as held. The hit test rebuilds the shapes on each call and relies on
 * their order, white keys before black ones. A key and its manual are packed into one number,
 * which the held-key map unpacks before it adds the engine's keys and then the couplers' targets.
 * Nothing is kept between calls.
 */
#include "player/windows/keyboard_layout.h"

#include <wx/defs.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace sonnarius::windows {
namespace {

// A share of a white key's width, so a black key is 0.62 of a white one wide; the height below is
// a share of the keyboard's.
constexpr double kBlackHalfWidth = 0.31;
constexpr double kBlackHeight = 0.62;

std::int32_t whiteCount(const KeyboardInfo& keyboard) {
    std::int32_t count = 0;
    for (std::int32_t note = keyboard.low; note <= keyboard.high; ++note)
        if (!isBlackKey(note)) ++count;
    return count;
}

}  // namespace

// 1354 has bits 1, 3, 6, 8 and 10 set, the black keys counted from C. The double modulo keeps the
// shift in 0..11 for negative notes: -1 gives 11, a white key.
bool isBlackKey(std::int32_t note) { return ((1354 >> (((note % 12) + 12) % 12)) & 1) != 0; }

std::vector<KeyShape> keyboardKeys(const KeyboardInfo& keyboard) {
    const WindowRect& r = keyboard.rect;
    // At least 1, so a range without white keys does not divide by zero.
    const double d = static_cast<double>(r.width()) / std::max(whiteCount(keyboard), 1);
    const auto blackBottom = r.top + static_cast<std::int32_t>(kBlackHeight * r.height());
    std::vector<KeyShape> whites, blacks;
    std::int32_t below = 0;  // white keys below the note
    for (std::int32_t note = keyboard.low; note <= keyboard.high; ++note) {
        if (isBlackKey(note)) {
            // The centre is the edge between two white keys, rounded just as that edge is.
            const double centre = std::round(r.left + below * d);
            blacks.push_back({note, true,
                              {static_cast<std::int32_t>(centre - kBlackHalfWidth * d), r.top,
                               static_cast<std::int32_t>(centre + kBlackHalfWidth * d), blackBottom}});
        } else {
            // Both edges are rounded from multiples of the exact width, so neighbours meet and
            // errors do not add up: a width of 10.4 gives edges at 0, 10, 21 and 31.
            whites.push_back({note, false,
                              {static_cast<std::int32_t>(std::round(r.left + below * d)), r.top,
                               static_cast<std::int32_t>(std::round(r.left + (below + 1) * d)), r.bottom}});
            ++below;
        }
    }
    whites.insert(whites.end(), blacks.begin(), blacks.end());
    return whites;
}

std::int32_t startKeyCursor(const KeyboardInfo& keyboard) {
    // The inner maximum keeps the clamp's bounds in order when `high` lies below `low`.
    return std::clamp<std::int32_t>(60, keyboard.low, std::max(keyboard.low, keyboard.high));
}

std::optional<std::int32_t> keyCursorAfter(const KeyboardInfo& keyboard, std::int32_t note, int keyCode) {
    std::int32_t to = note;
    switch (keyCode) {
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT: to = note - 1; break;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT: to = note + 1; break;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN: to = note - 12; break;
        case WXK_UP:
        case WXK_NUMPAD_UP: to = note + 12; break;
        case WXK_HOME:
        case WXK_NUMPAD_HOME: to = keyboard.low; break;
        case WXK_END:
        case WXK_NUMPAD_END: to = keyboard.high; break;
        default: return std::nullopt;
    }
    // An octave up from 90 on a keyboard ending at 96 lands on 96.
    return std::clamp(to, keyboard.low, std::max(keyboard.low, keyboard.high));
}

KeyHit keyboardHitTest(const std::vector<KeyboardInfo>& keyboards, std::int32_t x, std::int32_t y) {
    for (const KeyboardInfo& keyboard : keyboards) {
        if (!keyboard.rect.contains(x, y)) continue;
        const std::vector<KeyShape> keys = keyboardKeys(keyboard);
        // Black keys first: they lie over the white ones.
        for (auto it = keys.rbegin(); it != keys.rend() && it->black; ++it)
            if (it->rect.contains(x, y)) return {keyboard.manualId, it->note};
        // Stays null if the keyboard has no white key; then the manual is reported without a note.
        const KeyShape* last = nullptr;
        for (const KeyShape& key : keys) {
            if (key.black) break;
            if (x >= key.rect.left && x < key.rect.right) return {keyboard.manualId, key.note};
            last = &key;
        }
        if (last != nullptr) return {keyboard.manualId, last->note};
        return {keyboard.manualId, -1};
    }
    return {};
}

std::int32_t mouseKeyWord(std::int32_t manualId, std::int32_t note) {
    // The upper limit keeps the shifted manual inside a positive 32-bit number. Note 60 on manual
    // 2 gives 512 + 60 = 572.
    if (note < kLowestKey || note > kHighestKey || manualId <= 0 || manualId > 0x7FFFFF) return kNoMouseKey;
    return note | (manualId << 8);
}

std::string keyboardLabel(const KeyboardInfo& keyboard) {
    return keyboard.name + " (Manual " + std::to_string(keyboard.manualId) + ")";
}

std::string octaveLabel(std::int32_t note) {
    if (note % 12 != 0 || note < kLowestKey) return {};
    std::string label(1, 'C');
    // Note 60 gives (60 - 36) / 12 = 2, so "C2".
    label += std::to_string((note - kLowestKey) / 12);
    return label;
}

std::map<std::int32_t, HeldKeys> buildHeldKeyMap(const HeldKeyInputs& in) {
    std::map<std::int32_t, HeldKeys> held;
    if (in.organ == nullptr) return held;
    // Each manual gets an entry even with no key held; `mark` refuses a manual that has none.
    for (const auto& [id, manual] : in.organ->manuals) held[id].fill(false);

    // Couplers read this list and write to `held`, so what they add is not coupled again.
    std::vector<std::pair<std::int32_t, std::int32_t>> pressed;  // (manual, note) before coupling
    auto mark = [&held](std::int32_t manual, std::int32_t note) {
        const auto it = held.find(manual);
        if (it == held.end() || note < kLowestKey || note > kHighestKey) return false;
        it->second[static_cast<std::size_t>(note - kLowestKey)] = true;
        return true;
    };
    if (in.mouseKey >= 0) {
        const std::int32_t note = in.mouseKey & 0xFF, manual = in.mouseKey >> 8;
        if (mark(manual, note)) pressed.emplace_back(manual, note);
    }
    if (in.keyDown) {
        for (const auto& [manual, keys] : in.organ->manuals)
            for (std::int32_t note = kLowestKey; note <= kHighestKey; ++note)
                if (in.keyDown(manual, note) && mark(manual, note)) pressed.emplace_back(manual, note);
    }
    // Register indexes count the stops first, then the couplers. The index moves on before a
    // coupler is skipped, or the later ones would read the wrong register.
    std::size_t index = in.organ->stops.size();
    for (const auto& [id, coupler] : in.organ->couplers) {
        if (index >= in.capacity) break;
        const bool on = in.registerOn && in.registerOn(index);
        ++index;
        if (!coupler.visible || !on) continue;
        if (coupler.inputManualId == coupler.outputManualId && coupler.offset == 0) continue;
        for (const auto& [manual, note] : pressed)
            if (manual == coupler.inputManualId) mark(coupler.outputManualId, note + coupler.offset);
    }
    return held;
}

}  // namespace sonnarius::windows
