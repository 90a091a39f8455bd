#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/procedure/system_info.h"

// The description of the computer the launcher runs on: processor and cores, memory and its
// modules, the disk that holds a path, the operating system, the power source and power profile.
// Everything is read from files the kernel and the system provide (/proc, /sys, /etc/os-release)
// under a root that tests replace by a fake tree; a value that cannot be read stays empty or
// unknown, and the probe never fails. Main thread.
namespace sonnarius::app {

using procedure::PowerState;
using procedure::SystemInfo;

struct ProbeSources {
    std::filesystem::path root = "/";
    // Ask the processor for its brand text first; tests of the fallback switch it off.
    bool processorInstructions = true;
};

// The whole description; the disk is the one that holds `path`.
SystemInfo probeSystem(const std::filesystem::path& path, const ProbeSources& sources = {});

// Clears and fills the disk fields only (model, bus, type, free space, test drive).
void probeDisk(const std::filesystem::path& path, SystemInfo& system, const ProbeSources& sources = {});

PowerState probePower(const ProbeSources& sources = {});

// The power profile 1..5 (energy saver, power efficiency, balanced, high performance, best
// performance) read from the platform profile, 0 when there is none.
std::uint32_t queryPowerMode(const ProbeSources& sources = {});

// "<os-release PRETTY_NAME> (<kernel release>)", "Linux" when the name is unknown.
std::string describeOs(const ProbeSources& sources = {});

// Bytes up to the first NUL or `maximum`, each byte outside 32..126 read as a blank, then
// normalizeBlanks.
std::string printableText(std::string_view bytes, std::size_t maximum);
// Without leading and trailing blanks, tabs and NULs, and with inner runs of blanks made one.
std::string normalizeBlanks(std::string_view text);

// The storage bus names by code (1 "SCSI" ... 17 "NVMe" ... 19 "UFS"; every other code "Other").
std::string busTypeName(std::uint32_t code);
// The bus code of a block device from its path in sysfs (nvme, usb, ata, virtio, mmc, scsi).
std::uint32_t busTypeFromDevicePath(std::string_view sysfsPath);
// SMBIOS memory type names (26 "DDR4", 34 "DDR5", ...); the empty text for other codes.
std::string memoryTypeName(std::uint32_t code);
// The payload's name of a power mode ("balanced", ...); none for 0 and unknown values.
std::optional<std::string> powerModeKey(std::uint32_t mode);

}  // namespace sonnarius::app
