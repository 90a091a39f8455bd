#pragma once
#include <string_view>

// The sinks an installed platform::PlatformServices may send the debugger output (debug_output.h) to.
namespace sonnarius {

// Where the debugger output goes instead of stderr: a tool that keeps a step quiet, a test that
// reads what was said.
class DebugSink {
public:
    virtual ~DebugSink() = default;
    // Called under the output's lock, one text at a time.
    virtual void write(std::string_view text) = 0;
};

// Keeps the debugger output quiet: for a step whose failures the caller reports itself.
class DiscardingDebugSink final : public DebugSink {
public:
    void write(std::string_view) override {}
};

}  // namespace sonnarius
