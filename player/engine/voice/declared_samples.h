#pragma once
#include <vector>

#include "player/engine/voice/voice_pool.h"
#include "player/logic/pipe_request_matrix.h"

namespace sonnarius::engine::voice {

// The pipes the organ project declares samples for, one perspective per declared file, without
// reading any sample: what a render job that plays no samples (the tone job) starts players for.
class DeclaredSamples final : public PipeSampleLookup {
public:
    explicit DeclaredSamples(std::vector<logic::RankRowInfo> rows) : rows_(std::move(rows)) {}

    PipeSamples find(std::int32_t rank, std::int32_t pipe) const override {
        if (rank < 0 || static_cast<std::size_t>(rank) >= rows_.size() || pipe < 0 || pipe >= kPipesPerRank) return {};
        const std::uint8_t bits = rows_[static_cast<std::size_t>(rank)].samplePresence[static_cast<std::size_t>(pipe)];
        const auto perspectives = static_cast<std::uint8_t>(__builtin_popcount(bits & 7u));
        if (perspectives == 0) return {};
        return {&rows_[static_cast<std::size_t>(rank)], perspectives, false};
    }

private:
    std::vector<logic::RankRowInfo> rows_;
};

}  // namespace sonnarius::engine::voice
