#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/audio/block_source.h"
#include "player/engine/voice/voice_start_sections.h"
#include "player/logic/logic_bridge.h"
#include "player/logic/logic_runtime.h"
#include "player/measure/callback_telemetry.h"
#include "player/measure/conductor.h"
#include "player/measure/cpu_load.h"
#include "player/measure/thread_sampler.h"
#include "player/measure/thread_sampler_report.h"
#include "player/notes/note_routes.h"

// The player as a load-test host: the series conductor of the plan, the telemetry of every
// callback, the block source the outputs play (the engine's, measured), and the key load the
// engine's block runs before its logic. The player's entry makes one when
// SONNARIUS_REFERENCE_IXTAL names a plan.
namespace sonnarius::measure {

// The organ logic's key input for one block: "manual_<m>_key_<note>.down", the manual's number
// as its name, velocity 100 for a press and 0 for a release, stamped with the block's logic time.
// A press is counted first. Output thread, inside the block; nothing thrown or allocated.
class LogicKeySink final : public KeyEventSink {
public:
    // `profile` (may be null): the key transaction is timed as the logic batch while it is on.
    LogicKeySink(logic::LogicRuntime& runtime, std::uint64_t timeUs, std::atomic<std::uint64_t>& noteOns,
                 logic::NoteStartProfile* profile = nullptr)
        : runtime_(runtime), timeUs_(timeUs), noteOns_(noteOns), profile_(profile) {}
    void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept override;
    std::int32_t events() const { return events_; }
    std::int32_t refused() const { return refused_; }

private:
    logic::LogicRuntime& runtime_;
    std::uint64_t timeUs_;
    std::atomic<std::uint64_t>& noteOns_;
    logic::NoteStartProfile* profile_;
    std::int32_t events_ = 0;
    std::int32_t refused_ = 0;
};

// The engine's harness step: once per block, before the block's logic, the conductor's playback
// driver presses and releases keys. Output thread.
class SeriesKeyLoad final : public logic::BlockLogicSources {
public:
    SeriesKeyLoad(Conductor& conductor, std::uint32_t sampleRate, logic::NoteStartProfile* profile = nullptr)
        : conductor_(conductor), sampleRate_(sampleRate), profile_(profile) {}
    // Before the engine renders the block: its length.
    void setBlockFrames(std::uint64_t frames) noexcept { frames_ = frames; }
    // Before the engine renders the block: its callback's entry on the series clock.
    void setBlockEntry(std::int64_t entryNs) noexcept { entryNs_ = entryNs; }
    // True asks the bridge for a commit: keys moved.
    bool runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) override;
    std::atomic<std::uint64_t>& noteOns() { return noteOns_; }

private:
    Conductor& conductor_;
    std::uint32_t sampleRate_;
    logic::NoteStartProfile* profile_;
    std::uint64_t frames_ = 0;
    std::int64_t entryNs_ = Conductor::kNoBlockEntry;
    std::atomic<std::uint64_t> noteOns_{0};
};

// What the outputs play in host mode: the engine's blocks, each timed from its entry (after the
// back end's wait for device space) until its record is queued, its samples hashed before any
// conversion or muting. A block that throws is recorded as failed (and not queued) and the
// exception goes on to the back end, which plays silence. Output thread.
class MeasuredBlockSource final : public audio::BlockSource {
public:
    MeasuredBlockSource(audio::BlockSource& inner, Conductor& conductor, CallbackTelemetry& telemetry,
                        SeriesKeyLoad& keys, const SeriesClock* clock = nullptr);
    void render(std::uint64_t frames, float* const* outs) override { renderAt(frames, outs, {}); }
    void renderAt(std::uint64_t frames, float* const* outs, const audio::BlockTime& time) override;
    // The kernel id of the thread that ran the last block (0 before the first), for the profiler.
    const std::atomic<std::int32_t>& callbackThread() const { return callbackThread_; }

private:
    audio::BlockSource& inner_;
    Conductor& conductor_;
    CallbackTelemetry& telemetry_;
    SeriesKeyLoad& keys_;
    SystemSeriesClock systemClock_;
    const SeriesClock* clock_;
    std::atomic<std::int32_t> callbackThread_{0};
};

inline constexpr std::size_t kReferenceNoteOnsCounter = 15;  // info_reference_note_ons

struct SeriesHostSetup {
    SeriesPlan plan;                                       // read and without error
    std::uint32_t sampleRate = 0;                          // the organ's (required)
    std::function<std::vector<std::uint64_t>()> counters;  // the engine's, in the series' order
    std::function<std::string()> cacheFlush;               // empties the file cache
    std::function<void(CallbackSample&)> filler;           // a record's engine figures (output thread)
    std::function<void(const std::string&)> say;           // what the series says at once
    std::vector<notes::ManualCompass> organManuals;        // the organ's, its piece judged by them
    std::optional<SeriesPiece> piece;  // the plan's piece as the host's start read it; empty: read here
};

class SeriesHost {
public:
    // Makes the conductor: creates the out folder and the series files (throws when the folder
    // cannot be made; a piece that cannot be played fails the series at once).
    explicit SeriesHost(SeriesHostSetup setup);
    ~SeriesHost();
    SeriesHost(const SeriesHost&) = delete;
    SeriesHost& operator=(const SeriesHost&) = delete;

    Conductor& conductor() { return *conductor_; }
    CallbackTelemetry& telemetry() { return telemetry_; }
    // The logic's note-start sections, timed while the plan's profile_note_start is set; the
    // engine's bridge adds to it and each record carries the block's share.
    logic::NoteStartProfile& noteStartProfile() { return profile_; }
    logic::BlockLogicSources& keyLoad() { return *keys_; }
    // Before the output starts: the engine's counters and a record's engine figures, and (may be
    // null) the engine's note-start sections, switched on with the plan's profile_note_start and
    // carried into each record as the block's share.
    void connectEngine(std::function<std::vector<std::uint64_t>()> counters,
                       std::function<void(CallbackSample&)> filler,
                       engine::voice::VoiceStartSections* voiceSections = nullptr);
    // The source the outputs play around the engine's; made once, before the output starts.
    audio::BlockSource& measure(audio::BlockSource& engineSource);
    // The 25 ms round: every queued record judged, the processor loads sampled, the profiler
    // counting while a run plays.
    void poll();
    // After measure(), when the plan asks for profile_note_start: samples the render pool's
    // threads and the thread that runs the blocks. Returns whether the profiler runs.
    bool startProfiler(const std::vector<std::int32_t>& renderThreads);
    // Stops the profiler and gives its report text and what it lacks (both empty when none ran).
    SampledProfile finishProfile();

private:
    std::function<std::vector<std::uint64_t>()> engineCounters_;
    std::unique_ptr<Conductor> conductor_;
    CallbackTelemetry telemetry_;
    std::unique_ptr<SeriesKeyLoad> keys_;
    std::unique_ptr<MeasuredBlockSource> source_;
    CpuLoadSampler cpu_;
    logic::NoteStartProfile profile_;
    ThreadSampler sampler_;
    bool sampled_ = false;
    // Output thread: the sections' totals at the previous record.
    std::uint64_t lastRefreshNs_ = 0, lastBatchNs_ = 0, lastPipeEventsNs_ = 0;
    std::array<std::uint64_t, engine::voice::kVoiceSections> lastVoiceNs_{};
};

}  // namespace sonnarius::measure
