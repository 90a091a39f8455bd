#pragma once
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <utility>
#include <string>
#include <vector>

#include "player/program/register_tables.h"
#include "player/windows/main_frame.h"
#include "player/windows/main_window_model.h"
#include "player/windows/combinations_session.h"
#include "player/windows/crescendo_session.h"
#include "player/windows/setter_session.h"
#include "tests/support/windows/scripted_prompter.h"

// A main window over a model of the test's making: an organ, register tables and hand-over words
// that the test reads back, and a prompter that answers from a script.
namespace sonnarius::windows::testing {

class FakeModel final : public MainWindowModel {
public:
    organ::Organ organDoc;
    program::RegisterTables registers;
    std::vector<std::string> tremulants, perspectives = {"Front", "Rear"};
    std::uint64_t mask = 0;
    std::vector<std::int32_t> presses;
    std::int32_t mouse = -1;
    std::vector<std::pair<std::int32_t, std::int32_t>> keysDown;  // (manual, note) the engine holds
    std::optional<StatusFigures> figures;
    std::optional<std::string> failure;
    int duties = 0, applied = 0, saved = 0;
    settings::MixerValues mixer{};
    SetterCloseState setter;
    SetterSession* session = nullptr;  // the setter window's, when a test gives one
    CrescendoSession* crescendo = nullptr;        // the crescendo and combinations windows', likewise
    CombinationsSession* combinations = nullptr;
    bool crescendoShown = false;
    bool loading = false;  // the organ still being loaded with its logic file
    bool ended = false, closed = false;
    settings::OrganSettings* givenSettings = nullptr;  // the tuning and voicing windows', when a test gives them

    const organ::Organ* organ() const override { return &organDoc; }
    program::RegisterTables& tables() override { return registers; }
    std::vector<std::string> tremulantNames() const override { return tremulants; }
    std::vector<std::string> perspectiveNames() const override { return perspectives; }
    bool registerOn(std::size_t index) override { return registers.switchState()[index].load() != 0; }
    void toggleRegister(std::size_t index) override { invertSwitchByte(registers.switchState()[index]); }
    std::uint64_t activeTremulantMask() override { return mask; }
    void pressTremulant(std::int32_t index) override { presses.push_back(index); }
    std::int32_t exchangeMouseKey(std::int32_t word) override { return std::exchange(mouse, word); }
    std::int32_t mouseKey() override { return mouse; }
    bool keyDown(std::int32_t manualId, std::int32_t note) override {
        for (const auto& [m, n] : keysDown)
            if (m == manualId && n == note) return true;
        return false;
    }
    std::optional<StatusFigures> statusFigures() override { return figures; }
    std::optional<std::string> startupFailure() override { return failure; }
    void timerDuties() override { ++duties; }
    settings::MixerValues& mixerValues() override { return mixer; }
    void applyMixer() override { ++applied; }
    void saveMixer() override { ++saved; }
    SetterCloseState setterState() override { return session != nullptr ? session->closeState() : setter; }
    SetterSession* setterSession() override { return session; }
    // The other windows' close questions: asked in order, each answering as scripted.
    bool keepCombinations = true, keepCrescendo = true;
    std::vector<std::string> closeChecks;
    // With a session, its own question answers.
    bool confirmCombinationsDiscard() override {
        closeChecks.push_back("combinations");
        return combinations != nullptr ? combinations->confirmClose() : keepCombinations;
    }
    bool confirmCrescendoDiscard() override {
        closeChecks.push_back("crescendo");
        return crescendo != nullptr ? crescendo->confirmClose() : keepCrescendo;
    }
    CrescendoSession* crescendoSession() override { return crescendo; }
    CombinationsSession* combinationsSession() override { return combinations; }
    bool crescendoDefined() override { return crescendoShown; }
    bool loadingLogic() override { return loading; }
    settings::OrganSettings* organSettings() override { return givenSettings; }
    bool runEnded() override { return ended; }
    void windowClosed() override { closed = true; }
};

inline organ::OrganStop stopOn(int manual, int rank) {
    organ::OrganStop s;
    s.manualId = manual;
    s.mappings.push_back({rank, 36, 96, 0});
    return s;
}

// Two manuals with a division each, `stops` stops on manual 2 and one coupler II-I.
inline void buildOrgan(FakeModel& model, int stops) {
    organ::Organ& o = model.organDoc;
    o.divisions = {{"HW", "Hauptwerk", 2}, {"P", "Pedal", 1}};
    o.manuals[1] = {1, 36, 67, "Pedal"};
    o.manuals[2] = {2, 36, 96, "Hauptwerk"};
    o.ranks[1].divisionId = "HW";
    for (int i = 0; i < stops; ++i) o.stops[std::string("s") + std::to_string(100 + i)] = stopOn(2, 1);
    o.couplers["k"] = {"k", "II-I", 2, 1, 0, true};
    const std::size_t count = o.stops.size() + o.couplers.size();
    model.registers.resize(count + 16);
    std::size_t i = 0;
    for (const auto& [id, stop] : o.stops) model.registers.names()[i++] = "Stop " + id;
    model.registers.names()[i] = "II-I";
    model.registers.registerCount.store(static_cast<std::uint32_t>(count));
}

// Paints `window` (a toggle button or the canvas through `paint`) into a memory bitmap.
template <typename Paint>
wxImage paintToImage(wxSize size, Paint&& paint) {
    wxBitmap bitmap(size.GetWidth(), size.GetHeight(), 24);
    {
        wxMemoryDC dc(bitmap);
        paint(dc);
    }
    return bitmap.ConvertToImage();
}

inline wxColour pixel(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace sonnarius::windows::testing
