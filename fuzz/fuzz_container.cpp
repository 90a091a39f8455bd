// SNORG01 containers: the open with its footer slots and directory, the start-up tables read at
// the mount, then every entry as the player loads it (sample metadata, sample entries in the form
// the first input byte picks, plain files). The rest of the input is the file, re-sealed with the
// test key (entry digests, directory digest and authentication code, slot CRC).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "fuzz/support/read_all.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_registry.h"
#include "player/samples/riff_wave.h"
#include "player/samples/sample_read_options.h"

namespace {

using namespace sonnarius;

fuzz::ScratchFile* scratch = nullptr;

void loadSample(const samples::ContainerFile& file, const ContainerEntry& entry) {
    if (const auto metadata = parseSampleMetadata(entry.extra.data(), entry.extra.size())) {
        try {
            (void)samples::parseRiffWave(*metadata, entry.name, samples::kStreamedWords);
        } catch (const std::runtime_error& e) {
            fuzz::trace(e.what());
        }
    }
    try {
        const auto reader = samples::loadContainerEntry(file, entry, fuzz::fuzzKey());
        fuzz::readAllAudio(*reader);
        fuzz::trace("read " + entry.name + (reader->coded ? " (coded)" : ""));
    } catch (const std::runtime_error& e) {
        fuzz::trace(e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    scratch = new fuzz::ScratchFile(".snorg");
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sonnarius::fixtures::ScopedSampleReading owners;
    if (size < 1) return 0;
    samples::SampleReadOptions& options = samples::sampleReadOptions();
    options.containerShare = data[0] % 3 == 1;
    options.reencryptedPlainForm = data[0] % 3 == 2;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    fuzz::resealContainer(bytes, fuzz::fuzzKey());
    const auto& path = scratch->write(bytes.data(), bytes.size());

    const std::string error = samples::mountContainer(path, fuzz::fuzzKey().data(), "/organ");
    if (!error.empty()) {
        fuzz::trace(error);
        return 0;
    }
    const samples::ContainerFile& file = *samples::containerRegistry().file;
    for (const ContainerEntry& entry : file.entries()) {
        (void)samples::mountedPathExists("/organ/" + entry.name);
        if (isSampleKind(entry.kind)) {
            loadSample(file, entry);
            if (options.containerShare) loadSample(file, entry);  // the second shares the first's tables
        } else if (entry.kind == kEntryPlainFile) {
            try {
                (void)samples::readPlainEntry(file, entry);
            } catch (const std::runtime_error& e) {
                fuzz::trace(e.what());
            }
        }
    }
    // Shared tables are keyed by file offset: none may outlive this input.
    samples::clearSharedEntries();
    const auto& registry = samples::containerRegistry();
    fuzz::trace("mounted: " + std::to_string(file.entries().size()) + " entries, tables " +
                std::to_string(registry.phases.size()) + "/" + std::to_string(registry.bands.size()) + "/" +
                std::to_string(registry.quality.size()));
    return 0;
}
