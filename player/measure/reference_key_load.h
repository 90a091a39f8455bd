#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "player/logic/logic_bridge.h"
#include "player/measure/reference_load.h"

// A reference run's load with its acoustic calibration, as one step of the engine's harness.
namespace sonnarius::measure {

class AcousticCalibration;

// The engine's figures the load and its calibration follow, read at a block's start.
struct LoadVoices {
    std::uint32_t stereo = 0;     // sounding stereo voices
    std::uint64_t refusals = 0;   // voices stolen or refused over the run
};

// The engine's harness step in a reference run: once per block, before the block's logic, the
// acoustic calibration takes the listener's answer and steers the load, which then presses and
// releases keys through the organ's logic, and the calibration's clock advances. Output thread.
class ReferenceKeyLoad final : public logic::BlockLogicSources {
public:
    ReferenceKeyLoad(ReferenceLoad kind, std::uint32_t sampleRate);
    ~ReferenceKeyLoad() override;
    ReferenceKeyLoad(const ReferenceKeyLoad&) = delete;
    ReferenceKeyLoad& operator=(const ReferenceKeyLoad&) = delete;
    // Before the output starts: the engine's voices at a block's start (output thread).
    void setVoices(std::function<LoadVoices()> voices) { voices_ = std::move(voices); }
    // Before the engine renders the block: its length.
    void setBlockFrames(std::uint64_t frames) noexcept { frames_ = frames; }
    // True asks the bridge for a commit: keys moved.
    bool runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    // What the calibration steers; read once per block.
    LoadSteering& steering() { return steering_; }
    const LoadSteering& steering() const { return steering_; }
    AcousticCalibration& calibration() { return *calibration_; }
    const AcousticCalibration& calibration() const { return *calibration_; }
    const ReferenceLoadGenerator& generator() const { return generator_; }
    // Presses as the engine counts them (info_reference_note_ons).
    std::uint64_t referenceNoteOns() const { return noteOns_.load(std::memory_order_relaxed); }

private:
    ReferenceLoadGenerator generator_;
    std::uint32_t sampleRate_;
    std::uint64_t frames_ = 0;
    std::function<LoadVoices()> voices_;
    LoadSteering steering_;
    std::unique_ptr<AcousticCalibration> calibration_;
    std::atomic<std::uint64_t> noteOns_{0};
};

}  // namespace sonnarius::measure
