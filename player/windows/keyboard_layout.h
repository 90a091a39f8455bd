#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "player/organ/organ.h"
#include "player/windows/main_layout.h"
#include "player/windows/window_rect.h"

// The on-screen keyboards as pure functions: the keys' rectangles (one rounding, shared by the
// painting and the hit test), the hit test, the mouse key word the engine reads, and the map of
// held keys a paint shows. Any thread; the main window calls them.
namespace sonnarius::windows {

inline constexpr std::int32_t kLowestKey = 36;
inline constexpr std::int32_t kHighestKey = 96;
inline constexpr std::size_t kKeyCount = 61;
inline constexpr std::int32_t kNoMouseKey = -1;

bool isBlackKey(std::int32_t note);

struct KeyShape {
    std::int32_t note = 0;
    bool black = false;
    WindowRect rect;
};

// The keys of one keyboard: every white key in note order, then every black key in note order
// (the black ones are drawn over the white ones).
std::vector<KeyShape> keyboardKeys(const KeyboardInfo& keyboard);

struct KeyHit {
    std::int32_t manualId = 0;
    std::int32_t note = -1;  // -1: no key under the point
};

// The key under (x, y): a black key in the upper part, else the white key below the point, the
// outermost white key when the point lies past the last one. Right and bottom edges are outside.
KeyHit keyboardHitTest(const std::vector<KeyboardInfo>& keyboards, std::int32_t x, std::int32_t y);

// The mouse key word: note | manual << 8 for a note in 36..96 on a manual above 0, else -1.
std::int32_t mouseKeyWord(std::int32_t manualId, std::int32_t note);

// The key the keyboard's cursor starts on: middle C (60), or the nearest key the keyboard has.
std::int32_t startKeyCursor(const KeyboardInfo& keyboard);
// Where a key moves the keyboard's cursor from `note`: Left and Right by a semitone, Up and Down by
// an octave, Home and End to the lowest and the highest key, never past the keyboard's ends; none
// for any other key.
std::optional<std::int32_t> keyCursorAfter(const KeyboardInfo& keyboard, std::int32_t note, int keyCode);

// "<name> (Manual <id>)" above each keyboard; "C0" .. "C5" on the C keys (empty for other notes).
std::string keyboardLabel(const KeyboardInfo& keyboard);
std::string octaveLabel(std::int32_t note);

using HeldKeys = std::array<bool, kKeyCount>;  // index note - 36

struct HeldKeyInputs {
    const organ::Organ* organ = nullptr;
    std::int32_t mouseKey = kNoMouseKey;
    // Whether the engine holds key note (36..96) of the manual, by whatever source (the MIDI input,
    // a piece played, the on-screen keyboard, the design link).
    std::function<bool(std::int32_t manualId, std::int32_t note)> keyDown;
    // Whether register (stop/coupler) index i is drawn on.
    std::function<bool(std::size_t index)> registerOn;
    std::size_t capacity = 0;  // register tables' capacity
};

// For every manual of the organ its held keys: the mouse key, the keys the engine holds on it, and
// one level of the couplers that are drawn on (visible, and joining two manuals or shifting by an
// offset); a coupled note does not couple further.
std::map<std::int32_t, HeldKeys> buildHeldKeyMap(const HeldKeyInputs& inputs);

}  // namespace sonnarius::windows
