#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "player/engine/living/living_organ.h"
#include "player/logic/logic_runtime.h"
#include "player/organ/enclosures.h"

namespace sonnarius::engine::living {

// The swell pedals as the organ's logic holds them: each box's position property, resolved to its
// analog index once at set-up and read in the block. The bridge writes the logic on the block's
// thread, the same thread that reads the pedals, so a plain read sees every committed value.
class LogicEnclosurePedals final : public EnclosurePedals {
public:
    // Resolves the position path of every box (in box order) in `runtime`, which must outlive
    // the pedals. Returns the first path that names no analog property of the logic, empty when
    // every box has its pedal; a box without one stays open.
    std::string bind(const logic::LogicRuntime& runtime, const std::vector<organ::EnclosureConfig>& boxes);

    void readPedals(std::span<double> out) noexcept override;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    const logic::LogicRuntime* runtime_ = nullptr;
    std::array<std::uint32_t, organ::kMaxEnclosures> index_{kNone, kNone, kNone, kNone};
};

}  // namespace sonnarius::engine::living
