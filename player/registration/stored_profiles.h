#pragma once
#include <functional>
#include <string>
#include <vector>

namespace sonnarius::settings {
class PreferenceStore;
}

// The registration aids' profiles kept in the organ's preferences between runs: what a refused
// stored profile becomes at start-up, how a start-up warning reaches the person, and which profiles
// the player stores when it ends.
namespace sonnarius::registration {

class Setter;
class Crescendo;
class RomanticCombinations;

// The preference keys the aids' profiles are stored under when the player ends.
inline constexpr const char* kSetterPreferenceKey = "setter";
inline constexpr const char* kCrescendoPreferenceKey = "crescendo";
inline constexpr const char* kCombinationsPreferenceKey = "combinations";

// The start log's lines (the audio worker's sink).
using StartupLogSink = std::function<void(const std::string&)>;

// A start-up warning: into the start log and to the person (the user reporter: the terminal, or
// the window's status line where one reports). Loader threads.
void warnAtStartup(const StartupLogSink& log, const std::string& line);

// A stored profile that its aid refused (whole, or some of its entries): its text is kept in a
// file of its own beside the preference document (PreferenceStore::setValueAside) and the key then
// holds `replacement` (empty: nothing), so the next start neither refuses it again nor loses it.
// The words for the warning: " (stored as \"<key>\" in <document>; kept as <file>)", or, when it
// could not be kept, " (stored as ...; left in place: <reason>)".
std::string setStoredProfileAside(settings::PreferenceStore& preferences, const std::string& key,
                                  const std::string& replacement);

// Which profiles the player stores when it ends: each, unless the person was asked at the close
// about its unsaved changes and answered "No" (those changes are dropped, the stored profile stays).
struct ProfilesToStore {
    bool setter = true;
    bool crescendo = true;
    bool combinations = true;
};

// Main thread, after the engine stopped: stores the profile of every loaded aid (any may be null)
// that changed since it loaded, that `which` allows and whose text differs from the one stored,
// under "setter", "crescendo" and "combinations". A profile the run only read (a setter file's, a
// stored one) is never stored back: what a damaged file left of itself does not replace what was
// stored. Returns one line per profile the store refused, naming the document and why ("the
// setter profile was not stored: <reason>"); empty when all went well.
std::vector<std::string> storeProfilesAtExit(const Setter* setter, const Crescendo* crescendo,
                                             const RomanticCombinations* combinations, const ProfilesToStore& which,
                                             settings::PreferenceStore& preferences);

}  // namespace sonnarius::registration
