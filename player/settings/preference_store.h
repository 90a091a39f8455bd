#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/mutex.h"
#include "player/base/file_contents.h"
#include "player/settings/preferences_document.h"

namespace sonnarius::settings {

// The document file of an organ: "organ-preferences-" + sanitised id + "-" + organFileTag(id)
// + ".json", so organs whose ids sanitise alike keep separate files.
std::string organPreferencesFileName(const std::string& organId);

// The largest value a key holds: the largest profile the player reads (a profile or setter file),
// so that whatever a run loaded it can also store.
inline constexpr std::size_t kMaxPreferenceValueBytes = base::kMaxProfileFileBytes;
inline constexpr std::size_t kMaxPreferenceKeyBytes = 128;

// The per-organ preference values (tuning, original a1, perspective mixer, stored profiles), each
// kept as the raw JSON text its owner wrote. One mutex serialises every access. The document is read
// once, at the first get (the start, before anything loads), and every later get answers from that
// reading: what the run uses is the file the start checked, never what the file holds by then. A
// set reads the document as it is now, so that nothing written beside the run is lost, rewrites it
// whole, and later gets answer from what it wrote. A damaged or foreign document is
// reported to the user once, and the next set moves it aside under a name of its own
// ("<file>.<date-time>.bad", platform::setAsideDamagedFile), tells the user and starts afresh.
class PreferenceStore {
public:
    // An empty id changes nothing.
    void setOrgan(const std::filesystem::path& settingsDirectory, const std::string& organId);
    std::string effectiveOrganId(const std::string& id);
    // The stored text, or empty (no organ, no such key, unreadable document).
    std::string get(const std::string& key);
    // True when the document was written.
    bool set(const std::string& key, const std::string& rawJson);
    // The same, saying why not: the empty string when written, else the reason, naming the
    // document (a key or value out of bounds, a document that cannot be read, a full disk, a
    // read-only folder). What was said in the status line is said here too.
    std::string store(const std::string& key, const std::string& rawJson);
    // A stored value its owner refused: the text goes to a file of its own beside the document
    // ("<document>.<key>.<date-time>.bad", platform::keepDamagedCopy), then the key holds
    // `replacement` (an empty one removes the key). Nothing is changed when the copy cannot be
    // made. The result is the empty string with `keptAs` set, or the reason it failed; a key that
    // holds nothing keeps nothing (empty result, `keptAs` empty).
    std::string setValueAside(const std::string& key, const std::string& replacement, std::filesystem::path& keptAs);

    // The same without locking, for callers that hold mutex() around several steps.
    std::string readValue(const std::string& key);
    bool writeValue(const std::string& key, const std::string& rawJson);
    std::string storeValue(const std::string& key, const std::string& rawJson);
    Mutex& mutex() { return mutex_; }

    std::filesystem::path documentPath();

private:
    void reportOnce(const std::string& text);

    Mutex mutex_;
    // The values the first get read, or the last set wrote (none: not read yet).
    std::optional<PreferenceValues> read_;
    std::filesystem::path organPreferencesPath_;
    std::string organId_;
    std::set<std::string> reported_;
};

}  // namespace sonnarius::settings
