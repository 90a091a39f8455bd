#include "player/measure/series_host.h"

#include "common/realtime.h"

namespace sonnarius::measure {

void LogicKeySink::setKey(std::int32_t manual, std::int32_t note, bool down) noexcept {
    if (down) noteOns_.fetch_add(1, std::memory_order_relaxed);
    char name[12];
    std::size_t n = 0;
    auto value = static_cast<std::uint32_t>(manual < 0 ? 0 : manual);
    char digits[12];
    std::size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (d > 0) name[n++] = digits[--d];
    ++events_;
    try {
        if (!runtime_.keyEvent(std::string_view(name, n), note, down, down ? 100 : 0, timeUs_)) ++refused_;
    } catch (...) {
        // What the logic's change callback raised stays in this block: the key counts as refused.
        ++refused_;
    }
}

bool SeriesKeyLoad::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    LogicKeySink sink(runtime, timeUs, noteOns_);
    conductor_.driveBlock(frames_, sampleRate_, sink);
    return sink.events() > 0;
}

MeasuredBlockSource::MeasuredBlockSource(audio::BlockSource& inner, Conductor& conductor, CallbackTelemetry& telemetry,
                                         SeriesKeyLoad& keys, const SeriesClock* clock)
    : inner_(inner),
      conductor_(conductor),
      telemetry_(telemetry),
      keys_(keys),
      clock_(clock != nullptr ? clock : &systemClock_) {}

void MeasuredBlockSource::render(std::uint64_t frames, float* const* outs) {
    const RealtimeSection section;
    const std::int64_t entry = clock_->monotonicNs();
    keys_.setBlockFrames(frames);
    try {
        inner_.render(frames, outs);
    } catch (...) {
        telemetry_.recordCallback(entry, true, 0, 0, 0);
        throw;
    }
    conductor_.hashOutputPlanar(outs[0], outs[1], frames);
    telemetry_.recordCallback(entry, false, 0, 0, 0);
}

SeriesHost::SeriesHost(SeriesHostSetup setup) : engineCounters_(std::move(setup.counters)) {
    ConductorSetup conductor;
    conductor.plan = std::move(setup.plan);
    conductor.counterNames = seriesCounterNames();
    conductor.cacheFlush = std::move(setup.cacheFlush);
    // The engine's counters with the key load's presses in their column.
    conductor.counterSnapshot = [this] {
        std::vector<std::uint64_t> values =
            engineCounters_ ? engineCounters_() : std::vector<std::uint64_t>(kSeriesCounterCount, 0);
        values.resize(kSeriesCounterCount, 0);
        if (keys_ != nullptr) values[kReferenceNoteOnsCounter] = keys_->noteOns().load(std::memory_order_relaxed);
        return values;
    };
    conductor_ = makeSeriesConductor(std::move(conductor));
    keys_ = std::make_unique<SeriesKeyLoad>(*conductor_, setup.sampleRate);
    telemetry_.setConductor(conductor_.get());
    telemetry_.setFiller(std::move(setup.filler));
}

SeriesHost::~SeriesHost() = default;

audio::BlockSource& SeriesHost::measure(audio::BlockSource& engineSource) {
    source_ = std::make_unique<MeasuredBlockSource>(engineSource, *conductor_, telemetry_, *keys_);
    return *source_;
}

void SeriesHost::poll() {
    telemetry_.poll();
    if (cpu_.sample()) conductor_->raiseCpuMaxima(cpu_.systemPercent(), cpu_.processPercent());
}

}  // namespace sonnarius::measure
