#include "player/program/output_probe.h"

#include <algorithm>

#include "platform/alsa_pcm.h"
#include "platform/jack_client.h"
#include "player/audio/audio_output.h"
#include "player/audio/system_drivers.h"

namespace sonnarius::program {

bool SystemOutputs::jackServerRunning() { return platform::JackClient::serverRunning(); }

std::string SystemOutputs::jackServerMissing() {
    return audio::jackServerMissingText(audio::JackServerName::current());
}

std::vector<std::string> SystemOutputs::alsaPlaybackPcms() { return platform::AlsaPcm::playbackDevices(); }

std::string SystemOutputs::openAlsaPcm(const std::string& name, bool direct) {
    return platform::AlsaPcm::open(name, direct).error;
}

namespace {

std::string wasapiMode(const RunOptions& o) {
    return o.wasapiMode == "exclusive" || o.wasapiMode == "shared" ? o.wasapiMode : "auto";
}

std::string alsaDevice(const RunOptions& o) { return o.audioDevice.empty() ? "default" : o.audioDevice; }

// The driver the `asio` output would take: by name (with or without "asio:") or by index, in
// the words the output itself refuses with.
OutputProbe chooseDriver(const RunOptions& o, OutputSystem& system) {
    OutputProbe probe;
    const bool jack = system.jackServerRunning();
    const std::vector<audio::EnumeratedDriver> entries =
        audio::driverEntries(jack, system.alsaPlaybackPcms(), o.asioDriverName);
    std::vector<std::string> names;
    for (const audio::EnumeratedDriver& entry : entries) names.push_back(entry.description.value_or(entry.keyName));
    if (!o.asioDriverName.empty()) {
        std::string wanted = o.asioDriverName;
        if (wanted.size() >= 5 && wanted.compare(0, 5, "asio:") == 0) wanted.erase(0, 5);
        if (std::find(names.begin(), names.end(), wanted) == names.end()) {
            probe.refusal = "Configured ASIO driver is not available: " + wanted;
            if (wanted == "JACK") probe.refusal += " (" + system.jackServerMissing() + ")";
            return probe;
        }
        probe.driverName = wanted;
    } else if (names.empty()) {
        probe.refusal = "No ASIO driver found. Start a JACK server or connect an ALSA playback device.";
        return probe;
    } else if (o.asioDriverIndex < 0 || o.asioDriverIndex >= static_cast<std::int32_t>(names.size())) {
        probe.refusal = "ASIO device index outside available range";
        return probe;
    } else {
        probe.driverName = names[static_cast<std::size_t>(o.asioDriverIndex)];
    }
    probe.jackServer = probe.driverName == "JACK";
    return probe;
}

}  // namespace

std::string alsaOutputLabel(const RunOptions& o, const std::string& driverName) {
    if (o.asio) return "asio output (" + driverName + ")";
    if (o.outputApi == OutputApi::Wasapi) {
        const std::string mode = wasapiMode(o);
        if (mode == "auto") return "wasapi output (ALSA exclusive, else shared)";
        return audio::alsaOutputName(audio::kApiWasapi, mode == "exclusive");
    }
    if (o.outputApi == OutputApi::Mme) return audio::alsaOutputName(audio::kApiMme, false);
    return (o.outputApiWord.empty() ? std::string("wave-out") : o.outputApiWord) + " output (ALSA 16-bit)";
}

OutputProbe probeOutput(const RunOptions& o, OutputSystem& system) {
    if (o.asio) {
        OutputProbe probe = chooseDriver(o, system);
        const std::string prefix = audio::kAlsaDriverPrefix;
        if (probe.refusal.empty() && probe.driverName.compare(0, prefix.size(), prefix) == 0) {
            // The ALSA callback driver plays its PCM without ALSA's conversions.
            const std::string error = system.openAlsaPcm(probe.driverName.substr(prefix.size()), true);
            if (!error.empty()) probe.refusal = alsaOutputLabel(o, probe.driverName) + ": " + error;
        }
        return probe;
    }
    OutputProbe probe;
    std::string error;
    if (o.outputApi == OutputApi::Wasapi) {
        const std::string mode = wasapiMode(o);
        // Exclusive plays without conversion; "auto" falls back to the shared form as the output does.
        if (mode != "shared") error = system.openAlsaPcm(alsaDevice(o), true);
        if (mode == "shared" || (mode == "auto" && !error.empty())) error = system.openAlsaPcm(alsaDevice(o), false);
    } else if (o.outputApi == OutputApi::Mme) {
        const bool numbered = !o.audioDevice.empty() && o.audioDevice[0] >= '0' && o.audioDevice[0] <= '9';
        error = system.openAlsaPcm(
            audio::mmeDeviceName(o.audioDevice, numbered ? system.alsaPlaybackPcms() : std::vector<std::string>{}),
            false);
    } else {
        error = system.openAlsaPcm(alsaDevice(o), false);
    }
    if (!error.empty()) probe.refusal = alsaOutputLabel(o) + ": " + error;
    return probe;
}

}  // namespace sonnarius::program
