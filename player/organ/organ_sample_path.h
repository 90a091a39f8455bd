#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "player/organ/organ.h"

namespace sonnarius::organ {

// The recording of one pipe, layer and perspective under the sample root, or no path when the
// rank has no such pipe, layer or perspective entry. References are relative to the root:
// an absolute one, one naming a drive ("C:") or starting with a separator throws
// "Organ sample reference must be relative to sample root"; one with a ".." element throws
// "Organ sample reference leaves sample root". Backslashes are separators, as in the documents
// the design tool writes.
std::optional<std::filesystem::path> resolveOrganSamplePath(const std::filesystem::path& root, const OrganRank& rank,
                                                            int note, const std::string& perspectiveId,
                                                            const std::string& layerName);

// Root, rank, note and perspective bound together; resolve() names the layer.
class OrganSampleLookup {
public:
    OrganSampleLookup(std::filesystem::path root, const OrganRank& rank, int note, std::string perspectiveId)
        : root_(std::move(root)), rank_(&rank), note_(note), perspectiveId_(std::move(perspectiveId)) {}

    std::optional<std::filesystem::path> resolve(const std::string& layerName) const {
        return resolveOrganSamplePath(root_, *rank_, note_, perspectiveId_, layerName);
    }

private:
    std::filesystem::path root_;
    const OrganRank* rank_;
    int note_;
    std::string perspectiveId_;
};

}  // namespace sonnarius::organ
