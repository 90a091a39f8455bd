/*
 * Connects the settings operations, which take their data as arguments, to the installed
 * OrganSettings and the current organ. At program entry the voicing is loaded first, since it sets
 * the sample set id that the tuning and mixer loads use. Most functions here only pick the
 * arguments and forward them, so the rules of each operation live with the class or overload
 * called.
 */
#include "player/settings/organ_settings.h"

#include "common/json_parser.h"
#include "platform/settings_folder.h"
#include "player/base/start_log.h"
#include "player/organ/organ.h"
#include "player/organ/organ_project.h"
#include "player/settings/installed_settings.h"
#include "player/settings/preference_store.h"
#include "player/settings/user_voicing.h"

namespace sonnarius::settings {

namespace {

// The ids keep the order of the organ's perspectives; without an organ the list is empty.
std::vector<std::string> organPerspectiveIds() {
    std::vector<std::string> ids;
    if (organ::currentOrgan()) {
        for (const organ::OrganPerspective& p : organ::currentOrgan()->perspectives) ids.push_back(p.id);
    }
    return ids;
}

}  // namespace

// The members are initialised in the order of their declaration, voicing, tuning, then updates,
// which hands each one to the next. Reordering them in the struct would pass on objects not yet
// constructed.
OrganSettings::OrganSettings(PreferenceStore& preferences, VoicingUpdateRing& ring, EngineRankTable& engine)
    : tuning(voicing, preferences), updates(voicing, tuning, ring, engine) {}

void loadOrganVoicing() {
    OrganSettings& s = organSettings();
    // Cleared before the early return, so that without an organ or project no values of an earlier
    // one remain.
    s.voicing.organVoicing.clear();
    s.voicing.voicingRankIds.clear();
    if (!organ::currentOrgan() || s.organProjectPath.empty()) return;
    const organ::Organ& organ = *organ::currentOrgan();
    // Ranks that the document lists but the loaded organ does not contain are left out of the
    // layer.
    s.voicing.buildOrganLayer(organ::parseOrganDocumentJson(s.organProjectText, s.organProjectPath),
                              [&organ](int id) { return organ.ranks.contains(id); });
}

void loadUserVoicing() {
    if (!organ::currentOrgan()) return;
    OrganSettings& s = organSettings();
    const organ::Organ& organ = *organ::currentOrgan();
    sonnarius::settings::loadUserVoicing(
        s.voicing, s.updates, s.organProjectPath, s.organProjectText,
        [&organ](int id) { return organ.ranks.contains(id); }, settingsDirectory());
}

void loadTuningState() {
    OrganSettings& s = organSettings();
    // Loads once only, and does nothing until the voicing has supplied a sample set id; called too
    // early, it can be called again later.
    if (!organ::currentOrgan() || s.tuning.tuningLoaded || s.voicing.organSampleSetId.empty()) return;
    s.tuning.loadTuningState(s.organProjectText.empty() ? nullptr : &s.organProjectText, settingsDirectory());
}

void loadPerspectiveMixerPrefs(PerspectiveMixerView* view) {
    if (!organ::currentOrgan()) return;
    OrganSettings& s = organSettings();
    sonnarius::settings::loadPerspectiveMixerPrefs(organPerspectiveIds(), s.voicing.organSampleSetId, preferenceStore(),
                                                   s.mixerValues, view);
}

void prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples) {
    organSettings().tuning.prepareTuning(rankIds, rankSamples);
}

std::vector<PerspectiveMixerEntry> mixerPerspectives() {
    return sonnarius::settings::mixerPerspectives(organPerspectiveIds(), organSettings().mixerValues);
}

void savePerspectiveMixerPrefs() {
    OrganSettings& s = organSettings();
    sonnarius::settings::savePerspectiveMixerPrefs(organPerspectiveIds(), s.voicing.organSampleSetId, preferenceStore(),
                                                   s.mixerValues);
}

void logTuningApplied() {
    OrganSettings& s = organSettings();
    // The callback lets the tuning decide whether the pipes are queued again. The pump follows on
    // each call, whether or not there is a line to log.
    if (const auto line = s.tuning.tuningAppliedLine([&s] { s.updates.queueAllVoicingUpdates(); }))
        base::startLogString(*line);
    s.updates.pumpPendingUpdates();
}

double pipeTuningOffset(int rankId, int note) { return organSettings().tuning.pipeTuningOffset(rankId, note); }

void queueVoicingUpdate(int rankId, int note) { organSettings().updates.queueVoicingUpdate(rankId, note); }

void queueAllVoicingUpdates() { organSettings().updates.queueAllVoicingUpdates(); }

void saveTuningSettings() { organSettings().tuning.saveTuningSettings(); }

void loadCustomTemperaments() { organSettings().tuning.loadCustomTemperaments(settingsDirectory()); }

const CustomTemperament* findCustomTemperament(std::string_view id) {
    // The result points into the tuning's own list, so do not keep it across a change of that
    // list.
    return sonnarius::settings::findCustomTemperament(organSettings().tuning.customTemperaments, id);
}

}  // namespace sonnarius::settings
