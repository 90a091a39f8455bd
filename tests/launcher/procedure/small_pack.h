#pragma once
// The engine executor's tests' data pack: one rank per manual, one perspective, every eighth note,
// short recordings; made once per test program.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "tools/packgen/generated_pack.h"

namespace sonnarius::fixtures {

inline const std::vector<std::uint8_t>& smallPackEnvelope() {
    static const std::vector<std::uint8_t> envelope = [] {
        packgen::GeneratedPackOptions o;
        o.organ.ranksPerManual = 1;
        o.organ.perspectives = 1;
        o.organ.noteStep = 8;
        o.organ.lowMainSeconds = 0.5;
        o.organ.highMainSeconds = 0.3;
        o.organ.lowReleaseSeconds = 0.8;
        o.organ.highReleaseSeconds = 0.6;
        o.mainWaveSeconds = 0.5;
        o.releaseLengths = {0.6, 0.7};
        return pack::compressDataPackBody(pack::serializeDataPackBody(packgen::makeGeneratedPack(o)));
    }();
    return envelope;
}

// Bytes as an artefact resource; they must outlive it.
inline pack::PackResource resourceOf(const std::vector<std::uint8_t>& bytes) {
    return [&bytes] { return std::optional<std::span<const std::uint8_t>>(bytes); };
}

}  // namespace sonnarius::fixtures
