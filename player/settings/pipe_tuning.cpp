/*
 * Works out how many cents each pipe is shifted, from the chosen temperament, the concert pitch
 * and a random deviation, and supplies the engine's transpose, wind and attraction values.
 * loadTuningState fills the organ defaults, rank tables and user settings; prepareTuning later
 * adds the recorded pitches, deviations and original a1 and raises a generation counter.
 * tuningAppliedLine notices the new generation, has the pipes redesigned and reports the result.
 * The pitch maps and the original a1 are shared between threads under tuningMutex_, whereas the
 * engine reads atomics that publishEngineValues must refresh after a settings change.
 */
#include "player/settings/pipe_tuning.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "common/json_parser.h"
#include "common/mutex.h"
#include "common/number_text.h"
#include "platform/debug_output.h"
#include "player/base/start_log.h"
#include "player/organ/json_reading.h"
#include "player/settings/tuning_math.h"

namespace sonnarius::settings {

namespace {

// Clamping comes before the conversion, so a product that overflowed to infinity still ends at a
// bound instead of an undefined cast. Halves round away from zero: 62.5 becomes 63.
int roundedClamped(double value, int low, int high) {
    return static_cast<int>(std::round(std::clamp(value, static_cast<double>(low), static_cast<double>(high))));
}

}  // namespace

std::optional<double> parseStoredA1(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The number must fill the whole text, so "440 Hz" is refused because parsing stops before the
    // end. The finite check below is needed as from_chars also accepts "nan" and "inf".
    if (text.empty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if (!std::isfinite(value) || value < 350 || value > 550) return std::nullopt;
    return value;
}

void PipeTuning::loadCustomTemperaments(const std::filesystem::path& settingsFolder) {
    temperamentFolder = temperamentFolderIn(settingsFolder);
    std::vector<std::string> notes;
    customTemperaments = scanCustomTemperaments(settingsFolder, &notes);
    // On the terminal and in the start log, as the player's other refusals of a user's file.
    for (const std::string& note : notes) {
        debugOutput("Sonnarius: " + note + "\n");
        base::startLogString(note);
    }
}

void PipeTuning::loadTuningState(const std::string* projectText, const std::filesystem::path& settingsFolder) {
    // Needs the sample set id, so the organ layer has to be built first; until then the call does
    // nothing and may be repeated.
    if (tuningLoaded || voicing_.organSampleSetId.empty()) return;
    tuningIdentity = voicing_.organSampleSetId;
    // Must precede the reading of the stored settings, which is given the list of custom
    // temperaments.
    loadCustomTemperaments(settingsFolder);

    try {
        // Thrown into the handler below, so an unreadable project leaves the organ defaults as
        // they were and the stored settings are still read.
        if (projectText == nullptr) throw std::runtime_error("organ project unreadable");
        const JsonValue root = parseJson(*projectText);
        const JsonValue* organ = root.find("organ");
        const JsonValue* coupling = organ != nullptr ? organ->find("pipeCoupling") : nullptr;
        const JsonValue* wind = organ != nullptr ? organ->find("windModel") : nullptr;
        if (coupling != nullptr) {
            if (const JsonValue* v = organ::finiteNumberMember(*coupling, "defaultStrengthPercent"))
                organCouplingStrengthPercent = roundedClamped(v->number, 0, 100);
            // Seconds become milliseconds: 2.5 gives 2500, and anything above 5 s is held at 5000.
            if (const JsonValue* v = organ::finiteNumberMember(*coupling, "defaultTimeSeconds"))
                organCouplingTimeMs = roundedClamped(v->number * 1000.0, 0, 5000);
        }
        if (wind != nullptr) {
            if (const JsonValue* v = organ::finiteNumberMember(*wind, "defaultEffectPercent"))
                organWindEffectPercent = roundedClamped(v->number, 0, 200);
        }
        // Starting values that follow the organ's defaults; they are passed to readTuningSettings
        // as the base for the user's stored settings.
        currentTuning.attractionRelativePercent = 100;
        currentTuning.attractionTimeMs = organCouplingTimeMs;
        currentTuning.windRelativePercent = 100;
        if (const auto* ranks = organ::arrayMember(root, "ranks")) {
            std::vector<std::string> divisions;
            for (const JsonValue& rank : *ranks) {
                const JsonValue* idValue = rank.find("id");
                if (idValue == nullptr || !idValue->isNumber()) continue;
                const int id = organ::truncateToInt(idValue->number);
                const JsonValue* reed = rank.find("reed");
                const bool isReed = reed != nullptr && reed->isBool() && reed->boolean;
                rankIsReed[id] = isReed;
                anyReedRank = anyReedRank || isReed;
                RankCouplingParams p;
                if (const JsonValue* division = rank.find("divisionId"); division != nullptr && division->isString()) {
                    // Divisions are numbered in order of first appearance, so ranks in "A", "B",
                    // "A" get 0, 1, 0. A rank without a text id keeps -1.
                    auto it = std::find(divisions.begin(), divisions.end(), division->text);
                    if (it == divisions.end()) it = divisions.insert(divisions.end(), division->text);
                    p.divisionIndex = static_cast<int>(it - divisions.begin());
                }
                p.chest = organ::memberIntOr(rank, "chest", -1);
                p.influence = jsonPercentFraction(rank, "couplingInfluencePct");
                p.sensitivity = jsonPercentFraction(rank, "couplingSensitivityPct");
                const JsonValue* percussive = rank.find("percussive");
                p.percussive = percussive != nullptr && percussive->isBool() && percussive->boolean;
                rankCouplingTable[id] = p;
            }
        }
    } catch (const std::exception&) {
        // Optional members: what was read so far stays.
    }

    try {
        const std::string stored = store_.get("tuning");
        if (!stored.empty())
            currentTuning = readTuningSettings(stored, tuningIdentity, currentTuning, customTemperaments);
    } catch (const std::exception&) {
        debugOutput("Sonnarius: ignoring malformed tuning preferences\n");
    }
    if (const auto a1 = parseStoredA1(store_.get("originalAHz"))) {
        // The value and its flag change together under the lock, so another thread can't pair a
        // new frequency with an old flag.
        LockGuard lock(tuningMutex_);
        originalA1Hz_ = *a1;
        originalA1Known_ = true;
    }
    // Set even when the project or the preferences were refused, so loading is not tried again and
    // saving is allowed from here on.
    tuningLoaded = true;
    publishEngineValues();
}

// Relaxed stores suffice for independent numbers, but a reader may briefly see a mix of old and
// new ones. The percentages are stored after the organ's default and any command-line override
// have been applied.
void PipeTuning::publishEngineValues() {
    engineTranspose.store(currentTuning.transpose, std::memory_order_relaxed);
    engineWindPercent.store(effectiveWindPercent(), std::memory_order_relaxed);
    engineCouplingPercent.store(effectiveCouplingPercent(), std::memory_order_relaxed);
    engineAttractionTimeMs.store(currentTuning.attractionTimeMs, std::memory_order_relaxed);
}

void PipeTuning::prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples) {
    std::random_device device;
    prepareTuning(rankIds, rankSamples, device());
}

void PipeTuning::prepareTuning(const std::vector<int>& rankIds, const std::vector<RankTuningSamples>& rankSamples,
                               std::uint64_t seed) {
    // Zero can stand for "nothing stored" because parseStoredA1 accepts nothing below 350.
    const double stored = parseStoredA1(store_.get("originalAHz")).value_or(0.0);
    PipeDeviationGenerator deviations(seed);
    std::map<PipeKey, double> pitches;
    std::map<PipeKey, double> deviates;
    std::vector<double> estimates;
    for (std::size_t r = 0; r < rankIds.size() && r < rankSamples.size(); ++r) {
        const int id = rankIds[r];
        for (std::size_t k = 0; k < rankSamples[r].size(); ++k) {
            const auto& entry = rankSamples[r][k];
            if (!entry) continue;
            const int note = 36 + static_cast<int>(k);
            // Drawn for every existing pipe before its pitch is examined, so a pipe without a
            // usable recorded pitch still gets a deviation, and bad pitches don't shift the draws
            // of later pipes.
            deviates[{id, note}] = deviations.next();
            for (const TuningSampleSet& set : *entry) {
                const double p = set.recordedPitch;
                // The first set with a usable pitch decides, and the break below ends the search.
                // Sets built from the main recording alone are passed over.
                if (set.mainOnly || !std::isfinite(p) || p < 1 || p > 127) continue;
                pitches[{id, note}] = p;
                if (stored == 0) {
                    const double nominal = nominalNote(note, voicing_.organVoicingFor(id, note).baseHarm);
                    // Only pipes nominally sounding an A from 57 to 81 give an estimate of a1. A
                    // pipe of nominal note 69 recorded at 68.5 yields 440 × 2^(-0.5/12), about
                    // 427.5 Hz.
                    if (pitchClassOf(nominal) == 9 && nominal >= 57 && nominal <= 81)
                        estimates.push_back(440.0 * std::exp2((p - nominal) / 12.0));
                }
                break;
            }
        }
    }
    const double value = stored > 0 ? stored : estimateOriginalA1(std::move(estimates));
    const bool valid = std::isfinite(value) && value >= 350 && value <= 550;
    // Only a newly estimated, plausible value is cached; later loads then take it from the store
    // and skip estimating. An implausible one falls back to 440 Hz, marked as not known.
    if (stored == 0 && valid && !store_.set("originalAHz", formatGeneral(value, 12)))
        debugOutput("Sonnarius: could not cache original concert pitch\n");
    {
        // The maps were built without the lock, so readers wait only for the swap. The old
        // contents are freed with the locals, after the lock is released.
        LockGuard lock(tuningMutex_);
        pipePitches_.swap(pitches);
        pipeDeviates_.swap(deviates);
        originalA1Hz_ = valid ? value : 440.0;
        originalA1Known_ = valid;
    }
    // Raised last: the release pairs with the acquire in tuningGeneration, so a thread that sees
    // the new number also finds the new maps and a1.
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

// Any mode other than "fixed440" and "manual" means the original a1. pipeTuningOffset makes the
// same choice inline, so a change to the modes belongs in both.
double PipeTuning::chosenA1() {
    LockGuard lock(tuningMutex_);
    const double original = originalA1Known_ ? originalA1Hz_ : 440.0;
    if (currentTuning.a1Mode == "fixed440") return 440.0;
    if (currentTuning.a1Mode == "manual") return currentTuning.manualA1Hz;
    return original;
}

std::pair<double, bool> PipeTuning::originalA1() {
    LockGuard lock(tuningMutex_);
    return {originalA1Hz_, originalA1Known_};
}

double PipeTuning::pipeTuningOffset(int rankId, int note) {
    // A finite override replaces the whole result, random part included; NaN means none is set.
    if (std::isfinite(pitchCentsOverride)) return pitchCentsOverride;
    LockGuard lock(tuningMutex_);
    const PipeKey key{rankId, note};
    const auto pitch = pipePitches_.find(key);
    const double recorded = pitch != pipePitches_.end() ? pitch->second : std::nan("");
    const auto deviation = pipeDeviates_.find(key);
    const auto reedIt = rankIsReed.find(rankId);
    const bool reed = reedIt != rankIsReed.end() && reedIt->second;
    const double baseHarm = voicing_.organVoicingFor(rankId, note).baseHarm;

    const double original = originalA1Known_ ? originalA1Hz_ : 440.0;
    double chosen = original;
    if (currentTuning.a1Mode == "fixed440") chosen = 440.0;
    if (currentTuning.a1Mode == "manual") chosen = currentTuning.manualA1Hz;

    const TemperamentCents* cents = nullptr;
    // Custom temperaments are searched first, so one sharing a built-in name wins. For the
    // original temperament or an unknown name `cents` stays null, and only the concert pitch shift
    // applies.
    if (const CustomTemperament* custom = findCustomTemperament(customTemperaments, currentTuning.temperament)) {
        cents = &custom->cents;
    } else if (currentTuning.temperament != kOriginalTemperament) {
        if (const Temperament* builtin = findTemperament(currentTuning.temperament)) cents = &builtin->cents;
    }
    const double correction = cents != nullptr
                                  ? centsFromTemperament(*cents, note, baseHarm, recorded, chosen, original)
                                  : concertPitchShiftCents(chosen, original);
    double random = 0;
    if (deviation != pipeDeviates_.end()) {
        // The percentage scales the pipe's fixed deviation: 50 % of a deviation of 4 cents adds 2.
        // Ranks missing from the table count as not reed.
        const int percent =
            std::clamp(reed ? currentTuning.reedRandomPercent : currentTuning.flueRandomPercent, 0, 100);
        random = percent * deviation->second / 100.0;
    }
    return correction + random;
}

// The user's percentage is relative to the organ's own: 150 % of a strength of 40 gives 60, and
// 200 % of 60 is held at 100. An override of 0 or more is returned unclamped.
int PipeTuning::effectiveCouplingPercent() const {
    if (attractionPercentOverride >= 0) return attractionPercentOverride;
    return roundedClamped(currentTuning.attractionRelativePercent * organCouplingStrengthPercent / 100.0, 0, 100);
}

int PipeTuning::effectiveWindPercent() const {
    if (windPercentOverride >= 0) return windPercentOverride;
    return roundedClamped(currentTuning.windRelativePercent * organWindEffectPercent / 100.0, 0, 200);
}

RankCouplingParams PipeTuning::rankCouplingParams(int rankId) const {
    const auto it = rankCouplingTable.find(rankId);
    return it != rankCouplingTable.end() ? it->second : RankCouplingParams{};
}

void PipeTuning::saveTuningSettings() {
    // Saving before loading would replace the user's stored settings with the defaults.
    if (!tuningLoaded) return;
    const std::string text = writeTuningSettings(currentTuning, tuningIdentity);
    LockGuard lock(store_.mutex());
    if (!store_.writeValue("tuning", text)) debugOutput("Sonnarius: organ tuning preferences not saved\n");
}

std::optional<std::string> PipeTuning::tuningAppliedLine(const std::function<void()>& requeueAll) {
    const std::uint32_t g = tuningGeneration();
    // Several generations raised between two calls produce one line, as only the latest number is
    // compared.
    if (g == lastLoggedGeneration_) return std::nullopt;
    lastLoggedGeneration_ = g;
    if (updateTuningStatus) updateTuningStatus();
    if (g == 0) return std::nullopt;
    if (requeueAll) requeueAll();

    bool known = false;
    double originalHz = 440;
    std::vector<PipeKey> keys;
    {
        // The keys are copied and the lock released because pipeTuningOffset and chosenA1 take the
        // same mutex themselves. Only pipes with a recorded pitch are listed and counted.
        LockGuard lock(tuningMutex_);
        known = originalA1Known_;
        originalHz = originalA1Hz_;
        keys.reserve(pipePitches_.size());
        for (const auto& entry : pipePitches_) keys.push_back(entry.first);
    }
    double smallest = 0;
    double largest = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const double c = pipeTuningOffset(keys[i].first, keys[i].second);
        // The first pipe sets both ends, so corrections of 3 and 5 cents report 3 .. 5 and not 0
        // .. 5. Without pipes both stay 0.
        smallest = i == 0 ? c : std::min(smallest, c);
        largest = i == 0 ? c : std::max(largest, c);
    }
    std::string line = "tuning applied: temperament=" + currentTuning.temperament +
                       ", a1 mode=" + currentTuning.a1Mode + ", chosen a1 " + formatFixed(chosenA1(), 2) +
                       " Hz, original a1 " + formatFixed(originalHz, 2) + " Hz";
    if (!known) line += " (not measured)";
    line += ", " + std::to_string(keys.size()) + " pipes, correction " + formatFixed(smallest, 2) + " .. " +
            formatFixed(largest, 2) + " cents";
    line += ", wind " + std::to_string(effectiveWindPercent()) + " %, attraction " +
            std::to_string(effectiveCouplingPercent()) + " % / " + std::to_string(currentTuning.attractionTimeMs) +
            " ms";
    line += " [initialized=" + std::string(tuningLoaded ? "1" : "0") + ", identity=" + tuningIdentity +
            ", voicing identity=" + voicing_.organSampleSetId + ", stored tuning " +
            (store_.get("tuning").empty() ? "absent" : "present") + "]";
    return line;
}

}  // namespace sonnarius::settings
