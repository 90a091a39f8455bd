#include "player/audio/system_drivers.h"

#include <algorithm>

#include "platform/alsa_pcm.h"
#include "platform/jack_client.h"
#include "player/audio/alsa_callback_driver.h"
#include "player/audio/jack_driver.h"

namespace sonnarius::audio {

std::vector<EnumeratedDriver> driverEntries(bool jackServerRunning, const std::vector<std::string>& alsaPlaybackPcms,
                                            const std::string& asked) {
    std::vector<EnumeratedDriver> entries;
    if (jackServerRunning) entries.push_back({"JACK", kJackDriverId, std::string("JACK"), true});
    for (const std::string& pcm : alsaPlaybackPcms) {
        if (pcm.empty()) continue;
        entries.push_back({kAlsaDriverPrefix + pcm, kAlsaDriverId, std::nullopt, true});
    }
    std::string wanted = asked;
    if (wanted.rfind("asio:", 0) == 0) wanted.erase(0, 5);
    const std::string prefix = kAlsaDriverPrefix;
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const EnumeratedDriver& e) { return e.keyName == wanted; });
    if (wanted.size() > prefix.size() && wanted.compare(0, prefix.size(), prefix) == 0 && !listed)
        entries.push_back({wanted, kAlsaDriverId, std::nullopt, true});
    return entries;
}

std::vector<EnumeratedDriver> SystemDriverEnumeration::enumerate() {
    return driverEntries(platform::JackClient::serverRunning(), platform::AlsaPcm::playbackDevices(), asked_);
}

DriverError SystemDriverFactory::create(const std::string& id, const std::string& keyName,
                                        std::unique_ptr<AudioDriver>& out) {
    if (id == kJackDriverId) {
        out = std::make_unique<JackDriver>("Sonnarius", jackPeriod_);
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
