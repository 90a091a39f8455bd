/*
 * Reads which logical processors share a core from the kernel's sysfs tree, and queries or sets
 * the processors a thread may run on. The tree's text goes through parseCpuList, which turns it
 * into ascending lists; readProcessorCores merges these into cores that share no processor. The
 * affinity functions go through CpuSet, which converts between the kernel's bit set and such a
 * list. Failures come back as an empty list, no value or false, and the two counts fall back to 1.
 */
#include "platform/cpu_topology.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace sonnarius::platform {

namespace {

std::optional<unsigned> parseNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end is checked too: "3x" is
    // refused rather than read as 3.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (in.bad()) return std::nullopt;
    return text;
}

// Processor numbers above this are not real topology; guards the range expansion.
constexpr unsigned kMaxCpu = 1u << 16;

// A dynamically sized cpu_set_t covering every processor number the kernel may report.
class CpuSet {
public:
    // The allocation may fail, so callers check valid() before they use the set; list() would read
    // through a null pointer.
    explicit CpuSet(unsigned count = kMaxCpu)
        : count_(count), size_(CPU_ALLOC_SIZE(count)), set_(CPU_ALLOC(count), &freeSet) {
        if (set_) CPU_ZERO_S(size_, set_.get());
    }
    bool valid() const { return set_ != nullptr; }
    cpu_set_t* get() { return set_.get(); }
    std::size_t size() const { return size_; }
    CpuList list() const {
        CpuList cpus;
        for (unsigned cpu = 0; cpu < count_; ++cpu)
            if (CPU_ISSET_S(cpu, size_, set_.get())) cpus.push_back(cpu);
        return cpus;
    }

private:
    // CPU_FREE is a macro and cannot itself be the deleter, hence this function.
    static void freeSet(cpu_set_t* set) { CPU_FREE(set); }
    unsigned count_;
    std::size_t size_;
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set_;
};

}  // namespace

std::optional<CpuList> parseCpuList(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::set<unsigned> cpus;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // A comma with nothing after it ("0-3,") is malformed. Without this check the loop would
        // simply end and accept it. Empty text as a whole gives an empty list.
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;
        const std::size_t dash = item.find('-');
        const auto first = parseNumber(item.substr(0, dash));
        const auto last = dash == std::string_view::npos ? first : parseNumber(item.substr(dash + 1));
        // The bound is checked before the range is expanded: it limits the work and memory a line
        // like "0-4000000000" could cost, and keeps ++cpu from wrapping around below *last.
        if (!first || !last || *first > *last || *last >= kMaxCpu) return std::nullopt;
        for (unsigned cpu = *first; cpu <= *last; ++cpu) cpus.insert(cpu);
    }
    return CpuList(cpus.begin(), cpus.end());
}

std::vector<CpuList> readProcessorCores(const std::filesystem::path& root) {
    const std::filesystem::path folder = root / "sys/devices/system/cpu";
    std::map<unsigned, std::filesystem::path> processors;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("cpu", 0) != 0) continue;
        // Entries such as "cpufreq" start with "cpu" too, but their rest is no number and they are
        // skipped. The map puts the processors in numeric order, which the directory does not
        // promise.
        if (const auto number = parseNumber(std::string_view(name).substr(3))) processors[*number] = it->path();
    }

    std::vector<CpuList> cores;
    std::set<unsigned> placed;
    for (const auto& [cpu, path] : processors) {
        // With cpu0 listing "0,4", processor 4 is placed along with 0 and its own folder is not
        // read. If cpu0's files cannot be read, cpu4's list still places both.
        if (placed.count(cpu) != 0) continue;
        auto text = readSmallFile(path / "topology/core_cpus_list");
        if (!text) text = readSmallFile(path / "topology/thread_siblings_list");
        if (!text) continue;
        auto siblings = parseCpuList(*text);
        if (!siblings || siblings->empty()) continue;
        // A processor belongs to one core only, whatever a damaged tree says.
        CpuList core;
        for (unsigned s : *siblings)
            if (placed.insert(s).second) core.push_back(s);
        if (!core.empty()) cores.push_back(std::move(core));
    }
    // front() needs a non-empty core, which the check before push_back ensures.
    std::sort(cores.begin(), cores.end(), [](const CpuList& a, const CpuList& b) { return a.front() < b.front(); });
    return cores;
}

CpuList allowedProcessors() {
    CpuSet set;
    // The main thread's set (its id is the process id), not the caller's: a thread started by a
    // pinned thread inherits that thread's single processor.
    if (!set.valid() || sched_getaffinity(::getpid(), set.size(), set.get()) != 0) return {};
    return set.list();
}

unsigned usableProcessorCount() {
    // A failed query gives an empty list, which counts as 1 here.
    return std::max<unsigned>(1, static_cast<unsigned>(allowedProcessors().size()));
}

unsigned onlineProcessorCount() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

bool pinCurrentThread(const CpuList& cpus) {
    if (cpus.empty()) return false;
    // back() is the highest number only because the list is ascending; in an unordered list,
    // higher numbers could fall outside the set and be left out. For {2, 1500} the set holds at
    // least 1501 processors, for {2} at least 1024.
    CpuSet set(std::max(cpus.back() + 1, 1024u));
    if (!set.valid()) return false;
    for (unsigned cpu : cpus) CPU_SET_S(cpu, set.size(), set.get());
    return pthread_setaffinity_np(pthread_self(), set.size(), set.get()) == 0;
}

CpuList currentThreadProcessors() {
    CpuSet set;
    if (!set.valid() || pthread_getaffinity_np(pthread_self(), set.size(), set.get()) != 0) return {};
    return set.list();
}

}  // namespace sonnarius::platform
