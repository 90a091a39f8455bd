/*
 * Turns the run options, the stream settings and the load flags into the option records the engine
 * is set up from, and prints such records as text. The engine options are filled first, because
 * the engine setup and the living organ's options are then derived from them. Fields that these
 * two derivations must not decide are written afterwards, straight into the derived record. The
 * text side only reads the finished records, so it shows the values after clamping, overriding and
 * derivation, not the options as they were given.
 */
#include "player/program/engine_records.h"

#include <algorithm>
#include <cmath>

#include "player/program/field_lines.h"

namespace sonnarius::program {

// A `renderWorkers` of 0 leaves the worker count to the run options; another value replaces it.
// Fields not assigned here or by the two derivations keep their records' defaults.
EngineRecords engineRecordsFor(const RunOptions& o, const snstream::StreamSettings& stream,
                               const snstream::LoadOptionFlags& load, std::uint32_t renderWorkers) {
    EngineRecords r;
    // A reference into the result, so everything written through `e` is also what
    // engineRecordsText prints under its first heading.
    engine::block::EngineOptions& e = r.engine;
    e.poolSlots = o.poolSlots;
    e.polySet = true;
    e.polyLimit = o.polyLimit;
    e.fadeAtPercent = o.fadeAtPercent;
    e.tailsPerPipe = o.releaseTails;
    e.tailFadeMs = o.tailFadeMs;
    e.workerSpinUs = o.workerSpinUs;
    e.pinWorkers = o.pinWorkers;
    e.threadCycles = o.threadCycles;
    e.prefetchList = o.prefetchList;
    // Clamped before the narrowing cast, which would otherwise wrap: 300 would become 44 and -1
    // would become 255, where the clamp gives 2 and 0.
    e.r2Prefetch = static_cast<std::uint8_t>(std::clamp(stream.r2Prefetch, 0, 2));
    e.renderPath = static_cast<std::uint8_t>(o.renderPath);
    // The warm-up of the driver output in a benchmark (the other outputs have none).
    e.warmupMs = o.asio && o.bench ? o.asioWarmupMs : 0;
    // Two switches folded into one number: 0 without the manager, 1 with it, 2 with it and
    // staging. Staging alone has no effect and still gives 0.
    e.polyManager = o.polyManager ? (o.polyStaged ? 2 : 1) : 0;
    e.living.polyStages = o.polyStages;
    e.living.polyDebug = o.polyDebug;
    e.living.polyFloorTenthsDb = o.polyFloorTenthsDb;
    e.living.polyMarginTenthsDb = o.polyMarginTenthsDb;
    e.living.polySilenceTenthsDb = o.polySilenceTenthsDb;
    e.living.polyGather = o.polyGather;
    e.living.windPercent = o.windPercent;
    e.living.windLowpass = o.windLowpass;
    e.living.attractionPercent = o.attractionPercent;
    // The manager's own fade percentage, when given, replaces the general one stored above, and
    // the flag records that it was given. This has to stay ahead of the derivations below, which
    // read `e`.
    e.fadeAtSet = o.managerFadeAtPercent.has_value();
    if (o.managerFadeAtPercent) e.fadeAtPercent = *o.managerFadeAtPercent;

    r.setup.workers.workers = renderWorkers != 0 ? renderWorkers : o.renderWorkers;
    engine::block::applyEngineOptions(e, r.setup);
    // Written after applyEngineOptions has worked on the setup, so the values from the run options
    // are the ones that stand.
    r.setup.workers.followDispatcher = o.mmcss;
    r.setup.pool.releaseOnWorkers = o.releaseOnWorkers;

    r.living = engine::block::livingOrganOptions(e);
    // Converts a frequency ratio's excess over 1 to cents: 0 gives 0, 0.01 gives about 17.2 and 1
    // gives 1200, an octave. The ratio must stay above -1 for the logarithm to be finite. It is
    // set on the derived record only, not in `e.living`.
    r.living.couplingRestartCents = 1200.0 * std::log2(1.0 + static_cast<double>(o.couplingRestartRatio));

    r.voice.dspMode = static_cast<int>(o.dspMode);
    r.voice.modulation = o.modDsp;
    // Release reads take the render path; main reads take it only on the prepared main path.
    r.voice.releasePath = static_cast<engine::voice::RenderPath>(std::clamp(o.renderPath, 0, 2));
    // Copies the release path, so that one must be assigned first. With a render path of 2, a main
    // path option of 1 gives path 2 for both kinds of read; with another main path option, main
    // reads stay direct.
    r.voice.mainPath = o.mainPath == 1 ? r.voice.releasePath : engine::voice::RenderPath::Direct;
    r.voice.releaseTableMode = o.releaseTable == 1;
    r.voice.releasePair = o.releasePair;
    // Takes the value already clamped to 0..2, so the sample players and the engine options agree.
    r.r2Prefetch = e.r2Prefetch;
    r.loopLeadMs = static_cast<double>(load.loopLeadMs);
    r.loopPrefetchOnce = o.loopPrefetchOnce;

    engine::render::SampleJobOptions& j = r.sampleJob;
    j.heldBlock = o.heldBlock;
    j.releaseBlock = o.releaseBlock;
    j.heldBlockVerify = o.heldBlockVerify;
    j.heldFuse = o.heldFuse;
    j.lowpassLanes = o.lowpassLanes;
    j.blockPeak = o.blockPeak;
    j.blockPeakCheck = o.blockPeakCheck;
    j.profiling = o.voiceProfile;
    j.releaseLinear = o.releaseLinearGain;
    j.quietTail = o.quietTailGain;
    // The one sample job field here that comes from the stream settings instead of the run
    // options.
    j.missLevel = stream.missLevel;
    return r;
}

namespace {

// Writes one set of living organ options, each field name led by `prefix`. It serves both the
// options inside the engine record and the derived ones, so a field added here appears in both
// places.
void livingText(FieldLines& l, const engine::living::LivingOrganOptions& v, const char* prefix) {
    // Returns a temporary string that lives to the end of the calling statement, which is long
    // enough for the c_str() pointer passed along with it.
    const auto name = [prefix](const char* field) { return std::string(prefix) + field; };
    l.number(name("polyManager").c_str(), v.polyManager);
    l.optional(name("polyLimit").c_str(), v.polyLimit);
    l.optional(name("fadeAtPercent").c_str(), v.fadeAtPercent);
    l.number(name("polyStages").c_str(), v.polyStages);
    l.add(name("polyDebug").c_str(), v.polyDebug);
    l.optional(name("polyFloorTenthsDb").c_str(), v.polyFloorTenthsDb);
    l.optional(name("polyMarginTenthsDb").c_str(), v.polyMarginTenthsDb);
    l.optional(name("polySilenceTenthsDb").c_str(), v.polySilenceTenthsDb);
    l.add(name("polyGather").c_str(), v.polyGather);
    l.number(name("windPercent").c_str(), v.windPercent);
    l.add(name("windLowpass").c_str(), v.windLowpass);
    l.number(name("attractionPercent").c_str(), v.attractionPercent);
    l.number(name("attractionTimeMs").c_str(), v.attractionTimeMs);
    l.number(name("couplingRestartCents").c_str(), v.couplingRestartCents);
    l.add(name("windStatus").c_str(), v.windStatus);
    l.add(name("referenceRoot").c_str(), v.referenceRoot);
}

}  // namespace

// Lists the fields by hand under one heading per record, so a field added to a record stays out of
// the text until it gets a line here.
std::string engineRecordsText(const EngineRecords& r) {
    FieldLines l;
    const engine::block::EngineOptions& e = r.engine;
    l.heading("engine");
    l.number("poolSlots", e.poolSlots);
    l.add("polySet", e.polySet);
    l.number("polyLimit", e.polyLimit);
    l.number("fadeAtPercent", e.fadeAtPercent);
    l.number("tailsPerPipe", e.tailsPerPipe);
    l.number("tailFadeMs", e.tailFadeMs);
    l.number("workerSpinUs", e.workerSpinUs);
    l.add("pinWorkers", e.pinWorkers);
    l.add("threadCycles", e.threadCycles);
    l.add("prefetchList", e.prefetchList);
    l.number("r2Prefetch", e.r2Prefetch);
    l.number("polyManager", e.polyManager);
    l.number("renderPath", e.renderPath);
    l.number("warmupMs", e.warmupMs);
    l.add("fadeAtSet", e.fadeAtSet);
    // The living options as handed to the derivation; the prefix gives names such as
    // living.windPercent, apart from the plain windPercent of the derived set further down.
    livingText(l, e.living, "living.");

    const engine::block::VoiceEngineSetup& s = r.setup;
    l.heading("engine setup");
    l.number("pool.slotCount", s.pool.slotCount);
    l.number("pool.classic.limit", s.pool.classic.limit);
    l.number("pool.classic.fadeAtPercent", s.pool.classic.fadeAtPercent);
    l.number("pool.classic.tailFadeMs", s.pool.classic.tailFadeMs);
    l.number("pool.classic.tailsPerPipe", s.pool.classic.tailsPerPipe);
    l.add("pool.deferredStart", s.pool.deferredStart);
    l.add("pool.releaseOnWorkers", s.pool.releaseOnWorkers);
    l.number("workers.workers", s.workers.workers);
    l.number("workers.workerSpinUs", s.workers.workerSpinUs);
    l.add("workers.pinWorkers", s.workers.pinWorkers);
    l.add("workers.threadCycles", s.workers.threadCycles);
    l.add("workers.followDispatcher", s.workers.followDispatcher);
    l.add("prefetch.perWorkerLists", s.prefetch.perWorkerLists);
    l.number("prefetch.r2Prefetch", s.prefetch.r2Prefetch);
    l.add("referenceLive", s.referenceLive);
    l.number("dspFlags", s.dspFlags);
    l.add("polyGather", s.polyGather);

    l.heading("living organ");
    // The derived set, including the coupling restart threshold in cents that engineRecordsFor
    // adds after the derivation.
    livingText(l, r.living, "");

    const engine::voice::VoiceSettings& v = r.voice;
    l.heading("voice");
    l.number("dspMode", v.dspMode);
    l.add("modulation", v.modulation);
    l.number("gainSmoothing", v.gainSmoothing);
    l.add("releaseTableMode", v.releaseTableMode);
    l.add("releasePair", v.releasePair);
    l.add("twoPoint", v.twoPoint);
    // Both paths are printed by name, not number, so a main path that follows the release path
    // shows the same word on both lines.
    l.add("mainPath", engine::render::renderPathName(static_cast<int>(v.mainPath)));
    l.add("releasePath", engine::render::renderPathName(static_cast<int>(v.releasePath)));

    l.heading("sample players");
    l.number("r2Prefetch", r.r2Prefetch);
    l.number("loopLeadMs", r.loopLeadMs);
    l.add("loopPrefetchOnce", r.loopPrefetchOnce);

    const engine::render::SampleJobOptions& j = r.sampleJob;
    l.heading("sample job");
    l.number("dspFlags", j.dspFlags);
    l.add("heldBlock", j.heldBlock);
    l.add("releaseBlock", j.releaseBlock);
    l.add("heldBlockVerify", j.heldBlockVerify);
    l.add("heldFuse", j.heldFuse);
    l.add("lowpassLanes", j.lowpassLanes);
    l.add("blockPeak", j.blockPeak);
    l.add("blockPeakCheck", j.blockPeakCheck);
    l.number("releaseLinear", j.releaseLinear);
    l.number("quietTail", j.quietTail);
    l.add("missLevel", j.missLevel);
    l.add("profiling", j.profiling);
    return l.take();
}

}  // namespace sonnarius::program
