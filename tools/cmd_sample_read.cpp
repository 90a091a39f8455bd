// sntool sample-read: the plain PCM24 bytes of one encrypted sample, read through SampleReader in
// the form asked for, so that every form can be compared byte for byte.
#include <iostream>
#include <stdexcept>

#include "player/samples/container_entry.h"
#include "player/samples/container_file.h"
#include "player/samples/sample_key.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "tools/command_registry.h"

using namespace sonnarius::samples;

namespace {

using namespace sonnarius;

// Writes the decrypted audio bytes of one sample, or a range of them, to standard output. The
// command line picks a WAX file or a container entry and a reading form; the form is turned into
// process-wide reader switches, which have to be set before the SampleReader is made. Both sources
// end in the same readRange call, so outputs of different forms can be compared directly. Bad
// arguments end in a UsageError, while failures found in the opened data end in a runtime_error.
std::uint64_t number(const std::string& text) {
    std::uint64_t v = 0;
    if (!tool::parseWholeNumber(text, v)) throw tool::UsageError{"bad number: " + text};
    return v;
}

// Selects the WAX reading form through the reader switches the player's options set.
void selectWaxForm(const std::string& form) {
    // This is a reference to shared options, so the settings outlast this call and reach the
    // reader made after it. The buffered form changes none of them.
    SampleReadOptions& o = sampleReadOptions();
    if (form == "buffered") return;
    if (form == "cached") {
        o.waxBlockCache = 8, o.waxHandles = true, o.waxCrypto = true;
    } else if (form == "direct") {
        o.waxDirect = true;
    } else if (form == "resident-gcm") {
        o.residentWax = true;
    } else if (form == "resident-ctr" || form == "snc2") {
        // snc2 sets the same switches as resident-ctr; what sets it apart is the compressToSnc2
        // call once the reader exists.
        o.residentWax = true, o.residentCtr = true;
    } else {
        throw tool::UsageError{"unknown WAX form: " + form};
    }
}

int runSampleRead(const tool::Args& argsIn) {
    tool::Args args = argsIn;
    std::string keyHex, wax, bytes, form = "buffered";
    if (!tool::takeOption(args, "--key", keyHex)) throw tool::UsageError{"--key is required"};
    tool::takeOption(args, "--bytes", bytes);
    tool::takeOption(args, "--form", form);
    // The whole command line is checked before a file is opened.
    bool hasRange = false;
    std::uint64_t from = 0, to = 0;
    if (!bytes.empty()) {
        const auto colon = bytes.find(':');
        if (colon == std::string::npos) throw tool::UsageError{"--bytes A:B"};
        from = number(bytes.substr(0, colon));
        to = number(bytes.substr(colon + 1));
        // Keeps the unsigned to - from below from wrapping: 5:3 would ask for nearly 2^64 bytes.
        // Equal ends are allowed and write nothing.
        if (to < from) throw tool::UsageError{"--bytes A:B needs A <= B"};
        hasRange = true;
    }
    const SampleKey key = parseSampleKey(keyHex);
    std::unique_ptr<SampleReader> reader;
    // Declared outside the branch that opens it, so the container still exists when readRange
    // runs.
    ContainerFile container;
    std::string containerPath;
    // --wax is looked for first; with --container given as well, that option is still among the
    // arguments and the checks here refuse it.
    if (tool::takeOption(args, "--wax", wax)) {
        tool::rejectUnknownOptions(args);
        if (!args.empty()) throw tool::UsageError{"unexpected " + args.front()};
        selectWaxForm(form);
        tool::refuseNonRegularFile(wax);
        reader = std::make_unique<SampleReader>(wax, key);
        if (form == "snc2") reader->compressToSnc2();
    } else if (tool::takeOption(args, "--container", containerPath)) {
        tool::rejectUnknownOptions(args);
        if (args.size() != 1) throw tool::UsageError{"--container FILE NAME"};
        // buffered and resident are both accepted but set no switch, so they load the entry in the
        // same way.
        if (form == "reencrypted")
            sampleReadOptions().reencryptedPlainForm = true;
        else if (form == "shared")
            sampleReadOptions().containerShare = true;
        else if (form != "buffered" && form != "resident")
            throw tool::UsageError{"unknown container form: " + form};
        tool::refuseNonRegularFile(containerPath);
        // open reports failure through its returned text; an empty string means the container is
        // open.
        const std::string error = container.open(containerPath, key.data());
        if (!error.empty()) throw std::runtime_error(error);
        const ContainerEntry* entry = container.findEntry(args[0]);
        if (entry == nullptr || !isSampleKind(entry->kind)) throw std::runtime_error("no sample entry " + args[0]);
        reader = loadContainerEntry(container, *entry, key);
        // The right side is evaluated before the assignment frees the first reader, so the first
        // is still alive while the second loads. Loading into an emptied pointer would leave
        // nothing to share with.
        if (form == "shared") reader = loadContainerEntry(container, *entry, key);  // the second shares
    } else {
        throw tool::UsageError{"--wax FILE or --container FILE NAME is required"};
    }
    if (!hasRange) {
        to = reader->audioSize;
    } else {
        // from is already known not to exceed to, so checking the upper end covers the whole
        // range. B may equal the size, as it is exclusive.
        if (to > reader->audioSize)
            throw std::runtime_error("--bytes " + bytes + " reaches past the sample's " +
                                     std::to_string(reader->audioSize) + " bytes");
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(to - from));
    reader->readRange(from, out.data(), out.size());
    std::cout.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed output stream gives exit code 1, so truncated output does not pass for a full read.
    return std::cout ? 0 : 1;
}

const tool::Registration sampleReadRegistration{
    "sample-read",
    "sample-read --key HEX64 (--container FILE NAME | --wax FILE) [--bytes A:B] "
    "[--form buffered|cached|direct|resident-gcm|resident-ctr|snc2 (WAX) | resident|shared|reencrypted (container)]",
    runSampleRead, "the plain PCM24 bytes of one encrypted sample (WAX file or container entry) on standard output",
    "Options:\n"
    "  --key HEX64          the sample key: 64 hexadecimal digits\n"
    "  --wax FILE           a WAX v2 file\n"
    "  --container FILE NAME  the sample entry NAME of an SNORG01 container\n"
    "  --bytes A:B          only bytes A (inclusive) to B (exclusive) of the audio\n"
    "  --form F             the reading form: for WAX buffered (default), cached, direct,\n"
    "                       resident-gcm, resident-ctr, snc2; for a container buffered,\n"
    "                       resident, shared, reencrypted\n"};

}  // namespace
