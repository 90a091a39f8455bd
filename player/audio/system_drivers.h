#pragma once
#include <cstdint>
#include <string>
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

// What a JACK server must run at for this run: the organ's rate and the period asioframes= asks
// for. Every piece of advice to start a server names them, so that following it gives a server the
// run takes (0: not known; the advice then names 48000 Hz and 256 frames, the usual).
struct JackServerRun {
    std::int64_t rate = 0;
    std::int64_t period = 0;
};

// Why the driver "JACK" is not there: which server no longer runs (or never ran), that the player
// joins a server and never starts one, and how to start one at the run's rate and period.
std::string jackServerMissingText(const JackServerName& server, const JackServerRun& run);
// A server that could not be asked, with why (platform::JackServerLook): "the JACK server could not
// be asked: <why>", never that none runs.
std::string jackServerUnaskedText(const std::string& why);
// A server that ran when the start looked and is gone now (stopped while the organ loaded):
// begins with "the audio server stopped", as the output's reason does when the server goes while
// it plays, so the load-test launcher knows it for a lost server.
std::string jackServerLostText(const JackServerName& server);

// Why the output's device cannot play the organ, in the words of the device it chose: the JACK
// server's, an ALSA device's ("ALSA:<pcm>"), else the driver interface's own. Said before the
// organ loads when the start can tell, and by the output's open when the device changed since.
// "the JACK server runs at 44100 Hz; the organ needs 48000 Hz (start the server at 48000 Hz, for
// example "jackd -d alsa -r 48000 -p 256")", the example at the period the run asks for
// (`period`; 0: the usual 256).
std::string deviceRateRefusal(const std::string& driverName, std::int64_t organRate, std::int64_t deviceRate,
                              std::int64_t period);
// The device does not run at, or take, the period asioframes= asks for: "the JACK server runs at a
// period of 512 frames; asioframes=256 asks for 256 (start the server with -p 256, or give
// asioframes=auto to play at the server's period)"; an ALSA device names the periods it takes.
std::string devicePeriodRefusal(const std::string& driverName, std::int64_t asked, std::int64_t minimum,
                                std::int64_t maximum, std::int64_t preferred, std::int64_t granularity);

class SystemDriverEnumeration final : public DriverEnumeration {
public:
    explicit SystemDriverEnumeration(std::string asked = {}) : asked_(std::move(asked)) {}
    // The run a missing JACK server's advice names (its rate and period).
    void setRun(JackServerRun run) { run_ = run; }
    std::vector<EnumeratedDriver> enumerate() override;
    std::string missingReason(const std::string& name) const override;

private:
    std::string asked_;
    JackServerRun run_;
    bool jackServerRunning_ = false;
    // Why the last look could not ask the server (empty: it ran, or none answered).
    std::string jackUnasked_;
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
