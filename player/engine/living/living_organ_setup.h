#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/engine/living/enclosure_state.h"
#include "player/engine/living/living_organ.h"
#include "player/engine/living/noise_engine.h"
#include "player/engine/living/wind_model.h"
#include "player/engine/living/wind_voicing.h"
#include "player/engine/polyphony/band_profile.h"
#include "player/engine/polyphony/poly_logs.h"
#include "player/engine/polyphony/poly_manager.h"
#include "player/engine/polyphony/polyphony_settings.h"
#include "player/organ/noise_config.h"
#include "player/organ/organ.h"

// Builds the living organ of one loaded organ over an engine's slot pool: the staged polyphony
// manager and its logs, the wind model, the swell boxes and the noise engine. sntool and the
// player both build it here, from the organ document and the player options below.
namespace sonnarius::engine::living {

// The player options that shape the living organ (the player's words in brackets).
struct LivingOrganOptions {
    std::uint8_t polyManager = 0;                     // polymgr= 0 off, 1 on, 2 on also under the pool-only guard
    std::optional<std::uint32_t> polyLimit;           // poly= / stereopoly=
    std::optional<std::uint32_t> fadeAtPercent;       // fadeat=
    std::uint32_t polyStages = 0x7f;                  // polystages=, bit k: stage k
    bool polyDebug = false;                           // polydebug=: record every decision
    std::optional<std::int32_t> polyFloorTenthsDb;    // polyfloor=
    std::optional<std::int32_t> polyMarginTenthsDb;   // polymargin= (the margin at no pressure)
    std::optional<std::int32_t> polySilenceTenthsDb;  // polysilence=
    bool polyGather = true;                           // polygather=0
    std::int32_t windPercent = -1;        // windpercent= 0..200, −1 the organ's default (0 unless it says)
    bool windLowpass = false;             // windlp=
    std::int32_t attractionPercent = -1;  // attractionpercent= 0..100, −1 the organ's default (0 unless it says)
    std::int32_t attractionTimeMs = -1;   // the drawing's time constant, 0..5000; −1 the organ's default
    double couplingRestartCents = 0.01;   // couplingrestartcents=: smaller pitch moves keep the record
    bool windStatus = false;              // the wind steps for a listener (the designer link) even alone
    // Where the polyphony logs go ("<root>/results/…"); empty writes none. The caller reads
    // SONNARIUS_REFERENCE_ROOT.
    std::string referenceRoot;
};

// Everything the living organ is made of, owned together; lives as long as the engine plays it.
// `organ` is null when nothing of it applies (the manager off, no swell box, no noise): the
// engine then plays exactly as without it.
struct LivingOrganSet {
    polyphony::PolyphonySettings settings;
    polyphony::PolyDecisionRing ring;
    polyphony::FundamentalBandSource bands;  // the manager's band input when no other is given
    // The streaming counters the manager's tick reads (feedStreamPressure); before the manager,
    // so that it goes after it.
    std::unique_ptr<polyphony::PolyIoSource> ioSource;
    std::unique_ptr<polyphony::PolyManager> poly;
    std::unique_ptr<polyphony::PolyLogs> logs;
    WindModel wind;
    WindVoicingOptions windVoicing;
    // The pitch drawing: the coupling of every pipe, the drawing over it, and its strength (%) and
    // time constant (s).
    PipeVoicingTable couplings;
    std::unique_ptr<PipeInteraction> interaction;
    double attractionPercent = 0;
    double attractionSeconds = 5;
    // Where wind and drawing reach the live pipe records; null without records or with both off.
    std::unique_ptr<LivePipeVoicing> voicing;
    Enclosures enclosures;
    std::vector<organ::EnclosureConfig> boxes;  // for the pedal readers, in box order
    std::unique_ptr<NoiseEngine> noise;         // null without noise or when it failed to load
    std::unique_ptr<NoiseMix> noiseMix;
    // The effect noises' logic properties, for the bridge's switch noise step.
    std::vector<organ::NoiseEffectBinding> effectBindings;
    std::unique_ptr<LivingOrgan> organ;
    // What loading said ("Noise RAM ready: …", swell box errors), for the caller's log.
    std::vector<std::string> messages;
    // What it left out that the user must hear of ("Noise left out: <noise>: …" naming the noise
    // recording and why, one line a noise; "Noise RAM unavailable: …" when no noise can play): for
    // the caller's log and the terminal.
    std::vector<std::string> warnings;

    explicit LivingOrganSet(std::size_t ranks) : wind(std::max<std::size_t>(ranks, 1)) {}
};

// What the set-up reads of the loaded recordings (the player's loaded organ, sntool render's).
class LoadedPipes {
public:
    virtual ~LoadedPipes() = default;
    // Whether the rank on this engine row has any loaded pipe.
    virtual bool rankLoaded(std::int32_t row) const = 0;
    // The recorded pitch (MIDI semitones, from the main recording's "smpl") of the pipe's first
    // perspective set that has releases and a pitch within 1..127; none without one.
    virtual std::optional<double> recordedPitch(std::int32_t row, std::int32_t keyIndex) const = 0;
};

// The organ's noises (its "noiseSamples" and "audioBuses") loaded as the living organ loads them,
// at `rate` under `sampleRoot`: the engine (null without noise or when none can play), the effect
// controls, what the load said ("Noise RAM ready: ...") and what it left out ("Noise left out:
// <noise>: <why> (the organ's other noises play)", "Noise RAM unavailable: <why>"). sntool organ
// says what it leaves out without playing.
struct LoadedNoise {
    std::unique_ptr<NoiseEngine> engine;
    std::vector<organ::NoiseEffectBinding> effectBindings;
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
};
LoadedNoise loadOrganNoise(const std::string& documentText, const std::filesystem::path& sampleRoot,
                           std::uint32_t rate);

// The optional parts of the set-up. `pedals` reads the swell pedals (null: every box stays open).
// `params` are the pipe records the players read (null: the wind and the pitch drawing reach no
// pipe). `bands` gives the manager each slot's band input from its sample sets (null: the pipe's
// fundamental alone); it must outlive the set. `loaded` tells the loaded ranks and the recorded
// pitches (null: every rank takes part, no pipe draws its pitch).
struct LivingOrganInputs {
    EnclosurePedals* pedals = nullptr;
    kernels::PipeParamTables* params = nullptr;
    const polyphony::VoiceBandSource* bands = nullptr;
    const LoadedPipes* loaded = nullptr;
};

// Builds the set for `organ` (its document text `documentText`, samples under `sampleRoot`) over
// `pool`, whose rank rows are `rankRows` (rank id → row), at the pool's rate. A swell box section
// that cannot be read is reported in `messages`, noises that cannot be loaded in `warnings`; the
// part is left out and the organ plays on without it.
std::unique_ptr<LivingOrganSet> makeLivingOrgan(const organ::Organ& organ, const std::string& documentText,
                                                const std::filesystem::path& sampleRoot,
                                                const std::map<std::int32_t, std::int32_t>& rankRows,
                                                voice::VoicePool& pool, const LivingOrganOptions& options,
                                                const LivingOrganInputs& inputs = {});

}  // namespace sonnarius::engine::living
