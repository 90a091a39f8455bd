#include "player/program/series_hosting.h"
#include "common/shown_name.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/installed.h"
#include "platform/clock.h"
#include "platform/output_failures.h"
#include "platform/output_target.h"
#include "platform/termination_signals.h"
#include "player/base/standby_flush.h"
#include "player/base/start_log.h"
#include "player/engine/render/render_coordinator.h"
#include "player/engine/render/sample_job_factory.h"
#include "player/engine/render/sample_render_job.h"
#include "player/measure/file_protocol.h"
#include "player/measure/profile_report.h"
#include "player/pages/stream_service.h"
#include "player/program/render_counters.h"
#include "player/program/status_posts.h"

namespace sonnarius::program {

namespace {

// The folder the series writes, checked at the start for what the conductor refuses once every
// sample has loaded: a folder of the user's own, closed to others' writes, that takes the series'
// files; or, not there yet, a folder it can be made in (its parents made now, as they would be).
void refuseSeriesFolder(const measure::SeriesPlan& plan) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool there = fs::exists(fs::symlink_status(plan.out, ec));
    if (there)
        if (const std::string refused = measure::exchangeFolderRefusal(plan.out, plan.control); !refused.empty())
            throw std::runtime_error(refused);
    const fs::path folder = there ? plan.out : plan.out.parent_path().empty() ? fs::path(".") : plan.out.parent_path();
    if (const std::string why = platform::outputRefusal(folder, {platform::OutputWay::filesInFolder, {}, !there});
        !why.empty())
        throw std::runtime_error("out=" + shownName(plan.out) + ": " + why);
}

}  // namespace

std::optional<SeriesOfRun> readSeriesOfRun(const char* variable, const measure::SeriesPlan* read,
                                           const std::vector<notes::ManualCompass>& organManuals) {
    SeriesOfRun series;
    series.path = measure::referencePlanPath(variable);
    if (series.path.empty()) return std::nullopt;
    series.plan = read != nullptr ? *read : measure::readSeriesPlan(series.path);
    if (!series.plan.error.empty()) throw std::runtime_error(series.plan.error);
    // The piece is judged on the manuals the host will play (the host drops, and says so, those
    // of the default list that the organ lacks).
    measure::SeriesPlan fitted = series.plan;
    std::vector<std::int32_t> ids;
    for (const notes::ManualCompass& manual : organManuals) ids.push_back(manual.manual);
    const measure::ManualFit fit = measure::fitPlanManuals(fitted, ids);
    if (!fit.error.empty()) throw std::runtime_error(fit.error);
    series.warnings = series.plan.warnings;
    if (!fit.warning.empty()) series.warnings.push_back(fit.warning);
    series.piece = measure::readSeriesPiece(fitted, organManuals);
    if (!series.piece.unplayable.empty()) throw std::runtime_error(series.piece.unplayable);
    refuseSeriesFolder(series.plan);
    return series;
}

// A valid plan's counts lie within the engine's bound, as the command line's does.
static_assert(measure::kMaxPlanWorkers <= engine::render::kMaxRenderWorkers);

std::uint32_t renderWorkersFor(std::uint32_t requested, const measure::SeriesPlan* plan) {
    std::uint32_t workers = requested;
    if (plan != nullptr) {
        for (const std::uint32_t w : plan->workers) workers = std::max(workers, w);
    }
    return workers;
}

void sayHost(const std::string& text) {
    base::startLogString("load-test host: " + text);
    std::fprintf(stderr, "load-test host: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string seriesEndedNote(bool finished, const std::filesystem::path& out, int exitCode) {
    return std::string(finished ? "the series is finished" : "the series failed") + "; its files are in " +
           shownName(out) +
           ". The player plays on without sound until it is ended: Ctrl-C or SIGTERM ends it (exit code " +
           std::to_string(exitCode) + (finished && exitCode != 0 ? ": an output is incomplete or not written" : "") +
           ")";
}

std::string seriesEndReason(int stopSignal, const std::string& error) {
    if (stopSignal != 0) return platform::endedBySignalText(stopSignal);
    if (!error.empty()) return "ended by an error: " + error;
    return "ended when the player was closed";
}

std::unique_ptr<measure::SeriesHost> makeSeriesHost(const SeriesOfRun& series, std::uint32_t sampleRate,
                                                    const std::vector<notes::ManualCompass>& organManuals) {
    measure::SeriesPlan plan = series.plan;
    // The start said the plan's warnings as it read it (readSeriesOfRun), before the load.
    std::vector<std::int32_t> ids;
    for (const notes::ManualCompass& manual : organManuals) ids.push_back(manual.manual);
    const measure::ManualFit fit = measure::fitPlanManuals(plan, ids);
    if (!fit.error.empty()) throw std::runtime_error(fit.error);
    base::startLogString("load-test host: series plan " + shownName(series.path) +
                         (plan.control ? " (launcher-controlled)" : "") + ", files in " + shownName(plan.out));
    measure::SeriesHostSetup setup;
    setup.plan = std::move(plan);
    setup.sampleRate = sampleRate;
    setup.organManuals = organManuals;
    setup.cacheFlush = [] { return base::flushStandbyLists(); };
    setup.say = sayHost;
    setup.piece = series.piece;
    return std::make_unique<measure::SeriesHost>(std::move(setup));
}

audio::BlockSource& hostEngine(measure::SeriesHost& host, engine::block::VoiceEngine& engine,
                               const PlayerOutput& output, audio::BlockSource& engineSource) {
    host.connectEngine(
        [&engine, &output] {
            CounterSources sources;
            sources.engine = &engine;
            sources.stream = &snstream::streamCounters();
            sources.outputDropouts = [&output] { return output.dropouts().count; };
            return collectCounters(sources);
        },
        [&engine](measure::CallbackSample& r) { fillCallbackSample(engine, &snstream::streamCounters(), r); },
        &engine.voiceStartSections());
    // A plan's variants= set the engine's DSP flag word per triple; a change is said in the log.
    host.conductor().setRenderVariant([&engine](std::uint32_t variant) {
        if (engine.dspFlags() == variant) return;
        engine.setDspFlags(variant);
        base::startLogString("load-test host: render variant " + std::to_string(variant) +
                             " (the engine's DSP flag word)");
    });
    audio::BlockSource& measured = host.measure(engineSource);
    if (host.conductor().plan().profile_note_start) {
        const std::vector<std::int32_t> threads = engine.renderThreadIds();
        base::startLogString(host.startProfiler(threads)
                                 ? "load-test host: profiling " + std::to_string(threads.size()) +
                                       " render worker thread(s) and the audio callback thread while runs play"
                                 : "load-test host: the thread-sampling profiler could not start");
    }
    return measured;
}

std::unique_ptr<measure::IsolatedTrace> makeIsolatedTrace(const std::string& referenceRoot, std::uint32_t sampleRate) {
    const measure::ReferenceLoad load = measure::referenceLoadFrom(std::getenv("SONNARIUS_REFERENCE_LOAD"));
    auto trace = std::make_unique<measure::IsolatedTrace>(std::filesystem::path(referenceRoot) / "results",
                                                          platform::bootTimeMs(), load, sampleRate);
    base::startLogString("reference run: " + std::string(measure::referenceLoadName(load)) +
                         " load, every callback traced in " + shownName(trace->file()));
    return trace;
}

audio::BlockSource& traceEngine(measure::IsolatedTrace& trace, engine::block::VoiceEngine& engine,
                                audio::BlockSource& engineSource) {
    trace.setFiller(
        [&engine](measure::CallbackSample& r) { fillCallbackSample(engine, &snstream::streamCounters(), r); });
    trace.keyLoad().setVoices([&engine] {
        const engine::block::EngineStatus status = engine.status();
        return measure::LoadVoices{status.stereoVoices, status.stolen + status.rejected};
    });
    return trace.measure(engineSource);
}

void SeriesRound::operator()(WindowSink& window, bool playerEnding) {
    host_.poll();
    const measure::SeriesPhase phase = host_.conductor().phase();
    if (ended_ || (phase != measure::SeriesPhase::finished && phase != measure::SeriesPhase::failed)) return;
    // The player plays on (silent); whoever started it ends it.
    ended_ = true;
    const std::string message = host_.conductor().status().message;
    base::startLogString("load-test host: " + message);
    window.postStatus(seriesStatus(message));
    // The sampling profiler's lists (when it ran beside the series), then the engine's figures. A
    // report not written, or one that lacks samples, is said and fails the run through the output
    // layer, before the note below names the exit code.
    const measure::SampledProfile sampled = host_.finishProfile();
    if (engine_ != nullptr) {
        if (const auto* bus = dynamic_cast<const engine::render::SampleBusJob*>(&engine_->job()))
            measure::writeProfileReport(host_.conductor().plan().out / "profile.txt", sampled, bus->job().counters());
    }
    // Started by hand, a series that has ended would otherwise leave its terminal silent; under the
    // launcher, the launcher ends the player.
    if (!playerEnding && !host_.conductor().plan().control) {
        const bool finished = phase == measure::SeriesPhase::finished;
        const platform::OutputFailures* outputs = Installed<platform::OutputFailures>::find();
        const int code = outputs != nullptr ? outputs->exitCode(finished ? 0 : 1) : (finished ? 0 : 1);
        sayHost(seriesEndedNote(finished, host_.conductor().plan().out, code));
    }
}

bool HostConductor::takeConfiguration(SeriesConfiguration& out) {
    std::uint32_t workers = 0, buffer = 0;
    if (!conductor_.takeConfiguration(workers, buffer)) return false;
    out.workers = workers;
    out.bufferFrames = static_cast<std::int32_t>(std::min<std::uint32_t>(buffer, 0x7FFFFFFF));
    out.ioWorkers = conductor_.currentIoWorkers();
    return true;
}

void HostConductor::setBlockTiming(std::uint64_t frequency, std::int32_t frames, std::int32_t sampleRate) {
    conductor_.setBlockTiming(static_cast<std::int64_t>(frequency), static_cast<std::uint32_t>(std::max(frames, 0)),
                              static_cast<std::uint32_t>(std::max(sampleRate, 0)));
}

void EngineWorkerControl::setActiveIoWorkers(std::uint32_t workers) {
    // A series plan's count, which its reader held to 0..kMaxIoWorkers (0 never comes here).
    snstream::setActiveIoWorkers(static_cast<int>(workers));
}

}  // namespace sonnarius::program
