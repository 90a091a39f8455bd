#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/kept_files.h"
#include "player/settings/organ_voicing.h"
#include "player/settings/voicing_updates.h"

// The user layer's profile files. Failures are shown in a message box captioned "Voicing".
namespace sonnarius::settings {

// The keeper of the voicing profiles in the output layer: read by the run and saved by its
// voicing, never replaced by another file the run writes.
inline constexpr std::string_view kVoicingProfileKeeper = platform::keeper::voicingProfile;

// The organ's default profile: the project file's stem, "-", organFileTag of the sample-set
// identity and ".voicing.json", in the settings folder, so organs whose project files share a
// name ("organ.json") keep their own profiles.
std::filesystem::path defaultVoicingProfilePath(const std::filesystem::path& settingsFolder,
                                                const std::filesystem::path& organProjectPath,
                                                const std::string& sampleSetId);

// Replaces the user layer by the profile `text` read from `path`, whole or not at all, and requeues
// every pipe. Returns why the profile was refused (the start log names it with the file too), empty
// when it was taken.
std::string takeVoicingProfile(OrganVoicing& voicing, VoicingUpdater& updates, const std::string& text,
                               const std::filesystem::path& path);
// The same for the file at `path`, read as every document is: a profile that cannot be read or is
// refused is named with the reason in the start log and in the "Voicing" box.
bool loadVoicingProfile(OrganVoicing& voicing, VoicingUpdater& updates, const std::filesystem::path& path);
// Writes the user layer through "<path>.tmp" and an atomic replacement. A file at `path` that is
// not this organ's readable profile is first kept under a name of its own (the user is told); one
// that cannot be read fails the save and stays.
bool writeVoicingProfile(OrganVoicing& voicing, const std::filesystem::path& path);

// Once it succeeds: builds the organ layer from the project's text (as the run read it from
// `organProjectPath`), then loads the default profile when it exists. A project that cannot be
// parsed leaves the voicing unloaded, to be tried again.
void loadUserVoicing(OrganVoicing& voicing, VoicingUpdater& updates, const std::filesystem::path& organProjectPath,
                     const std::string& organProjectText, const std::function<bool(int rankId)>& hasRank,
                     const std::filesystem::path& settingsFolder);

}  // namespace sonnarius::settings
