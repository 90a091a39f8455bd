#include <iostream>
#include <stdexcept>

#include "player/samples/container_file.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_key.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using sonnarius::tool::Args;
using sonnarius::tool::UsageError;

// Opens FILE with --key; the container's own error text when it cannot.
void openContainer(Args& args, std::size_t positional, sonnarius::samples::ContainerFile& file) {
    std::string keyText;
    if (!sonnarius::tool::takeOption(args, "--key", keyText)) throw UsageError{"--key is required"};
    if (args.size() != positional) throw UsageError{"wrong number of arguments"};
    const auto key = sonnarius::samples::parseSampleKey(keyText);
    const std::string error = file.open(args[0], key.data());
    if (!error.empty()) throw std::runtime_error(error);
}

int runContainerLs(const Args& input) {
    Args args = input;
    sonnarius::samples::ContainerFile file;
    openContainer(args, 1, file);
    std::cout << "slot " << file.slotOffset() << " generation " << file.slot().generation << "\n";
    for (const auto& e : file.entries())
        std::cout << static_cast<unsigned>(e.kind) << " " << e.storedSize << " " << e.name << "\n";
    return 0;
}

int runContainerCat(const Args& input) {
    Args args = input;
    sonnarius::samples::ContainerFile file;
    openContainer(args, 2, file);
    const sonnarius::ContainerEntry* entry = file.findEntry(args[1]);
    if (entry == nullptr) throw std::runtime_error("no such entry: " + args[1]);
    if (entry->kind != sonnarius::kEntryPlainFile) throw std::runtime_error("not a plain file: " + args[1]);
    const std::string bytes = sonnarius::samples::readPlainEntry(file, *entry);
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

const sonnarius::tool::Registration ls{"container-ls", "container-ls --key HEX64 FILE", runContainerLs};
const sonnarius::tool::Registration cat{"container-cat", "container-cat --key HEX64 FILE NAME", runContainerCat};

}  // namespace
