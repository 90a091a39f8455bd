#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "player/audio/block_source.h"

// The running player's output and the audio worker's supervision of it: one back end per run,
// started once, restarted only when the load-test series asks for another configuration, and
// stopped before anything it plays from goes away.
namespace sonnarius::program {

class PlayerOutput {
public:
    virtual ~PlayerOutput() = default;
    // Starts playing `source` in blocks of `frames` (below 1: the back end's own choice); returns
    // the back end's description. Throws with the back end's refusal.
    virtual std::string start(audio::BlockSource& source, std::int32_t frames) = 0;
    // Stops; no block is being played when it returns. Safe when not started.
    virtual void stop() = 0;
    virtual std::int32_t actualFrames() const = 0;
    // The driver output is only right with exactly the requested frames; the others always are.
    virtual bool requiresExactFrames() const = 0;
    // Why the output stopped playing on its own ("the audio server stopped"), empty while it
    // plays: the supervision loop ends the run with it. Audio worker thread.
    virtual std::string stoppedReason() const { return {}; }
    // Writes the status lines the output took while it played (PerfAudioOut.log of the ALSA
    // outputs), off its own thread. Audio worker thread.
    virtual void writeStatusLog() {}
    // Periods the device missed so far in this run, with their name on this back end: the JACK
    // server's "xruns" or ALSA's "underruns". Audio worker thread, also after stop().
    struct Dropouts {
        const char* name = "underruns";
        std::uint64_t count = 0;
        std::uint64_t lateOrSilentNs = 0;  // how long the output was late or silent (audio::OutputTiming)
    };
    virtual Dropouts dropouts() const { return {}; }
    // The period the device now runs at when it changed under the started output (a JACK server's,
    // changed from its control panel): until the output is started again it plays silence and asks
    // nothing of its source. 0 while unchanged. Audio worker thread.
    virtual std::int32_t changedPeriod() const { return 0; }
};

// What the load-test series asks of a run: render workers, a block size and (not 0) I/O workers.
struct SeriesConfiguration {
    std::uint32_t workers = 0;
    std::int32_t bufferFrames = 0;
    std::uint32_t ioWorkers = 0;
};

// The series' conductor as the supervision loop uses it; the player has none until the series
// runs are built, so the loop only ticks.
class SeriesConductor {
public:
    virtual ~SeriesConductor() = default;
    virtual bool takeConfiguration(SeriesConfiguration& out) = 0;
    virtual void setBlockTiming(std::uint64_t counterFrequency, std::int32_t frames, std::int32_t sampleRate) = 0;
    virtual void reportConfiguration(bool ok, const std::string& text) = 0;
    virtual void tick() = 0;
};

// The engine's worker counts as a reconfiguration changes them.
class RenderWorkerControl {
public:
    virtual ~RenderWorkerControl() = default;
    // Returns the count now active.
    virtual std::uint32_t setActiveWorkers(std::uint32_t workers) = 0;
    virtual void setActiveIoWorkers(std::uint32_t workers) = 0;
};

inline constexpr const char* kBufferSizeNotProvided = "driver did not provide the requested buffer size";

struct SupervisionSetup {
    std::atomic<bool>* run = nullptr;
    PlayerOutput* output = nullptr;
    audio::BlockSource* source = nullptr;
    SeriesConductor* conductor = nullptr;  // may be null
    RenderWorkerControl* workers = nullptr;
    std::int32_t sampleRate = 0;                          // the organ's (required)
    std::atomic<std::int32_t>* actualFrames = nullptr;    // published after every start
    std::atomic<std::uint32_t>* activeWorkers = nullptr;  // published after every change
    std::function<void()> wait;                           // one round's pause (25 ms); required
    std::function<void()> round;  // after each pause: logs, the end of a schedule (may clear run)
};

// Stops the output, changes the workers, starts it again with the asked buffer, tells the
// conductor the block timing and reports the result. An exception on the way is reported as not
// ok with its text; the loop goes on with whatever output state remains.
void reconfigureOutput(const SupervisionSetup& setup, const SeriesConfiguration& configuration);

// The loop of the audio worker while the run flag is set: pause, the round's duties, the
// conductor's configuration and tick.
void superviseOutput(const SupervisionSetup& setup);

// When the device's period changed under the output: stops it and starts it again at the
// device's own period and publishes the frames. Throws what the start threw.
struct FollowedPeriod {
    std::int32_t from = 0, to = 0;  // 0, 0: nothing changed
    std::string output;             // the restarted output's description
    // "the audio device's period changed from 256 to 512 frames; the output follows it: <output>"
    std::string text() const;
};
FollowedPeriod followChangedPeriod(const SupervisionSetup& setup);

}  // namespace sonnarius::program
