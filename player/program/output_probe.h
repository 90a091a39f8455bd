#pragma once
#include <string>
#include <vector>

#include "player/program/run_options.h"

// The output the command line names, looked for before the organ loads: a JACK server that does
// not run or an ALSA device that does not open refuses the start at once, not after every
// recording has loaded. Main thread, before the audio worker starts.
namespace sonnarius::program {

struct OutputProbe {
    // Empty: the output is there as far as can be told before loading (its rate and period are
    // only known once the organ is loaded).
    std::string refusal;
    // The driver of the `asio` output, as the name or the index chose it ("JACK", "ALSA:hw:0"):
    // the output opens this one after loading, whatever the list holds then.
    std::string driverName;
    bool jackServer = false;  // the `asio` output goes through JACK, whose server ran at the start
};

// What the probe asks of the machine; tests give their own.
class OutputSystem {
public:
    virtual ~OutputSystem() = default;
    virtual bool jackServerRunning() = 0;
    virtual std::string jackServerMissing() = 0;  // jackServerMissingText for this process's server
    virtual std::vector<std::string> alsaPlaybackPcms() = 0;
    // Empty when the PCM opens (it is closed again at once), else ALSA's words ("ALSA device x
    // cannot be opened (No such file or directory)"). `direct`: without ALSA's conversions.
    virtual std::string openAlsaPcm(const std::string& name, bool direct) = 0;
};

class SystemOutputs final : public OutputSystem {
public:
    bool jackServerRunning() override;
    std::string jackServerMissing() override;
    std::vector<std::string> alsaPlaybackPcms() override;
    std::string openAlsaPcm(const std::string& name, bool direct) override;
};

// How a refusal names an ALSA output: the API word the command line gave and the back end behind
// it ("wasapi output (ALSA shared)", "mme output (ALSA 16-bit)", "asio output (ALSA:hw:0)").
std::string alsaOutputLabel(const RunOptions& o, const std::string& driverName = {});

OutputProbe probeOutput(const RunOptions& o, OutputSystem& system);

}  // namespace sonnarius::program
