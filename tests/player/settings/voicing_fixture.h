#pragma once
#include <string>

// A small voiced organ project shared by the voicing and tuning tests: perspectives "close" and
// "rear"; rank 1 (flue, base harmonic 8) voiced at every level, with pipes 36, 60, 69 and 72;
// rank 2 (a reed an octave up, base harmonic 16) with pipes 60 and 69; rank 99 is not in the
// loaded organ.
namespace sonnarius::fixtures {

inline std::string voicedOrganProject() {
    return R"({
  "format": "sonnarius-organ-project", "schemaVersion": 1,
  "organ": {"name": "Voiced", "perspectives": [{"id": "close", "folder": "C"}, {"id": "rear", "folder": "R"}],
            "pipeCoupling": {"defaultStrengthPercent": 80, "defaultTimeSeconds": 1.2345},
            "windModel": {"defaultEffectPercent": 50}},
  "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "I"}],
  "voicingDefaults": {"toneGainDb": 1},
  "ranks": [
    {"id": 1, "name": "Principal", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW", "chest": 2, "couplingInfluencePct": 150,
     "couplingSensitivityPct": 40,
     "voicing": {"pitchCents": 2, "gainDb": -1, "lowpassHz": 1000, "toneGainDb": 2,
                 "perspectives": {"close": {"toneGainDb": 1, "gainDb": -2}}},
     "pipes": [{"note": 36, "baseHarm": 16, "voicing": {"lowpassHz": 500, "gainDb": 3}},
               {"note": 60}, {"note": 69}, {"note": 72}]},
    {"id": 2, "name": "Trumpet", "baseHarm": 16, "lowNote": 36, "highNote": 96, "reed": true, "divisionId": "SW", "percussive": true,
     "pipes": [{"note": 60}, {"note": 69}]},
    {"id": 99, "name": "Elsewhere", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW", "pipes": [{"note": 60}]}
  ]
})";
}

}  // namespace sonnarius::fixtures
