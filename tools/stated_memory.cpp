/*
 * Turns --ram-free into platform services that report the stated figure as the memory there is,
 * installed for this object's lifetime.
 */
#include "tools/stated_memory.h"

#include <cmath>
#include <cstdint>

namespace sonnarius::tool {

StatedMemory::StatedMemory(Args& args) {
    std::string text;
    if (!takeOption(args, "--ram-free", text)) return;
    double gigabytes = 0;
    if (!parseWholeNumber(text, gigabytes) || !std::isfinite(gigabytes) || gigabytes < 0 || gigabytes > 1e6)
        throw UsageError{"--ram-free needs a number of GiB from 0 to 1000000, not \"" + text + "\""};
    platform::PlatformOptions options;
    // The upper limit keeps this cast in range: 1e6 GiB is about 1.07e15 bytes.
    const auto bytes = static_cast<std::uint64_t>(gigabytes * 1073741824.0);
    // Every message that names the figure says where it came from.
    options.memoryStatus = platform::MemoryStatus{true, bytes, bytes, "given with --ram-free", true};
    services_.emplace(options);
    // Declared after services_, so it is destroyed before them.
    installed_.emplace(*services_);
}

}  // namespace sonnarius::tool
