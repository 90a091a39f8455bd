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

class SystemDriverEnumeration final : public DriverEnumeration {
public:
    explicit SystemDriverEnumeration(std::string asked = {}) : asked_(std::move(asked)) {}
    std::vector<EnumeratedDriver> enumerate() override;

private:
    std::string asked_;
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
