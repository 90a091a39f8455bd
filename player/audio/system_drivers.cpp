/*
 * Builds the driver list from a running JACK server and the ALSA playback PCMs, creates the driver
 * an entry names, and words the reasons when a driver, rate or period cannot be had. enumerate()
 * looks for the server and keeps the outcome; missingReason() answers from what was kept, so it
 * describes the last enumeration and not the present moment. The key name carries the choice of
 * device from the list to create() and the refusal texts, which tell an ALSA device by its "ALSA:"
 * prefix and take the rest as the PCM name.
 */
#include "player/audio/system_drivers.h"
#include "common/shown_name.h"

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
        // An empty name would give the bare key "ALSA:", which create() turns down.
        if (pcm.empty()) continue;
        entries.push_back({kAlsaDriverPrefix + pcm, kAlsaDriverId, std::nullopt, true});
    }
    std::string wanted = asked;
    // Listed keys carry no "asio:", so it is dropped before comparing: "asio:ALSA:hw:0" becomes
    // "ALSA:hw:0". Searching from position 0 only matches it at the very start.
    if (wanted.rfind("asio:", 0) == 0) wanted.erase(0, 5);
    const std::string prefix = kAlsaDriverPrefix;
    // Without this test a PCM that is both listed and asked for would appear twice.
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [&](const EnumeratedDriver& e) { return e.keyName == wanted; });
    if (wanted.size() > prefix.size() && wanted.compare(0, prefix.size(), prefix) == 0 && !listed)
        entries.push_back({wanted, kAlsaDriverId, std::nullopt, true});
    return entries;
}

JackServerName JackServerName::current() {
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    // A variable that is set but empty counts as not set, so the texts then name no server and the
    // example command has no -n.
    return {platform::JackClient::serverName(), named != nullptr && *named != '\0'};
}

namespace {
// "jackd -n x -d alsa …": the command that starts the server this process looks for, at the
// run's rate and period.
std::string jackdCommand(const JackServerName& server, const char* backEnd, const JackServerRun& run) {
    const std::int64_t rate = run.rate > 0 ? run.rate : 48000;
    const std::int64_t period = run.period > 0 ? run.period : 256;
    // The order matters to jackd: -n is the server's own option and stands before -d, while what
    // follows the back end's name (-r, -p) goes to the back end. With rate 44100, period 0 and no
    // named server this gives "jackd -d alsa -r 44100 -p 256".
    return std::string("jackd ") + (server.fromEnvironment ? "-n " + server.name + " " : std::string()) + "-d " +
           backEnd + " -r " + std::to_string(rate) + " -p " + std::to_string(period);
}
// Stops before the verb, because the callers go on differently: "runs; ..." when none was found,
// "runs any more ..." when it was lost.
std::string serverWords(const JackServerName& server) {
    return server.fromEnvironment ? "no JACK server named \"" + server.name + "\" (JACK_DEFAULT_SERVER)"
                                  : std::string("no JACK server");
}
std::string howToStart(const JackServerName& server, const JackServerRun& run) {
    return "the player joins a running server and never starts one: start it first, for example \"" +
           jackdCommand(server, "alsa", run) + "\" (\"" + jackdCommand(server, "dummy", run) +
           "\" without a sound card)";
}
}  // namespace

std::string jackServerMissingText(const JackServerName& server, const JackServerRun& run) {
    return serverWords(server) + " runs; " + howToStart(server, run);
}

std::string jackServerUnaskedText(const std::string& why) { return "the JACK server could not be asked: " + why; }

std::string jackServerLostText(const JackServerName& server) {
    return "the audio server stopped: " + serverWords(server) + " runs any more (it ran when the player started)";
}

std::string deviceRateRefusal(const std::string& driverName, std::int64_t organRate, std::int64_t deviceRate,
                              std::int64_t period) {
    const std::string prefix = kAlsaDriverPrefix;
    // The suggested command takes the organ's rate, not the device's, since the server has to
    // change to suit the organ. The server's name is read again here because the caller passes
    // only the driver's name.
    if (driverName == "JACK")
        return "the JACK server runs at " + std::to_string(deviceRate) + " Hz; the organ needs " +
               std::to_string(organRate) + " Hz (start the server at " + std::to_string(organRate) +
               " Hz, for example \"" + jackdCommand(JackServerName::current(), "alsa", {organRate, period}) + "\")";
    if (driverName.compare(0, prefix.size(), prefix) == 0)
        return "the ALSA device " + shownName(driverName.substr(prefix.size())) + " cannot play at the organ's " +
               std::to_string(organRate) +
               " Hz without conversion (the asio output converts nothing; the wasapi "
               "output in shared mode does)";
    return "ASIO sample rate unavailable: organ=" + std::to_string(organRate) + " device=" + std::to_string(deviceRate);
}

std::string devicePeriodRefusal(const std::string& driverName, std::int64_t asked, std::int64_t minimum,
                                std::int64_t maximum, std::int64_t preferred, std::int64_t granularity) {
    const std::string prefix = kAlsaDriverPrefix;
    const std::string n = std::to_string(asked);
    // Bounds that differ mean the server accepts a range, so the range is quoted and no restart is
    // advised.
    if (driverName == "JACK" && minimum != maximum)  // a load-test host may set the server's period
        return "the JACK server takes periods of " + std::to_string(minimum) + " to " + std::to_string(maximum) +
               " frames; asioframes=" + n + " asks for " + n;
    // Equal bounds mean one fixed period: `preferred` is quoted as the one the server runs at, and
    // the advice is to restart it with the period asked for or to follow it.
    if (driverName == "JACK")
        return "the JACK server runs at a period of " + std::to_string(preferred) + " frames; asioframes=" + n +
               " asks for " + n + " (start the server with -p " + n +
               ", or give asioframes=auto to play at the server's period)";
    if (driverName.compare(0, prefix.size(), prefix) == 0)
        return "the ALSA device " + shownName(driverName.substr(prefix.size())) + " takes periods of " + std::to_string(minimum) +
               " to " + std::to_string(maximum) + " frames; asioframes=" + n + " asks for " + n +
               " (give one inside them, or asioframes=auto)";
    return "ASIO: requested " + n + " frames are not supported by driver (min=" + std::to_string(minimum) +
           ", max=" + std::to_string(maximum) + ", preferred=" + std::to_string(preferred) +
           ", granularity=" + std::to_string(granularity) +
           "). Configure 256 frames in the audio interface's control panel and restart the player, or use "
           "asioframes=auto explicitly for a non-comparable test.";
}

std::vector<EnumeratedDriver> SystemDriverEnumeration::enumerate() {
    const platform::JackServerLook look = platform::JackClient::lookForServer();
    jackServerRunning_ = look.running;
    // One look has three outcomes: running, none runs, or could not be asked. Only the last leaves
    // a reason here, which keeps missingReason() from claiming that no server runs when that is
    // not known.
    jackUnasked_ = look.running || look.why == platform::kNoServerRuns ? std::string() : look.why;
    return driverEntries(jackServerRunning_, platform::AlsaPcm::playbackDevices(), asked_);
}

std::string SystemDriverEnumeration::missingReason(const std::string& name) const {
    // Empty for other drivers and for a JACK server found by the last look. Before the first
    // enumerate() both kept fields are at their defaults, so "JACK" is reported as not running.
    if (name != "JACK" || jackServerRunning_) return {};
    // A server that could not be asked is no server that does not run.
    if (!jackUnasked_.empty()) return jackServerUnaskedText(jackUnasked_);
    return jackServerMissingText(JackServerName::current(), run_);
}

// `out` is set only when kDriverOk is returned; otherwise it keeps what it held. The JACK branch
// goes by the id alone and ignores `keyName`.
DriverError SystemDriverFactory::create(const std::string& id, const std::string& keyName,
                                        std::unique_ptr<AudioDriver>& out) {
    if (id == kJackDriverId) {
        out = std::make_unique<JackDriver>("Sonnarius", jackPeriod_);
        return kDriverOk;
    }
    const std::string prefix = kAlsaDriverPrefix;
    // The id and the prefix must both match, with at least one character after the prefix:
    // "ALSA:hw:0,0" gives the PCM name "hw:0,0".
    if (id == kAlsaDriverId && keyName.size() > prefix.size() && keyName.compare(0, prefix.size(), prefix) == 0) {
        AlsaDriverConfig config;
        config.pcmName = keyName.substr(prefix.size());
        out = std::make_unique<AlsaCallbackDriver>(std::move(config));
        return kDriverOk;
    }
    return kDriverNotPresent;
}

}  // namespace sonnarius::audio
