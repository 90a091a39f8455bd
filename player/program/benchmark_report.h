#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "player/base/process_memory_figures.h"
#include "player/engine/block/voice_engine.h"
#include "player/measure/benchmark_companions.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/program/player_block_source.h"
#include "player/program/run_options.h"

// The files a benchmark run leaves in the player's folder once its last stage is over: the
// results table (one row per stage), the slow-block log, the page cache's timeline, the DSP
// kernel micro-benchmark, the voice profile (voiceprofile=1) and, with the MIDI stage, the MIDI
// information. Each file replaces its previous version in one step. Made by the entry for a
// benchmark run; every member runs on the entry's supervision thread.
namespace sonnarius::program {

struct BenchmarkReportSetup {
    const BenchmarkSchedule* schedule = nullptr;
    engine::block::VoiceEngine* engine = nullptr;
    const snstream::StreamCounters* stream = nullptr;  // null: the page cache's columns stay 0
    const RunOptions* options = nullptr;
    // The page cache's settings and the process's memory figures (null: their columns stay 0;
    // with the figures set, writing samples the process's memory first).
    const snstream::StreamSettings* streamSettings = nullptr;
    base::ProcessMemoryFigures* memory = nullptr;
    std::uint32_t cacheLimitMiB = 0;
    std::filesystem::path folder = ".";
    // The start and the output as they were: frames the output runs at and was asked for, ranks
    // loaded, the startup cache's state ("hit", "rebuilt"; empty: unknown) and the load's time.
    std::int32_t outputFrames = 0, requestedFrames = 0;
    std::uint64_t loadedRegisters = 0;
    std::string startupCacheState;
    std::uint64_t startupLoadMs = 0;
};

class BenchmarkReport {
public:
    explicit BenchmarkReport(const BenchmarkReportSetup& setup);

    // "full", or "normal" with mididsp=normal: part of every file's name.
    const std::string& modeText() const { return mode_; }

    // One snapshot of the page cache while a stage (0..6) runs, at most one per 60 ms and at
    // most 8192 in all.
    void sampleCacheTimeline(int stage, std::uint64_t tickMs);

    // Writes every file the first time it is called and returns what the start log says about
    // it; later calls write nothing and return "". When the results table cannot be written,
    // no other file is. Each file not written is reported as the run's output that failed
    // ("benchmark table <absolute path>"), and so is a slow-block table whose log filled ("it
    // lacks 3 of the 65539 slow blocks: ...").
    std::string writeOnce();
    // The run ended before the piece's end (a signal, the output lost, the window closed) after
    // `playedFrames`: the benchmark's one stage is not whole, so no file is written, and the
    // results table is reported as the run's output that failed, with how much was played. Returns
    // what the start log says about it; once, as writeOnce (after it, nothing).
    std::string endedBeforeThePiecesEnd(std::uint64_t playedFrames);

    // The texts of the files, for the writer and for tests.
    std::string resultsTable() const;
    std::string slowBlocksTable() const;
    std::string voiceProfileTable() const;
    std::string midiInformation() const;
    std::string cacheTimeline() const { return measure::cacheTimelineTable(timeline_); }

private:
    std::vector<int> tableStages() const;

    BenchmarkReportSetup setup_;
    std::string mode_;
    std::vector<measure::CacheSnapshot> timeline_;
    std::uint64_t lastSampleMs_ = 0;
    std::atomic<bool> written_{false};
};

}  // namespace sonnarius::program
