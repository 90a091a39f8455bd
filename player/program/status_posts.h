#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What the audio worker posts to the main window's status line, in the program's words: the
// terminal prints them as they are, and the window says them in its own (base::windowWords). Pure
// functions; any thread.
namespace sonnarius::program {

// "Loaded <ranks> registers, <pipes> pipes | startup cache: <the cache's state>".
std::string loadedStatus(std::size_t ranks, std::uint64_t pipes, const std::string& startupCache);
// "ERROR: <message>": a failure of loading or playing.
std::string errorStatus(const std::string& message);
// "STARTUP FAILED: <error>": the start log's failure, which the status line then keeps.
std::string startupFailedStatus(const std::string& error);
// "Audio: <output>": the system output that plays (the driver output's: asioStatusText).
std::string audioStatus(const std::string& output);
// "Series: <message>": how a load-test series ended.
std::string seriesStatus(const std::string& message);

}  // namespace sonnarius::program
