#pragma once
#include <cstdint>

// Live play keeps the output going whatever the keys ask: when the blocks take most of their
// period, the voices are held to what was rendered in time (release tails shed first, then new
// notes refused), and the budget grows back once the blocks are light again. Without it a flood
// of notes piles up release tails faster than a late block renders them away: each late block
// takes more keys, which makes the next one later.
namespace sonnarius::engine::block {

struct OverloadGuardSetup {
    std::uint32_t limit = 3 * 16384;   // stereo voices: the budget never exceeds it
    std::uint32_t floor = 32;          // the budget never falls below it
    std::uint32_t overloadPerMille = 800;  // a block's load above which it counts as overloaded
    std::uint32_t targetPerMille = 600;    // the load a cut aims at
    std::uint32_t overloadedBlocks = 3;    // consecutive overloaded blocks before a cut
    std::uint32_t cutEveryMs = 50;         // a cut's fades finish before the next cut
    std::uint32_t calmMs = 1000;           // light blocks for this long before the budget grows
    std::uint32_t growEveryMs = 100;       // then it grows by a quarter (64 voices at least) this often
};

// Engine thread, once per block; pure arithmetic on the block's load and voices, so that tests
// drive it with any load they like.
class OverloadGuard {
public:
    explicit OverloadGuard(const OverloadGuardSetup& setup = {});

    // After a block that ended `nowMs` into the playing (the engine's own clock), took
    // `loadPerMille` of its period and rendered `stereoVoices`: the budget for the next blocks.
    std::uint32_t afterBlock(std::uint32_t loadPerMille, std::uint32_t stereoVoices, std::uint64_t nowMs) noexcept;

    std::uint32_t budget() const { return budget_; }
    // Cuts so far; a cut that starts an overload after calm counts as a new episode.
    std::uint64_t cuts() const { return cuts_; }
    std::uint64_t episodes() const { return episodes_; }
    // The highest load of the blocks that led to the last cut.
    std::uint32_t lastCutLoad() const { return lastCutLoad_; }

private:
    OverloadGuardSetup setup_;
    std::uint32_t budget_;
    std::uint32_t overloadedRun_ = 0;
    bool cutOnce_ = false;
    std::uint64_t lastCutMs_ = 0;
    std::uint64_t lastGrowMs_ = 0;
    std::uint64_t cuts_ = 0;
    std::uint64_t episodes_ = 0;
    std::uint32_t lastCutLoad_ = 0;
};

}  // namespace sonnarius::engine::block
