/*
 * Orders calculated properties so that a property comes after those it reads, or reports a cycle.
 * The search keeps its own stack in path and marks a property OnPath while it is there and Done
 * once its dependencies are finished. Meeting an OnPath property again means a cycle.
 */
#include "player/logic/dependency_order.h"

#include <utility>

namespace sonnarius::logic {

std::optional<std::string> orderByDependencies(const DependencyGraph& graph, std::vector<std::uint32_t>& order) {
    enum : std::uint8_t { Unvisited = 0, OnPath = 1, Done = 2 };
    order.clear();
    std::vector<std::uint8_t> state(graph.count, Unvisited);
    // One frame per property on the search path: the property and the next dependency to follow.
    std::vector<std::pair<std::uint32_t, std::size_t>> path;
    for (std::uint32_t root = 0; root < graph.count; ++root) {
        if (state[root] != Unvisited) continue;
        state[root] = OnPath;
        path.emplace_back(root, 0);
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const auto deps = graph.dependencies(node);
            if (next < deps.size()) {
                const std::uint32_t d = deps[next++];
                if (!graph.isCalculated(d) || state[d] == Done) continue;
                // With a reading b, b reading c and c reading b, the path is a, b, c and the text
                // is "b -> c -> b".
                if (state[d] == OnPath) {
                    std::string text;
                    std::size_t first = 0;
                    while (path[first].first != d) ++first;
                    for (std::size_t k = first; k < path.size(); ++k) {
                        text += graph.name(path[k].first);
                        text += " -> ";
                    }
                    text += graph.name(d);
                    order.clear();
                    return text;
                }
                state[d] = OnPath;
                // Growing path may invalidate node and next, so neither is used after this.
                path.emplace_back(d, 0);
                continue;
            }
            // node refers into the frame about to be popped, so its value is copied first.
            const std::uint32_t done = node;
            path.pop_back();
            state[done] = Done;
            if (graph.isCalculated(done)) order.push_back(done);
        }
    }
    return std::nullopt;
}

}  // namespace sonnarius::logic
