/*
 * Finds a pipe's recording and turns its reference into a path under the sample root. A missing
 * pipe, layer or perspective is an ordinary empty result, while a reference that breaks the path
 * rules throws. The check works on the text alone and does not ask whether the file exists.
 */
#include "player/organ/organ_sample_path.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace sonnarius::organ {

namespace {
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
}  // namespace

std::optional<std::filesystem::path> resolveOrganSamplePath(const std::filesystem::path& root, const OrganRank& rank,
                                                            int note, const std::string& perspectiveId,
                                                            const std::string& layerName) {
    auto pipe = rank.pipes.find(note);
    if (pipe == rank.pipes.end()) return std::nullopt;
    auto layer = pipe->second.layers.find(layerName);
    if (layer == pipe->second.layers.end()) return std::nullopt;
    auto file = layer->second.find(perspectiveId);
    if (file == layer->second.end() || file->second.empty()) return std::nullopt;

    // Linux knows neither drive names nor backslash separators, so both rules are applied to
    // the text itself.
    std::string reference = file->second;
    // Done before the checks, so that "\x.wav" and "..\x.wav" are caught by the same rules as
    // their slash forms.
    std::replace(reference.begin(), reference.end(), '\\', '/');
    bool hasDrive = reference.size() >= 2 && isAsciiLetter(reference[0]) && reference[1] == ':';
    // front() needs a non-empty string, which the test on the stored reference above ensures.
    if (reference.front() == '/' || hasDrive) {
        throw std::runtime_error("Organ sample reference must be relative to sample root");
    }
    std::string_view rest = reference;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view element = rest.substr(0, slash);
        // Whole elements are compared: "a/../b" is refused, "a..b/c" passes.
        if (element == "..") throw std::runtime_error("Organ sample reference leaves sample root");
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // Joining an absolute path would discard the root, hence the earlier refusal.
    return root / reference;
}

}  // namespace sonnarius::organ
