#pragma once
#include <cstdint>

namespace sonnarius::engine::voice {

// Retargets a slot's held players when its pipe's live record changed (the players compare the
// record's generation with the one they took last). Engine thread, between passes.
class PipeRecordRefresh {
public:
    virtual ~PipeRecordRefresh() = default;
    virtual void refreshPipeRecord(std::uint16_t slot, std::int32_t rampFrames) noexcept = 0;
};

}  // namespace sonnarius::engine::voice
