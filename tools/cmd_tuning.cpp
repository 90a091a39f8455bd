// sntool tuning ORGAN.json --sample-root DIR [--temperament ID] [--a1 HZ] [--transpose N]: the
// correction in cents of every pipe the player plays, as it computes it from the recorded pitches
// of the main recordings, then the player's "tuning applied" line.
#include <cmath>
#include <iostream>
#include <set>

#include "common/installed.h"
#include "common/json_parser.h"
#include "common/number_text.h"
#include "platform/debug_sink.h"
#include "platform/platform_services.h"
#include "platform/settings_folder.h"
#include "player/base/file_contents.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/rank_loading.h"
#include "player/organ/organ_project.h"
#include "player/settings/pipe_params.h"
#include "player/settings/pipe_tuning.h"
#include "tools/command_ending.h"
#include "tools/command_registry.h"
#include "tools/document_file.h"

using namespace sonnarius::base;
using namespace sonnarius::organ;
using namespace sonnarius::settings;

namespace {

using namespace sonnarius;
using sonnarius::tool::UsageError;

double numberArgument(const std::string& text, const std::string& flag) {
    double value = 0;
    if (!tool::parseWholeNumber(text, value) || !std::isfinite(value)) throw UsageError{flag + " needs a number"};
    return value;
}

// The recorded pitches of the pipes the player plays, rank by rank: the ranks and pipes its load
// rules take, judged by the organ's check from their recordings' headers, each set as the player's
// tuning takes it. What the rules leave out is said on standard error in the player's words; a pipe
// the player drops neither gets a correction nor counts in the measured a1. Throws the check's
// words where the player would stop loading the organ.
void recordedPitches(const Organ& organ, const std::string& document, const std::filesystem::path& sampleRoot,
                     std::vector<int>& rankIds, std::vector<RankTuningSamples>& samples) {
    loading::OrganLoadRules::Setup setup;
    setup.organ = &organ;
    setup.organDocument = &document;
    setup.sampleRoot = &sampleRoot;
    setup.say = [](const std::string& line) { std::cerr << line << '\n'; };
    const loading::OrganLoadRules rules(setup);
    loading::OrganCheckSettings settings;
    // Every recording's header is read: a large organ takes its time.
    settings.beforeEachRank = [] { sonnarius::tool::stopIfEnding(); };
    const loading::OrganLoadCheck checked = rules.check(settings);
    if (!checked.stop.empty()) throw std::runtime_error(checked.stop);
    for (const auto& [rankId, rank] : checked.ranks) {
        rankIds.push_back(rankId);
        RankTuningSamples& keys = samples.emplace_back();
        for (const auto& [note, sets] : rank.notes) {
            if (note < kLowestPipeNote || note > kHighestPipeNote) continue;
            std::vector<TuningSampleSet> tuningSets;
            for (const auto& set : sets.sets) {
                if (!set) continue;
                tuningSets.push_back({set->mainOnly, set->main.pitch > 0 ? set->main.pitch : std::nan("")});
            }
            keys[static_cast<std::size_t>(note - kLowestPipeNote)] = std::move(tuningSets);
        }
    }
}

int runTuning(const sonnarius::tool::Args& given) {
    sonnarius::tool::Args args = given;
    std::string sampleRoot;
    std::string temperament;
    std::string a1;
    std::string transpose;
    if (!sonnarius::tool::takeOption(args, "--sample-root", sampleRoot)) throw UsageError{"--sample-root is required"};
    const bool hasTemperament = sonnarius::tool::takeOption(args, "--temperament", temperament);
    const bool hasA1 = sonnarius::tool::takeOption(args, "--a1", a1);
    const bool hasTranspose = sonnarius::tool::takeOption(args, "--transpose", transpose);
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw UsageError{"expected one organ project"};

    // The project read once: the organ, its voicing and its tuning come from the same text.
    const std::string projectText = readOrganDocument(args[0]);
    const Organ organ = organFromDocument(projectText, args[0]);
    OrganVoicing voicing;
    voicing.buildOrganLayer(parseOrganDocumentJson(projectText, args[0]),
                            [&organ](int id) { return organ.ranks.contains(id); });
    PreferenceStore noStoredSettings;  // the tool neither reads nor changes the player's settings
    PipeTuning tuning(voicing, noStoredSettings);
    tuning.loadTuningState(&projectText, settingsDirectory());

    if (hasTemperament) {
        if (temperament != kOriginalTemperament && findTemperament(temperament) == nullptr &&
            findCustomTemperament(tuning.customTemperaments, temperament) == nullptr)
            throw UsageError{"unknown temperament " + temperament};
        tuning.currentTuning.temperament = temperament;
    }
    if (hasA1) {
        const double hz = numberArgument(a1, "--a1");
        if (hz < 350 || hz > 500) throw UsageError{"--a1 must lie within 350..500 Hz"};
        tuning.currentTuning.a1Mode = "manual";
        tuning.currentTuning.manualA1Hz = hz;
    }
    if (hasTranspose) tuning.currentTuning.transpose = clampTranspose(numberArgument(transpose, "--transpose"));

    std::vector<int> rankIds;
    std::vector<RankTuningSamples> samples;
    recordedPitches(organ, projectText, sampleRoot, rankIds, samples);
    // Without an organ in the store the measured a1 is not cached; that is intended here, so the
    // step's debugger output goes nowhere.
    {
        DiscardingDebugSink quiet;
        platform::PlatformOptions options;
        options.debugSink = &quiet;
        platform::PlatformServices quietPlatform(options);
        Installed<platform::PlatformServices> installed(quietPlatform);
        tuning.prepareTuning(rankIds, samples, 0);
    }

    for (std::size_t r = 0; r < rankIds.size(); ++r) {
        for (std::size_t k = 0; k < samples[r].size(); ++k) {
            if (!samples[r][k]) continue;
            const int note = kLowestPipeNote + static_cast<int>(k);
            double cents = tuning.pipeTuningOffset(rankIds[r], note);
            if (std::fabs(cents) < 0.005) cents = 0;  // no "-0.00"
            std::cout << rankIds[r] << " " << note << " " << formatFixed(cents, 2) << "\n";
        }
    }
    if (const auto line = tuning.tuningAppliedLine({})) std::cout << *line << "\n";
    return 0;
}

const sonnarius::tool::Registration tuningCommand{
    "tuning", "tuning ORGAN.json --sample-root DIR [--temperament ID] [--a1 HZ] [--transpose N]", runTuning,
    "the tuning correction of every pipe in cents, as the player computes it from the recordings",
    "Options:\n"
    "  --sample-root DIR    the folder the organ's sample paths are resolved under (required)\n"
    "  --temperament ID     a built-in or custom temperament id (sntool temperaments lists them)\n"
    "  --a1 HZ              a chosen a1 from 350 to 500 Hz (default: the organ's own)\n"
    "  --transpose N        semitones, clamped to the player's range\n\n"
    "Prints \"<rankId> <note> <cents>\" per pipe the player plays, then the player's \"tuning\n"
    "applied\" line; the a1 is measured from those pipes alone. What the player's load leaves out\n"
    "(a rank without its folder, a pipe with one or two of the releases R0, R1, R2, a looped Main\n"
    "without releases on a rank without a damper, ...) is said on standard error in the player's\n"
    "words. Where the player would stop loading the organ (no rank folder, a recording it cannot\n"
    "read, mixed sample rates, no playable pipe) the command fails with why, in its words.\n"};

}  // namespace
