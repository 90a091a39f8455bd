#pragma once
#include <array>
#include <string>
#include <vector>

#include "player/organ/perspective_limit.h"
#include "player/settings/preference_store.h"

// The level and delay of each recording perspective in the main window's mixer, kept per organ
// under the preference key "perspectiveMixer".
namespace sonnarius::settings {

// For perspective i: the level in dB at 2i, the delay in ms at 2i + 1.
using MixerValues = std::array<int, 2 * organ::kMaxPerspectives>;

struct PerspectiveMixerEntry {
    std::string id;
    int gainDb = 0;
    int delayMs = 0;
    bool operator==(const PerspectiveMixerEntry&) const = default;
};

// One entry per of the first three organ perspectives with a non-empty id, in organ order.
std::vector<PerspectiveMixerEntry> mixerPerspectives(const std::vector<std::string>& organPerspectiveIds,
                                                     const MixerValues& values);

std::string writePerspectiveMixer(const std::string& sampleSetId, const std::vector<PerspectiveMixerEntry>& entries);

// True with `defaults` and the stored values filled in; false for a malformed or foreign document
// or any member out of range (gain -40..6 dB, delay 0..50 ms, whole numbers).
bool readPerspectiveMixer(const std::string& text, const std::string& sampleSetId,
                          const std::vector<PerspectiveMixerEntry>& defaults,
                          std::vector<PerspectiveMixerEntry>& result);

// The mixer of the main window (subsystem 7).
class PerspectiveMixerView {
public:
    virtual ~PerspectiveMixerView() = default;
    // Moves a slider (nothing when it does not exist).
    virtual void setSliderPosition(int index, int value) = 0;
    // Reads the slider back into the mixer values, updates its label and hands it to the engine.
    virtual void updateMixerSlider(int index) = 0;
};

// Restores the stored values of this organ into `values` and the view.
void loadPerspectiveMixerPrefs(const std::vector<std::string>& organPerspectiveIds, const std::string& sampleSetId,
                               PreferenceStore& store, MixerValues& values, PerspectiveMixerView* view);
// Stores the current values.
void savePerspectiveMixerPrefs(const std::vector<std::string>& organPerspectiveIds, const std::string& sampleSetId,
                               PreferenceStore& store, const MixerValues& values);

}  // namespace sonnarius::settings
