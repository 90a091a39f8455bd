#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonnarius::logic {

// What the ordering needs to know about one engine's properties.
struct DependencyGraph {
    std::uint32_t count = 0;
    std::function<bool(std::uint32_t)> isCalculated;
    std::function<std::span<const std::uint32_t>(std::uint32_t)> dependencies;
    std::function<std::string_view(std::uint32_t)> name;
};

// Depth-first post-order over the properties 0..count-1, following only dependencies that are
// calculated: every calculated property lands in `order` after the calculated properties it reads.
// On the first cycle found returns its text (the names on the search path from the repeated one to
// the top, each followed by " -> ", then the repeated name). Iterative, so long chains cannot
// overflow the thread's stack.
std::optional<std::string> orderByDependencies(const DependencyGraph& graph, std::vector<std::uint32_t>& order);

// The same for an engine's property records (fields isInput, dependencies and name).
template <class Property>
std::optional<std::string> orderProperties(const std::vector<Property>& properties, std::vector<std::uint32_t>& order) {
    DependencyGraph graph;
    graph.count = static_cast<std::uint32_t>(properties.size());
    graph.isCalculated = [&](std::uint32_t i) { return !properties[i].isInput; };
    graph.dependencies = [&](std::uint32_t i) { return std::span<const std::uint32_t>(properties[i].dependencies); };
    graph.name = [&](std::uint32_t i) { return std::string_view(properties[i].name); };
    return orderByDependencies(graph, order);
}

}  // namespace sonnarius::logic
