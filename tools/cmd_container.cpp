/*
 * Registers two commands that read a container: one lists its entries, the other writes a
 * plain-file entry to standard output. Both pass a copy of their arguments to a shared helper,
 * which takes out the key, checks the rest and opens the file; what remains is positional, the
 * container's path first. Failures leave as exceptions, UsageError for a wrong command line and
 * runtime_error for an entry that cannot be used.
 */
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
    sonnarius::tool::rejectUnknownOptions(args);
    // Counted after --key and its value are taken out. The count must be exact, as args[0] here
    // and args[1] in runContainerCat are read without another check.
    if (args.size() != positional) throw UsageError{"wrong number of arguments"};
    const auto key = sonnarius::samples::parseSampleKey(keyText);
    sonnarius::tool::refuseNonRegularFile(args[0]);
    const std::string error = file.open(args[0], key.data());
    if (!error.empty()) throw std::runtime_error(error);
}

int runContainerLs(const Args& input) {
    Args args = input;
    sonnarius::samples::ContainerFile file;
    openContainer(args, 1, file);
    std::string out =
        "slot " + std::to_string(file.slotOffset()) + " generation " + std::to_string(file.slot().generation) + "\n";
    // The name comes last, so a name with spaces can still be told from the two numbers before it.
    for (const auto& e : file.entries())
        out += std::to_string(static_cast<unsigned>(e.kind)) + " " + std::to_string(e.storedSize) + " " + e.name + "\n";
    std::cout << out;
    return 0;
}

int runContainerCat(const Args& input) {
    Args args = input;
    sonnarius::samples::ContainerFile file;
    openContainer(args, 2, file);
    const sonnarius::ContainerEntry* entry = file.findEntry(args[1]);
    if (entry == nullptr) throw std::runtime_error("no such entry: " + args[1] + " in " + args[0]);
    if (entry->kind != sonnarius::kEntryPlainFile) throw std::runtime_error("not a plain file: " + args[1]);
    const std::string bytes = sonnarius::samples::readPlainEntry(file, *entry);
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the state is tested, so that a write that fails only on leaving the buffer,
    // as on a full disk, still gives exit code 1.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

const char* const kKeyHelp =
    "Options:\n"
    "  --key HEX64  the sample key: 64 hexadecimal digits (either case); the directory's\n"
    "               authentication code is checked with it\n";

const sonnarius::tool::Registration ls{
    "container-ls", "container-ls --key HEX64 FILE", runContainerLs,
    "list the entries of an SNORG01 container (kind, stored size, name)",
    std::string(kKeyHelp) +
        "\nPrints the footer slot in use and its generation, then one line per entry:\n"
        "  KIND STORED_SIZE NAME   (kind 1 or 4 a sample, 2 a table, 3 a plain file)\n"};
const sonnarius::tool::Registration cat{
    "container-cat", "container-cat --key HEX64 FILE NAME", runContainerCat,
    "write one plain-file entry of an SNORG01 container to standard output",
    std::string(kKeyHelp) + "\nNAME is matched without regard to case and with \\ taken as /.\n"};

}  // namespace
