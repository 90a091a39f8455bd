#pragma once
#include <filesystem>

#include "player/settings/organ_voicing.h"
#include "player/settings/perspective_mixer.h"
#include "player/settings/pipe_tuning.h"
#include "player/settings/voicing_updates.h"

// The per-organ settings of the running player and the operations its entry, audio worker, main
// window and windows call on them. All of it belongs to the main thread except where a member
// says otherwise; the loaded organ is currentOrgan().
namespace sonnarius::settings {

struct OrganSettings {
    OrganSettings(PreferenceStore& preferences, VoicingUpdateRing& ring, EngineRankTable& engine);
    std::filesystem::path organProjectPath;  // organjson=, set by the entry before other threads start
    // Its text as the entry read it, set with the path: the voicing and tuning are built from it,
    // never from the file read again.
    std::string organProjectText;
    OrganVoicing voicing;
    PipeTuning tuning;
    VoicingUpdater updates;
    MixerValues mixerValues{};
};

// Rebuilds the organ layer of the voicing from the organ project (loadUserVoicing does it first).
// Throws when the project cannot be read or parsed.
void loadOrganVoicing();

// Program entry, after the organ is loaded, in this order. The preference store must already know
// the organ (PreferenceStore::setOrgan), or the stored tuning and mixer values are not found.
void loadUserVoicing();
void loadTuningState();
void loadPerspectiveMixerPrefs(PerspectiveMixerView* view);

// Audio worker, after all samples are loaded: rank ids and their sample sets, row by row.
void prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples);

// The mixer's entries for the loaded organ's perspectives with the current values.
std::vector<PerspectiveMixerEntry> mixerPerspectives();
// Main window: after a finished mixer slider change and on closing.
void savePerspectiveMixerPrefs();
// Main window's 60 ms timer: writes the "tuning applied" start-up log line once per new tuning
// generation (requeueing every pipe), then queues what a full voicing ring held back.
void logTuningApplied();

double pipeTuningOffset(int rankId, int note);
void queueVoicingUpdate(int rankId, int note);
void queueAllVoicingUpdates();
void saveTuningSettings();
void loadCustomTemperaments();
const CustomTemperament* findCustomTemperament(std::string_view id);

}  // namespace sonnarius::settings
