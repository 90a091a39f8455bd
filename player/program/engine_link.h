#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/mutex.h"
#include "platform/termination_signals.h"
#include "player/organ/organ.h"
#include "player/program/registration_aids_of_run.h"
#include "player/program/run_options.h"
#include "player/program/sampled_tremulants.h"
#include "player/registration/stored_profiles.h"

// How the main window reaches the running engine, and what a run shows on the main thread while
// the audio worker loads and plays. The worker attaches the engine once it is built and detaches
// it before the engine goes; the window works on it only under the link's lock, so it never
// touches an engine that is being destroyed.
namespace sonnarius::program {

class PlayerEngine;

// What the window shows of the loading once the engine runs.
struct LinkedRunFigures {
    // The startup cache as the loading's status line and start log said it (StartupCacheSession::
    // statusText: "loaded", "rebuilt (<why>)", "off (<why>)"), and its file's size (none when off).
    std::string startupCache = "off";
    std::optional<double> startupCacheGiB;
    double loadSeconds = 0.0;
};

class EngineLink {
public:
    // Audio worker: the engine plays from now on / goes after this returns.
    void attach(PlayerEngine& engine, const LinkedRunFigures& figures);
    void detach();

    // Window thread: runs `f(engine, figures)` while the engine is attached; false when none is.
    template <typename F>
    bool with(F&& f) {
        LockGuard lock(mutex_);
        if (engine_ == nullptr) return false;
        f(*engine_, figures_);
        return true;
    }
    // Whether an engine was attached at any time of the run (any thread).
    bool everAttached() const { return everAttached_.load(std::memory_order_acquire); }

private:
    Mutex mutex_;
    PlayerEngine* engine_ = nullptr;
    LinkedRunFigures figures_;
    std::atomic<bool> everAttached_{false};
};

// How the audio worker has finished.
struct WorkerEnd {
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};  // loading or playing failed (the status shows why)
};

// The main thread's side of a run with a window. Without one, the entry waits for the worker and
// turns SIGINT and SIGTERM into the end of the run.
class PlayerFace {
public:
    virtual ~PlayerFace() = default;
    // Main thread, once the organ project, its tremulants and the options are read and the organ
    // settings bound, before MIDI input opens and the audio worker starts.
    virtual void organReady(const organ::Organ& organ, const SampledTremulants& tremulants, const RunOptions& options,
                            RunState& state) = 0;
    // Main thread, before the audio worker starts: the aids the window posts to and reads. They
    // are not loaded yet (each says when it is), and live until after run() has returned, so the
    // window may keep them.
    virtual void aidsReady(const RegistrationAids& aids) { (void)aids; }
    // Main thread, after the run: the aids whose profiles the player stores now (those the person
    // chose to discard when the window closed are left out).
    virtual registration::ProfilesToStore profilesToStore() const { return {}; }
    // The MIDI input's description after it opened (main thread).
    virtual void midiOpened(const std::string& text) = 0;
    // Main thread: runs while the worker works; returns once the run's end is settled (the worker
    // finished, or the person closed the window, which clears the run flag). `signals` may be null.
    // `ending` is the rest of the run once run() returns (the worker joined, the aids stored, the
    // summary printed; it gives the exit code): a face that cannot return because its display was
    // lost runs it itself, and the process ends with its code.
    virtual void run(const WorkerEnd& worker, RunState& state, platform::TerminationSignals* signals,
                     const std::function<int()>& ending) = 0;
};

}  // namespace sonnarius::program
