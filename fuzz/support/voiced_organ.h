#pragma once

// The small voiced organ whose voicing profiles fuzz_settings reads, and make_fuzz_seeds writes
// profiles of (the profiles carry its sample-set identity).
namespace sonnarius::fuzz {

inline const char* const kVoicedOrgan = R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
  "organ": {"name": "Voiced", "perspectives": [{"id": "close", "folder": "C"}, {"id": "rear", "folder": "R"}]},
  "manuals": [{"id": 1, "lowKey": 36, "highKey": 96, "name": "I"}],
  "ranks": [{"id": 1, "name": "Principal", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW",
             "pipes": [{"note": 36}, {"note": 60}, {"note": 69}]},
            {"id": 2, "name": "Trumpet", "baseHarm": 16, "lowNote": 36, "highNote": 96, "reed": true,
             "divisionId": "SW", "pipes": [{"note": 60}]}]})";

}  // namespace sonnarius::fuzz
