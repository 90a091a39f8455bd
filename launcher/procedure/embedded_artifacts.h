#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "launcher/procedure/records.h"
#include "launcher/procedure/self_check_report.h"

// The launcher's three embedded resources (the data pack, the player program it starts as the
// load-test host, the MIDI test piece), their extraction into a work folder and the self-check
// report of --check-embedded. The program links them in as blobs; tests give their own bytes.
// Main or test thread.
namespace sonnarius::procedure {

struct EmbeddedArtifacts {
    pack::PackResource pack;   // nothing when the build carries none
    pack::PackResource host;
    pack::PackResource piece;
};

// All three are there (tested in the order pack, host, piece).
bool resourcesPresent(const EmbeddedArtifacts& artifacts);

// Writes the host program (executable by its owner only) and the piece into settings.workFolder,
// which it creates when missing, and sets hostProgram and midiFile (also when writing fails). Both
// files are written again each time. Errors: "resource missing", "cannot write <path>".
bool extractArtifacts(EngineSettings& settings, const EmbeddedArtifacts& artifacts, std::string& error);
// Sets hostProgram and midiFile to where extractArtifacts writes them in settings.workFolder.
void nameArtifacts(EngineSettings& settings);
bool writeResourceFile(const pack::PackResource& resource, const std::filesystem::path& path, bool executable,
                       std::string& error);

// (samples whose quality is finite, samples whose quality lies in (-199, -66]).
std::pair<std::uint64_t, std::uint64_t> countQualityValues(const std::vector<pack::PackSample>& samples);

// Loads the pack, reports its figures, test-writes the two files into a fresh scratch folder
// beside the report, removes it, and writes the key=value report (CR LF lines), each line put in
// `report` as it is checked. The exit code: 0 when the resources are there, the pack loads and the
// extraction works, else 1, with `failure` saying why for the terminal (empty when the report
// itself could not be written: that was said).
int checkEmbedded(SelfCheckReport& report, const EmbeddedArtifacts& artifacts, pack::DataPackStore& store,
                  std::string& failure);

}  // namespace sonnarius::procedure
