#pragma once
#include <cstdint>
#include <string>

#include "launcher/procedure/system_info.h"

// The one-line descriptions of processor, memory and drive that the setup page and the report
// print, in German (0) or English (any other language). Pure: any thread.
namespace sonnarius::app {

// "AMD Ryzen 7 7700 (8 cores, 16 threads)"; the name "unknown" when empty.
std::string cpuLine(const procedure::SystemInfo& system, std::int32_t language);
// "32 GB DDR5-5600, 2 modules[, free at start: 27.4 GB]".
std::string memoryLine(const procedure::SystemInfo& system, std::int32_t language, bool withFree);
// "Samsung SSD 990 PRO 2TB (NVMe, SSD)[, /home, 1,234 GB free]".
std::string driveLine(const procedure::SystemInfo& system, std::int32_t language, bool withVolume);

}  // namespace sonnarius::app
