/*
 * Builds status texts purely from the arguments, passing messages through unaltered; posting them
 * is left to the caller.
 */
#include "player/program/status_posts.h"

namespace sonnarius::program {

// Counts are plain decimals and the nouns stay plural: 1, 61 and "x" give "Loaded 1 registers, 61
// pipes | startup cache: x".
std::string loadedStatus(std::size_t ranks, std::uint64_t pipes, const std::string& startupCache) {
    return "Loaded " + std::to_string(ranks) + " registers, " + std::to_string(pipes) +
           " pipes | startup cache: " + startupCache;
}

std::string errorStatus(const std::string& message) { return "ERROR: " + message; }

std::string startupFailedStatus(const std::string& error) { return "STARTUP FAILED: " + error; }

std::string audioStatus(const std::string& output) { return "Audio: " + output; }

std::string seriesStatus(const std::string& message) { return "Series: " + message; }

}  // namespace sonnarius::program
