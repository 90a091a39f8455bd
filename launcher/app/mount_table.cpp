/*
 * Turns the kernel's mountinfo text into entries and finds the one a path lies on. Reading hands
 * the whole text to the parser, which works on views into it and copies out what an entry keeps. A
 * malformed line is dropped and a file that cannot be opened gives an empty table, so neither is
 * reported as an error. Entries stay in file order, which the search for a path relies on.
 */
#include "launcher/app/mount_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace sonnarius::app {
namespace {

// mountinfo writes blanks, tabs, line feeds and backslashes in paths as octal escapes (\040).
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            unsigned value = 0;
            const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            // All three digits must be octal and fit a byte: "\040" gives 32, a blank, while
            // "\04x" and "\777" (511) stay as written.
            if (ec == std::errc() && ptr == digits.data() + 3 && value < 256) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto begin = line.find_first_not_of(' ', pos);
        if (begin == std::string_view::npos) break;
        const auto end = line.find(' ', begin);
        out.push_back(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        pos = end == std::string_view::npos ? line.size() : end;
    }
    return out;
}

// The match must end at a path separator: "/mnt/data" holds "/mnt/data/x" but not "/mnt/database".
// The root is handled apart because its own slash is already that separator.
bool startsWithFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        const std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto f = fields(line);
        std::size_t dash = 0;
        // The optional fields vary in number, so the dash is searched for after the six fixed
        // ones; 0 can therefore mean "not found".
        for (std::size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        // Type and source must follow the dash: with it at 7, ten fields are needed. This also
        // guarantees the fixed fields read below.
        if (dash == 0 || f.size() < dash + 3) continue;
        MountEntry entry;
        const std::string_view device = f[2];
        const auto colon = device.find(':');
        if (colon == std::string_view::npos) continue;
        if (std::from_chars(device.data(), device.data() + colon, entry.major).ec != std::errc() ||
            std::from_chars(device.data() + colon + 1, device.data() + device.size(), entry.minor).ec != std::errc())
            continue;
        entry.mountPoint = unescape(f[4]);
        const std::string options(f[5]);
        // Matched as the whole first option, so "rw,errors=remount-ro" does not count as
        // read-only.
        entry.readOnly = options == "ro" || options.rfind("ro,", 0) == 0;
        entry.fsType = std::string(f[dash + 1]);
        entry.source = unescape(f[dash + 2]);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<MountEntry> readMountTable(const std::filesystem::path& root) {
    std::ifstream file(root / "proc/self/mountinfo");
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parseMountInfo(text.str());
}

std::optional<MountEntry> mountHolding(const std::vector<MountEntry>& mounts, const std::filesystem::path& path) {
    // Worked out from the text alone: "/mnt/a/../b/" becomes "/mnt/b", the path need not exist,
    // and links are not followed.
    const std::string normal = std::filesystem::absolute(path).lexically_normal().string();
    std::string wanted = normal.size() > 1 && normal.back() == '/' ? normal.substr(0, normal.size() - 1) : normal;
    std::optional<MountEntry> best;
    for (const MountEntry& entry : mounts) {
        if (!startsWithFolder(wanted, entry.mountPoint)) continue;
        // The deepest mount point wins, and of equals the later line, since a later mount covers
        // the earlier one.
        if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = entry;
    }
    return best;
}

bool diskBacked(const MountEntry& entry) {
    // A device path as source; the device number alone does not tell (btrfs lists 0:N). Images and
    // read-only media are no drives to measure, nor is a memory file system mounted with a device
    // path as its source name (the disk tests refuse it, so the list must not offer it).
    static constexpr std::string_view kNotDisks[] = {"squashfs", "iso9660", "udf", "erofs", "cramfs", "tmpfs", "ramfs"};
    for (const std::string_view type : kNotDisks)
        if (entry.fsType == type) return false;
    return entry.source.rfind("/dev/", 0) == 0;
}

}  // namespace sonnarius::app
