#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

// The in-memory organ built from the organ project document. After a successful load:
// manual key ranges and rank note ranges lie within 0..127, pipes lie in their rank's range,
// 0 <= tR1Ms < tR2Ms, every stop's manual and mapping rank exist, both coupler manuals exist,
// and perspective ids and folders are unique.
namespace sonnarius::organ {

struct OrganPerspective {
    std::string id;
    std::string folder;
    std::string displayName;  // defaults to the folder
};

struct OrganDivision {
    std::string id;
    std::string name;  // defaults to the id
    int manualId = 0;
};

struct OrganManual {
    int id = 0;
    int lowKey = 0;
    int highKey = 0;
    std::string name;
};

// Layer name ("Main", "R0".."R2", "Tr", "RTr", "Tr2", "RTr2") -> perspective id -> sample path
// relative to the sample root.
using OrganPipeLayers = std::map<std::string, std::map<std::string, std::string>>;

struct OrganPipe {
    int note = 0;
    int tR1Ms = 150;
    int tR2Ms = 250;
    OrganPipeLayers layers;
};

struct OrganRank {
    int id = 0;
    int lowNote = 0;
    int highNote = 127;
    int baseHarm = 8;
    bool percussive = false;
    std::string name;
    std::string samplePath;
    std::string divisionId;
    std::map<int, OrganPipe> pipes;
};

struct OrganStopMapping {
    int rankId = 0;
    int lowKey = 0;
    int highKey = 0;
    int offset = 0;
};

struct OrganStop {
    std::string id;
    std::string name;
    int manualId = 0;
    std::vector<OrganStopMapping> mappings;
};

struct OrganCoupler {
    std::string id;
    std::string name;
    int inputManualId = 0;
    int outputManualId = 0;
    int offset = 0;
    bool visible = true;
};

struct Organ {
    std::string name;
    std::vector<OrganPerspective> perspectives;  // at most kMaxPerspectives, document order
    std::vector<OrganDivision> divisions;
    std::map<int, OrganManual> manuals;
    std::map<int, OrganRank> ranks;
    std::map<std::string, OrganStop> stops;  // derived stops are absent
    std::map<std::string, OrganCoupler> couplers;
};

// Moves a loaded organ onto the heap for the LoadedOrgan.
std::unique_ptr<Organ> makeOrgan(Organ&& organ);

// The organ of the installed LoadedOrgan, or null before the player's entry loaded one. Set once
// before any other thread starts, then read-only.
const Organ* currentOrgan();

}  // namespace sonnarius::organ
