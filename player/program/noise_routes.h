#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/organ/organ.h"

// Where each of the organ's noise buses belongs among the mixer's logical buses: per perspective,
// one bus per division and then the four groups "blower", "tracker", "stop" and "effect". A noise
// bus named "perspective/<perspective id>/<group word>" belongs to its perspective's group bus; any
// other name to none. The engine does not route noises by these buses yet: every noise bus is mixed
// into the output after the perspectives, whatever its name, and the start log's lines say so.
// Pure functions; any thread.
namespace sonnarius::program {

struct NoiseRouting {
    std::vector<std::int32_t> logicalBus;  // per noise bus; -1 when unmapped
    std::vector<std::string> lines;        // the start log's lines, in order
};

// The perspective names the buses use: the organ's perspective ids (at most three), a missing one
// "Perspective_<i>".
std::vector<std::string> busPerspectiveNames(const organ::Organ& organ);

NoiseRouting routeNoiseBuses(const std::vector<std::string>& noiseBuses, const std::vector<std::string>& perspectives,
                             std::size_t divisions);

}  // namespace sonnarius::program
