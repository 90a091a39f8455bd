#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

// Memory that the system refused, said plainly: what asked for it, how much, and where the process
// stands (the address space it maps against a `ulimit -v` limit, or the memory the machine has
// left). A failure of this kind is the machine's or the limit's, never a sample file's.
namespace sonnarius::base {

// "Memory ran out: <what> asked for <size>; the process maps <n> MiB of the <m> MiB of address
// space it may map (ulimit -v)" (or "...; the process maps <n> MiB and the system has <m> MiB
// available"). `askedBytes` 0: "Memory ran out <what>; ..." for a refusal whose size is not known
// (an allocation among many, while loading the samples). Any thread but the audio path.
std::string memoryRanOutText(const std::string& what, std::uint64_t askedBytes = 0);

// A step that ran out of memory, with its text: callers that frame other errors (a sample file's)
// pass it on as it is.
struct MemoryRanOut : std::runtime_error {
    explicit MemoryRanOut(const std::string& what, std::uint64_t askedBytes = 0)
        : std::runtime_error(memoryRanOutText(what, askedBytes)), asked(what), askedBytes(askedBytes) {}
    // The same refusal said with where it came (" while loading <the layer and its file>").
    MemoryRanOut during(const std::string& where) const { return MemoryRanOut(asked + " " + where, askedBytes); }

    std::string asked;  // what asked for the memory
    std::uint64_t askedBytes = 0;
};

// Sizes `vector` to `count` elements; a refusal is a MemoryRanOut naming what the memory was for
// (`what()`, called only then) and the bytes asked.
template <class Vector, class What>
void resizeOrRanOut(Vector& vector, std::uint64_t count, What&& what) {
    try {
        vector.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        throw MemoryRanOut(what(), count * sizeof(typename Vector::value_type));
    } catch (const std::length_error&) {
        throw MemoryRanOut(what(), count * sizeof(typename Vector::value_type));
    }
}

// A thread that could not be started (its stack is what a limit refuses first): "the stack of
// thread <started + 1> of <total> of <what> (<the system's reason>) asked for <stack>", as a
// MemoryRanOut.
MemoryRanOut threadsRanOut(const std::string& what, std::size_t started, std::size_t total, const std::exception& e);

// "1610 MiB", "8.5 MiB", "96 KiB": sizes as the memory messages give them.
std::string memorySizeText(std::uint64_t bytes);

}  // namespace sonnarius::base
