#pragma once
#include "player/audio/driver_catalogue.h"
#include "player/audio/jack_driver.h"

// What this machine offers: the JACK driver when libjack finds a running server, and one
// "ALSA:<pcm>" entry per playback PCM of the ALSA configuration.
namespace sonnarius::audio {

inline constexpr const char* kJackDriverId = "jack";
inline constexpr const char* kAlsaDriverId = "alsa";
inline constexpr const char* kAlsaDriverPrefix = "ALSA:";

// The catalogue entries for a JACK server's presence and a list of playback PCM names (a pure
// function, so the listing rules are testable without either). `asked`, the driver the command
// line names, joins the list when it is an "ALSA:<pcm>" the list lacks: ALSA opens more names
// than its hints list (a "file:" device, a PCM of the user's own configuration), and whether it
// opens is for the driver to find out.
std::vector<EnumeratedDriver> driverEntries(bool jackServerRunning, const std::vector<std::string>& alsaPlaybackPcms,
                                            const std::string& asked = {});

// The JACK server this process joins: the one JACK_DEFAULT_SERVER names, else "default".
struct JackServerName {
    std::string name;
    bool fromEnvironment = false;  // JACK_DEFAULT_SERVER named it
    static JackServerName current();
};

// Why the driver "JACK" is not there: which server no longer runs (or never ran), that the player
// joins a server and never starts one, and how to start one.
std::string jackServerMissingText(const JackServerName& server);
// A server that ran when the start looked and is gone now (stopped while the organ loaded):
// begins with "the audio server stopped", as the output's reason does when the server goes while
// it plays, so the load-test launcher knows it for a lost server.
std::string jackServerLostText(const JackServerName& server);

class SystemDriverEnumeration final : public DriverEnumeration {
public:
    explicit SystemDriverEnumeration(std::string asked = {}) : asked_(std::move(asked)) {}
    std::vector<EnumeratedDriver> enumerate() override;
    std::string missingReason(const std::string& name) const override;

private:
    std::string asked_;
    bool jackServerRunning_ = false;
};

class SystemDriverFactory final : public DriverFactory {
public:
    // `jackPeriod` says whether the JACK driver may change the server's period (the load-test host).
    explicit SystemDriverFactory(JackDriver::PeriodChange jackPeriod = JackDriver::PeriodChange::Refused)
        : jackPeriod_(jackPeriod) {}
    DriverError create(const std::string& id, const std::string& keyName, std::unique_ptr<AudioDriver>& out) override;

private:
    JackDriver::PeriodChange jackPeriod_;
};

}  // namespace sonnarius::audio
