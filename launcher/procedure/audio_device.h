#pragma once
#include <cstdint>
#include <string>

// One audio output the launcher offers for a load test. The application lists them; the engine
// executor receives the chosen one. A plain value: copied freely between threads.
namespace sonnarius::procedure {

// The output role, as the player's API words name it: 0 the low-latency driver interface ("asio":
// a JACK server), 1 an ALSA PCM ("wasapi"), 2 the 16-bit ALSA path ("mme", never listed).
inline constexpr std::int32_t kApiDriver = 0;
inline constexpr std::int32_t kApiPcm = 1;
inline constexpr std::int32_t kApiPcm16 = 2;

struct AudioDevice {
    std::int32_t api = kApiDriver;
    std::string id;    // the driver's name ("JACK") or the PCM name ("hw:CARD=PCH,DEV=0")
    std::string name;  // what the user reads
    bool isDefault = false;  // the system's default PCM; always false for the driver
};

// The device line: what the device list shows, the settings keep and the report names as the
// driver: the back end's word ("JACK", "ALSA", "ALSA 16-bit"; "?" for another value), ": ", name.
inline std::string deviceLabel(const AudioDevice& device) {
    const char* word = device.api == kApiDriver ? "JACK"
                       : device.api == kApiPcm  ? "ALSA"
                       : device.api == kApiPcm16 ? "ALSA 16-bit"
                                                 : "?";
    return std::string(word) + ": " + device.name;
}

}  // namespace sonnarius::procedure
