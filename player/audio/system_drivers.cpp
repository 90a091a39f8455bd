#include "player/audio/system_drivers.h"

#include "platform/alsa_pcm.h"
#include "platform/jack_client.h"
#include "player/audio/alsa_callback_driver.h"
#include "player/audio/jack_driver.h"

namespace sonnarius::audio {

std::vector<EnumeratedDriver> driverEntries(bool jackServerRunning, const std::vector<std::string>& alsaPlaybackPcms) {
    std::vector<EnumeratedDriver> entries;
    if (jackServerRunning) entries.push_back({"JACK", kJackDriverId, std::string("JACK"), true});
    for (const std::string& pcm : alsaPlaybackPcms) {
        if (pcm.empty()) continue;
        entries.push_back({kAlsaDriverPrefix + pcm, kAlsaDriverId, std::nullopt, true});
    }
    return entries;
}

std::vector<EnumeratedDriver> SystemDriverEnumeration::enumerate() {
    return driverEntries(platform::JackClient::serverRunning(), platform::AlsaPcm::playbackDevices());
}

DriverError SystemDriverFactory::create(const std::string& id, const std::string& keyName,
                                        std::unique_ptr<AudioDriver>& out) {
    if (id == kJackDriverId) {
        out = std::make_unique<JackDriver>();
        return kDriverOk;
    }
    const std::string prefix = kAlsaDriverPrefix;
    if (id == kAlsaDriverId && keyName.size() > prefix.size() && keyName.compare(0, prefix.size(), prefix) == 0) {
        AlsaDriverConfig config;
        config.pcmName = keyName.substr(prefix.size());
        out = std::make_unique<AlsaCallbackDriver>(std::move(config));
        return kDriverOk;
    }
    return kDriverNotPresent;
}

}  // namespace sonnarius::audio
