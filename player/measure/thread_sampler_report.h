#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "player/measure/thread_sampler.h"

// The profiler's part of "profile.txt": per thread group a header with its sample count, then
// the top functions and the top source lines, each with its share of the group's samples.
namespace sonnarius::measure {

struct CodeLocation {
    std::string function;  // demangled; empty: unknown
    std::string file;      // empty: no line known
    int line = 0;
};

// What a program counter of this process is. Owner's thread.
class CodeLocator {
public:
    virtual ~CodeLocator() = default;
    virtual CodeLocation locate(std::uint64_t address) = 0;
};

// Reads this process's loaded modules, their symbol tables and line tables once; a module
// without them gives unknown functions.
std::unique_ptr<CodeLocator> makeProcessCodeLocator();

// "=== <group name>: <samples> samples ===", and when the group's rings lost some, "lost: 120 of
// the 1120 samples taken (10.7 %), which the lists leave out: ...", then "\nTop functions\n" with up to 25 lines and
// "\nTop source lines\n" with up to 45, each "  <percent> %  <key>", largest first. A function's
// key is its name's first 110 characters ("?" when unknown); a source line's key is
// "<file>:<line>  [<name's first 70 characters>]", the file without its folders, and only the
// bracket part when no line is known.
std::string profileText(const std::array<SampleCounts, kSampledGroups>& groups, CodeLocator& locator);

// What the profile lacks, for the run's failure of its report: "it lacks 120 of the 1120 samples
// taken (10.7 %): the profiler's sampler thread did not empty the threads' rings in time"; empty
// when no sample was lost.
std::string profileLossText(const std::array<SampleCounts, kSampledGroups>& groups);

// The profiler's part of the report and what it lacks (profileLossText).
struct SampledProfile {
    std::string text;
    std::string lost;
};

}  // namespace sonnarius::measure
