#pragma once

// The members of the installed PlayerSettings (player_settings.h) by their process-wide names, for
// code that reaches them while the program's entry keeps one installed. Any thread the member's own
// header allows; the settings must be installed (Installed<PlayerSettings>).
namespace sonnarius::settings {

struct EngineRankTable;
struct OrganSettings;
class PreferenceStore;
class VoicingUpdateRing;

// The table of the ranks the engine loaded.
EngineRankTable& engineRankTable();
// The organ's settings.
OrganSettings& organSettings();
// The per-organ preference document.
PreferenceStore& preferenceStore();
// The ring between the voicing code and the block coordinator.
VoicingUpdateRing& voicingUpdateRing();

}  // namespace sonnarius::settings
