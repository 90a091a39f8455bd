/*
 * Gathers what Linux tells about processor, memory, drive, power and system into a SystemInfo,
 * mostly from small text files under /proc, /sys and /etc. probeSystem runs the probes one after
 * another, and each fills its own fields. The paths of those files go through under, which puts
 * sources.root in front, so a copied tree can stand in for the real one. What cannot be read
 * leaves its field empty or at a default, and the other probes still run.
 */
#include "launcher/app/system_probe.h"

#include <cpuid.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/app/mount_table.h"
#include "launcher/app/smbios_memory.h"
#include "platform/cpu_topology.h"
#include "platform/drive_space.h"
#include "platform/library_wait.h"
#include "platform/memory_status.h"

namespace sonnarius::app {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSmallFileLimit = 1 << 20;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// A small text file, whole; empty when it cannot be read.
std::string readSmall(const fs::path& path, std::size_t limit = kSmallFileLimit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    // Files under /proc and /sys do not report their true length, so no size is asked for: up to
    // limit bytes are read, and gcount tells how many came. Reaching the end early is the normal
    // case here, not an error.
    std::string text(limit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::string firstLine(const fs::path& path) {
    std::string text = readSmall(path, 4096);
    const auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return normalizeBlanks(text);
}

fs::path under(const ProbeSources& sources, std::string_view absolute) {
    // The leading slash has to go, since joining an absolute path would discard the root: "/tmp/t"
    // and "/proc/cpuinfo" give "/tmp/t/proc/cpuinfo".
    return sources.root / fs::path(absolute).relative_path();
}

std::string cpuBrand() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf, and the name needs those up to
    // 0x80000004. An empty result sends probeSystem to cpuinfoName.
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u) return {};
    std::string bytes;
    // Three leaves of four registers with four bytes each give 48 characters, lowest byte first:
    // 0x20444D41 reads "AMD ".
    for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
        __get_cpuid(leaf, &a, &b, &c, &d);
        for (const unsigned reg : {a, b, c, d})
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((reg >> (8 * i)) & 0xFF);
    }
    return printableText(bytes, 48);
}

std::string cpuinfoName(const ProbeSources& sources) {
    std::istringstream text(readSmall(under(sources, "/proc/cpuinfo")));
    for (std::string line; std::getline(text, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Tabs pad the key in front of the colon, so it is trimmed before comparing. The first
        // processor's entry decides.
        if (normalizeBlanks(line.substr(0, colon)) == "model name") return normalizeBlanks(line.substr(colon + 1));
    }
    return {};
}

void probeCores(SystemInfo& system, const ProbeSources& sources) {
    const auto cores = platform::readProcessorCores(sources.root);
    system.coresPhysical = static_cast<std::uint32_t>(cores.size());
    const auto online = platform::parseCpuList(readSmall(under(sources, "/sys/devices/system/cpu/online")));
    // Without a usable online list the logical processors are added up from the cores.
    if (online && !online->empty()) {
        system.coresLogical = static_cast<std::uint32_t>(online->size());
    } else {
        for (const auto& core : cores) system.coresLogical += static_cast<std::uint32_t>(core.size());
    }
    system.coresUsable = platform::usableProcessorCount();
    // Hybrid processors list their two kinds of cores as two processor types; the efficient
    // kind is the lower class, so its cores count only when the other kind exists too.
    const fs::path atom = under(sources, "/sys/devices/cpu_atom/cpus");
    const fs::path big = under(sources, "/sys/devices/cpu_core/cpus");
    std::error_code ec;
    // Without this folder the processor is not hybrid, and no core is counted as efficient.
    if (!fs::exists(big, ec)) return;
    const auto efficient = platform::parseCpuList(readSmall(atom));
    if (!efficient) return;
    const std::set<unsigned> small(efficient->begin(), efficient->end());
    // Counts cores, not threads: one processor number in the efficient set is enough, and a core
    // with two of them still adds one.
    for (const auto& core : cores)
        if (std::any_of(core.begin(), core.end(), [&](unsigned cpu) { return small.count(cpu) != 0; }))
            ++system.coresEfficiency;
}

void probeMemory(SystemInfo& system, const ProbeSources& sources) {
    const platform::MemoryStatus status = platform::parseMeminfo(readSmall(under(sources, "/proc/meminfo")));
    if (status.ok) {
        // The fields named Gb hold GiB: 34359738368 bytes give 32.0.
        system.ramTotalGb = static_cast<double>(status.total) / kGiB;
        system.ramFreeGb = static_cast<double>(status.available) / kGiB;
    }
    // The firmware's table is readable by the administrator only on most systems.
    const std::string table = readSmall(under(sources, "/sys/firmware/dmi/tables/DMI"), 4 << 20);
    // The sizes from meminfo stay; only modules, speed and type remain unknown.
    if (table.empty()) return;
    const SmbiosMemory memory =
        parseSmbiosMemory(reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
    // No module found leaves the count unset, so memoryLine leaves it out instead of printing 0.
    if (memory.modules > 0) system.ramModules = memory.modules;
    if (memory.speedMts) system.ramSpeedMts = memory.speedMts;
    system.ramType = memoryTypeName(memory.typeCode);
}

// The sysfs folder of the block device a mount lives on, followed down to the whole disk: a
// partition's parent, and the first member of a mapped or striped device.
std::optional<fs::path> diskFolder(const MountEntry& mount, const ProbeSources& sources) {
    std::error_code ec;
    fs::path device;
    // The source names the device (also for btrfs, whose device numbers are anonymous); a mapper
    // name is a link to the real node.
    const fs::path node = under(sources, mount.source);
    // "/dev/sda2" gives "sda2"; a link such as "/dev/mapper/home" that leads to "/dev/dm-0" gives
    // "dm-0".
    std::string name = fs::path(mount.source).filename().string();
    if (fs::is_symlink(node, ec)) name = fs::canonical(node, ec).filename().string();
    // The name is tried first, then the device number. A mount without a block device, such as
    // tmpfs, is found by neither and ends with no disk.
    if (!name.empty() && fs::exists(under(sources, "/sys/class/block") / name, ec)) {
        device = fs::canonical(under(sources, "/sys/class/block") / name, ec);
    } else {
        const fs::path byNumber =
            under(sources, "/sys/dev/block") / (std::to_string(mount.major) + ":" + std::to_string(mount.minor));
        device = fs::canonical(byNumber, ec);
    }
    if (ec || device.empty()) return std::nullopt;
    // Each turn goes one step down: a logical volume on a partition goes from dm-0 to nvme0n1p2
    // and then to its parent nvme0n1. Eight turns bound the walk.
    for (int depth = 0; depth < 8; ++depth) {
        if (fs::exists(device / "partition", ec)) {
            device = device.parent_path();
            continue;
        }
        std::vector<std::string> members;
        // A missing "slaves" folder only sets ec and gives no members, like an empty one: the
        // device is then the disk itself.
        for (const auto& member : fs::directory_iterator(device / "slaves", ec)) members.push_back(member.path().filename());
        if (members.empty()) return device;
        // Directory order is unspecified; sorting picks the same first member each time.
        std::sort(members.begin(), members.end());
        device = fs::canonical(under(sources, "/sys/class/block") / members.front(), ec);
        if (ec) return std::nullopt;
    }
    return device;
}

std::string diskModel(const fs::path& disk) {
    std::string vendor = printableText(readSmall(disk / "device/vendor", 256), 256);
    const std::string product = printableText(readSmall(disk / "device/model", 256), 256);
    // Some buses give a numeric vendor id ("0x1af4") rather than a name.
    if (vendor.rfind("0x", 0) == 0) vendor.clear();
    // The vendor is dropped where it names only the bus or where the model already starts with it:
    // "Acme" and "Acme X1" give "Acme X1", not "Acme Acme X1".
    if (vendor.empty() || vendor == "ATA" || vendor == "NVMe" || product.rfind(vendor, 0) == 0) return product;
    if (product.empty()) return vendor;
    return vendor + " " + product;
}

}  // namespace

std::string normalizeBlanks(std::string_view text) {
    // The explicit length 3 keeps the zero byte in the set, which would otherwise end in front of
    // it.
    const auto begin = text.find_first_not_of(std::string_view(" \t\0", 3));
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(std::string_view(" \t\0", 3));
    std::string out;
    for (const char c : text.substr(begin, end - begin + 1)) {
        // Runs of spaces shrink to one, while tabs inside the text stay: "  a   b\t" becomes "a
        // b".
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

std::string printableText(std::string_view bytes, std::size_t maximum) {
    std::string out;
    // Fixed-length fields are padded with zero bytes, so the first one ends the text. Other
    // unprintable bytes become spaces, which also removes the line end that normalizeBlanks alone
    // would keep.
    for (std::size_t i = 0; i < bytes.size() && i < maximum && bytes[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += c >= 32 && c <= 126 ? static_cast<char>(c) : ' ';
    }
    return normalizeBlanks(out);
}

std::string busTypeName(std::uint32_t code) {
    // The position is the code, which busTypeFromDevicePath returns and probeDisk compares: 7 is
    // USB, 11 SATA, 17 NVMe. Reordering the list would break both; codes from 20 up give "Other".
    static constexpr const char* kNames[] = {"Other", "SCSI",  "ATAPI",   "ATA", "1394", "SSA", "Fibre",
                                             "USB",   "RAID",  "iSCSI",   "SAS", "SATA", "SD",  "MMC",
                                             "Virtual", "VHD", "Spaces", "NVMe", "SCM", "UFS"};
    return code < std::size(kNames) ? kNames[code] : "Other";
}

std::uint32_t busTypeFromDevicePath(std::string_view path) {
    const auto has = [&](std::string_view part) { return path.find(part) != std::string_view::npos; };
    // The order matters: the paths of USB and SATA disks contain host and target folders too, so
    // the SCSI test must come last. 0 means not recognised.
    if (has("/nvme")) return 17;
    if (has("/usb")) return 7;
    if (has("/ata")) return 11;
    if (has("/virtio") || has("/devices/virtual/")) return 14;
    if (has("/mmc")) return 13;
    if (has("/host") && has("/target")) return 1;
    return 0;
}

std::string memoryTypeName(std::uint32_t code) {
    switch (code) {
        case 18: return "DDR";
        case 19: return "DDR2";
        case 24: return "DDR3";
        case 26: return "DDR4";
        case 27: return "LPDDR";
        case 28: return "LPDDR2";
        case 29: return "LPDDR3";
        case 30: return "LPDDR4";
        case 34: return "DDR5";
        case 35: return "LPDDR5";
        // An empty name lets memoryLine fall back to the word RAM when a speed is known.
        default: return {};
    }
}

std::optional<std::string> powerModeKey(std::uint32_t mode) {
    static constexpr const char* kKeys[] = {"battery_saver", "better_battery", "balanced", "high_performance",
                                            "max_performance", "game_mode", "mixed_reality"};
    // Modes count from 1, so 1 takes the first key and 7 the last. 0 is queryPowerMode's answer
    // for a profile it does not know, and has no key.
    if (mode < 1 || mode > 7) return std::nullopt;
    return std::string(kKeys[mode - 1]);
}

void probeDisk(const fs::path& path, SystemInfo& system, const ProbeSources& sources) {
    // Cleared before anything can return early, so a second call for another path shows nothing of
    // the first drive.
    system.diskModel.clear();
    system.diskBus.clear();
    system.diskType.clear();
    system.diskFreeGb.reset();
    system.diskFreeBytes.reset();
    system.testDrive.clear();
    // A drive that stopped answering holds each look at the path in the kernel: said as it lasts.
    const platform::LibraryWait wait(platform::driveWait(path.string()));
    // On the real system links are followed to the folder that really holds the path.
    std::error_code ec;
    // weakly_canonical also takes a path whose last parts do not exist yet. Under another root the
    // path stays as given, since resolving it would follow this computer's links.
    fs::path real = sources.root == "/" ? fs::weakly_canonical(path, ec) : path;
    if (ec || real.empty()) real = path;
    const auto mount = mountHolding(readMountTable(sources.root), real);
    if (!mount) return;
    system.testDrive = mount->mountPoint;
    platform::DriveSpace space = platform::driveSpaceAt(path);
    // The path may not exist yet; the mount point lies on the same file system.
    if (space.error != 0) space = platform::driveSpaceAt(mount->mountPoint);
    if (space.error == 0) {
        system.diskFreeBytes = space.availableBytes;
        // Shifting by 30 divides by 2^30 and rounds down: 3006477107 bytes, about 2.8 GiB, give 2.
        system.diskFreeGb = *system.diskFreeBytes >> 30;
    }
    const auto disk = diskFolder(*mount, sources);
    if (!disk) return;
    system.diskModel = diskModel(*disk);
    const std::uint32_t bus = busTypeFromDevicePath(disk->string());
    // An unrecognised bus stays empty, so driveLine leaves it out instead of printing "Other".
    if (bus != 0) system.diskBus = busTypeName(bus);
    const std::string rotational = firstLine(*disk / "queue/rotational");
    // An NVMe drive counts as SSD even when the kernel's flag cannot be read; other drives then
    // stay without a type.
    if (rotational == "1") system.diskType = "HDD";
    else if (rotational == "0" || bus == 17) system.diskType = "SSD";
}

std::uint32_t queryPowerMode(const ProbeSources& sources) {
    // The profile names are mapped to the numbers that powerModeKey takes: "quiet" gives 2, which
    // is "better_battery" there.
    const std::string profile = firstLine(under(sources, "/sys/firmware/acpi/platform_profile"));
    if (profile == "low-power") return 1;
    if (profile == "cool" || profile == "quiet") return 2;
    if (profile == "balanced") return 3;
    if (profile == "balanced-performance") return 4;
    if (profile == "performance") return 5;
    return 0;
}

PowerState probePower(const ProbeSources& sources) {
    PowerState state;
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (const auto& entry : fs::directory_iterator(under(sources, "/sys/class/power_supply"), ec))
        supplies.push_back(entry.path());
    // With several batteries the last one that reports a known status decides, so a fixed order
    // keeps the answer the same from call to call.
    std::sort(supplies.begin(), supplies.end());
    std::optional<bool> mains;
    std::optional<bool> batteryCharging;
    for (const fs::path& supply : supplies) {
        const std::string type = firstLine(supply / "type");
        if (type == "Mains" || type == "USB") {
            const std::string online = firstLine(supply / "online");
            // One connected adapter is enough: a 1 overrides an earlier 0, while a 0 counts only
            // as long as nothing is known.
            if (online == "1") mains = true;
            else if (online == "0" && !mains) mains = false;
        } else if (type == "Battery") {
            const std::string present = firstLine(supply / "present");
            // An empty battery bay does not count. A supply without this file is taken as present.
            if (present == "0") continue;
            state.hasBattery = true;
            const std::string status = firstLine(supply / "status");
            // Other words, such as "Unknown", leave the state as it was.
            if (status == "Discharging") batteryCharging = false;
            else if (status == "Charging" || status == "Full" || status == "Not charging") batteryCharging = true;
        }
    }
    // The mains adapter decides; without one the battery's state tells.
    if (mains) state.onAc = *mains;
    else if (batteryCharging) state.onAc = *batteryCharging;
    state.powerMode = queryPowerMode(sources);
    return state;
}

std::string describeOs(const ProbeSources& sources) {
    std::string pretty, name, version;
    std::istringstream text(readSmall(under(sources, "/etc/os-release")));
    for (std::string line; std::getline(text, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // Values may stand in matching single or double quotes, which are removed as a pair. The
        // size check keeps a lone quote from passing for both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        const std::string key = line.substr(0, eq);
        if (key == "PRETTY_NAME") pretty = normalizeBlanks(value);
        else if (key == "NAME") name = normalizeBlanks(value);
        else if (key == "VERSION") version = normalizeBlanks(value);
    }
    // The full name is preferred, then name with version, then plain "Linux".
    std::string out = !pretty.empty() ? pretty : !name.empty() ? (version.empty() ? name : name + " " + version) : "Linux";
    const std::string kernel = firstLine(under(sources, "/proc/sys/kernel/osrelease"));
    if (!kernel.empty()) out += " (" + kernel + ")";
    return out;
}

SystemInfo probeSystem(const fs::path& path, const ProbeSources& sources) {
    SystemInfo system;
    // The instruction asks the processor this runs on, whatever the root is. With it switched off,
    // the name comes from the cpuinfo file under the root.
    if (sources.processorInstructions) system.cpuName = cpuBrand();
    if (system.cpuName.empty()) system.cpuName = cpuinfoName(sources);
    probeCores(system, sources);
    probeMemory(system, sources);
    probeDisk(path, system, sources);
    system.os = describeOs(sources);
    system.power = probePower(sources);
    return system;
}

}  // namespace sonnarius::app
