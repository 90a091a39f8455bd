#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/crc32.h"
#include "common/identifier.h"
#include "tools/command_registry.h"

namespace {

int runCrc32(const sonnarius::tool::Args& args) {
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw sonnarius::tool::UsageError{"one FILE expected"};
    sonnarius::tool::requireReadableFile(args[0]);
    std::ifstream in(args[0], std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + args[0]);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + args[0]);
    std::cout << sonnarius::hex8(sonnarius::crc32(bytes.data(), bytes.size())) << "\n";
    return 0;
}

const sonnarius::tool::Registration crc32Registration{"crc32", "crc32 FILE", runCrc32,
                                        "the CRC-32 of a file as 8 hexadecimal digits"};

}  // namespace
