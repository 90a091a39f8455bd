#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "launcher/app/drive_list.h"
#include "launcher/app/system_probe.h"
#include "launcher/procedure/audio_device.h"

// What the wizard asks of the computer: the audio outputs, the drives, and the probe. The
// program uses the system itself; window tests give a machine of their own. Main thread.
namespace sonnarius::app {

class Machine {
public:
    virtual ~Machine() = default;
    virtual std::vector<procedure::AudioDevice> audioDevices() = 0;
    virtual std::vector<DriveEntry> drives() = 0;
    virtual SystemInfo probeSystem(const std::filesystem::path& path) = 0;
    virtual void probeDisk(const std::filesystem::path& path, SystemInfo& system) = 0;
    virtual PowerState probePower() = 0;
    // Whether the test's audio threads can run in a real-time class with `device` (null: none is
    // chosen); a machine that cannot tell leaves it unknown.
    virtual procedure::RealtimeState probeRealtime(const procedure::AudioDevice* /*device*/) { return {}; }
    // The period a JACK server `device` runs at now, in frames; 0 for another device or when the
    // server cannot be asked.
    virtual std::uint32_t serverPeriod(const procedure::AudioDevice* /*device*/) { return 0; }
};

// The computer the launcher runs on.
class ThisMachine final : public Machine {
public:
    std::vector<procedure::AudioDevice> audioDevices() override;
    std::vector<DriveEntry> drives() override;
    SystemInfo probeSystem(const std::filesystem::path& path) override { return app::probeSystem(path); }
    void probeDisk(const std::filesystem::path& path, SystemInfo& system) override { app::probeDisk(path, system); }
    PowerState probePower() override { return app::probePower(); }
    procedure::RealtimeState probeRealtime(const procedure::AudioDevice* device) override;
    std::uint32_t serverPeriod(const procedure::AudioDevice* device) override;
};

}  // namespace sonnarius::app
