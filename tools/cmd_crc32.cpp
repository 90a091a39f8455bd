#include <iostream>

#include "common/crc32.h"
#include "common/identifier.h"
#include "tools/command_registry.h"

namespace {

int runCrc32(const sonnarius::tool::Args& args) {
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"one FILE expected"};
    // In pieces: a recording of gigabytes is summed in bounded memory.
    std::uint32_t crc = 0;
    sonnarius::tool::streamInputFile(
        args[0], [&crc](const std::uint8_t* bytes, std::size_t size) { crc = sonnarius::crc32(bytes, size, crc); });
    std::cout << sonnarius::hex8(crc) << "\n";
    return 0;
}

const sonnarius::tool::Registration crc32Registration{"crc32", "crc32 FILE", runCrc32,
                                        "the CRC-32 of a file as 8 hexadecimal digits"};

}  // namespace
