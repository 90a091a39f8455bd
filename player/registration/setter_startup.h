#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "player/registration/setter.h"
#include "player/registration/stored_profiles.h"

namespace sonnarius::settings {
class PreferenceStore;
}

// The setter's steps in the player's life: its profile read and checked by the start before any
// sample loads, loaded with the logic, stored when the player ends (stored_profiles.h).
namespace sonnarius::registration {

struct SetterStartup {
    std::string organId;
    std::filesystem::path pointerPath;  // where saving or loading a profile file records its path
    std::string profileSource;          // "setter file", "stored profile" or "none"
};

// The setter's profile a run starts with, as the start read and checked it before any sample
// loads: the profile is in the bank's own words and loads as it is; nothing reads the setter file
// or the stored profile again. Default: none read (a render, which reads no settings folder).
struct SetterProfileOfRun {
    std::string organId;                // the configuration's
    std::filesystem::path pointerPath;  // where saving or loading a profile file records its path
    std::string profile;                // empty: the setter starts empty
    std::string source = "none";        // "setter file", "stored profile" or "none"
    std::filesystem::path file;         // the setter file it came from
    // The start log's line on which profile the setter takes and why ("Setter profile: ...").
    std::string why;
};

// Main thread, before any sample loads, with the logic as the start checked it: reads the
// configuration from the organ text, makes the settings folder and binds the preferences (when
// given) to the organ, and reads the organ's setter file, else the profile stored when the player
// last ended, each checked against a bank of its own. A damaged or unfitting profile never stops
// the start; every warning goes to `log` and to the person (warnAtStartup):
// - a setter file that is invalid or foreign: "WARNING: setter file <path> ignored: <reason>";
// - its profile refused whole: "WARNING: setter file <path> ignored: setter profile refused:
//   <reason>"; entries of it that do not fit are left out: "WARNING: setter file <path>: left out
//   <entry>: <reason>; ..." (the file, another tool's, is never changed);
// - the stored profile refused whole: "WARNING: stored setter profile ignored: <reason> (stored as
//   ...; kept as <file>)", the key then emptied; with entries left out: "WARNING: stored setter
//   profile: left out ...", the key then holding what was kept (setStoredProfileAside).
// The result says which profile the setter takes and why ("Setter profile: from the setter file
// <path> (<why>)", "... from the stored preferences <document> (<why>)" or "Setter profile: none
// (<why>)"). Throws std::runtime_error "Setter initialization failed: <reason>" when the bank
// refuses the configuration, and the configuration reader's errors. An empty settings folder reads
// and makes nothing.
SetterProfileOfRun readSetterProfileOfRun(const std::string& organText, const SetterLogic& logic,
                                          const std::filesystem::path& settingsDirectory,
                                          settings::PreferenceStore* preferences, const StartupLogSink& log);

// Audio worker, after the logic is loaded and before the engine runs: loads the setter with the
// profile the start read (readSetterProfileOfRun), logging its line and then "Setter loaded: <n>
// sequence slots, <n> generals". A profile this logic refuses after all (the start checked it
// against the whole organ) is said as the start says it ("WARNING: setter file <path> ignored:
// setter profile refused: <reason>", "WARNING: stored setter profile ignored: <reason>") and the
// setter loads empty. At the end only changes are stored (stored_profiles.h), so a setter file's
// profile, whole or what a damaged one left, never replaces the stored one unless the person
// changed it. Throws std::runtime_error "Setter initialization failed: <reason>" when the bank
// refuses the configuration, and the configuration reader's errors. Reads no file.
SetterStartup loadSetterAtStartup(Setter& setter, const std::string& organText, const SetterLogic& logic,
                                  const SetterProfileOfRun& profile, const StartupLogSink& log);

}  // namespace sonnarius::registration
