// The series banner on a virtual display: what it paints for a series' state, and a click in its
// disturbance column marking a disturbance.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "gui/window_capture.h"
#include "player/windows/series_banner.h"
#include "player/windows/series_banner_layout.h"
#include "tests/support/gui/artefacts.h"
#include "tests/support/gui/event_loop.h"

namespace sonnarius::windows::testing {
namespace {

using namespace std::chrono_literals;
using Status = measure::Conductor::Status;

class SeriesBannerTest : public ::testing::Test {
protected:
    Status status;
    int disturbances = 0;
    std::uint64_t nowMs = 1000;  // the banner's clock, held: a flash lasts until the test moves it on
    SeriesBanner* banner = nullptr;

    void SetUp() override {
        status.mode = "streaming";
        status.workers = 2;
        status.buffer = 256;
        status.speed = 100.0;
        status.run = 1;
        status.runs = 3;
        status.progressIndex = 2;
        status.progressTotal = 6;
    }
    void TearDown() override { delete banner; }
    void open() {
        banner = new SeriesBanner([this] { return std::optional<Status>(status); }, [this] { ++disturbances; },
                                  [this] { return nowMs; });
        ASSERT_TRUE(gui::testing::runEventsUntil([&] { return banner->IsShownOnScreen(); }, 2min));
    }
    gui::Pixels paint() {
        banner->strip().Refresh(false);
        return gui::captureWindow(banner->strip()).image;
    }
    void click(int x, int y) {
        wxMouseEvent event(wxEVT_LEFT_DOWN);
        event.SetEventObject(&banner->strip());
        event.SetPosition(wxPoint(x, y));
        event.m_leftDown = true;
        banner->strip().GetEventHandler()->ProcessEvent(event);
    }
};

TEST_F(SeriesBannerTest, ItLiesAcrossTheTopAndPaintsTheSeriesState) {
    open();
    // The virtual screen is 1280 wide: the whole width.
    EXPECT_EQ(banner->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(banner->GetClientSize(), wxSize(1280, kBannerHeight));
    EXPECT_EQ(banner->GetTitle(), kBannerTitle);

    const SeriesBannerLayout layout = seriesBannerLayout(1280, kBannerHeight, status.progressTotal);
    gui::Pixels pixels = paint();
    ASSERT_EQ(pixels.width, 1280);
    EXPECT_EQ(pixels.at(2, 2), kBannerRunningColour);
    EXPECT_EQ(pixels.at(layout.button.left + 2, layout.button.top + 2), kBannerButtonColour);
    EXPECT_EQ(pixels.at(layout.progress.left + 2, 2), kBannerProgressColour);
    // The status line is drawn in white somewhere in the text area.
    bool white = false;
    for (int x = 0; x < layout.text.right && !white; ++x)
        for (int y = 0; y < kBannerHeight && !white; ++y) white = pixels.at(x, y) == kBannerTextColour;
    EXPECT_TRUE(white);
    EXPECT_EQ(gui::testing::saveScreenshot(*banner, "series_banner", "running"), "");

    status.finished = true;
    EXPECT_EQ(paint().at(2, 2), kBannerFinishedColour);
    status.failed = true;
    pixels = paint();
    EXPECT_EQ(pixels.at(2, 2), kBannerFailedColour);
    EXPECT_EQ(gui::testing::saveScreenshot(*banner, "series_banner", "failed"), "");

    // Without a progress total the button moves to the right edge and no box is drawn.
    status.progressTotal = 0;
    pixels = paint();
    EXPECT_EQ(pixels.at(1280 - 146 + 2, 6), kBannerButtonColour);
    EXPECT_EQ(pixels.at(1280 - 2, 2), kBannerFailedColour);
}

TEST_F(SeriesBannerTest, AClickInTheDisturbanceColumnMarksOneAndFlashesTheButton) {
    open();
    const SeriesBannerLayout layout = seriesBannerLayout(1280, kBannerHeight, status.progressTotal);
    // The progress box and the text area are no button.
    click(layout.progress.left + 10, 20);
    click(layout.clickLeft - 1, 20);
    EXPECT_EQ(disturbances, 0);

    // The column's left edge counts, at any height.
    click(layout.clickLeft, 0);
    EXPECT_EQ(disturbances, 1);
    const gui::Pixels flashed = paint();
    EXPECT_EQ(flashed.at(layout.button.left + 2, layout.button.top + 2), kBannerTextColour);
    EXPECT_EQ(gui::testing::saveScreenshot(*banner, "series_banner", "flash"), "");
    nowMs += kBannerFlashMs;
    EXPECT_EQ(paint().at(layout.button.left + 2, layout.button.top + 2), kBannerButtonColour) << "the flash ended";

    click(layout.clickRight - 1, kBannerHeight - 1);
    EXPECT_EQ(disturbances, 2);
}

}  // namespace
}  // namespace sonnarius::windows::testing
