#pragma once
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "gui/top_level.h"
#include "player/measure/conductor.h"
#include "player/program/engine_link.h"
#include "player/program/series_banner_link.h"

// The series banner: a 48-pixel strip at the top of the screen while a stand-alone series runs,
// saying that a measurement is in progress, the series' state in one line and its progress, with
// a button that marks a disturbance. It stays on top and takes no focus; it repaints every 250 ms
// and after a click, reading the status anew each time. Main thread only.
namespace sonnarius::windows {

class SeriesBanner final : public gui::TopLevel<wxFrame> {
public:
    // `status` gives the series' state (none: the banner paints nothing but its colour);
    // `disturb` marks a disturbance. Both are called on the main thread.
    // `nowMs`: milliseconds of a steady clock, by which a click's flash ends (tests hold it).
    using StatusSource = std::function<std::optional<measure::Conductor::Status>()>;
    using Clock = std::function<std::uint64_t()>;
    SeriesBanner(StatusSource status, std::function<void()> disturb, Clock nowMs = steadyMs);
    ~SeriesBanner() override;

    // The painted strip that takes the clicks (tests drive and read it).
    wxWindow& strip() { return *strip_; }

private:
    void onPaint(wxPaintEvent& event);
    void onLeftDown(wxMouseEvent& event);
    static std::uint64_t steadyMs();

    wxWindow* strip_ = nullptr;
    StatusSource status_;
    std::function<void()> disturb_;
    Clock nowMs_;
    wxTimer repaint_;
    std::uint64_t flashUntilMs_ = 0;
};

// The main thread's side of a load-test host with a display: no main window, only the banner,
// which appears once the audio worker attaches its series to `link()` (a plan without control).
// The loop ends when the worker is done; SIGINT and SIGTERM end the run as without a display.
class BannerHost final : public program::PlayerFace {
public:
    BannerHost();
    ~BannerHost() override;

    program::SeriesBannerLink& link() { return link_; }
    // The banner while it is shown (null before the series is attached, and once another program
    // destroyed it).
    SeriesBanner* banner() const { return banner_.get(); }

    void organReady(const organ::Organ&, const program::SampledTremulants&, const program::RunOptions&,
                    program::RunState&) override {}
    void midiOpened(const std::string&) override {}
    void run(const program::WorkerEnd& worker, program::RunState& state, platform::TerminationSignals* signals,
             const std::function<int()>& ending) override;

private:
    program::SeriesBannerLink link_;
    // Tracked: another program may destroy it, and then it closes for the rest of the run.
    wxWeakRef<SeriesBanner> banner_;
    bool shown_ = false;  // once only
};

}  // namespace sonnarius::windows
