/*
 * Builds the launcher's list of audio outputs and turns it into text. listAudioDevices gathers
 * what the machine shows, a JACK server it can join and the ALSA playback PCMs, and hands both to
 * audioDevicesFrom, which alone decides names, default and order. That split lets the ordering be
 * tried without sound hardware. The text functions keep the order they are given.
 */
#include "launcher/app/audio_devices.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/alsa_pcm.h"
#include "platform/output_failures.h"
#include "platform/stream_or_file.h"
#include "platform/jack_client.h"

namespace sonnarius::app {
namespace {

bool lessIgnoringCase(const std::string& a, const std::string& b) {
    // std::tolower is defined only for unsigned char values and EOF, so the bytes of a UTF-8 name,
    // which may be negative as char, are cast first.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<JackServerSeen> seeJackServer() {
    // Joining is the only reliable sign that a server runs; the client never starts one.
    platform::JackOpenResult opened = platform::JackClient::open("SonnariusPerfTest-list");
    if (!opened.client) return std::nullopt;
    JackServerSeen seen;
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    // An unset and an empty variable both give the name "default".
    seen.server = name != nullptr && *name != '\0' ? name : "default";
    seen.ports = opened.client->physicalPlaybackPorts();
    return seen;
}

}  // namespace

std::vector<AudioDevice> audioDevicesFrom(const std::optional<JackServerSeen>& jack, const std::vector<PcmSeen>& pcms) {
    std::vector<AudioDevice> devices;
    if (jack) {
        AudioDevice device;
        device.api = procedure::kApiDriver;
        device.id = "JACK";
        device.name = jack->server;
        if (!jack->ports.empty()) {
            device.name += " (";
            // A server "default" with the ports "system:playback_1" and "system:playback_2" is
            // named "default (system:playback_1, system:playback_2)".
            for (std::size_t i = 0; i < jack->ports.size(); ++i) device.name += (i ? ", " : "") + jack->ports[i];
            device.name += ")";
        }
        devices.push_back(std::move(device));
    }
    // The PCMs are sorted in a list of their own, so the JACK entry stays first whatever its name.
    std::vector<AudioDevice> outputs;
    for (const PcmSeen& pcm : pcms) {
        if (pcm.name.empty()) continue;
        AudioDevice device;
        device.api = procedure::kApiPcm;
        device.id = pcm.name;
        // The description "USB Audio" and the name "hw:1" give "USB Audio (hw:1)"; the id keeps
        // the bare name.
        device.name = pcm.description.empty() ? pcm.name : pcm.description + " (" + pcm.name + ")";
        device.isDefault = pcm.name == "default";
        outputs.push_back(std::move(device));
    }
    std::stable_sort(outputs.begin(), outputs.end(), [](const AudioDevice& a, const AudioDevice& b) {
        // The default goes ahead of the alphabet; names that differ only in case keep the order
        // they came in, as the sort is stable.
        if (a.isDefault != b.isDefault) return a.isDefault;
        return lessIgnoringCase(a.name, b.name);
    });
    devices.insert(devices.end(), outputs.begin(), outputs.end());
    return devices;
}

std::vector<AudioDevice> listAudioDevices() {
    std::vector<PcmSeen> pcms;
    for (auto& pcm : platform::AlsaPcm::describedPlaybackDevices()) pcms.push_back({pcm.name, pcm.description});
    return audioDevicesFrom(seeJackServer(), pcms);
}

std::string deviceListText(const std::vector<AudioDevice>& devices) {
    std::string text;
    for (const AudioDevice& device : devices) {
        text += procedure::deviceLabel(device);
        if (device.isDefault) text += "  [default]";
        text += "  | id " + device.id + "\r\n";
    }
    return text;
}

std::string writeDeviceList(const std::filesystem::path& path, const std::vector<AudioDevice>& devices) {
    // "/dev/stdout" into a pipe, a FIFO or the terminal get the list as it is; a file is replaced.
    // A list not written is said and fails the run.
    return platform::reportIfFailed("device list", path, platform::writeFileOrStream(path, deviceListText(devices)));
}

}  // namespace sonnarius::app
