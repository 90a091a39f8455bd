/*
 * Turns a width and a status snapshot into the banner's rectangles, click range, colour and German
 * texts, keeping no state between calls. placeSeriesBanner gives the strip's place and
 * seriesBannerLayout divides a client area; hitsDisturbance tests the click range of that same
 * layout, so drawing and hit testing share one source. The colour and the texts depend on the
 * status alone.
 */
#include "player/windows/series_banner_layout.h"

#include <algorithm>
#include <string_view>

#include "common/number_text.h"
#include "player/base/window_words.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

WindowRect placeSeriesBanner(std::int32_t screenWidth) {
    // A negative screen width gives width 0, and the next line clamps again so that the strip then
    // starts at 0. 2560 gives 1900 pixels from 330; 1280 gives all 1280 from 0.
    const std::int32_t width = std::clamp(screenWidth, 0, kBannerMaxWidth);
    return WindowRect::at((std::max(screenWidth, 0) - width) / 2, 0, width, kBannerHeight);
}

SeriesBannerLayout seriesBannerLayout(std::int32_t width, std::int32_t height, std::uint32_t progressTotal) {
    // At width 1900 with a progress total the text takes 0 to 1600, the button 1604 to 1746 and
    // the box 1750 to 1900. The click range 1600 to 1750 is the whole column, so the gap beside
    // the drawn button counts too.
    const std::int32_t p = progressTotal != 0 ? kBannerColumn : 0;
    SeriesBannerLayout l;
    l.text = {0, 0, std::max(width - p - kBannerColumn, 0), height};
    l.button = {width - p - kBannerColumn + 4, 4, width - p - 4, height - 4};
    if (p != 0) l.progress = {width - p, 0, width, height};
    l.clickLeft = width - p - kBannerColumn;
    l.clickRight = width - p;
    return l;
}

bool hitsDisturbance(const SeriesBannerLayout& layout, std::int32_t x) {
    return x >= layout.clickLeft && x < layout.clickRight;
}

std::uint32_t seriesBannerColour(const measure::Conductor::Status& status) {
    if (status.failed) return kBannerFailedColour;
    return status.finished ? kBannerFinishedColour : kBannerRunningColour;
}

namespace {

std::string modeText(const std::string& mode) {
    if (mode == "streaming") return "Streaming";
    if (mode == "compressed") return "Allram komprimiert";
    if (mode == "allram") return "Allram";
    return mode;
}

}  // namespace

std::string formatSeriesBanner(const measure::Conductor::Status& s) {
    const auto n = [](std::uint32_t v) { return std::to_string(v); };
    std::string t = "ACHTUNG TEST | " + modeText(s.mode);
    if (!s.label.empty()) t += " " + s.label;
    t += " | Render-Threads " + n(s.workers);
    if (s.ioWorkers != 0) t += " (E/A " + n(s.ioWorkers) + ")";
    t += " | Puffer " + n(s.buffer);
    t += " | Tempo " + windowNumber(s.speed, 1) + " % (Lauf " + n(s.run) + "/" + n(s.runs) + ")";
    t += " | Polyphonie jetzt " + windowCount(s.stereo) + " | Bester Wert " + windowCount(s.bestStereo);
    if (s.bestSpeed > 0.0) t += " (bis " + windowNumber(s.bestSpeed, 1) + " %)";
    if (s.disturbances != 0) t += " | Störungen " + n(s.disturbances);
    if (s.finished) t += " | FERTIG";
    // The series says its failure in the host's (English) words, beginning "FAILED: ".
    if (s.failed) {
        constexpr std::string_view kFailed = "FAILED: ";
        // Only a leading "FAILED: " is cut: other messages go through whole, and one holding
        // nothing else ends as the bare FEHLER.
        const std::string_view why = std::string_view(s.message).starts_with(kFailed)
                                         ? std::string_view(s.message).substr(kFailed.size())
                                         : std::string_view(s.message);
        // Said through the table's "ERROR: <0>", which begins the message as a sentence.
        t += why.empty() ? std::string(" | FEHLER") : " | " + base::windowWords("ERROR: " + std::string(why));
    }
    return t;
}

std::string seriesBannerProgress(const measure::Conductor::Status& s) {
    return std::to_string(s.progressIndex) + "/" + std::to_string(s.progressTotal);
}

}  // namespace sonnarius::windows
