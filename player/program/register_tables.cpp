/*
 * Allocates the shared register tables and derives the index and counts that go with them. The
 * tables grow together under one capacity, and growing replaces them, so pointers taken earlier
 * become invalid. The index starts from the direct routing table, drops mappings without keys and
 * is then indexed again.
 */
#include "player/program/register_tables.h"

#include <algorithm>

#include "player/logic/organ_routing.h"

namespace sonnarius::program {

namespace {
template <class T>
std::unique_ptr<T[]> zeroed(std::size_t n) {
    // The trailing parentheses zero the elements; without them numbers and pointers would start
    // undefined.
    return std::unique_ptr<T[]>(new T[n]());
}
template <class T>
std::unique_ptr<std::atomic<T>[]> zeroedAtomics(std::size_t n) {
    auto table = std::unique_ptr<std::atomic<T>[]>(new std::atomic<T>[n]);
    // Relaxed order is enough, as no other thread can see the table yet.
    for (std::size_t i = 0; i < n; ++i) table[i].store(T{}, std::memory_order_relaxed);
    return table;
}
}  // namespace

RegisterTables::RegisterTables() { resize(kInitialRegisterCapacity); }

void RegisterTables::resize(std::size_t count) {
    if (count <= capacity_) return;
    switchState_ = logic::SwitchStateBytes(count);
    buttonHandles_ = zeroed<void*>(count);
    names_ = zeroed<std::string>(count);
    buttonRects_ = zeroed<RegisterButtonRect>(count);
    tremulantVariant_ = zeroedAtomics<std::int32_t>(count);
    windPressure_ = zeroedAtomics<float>(count);
    windPitchCents_ = zeroedAtomics<float>(count);
    windLevelDb_ = zeroedAtomics<float>(count);
    windBrightnessDb_ = zeroedAtomics<float>(count);
    pipeSounding_ = zeroedAtomics<std::uint8_t>(count * kKeysPerRank);
    // Set last: if an allocation throws, the old, smaller count still stands.
    capacity_ = count;
}

std::size_t registerTableCount(const organ::Organ& organ) {
    // For 40 ranks, 30 stops and 5 couplers this is max(40, 35) + 16 = 56, below the initial 128,
    // so resize would change nothing.
    return std::max(organ.ranks.size(), organ.stops.size() + organ.couplers.size()) + 16;
}

RegisterIndex buildRegisterIndex(const organ::Organ& organ, const std::map<std::int32_t, std::int32_t>& loadedRanks) {
    RegisterIndex index;
    index.routing = logic::buildDirectRoutingTable(organ, loadedRanks);
    auto& mappings = index.routing.stopMappings;
    mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                  [](const logic::RoutingStopMapping& m) { return m.highKey < m.lowKey; }),
                   mappings.end());
    // The per-manual lists were made before the erase, so they are emptied and built anew.
    index.routing.mappingsOfManual.clear();
    index.routing.couplersFromManual.clear();
    index.routing.index();
    // A negative rankRows is raised to 0 before the cast, which would otherwise make it huge.
    index.tableSize = std::max<std::size_t>(index.routing.switches.size(),
                                            static_cast<std::size_t>(std::max(index.routing.rankRows, 0)));
    return index;
}

std::uint64_t tremulantRankMask(const TremulantRankLists& tremulants, std::int32_t rankId) {
    std::uint64_t mask = 0;
    // Shifting a 64-bit value by 64 or more is undefined, so later tremulants get no bit.
    const std::size_t count = std::min<std::size_t>(tremulants.size(), 64);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& ranks = tremulants[i];
        // For the lists {}, {3, 7} and {5}, rank 7 sets bits 0 and 1: mask 3. The search relies on
        // ascending order.
        if (ranks.empty() || std::binary_search(ranks.begin(), ranks.end(), rankId)) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

std::size_t countMappedBindings(const std::vector<logic::ResolvedPipe>& bindings) {
    return static_cast<std::size_t>(
        std::count_if(bindings.begin(), bindings.end(), [](const logic::ResolvedPipe& b) { return b.row >= 0; }));
}

// The complement of the mapped count, so the two always add up to the number of bindings.
std::size_t countIgnoredBindings(const std::vector<logic::ResolvedPipe>& bindings) {
    return bindings.size() - countMappedBindings(bindings);
}

}  // namespace sonnarius::program
