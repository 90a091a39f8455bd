/*
 * Turns the texts of /proc/meminfo and of cgroup v2 files into byte counts, and a finished figure
 * into words. The functions open no file and share no state, so each result depends on its
 * arguments alone. The machine's figures come first; a cgroup limit can then lower them but never
 * raise them.
 */
#include "platform/memory_status.h"

#include <charconv>

namespace sonnarius::platform {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Gives nullopt for empty text, a leading sign or letter, and a number above 64 bits, so a caller
// can tell unreadable from 0.
std::optional<std::uint64_t> parseU64(std::string_view s) {
    s = trim(s);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data()) return std::nullopt;
    return v;
}

}  // namespace

MemoryStatus parseMeminfo(std::string_view text) {
    MemoryStatus st;
    bool haveAvail = false, haveTotal = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // A last line without a newline is still parsed: find gives npos, the line takes the whole
        // text, and the emptied text ends the loop.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view rest = trim(line.substr(colon + 1));
        // The unit has to go before the number is parsed; "16 kB" becomes 16 and is stored below
        // as 16384 bytes.
        if (rest.size() > 3 && rest.substr(rest.size() - 3) == " kB") rest.remove_suffix(3);
        auto v = parseU64(rest);
        if (!v) continue;
        if (key == "MemAvailable") {
            st.available = *v * 1024;
            haveAvail = true;
        }
        if (key == "MemTotal") {
            st.total = *v * 1024;
            haveTotal = true;
        }
    }
    st.ok = haveAvail && haveTotal;
    // One figure without the other is dropped, so a status that is not ok carries zeros and no
    // origin.
    if (!st.ok) st = MemoryStatus{};
    if (st.ok) st.origin = "MemAvailable";
    return st;
}

std::optional<std::uint64_t> parseCgroupLimit(std::string_view text) {
    if (trim(text) == "max") return std::nullopt;
    return parseU64(text);
}

MemoryStatus combineWithCgroup(MemoryStatus machine, std::optional<std::uint64_t> limit, std::uint64_t current) {
    if (!limit || !machine.ok) return machine;
    // Use can stand above the limit, and the unsigned difference would then wrap to a huge figure;
    // 0 is taken instead.
    std::uint64_t headroom = *limit > current ? *limit - current : 0;
    if (headroom < machine.available) {
        machine.available = headroom;
        machine.origin = "the cgroup's limit less its use, below MemAvailable";
    }
    // Lowered apart from the free figure: with 16 GiB in all, 10 free, a limit of 12 and 1 in use,
    // the headroom of 11 leaves 10 free, yet the total becomes 12.
    if (*limit < machine.total) machine.total = *limit;
    return machine;
}

std::string availableMemoryText(const MemoryStatus& memory, const std::string& size) {
    const std::string origin = memory.origin.empty() ? std::string() : " (" + memory.origin + ")";
    return memory.stated ? size + " is taken as free" + origin : "this machine has " + size + " available" + origin;
}

}  // namespace sonnarius::platform
