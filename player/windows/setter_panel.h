#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/windows/text_metrics.h"
#include "player/windows/window_control.h"

// The setter window's panel as pure functions: where every control goes for an organ's manuals
// and the setter's sizes, what each button posts, which buttons are lit and the texts of the
// position display and the status line. Any thread; the window calls them on the main thread.
namespace sonnarius::windows {

inline constexpr int kSetterSetId = 6151;
inline constexpr int kSetterCancelId = 6152;
inline constexpr int kSetterSaveId = 6153;
inline constexpr int kSetterLoadId = 6154;
inline constexpr int kSetterFirstStepId = 6160;   // 6160..6166: -100, -10, -1, 0, +1, +10, +100
inline constexpr int kSetterFirstDigitId = 6180;  // 6180..6190: final digit 0..10
inline constexpr int kSetterGeneralBaseId = 6200; // general piston n: 6200 + n (n = 1..10)
inline constexpr int kSetterDivisionalBaseId = 6300;  // piston n of manual m: 6300 + 16 m + n
inline constexpr int kSetterLastDivisionalId = kSetterDivisionalBaseId + 16 * 127 + 15;
inline constexpr int kSetterRefreshMs = 80;
inline constexpr int kSetterWindowWidth = 800;
inline constexpr const char* kSetterTitle = "Sonnarius – Kombinationen";
inline constexpr const char* kSetterIdleStatus = "Bereit: SET, dann einen Piston wählen, um die Registrierung zu speichern";
inline constexpr const char* kSetterArmedStatus = "SET aktiv: nächsten Piston zum Speichern wählen";
inline constexpr const char* kSetterGeneralsLabel = "Generale";
inline constexpr const char* kSetterDigitLabel = "Endziffer";
inline constexpr const char* kSetterCancelLabel = "Alle Register ab";
inline constexpr const char* kSetterSaveLabel = "Profil speichern …";
inline constexpr const char* kSetterLoadLabel = "Profil laden …";

struct SetterManual {
    std::int32_t id = 0;
    std::string name;
};

struct SetterPanel {
    std::vector<WindowControl> controls;  // labels, buttons, the position display and the status line
    std::int32_t width = 0, height = 0;   // the window's client size where the screen has room
    WindowSize least;                     // what its controls need: a smaller window scrolls
};

// The divisional rows of the manuals with ids 0..127 (highest first; others get none), the
// generals, the final digits, the position display, the step buttons, SET, MASTER CANCEL, save,
// load and the status line. At most ten pistons of each row have a button.
// The sizes follow the window's font (`metrics`): the given ones are the least.
SetterPanel setterPanelLayout(const std::vector<SetterManual>& manuals, std::int32_t divisionalsPerManual,
                              std::int32_t generals, const TextMetrics& metrics = {});

// What a button of the panel does.
struct SetterButtonAction {
    enum class What { None, ToggleSet, MasterCancel, Save, Load, Step, FinalDigit, General, Divisional };
    What what = What::None;
    std::int32_t value = 0;     // the step's delta, the digit or the piston number
    std::int32_t manualId = 0;  // a divisional's manual
};
SetterButtonAction setterButtonAction(int id);

// What the lit buttons are drawn from: the setter's published lit state and the window's own.
struct SetterLights {
    std::int32_t litSequenceStep = -1;
    std::int32_t litGeneral = -1;
    std::array<std::int32_t, 128> litDivisional{};  // per manual id, -1 none
    bool setArmed = false;
    std::int32_t lastDigit = 0;  // the last final digit chosen; a step button resets it to 0
    SetterLights() { litDivisional.fill(-1); }
};
bool setterButtonLit(int id, const SetterLights& lights);

// "000" for the first step: the published step, zero-padded to three digits.
std::string setterPositionText(std::uint32_t step);
// The setter's error when there is one, else what SET being armed or not means.
std::string setterStatusLine(const std::string& setterStatus, bool setArmed);

}  // namespace sonnarius::windows
