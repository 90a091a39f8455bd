/*
 * Finds the disks the user can write test data to and words them for the setup page.
 * listFixedDrives reads the mount table, groups the mounts of one file system, picks a writable
 * folder for each group and adds label and free space. Labels are matched by device node name,
 * with links followed on both sides. A file system without a writable folder is left out, while a
 * missing label or free space only leaves its field empty or zero.
 */
#include "launcher/app/drive_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#include "launcher/app/mount_table.h"
#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"
#include "platform/drive_space.h"
#include "platform/library_wait.h"

namespace sonnarius::app {
namespace {

namespace fs = std::filesystem;

// Creating a file in a folder takes both write and search permission, hence W_OK with X_OK; stat
// follows links, so a link to a folder counts as one.
bool writableFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// udev writes blanks and other bytes of a label link's name as "\x20".
std::string unescapeLabel(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // An escape takes four characters, so i + 3 must still lie inside the name: "My\x20Disk"
        // becomes "My Disk".
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const std::string hex = name.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // Both digits must have been read: "\xZZ" fails here and is copied as it stands.
            if (end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                // With the loop's own step this passes all four characters.
                i += 3;
                continue;
            }
        }
        out += name[i];
    }
    return out;
}

// Device node name (after following links) → label.
std::map<std::string, std::string> labels(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Without a by-label folder the error code is set and the loop runs over nothing, so the map
    // is empty and drives simply have no label.
    for (const auto& link : fs::directory_iterator(root / "dev/disk/by-label", ec)) {
        const fs::path target = fs::canonical(link.path(), ec);
        if (!ec) out[target.filename().string()] = unescapeLabel(link.path().filename().string());
    }
    return out;
}

std::string deviceName(const fs::path& root, const std::string& source) {
    std::error_code ec;
    // relative_path drops the leading slash, as joining an absolute path would discard the root:
    // "/tmp/fake" and "/dev/sda1" give "/tmp/fake/dev/sda1".
    const fs::path node = root / fs::path(source).relative_path();
    const fs::path real = fs::canonical(node, ec);
    // If the node cannot be resolved, the last part of the source's own name is used.
    return (ec ? fs::path(source) : real).filename().string();
}

}  // namespace

std::vector<DriveEntry> listFixedDrives(const DriveSources& sources) {
    fs::path home = sources.home;
    if (home.empty()) {
        const char* value = std::getenv("HOME");
        if (value != nullptr) home = value;
    }
    const std::vector<MountEntry> mounts = readMountTable(sources.root);
    const auto byLabel = labels(sources.root);

    // One file system may be mounted at several places (bind mounts, subvolumes): it is offered once.
    std::map<std::string, std::vector<const MountEntry*>> groups;
    std::vector<std::string> order;
    for (const MountEntry& m : mounts) {
        if (!diskBacked(m) || m.readOnly) continue;
        // A mount of "/dev/sda1" with device number 8:1 gets the key "/dev/sda1@8:1"; a second
        // mount of it joins the same group.
        const std::string key = m.source + "@" + std::to_string(m.major) + ":" + std::to_string(m.minor);
        if (groups.find(key) == groups.end()) order.push_back(key);
        // The groups point into mounts, which must stay unchanged for as long as they are used.
        groups[key].push_back(&m);
    }
    const auto homeMount = home.empty() ? std::nullopt : mountHolding(mounts, home);

    std::vector<DriveEntry> drives;
    for (const std::string& key : order) {
        auto group = groups[key];
        // The shortest mount point is tried first, so "/data" is preferred to
        // "/data/music/archive".
        std::stable_sort(group.begin(), group.end(), [](const MountEntry* a, const MountEntry* b) {
            return a->mountPoint.size() < b->mountPoint.size();
        });
        // A drive that stopped answering holds each look at it in the kernel: said as it lasts.
        const platform::LibraryWait wait(platform::driveWait(group.front()->mountPoint));
        // The wait above lives to the end of this pass, so it covers the folder checks and the
        // free space query too.
        std::string folder;
        for (const MountEntry* m : group)
            if (writableFolder(m->mountPoint)) {
                folder = m->mountPoint;
                break;
            }
        // The usual case is the system disk: the user cannot write to "/", but "/home/user" lies
        // on it and is offered instead. Comparing mount points keeps the home folder from being
        // offered for another drive.
        if (folder.empty() && homeMount) {
            for (const MountEntry* m : group)
                if (m->mountPoint == homeMount->mountPoint && writableFolder(home.string())) folder = home.string();
        }
        if (folder.empty()) continue;
        DriveEntry drive;
        drive.root = folder;
        const auto label = byLabel.find(deviceName(sources.root, group.front()->source));
        if (label != byLabel.end()) drive.label = label->second;
        // A failed query leaves both figures at 0 and the drive in the list. The shift rounds down
        // to whole GiB: 5,905,580,032 bytes, or 5.5 GiB, give 5.
        if (const platform::DriveSpace space = platform::driveSpaceAt(folder); space.error == 0) {
            drive.freeBytes = space.availableBytes;
            drive.freeGb = drive.freeBytes >> 30;
        }
        drives.push_back(std::move(drive));
    }
    std::sort(drives.begin(), drives.end(), [](const DriveEntry& a, const DriveEntry& b) { return a.root < b.root; });
    return drives;
}

std::string driveLabelText(const DriveEntry& drive, std::int32_t language) {
    std::string folder = drive.root;
    // The root folder "/" keeps its slash, or nothing would be left to show.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string label = drive.label.empty() ? std::string() : "(" + drive.label + ")";
    std::string text =
        texts::formatText(texts::tr(language, 47),
                          {folder, label,
                           drive.freeBytes > 0 ? texts::formatFreeGib(drive.freeBytes, language)
                                               : texts::formatGrouped(drive.freeGb, language)});
    // An empty label leaves the blanks around its place side by side. Erasing one of each pair
    // until none is found also shortens longer runs, and blanks inside a folder's name too, so the
    // result is for display and not a path to open.
    for (std::size_t pos; (pos = text.find("  ")) != std::string::npos;) text.erase(pos, 1);
    return text;
}

}  // namespace sonnarius::app
