#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "player/loading/sample_source_hooks.h"
#include "player/program/sample_access.h"
#include "tools/command_registry.h"

// The forms a command's recordings come in, taken as the player takes them: --sampleformat wax
// (WAX v2 files beside their paths), --container FILE (an SNORG01 container over the sample root)
// and the sample key both need (--key HEX64, or SONNARIUS_SAMPLE_KEY). sntool render and sntool
// organ read an organ's recordings through them.
namespace sonnarius::tool {

struct SampleForms {
    loading::SampleSourceSetup sources;
    std::string container;  // empty: none
};

// Takes the three from `args`. A UsageError for "--sampleformat is wax", a form without a key
// ("--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY") and a malformed key
// ("--key: ...", the key itself never shown).
SampleForms takeSampleForms(Args& args);

// The container mounted over `sampleRoot` and the encrypted recordings wired to the page cache, as
// the player's entry does, for as long as this lives. Throws std::runtime_error "container <file>:
// <why>" when the container cannot be opened.
class SampleAccess {
public:
    SampleAccess(const SampleForms& forms, const std::filesystem::path& sampleRoot);
    SampleAccess(const SampleAccess&) = delete;
    SampleAccess& operator=(const SampleAccess&) = delete;

private:
    program::ContainerMount mount_;
    std::optional<program::SampleSourceWiring> sources_;
};

}  // namespace sonnarius::tool
