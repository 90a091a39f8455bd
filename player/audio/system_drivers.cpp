#include "player/audio/system_drivers.h"

#include <algorithm>
#include <cstdlib>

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

JackServerName JackServerName::current() {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    return {platform::JackClient::serverName(), named != nullptr && *named != '\0'};
}

namespace {
// "jackd -n x -d alsa …": the command that starts the server this process looks for.
std::string jackdCommand(const JackServerName& server, const char* backEnd) {
    return std::string("jackd ") + (server.fromEnvironment ? "-n " + server.name + " " : std::string()) + "-d " +
           backEnd + " -r 48000 -p 256";
}
std::string serverWords(const JackServerName& server) {
    return server.fromEnvironment ? "no JACK server named \"" + server.name + "\" (JACK_DEFAULT_SERVER)"
                                  : std::string("no JACK server");
}
std::string howToStart(const JackServerName& server) {
    return "the player joins a running server and never starts one: start it first, for example \"" +
           jackdCommand(server, "alsa") + "\" (\"" + jackdCommand(server, "dummy") + "\" without a sound card)";
}
}  // namespace

std::string jackServerMissingText(const JackServerName& server) {
    return serverWords(server) + " runs; " + howToStart(server);
}

std::string jackServerLostText(const JackServerName& server) {
    return "the audio server stopped: " + serverWords(server) + " runs any more (it ran when the player started)";
}

std::vector<EnumeratedDriver> SystemDriverEnumeration::enumerate() {
    jackServerRunning_ = platform::JackClient::serverRunning();
    return driverEntries(jackServerRunning_, platform::AlsaPcm::playbackDevices(), asked_);
}

std::string SystemDriverEnumeration::missingReason(const std::string& name) const {
    if (name != "JACK" || jackServerRunning_) return {};
    return jackServerMissingText(JackServerName::current());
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
