#pragma once
#include <string>
#include <vector>

#include "launcher/pack/data_pack.h"

// The organ the data pack describes: manuals 2, 3 and 4 (the manuals the load test plays), each
// with its ranks of 61 pipes (MIDI 36..96) recorded from three perspectives, every pipe with a
// looped main recording and three release recordings. The organ document, its logic and one
// sample record per recording come from one description, so they always agree.
namespace sonnarius::packgen {

struct PackOrganOptions {
    std::vector<int> manualIds{2, 3, 4};
    int ranksPerManual = 8;  // 1..8
    int perspectives = 3;    // 1..3
    int noteStep = 1;        // every n-th note only (small test organs)
    // Recorded lengths of the main recordings: the lowest note's and the highest note's, in
    // seconds; notes between take one of five lengths between them (bass pipes ring longer).
    double lowMainSeconds = 24.0;
    double highMainSeconds = 8.0;
    // The longest release (R1) at the lowest and the highest note; R2 rings 0.75 and R0 0.5 of it.
    double lowReleaseSeconds = 2.4;
    double highReleaseSeconds = 1.2;
};

struct PackOrgan {
    std::string organText;  // compact organ.json
    std::string logicText;  // compact logic.json
    std::vector<pack::PackSample> samples;
};

// Throws std::invalid_argument for options outside their ranges.
PackOrgan makePackOrgan(const PackOrganOptions& options);

}  // namespace sonnarius::packgen
