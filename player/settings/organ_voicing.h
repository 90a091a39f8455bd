#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/json_value.h"
#include "player/settings/voicing_values.h"

namespace sonnarius::settings {

// (rank id, MIDI note); note -1 is the rank-wide record.
using PipeKey = std::pair<int, int>;
using VoicingMap = std::map<PipeKey, VoicingValues>;

// What the design tool's live voicing brought since the program started: pipe values taken,
// values for pipes the organ does not know, resets. Each taken command counts once; the counts
// wrap at 32 bits.
struct DesignerLiveCounters {
    std::uint32_t valuesReceived = 0;
    std::uint32_t unmatchedPipes = 0;
    std::uint32_t resets = 0;
    bool operator==(const DesignerLiveCounters&) const = default;
};

// The three layers of voicing data of the loaded organ: the organ's own (from the project), the
// design tool's live overrides and the user's corrections (kept in a voicing profile). Written
// on the main thread only; the audio worker reads the organ and design-tool layers while it
// loads, before the designer link sends.
class OrganVoicing {
public:
    VoicingMap organVoicing;     // absolute, per pipe and per rank
    VoicingMap designerVoicing;  // absolute, per pipe; replaces the organ layer for that pipe
    VoicingMap userVoicing;      // deltas, per pipe and per rank; neutral records are not kept
    std::vector<int> voicingRankIds;
    PerPerspective<std::string> voicingPerspectiveIds;
    std::string organSampleSetId;
    int perspectiveCount = 1;  // used perspectives, 1..kMaxPerspectives
    DesignerLiveCounters designerLive;

    // The user layer's files and state.
    std::filesystem::path voicingProfilePath;
    std::filesystem::path activeVoicingProfilePath;
    bool userVoicingDirty = false;
    bool userVoicingLoaded = false;

    // Rebuilds the organ layer, rank ids, perspective ids and sample-set identity from the parsed
    // project; `hasRank` tells which rank ids the loaded organ has. Throws "Expected JSON object".
    void buildOrganLayer(const JsonValue& root, const std::function<bool(int rankId)>& hasRank);

    // Adds one JSON voicing object onto `values` (an absent object adds nothing).
    void addVoicingObject(VoicingValues& values, const JsonValue* object, bool withLowpass) const;

    // The design-tool record of exactly this key, else the organ record, else all zero.
    const VoicingValues& organVoicingFor(int rankId, int note) const;
    // The user record of exactly this key (note -1 for the rank-wide delta), else all zero.
    const VoicingValues& userVoicingFor(int rankId, int note) const;
    // The user correction shown in a column of the voicing grid: 0 pitch, 1..perspectiveCount the
    // level of a perspective, higher columns the tone gain.
    double pipePerspectiveLevel(int rankId, int note, int column) const;
};

// The voicing profile document ("sonnarius-voicing-profile", schema 2) of the user layer.
std::string formatVoicingProfile(const OrganVoicing& voicing);
// The user layer a profile text describes; throws std::runtime_error with the refusal's reason.
// The profile is taken whole or not at all.
VoicingMap readVoicingProfile(const std::string& text, const OrganVoicing& voicing);

}  // namespace sonnarius::settings
