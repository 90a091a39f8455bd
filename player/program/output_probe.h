#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/audio/system_drivers.h"
#include "player/program/run_options.h"

// The output the command line names, looked for before the organ loads: a JACK server that does
// not run, an ALSA device that does not open, or a device that cannot play the organ's rate or the
// asked period refuses the start at once, in the device's words, not after every recording has
// loaded. Main thread, before the audio worker starts.
namespace sonnarius::program {

struct OutputProbe {
    // Empty: the output is there and takes what can be known before loading.
    std::string refusal;
    // The driver of the `asio` output, as the name or the index chose it ("JACK", "ALSA:hw:0"):
    // the output opens this one after loading, whatever the list holds then.
    std::string driverName;
    bool jackServer = false;  // the `asio` output goes through JACK, whose server ran at the start
    // Where the sound goes when the command line did not name it (the `asio` output by its
    // index), or goes nowhere (ALSA's null device): for the terminal and the start log; empty
    // otherwise.
    std::string said;
};

// What the start knows of the output's device before loading.
struct OutputNeeds {
    std::uint32_t rate = 0;        // the organ's rate (0: not known, not checked)
    bool periodMayChange = false;  // a load-test host sets the JACK server's period itself
};

// A JACK server's rate and period, as a client reads them.
struct JackServerFormat {
    std::uint32_t rate = 0;
    std::uint32_t period = 0;
    std::uint32_t playbackPorts = 2;  // its physical playback ports, where the output connects
};

// What an ALSA PCM takes, as far as opening it tells.
struct AlsaPcmFacts {
    std::string openError;           // empty when it opened (it is closed again at once)
    bool rateSupported = true;       // the rate asked about
    bool stereoFormatAtRate = true;  // a stereo sample format the player writes, at that rate
    std::uint64_t periodMin = 0, periodMax = 0;
    std::uint32_t channelsMax = 2;
};

// What the probe asks of the machine; tests give their own.
class OutputSystem {
public:
    virtual ~OutputSystem() = default;
    virtual bool jackServerRunning() = 0;
    // jackServerMissingText for this process's server, its advice at the run's rate and period.
    virtual std::string jackServerMissing(const audio::JackServerRun& run) = 0;
    // The server's rate and period (a client opened and closed at once); nullopt when none answers.
    virtual std::optional<JackServerFormat> jackServerFormat() = 0;
    virtual std::vector<std::string> alsaPlaybackPcms() = 0;
    // Opens the PCM (`direct`: without ALSA's conversions) and asks it about `rate` (0: nothing):
    // the open's error in ALSA's words ("ALSA device x cannot be opened (No such file or
    // directory)"), else what it takes.
    virtual AlsaPcmFacts alsaPcm(const std::string& name, bool direct, std::uint32_t rate) = 0;
};

class SystemOutputs final : public OutputSystem {
public:
    bool jackServerRunning() override;
    std::string jackServerMissing(const audio::JackServerRun& run) override;
    std::optional<JackServerFormat> jackServerFormat() override;
    std::vector<std::string> alsaPlaybackPcms() override;
    AlsaPcmFacts alsaPcm(const std::string& name, bool direct, std::uint32_t rate) override;

private:
    // Why the last look could not ask the server (empty: it ran, or none answered).
    std::string unasked_;
};

// Where the `asio` output chosen by its index plays: "asio output: driver 0 of the list is
// ALSA:null, ALSA's null device: the sound goes nowhere (asiodriver=JACK or asiodriver=ALSA:<device>
// names where it goes; aplay -L lists the ALSA devices)".
std::string asioDriverChoiceText(std::int32_t index, const std::string& driverName);

// How a refusal names an ALSA output: the API word the command line gave and the back end behind
// it ("wasapi output (ALSA shared)", "mme output (ALSA 16-bit)", "asio output (ALSA:hw:0)").
std::string alsaOutputLabel(const RunOptions& o, const std::string& driverName = {});

OutputProbe probeOutput(const RunOptions& o, OutputSystem& system, const OutputNeeds& needs = {});

}  // namespace sonnarius::program
