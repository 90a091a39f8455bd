// The organ project document: the byte-level reader, then the build that checks every rule.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz/support/harness_owners.h"
#include "player/organ/organ_project.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sonnarius::fuzz::makeProcessOwners();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonnarius::organ;
    try {
        OrganJsonReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
        const OrganJsonValue root = reader.parseDocument();
        const Organ organ = buildOrgan(root);
        (void)organ;
    } catch (const std::runtime_error&) {}
    return 0;
}
