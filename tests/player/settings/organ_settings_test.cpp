/*
 * Runs the player's start sequence against its process-wide settings objects, with one temporary
 * folder for all files. Documents of an earlier run are stored first, then the organ is loaded,
 * the stored voicing, tuning and mixer values are restored, recorded pitches are supplied, and the
 * timer's step logs the tuning and queues the pipes. Finally, changed tuning and mixer values are
 * saved and read back from the store. The steps share state, so their order is part of what is
 * tested.
 */
#include "player/settings/organ_settings.h"
#include "tests/player/settings/voicing_fixture.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/platform/scoped_platform_services.h"
#include "tests/support/settings/scoped_player_settings.h"

#include "common/json_parser.h"
#include "platform/settings_folder.h"
#include "player/organ/organ.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_startup.h"
#include "player/settings/installed_settings.h"
#include "player/settings/preference_store.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sonnarius::organ;

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

// Stands in for the real pipe design: the pitch is passed through as the first parameter, and wind
// leaves the voicing input as it was.
class NullDesigner : public PipeDesigner {
public:
    settings::PipeParams designPipeParams(const settings::PipeVoicingInput& in) const override {
        settings::PipeParams p;
        p.values[0] = in.pitchCents;
        return p;
    }
    void applyWindToVoicing(int, int, settings::PipeVoicingInput&) const override {}
};

}  // namespace

// The player's calls in their order: entry, audio worker, main window timer, tuning window.
TEST(OrganSettings, StartOrderRestoresAndStoresThePerOrganDocuments) {
    // The owners in the entry's order, fresh for this test.
    fixtures::ScopedPlatformServices platform;
    fixtures::ScopedProcessServices services;
    fixtures::ScopedLoadedOrgan loaded;
    fixtures::ScopedPlayerSettings player;
    fixtures::TempFolder tmp;
    fixtures::ScopedEnv appdata("APPDATA", tmp.path().c_str());
    // APPDATA and the current folder both lead to the temporary folder. The start log read further
    // down is found there.
    fixtures::CurrentFolder here(tmp.path());
    const auto project = tmp / "organ.json";
    fixtures::writeWholeFile(project, fixtures::voicedOrganProject());

    // Stored by an earlier run of this organ.
    {
        // Needed for its sampleset identity alone. Both stored documents carry that identity, and
        // settings written for another sampleset would be ignored when loaded.
        settings::OrganVoicing v;
        v.buildOrganLayer(parseJson(fixtures::voicedOrganProject()), [](int) { return true; });
        settings::PreferenceStore earlier;
        earlier.setOrgan(settingsDirectory(), "voiced");
        settings::TuningSettings stored;
        stored.temperament = "werckmeister-iii";
        ASSERT_TRUE(earlier.set("tuning", settings::writeTuningSettings(stored, v.organSampleSetId)));
        ASSERT_TRUE(earlier.set("perspectiveMixer", settings::writePerspectiveMixer(
                                                        v.organSampleSetId, {{"close", -4, 0}, {"rear", 2, 30}})));
    }

    loadCurrentOrgan(project.string());
    settings::OrganSettings& s = settings::organSettings();
    s.organProjectPath = project;
    s.organProjectText = organ::readOrganDocument(project);
    // The store must point to this organ before the three loads below, which read their documents
    // through it.
    settings::preferenceStore().setOrgan(settingsDirectory(), "voiced");
    settings::loadUserVoicing();
    settings::loadTuningState();
    // No mixer view exists at this point, so the values are restored without moving any slider.
    settings::loadPerspectiveMixerPrefs(nullptr);
    EXPECT_TRUE(s.voicing.userVoicingLoaded);
    EXPECT_EQ(s.tuning.currentTuning.temperament, "werckmeister-iii");
    // The array holds gain and delay side by side for each perspective: -4 dB and 0 ms for
    // "close", 2 dB and 30 ms for "rear". The third pair stays zero because the organ has two
    // perspectives.
    EXPECT_EQ(s.mixerValues, (settings::MixerValues{-4, 0, 2, 30, 0, 0}));
    EXPECT_EQ(settings::mixerPerspectives(),
              (std::vector<settings::PerspectiveMixerEntry>{{"close", -4, 0}, {"rear", 2, 30}}));

    // The audio worker: samples loaded, engine running.
    NullDesigner designer;
    s.updates.setDesigner(&designer);
    {
        // The rank table is filled while its mutex is held. The block ends the lock before the
        // tuning and timer calls that follow.
        std::lock_guard lock(settings::engineRankTable().organMutex);
        settings::engineRankTable().rankIndex = {{1, 0}, {2, 1}};
        settings::engineRankTable().engineRunning = true;
    }
    std::vector<settings::RankTuningSamples> samples(1);
    // The index is the MIDI note minus 36, so 24 is note 60 and 33 is note 69. Both pipes are
    // recorded exactly at their nominal pitch, which leaves the temperament as the sole source of
    // correction.
    samples[0][24] = std::vector<settings::TuningSampleSet>{{false, 60.0}};
    samples[0][33] = std::vector<settings::TuningSampleSet>{{false, 69.0}};
    settings::prepareTuning({1}, samples);  // random shares stay 0 at the default percentages

    // The timer's tick logs the applied tuning and brings every pipe to the engine.
    settings::logTuningApplied();
    const std::string log = fixtures::readWholeFile(tmp / "SonnariusStart_v140.log");
    // The range comes from the temperament: the C at note 60 is raised by 12 cents and the A at
    // note 69 stays at 0.
    EXPECT_NE(log.find(" ms | tuning applied: temperament=werckmeister-iii, a1 mode=original, chosen a1 440.00 Hz, "
                       "original a1 440.00 Hz, 2 pipes, correction 0.00 .. 12.00 cents"),
              std::string::npos)
        << log;
    // More pipes are queued than the two counted in the log line, because pipes without a
    // recording are sent to the engine as well.
    EXPECT_EQ(settings::voicingUpdateRing().pending(), 6u);  // pipes 60, 69, 36 and 72 of rank 1, 60 and 69 of rank 2
    EXPECT_NEAR(settings::pipeTuningOffset(1, 60), 12, 1e-9);

    // The tuning window and the mixer store their changes.
    s.tuning.currentTuning.temperament = "equal";
    settings::saveTuningSettings();
    s.mixerValues[0] = -10;
    settings::savePerspectiveMixerPrefs();
    // The two searches differ in spacing because the tuning document is written compactly and the
    // mixer document with spaces after its colons.
    EXPECT_NE(settings::preferenceStore().get("tuning").find("\"temperament\":\"equal\""), std::string::npos);
    EXPECT_NE(settings::preferenceStore().get("perspectiveMixer").find("\"close\": {\"gainDb\": -10, \"delayMs\": 0}"),
              std::string::npos);
}
