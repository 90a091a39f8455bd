#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/procedure/audio_device.h"

// The audio outputs the player can drive in a load test: a running JACK server (the low-latency
// driver) first, then the ALSA playback PCMs with the system's default first. The launcher only
// lists them; it never starts a server or opens a PCM. Main thread.
namespace sonnarius::app {

using procedure::AudioDevice;

struct JackServerSeen {
    std::string server;              // "default" or the JACK_DEFAULT_SERVER name
    std::vector<std::string> ports;  // its physical playback ports
};

struct PcmSeen {
    std::string name;         // the PCM's name, which the player opens
    std::string description;  // first line of its description, possibly empty
};

// The list from what was seen: a pure function of its inputs. PCMs without a description show
// their name; the "default" PCM is the default.
std::vector<AudioDevice> audioDevicesFrom(const std::optional<JackServerSeen>& jack, const std::vector<PcmSeen>& pcms);

// What this machine offers now.
std::vector<AudioDevice> listAudioDevices();

// The device-list file: per device its device line, "  [default]" for the default, "  | id " and the
// id, each line ended by CR LF, in UTF-8.
std::string deviceListText(const std::vector<AudioDevice>& devices);

// Writes the list to `path`: a file is replaced (a failed write leaves an earlier file as it was),
// a pipe or the terminal ("/dev/stdout") gets it as it is. The empty string on success, else the
// reason naming the file.
std::string writeDeviceList(const std::filesystem::path& path, const std::vector<AudioDevice>& devices);

}  // namespace sonnarius::app
