#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "player/logic/direct_routing.h"
#include "player/logic/logic_bridge.h"
#include "player/organ/organ.h"

// The per-register tables the engine, the audio worker and the windows share, indexed by stop or
// coupler (buttons and switch states) or by loaded rank (tremulant and wind values), and
// the index of the organ's stops and couplers over the loaded ranks.
namespace sonnarius::program {

inline constexpr std::size_t kInitialRegisterCapacity = 128;
inline constexpr std::size_t kKeysPerRank = 61;

struct RegisterButtonRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// All tables share one capacity: 128 at start, enlarged once by the entry after the organ project
// is read, before any other thread uses them. After that every table keeps its address.
class RegisterTables {
public:
    RegisterTables();
    RegisterTables(const RegisterTables&) = delete;
    RegisterTables& operator=(const RegisterTables&) = delete;

    // A count above the capacity replaces every table by a zeroed one of that size (contents
    // dropped); a smaller or equal count changes nothing.
    void resize(std::size_t count);
    std::size_t capacity() const { return capacity_; }

    // Per stop/coupler index.
    logic::SwitchStateBytes& switchState() { return switchState_; }
    void** buttonHandles() { return buttonHandles_.get(); }
    std::string* names() { return names_.get(); }
    RegisterButtonRect* buttonRects() { return buttonRects_.get(); }
    // Per loaded rank.
    std::atomic<std::int32_t>* tremulantVariant() { return tremulantVariant_.get(); }
    std::atomic<float>* windPressure() { return windPressure_.get(); }
    std::atomic<float>* windPitchCents() { return windPitchCents_.get(); }
    std::atomic<float>* windLevelDb() { return windLevelDb_.get(); }
    std::atomic<float>* windBrightnessDb() { return windBrightnessDb_.get(); }
    // 61 bytes per loaded rank, key 0..60.
    std::atomic<std::uint8_t>* pipeSounding() { return pipeSounding_.get(); }

    // Entries of the loaded organ's register index; 0 until the audio worker publishes it.
    std::atomic<std::uint32_t> registerCount{0};

private:
    std::size_t capacity_ = 0;
    logic::SwitchStateBytes switchState_;
    std::unique_ptr<void*[]> buttonHandles_;
    std::unique_ptr<std::string[]> names_;
    std::unique_ptr<RegisterButtonRect[]> buttonRects_;
    std::unique_ptr<std::atomic<std::int32_t>[]> tremulantVariant_;
    std::unique_ptr<std::atomic<float>[]> windPressure_;
    std::unique_ptr<std::atomic<float>[]> windPitchCents_;
    std::unique_ptr<std::atomic<float>[]> windLevelDb_;
    std::unique_ptr<std::atomic<float>[]> windBrightnessDb_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> pipeSounding_;
};

// The capacity the entry sizes the tables for: max(ranks, stops + couplers) + 16.
std::size_t registerTableCount(const organ::Organ& organ);

// The worker's index of the organ's controls: entries (stops, then couplers, each in the organ
// map's id order), manuals, the stop mappings onto loaded ranks (highKey >= lowKey) and the
// couplers. An entry's position is its stop/coupler index everywhere.
struct RegisterIndex {
    logic::DirectRoutingTable routing;
    std::size_t tableSize = 0;  // max(entries, highest loaded index + 1)

    std::size_t entryCount() const { return routing.switches.size(); }
};

RegisterIndex buildRegisterIndex(const organ::Organ& organ, const std::map<std::int32_t, std::int32_t>& loadedRanks);

// Sampled tremulant i's rank ids in ascending order; an empty list means every rank.
using TremulantRankLists = std::vector<std::vector<std::int32_t>>;

// Bit i set when tremulant i (at most 64) acts on the rank.
std::uint64_t tremulantRankMask(const TremulantRankLists& tremulants, std::int32_t rankId);

std::size_t countMappedBindings(const std::vector<logic::ResolvedPipe>& bindings);
std::size_t countIgnoredBindings(const std::vector<logic::ResolvedPipe>& bindings);

}  // namespace sonnarius::program
