/*
 * Hands each command-line argument to the option tables of streaming, loading and sample reading,
 * which share process-wide records, then settles the two sample-read options that depend on a
 * mounted container.
 */
#include "player/loading/player_options.h"

namespace sonnarius::loading {

PlayerOptionRecords playerOptionRecords() {
    return {snstream::streamSettings(), snstream::loadOptionFlags(), loadConfig(), samples::sampleReadOptions()};
}

bool applyPlayerOption(std::string_view arg, const PlayerOptionRecords& r, std::vector<std::string>* warnings) {
    bool known = snstream::applyStreamOption(arg, r.stream, r.load, warnings);
    // The apply call stands left of || so that it runs even when an earlier table knew the
    // argument; swapped, it would be short-circuited and this record left unset.
    known = applyLoadConfigOption(arg, r.config, warnings) || known;
    known = samples::applySampleReadOption(arg, r.samples, warnings) || known;
    return known;
}

std::string applyContainerStartOptions(const snstream::LoadOptionFlags& load, samples::SampleReadOptions& options,
                                       samples::ContainerRegistry& registry) {
    const bool mounted = registry.mounted.load(std::memory_order_acquire) && registry.file;
    options.reencryptedPlainForm = mounted && snstream::residentFormsOnly(load);
    if (!mounted || !options.streamDirect) return {};
    if (registry.file->openUnbuffered(registry.file->path())) return {};
    return "Unbuffered container access failed (streamdirect=1)";
}

}  // namespace sonnarius::loading
