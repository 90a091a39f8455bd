#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The probed description of the computer the launcher runs on. The probe (the launcher's
// application layer) fills it; the test plan and the simulation read it. Plain values: copied
// freely between threads.
namespace sonnarius::procedure {

struct PowerState {
    // 0 unknown; 1 battery saver, 2 better battery, 3 balanced, 4 high performance, 5 max performance,
    // 6 game mode, 7 mixed reality.
    std::uint32_t powerMode = 0;
    std::optional<bool> onAc;  // mains power, battery, or unknown
    bool hasBattery = false;
};

// Whether the test's audio threads can run in a real-time scheduling class: the system lets this
// user's threads take one, and, with a JACK output, the server runs in real-time mode, which its
// clients' process threads follow. Empty where it was not probed.
struct RealtimeState {
    std::optional<bool> threadsAllowed;
    std::optional<bool> jackServerRealtime;  // only with a JACK output
};

struct SystemInfo {
    std::string cpuName;
    std::uint32_t coresPhysical = 0;
    std::uint32_t coresLogical = 0;
    // The processors this process may use (its affinity, as taskset or a container sets it), which
    // the players it starts inherit; 0 where not probed (all of the logical ones).
    std::uint32_t coresUsable = 0;
    std::uint32_t coresEfficiency = 0;
    std::optional<double> ramTotalGb;  // GiB
    std::optional<double> ramFreeGb;   // GiB available at the probe
    std::optional<std::uint32_t> ramSpeedMts;
    std::optional<std::uint32_t> ramModules;
    std::string ramType;
    std::string diskModel;
    std::string diskBus;                      // "NVMe", "SATA", ...
    std::string diskType;                     // "SSD", "HDD" or empty
    std::optional<std::uint64_t> diskFreeGb;  // whole GiB, rounded down
    // The same in bytes, as the test plans with it; empty where only the whole GiB are known (a
    // figure given by hand).
    std::optional<std::uint64_t> diskFreeBytes;
    std::string testDrive;                    // the mount point that holds the test path
    std::string os;
    PowerState power;
};

}  // namespace sonnarius::procedure
