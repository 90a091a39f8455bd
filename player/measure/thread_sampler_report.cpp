/*
 * Turns the counts the sampler gathered per program counter into readable text. For each address
 * profileText asks the locator for a function and a source line, merges the counts that share a
 * name or a line, and has printTop rank both tables against the group's total. The locator answers
 * from one libdwfl session that covers the modules mapped when it was made. The two texts about
 * lost samples go through the same helper, so they word a loss alike.
 */
#include "player/measure/thread_sampler_report.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/number_text.h"

namespace sonnarius::measure {
namespace {

std::string demangled(const char* name) {
    int status = 0;
    // With a null buffer the demangler allocates its result with malloc, so it must go back
    // through free. A plain C name such as main gives a non-zero status and is returned as it
    // stands.
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || text == nullptr) return name;
    std::string result(text);
    std::free(text);
    return result;
}

class DwarfCodeLocator final : public CodeLocator {
public:
    DwarfCodeLocator() {
        // Static because libdwfl keeps the pointer to the callbacks, and through it the path, for
        // as long as the session lives.
        static char* debuginfoPath = nullptr;
        static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                                 &debuginfoPath};
        dwfl_ = dwfl_begin(&callbacks);
        if (dwfl_ == nullptr) return;
        dwfl_report_begin(dwfl_);
        // Addresses can be looked up only after the report has ended. If either step fails the
        // session is closed and the null pointer makes locate answer "unknown" for every address.
        // A library loaded after this point belongs to no reported module.
        if (dwfl_linux_proc_report(dwfl_, ::getpid()) != 0 || dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
            dwfl_end(dwfl_);
            dwfl_ = nullptr;
        }
    }
    ~DwarfCodeLocator() override {
        if (dwfl_ != nullptr) dwfl_end(dwfl_);
    }
    // A copy would hold the same session, and both destructors would end it.
    DwarfCodeLocator(const DwarfCodeLocator&) = delete;
    DwarfCodeLocator& operator=(const DwarfCodeLocator&) = delete;

    CodeLocation locate(std::uint64_t address) override {
        CodeLocation where;
        if (dwfl_ == nullptr) return where;
        Dwfl_Module* module = dwfl_addrmodule(dwfl_, address);
        if (module == nullptr) return where;
        // Function and line are looked up independently: a module with symbols but no line table
        // still gives a name.
        if (const char* name = dwfl_module_addrname(module, address)) where.function = demangled(name);
        if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
            int number = 0;
            if (const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr)) {
                where.file = file;
                where.line = number;
            }
        }
        return where;
    }

private:
    Dwfl* dwfl_ = nullptr;
};

std::string percentText(double value) {
    char buffer[32];
    // Six significant digits without trailing zeros: 12.5 stays "12.5", a third of the samples
    // gives "33.3333". That form always fits the 32 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return std::string(buffer, result.ptr);
}

void printTop(std::string& out, const std::map<std::string, std::uint64_t>& counts, std::uint64_t total,
              const char* title, std::size_t limit) {
    out += "\n";
    out += title;
    out += "\n";
    std::vector<std::pair<std::string, std::uint64_t>> ranked(counts.begin(), counts.end());
    // The map hands over its entries in key order and the stable sort keeps that order among equal
    // counts, so equal input gives equal text.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > limit) ranked.resize(limit);
    for (const auto& [key, count] : ranked) {
        // The share is of the whole group, not of the rows shown, so a list cut at its limit adds
        // up to less than 100.
        const double share = total == 0 ? 0.0 : static_cast<double>(count) * 100.0 / static_cast<double>(total);
        out += "  " + percentText(share) + " %  " + key + "\n";
    }
}

}  // namespace

std::unique_ptr<CodeLocator> makeProcessCodeLocator() { return std::make_unique<DwarfCodeLocator>(); }

namespace {

// "120 of the 1120 samples taken (10.7 %)": what was lost of all the timers delivered.
std::string lostShare(std::uint64_t lost, std::uint64_t kept) {
    // Both callers ask only when something was lost, which keeps the divisor above 0.
    const std::uint64_t taken = lost + kept;
    return std::to_string(lost) + " of the " + std::to_string(taken) + " samples taken (" +
           formatFixed(100.0 * static_cast<double>(lost) / static_cast<double>(taken), 1) + " %)";
}

}  // namespace

std::string profileLossText(const std::array<SampleCounts, kSampledGroups>& groups) {
    std::uint64_t lost = 0, kept = 0;
    // Groups are summed before the share is taken: 30 lost and 70 kept in one, 0 lost and 100 kept
    // in the other, give 30 of 200, 15.0 %.
    for (const SampleCounts& counts : groups) {
        lost += counts.lost;
        kept += counts.total;
    }
    if (lost == 0) return {};
    return "it lacks " + lostShare(lost, kept) +
           ": the profiler's sampler thread did not empty the threads' rings in time";
}

std::string profileText(const std::array<SampleCounts, kSampledGroups>& groups, CodeLocator& locator) {
    std::string out;
    for (std::size_t g = 0; g < kSampledGroups; ++g) {
        std::map<std::string, std::uint64_t> functions, lines;
        for (const auto& [address, count] : groups[g].addresses) {
            const CodeLocation where = locator.locate(address);
            const std::string name = where.function.empty() ? "?" : where.function;
            std::string source;
            if (!where.file.empty()) {
                const auto slash = where.file.rfind('/');
                source = (slash == std::string::npos ? where.file : where.file.substr(slash + 1)) + ":" +
                         std::to_string(where.line);
            }
            // Different addresses of one function add up here: 40 and 60 samples become one row of
            // 100. Names equal in their first 110 characters share a row too.
            functions[name.substr(0, 110)] += count;
            lines[source + "  [" + name.substr(0, 70) + "]"] += count;
        }
        out += "=== ";
        out += kSampledGroupNames[g];
        out += ": " + std::to_string(groups[g].total) + " samples ===\n";
        if (groups[g].lost != 0)
            out += "lost: " + lostShare(groups[g].lost, groups[g].total) +
                   ", which the lists leave out: the sampler thread did not empty the rings in time\n";
        printTop(out, functions, groups[g].total, "Top functions", 25);
        printTop(out, lines, groups[g].total, "Top source lines", 45);
    }
    return out;
}

}  // namespace sonnarius::measure
