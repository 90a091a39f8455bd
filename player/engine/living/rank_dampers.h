#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/engine/voice/voice_pool.h"
#include "player/logic/logic_runtime.h"

// The organ's dampers in the block: a damped rank's released one-shot pipes decay by its damping
// factor while its damper is on (its enable property in the logic; always on without one).
namespace sonnarius::engine::living {

struct DamperBinding {
    std::int32_t rank = 0;   // engine rank row
    std::string enablePath;  // the logic's digital property; empty: the damper is always on
};

class RankDampers {
public:
    // `ranks`: the engine's rank rows. Set-up.
    RankDampers(std::size_t ranks, std::vector<DamperBinding> bindings);

    // Resolves every enable path in `runtime` (null: no logic, every damper on). Paths the logic
    // does not have leave their damper on. Set-up, before the engine plays.
    void bind(const logic::LogicRuntime* runtime);

    // Before each pass (engine thread): the damped ranks from their enable properties, then the
    // damping engaged on every released slot of such a rank. Allocation-free.
    void beforePass(voice::VoicePool& pool, voice::SlotPlayerHooks& players) noexcept;

    bool empty() const { return bindings_.empty(); }
    // The rank's damper is on (as of the last pass).
    bool damperOn(std::int32_t rank) const {
        return rank >= 0 && static_cast<std::size_t>(rank) < flags_.size() && flags_[static_cast<std::size_t>(rank)] != 0;
    }

private:
    static constexpr std::uint32_t kAlwaysOn = 0xFFFFFFFFu;
    std::vector<DamperBinding> bindings_;
    std::vector<std::uint32_t> indexes_;  // per binding: the property index, or kAlwaysOn
    std::vector<std::uint8_t> flags_;     // per rank row
    const logic::LogicRuntime* runtime_ = nullptr;
};

}  // namespace sonnarius::engine::living
