/*
 * Brings an organ's logic text into a runtime and throws unless it can play the loaded ranks and
 * has the properties the routing table calls for. The load comes first, because the pipe bindings
 * and the property look-ups read what it leaves in the runtime. A throw from the later checks
 * leaves the runtime loaded with the new logic.
 */
#include "player/logic/logic_loading.h"

#include <algorithm>
#include <stdexcept>

namespace sonnarius::logic {

std::string compilationFailureMessage(const std::vector<Diagnostic>& diagnostics) {
    std::string message = "logic.json cannot be compiled";
    if (!diagnostics.empty()) message += ": " + diagnostics.front().message;
    return message;
}

LoadedLogic loadOrganLogic(LogicRuntime& runtime, const std::string& text, const DirectRoutingTable& routing,
                           const std::map<std::int32_t, std::int32_t>& rankRows) {
    std::vector<Diagnostic> diagnostics;
    if (!runtime.loadAndBindPipes(text, diagnostics)) {
        throw std::runtime_error(compilationFailureMessage(diagnostics));
    }
    LoadedLogic loaded;
    loaded.resolvedPipes = resolvePipeBindings(runtime.pipeBindings(), rankRows);
    for (const ResolvedPipe& pipe : loaded.resolvedPipes) {
        // A negative row marks a pipe as ignored, which is no error by itself; only a document
        // without a single mapped pipe is refused below.
        if (pipe.row >= 0) {
            ++loaded.mappedPipes;
        } else {
            ++loaded.ignoredPipes;
        }
    }
    if (loaded.mappedPipes == 0) {
        throw std::runtime_error(
            "logic.json plays no pipe of the loaded ranks: check that organjson= and logicjson= belong to the "
            "same organ");
    }
    runtime.clearPipeEvents();
    // Receives values nobody reads: the checks below use only whether the look-up succeeds.
    bool value = false;
    for (const std::string& path : buildSwitchPaths(routing)) {
        if (!runtime.getDigital(path, value)) {
            throw std::runtime_error("logic.json lacks the stop switch property " + path);
        }
    }
    for (const RoutingManual& manual : routing.manuals) {
        // The check covers only notes 36 to 96: a manual from 21 to 108 is checked from 36 to 96,
        // and one wholly outside needs no key property.
        for (std::int32_t key = std::max(manual.lowKey, 36); key <= std::min(manual.highKey, 96); ++key) {
            const std::string path = keyPropertyPath(manual.id, key);
            if (!runtime.getDigital(path, value)) {
                throw std::runtime_error("logic.json lacks the key property " + path);
            }
        }
    }
    loaded.summary = "logic.json loaded: mapped pipes=" + std::to_string(loaded.mappedPipes) +
                     ", ignored pipes=" + std::to_string(loaded.ignoredPipes);
    return loaded;
}

}  // namespace sonnarius::logic
