#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "player/logic/direct_routing.h"
#include "player/logic/pipe_request_matrix.h"
#include "player/organ/organ.h"

namespace sonnarius::logic {

// The direct routing table of an organ: stops then couplers in id order, every manual, the stop
// mappings whose rank has a loaded row, and the couplers with their unison-off flag.
DirectRoutingTable buildDirectRoutingTable(const organ::Organ& organ,
                                           const std::map<std::int32_t, std::int32_t>& rankRows);

// Every rank of the organ gets a row, in id order (for tools and tests that load no samples).
std::map<std::int32_t, std::int32_t> rankRowsOfOrgan(const organ::Organ& organ);

// What the request matrix knows of each row: the rank's note range and, per key, which of the
// organ's perspectives name a main recording for the pipe.
std::vector<RankRowInfo> rankRowInfoFromOrgan(const organ::Organ& organ,
                                              const std::map<std::int32_t, std::int32_t>& rankRows);

}  // namespace sonnarius::logic
