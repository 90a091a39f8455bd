/*
 * Runs one block's calibration and key load from a single reading of the engine's voices.
 */
#include "player/measure/reference_key_load.h"

#include "player/measure/acoustic_test.h"
#include "player/measure/series_host.h"

namespace sonnarius::measure {

ReferenceKeyLoad::ReferenceKeyLoad(ReferenceLoad kind, std::uint32_t sampleRate)
    : generator_(kind), sampleRate_(sampleRate), calibration_(std::make_unique<AcousticCalibration>(kind, steering_)) {}

// Defined here because the unique_ptr's deletion needs the complete AcousticCalibration.
ReferenceKeyLoad::~ReferenceKeyLoad() = default;

bool ReferenceKeyLoad::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    LogicKeySink sink(runtime, timeUs, noteOns_);
    const LoadVoices voices = voices_ ? voices_() : LoadVoices{};
    // Comes before steering_.read(), so its steering already acts on this block.
    calibration_->beforeLoad(voices.stereo, voices.refusals);
    generator_.block(frames_, sampleRate_, voices.stereo, steering_.read(), sink);
    // 480 frames at 48000 Hz give 0.01 s; a rate of 0 gives 0.
    const double dt = sampleRate_ != 0 ? static_cast<double>(frames_) / sampleRate_ : 0.0;
    calibration_->afterLoad(dt, voices.stereo);
    return sink.events() > 0;
}

}  // namespace sonnarius::measure
