#include "player/program/benchmark_playback.h"

#include <algorithm>

#include "common/realtime.h"

namespace sonnarius::program {

namespace {
void raiseMax(std::atomic<std::uint32_t>& max, std::uint32_t v) {
    for (std::uint32_t seen = max.load(std::memory_order_relaxed);
         v > seen && !max.compare_exchange_weak(seen, v, std::memory_order_relaxed);) {}
}
}  // namespace

BenchmarkPlan::BenchmarkPlan(std::uint32_t sampleRate, std::optional<std::uint64_t> midiLengthFrames, bool skipLeadIn)
    : rate_(sampleRate), leadInEnd_(skipLeadIn ? 0 : 18 * std::uint64_t{sampleRate}) {
    mode_ = midiLengthFrames ? 7 : 6;
    end_ = midiLengthFrames ? leadInEnd_ + *midiLengthFrames + 5 * rate_ : leadInEnd_;
}

int BenchmarkPlan::stageAt(std::uint64_t position) const {
    if (position >= end_) return kBenchmarkDone;
    if (position >= leadInEnd_) return mode_ == 7 ? kMidiFileStage : kBenchmarkDone;
    return static_cast<int>(position / (3 * rate_));
}

std::uint64_t BenchmarkPlan::nextCut(std::uint64_t position, std::optional<std::uint64_t> nextEventFrame) const {
    const std::uint64_t stageLength = 3 * rate_;
    std::uint64_t cut = position < leadInEnd_ ? std::min(leadInEnd_, (position / stageLength + 1) * stageLength) : end_;
    if (cut <= position) cut = UINT64_MAX;  // past the end: no boundary left
    // The 60 ms marks between 12 s and 15 s of the lead-in.
    const std::uint64_t burstStart = 12 * rate_, burstEnd = 15 * rate_, step = rate_ * 120 / 2000;
    if (position < leadInEnd_ && position >= burstStart && position < burstEnd && step > 0)
        cut = std::min(cut, burstStart + ((position - burstStart) / step + 1) * step);
    if (mode_ == 7 && stageAt(position) == kMidiFileStage && nextEventFrame) {
        const std::uint64_t event = leadInEnd_ + *nextEventFrame;
        if (event > position) cut = std::min(cut, event);
    }
    return cut;
}

BenchmarkStatistics::BenchmarkStatistics(const BenchmarkPlan& plan) : plan_(plan), slow_(kSlowBlockCapacity) {}

void BenchmarkStatistics::addBlock(int stage, const BlockFigures& b) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (stage < 0 || stage >= kBenchmarkStages) return;
    StageStatistics& s = stages_[static_cast<std::size_t>(stage)];
    s.blocks.fetch_add(1, std::memory_order_relaxed);
    s.elapsedNs.fetch_add(b.elapsedNs, std::memory_order_relaxed);
    s.nominalNs.fetch_add(b.nominalNs, std::memory_order_relaxed);
    if (b.loadPermille > 800) s.over80.fetch_add(1, std::memory_order_relaxed);
    if (b.loadPermille > 1000) s.over100.fetch_add(1, std::memory_order_relaxed);
    if (b.loadPermille > 1500) s.over150.fetch_add(1, std::memory_order_relaxed);
    raiseMax(s.maxLoad, b.loadPermille);
    raiseMax(s.maxActiveSlots, b.activeSlots);
    raiseMax(s.maxStereoVoices, b.stereoVoices);
    s.dispatchNs.fetch_add(b.dispatchNs, std::memory_order_relaxed);

    const std::uint64_t stageStart =
        stage == kMidiFileStage ? plan_.leadInEnd() : static_cast<std::uint64_t>(stage) * 3 * plan_.rate();
    const bool firstSecond = stage == kMidiFileStage && b.position < plan_.leadInEnd() + plan_.rate();
    if (b.loadPermille < 800 && !firstSecond) return;
    const std::size_t at = slowCount_.load(std::memory_order_relaxed);
    if (at >= slow_.size()) {
        slowOverflow_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    SlowBlockRecord& r = slow_[at];
    r.firstSecond = firstSecond;
    r.frames = b.frames;
    r.stage = std::max(stage + 1, 1);
    r.position = b.position;
    r.positionInStage = b.position - std::min(b.position, stageStart);
    r.block = b.block;
    r.elapsedNs = b.elapsedNs;
    r.nominalNs = b.nominalNs;
    r.logicNs = b.logicNs;
    r.noteOns = b.noteOns;
    r.noteOffs = b.noteOffs;
    r.activeSlots = b.activeSlots;
    r.loadPermille = b.loadPermille;
    r.dispatchNs = b.dispatchNs;
    r.workerStartDelayNs = b.workerStartDelayNs;
    r.workerRunMaxNs = b.workerRunMaxNs;
    r.workerRunMinNs = b.workerRunMinNs;
    r.slowestWorker = b.slowestWorker;
    r.workers = b.workers;
    r.stereoVoices = b.stereoVoices;
    r.cacheMissDelta = b.cacheMissDelta;
    r.voiceStarts = b.voiceStarts;
    r.voiceEnds = b.voiceEnds;
    slowCount_.store(at + 1, std::memory_order_release);
}

void BenchmarkStatistics::addMixTime(int stage, std::uint64_t ns) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (stage < 0 || stage >= kBenchmarkStages) return;
    stages_[static_cast<std::size_t>(stage)].mixNs.fetch_add(ns, std::memory_order_relaxed);
}

void BenchmarkStatistics::addStreamSnapshot(int stage, const std::uint64_t (&values)[kStageSnapshotValues]) noexcept {
    SONNARIUS_REALTIME_FUNCTION();
    if (stage < 0 || stage >= kBenchmarkStages) return;
    StageStatistics& s = stages_[static_cast<std::size_t>(stage)];
    const bool first = s.blocks.load(std::memory_order_relaxed) <= 1;
    for (std::size_t i = 0; i < kStageSnapshotValues; ++i) {
        if (first) s.streamAtStart[i].store(values[i], std::memory_order_relaxed);
        s.streamAtEnd[i].store(values[i], std::memory_order_relaxed);
    }
}

std::array<std::uint64_t, kStageSnapshotValues> stageStreamDeltas(const StageStatistics& s) {
    std::array<std::uint64_t, kStageSnapshotValues> deltas{};
    for (std::size_t i = 0; i < kStageSnapshotValues; ++i)
        deltas[i] = s.streamAtEnd[i].load(std::memory_order_relaxed) - s.streamAtStart[i].load(std::memory_order_relaxed);
    return deltas;
}

StageSummary summarizeStage(const StageStatistics& s) {
    StageSummary summary;
    const auto nominal = static_cast<double>(s.nominalNs.load(std::memory_order_relaxed));
    if (nominal > 0.0) {
        summary.dspAvgPercent = 100.0 * static_cast<double>(s.elapsedNs.load(std::memory_order_relaxed)) / nominal;
        summary.mixAvgPercent = 100.0 * static_cast<double>(s.mixNs.load(std::memory_order_relaxed)) / nominal;
    }
    summary.dspMaxPercent = s.maxLoad.load(std::memory_order_relaxed) / 10.0;
    summary.voicesMax = s.maxActiveSlots.load(std::memory_order_relaxed);
    return summary;
}

void BenchmarkStatistics::beginStage(int stage, const StageCounters& now) noexcept {
    if (stage < 0 || stage >= kBenchmarkStages) return;
    StageStatistics& s = stages_[static_cast<std::size_t>(stage)];
    s.begun = true;
    s.atStart = now;
    s.atEnd = now;
}

void BenchmarkStatistics::endStage(int stage, const StageCounters& now) noexcept {
    if (stage < 0 || stage >= kBenchmarkStages) return;
    StageStatistics& s = stages_[static_cast<std::size_t>(stage)];
    if (s.begun) s.atEnd = now;
}

}  // namespace sonnarius::program
