#include "tools/command_registry.h"
#include "tools/command_ending.h"

#include <cstddef>
#include <iostream>
#include <optional>
#include <string>

#include "player/loading/rank_loading.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_sample_path.h"

using namespace sonnarius::organ;

// sntool organ FILE [--sample-root DIR]: the counts of the loaded organ and, with a sample root,
// every sample reference resolved under it.
namespace {
int runOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    std::string sampleRoot;
    bool resolve = sonnarius::tool::takeOption(args, "--sample-root", sampleRoot);
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"organ needs exactly one FILE"};
    sonnarius::organ::Organ organ = sonnarius::organ::loadOrganProject(args[0]);

    std::size_t pipes = 0;
    for (const auto& [id, rank] : organ.ranks) pipes += rank.pipes.size();
    std::string out;
    out += "name: " + organ.name + "\n";
    out += "perspectives: " + std::to_string(organ.perspectives.size()) + "\n";
    out += "divisions: " + std::to_string(organ.divisions.size()) + "\n";
    out += "manuals: " + std::to_string(organ.manuals.size()) + "\n";
    out += "ranks: " + std::to_string(organ.ranks.size()) + "\n";
    out += "pipes: " + std::to_string(pipes) + "\n";
    out += "stops: " + std::to_string(organ.stops.size()) + "\n";
    out += "couplers: " + std::to_string(organ.couplers.size()) + "\n";
    if (resolve) {
        // Everything is resolved before anything is printed, so a bad reference prints no list.
        for (const auto& [rankId, rank] : organ.ranks) {
            sonnarius::tool::stopIfEnding();  // every reference is looked up: a large organ takes its time
            for (const auto& [note, pipe] : rank.pipes) {
                for (const auto& [layer, files] : pipe.layers) {
                    for (const auto& [perspectiveId, file] : files) {
                        std::optional<std::filesystem::path> path =
                            sonnarius::organ::resolveOrganSamplePath(sampleRoot, rank, note, perspectiveId, layer);
                        if (!path) continue;
                        out += std::to_string(rankId) + " " + std::to_string(note) + " " + layer + " " + perspectiveId +
                               " " + path->string() + "\n";
                    }
                }
            }
        }
    }
    std::cout << out;
    // Pipes the player leaves out, said as it says them: a perspective whose Main lists one or two
    // of the releases R0, R1, R2.
    for (const auto& [rankId, rank] : organ.ranks) {
        for (const auto& [note, pipe] : rank.pipes) {
            const auto listed = [&pipe](const char* layer, const std::string& perspectiveId) {
                const auto files = pipe.layers.find(layer);
                return files != pipe.layers.end() && files->second.count(perspectiveId) != 0;
            };
            const auto main = pipe.layers.find("Main");
            if (main == pipe.layers.end()) continue;
            for (const auto& [perspectiveId, file] : main->second) {
                const bool r0 = listed("R0", perspectiveId), r1 = listed("R1", perspectiveId),
                           r2 = listed("R2", perspectiveId);
                const int releases = int(r0) + int(r1) + int(r2);
                if (releases == 1 || releases == 2)
                    std::cerr << "rank " << rankId << " note " << note << " perspective " << perspectiveId
                              << ": not loaded by the player: "
                              << sonnarius::loading::incompleteReleasesText(r0, r1, r2) << "\n";
            }
        }
    }
    return 0;
}
const sonnarius::tool::Registration organRegistration{
    "organ", "organ FILE [--sample-root DIR]", runOrgan, "load an organ project; print its counts and resolved samples",
    "Options:\n"
    "  --sample-root DIR   also print every sample reference resolved under DIR:\n"
    "                      \"<rankId> <note> <layer> <perspectiveId> <path>\"\n"
    "A pipe whose Main lists one or two of the releases R0, R1, R2 in a perspective\n"
    "is named on standard error: the player does not load it there.\n"};
}  // namespace
