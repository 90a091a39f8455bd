/*
 * Works out from each noise bus's name which logical mixer bus it would belong to, and writes a
 * log line per bus plus a closing summary. The result is a table and text only; no audio is routed
 * here. Perspective names come from busPerspectiveNames, and their order fixes the bus numbers.
 */
#include "player/program/noise_routes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "player/organ/perspective_limit.h"

namespace sonnarius::program {
namespace {

// Indexed by groupOf's result, so the order must match its numbers.
constexpr std::array<const char*, 4> kGroups = {"blower", "tracker", "stop", "effect"};
// What the engine does with every noise bus, named or not.
constexpr const char* kMixed = "mixed into the output after the perspectives";

// Several words share a group; the match is exact and case-sensitive.
std::optional<std::int32_t> groupOf(std::string_view word) {
    if (word == "noises" || word == "blower") return 0;
    if (word == "mechanical" || word == "keyAction" || word == "tracker") return 1;
    if (word == "stopAction" || word == "stop") return 2;
    if (word == "effects" || word == "effect") return 3;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> busPerspectiveNames(const organ::Organ& organ) {
    std::vector<std::string> names;
    for (std::size_t p = 0; p < organ.perspectives.size() && p < organ::kMaxPerspectives; ++p) {
        const std::string& id = organ.perspectives[p].id;
        // A missing id still takes its place, so later perspectives keep their index.
        names.push_back(id.empty() ? "Perspective_" + std::to_string(p) : id);
    }
    return names;
}

NoiseRouting routeNoiseBuses(const std::vector<std::string>& buses, const std::vector<std::string>& perspectives,
                             std::size_t divisions) {
    NoiseRouting routing;
    // Zero divisions count as one.
    const auto d = static_cast<std::int32_t>(std::max<std::size_t>(divisions, 1));
    std::size_t mapped = 0;
    for (std::size_t m = 0; m < buses.size(); ++m) {
        const std::string& name = buses[m];
        std::int32_t logical = -1;
        for (std::size_t p = 0; p < perspectives.size(); ++p) {
            // The closing slash keeps perspective "A" from claiming the buses of "AB".
            const std::string prefix = "perspective/" + perspectives[p] + "/";
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            // A bus of this perspective with a word that names no group is not searched further.
            const auto group = groupOf(std::string_view(name).substr(prefix.size()));
            if (!group) break;
            // Each perspective takes d + 4 buses, divisions first. With d = 3, "stop" (2) in
            // perspective 1 gives 3 + 1 * 7 + 2 = 12.
            logical = d + static_cast<std::int32_t>(p) * (d + 4) + *group;
            routing.lines.push_back("Noise bus [" + std::to_string(m) + "] " + name + ": group " + perspectives[p] +
                                    "/" + kGroups[static_cast<std::size_t>(*group)] + " (logical bus [" +
                                    std::to_string(logical) + "]); " + kMixed);
            break;
        }
        if (logical < 0)
            routing.lines.push_back("Noise bus [" + std::to_string(m) + "] " + name +
                                    ": no perspective group (its name is not perspective/<id>/<group word>); " +
                                    kMixed);
        else
            ++mapped;
        // Pushed for unmapped buses too, so logicalBus[m] always belongs to buses[m].
        routing.logicalBus.push_back(logical);
    }
    routing.lines.push_back("Noise buses: " + std::to_string(buses.size()) +
                            " mixed into the output after the perspectives (the perspective mixer does not reach "
                            "them); " +
                            std::to_string(mapped) + " name a perspective group");
    return routing;
}

}  // namespace sonnarius::program
