/*
 * Measures the engine's audio blocks and feeds the conductor's keys into the organ's logic.
 * measure() wraps the engine's source; renderAt() then stamps each block, hands its size and entry
 * time to the key load and has the rendering recorded. runHarness() passes both on to the
 * conductor, whose keys come back through a LogicKeySink. SeriesHost holds the conductor, key load
 * and telemetry and ties them together: connectEngine() turns running totals into per-block
 * figures, and poll() keeps telemetry, sampler and CPU figures moving.
 */
#include "player/measure/series_host.h"

#include <stdexcept>

#include "common/realtime.h"
#include "player/measure/thread_sampler_report.h"

namespace sonnarius::measure {

void LogicKeySink::setKey(std::int32_t manual, std::int32_t note, bool down) noexcept {
    // Counted before the logic answers, so refused presses are included.
    if (down) noteOns_.fetch_add(1, std::memory_order_relaxed);
    char name[12];
    std::size_t n = 0;
    // The logic takes the manual as text. The digits come out lowest first and are then reversed,
    // in stack buffers so that nothing is allocated for it: 12 gives 2, 1 and then "12". A
    // negative manual becomes "0".
    auto value = static_cast<std::uint32_t>(manual < 0 ? 0 : manual);
    char digits[12];
    std::size_t d = 0;
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (d > 0) name[n++] = digits[--d];
    ++events_;
    // Read once per key, so a timing that was begun is also ended when profiling is switched
    // meanwhile.
    const bool timed = profile_ != nullptr && profile_->enabled.load(std::memory_order_relaxed);
    const std::uint64_t begin = timed ? engine::voice::VoiceStartSections::now() : 0;
    try {
        if (!runtime_.keyEvent(std::string_view(name, n), note, down, down ? 100 : 0, timeUs_)) ++refused_;
        if (timed)
            profile_->logicBatchNs.fetch_add(engine::voice::VoiceStartSections::now() - begin,
                                             std::memory_order_relaxed);
    } catch (...) {
        // What the logic's change callback raised stays in this block: the key counts as refused.
        ++refused_;
    }
}

bool SeriesKeyLoad::runHarness(logic::LogicRuntime& runtime, std::uint64_t timeUs) {
    LogicKeySink sink(runtime, timeUs, noteOns_, profile_);
    conductor_.driveBlock(frames_, sampleRate_, sink, entryNs_);
    // Refused keys count too: true means that keys were sent, not that the logic took them.
    return sink.events() > 0;
}

MeasuredBlockSource::MeasuredBlockSource(audio::BlockSource& inner, Conductor& conductor, CallbackTelemetry& telemetry,
                                         SeriesKeyLoad& keys, const SeriesClock* clock)
    : inner_(inner),
      conductor_(conductor),
      telemetry_(telemetry),
      keys_(keys),
      clock_(clock != nullptr ? clock : &systemClock_) {}

void MeasuredBlockSource::renderAt(std::uint64_t frames, float* const* outs, const audio::BlockTime& time) {
    const RealtimeSection section;
    const std::int64_t entry = clock_->monotonicNs();
    callbackThread_.store(currentThreadId(), std::memory_order_relaxed);
    keys_.setBlockFrames(frames);
    keys_.setBlockEntry(entry);
    renderRecorded(
        telemetry_, inner_, entry, frames, outs, [&] { conductor_.hashOutputPlanar(outs[0], outs[1], frames); }, time);
}

SeriesHost::SeriesHost(SeriesHostSetup setup) : engineCounters_(std::move(setup.counters)) {
    // The rate comes from its owner, the loaded organ; a host without one is its caller's fault.
    if (setup.sampleRate == 0) throw std::invalid_argument("the series host needs the organ's sample rate");
    ConductorSetup conductor;
    conductor.plan = std::move(setup.plan);
    conductor.counterNames = seriesCounterNames();
    conductor.cacheFlush = std::move(setup.cacheFlush);
    conductor.say = std::move(setup.say);
    conductor.organManuals = std::move(setup.organManuals);
    conductor.piece = std::move(setup.piece);
    // The engine's counters with the key load's presses in their column.
    conductor.counterSnapshot = [this] {
        std::vector<std::uint64_t> values =
            engineCounters_ ? engineCounters_() : std::vector<std::uint64_t>(kSeriesCounterCount, 0);
        values.resize(kSeriesCounterCount, 0);
        // The conductor is made before keys_, so a snapshot has to cope with none. engineCounters_
        // is likewise looked up at each call, which lets connectEngine() replace it later.
        if (keys_ != nullptr) values[kReferenceNoteOnsCounter] = keys_->noteOns().load(std::memory_order_relaxed);
        return values;
    };
    // Has to come before the plan moves into the conductor on the next line.
    profile_.enabled.store(conductor.plan.profile_note_start, std::memory_order_relaxed);
    conductor_ = makeSeriesConductor(std::move(conductor));
    keys_ = std::make_unique<SeriesKeyLoad>(*conductor_, setup.sampleRate, &profile_);
    telemetry_.setConductor(conductor_.get());
    connectEngine(std::move(engineCounters_), std::move(setup.filler));
}

SeriesHost::~SeriesHost() = default;

void SeriesHost::connectEngine(std::function<std::vector<std::uint64_t>()> counters,
                               std::function<void(CallbackSample&)> filler,
                               engine::voice::VoiceStartSections* voiceSections) {
    engineCounters_ = std::move(counters);
    if (voiceSections != nullptr)
        voiceSections->enabled.store(conductor_->plan().profile_note_start, std::memory_order_relaxed);
    // The block's share of the note-start sections, in microseconds, after the engine's figures.
    telemetry_.setFiller([this, engine = std::move(filler), voiceSections](CallbackSample& r) {
        // The engine's filler goes first, so the fields set below win over its values.
        if (engine) engine(r);
        const auto share = [](const std::atomic<std::uint64_t>& total, std::uint64_t& last) {
            // A total going from 5000 to 7999 ns gives 2 microseconds; the other 999 ns are not
            // carried over, since last takes the full total.
            const std::uint64_t now = total.load(std::memory_order_relaxed);
            const std::uint64_t block = now - last;
            last = now;
            return static_cast<std::uint32_t>(block / 1000);
        };
        r.p_refresh = share(profile_.refreshNs, lastRefreshNs_);
        r.p_logic_batch = share(profile_.logicBatchNs, lastBatchNs_);
        r.p_pipe_events = share(profile_.pipeEventsNs, lastPipeEventsNs_);
        if (voiceSections == nullptr) return;
        using engine::voice::VoiceSection;
        const auto voice = [&](VoiceSection section) {
            const auto i = static_cast<std::size_t>(section);
            return share(voiceSections->ns[i], lastVoiceNs_[i]);
        };
        r.p_startnote = voice(VoiceSection::startNote);
        r.p_voice_create = voice(VoiceSection::voiceCreate);
        r.p_destroy_noteon = voice(VoiceSection::destroyOnNoteOn);
        r.p_voice_construct = voice(VoiceSection::voiceConstruct);
        r.p_dsp_config_keydown = voice(VoiceSection::dspConfigKeyDown);
    });
}

audio::BlockSource& SeriesHost::measure(audio::BlockSource& engineSource) {
    // A second call destroys the wrapper returned before, so that one must no longer be in use.
    source_ = std::make_unique<MeasuredBlockSource>(engineSource, *conductor_, telemetry_, *keys_);
    return *source_;
}

void SeriesHost::poll() {
    telemetry_.poll();
    sampler_.setActive(conductor_->phase() == SeriesPhase::play);
    // The thread id is 0 until measure() has made a source and a block has been rendered.
    if (cpu_.sample(source_ != nullptr ? source_->callbackThread().load(std::memory_order_relaxed) : 0))
        conductor_->raiseCpuMaxima(cpu_.systemPercent(), cpu_.processPercent());
}

bool SeriesHost::startProfiler(const std::vector<std::int32_t>& renderThreads) {
    // A host is profiled once: sampled_ stays set even after finishProfile(), while a failed start
    // may be tried again. The sampler is given the address of the source's thread id, so measure()
    // must come first.
    if (sampled_ || source_ == nullptr) return false;
    sampled_ = sampler_.start(renderThreads, &source_->callbackThread());
    return sampled_;
}

SampledProfile SeriesHost::finishProfile() {
    if (!sampled_) return {};
    // Stopped before the groups are copied, so that both texts are made from the same final
    // counts.
    sampler_.stop();
    const auto locator = makeProcessCodeLocator();
    const std::array<SampleCounts, kSampledGroups> groups = {sampler_.group(0), sampler_.group(1)};
    return {profileText(groups, *locator), profileLossText(groups)};
}

}  // namespace sonnarius::measure
