#pragma once
#include <array>
#include <atomic>
#include <cstdint>

// The staged polyphony manager's options and what it publishes for the status line, the logs
// and the benchmark tables. Options are written with atomic stores before the engine starts; the
// published fields are written by the engine thread and read anywhere.
namespace sonnarius::engine::polyphony {

inline constexpr std::size_t kPolyStages = 7;

// Stages of the manager, as recorded in decisions and counted per stage.
enum PolyStage : std::uint8_t {
    kStageSilence = 0,
    kStageMasking = 1,
    kStageQuietest = 2,
    kStageEmergency = 3,
    kStageOverLimit = 4,
    kStageDynamicLimit = 5,
    kStageAge = 6,
};

// The options after clamping, as the manager uses them.
struct NormalizedPolySettings {
    std::uint8_t enabled = 0;  // 0 off, 1 on, 2 on also under the pool-only guard
    std::array<bool, kPolyStages> stage{true, true, true, true, true, true, true};
    std::uint32_t limit = 3600;
    std::uint32_t fadeAtPercent = 80;
    std::uint32_t headroomPercent = 125;
    std::uint32_t fadeMaxMs = 250;
    std::uint32_t fadeMinMs = 120;
    std::uint32_t silenceFadeMs = 20;
    std::uint32_t emergencyFadeMs = 30;
    std::uint32_t ageMaxMs = 6000;
    std::uint32_t ageMinMs = 400;
    std::uint32_t perTickCap = 64;
    std::uint32_t loadThreshold = 800;  // per mille
    double silenceDb = -120;
    double marginMaxDb = 25;
    double marginMinDb = 6;
    double floorDb = -85;
};

template <typename T>
using Relaxed = std::atomic<T>;

class PolyphonySettings {
public:
    // --- Options (the option parser stores them before the engine starts) ---
    Relaxed<std::uint8_t> enabled{0};
    std::array<Relaxed<std::uint8_t>, kPolyStages> stageFlags{1, 1, 1, 1, 1, 1, 1};
    Relaxed<std::uint32_t> limit{3600};
    Relaxed<std::uint32_t> fadeAtPercent{80};
    Relaxed<std::uint32_t> headroomPercent{125};
    Relaxed<std::uint32_t> fadeMaxMs{250};
    Relaxed<std::uint32_t> fadeMinMs{120};
    Relaxed<std::uint32_t> ageMaxMs{6000};
    Relaxed<std::uint32_t> ageMinMs{400};
    Relaxed<std::uint32_t> perTickCap{64};
    Relaxed<std::uint32_t> loadThreshold{800};
    Relaxed<std::int32_t> silenceTenthsDb{-1200};
    Relaxed<std::int32_t> marginMaxTenthsDb{250};
    Relaxed<std::int32_t> marginMinTenthsDb{60};
    Relaxed<std::int32_t> floorTenthsDb{-850};
    Relaxed<std::uint8_t> recordDecisions{0};  // polydebug=

    // Impossible values clamped, never rejected.
    NormalizedPolySettings normalized() const;

    // --- Published by the manager ---
    Relaxed<std::int32_t> averagePerspectivesX10{0};
    Relaxed<std::uint32_t> activeStereoVoices{0};
    Relaxed<std::uint32_t> effectiveLimit{0};
    Relaxed<std::uint32_t> dynamicLimit{0};
    Relaxed<std::uint32_t> reserveLimit{0};
    Relaxed<std::uint64_t> pressureX1000{0};
    Relaxed<std::uint32_t> dspLoad{0};
    Relaxed<std::uint32_t> ioPressure{0};
    Relaxed<std::uint32_t> reserveAllowed{0};
    Relaxed<std::uint32_t> fadingStereoVoices{0};
    std::array<Relaxed<std::uint32_t>, kPolyStages> fadingPerStage{};
    std::array<Relaxed<std::uint64_t>, kPolyStages> fadedPerStage{};
    Relaxed<std::uint64_t> emergencyFaded{0};
    Relaxed<std::uint64_t> lastEmergencyMs{0};
    std::array<Relaxed<std::uint64_t>, kPolyStages> lastFadeMs{};
    Relaxed<std::uint32_t> maskable{0};
    Relaxed<std::uint32_t> profiled{0};
    Relaxed<std::uint32_t> candidates{0};
    Relaxed<std::uint64_t> lastTickMs{0};
    Relaxed<std::uint64_t> overLimitAdmissions{0};
    Relaxed<std::uint64_t> emergencyRuns{0};
    Relaxed<std::uint64_t> refusedNotes{0};
    Relaxed<std::uint64_t> reclaimedSlots{0};
    Relaxed<std::uint64_t> ticks{0};
};

// Adds to a published counter: only the engine thread writes it, readers see whole values.
template <typename T>
void bump(std::atomic<T>& counter, T by = 1) {
    counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace sonnarius::engine::polyphony
