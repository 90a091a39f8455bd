// WAX v2 files: the open and validation, then every reading form over the whole audio. The first
// input byte picks the form; the rest is the file, re-sealed (metadata digest and block tags)
// with the test key so that mutations get past the authentication.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "fuzz/support/read_all.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"

namespace {

using namespace sonnarius;
using samples::SampleReader;

enum class Form { buffered, cached, direct, residentGcm, residentCtr, snc2, count };

void selectForm(Form form) {
    samples::SampleReadOptions& o = samples::sampleReadOptions();
    o.residentWax = form == Form::residentGcm || form == Form::residentCtr || form == Form::snc2;
    o.residentCtr = form == Form::residentCtr || form == Form::snc2;
    o.waxCrypto = form == Form::cached;
    o.waxHandles = form == Form::cached;
    o.waxBlockCache = form == Form::cached ? 8 : 0;
    o.waxDirect = form == Form::direct;
}

fuzz::ScratchFile* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    scratch = new fuzz::ScratchFile(".wax");
    std::atexit([] { delete scratch; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const sonnarius::fixtures::ScopedSampleReading owners;
    if (size < 1) return 0;
    const Form form = static_cast<Form>(data[0] % static_cast<unsigned>(Form::count));
    std::vector<std::uint8_t> file(data + 1, data + size);
    fuzz::resealWax(file, fuzz::fuzzKey());
    const auto& path = scratch->write(file.data(), file.size());
    selectForm(form);
    try {
        SampleReader reader(path, fuzz::fuzzKey());
        if (form == Form::snc2) reader.compressToSnc2();
        fuzz::readAllAudio(reader);
        fuzz::trace("read " + std::to_string(reader.audioSize) + " bytes" + (reader.coded ? " (snc2)" : ""));
        // The start-up cache's copy of the reader reads the same.
        selectForm(Form::buffered);
        if (reader.audioSize > 0)
            fuzz::readAllAudio(*SampleReader::restore(path, fuzz::fuzzKey(), reader.cachedValues()));
    } catch (const std::runtime_error& e) {
        fuzz::trace(e.what());
    }
    return 0;
}
