#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "player/engine/polyphony/band_profile.h"
#include "player/engine/polyphony/poly_logs.h"
#include "player/engine/polyphony/polyphony_settings.h"
#include "player/engine/voice/render_workers.h"
#include "player/engine/voice/voice_pool.h"

// The staged polyphony manager: every 20 ms it fades release tails in stages (silent ones, old
// ones, masked ones, the quietest), harder as the voice count nears its limit, lowers its own
// limit under DSP or streaming pressure, and at note-on admits, borrows from a reserve, fades in
// an emergency or steals. Held notes are never touched.
namespace sonnarius::engine::polyphony {

// A fadeable release tail as the tick gathers it.
struct PolyCandidate {
    std::uint16_t slot = 0;
    float level = 0;
    std::uint8_t band = voice::kNoBand;
    std::uint32_t ageMs = 0;
};
static_assert(sizeof(PolyCandidate) == 16);

struct PolyDecision {
    std::uint16_t slot = 0;
    std::uint8_t stage = 0;
    std::uint8_t reserved = 0;
    std::uint32_t fadeFrames = 0;
    float level = 0;
    float score = 0;  // masking excess in dB (stage 1), age in ms (stage 6), else 0
};
static_assert(sizeof(PolyDecision) == 16);

// The working lists of the selection, sized once for the pool.
struct PolySelectScratch {
    explicit PolySelectScratch(std::size_t capacity = 0);
    std::vector<std::uint32_t> order;
    std::vector<float> score;
    std::vector<std::uint8_t> chosen;
};

// The pressure h (0..1) of `sounding` non-fading stereo voices against the effective limit.
double polyPressure(const NormalizedPolySettings& s, double sounding, double effectiveLimit);
std::uint32_t polyFadeFrames(const NormalizedPolySettings& s, double h, std::uint32_t sampleRate);
std::uint32_t polyQuota(const NormalizedPolySettings& s, double h);
double polyAgeLimitMs(const NormalizedPolySettings& s, double h);
double polyMarginDb(const NormalizedPolySettings& s, double h);

// Chooses this tick's fades in stage order (silence, age, masking, quietest), each candidate at
// most once and never more than `decisions` holds. Returns the count; sets the pressure and the
// number of maskable candidates.
std::size_t selectPolyCuts(PolySelectScratch& scratch, const NormalizedPolySettings& s, double sounding,
                           double effectiveLimit, std::uint32_t sampleRate, std::span<const PolyCandidate> candidates,
                           std::span<const BandLevels> bandLevels, const BandStats& merged,
                           std::span<PolyDecision> decisions, double& pressure, std::uint32_t& maskable) noexcept;

// The streaming service's counters the tick reads for I/O pressure.
struct PolyIoCounters {
    std::uint64_t queueDepth = 0;
    std::uint64_t misses = 0;
    std::uint64_t loads = 0;
    std::uint64_t loadTimeUs = 0;
};

// Where the tick reads those counters, once per tick on the output thread: an implementation
// only loads atomics.
class PolyIoSource {
public:
    virtual ~PolyIoSource() = default;
    virtual PolyIoCounters ioCounters() const noexcept = 0;
};

// What the block hands the tick.
struct PolyTickInputs {
    std::uint64_t nowMs = 0;     // since the engine started
    std::uint32_t dspLoad = 0;   // per mille
    PolyIoCounters io;           // read when the manager has no I/O source
    bool bandGathering = false;  // the render workers filled the worker summaries and the class table
};

// What the render workers leave for a tick with band gathering on (one summary per worker and
// one class entry per active-list position).
struct PolySlotClass {
    std::uint8_t cls = 0;  // 0 nothing, 1 sounding, 2 candidate, 3 fading
    std::uint8_t stage = 0;
    std::uint8_t stereoVoices = 0;
    PolyCandidate tail;  // for a candidate; age filled by the tick
    BandLevels bands{};
};

struct PolyGathering {
    explicit PolyGathering(std::size_t slots = 0) : classes(slots) {}
    std::array<BandStats, voice::kMaxRenderWorkers> workers{};  // one summary per render worker
    std::vector<PolySlotClass> classes;
    // The block clears it before the pass that gathers.
    void clear(std::size_t activeCount) noexcept;
};

// A render worker's part of band gathering, after it rendered the slot at `position` of the
// active list: the slot's class and tail for the next tick and its band levels in the worker's
// summary. What the tick would have gathered itself on the output thread.
void gatherSlotBands(PolyGathering& gathering, std::uint32_t worker, std::size_t position, std::uint16_t index,
                     voice::VoiceSlot& slot, const VoiceBandSource& bands) noexcept;

class PolyManager final : public voice::NoteAdmission {
public:
    // Ticks and fades are counted in frames of the pool's rate.
    PolyManager(PolyphonySettings& settings, voice::VoicePool& pool, const VoiceBandSource& bands,
                PolyDecisionRing& ring);

    // Called for every sub-block; works every sample rate / 50 frames.
    void tick(std::uint64_t frames, const PolyTickInputs& inputs) noexcept;
    // True when the tick after the next `frames` will run: the block raises band gathering for
    // the pass before it.
    bool tickDueWithin(std::uint64_t frames) const noexcept;
    PolyGathering& gathering() { return gathering_; }
    // Before the first block: the streaming counters the tick judges I/O pressure by (null: the
    // counters the block hands it). The source outlives the manager's ticks.
    void setIoSource(const PolyIoSource* source) { io_ = source; }
    const VoiceBandSource& bandSource() const { return bands_; }

    // NoteAdmission: the staged admission of a note of `perspectives` stereo voices.
    bool engaged(bool poolOnlyGuard) const noexcept override;
    bool admit(voice::VoicePool& pool, std::uint32_t perspectives) noexcept override;

    double dynamicLimit() const { return dynamic_; }

private:
    void gather(const NormalizedPolySettings& s, std::uint64_t now, bool workers) noexcept;
    void evaluateIo(const PolyIoCounters& io, std::uint64_t now) noexcept;
    void updateDynamicLimit(const NormalizedPolySettings& s, std::uint32_t load, std::uint64_t now) noexcept;
    void applyDecisions(std::size_t count, std::uint64_t now, double h) noexcept;
    void initializeState(const NormalizedPolySettings& s) noexcept;
    bool eligibleTail(const voice::VoiceSlot& slot) const noexcept;
    std::uint32_t emergencyFade(std::uint32_t toFree, std::uint64_t now) noexcept;
    static std::uint32_t stereoVoicesOf(const voice::VoiceSlot& slot);

    PolyphonySettings& settings_;
    voice::VoicePool& pool_;
    const VoiceBandSource& bands_;
    PolyDecisionRing& ring_;
    const PolyIoSource* io_ = nullptr;
    std::uint64_t framesSinceTick_ = 0;
    std::uint64_t lastTickMs_ = 0;

    // Manager state shared with note-on.
    std::uint32_t effective_ = 0;
    std::uint32_t reserve_ = 0;
    std::uint32_t fading_ = 0;
    bool reserveAllowed_ = false;
    bool initialized_ = false;
    std::uint64_t nowMs_ = 0;

    // Dynamic limit and I/O evaluation, kept from tick to tick.
    double dynamic_ = 0;
    bool cutOnce_ = false;
    std::uint64_t lastCutMs_ = 0;
    bool pressureSeen_ = false;
    std::uint64_t lastPressureMs_ = 0;
    bool tickedOnce_ = false;
    std::uint64_t lastCount_ = 0;
    std::uint64_t lastTimeUs_ = 0;
    double loadAverageUs_ = 0;
    std::uint64_t lastMisses_ = 0;
    bool missesSeen_ = false;
    std::uint64_t ioPressureUntil_ = 0;

    // Lists that keep their capacity.
    BandStats merged_;
    std::vector<PolyCandidate> candidates_;
    std::vector<BandLevels> candidateBands_;
    std::vector<PolyDecision> decisions_;
    PolySelectScratch scratch_;
    PolyGathering gathering_;
    std::uint32_t sounding_ = 0;
    std::array<std::uint32_t, kPolyStages> fadingPerStage_{};
    std::vector<std::uint16_t> emergencyOrder_;
};

}  // namespace sonnarius::engine::polyphony
