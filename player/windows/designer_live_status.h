#pragma once
#include <string>

#include "player/settings/organ_voicing.h"

// The voicing window's line on what the design tool's live voicing brought. Any thread (a pure
// function).
namespace sonnarius::windows {

// "Designer-Live: N Pfeifenwerte empfangen", then " | Unbekannte Pfeifen: N" and " | Zurückgesetzt: N"
// only when those are not zero; numbers in decimal, whatever the locale.
std::string designerLiveStatusText(const settings::DesignerLiveCounters& counters);

}  // namespace sonnarius::windows
