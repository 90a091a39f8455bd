/*
 * Fills slot 0 of the groups and of the waves and leaves the rest as default-constructed. The
 * options pass straight through, except that an empty list of release lengths is replaced by the
 * defaults.
 */
#include "tools/packgen/generated_pack.h"

#include "tools/packgen/pack_waves.h"

namespace sonnarius::packgen {

pack::DataPack makeGeneratedPack(const GeneratedPackOptions& options) {
    pack::DataPack p;
    PackOrgan organ = makePackOrgan(options.organ);
    p.groups[0].organText = std::move(organ.organText);
    p.groups[0].logicText = std::move(organ.logicText);
    p.groups[0].samples = std::move(organ.samples);
    p.waves[0][pack::kMainWave] = synthesiseMainWave(options.mainWaveSeconds);
    p.waves[0][pack::kReleaseWave] =
        synthesiseReleaseWave(options.releaseLengths.empty() ? defaultReleaseLengths() : options.releaseLengths);
    return p;
}

}  // namespace sonnarius::packgen
