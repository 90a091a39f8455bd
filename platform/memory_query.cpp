#include "platform/memory_query.h"

#include <fstream>
#include <sstream>
#include <string>

#include "common/installed.h"
#include "platform/platform_services.h"

namespace sonnarius::platform {
namespace {

std::string readProcFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The cgroup v2 folder of this process ("0::/path" in /proc/self/cgroup).
std::string ownCgroupFolder() {
    std::istringstream in(readProcFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    }
    return {};
}

}  // namespace

MemoryStatus queryMemoryStatus() {
    // A stated machine (a test's) answers instead of the system; without an installed platform
    // the system answers.
    if (const PlatformServices* services = Installed<PlatformServices>::find())
        if (services->fixedMemoryStatus()) return *services->fixedMemoryStatus();
    MemoryStatus machine = parseMeminfo(readProcFile("/proc/meminfo"));
    std::string folder = ownCgroupFolder();
    if (folder.empty()) return machine;
    auto limit = parseCgroupLimit(readProcFile(folder + "/memory.max"));
    // memory.current is a byte count; parseCgroupLimit reads it as it reads the limit.
    std::uint64_t current = parseCgroupLimit(readProcFile(folder + "/memory.current")).value_or(0);
    return combineWithCgroup(machine, limit, current);
}

}  // namespace sonnarius::platform
