/*
 * Builds the status line piece by piece, leaving out zero counters; 12 values, no unknown pipes
 * and 1 reset give "Designer-Live: 12 Pfeifenwerte empfangen | Zurückgesetzt: 1".
 */
#include "player/windows/designer_live_status.h"
#include "player/windows/window_numbers.h"

namespace sonnarius::windows {

std::string designerLiveStatusText(const settings::DesignerLiveCounters& counters) {
    std::string text = "Designer-Live: ";
    text += windowCount(counters.valuesReceived);
    text += " Pfeifenwerte empfangen";
    // Tested separately from the resets, so either part can appear without the other.
    if (counters.unmatchedPipes != 0) {
        text += " | Unbekannte Pfeifen: ";
        text += windowCount(counters.unmatchedPipes);
    }
    if (counters.resets != 0) {
        text += " | Zurückgesetzt: ";
        text += windowCount(counters.resets);
    }
    return text;
}

}  // namespace sonnarius::windows
