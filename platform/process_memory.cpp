/*
 * Turns the "kB" lines of a process's /proc files into byte counts. Each query parses its file
 * afresh into a map and sums the keys it needs. A sum exists only when every key was found, so a
 * missing line gives nothing instead of a total that is too low.
 */
#include "platform/process_memory.h"

#include <charconv>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

namespace sonnarius::platform {

namespace {

// "Key:   1234 kB" lines of a /proc file, as bytes per key. Lines of any other form are skipped.
std::optional<std::map<std::string, std::uint64_t>> readKilobyteFields(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::map<std::string, std::uint64_t> fields;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view rest = std::string_view(line).substr(colon + 1);
        const std::size_t digits = rest.find_first_not_of(" \t");
        if (digits == std::string_view::npos) continue;
        // from_chars skips no leading blanks, so they are removed first.
        rest.remove_prefix(digits);
        std::uint64_t kib = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
        // The rest must be exactly " kB" after the number: "VmRSS:  1234 kB" is kept as 1263616
        // bytes, while a line with another unit or trailing text is skipped.
        if (ec != std::errc{} || std::string_view(end, rest.data() + rest.size()) != " kB") continue;
        // Skips a value whose product with 1024 would wrap around.
        if (kib > UINT64_MAX / 1024) continue;
        fields[line.substr(0, colon)] = kib * 1024;
    }
    // getline also stops on a read error; without this check the fields read so far would pass for
    // the whole file.
    if (in.bad()) return std::nullopt;
    return fields;
}

std::optional<std::uint64_t> sumOf(const std::map<std::string, std::uint64_t>& fields,
                                   std::initializer_list<const char*> keys) {
    std::uint64_t sum = 0;
    for (const char* key : keys) {
        const auto it = fields.find(key);
        if (it == fields.end()) return std::nullopt;
        sum += it->second;
    }
    return sum;
}

}  // namespace

std::optional<ProcessMemoryReading> readProcessMemory(const std::filesystem::path& procSelf) {
    const auto status = readKilobyteFields(procSelf / "status");
    if (!status) return std::nullopt;
    const auto rss = sumOf(*status, {"VmRSS"});
    if (!rss) return std::nullopt;

    ProcessMemoryReading reading;
    reading.workingSetBytes = *rss;
    std::optional<std::uint64_t> privateBytes;
    if (const auto rollup = readKilobyteFields(procSelf / "smaps_rollup"))
        privateBytes = sumOf(*rollup, {"Private_Clean", "Private_Dirty", "Swap"});
    // Reached when smaps_rollup cannot be read and also when one of its three fields is missing.
    if (!privateBytes) privateBytes = sumOf(*status, {"RssAnon", "VmSwap"});
    // Without either source the private bytes read 0, and the reading still counts as successful.
    reading.privateBytes = privateBytes.value_or(0);
    return reading;
}

std::optional<std::uint64_t> readResidentSetBytes(const std::filesystem::path& procSelf) {
    const auto status = readKilobyteFields(procSelf / "status");
    if (!status) return std::nullopt;
    return sumOf(*status, {"VmRSS"});
}

std::optional<std::uint64_t> readAnonymousBytes(const std::filesystem::path& procSelf) {
    const auto status = readKilobyteFields(procSelf / "status");
    if (!status) return std::nullopt;
    return sumOf(*status, {"RssAnon", "VmSwap"});
}

}  // namespace sonnarius::platform
