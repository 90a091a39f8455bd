#pragma once
#include <string>

// When the program ends through std::terminate, one line goes to "<root>/results/terminate.log"
// (root: SONNARIUS_REFERENCE_ROOT when set, else the current folder; the results folder is never
// created) and to standard error, and the process aborts. Installed during static initialisation of every program that
// links the start-up log.
namespace sonnarius::base {

// True once the handler is installed.
extern const bool terminateHandlerInstalled;

// The handler itself; never returns.
[[noreturn]] void onTerminate();

// The line for the exception being handled: "terminate called without an active exception",
// "terminate: " + what() for a standard exception, else "terminate: unknown exception".
std::string terminateMessage();

// "<root>/results/terminate.log" for the current environment.
std::string terminateLogPath();

}  // namespace sonnarius::base
