// The player's command line: the arguments (NUL-separated after the first byte) go through the
// three passes of readCommandLine with the layers' option tables, the options are written out as
// `sntool options` shows them, and the MIDI routing is resolved against a small organ. With the
// first byte 'K' the rest is the content of a key file (samplekeyfile=, mode 0600) instead.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/harness_owners.h"
#include "player/loading/player_options.h"
#include "player/organ/organ_project.h"
#include "player/program/command_line.h"
#include "player/program/midi_routing.h"
#include "player/program/run_options_text.h"
#include "tests/support/loading/scoped_sample_loading.h"

namespace {

using namespace sonnarius;

// The layers' records, fresh for every input (the player's live in the owners its entry makes).
class LayerTables final : public program::LayerOptionTables {
public:
    bool apply(std::string_view argument, std::vector<std::string>* warnings) override {
        return loading::applyPlayerOption(argument, records_, warnings);
    }

private:
    snstream::StreamSettings stream_;
    snstream::LoadOptionFlags load_;
    loading::LoadConfig config_;
    samples::SampleReadOptions samples_;
    loading::PlayerOptionRecords records_{stream_, load_, config_, samples_};
};

const organ::Organ* theOrgan = nullptr;
fuzz::ScratchFile* theKeyFile = nullptr;

const char* const kOrgan = R"({"format": "sonnarius-organ-project", "schemaVersion": 1,
  "organ": {"name": "Fuzz", "perspectives": [{"id": "close", "folder": "C"}]},
  "manuals": [{"id": 1, "lowKey": 36, "highKey": 67, "name": "P"}, {"id": 2, "lowKey": 36, "highKey": 96, "name": "I"}],
  "ranks": [{"id": 1, "name": "R", "baseHarm": 8, "lowNote": 36, "highNote": 96, "divisionId": "HW", "pipes": [{"note": 60}]}]})";

void readLine(const std::vector<std::string>& args) {
    LayerTables layers;
    program::CommandLineContext context;
    context.processors = 4;
    context.layers = &layers;
    program::ParsedCommandLine parsed = program::readCommandLine(args, context);
    if (!parsed.sampleKeyError.empty()) fuzz::trace(parsed.sampleKeyError);
    const std::string text = program::runOptionsText(parsed.options);
    if (text.empty()) __builtin_trap();
    (void)program::asksForMidiDspComparison(args);
    (void)program::resolveMidiRouting(*theOrgan, parsed.options);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::makeProcessOwners();
    // A few options (streamsnc2=) switch the installed page cache as well: the sample path's owners
    // are made once, as the player's entry makes them.
    (void)new fixtures::ScopedPlayerOwners;
    theOrgan = new organ::Organ(organ::buildOrgan(organ::OrganJsonReader(kOrgan).parseDocument()));
    theKeyFile = new fuzz::ScratchFile(".key");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input.front() == 'K') {
        const auto& path = theKeyFile->write(data + 1, size - 1);
        ::chmod(path.c_str(), 0600);
        readLine({"SonnariusPerfHost", "root", "-1", "asio", "0", "midionly", "1", "mainstream",
                  "samplekeyfile=" + path.string()});
        return 0;
    }
    std::vector<std::string> args{"SonnariusPerfHost"};
    while (!input.empty() && args.size() < 256) {
        const std::size_t end = input.find('\0');
        args.emplace_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    readLine(args);
    return 0;
}
