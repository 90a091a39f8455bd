#pragma once
#include <cstdint>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "tools/packgen/pack_organ.h"

// The launcher's data pack as the build makes it: group A holds the load-test organ (its organ
// and logic documents and one record per recording), a main and a release waveform; group B is
// empty. Deterministic: the same options give the same pack, byte for byte.
namespace sonnarius::packgen {

struct GeneratedPackOptions {
    PackOrganOptions organ;
    double mainWaveSeconds = 4.0;
    std::vector<double> releaseLengths;  // empty: the default release recordings
};

pack::DataPack makeGeneratedPack(const GeneratedPackOptions& options = {});

}  // namespace sonnarius::packgen
