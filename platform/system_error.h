#pragma once
#include <string>

// How a system error is said to a person: its number, which a search finds, and the system's own
// words, which a person reads ("system error 30 (Read-only file system)").
namespace sonnarius::platform {

// The system's description of an errno value ("Address already in use"). Any thread.
std::string systemErrorText(int error);

// "system error <n> (<the system's description>)". Any thread.
std::string systemErrorWords(int error);

}  // namespace sonnarius::platform
