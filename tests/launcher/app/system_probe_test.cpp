#include "launcher/app/system_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "launcher/app/setup_texts.h"
#include "launcher/app/smbios_memory.h"
#include "launcher/app/system_lines.h"
#include "launcher/texts/ui_texts.h"
#include "platform/cpu_topology.h"
#include "tests/launcher/app/fake_tree.h"

namespace {

namespace app = sonnarius::app;
using sonnarius::fixtures::FakeTree;

app::ProbeSources sourcesOf(const FakeTree& tree) {
    app::ProbeSources sources;
    sources.root = tree.root();
    sources.processorInstructions = false;
    return sources;
}

// A memory device structure (SMBIOS type 17) of `formatted` bytes, followed by its strings.
std::vector<std::uint8_t> memoryDevice(std::uint8_t formatted, std::uint16_t size, std::uint32_t extendedSize,
                                       std::uint16_t speed, std::uint16_t configuredSpeed, std::uint8_t type) {
    std::vector<std::uint8_t> s(formatted, 0);
    const auto word = [&](std::size_t at, std::uint32_t v) {
        if (at + 1 < s.size()) s[at] = v & 0xFF, s[at + 1] = (v >> 8) & 0xFF;
    };
    const auto dword = [&](std::size_t at, std::uint32_t v) {
        word(at, v & 0xFFFF);
        word(at + 2, v >> 16);
    };
    s[0] = 17;
    s[1] = formatted;
    word(12, size);
    s[18] = type;
    word(21, speed);
    dword(28, extendedSize);
    word(32, configuredSpeed);
    for (const char c : std::string("DIMM A1")) s.push_back(static_cast<std::uint8_t>(c));
    s.push_back(0);
    s.push_back(0);
    return s;
}

std::vector<std::uint8_t> table(std::initializer_list<std::vector<std::uint8_t>> structures) {
    std::vector<std::uint8_t> out;
    for (const auto& s : structures) out.insert(out.end(), s.begin(), s.end());
    return out;
}

app::SmbiosMemory parse(const std::vector<std::uint8_t>& bytes) { return app::parseSmbiosMemory(bytes.data(), bytes.size()); }

TEST(SmbiosMemory, ModulesSpeedAndTypeFromTheMemoryDevices) {
    const std::vector<std::uint8_t> endMarker{127, 4, 0, 0, 0, 0};
    const std::vector<std::uint8_t> other{4, 8, 0, 0, 1, 2, 3, 4, 'C', 'P', 'U', 0, 0};
    // Two modules at 5600 and 4800 (configured), DDR5: the lower speed counts.
    auto r = parse(table({other, memoryDevice(34, 16384, 0, 5600, 5600, 34), memoryDevice(34, 16384, 0, 5600, 4800, 34),
                          endMarker}));
    EXPECT_EQ(r.modules, 2u);
    EXPECT_EQ(r.speedMts, 4800u);
    EXPECT_EQ(app::memoryTypeName(r.typeCode), "DDR5");
    // A configured speed of 0 falls back to the speed field; an extended size is counted.
    r = parse(table({memoryDevice(40, 0x7FFF, 32768, 4800, 0, 26)}));
    EXPECT_EQ(r.modules, 1u);
    EXPECT_EQ(r.speedMts, 4800u);
    // An empty slot is not counted and its speed does not lower the minimum.
    r = parse(table({memoryDevice(34, 0, 0, 2133, 2133, 26), memoryDevice(34, 8192, 0, 3200, 3200, 26)}));
    EXPECT_EQ(r.modules, 1u);
    EXPECT_EQ(r.speedMts, 3200u);
    // An extended size in a structure too short to hold it is no module; kilobyte granularity is.
    r = parse(table({memoryDevice(28, 0x7FFF, 0, 0, 0, 24), memoryDevice(34, 0x8000 | 2048, 0, 1600, 0, 24)}));
    EXPECT_EQ(r.modules, 1u);
    EXPECT_EQ(r.speedMts, 1600u);
    EXPECT_EQ(app::memoryTypeName(r.typeCode), "DDR3");
    // Everything after the end marker is ignored; a structure cut off ends the walk.
    r = parse(table({endMarker, memoryDevice(34, 8192, 0, 3200, 3200, 26)}));
    EXPECT_EQ(r.modules, 0u);
    auto cut = table({memoryDevice(34, 8192, 0, 3200, 3200, 26), memoryDevice(34, 8192, 0, 2400, 2400, 26)});
    cut.resize(cut.size() - 30);
    r = parse(cut);
    EXPECT_EQ(r.modules, 1u);
    EXPECT_EQ(r.speedMts, 3200u);
    EXPECT_FALSE(parse({}).speedMts);
}

TEST(SystemProbe, ALaptopOnBatteryInTheBalancedProfileIsWarnedTwice) {
    FakeTree tree;
    tree.file("/sys/class/power_supply/AC/type", "Mains\n");
    tree.file("/sys/class/power_supply/AC/online", "0\n");
    tree.file("/sys/class/power_supply/BAT0/type", "Battery\n");
    tree.file("/sys/class/power_supply/BAT0/present", "1\n");
    tree.file("/sys/class/power_supply/BAT0/status", "Discharging\n");
    tree.file("/sys/firmware/acpi/platform_profile", "balanced\n");
    const app::PowerState power = app::probePower(sourcesOf(tree));
    EXPECT_EQ(power.powerMode, 3u);
    EXPECT_EQ(power.onAc, false);
    EXPECT_TRUE(power.hasBattery);
    EXPECT_EQ(app::powerLabel(power, 1), "Balanced, on battery");
    EXPECT_EQ(app::powerLabel(power, 0), "Ausbalanciert, Akkubetrieb");
    const app::PowerWarning warning = app::powerWarning(power, 1);
    EXPECT_TRUE(warning.serious);
    EXPECT_EQ(warning.text, "The system is in the power mode “Balanced”. For the best values, please set the power "
                            "mode to “Best performance” in the system's power settings before the test. " +
                                std::string(sonnarius::texts::tr(1, 122)));
    sonnarius::procedure::SystemInfo system;
    system.power = power;
    const auto notes = app::setupNotes(sonnarius::procedure::TestPlan{}, system, std::nullopt, 1);
    EXPECT_EQ(notes.back(), warning.text);
}

TEST(SystemProbe, PowerSourcesAndProfiles) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> files;
        std::uint32_t mode;
        std::optional<bool> onAc;
        bool battery;
        const char* label;
    };
    const std::vector<Case> cases = {
        // A desktop: no supplies listed, performance profile; the source is unknown, no suffix.
        {{{"/sys/firmware/acpi/platform_profile", "performance\n"}}, 5, std::nullopt, false, "Best performance"},
        // Plugged in with a battery that is charging: the adapter decides.
        {{{"/sys/class/power_supply/ADP1/type", "Mains"}, {"/sys/class/power_supply/ADP1/online", "1"},
          {"/sys/class/power_supply/BAT1/type", "Battery"}, {"/sys/class/power_supply/BAT1/status", "Charging"},
          {"/sys/firmware/acpi/platform_profile", "low-power"}},
         1, true, true, "Energy saver, plugged in"},
        // No adapter listed: the battery's state tells; a missing battery ("present" 0) is none.
        {{{"/sys/class/power_supply/BAT0/type", "Battery"}, {"/sys/class/power_supply/BAT0/status", "Discharging"},
          {"/sys/class/power_supply/BAT1/type", "Battery"}, {"/sys/class/power_supply/BAT1/present", "0"}},
         0, false, true, "on battery"},
        {{{"/sys/firmware/acpi/platform_profile", "custom"}}, 0, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        FakeTree tree;
        tree.folder("/sys/class/power_supply");
        for (const auto& [path, text] : c.files) tree.file(path, text);
        const app::PowerState power = app::probePower(sourcesOf(tree));
        EXPECT_EQ(power.powerMode, c.mode) << c.label;
        EXPECT_EQ(power.onAc, c.onAc) << c.label;
        EXPECT_EQ(power.hasBattery, c.battery) << c.label;
        EXPECT_EQ(app::powerLabel(power, 1), c.label);
    }
    // The serious warnings: the two saving modes, and any run on battery; balanced without a battery
    // is no warning at all.
    EXPECT_TRUE(app::powerWarning({2, true, false}, 1).serious);
    EXPECT_EQ(app::powerWarning({3, true, false}, 1).text, "");
    EXPECT_FALSE(app::powerWarning({3, true, true}, 1).serious);
}

TEST(SystemProbe, AVirtualDiskHasNoModelButItsBusAndType) {
    FakeTree tree;
    tree.file("/proc/self/mountinfo",
              "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
              "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
              "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n");
    const std::string disk = "/sys/devices/pci0000:00/0000:00:02.0/virtio1/block/vda";
    tree.file(disk + "/queue/rotational", "1\n");
    tree.file(disk + "/device/vendor", "0x1af4\n");
    tree.link("/sys/dev/block/254:0", "../../devices/pci0000:00/0000:00:02.0/virtio1/block/vda");
    app::SystemInfo system;
    app::probeDisk("/home/organist/tests", system, sourcesOf(tree));
    EXPECT_EQ(system.testDrive, "/");
    EXPECT_EQ(system.diskModel, "");
    EXPECT_EQ(system.diskBus, "Virtual");
    EXPECT_EQ(system.diskType, "HDD");
    EXPECT_EQ(app::driveLine(system, 1, false), "unknown (Virtual, HDD)");
}

TEST(SystemProbe, AnNvmePartitionNamesItsDiskAndIsASolidStateDrive) {
    FakeTree tree;
    tree.file("/proc/self/mountinfo",
              "27 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
              "30 27 259:2 / /data rw,noatime shared:5 - ext4 /dev/nvme0n1p2 rw\n"
              "31 30 0:40 / /data/tmp rw - tmpfs tmpfs rw\n");
    const std::string disk = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    tree.file(disk + "/device/model", "Samsung SSD 980 PRO 1TB                 \n");
    tree.file(disk + "/nvme0n1p2/partition", "2\n");
    tree.link("/sys/class/block/nvme0n1p2", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2");
    app::SystemInfo system;
    app::probeDisk("/data/organs/../tests", system, sourcesOf(tree));
    EXPECT_EQ(system.testDrive, "/data");
    EXPECT_EQ(system.diskModel, "Samsung SSD 980 PRO 1TB");
    EXPECT_EQ(system.diskBus, "NVMe");
    EXPECT_EQ(system.diskType, "SSD");  // no rotation flag to read: an NVMe disk is solid state
    EXPECT_EQ(app::driveLine(system, 1, false), "Samsung SSD 980 PRO 1TB (NVMe, SSD)");
}

TEST(SystemProbe, AMappedVolumeIsFollowedToItsFirstDisk) {
    FakeTree tree;
    tree.file("/proc/self/mountinfo", "40 27 253:1 / /srv rw - xfs /dev/mapper/vg-srv rw\n");
    tree.file("/dev/dm-1", "");
    tree.link("/dev/mapper/vg-srv", "../dm-1");
    tree.folder("/sys/devices/virtual/block/dm-1/slaves/sda3");
    tree.link("/sys/class/block/dm-1", "../../devices/virtual/block/dm-1");
    const std::string disk = "/sys/devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda";
    tree.file(disk + "/device/vendor", "ATA     \n");
    tree.file(disk + "/device/model", "WDC WD40EFRX-68N\n");
    tree.file(disk + "/queue/rotational", "1\n");
    tree.file(disk + "/sda3/partition", "3\n");
    tree.link("/sys/class/block/sda3",
              "../../devices/pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda/sda3");
    app::SystemInfo system;
    app::probeDisk("/srv/x", system, sourcesOf(tree));
    EXPECT_EQ(system.diskModel, "WDC WD40EFRX-68N");  // the "ATA" vendor says nothing
    EXPECT_EQ(system.diskBus, "SATA");
    EXPECT_EQ(system.diskType, "HDD");
}

TEST(SystemProbe, ProcessorsMemoryAndSystemFromTheirFiles) {
    FakeTree tree;
    tree.file("/proc/cpuinfo", "processor\t: 0\nmodel name\t:   Test    CPU 9000  \nflags\t\t: fpu\n");
    tree.file("/sys/devices/system/cpu/online", "0-7\n");
    // Two performance cores with two threads each, four efficient cores with one.
    const char* cores[] = {"0-1", "0-1", "2-3", "2-3", "4", "5", "6", "7"};
    for (int cpu = 0; cpu < 8; ++cpu)
        tree.file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_cpus_list",
                  std::string(cores[cpu]) + "\n");
    tree.file("/sys/devices/cpu_core/cpus", "0-3\n");
    tree.file("/sys/devices/cpu_atom/cpus", "4-7\n");
    tree.file("/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n");
    const auto dmi = table({memoryDevice(34, 8192, 0, 5600, 5600, 34), memoryDevice(34, 8192, 0, 4800, 4800, 34)});
    tree.file("/sys/firmware/dmi/tables/DMI", std::string(dmi.begin(), dmi.end()));
    tree.file("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    tree.file("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    const app::SystemInfo system = app::probeSystem("/", sourcesOf(tree));
    EXPECT_EQ(system.cpuName, "Test CPU 9000");
    EXPECT_EQ(system.coresPhysical, 6u);
    EXPECT_EQ(system.coresLogical, 8u);
    // The machine's count beside the processors this process may use, which the plan follows.
    EXPECT_EQ(system.coresUsable, sonnarius::platform::allowedProcessors().size());
    EXPECT_EQ(system.coresEfficiency, 4u);
    EXPECT_EQ(app::cpuLine(system, 1), "Test CPU 9000 (6 cores (4 efficiency cores), 8 threads)");
    EXPECT_EQ(app::cpuLine(system, 0), "Test CPU 9000 (6 Kerne (davon 4 Effizienzkerne), 8 Threads)");
    EXPECT_EQ(app::memoryLine(system, 1, true), "16 GB DDR5-4800, 2 modules, free at start: 7.8 GB");
    EXPECT_EQ(app::memoryLine(system, 0, false), "16 GB DDR5-4800, 2 Module");
    EXPECT_EQ(system.os, "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
}

TEST(SystemProbe, WhatCannotBeReadIsUnknown) {
    FakeTree tree;
    const app::SystemInfo system = app::probeSystem("/anywhere", sourcesOf(tree));
    EXPECT_EQ(system.cpuName, "");
    EXPECT_EQ(system.coresPhysical, 0u);
    EXPECT_FALSE(system.ramTotalGb);
    EXPECT_FALSE(system.ramModules);
    EXPECT_EQ(system.testDrive, "");
    EXPECT_EQ(system.os, "Linux");
    EXPECT_EQ(system.power.powerMode, 0u);
    EXPECT_FALSE(system.power.onAc);
    EXPECT_EQ(app::cpuLine(system, 1), "unknown");
    EXPECT_EQ(app::memoryLine(system, 1, true), "unknown");
    EXPECT_EQ(app::driveLine(system, 1, true), "unknown");
}

TEST(SystemProbe, TextsAndNames) {
    EXPECT_EQ(app::printableText(std::string("  Intel(R)\x01 Core\0tail", 21), 48), "Intel(R) Core");
    EXPECT_EQ(app::printableText("abcdef", 3), "abc");
    EXPECT_EQ(app::normalizeBlanks(std::string("\t a   b \0", 9)), "a b");
    EXPECT_EQ(app::busTypeName(17), "NVMe");
    EXPECT_EQ(app::busTypeName(11), "SATA");
    EXPECT_EQ(app::busTypeName(0), "Other");
    EXPECT_EQ(app::busTypeName(20), "Other");
    EXPECT_EQ(app::busTypeFromDevicePath("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0/block/sdb"), 7u);
    EXPECT_EQ(app::memoryTypeName(26), "DDR4");
    EXPECT_EQ(app::memoryTypeName(99), "");
    EXPECT_EQ(app::powerModeKey(3), "balanced");
    EXPECT_FALSE(app::powerModeKey(0));
    EXPECT_FALSE(app::powerModeKey(8));
}

}  // namespace
