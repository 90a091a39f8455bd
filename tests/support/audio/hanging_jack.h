#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/polling/held_call.h"

// A program held inside JACK's client open or close, which never returns (the stand-in libraries
// tests/support/audio/hanging_jack*, preloaded in the real one's place), ended as a person ends it:
// Ctrl-C, and Ctrl-C again (tests/support/polling/held_call.h).
namespace sonnarius::audio::testing {

// The server the stand-in is asked for, as the programs name it.
inline constexpr const char* kHangingServer = "sonnarius-hanging";

// The environment that preloads the stand-in at `standIn` (its built file), marking in `folder`
// (where the program's standard error goes) that it is inside the held call, and names the server.
// The stand-in holds the client's open (hanging_jack, a server whose metadata database was left
// locked) or its close (hanging_jack_close, a server that stopped answering; the caller names the
// server that runs).
std::map<std::string, std::optional<std::string>> hangingJackEnvironment(const std::filesystem::path& standIn,
                                                                         const std::filesystem::path& folder);

using HangingJackEnd = fixtures::HeldCallEnd;

// Once `program` (writing its standard error into `errorFile`) is inside the open, Ctrl-C; once it
// has said the wait for the hanging server with the signal, Ctrl-C again; then its end.
HangingJackEnd endWithTwoInterrupts(fixtures::ChildProcess& program, const std::filesystem::path& errorFile);

// Whether the second Ctrl-C ended it at once as it should: exit code 1, its words, and what it was
// waiting for. Empty when it did, else what went wrong with its standard error.
std::string endedAtOnceNamingTheWait(const HangingJackEnd& end);

}  // namespace sonnarius::audio::testing
