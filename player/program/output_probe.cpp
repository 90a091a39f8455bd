/*
 * Turns the run options into an OutputProbe, in which a non-empty refusal stops the start. The
 * `asio` output is first matched against a list of drivers and then checked as a JACK server or an
 * ALSA PCM; the other outputs try to open their PCM by name. The probing functions reach the
 * machine through OutputSystem, and SystemOutputs answers by opening a client or a PCM for the
 * length of one question. jackServerRunning comes before jackServerMissing, which words its answer
 * from the reason the last look left in unasked_.
 */
#include "player/program/output_probe.h"
#include "common/shown_name.h"

#include <algorithm>

#include "platform/alsa_pcm.h"
#include "platform/jack_client.h"
#include "player/audio/audio_output.h"
#include "player/audio/jack_driver.h"
#include "player/audio/system_drivers.h"

namespace sonnarius::program {

bool SystemOutputs::jackServerRunning() {
    const platform::JackServerLook look = platform::JackClient::lookForServer();
    // Groups as (running or no server) ? empty : reason, so text stays only when the look failed
    // for some other cause. Each look overwrites it, so an old reason does not outlast a later
    // answer.
    unasked_ = look.running || look.why == platform::kNoServerRuns ? std::string() : look.why;
    return look.running;
}

std::string SystemOutputs::jackServerMissing(const audio::JackServerRun& run) {
    // A server that could not be asked is no server that does not run.
    if (!unasked_.empty()) return audio::jackServerUnaskedText(unasked_);
    return audio::jackServerMissingText(audio::JackServerName::current(), run);
}

std::optional<JackServerFormat> SystemOutputs::jackServerFormat() {
    // A name of this process's own: two players starting at once must not refuse each other.
    const platform::JackOpenResult opened =
        platform::JackClient::open(audio::processClientName("sonnarius-probe", platform::JackClient::nameLimit()));
    if (opened.client == nullptr) return std::nullopt;
    return JackServerFormat{opened.client->sampleRate(), opened.client->bufferSize(),
                            static_cast<std::uint32_t>(opened.client->physicalPlaybackPorts().size())};
}

std::vector<std::string> SystemOutputs::alsaPlaybackPcms() { return platform::AlsaPcm::playbackDevices(); }

AlsaPcmFacts SystemOutputs::alsaPcm(const std::string& name, bool direct, std::uint32_t rate) {
    AlsaPcmFacts facts;
    platform::PcmOpenResult opened = platform::AlsaPcm::open(name, direct);
    if (opened.pcm == nullptr) {
        // The other fields keep their defaults here (rate supported, two channels), so a caller
        // reads openError before it believes them.
        facts.openError = opened.error;
        return facts;
    }
    const platform::PcmLimits limits = opened.pcm->limits();
    facts.periodMin = limits.periodMin;
    facts.periodMax = limits.periodMax;
    facts.channelsMax = limits.channelsMax;
    // With rate 0 both answers keep their default of true, so an unknown rate refuses nothing.
    if (rate != 0) {
        facts.rateSupported = opened.pcm->supportsRate(rate);
        using platform::PcmSampleFormat;
        // The formats the outputs write, any of them.
        const PcmSampleFormat formats[] = {PcmSampleFormat::FloatLE, PcmSampleFormat::S32LE,
                                           PcmSampleFormat::S24Packed3LE, PcmSampleFormat::S16LE};
        facts.stereoFormatAtRate = std::any_of(std::begin(formats), std::end(formats),
                                               [&](PcmSampleFormat f) { return opened.pcm->supports(f, 2, rate); });
    }
    return facts;
}

namespace {

std::string wasapiMode(const RunOptions& o) {
    return o.wasapiMode == "exclusive" || o.wasapiMode == "shared" ? o.wasapiMode : "auto";
}

std::string alsaDevice(const RunOptions& o) { return o.audioDevice.empty() ? "default" : o.audioDevice; }

// ALSA's null device takes everything and plays nothing: said, so that a silent run is not a
// mystery.
constexpr const char* kNullDeviceWords = "ALSA's null device: the sound goes nowhere";
// Matches the bare PCM name: the driver prefix has to be cut off first, and a device of another
// name that leads to the null device is not recognised.
bool isNullDevice(const std::string& pcm) { return pcm == "null"; }

// The driver the `asio` output would take: by name (with or without "asio:") or by index, in
// the words the output itself refuses with.
OutputProbe chooseDriver(const RunOptions& o, OutputSystem& system, const OutputNeeds& needs) {
    OutputProbe probe;
    const bool jack = system.jackServerRunning();
    const std::vector<audio::EnumeratedDriver> entries =
        audio::driverEntries(jack, system.alsaPlaybackPcms(), o.asioDriverName);
    std::vector<std::string> names;
    // One name for each entry and in the same order, since asioDriverIndex counts into this
    // vector. An entry without a description goes by its key name.
    for (const audio::EnumeratedDriver& entry : entries) names.push_back(entry.description.value_or(entry.keyName));
    if (!o.asioDriverName.empty()) {
        std::string wanted = o.asioDriverName;
        // Cuts one leading prefix, in exactly this case: "asio:JACK" becomes "JACK" and
        // "asio:ALSA:hw:0" becomes "ALSA:hw:0".
        if (wanted.size() >= 5 && wanted.compare(0, 5, "asio:") == 0) wanted.erase(0, 5);
        if (std::find(names.begin(), names.end(), wanted) == names.end()) {
            probe.refusal = "Configured ASIO driver is not available: " + wanted;
            if (wanted == "JACK") probe.refusal += " (" + system.jackServerMissing({needs.rate, o.asioFrames}) + ")";
            return probe;
        }
        probe.driverName = wanted;
    } else if (names.empty()) {
        probe.refusal = "No ASIO driver found. Start a JACK server or connect an ALSA playback device.";
        return probe;
    } else if (o.asioDriverIndex < 0 || o.asioDriverIndex >= static_cast<std::int32_t>(names.size())) {
        // Indexes start at 0: with three names 0 to 2 pass, while -1 and 3 are refused. The sign
        // is tested here, before the cast to size_t below could turn -1 into a huge index.
        probe.refusal = "ASIO device index outside available range";
        return probe;
    } else {
        probe.driverName = names[static_cast<std::size_t>(o.asioDriverIndex)];
        // Chosen by its place in a list the user may never have seen: where the sound goes is said.
        probe.said = asioDriverChoiceText(o.asioDriverIndex, probe.driverName);
    }
    probe.jackServer = probe.driverName == "JACK";
    return probe;
}

// The JACK server's rate and period against the organ's and asioframes=, before loading.
void checkJackServer(const RunOptions& o, OutputSystem& system, const OutputNeeds& needs, OutputProbe& probe) {
    const std::optional<JackServerFormat> server = system.jackServerFormat();
    if (!server) return;  // gone since the list was made: the output's open says so
    // The tests run from ports to rate to period and the first that fails gives the refusal, so
    // one start reports one reason.
    if (server->playbackPorts < 2) {
        probe.refusal = "the JACK server has " + std::to_string(server->playbackPorts) +
                        (server->playbackPorts == 1 ? " playback port" : " playback ports") +
                        "; the player plays two, left and right (start the server on a stereo device)";
    } else if (needs.rate != 0 && server->rate != needs.rate) {
        probe.refusal = audio::deviceRateRefusal("JACK", needs.rate, server->rate, o.asioFrames);
    } else if (!needs.periodMayChange && o.asioFrames > 0 &&
               server->period != static_cast<std::uint32_t>(o.asioFrames)) {
        // asioframes=256 against a server at 1024 ends here; 0 or less asks for no period and
        // passes. The sign is tested before the cast, so a negative value is not compared as a
        // large unsigned one.
        probe.refusal =
            audio::devicePeriodRefusal("JACK", o.asioFrames, server->period, server->period, server->period, 0);
    }
}

// An ALSA callback driver's device: it opens, plays the organ's rate without conversion in a
// stereo format, and takes the period asioframes= asks for.
void checkAlsaDriver(const RunOptions& o, OutputSystem& system, const OutputNeeds& needs, OutputProbe& probe) {
    // probeOutput has checked the prefix, which substr relies on: a name shorter than it would
    // throw. "ALSA:hw:0" gives "hw:0".
    const std::string pcm = probe.driverName.substr(std::string(audio::kAlsaDriverPrefix).size());
    const AlsaPcmFacts facts = system.alsaPcm(pcm, true, needs.rate);
    const std::string label = alsaOutputLabel(o, probe.driverName) + ": ";
    if (!facts.openError.empty()) {
        probe.refusal = label + facts.openError;
    } else if (facts.channelsMax < 2) {
        probe.refusal = label + "the ALSA device " + shownName(pcm) + " plays " + std::to_string(facts.channelsMax) +
                        (facts.channelsMax == 1 ? " channel" : " channels") + "; the player plays two, left and right";
    } else if (!facts.rateSupported) {
        probe.refusal = label + audio::deviceRateRefusal(probe.driverName, needs.rate, 0, o.asioFrames);
    } else if (!facts.stereoFormatAtRate) {
        probe.refusal = label + "the ALSA device " + shownName(pcm) + " takes no stereo sample format at " +
                        std::to_string(needs.rate) + " Hz (the organ's rate)";
    } else if (o.asioFrames > 0 && facts.periodMax != 0 &&
               (static_cast<std::uint64_t>(o.asioFrames) < facts.periodMin ||
                static_cast<std::uint64_t>(o.asioFrames) > facts.periodMax)) {
        // Both bounds are allowed: with a range of 64 to 4096, 64 and 4096 pass and 32 is refused.
        // A periodMax of 0, the field's default, skips the test, and periodMayChange has no say
        // since it concerns the JACK server.
        probe.refusal = label + audio::devicePeriodRefusal(probe.driverName, o.asioFrames,
                                                           static_cast<std::int64_t>(facts.periodMin),
                                                           static_cast<std::int64_t>(facts.periodMax), 0, 0);
    }
    // A driver chosen by index already has its text, which names the null device itself, so this
    // serves the choice by name. A refused output gets no notice.
    if (probe.refusal.empty() && probe.said.empty() && isNullDevice(pcm))
        probe.said = alsaOutputLabel(o, probe.driverName) + ": " + kNullDeviceWords;
}

}  // namespace

std::string asioDriverChoiceText(std::int32_t index, const std::string& driverName) {
    std::string text = "asio output: driver " + std::to_string(index) + " of the list is " + driverName;
    const std::string prefix = audio::kAlsaDriverPrefix;
    // The prefix test guards the substr: "JACK" is shorter than the prefix and would make it
    // throw.
    if (driverName.compare(0, prefix.size(), prefix) == 0 && isNullDevice(driverName.substr(prefix.size())))
        text += std::string(", ") + kNullDeviceWords;
    return text +
           " (asiodriver=JACK or asiodriver=ALSA:<device> names where it goes; aplay -L lists the ALSA "
           "devices)";
}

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

OutputProbe probeOutput(const RunOptions& o, OutputSystem& system, const OutputNeeds& needs) {
    if (o.asio) {
        OutputProbe probe = chooseDriver(o, system, needs);
        // A refused choice leaves driverName empty, so the checks below would have no device to
        // ask.
        if (!probe.refusal.empty()) return probe;
        if (probe.jackServer) checkJackServer(o, system, needs, probe);
        const std::string prefix = audio::kAlsaDriverPrefix;
        if (probe.driverName.compare(0, prefix.size(), prefix) == 0) checkAlsaDriver(o, system, needs, probe);
        return probe;
    }
    OutputProbe probe;
    std::string error;
    std::string device = alsaDevice(o);
    if (o.outputApi == OutputApi::Wasapi) {
        const std::string mode = wasapiMode(o);
        // Exclusive plays without conversion, so it must take the organ's rate as it is; "auto"
        // falls back to the shared form as the output does.
        if (mode != "shared") {
            const AlsaPcmFacts exclusive = system.alsaPcm(device, true, needs.rate);
            error = exclusive.openError;
            if (error.empty() && (!exclusive.rateSupported || !exclusive.stereoFormatAtRate))
                error = "the ALSA device " + shownName(device) + " takes no stereo sample format at " +
                        std::to_string(needs.rate) +
                        " Hz (the organ's rate) without conversion (wasapimode=shared "
                        "converts it)";
        }
        // The shared result replaces the exclusive error: in auto mode, a device that refuses
        // 44100 Hz directly but opens shared leaves error empty and passes. If both fail, the
        // shared open's words are shown. The rate is passed as 0 because this form converts, so
        // there is nothing to ask.
        if (mode == "shared" || (mode == "auto" && !error.empty())) error = system.alsaPcm(device, false, 0).openError;
    } else if (o.outputApi == OutputApi::Mme) {
        // Only a first character that is a digit has the PCM list fetched: "1" does, "hw:1" does
        // not. The empty test comes first, so that [0] is a real character.
        const bool numbered = !o.audioDevice.empty() && o.audioDevice[0] >= '0' && o.audioDevice[0] <= '9';
        device = audio::mmeDeviceName(o.audioDevice, numbered ? system.alsaPlaybackPcms() : std::vector<std::string>{});
        error = system.alsaPcm(device, false, 0).openError;
    } else {
        error = system.alsaPcm(device, false, 0).openError;
    }
    if (!error.empty()) {
        probe.refusal = alsaOutputLabel(o) + ": " + error;
    } else if (isNullDevice(device)) {
        // Tests the device as resolved above, so a numbered choice that lands on the null device
        // is said too.
        probe.said = alsaOutputLabel(o) + ": " + kNullDeviceWords;
    }
    return probe;
}

}  // namespace sonnarius::program
