/*
 * Keeps one mounted container with its lookup tables and answers path questions from it. Mounting
 * fills the registry and raises the mounted flag last; the lookups test that flag, turn the path
 * into a key relative to the base directory and search the container's index or the set of
 * directory keys. Existence tests use the disk only when nothing is mounted. The maps have no
 * lock, so mounting, and then loading a band profile file, must be finished before other threads
 * read.
 */
#include "player/samples/container_registry.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/quality_table.h"
#include "common/shown_name.h"
#include "platform/hmac_sha256.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "player/base/file_contents.h"

namespace sonnarius::samples {

namespace {

// Changes only the letters A to Z, whatever the locale; bytes of multi-byte characters pass
// unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Works on the text alone and resolves no links: "a\b\..\c" becomes "a/c".
std::filesystem::path unifiedNormal(const std::filesystem::path& p) {
    // A backslash is no separator on Linux: unify before the lexical normalisation.
    std::string s = p.string();
    for (char& c : s)
        if (c == '\\') c = '/';
    return std::filesystem::path(s).lexically_normal();
}

// False for an absent entry as well as for a failed read. `bytes` may then still hold the previous
// table, so callers must not parse it.
bool readWholeEntry(const ContainerFile& file, const char* name, std::vector<std::uint8_t>& bytes) {
    const ContainerEntry* e = file.findEntry(name);
    return e != nullptr && file.readEntry(*e, bytes);
}

}  // namespace

std::string mountContainer(const std::filesystem::path& containerPath, const std::uint8_t key[32],
                           const std::filesystem::path& baseDirectory) {
    ContainerRegistry& r = containerRegistry();
    // Lowered before anything is cleared, and raised again only at the end, so a mount that fails
    // leaves the lookups answering as if nothing were mounted.
    r.mounted.store(false, std::memory_order_release);
    r.prefixes.clear();
    r.phases.clear();
    r.bands.clear();
    r.quality.clear();
    r.file = std::make_unique<ContainerFile>();
    std::copy(key, key + 32, r.key.begin());
    r.baseDirectory = baseDirectory;

    const std::string error = r.file->open(containerPath, key);
    if (!error.empty()) return error;
    const ContainerFile& file = *r.file;

    for (const ContainerEntry& e : file.entries()) {
        // Only sample entries create directory keys; a folder holding nothing but other kinds is
        // not reported as a directory.
        if (!isSampleKind(e.kind)) continue;
        std::string dir = normalizeContainerName(e.name);
        const auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
        // Adds each parent in turn: a sample with the normalised name "a/b/c" yields "a/b" and
        // "a", and the line after the loop adds the root.
        while (!dir.empty()) {
            r.prefixes.insert(dir);
            const auto cut = dir.rfind('/');
            dir = cut == std::string::npos ? std::string() : dir.substr(0, cut);
        }
        r.prefixes.insert(std::string());
    }

    std::vector<std::uint8_t> bytes;
    // The three startup tables are optional: one that is absent, unreadable or does not parse
    // leaves its map empty, and the mount still succeeds.
    std::vector<NamedPhaseRecord> phases;
    if (readWholeEntry(file, "startup/phases", bytes) && parsePhaseTable(bytes.data(), bytes.size(), phases))
        for (auto& p : phases) r.phases[normalizeContainerName(p.name)] = std::move(p.record);
    std::map<std::string, BandProfile> bands;
    if (readWholeEntry(file, "startup/bands", bytes) && parseBandTable(bytes.data(), bytes.size(), bands))
        for (auto& [name, profile] : bands) r.bands[lowerAscii(name)] = profile;
    std::map<std::string, float> quality;
    if (readWholeEntry(file, "startup/quality", bytes) && parseQualityTable(bytes.data(), bytes.size(), quality))
        for (const auto& [name, value] : quality) r.quality[lowerAscii(name)] = value;

    // The release pairs with the acquire loads in the lookups: a thread that sees true also sees
    // the file and the maps filled above.
    r.mounted.store(true, std::memory_order_release);
    return "";
}

// Compares paths as text after normalising both. With base "/b", "/b/d/x" gives the key of "d/x",
// while "/b/../c/x" becomes "/c/x", whose relative form starts with ".." and gives an empty key.
// It does not look at the mounted flag; that is left to the caller.
std::string containerKeyForPath(const std::filesystem::path& path) {
    const ContainerRegistry& r = containerRegistry();
    const std::filesystem::path relative = unifiedNormal(path).lexically_relative(unifiedNormal(r.baseDirectory));
    // The relative path is empty when the two cannot be related, for example one absolute and the
    // other not.
    if (relative.empty() || *relative.begin() == "..") return "";
    std::string key = normalizeContainerName(relative.generic_string());
    while (key.size() > 1 && key.back() == '/') key.pop_back();  // "a/b/" names the directory a/b
    return key;
}

// Paths outside the base directory still get a key, so samples loaded from disk can be told apart
// while a container is mounted.
std::string sampleKeyForPath(const std::filesystem::path& path) {
    if (containerRegistry().mounted.load(std::memory_order_acquire)) {
        std::string key = containerKeyForPath(path);
        if (!key.empty()) return key;
    }
    return normalizeContainerName(path.generic_string());
}

// The flag must be tested before r.file is used, as there is no file before the first mount. The
// entry belongs to that file and goes away with it on the next mount.
const ContainerEntry* findContainerEntry(const std::filesystem::path& path) {
    const ContainerRegistry& r = containerRegistry();
    if (!r.mounted.load(std::memory_order_acquire)) return nullptr;
    const std::string key = containerKeyForPath(path);
    return key.empty() ? nullptr : r.file->findEntry(key);
}

bool containerHasDirectory(const std::filesystem::path& path) {
    const ContainerRegistry& r = containerRegistry();
    if (!r.mounted.load(std::memory_order_acquire)) return false;
    const std::string key = containerKeyForPath(path);
    return !key.empty() && r.prefixes.count(key) != 0;
}

// A container stores no directory records, so a path exists either as a key collected from sample
// names or as an entry of any kind.
bool mountedPathExists(const std::filesystem::path& path) {
    if (containerRegistry().mounted.load(std::memory_order_acquire))
        return containerHasDirectory(path) || findContainerEntry(path) != nullptr;
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("exists", path, ec);
    return exists;
}

bool mountedIsDirectory(const std::filesystem::path& path) {
    if (containerRegistry().mounted.load(std::memory_order_acquire)) return containerHasDirectory(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw std::filesystem::filesystem_error("status", path, ec);
    return std::filesystem::is_directory(status);
}

// The digest covers the stored bytes as read. An entry too long for the hash's 32-bit length is
// reported with the same message as a mismatch.
std::string readPlainEntry(const ContainerFile& file, const ContainerEntry& entry) {
    std::vector<std::uint8_t> bytes;
    if (!file.readEntry(entry, bytes)) throw std::runtime_error("container read failed: " + entry.name);
    std::uint8_t digest[32];
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        !sha256(bytes.data(), static_cast<std::int32_t>(bytes.size()), digest) ||
        !constantTimeEqual(digest, entry.digest.data(), 32))
        throw std::runtime_error("container file damaged (digest mismatch): " + entry.name);
    return std::string(bytes.begin(), bytes.end());
}

bool readContainerPlainFile(const std::filesystem::path& path, std::string* out) {
    const ContainerEntry* e = findContainerEntry(path);
    if (e == nullptr || e->kind != kEntryPlainFile) return false;
    // readPlainEntry throws before the assignment, so `*out` keeps its old text when the entry is
    // damaged.
    if (out != nullptr) *out = readPlainEntry(*containerRegistry().file, *e);
    return true;
}

bool MountedContainerFiles::read(const std::filesystem::path& path, std::string& bytes) const {
    return readContainerPlainFile(path, &bytes);
}

// Call after mountContainer, which clears the band map and would discard these profiles. The
// file's profiles replace those of the container altogether; the two sets are not merged.
std::string loadBandProfileFile(const std::filesystem::path& path) {
    // Read as every document is: a regular file of bounded size, never waited on.
    std::string text;
    // Cleared so that the refusal text cannot report an error left over from an earlier call.
    errno = 0;
    if (const platform::RegularFileRead read = platform::readRegularFile(path, base::kMaxDocumentBytes, text);
        read != platform::RegularFileRead::ok)
        return "cannot read " + shownName(path) + ": " +
               platform::readRefusalText(read, path, base::kMaxDocumentBytes, errno);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::map<std::string, BandProfile> profiles;
    if (!parseBandTable(bytes.data(), bytes.size(), profiles)) return shownName(path) + " holds no band profile table";
    // The registry is touched only from here on, after the whole table has parsed.
    ContainerRegistry& r = containerRegistry();
    r.bands.clear();
    for (const auto& [name, profile] : profiles) r.bands[normalizeContainerName(name)] = profile;
    return {};
}

}  // namespace sonnarius::samples
