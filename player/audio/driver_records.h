#pragma once
#include <array>
#include <cstdint>

// The records and numbers of the player's own audio driver interface: a driver renders through
// two buffer halves per output channel and calls the host once per half on its own thread.
namespace sonnarius::audio {

using DriverError = std::int32_t;

inline constexpr DriverError kDriverOk = 0;
inline constexpr DriverError kDriverSuccess = 0x3F4847A0;  // "a yes/no question answered yes"
inline constexpr DriverError kDriverNotPresent = -1000;    // no driver loaded
inline constexpr DriverError kDriverHardwareMalfunction = -999;
inline constexpr DriverError kDriverInvalidParameter = -998;
inline constexpr DriverError kDriverInvalidMode = -997;
inline constexpr DriverError kDriverNoClock = -995;  // the rate cannot be used
inline constexpr DriverError kDriverNoMemory = -994;

// The driver list's own answers.
inline constexpr DriverError kListInvalidParameter = -5001;
inline constexpr DriverError kListDriverAlreadyOpen = -5002;
inline constexpr DriverError kListNoSuchDriver = -5003;

// Sample types of a channel.
inline constexpr std::int32_t kSampleInt16 = 16;    // signed 16-bit, little endian
inline constexpr std::int32_t kSampleInt24 = 17;    // signed 24-bit packed in three bytes, little endian
inline constexpr std::int32_t kSampleInt32 = 18;    // signed 32-bit, little endian
inline constexpr std::int32_t kSampleFloat32 = 19;  // 32-bit float, little endian

inline constexpr int kSampleTypeBytes(std::int32_t type) {
    return type == kSampleInt16 ? 2 : type == kSampleInt24 ? 3 : 4;
}

struct DriverInfo {
    std::int32_t driverVersion = 0;  // in: the host's interface version (2); out: the driver's
    std::array<char, 32> name{};
    std::array<char, 124> errorMessage{};
    void* sysRef = nullptr;
};

struct ChannelInfo {
    std::int32_t channel = 0;
    bool isInput = false;
    bool isActive = false;
    std::int32_t channelGroup = 0;
    std::int32_t type = 0;
    std::array<char, 32> name{};
};

struct BufferInfo {
    bool isInput = false;
    std::int32_t channelNum = 0;
    void* buffers[2] = {nullptr, nullptr};  // the two halves, filled by the driver
};

// What a driver reports with each half.
struct TimeInfo {
    std::uint32_t flags = 0;  // kTimeInfo* bits
    std::uint64_t samplePosition = 0;
    std::uint64_t systemTimeNs = 0;
};
inline constexpr std::uint32_t kTimeInfoSystemTimeValid = 1u << 0;
inline constexpr std::uint32_t kTimeInfoSamplePositionValid = 1u << 1;

// Message selectors a driver sends to the host.
inline constexpr std::int32_t kMessageSelectorSupported = 1;
inline constexpr std::int32_t kMessageEngineVersion = 2;
inline constexpr std::int32_t kMessageResetRequest = 3;
inline constexpr std::int32_t kMessageBufferSizeChange = 4;
inline constexpr std::int32_t kMessageSupportsTimeInfo = 7;

// The host side a driver calls. Unlike a plain table of function pointers the object carries its
// own context, so the host needs no process-wide pointer to find the open output.
class DriverCallbacks {
public:
    virtual ~DriverCallbacks() = default;
    // The driver's thread, once per half: the host fills the half before it returns.
    virtual void bufferSwitch(std::int32_t halfIndex, bool directProcess) noexcept = 0;
    virtual void sampleRateDidChange(double rate) noexcept = 0;
    virtual std::int32_t driverMessage(std::int32_t selector, std::int32_t value) noexcept = 0;
    virtual void bufferSwitchTimeInfo(const TimeInfo& time, std::int32_t halfIndex, bool directProcess) noexcept = 0;
};

}  // namespace sonnarius::audio
