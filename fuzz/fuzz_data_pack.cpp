// The launcher's data pack: the first byte picks the reader, the rest is its input. Even: the
// decompressed body ("SNPFPK01", versions 1 to 5); odd: the envelope ("SNPFLZMS", the body's size
// and digest, the LZMS block). Each loads a pack or refuses it with its message, and never asks
// for more than the pack's bounds allow (libFuzzer's memory limit catches a reader that does).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "launcher/pack/data_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    sonnarius::pack::DataPack pack;
    std::string error;
    const bool loaded = data[0] % 2 == 0 ? sonnarius::pack::parseDataPackBody(input, pack, error)
                                         : sonnarius::pack::loadDataPack(input, pack, error);
    if (loaded != error.empty()) __builtin_trap();
    if (!loaded) {
        sonnarius::fuzz::trace(error);
        return 0;
    }
    for (const auto& group : pack.groups)
        if (group.samples.size() > sonnarius::pack::kMaxPackSamples) __builtin_trap();
    for (const auto& group : pack.waves)
        for (const auto& wave : group)
            if (wave.left.size() != wave.right.size()) __builtin_trap();
    return 0;
}
