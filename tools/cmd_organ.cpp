#include "tools/command_registry.h"
#include "tools/command_ending.h"

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "player/engine/living/living_organ_setup.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/rank_loading.h"
#include "player/organ/organ_project.h"
#include "player/organ/organ_sample_path.h"
#include "tools/sample_forms.h"

using namespace sonnarius::organ;

// sntool organ FILE [--sample-root DIR]: the counts of the loaded organ and, with a sample root,
// every sample reference resolved under it; on standard error what the player's load leaves out.
namespace {

// What the player's load leaves out of the organ and where it would stop, said on standard error
// in the player's words through the organ's check every program runs before it loads: the ranks
// whose folder it does not take, each rank's pipes it drops, and the first reason it stops. With a
// sample root each recording's header is read (the rules that look at loops, cue markers and
// rates) and the noises load as the engine loads them; without one only the document's rules are
// judged. False when the player would stop its load (the reason said).
bool sayWhatThePlayerLeavesOut(const Organ& organ, const std::string& document,
                               const std::optional<std::filesystem::path>& sampleRoot) {
    const auto say = [](const std::string& line) { std::cerr << line << '\n'; };
    sonnarius::loading::OrganLoadRules::Setup setup;
    setup.organ = &organ;
    setup.organDocument = &document;
    setup.sampleRoot = sampleRoot ? &*sampleRoot : nullptr;
    setup.say = say;
    const sonnarius::loading::OrganLoadRules rules(setup);
    sonnarius::loading::OrganCheckSettings settings;
    // Every recording's header is read: a large organ takes its time.
    settings.beforeEachRank = [] { sonnarius::tool::stopIfEnding(); };
    const sonnarius::loading::OrganLoadCheck checked = rules.check(settings);
    if (!checked.stop.empty()) {
        say("the player stops loading this organ: " + checked.stop);
        return false;
    }
    if (!sampleRoot) {
        say("the recordings were not read: with --sample-root DIR the rules that read them are checked too");
        return true;
    }
    for (const std::string& warning :
         sonnarius::engine::living::loadOrganNoise(document, *sampleRoot, checked.rate).warnings)
        say(warning);
    return true;
}

// Every sample reference of the organ resolved under the sample root, one line each:
// "<rankId> <note> <layer> <perspectiveId> <path>". Throws the resolver's refusal.
void listReferences(const Organ& organ, const std::string& sampleRoot, std::string& out) {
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

int runOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    std::string sampleRoot;
    bool resolve = sonnarius::tool::takeOption(args, "--sample-root", sampleRoot);
    const sonnarius::tool::SampleForms forms = sonnarius::tool::takeSampleForms(args);
    if (!resolve && (!forms.container.empty() || forms.sources.sampleFormatWax))
        throw sonnarius::tool::UsageError{"--container and --sampleformat wax read the recordings: they need --sample-root"};
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"organ needs exactly one FILE"};
    // The recordings in the forms the player would read them in (the container's documents too).
    std::optional<sonnarius::tool::SampleAccess> access;
    if (resolve) access.emplace(forms, sampleRoot);
    std::string document;
    sonnarius::organ::Organ organ = sonnarius::organ::loadOrganProject(args[0], &document);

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
        // Everything is resolved before anything is printed, so a bad reference prints no list; the
        // check below says why in the player's words.
        const std::string counts = out;
        try {
            listReferences(organ, sampleRoot, out);
        } catch (const sonnarius::tool::CommandEnded&) {
            throw;
        } catch (const std::runtime_error&) {
            out = counts;
        }
    }
    std::cout << out;
    std::cout.flush();
    const std::optional<std::filesystem::path> root =
        resolve ? std::optional<std::filesystem::path>(sampleRoot) : std::nullopt;
    return sayWhatThePlayerLeavesOut(organ, document, root) ? 0 : 1;
}
const sonnarius::tool::Registration organRegistration{
    "organ", "organ FILE [--sample-root DIR [--sampleformat wax] [--container FILE] [--key HEX64]]", runOrgan,
    "load an organ project; print its counts and resolved samples",
    "Options:\n"
    "  --sample-root DIR   also print every sample reference resolved under DIR:\n"
    "                      \"<rankId> <note> <layer> <perspectiveId> <path>\"\n"
    "  --sampleformat wax  the recordings (pipes and noises) are WAX v2 files, as the player's\n"
    "                      sampleformat=wax reads them\n"
    "  --container FILE    an SNORG01 container mounted over the sample root, as container=\n"
    "  --key HEX64         the sample key (or SONNARIUS_SAMPLE_KEY) of both\n"
    "What the player's load leaves out is said on standard error in the player's words: a\n"
    "rank whose samplePath names no folder, a pipe outside MIDI 36..96, a pipe that lists\n"
    "no Main or one or two of the releases R0, R1, R2, and with --sample-root, from each\n"
    "recording's header, a looped Main without releases on a rank without a damper, loops no\n"
    "crossfade can play, a Main with releases but no loop, half a tremulant pair or one that\n"
    "does not match its Main, and the noises that cannot be loaded. Exit code 1 when the\n"
    "player would stop loading the organ (no rank folder, a sample reference outside the sample\n"
    "root, and with --sample-root a recording it cannot read, mixed sample rates, no playable\n"
    "pipe), with why in the player's words.\n"};
}  // namespace
