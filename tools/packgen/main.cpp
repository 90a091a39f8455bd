// packgen: writes the launcher's data pack and MIDI piece; the build runs it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/pack/data_pack.h"
#include "common/installed.h"
#include "platform/atomic_file.h"
#include "platform/run_files.h"
#include "platform/standard_output.h"
#include "platform/termination_signals.h"
#include "tools/packgen/generated_pack.h"
#include "tools/packgen/perftest_piece.h"

namespace {

constexpr const char* kUsage = "usage: packgen OUTDIR";
constexpr const char* kHelp =
    "Writes the load test's data pack (OUTDIR/perftest.pack) and MIDI piece (OUTDIR/load.mid).\n"
    "Both are made by synthesis from fixed seeds: every run writes the same bytes. The pack holds\n"
    "the organ (manuals 2, 3, 4; 8 ranks each; 3 perspectives; a main and three releases per pipe),\n"
    "its logic, one record per recording, and the main and release waveforms, LZMS-compressed.\n"
    "Prints one summary line when both files are written. Exit codes: 0 written, 1 failed, 2 usage.\n";

// Through a temporary name, so that an interrupted run leaves no file the build would take.
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // The call reports failure as a text, empty on success; throwing it brings write errors to the
    // same handler as those of synthesis and compression.
    const std::string error = sonnarius::platform::writeFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace

namespace {

// Returns the exit code instead of exiting, so that main can still finish standard output. Both
// files are complete in memory before the first is written: a failure while making them leaves
// earlier files untouched. If only the second write fails, the new pack is already in place beside
// the old piece.
int runPackgen(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& a : args) {
        // Looked for among all arguments before their number is checked, so `packgen out --help`
        // prints the help and returns 0.
        if (a == "--help" || a == "-h") {
            std::printf("%s\n\n%s", kUsage, kHelp);
            return 0;
        }
    }
    // A leading dash is taken as an unknown option, not a folder; a folder with such a name can be
    // given as `./-name`.
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        // With too many arguments the last one is named. The temporary string behind `c_str()`
        // lives until the whole call has ended.
        std::fprintf(stderr, "packgen: %s\n%s\n",
                     args.empty() ? "no output folder given" : ("unexpected arguments: " + args.back()).c_str(), kUsage);
        return 2;
    }
    const std::filesystem::path folder = args[0];
    try {
        // A folder that already exists is no error here.
        std::filesystem::create_directories(folder);
        const sonnarius::pack::DataPack pack = sonnarius::packgen::makeGeneratedPack();
        const std::vector<std::uint8_t> body = sonnarius::pack::serializeDataPackBody(pack);
        // A low level: half the compression time of wimlib's default for a pack 12 % larger,
        // since every build tree runs this.
        const std::vector<std::uint8_t> envelope = sonnarius::pack::compressDataPackBody(body, 20);
        const std::vector<std::uint8_t> piece = sonnarius::packgen::perfTestPieceSmf();
        writeFile(folder / "perftest.pack", envelope);
        writeFile(folder / "load.mid", piece);
        std::printf("packgen: %s: %zu bytes (body %zu bytes, %zu samples); %s: %zu bytes\n",
                    (folder / "perftest.pack").c_str(), envelope.size(), body.size(), pack.groups[0].samples.size(),
                    (folder / "load.mid").c_str(), piece.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "packgen: %s: %s\n", folder.c_str(), e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    sonnarius::platform::failWritesPastFileSizeLimit();
    sonnarius::platform::guardStandardDescriptors();
    // The run's files for the output layer, as in every program.
    sonnarius::platform::RunFiles runFiles;
    // Declared after `runFiles`, hence destroyed before it, so the installed object outlives its
    // installation.
    const sonnarius::Installed<sonnarius::platform::RunFiles> installedRunFiles(runFiles);
    // The run is evaluated first, as an argument, and its exit code is passed on.
    return sonnarius::platform::finishStandardOutput("packgen", runPackgen(argc, argv));
}
