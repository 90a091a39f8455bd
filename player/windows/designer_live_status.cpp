#include "player/windows/designer_live_status.h"

namespace sonnarius::windows {

std::string designerLiveStatusText(const settings::DesignerLiveCounters& counters) {
    std::string text = "Designer-Live: ";
    text += std::to_string(counters.valuesReceived);
    text += " Pfeifenwerte empfangen";
    if (counters.unmatchedPipes != 0) {
        text += " | Unbekannte Pfeifen: ";
        text += std::to_string(counters.unmatchedPipes);
    }
    if (counters.resets != 0) {
        text += " | Zurückgesetzt: ";
        text += std::to_string(counters.resets);
    }
    return text;
}

}  // namespace sonnarius::windows
