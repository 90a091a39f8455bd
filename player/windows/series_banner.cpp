/*
 * Paints a borderless status strip for a running series and drives the main loop that shows it.
 * BannerHost::run polls on a timer for signals, for the first attachment of the link and for the
 * worker's end; on attachment it creates the SeriesBanner, whose callbacks read the status from
 * the link and mark disturbances on it. The banner keeps no copy of the status: painting and click
 * handling each fetch it and compute the layout anew. Because those callbacks use the host's link,
 * the banner must not outlive the host.
 */
#include "player/windows/series_banner.h"

#include <wx/app.h>
#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <chrono>
#include <cstdio>

#include "gui/toolkit.h"
#include "player/base/start_log.h"
#include "player/program/player_run.h"
#include "player/windows/outside_close.h"
#include "player/windows/series_banner_layout.h"
#include "player/windows/window_fit.h"
#include "gui/window_text.h"

namespace sonnarius::windows {

namespace {

// Unpacks 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
wxColour colour(std::uint32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

wxRect rect(const WindowRect& r) { return wxRect(r.left, r.top, r.width(), r.height()); }

// Across the top of the primary display's work area (below a panel at the top of the screen).
WindowRect bannerPlace() {
    // The placement knows only the area's width, so its result is relative to the area's corner
    // and is shifted here. With a work area starting at top 30, a strip top of 0 becomes 30.
    const WindowRect area = workAreaNear(nullptr);
    WindowRect place = placeSeriesBanner(area.width());
    place.left += area.left;
    place.right += area.left;
    place.top += area.top;
    place.bottom += area.top;
    return place;
}

// The polling period, and so roughly the longest delay before a signal, an attachment or the
// worker's end is noticed.
constexpr int kLoopMs = 50;

}  // namespace

SeriesBanner::SeriesBanner(StatusSource status, std::function<void()> disturb, Clock nowMs)
    : gui::TopLevel<wxFrame>(nullptr, wxID_ANY, kBannerTitle, wxDefaultPosition, wxDefaultSize,
              wxFRAME_NO_TASKBAR | wxFRAME_TOOL_WINDOW | wxSTAY_ON_TOP | wxBORDER_NONE),
      status_(std::move(status)),
      disturb_(std::move(disturb)),
      nowMs_(std::move(nowMs)),
      repaint_(this) {
    // The banner of a load-test series, which a close would disturb: Escape does not.
    keepOpenOnEscape();
    const WindowRect place = bannerPlace();
    gui::placeTopLevel(*this, [place](wxSize) { return wxRect(place.left, place.top, place.width(), place.height()); });
    // One child fills the frame: it paints every pixel (nothing is erased) and takes the clicks.
    strip_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE);
    // wxAutoBufferedPaintDC requires this background style on the window it paints.
    strip_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    strip_->Bind(wxEVT_PAINT, &SeriesBanner::onPaint, this);
    strip_->Bind(wxEVT_LEFT_DOWN, &SeriesBanner::onLeftDown, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { strip_->Refresh(false); });
    closeWhenDestroyedFromOutside(*this);
    repaint_.Start(kBannerRepaintMs);
    ShowWithoutActivating();
}

SeriesBanner::~SeriesBanner() { repaint_.Stop(); }

std::uint64_t SeriesBanner::steadyMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SeriesBanner::onPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(strip_);
    const wxSize size = strip_->GetClientSize();
    // Without a status a default one is painted, so the code below needs no separate empty case.
    const measure::Conductor::Status status = status_().value_or(measure::Conductor::Status{});
    const SeriesBannerLayout layout = seriesBannerLayout(size.x, size.y, status.progressTotal);

    // Without the transparent pen each rectangle below would get an outline.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(colour(seriesBannerColour(status))));
    dc.DrawRectangle(0, 0, size.x, size.y);

    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    font.SetPixelSize(wxSize(0, kBannerFontPixels));
    dc.SetFont(font);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(colour(kBannerTextColour));
    const wxRect text = rect(layout.text);
    const wxString line = gui::ellipsized(gui::windowText(formatSeriesBanner(status)), dc, text.width);
    dc.DrawLabel(line, text, wxALIGN_CENTER);

    // The flash swaps the button's two colours. flashUntilMs_ starts at 0, so nothing flashes
    // before the first click.
    const bool flashing = nowMs_() < flashUntilMs_;
    dc.SetBrush(wxBrush(colour(flashing ? kBannerTextColour : kBannerButtonColour)));
    dc.DrawRectangle(rect(layout.button));
    dc.SetTextForeground(colour(flashing ? kBannerButtonColour : kBannerTextColour));
    dc.DrawLabel(gui::windowText(kBannerButtonCaption), rect(layout.button), wxALIGN_CENTER);

    if (layout.progress.width() > 0) {
        dc.SetBrush(wxBrush(colour(kBannerProgressColour)));
        dc.DrawRectangle(rect(layout.progress));
        dc.SetTextForeground(colour(kBannerTextColour));
        dc.DrawLabel(gui::windowText(seriesBannerProgress(status)), rect(layout.progress), wxALIGN_CENTER);
    }
}

void SeriesBanner::onLeftDown(wxMouseEvent& event) {
    const wxSize size = strip_->GetClientSize();
    const std::uint32_t total = status_().value_or(measure::Conductor::Status{}).progressTotal;
    // Uses the same size and total as onPaint, so the clickable range follows the painted button.
    // Only the x position is tested.
    if (hitsDisturbance(seriesBannerLayout(size.x, size.y, total), event.GetX())) {
        disturb_();
        // No timer is set for the flash's end: the first periodic repaint at or after this time
        // draws the normal colours again.
        flashUntilMs_ = nowMs_() + kBannerFlashMs;
        strip_->Refresh(false);
    }
}

BannerHost::BannerHost() = default;

// The loop has ended by then, so the strip goes at once rather than at the next idle time.
BannerHost::~BannerHost() { delete banner_.get(); }

// Returns once the worker is done. On that path `ending` is not called here; it runs only from the
// lost-display handler.
void BannerHost::run(const program::WorkerEnd& worker, program::RunState& state, platform::TerminationSignals* signals,
                     const std::function<int()>& ending) {
    wxTimer loop;
    loop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A zero wait polls without blocking the toolkit's loop. Taking a signal does not leave
        // the loop; that still waits for the worker's done flag.
        if (signals != nullptr) {
            // A second one ends the process at once, as everywhere in the player.
            if (const int signal = signals->wait(std::chrono::milliseconds(0)); signal != 0)
                program::takeTerminationSignal(state, signal);
        }
        // shown_ stays true after the banner is gone, so a destroyed banner is not made again
        // while the series goes on.
        if (!shown_ && link_.everAttached()) {
            shown_ = true;
            banner_ = new SeriesBanner([this] { return link_.status(); }, [this] { link_.markDisturbance(); });
            base::startLogString("series banner: shown");
        }
        if (worker.done.load()) wxTheApp->ExitMainLoop();
    });
    loop.Start(kLoopMs);
    // The display lost ends the series as a signal does: the toolkit cannot return into this loop,
    // so the run's ending runs in the display library's handler.
    const gui::EndingOnLostDisplay lost([&ending] {
        std::fprintf(stderr, "SonnariusPerfHost: the connection to the display was lost; the series ends\n");
        base::startLogString("the connection to the display was lost: the run ends");
        return ending();
    });
    // Otherwise the toolkit would end the loop when its last frame is deleted, for example a
    // banner destroyed from outside while the worker still runs.
    wxTheApp->SetExitOnFrameDelete(false);
    wxTheApp->OnRun();
    loop.Stop();
    // The weak reference is null if the banner has already gone, and deleting null does nothing.
    // It also clears itself here, so the destructor does not delete the banner twice.
    delete banner_.get();
}

}  // namespace sonnarius::windows
