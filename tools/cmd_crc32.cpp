#include <cstdint>
#include <iostream>

#include "common/crc32.h"
#include "common/identifier.h"
#include "tools/command_registry.h"

namespace {

int runCrc32(const sonnarius::tool::Args& args) {
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"one FILE expected"};
    // In pieces: a recording of gigabytes is summed in bounded memory, saying how far it got every
    // 256 MiB (seconds apart on a disk) on standard error.
    constexpr std::uint64_t kProgressBytes = std::uint64_t{256} << 20;
    std::uint32_t crc = 0;
    std::uint64_t summed = 0;
    sonnarius::tool::streamInputFile(args[0], [&](const std::uint8_t* bytes, std::size_t size) {
        crc = sonnarius::crc32(bytes, size, crc);
        const std::uint64_t before = summed;
        summed += size;
        if (summed / kProgressBytes != before / kProgressBytes)
            std::cerr << "crc32: " << (summed >> 20) << " MiB of " << args[0] << " summed" << std::endl;
    });
    std::cout << sonnarius::hex8(crc) << "\n";
    return 0;
}

const sonnarius::tool::Registration crc32Registration{"crc32", "crc32 FILE", runCrc32,
                                        "the CRC-32 of a file as 8 hexadecimal digits (progress every 256 MiB on standard error)"};

}  // namespace
