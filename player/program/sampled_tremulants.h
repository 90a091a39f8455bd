#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "player/logic/registration_seams.h"
#include "player/program/register_tables.h"

namespace sonnarius::logic {
class LogicRuntime;
}

// The organ's sampled tremulants (the "tremulants" section of organ.json) and the per-rank
// variant table they keep: which recorded tremulant layer each loaded rank's pipes play.
namespace sonnarius::program {

inline constexpr std::size_t kMaxSampledTremulants = 64;
inline constexpr const char* kTremulantCancelPath = "tremulant_control.cancel";

struct SampledTremulant {
    std::string id;                     // as given, with '-' stored as '_'
    std::string name;                   // the button caption
    std::string pressedPath;            // "tremulant_<id>.pressed"
    std::string selectedPath;           // "tremulant_<id>.selected"
    std::int32_t variant = 1;           // the recorded variant it selects: 1 or 2
    std::vector<std::int32_t> rankIds;  // ascending; empty: every rank
};

struct SampledTremulants {
    std::vector<SampledTremulant> entries;  // file order, at most 64

    TremulantRankLists rankLists() const;
    std::vector<std::string> pressedPaths() const;
};

// Reads the table from the organ project's text; an organ without the section has none. Throws
// std::runtime_error naming what is wrong ("Overlapping tremulant groups", ...).
SampledTremulants loadSampledTremulants(const std::string& organText);

// True when every entry's pressed and selected properties are writable digital properties of the
// logic and, for a non-empty table, "tremulant_control.cancel" is too. A path the logic does not
// define throws "Unknown property: <path>".
bool checkTremulantLogic(const SampledTremulants& table, const logic::LogicRuntime& runtime);
// What a run whose logic fails that check ends with.
inline constexpr const char* kTremulantLogicMissing =
    "Sampled tremulant logic missing; export organ.json and logic.json together from Harmovane";

// The variant of each rank r below `ranks.size()`: the variant of the highest entry j whose bit is
// set in both `active` and ranks[r], else 0.
void computeRankVariants(std::uint64_t active, std::span<const std::uint64_t> ranks,
                         std::span<const std::int32_t> entryVariants, std::atomic<std::int32_t>* out);

// Keeps the per-rank variant table from the logic's "tremulant_<id>.selected" properties. Set up
// once (paths resolved, masks built); `updateTremulantVariants` then runs on the engine thread
// after every commit and once per block, reading the properties by index and writing the table
// only when the set of selected tremulants changed: nothing allocates, locks or throws there.
class TremulantVariantTable final : public logic::RegistrationHooks {
public:
    // `rankMasks[r]` is tremulantRankMask of loaded rank r's id; the table has `count` entries
    // (the register table capacity), all cleared here. Ranks past the masks play no variant.
    TremulantVariantTable(const SampledTremulants& table, std::vector<std::uint64_t> rankMasks,
                          std::atomic<std::int32_t>* variants, std::size_t count);

    // The logic whose selected properties are read (null: nothing is read, the table stays).
    void bind(const logic::LogicRuntime* runtime);
    void updateTremulantVariants() override;
    // Bit i: entry i is on. Stored after the variants it produced.
    std::uint64_t activeMask() const { return active_.load(std::memory_order_acquire); }

private:
    const logic::LogicRuntime* runtime_ = nullptr;
    std::vector<std::string> selectedPaths_;
    std::vector<std::uint32_t> selected_;  // property index per entry; none when the logic lacks it
    std::vector<std::int32_t> entryVariants_;
    std::vector<std::uint64_t> rankMasks_;
    std::atomic<std::int32_t>* variants_ = nullptr;
    std::atomic<std::uint64_t> active_{0};
};

// For each of the players' rank rows (every rank of the organ in id order, `engineRows`) the index
// of the same rank among the loaded ranks (`loadedRows`, the variant table's index), -1 when the
// rank was not loaded.
std::vector<std::int32_t> loadedIndexOfEngineRows(const std::map<std::int32_t, std::int32_t>& engineRows,
                                                  const std::map<std::int32_t, std::int32_t>& loadedRows);

}  // namespace sonnarius::program
