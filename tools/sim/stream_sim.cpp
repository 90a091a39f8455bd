/*
 * Plays random pipes against the streaming services in real time and measures what that costs in
 * memory, loads, misses and CPU time. Pipes are loaded first, then render threads each run their
 * share of voices block by block while the calling thread samples the shared counters and reports
 * once a second. A voice goes from idle to held to release and back, taking and giving back claims
 * on its sources on the way. Those claims are raw pointers into the pipes, which must stay in
 * place until the threads are joined.
 */
#include "tools/sim/stream_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/reserved_range.h"
#include "player/loading/rank_loading.h"
#include "player/pages/chunk_io_service.h"
#include "player/pages/page_cache.h"
#include "player/pages/render_scope.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_service.h"
#include "player/samples/container_registry.h"
#include "tools/sim/sim_reads.h"

namespace sonnarius::sim {
namespace {

// Compares the size of the pages that the sources hold with what the platform reports as resident.
// Samples without a source, and those whose source answers snc2(), are left out. The pinned
// figures are the part of both sums whose pages are marked resident.
void measurePageMemory(const std::vector<SimPipe>& pipes, StreamSimResult& result) {
    std::uint64_t counted = 0, real = 0, pinnedCounted = 0, pinnedReal = 0;
    auto add = [&](const loading::SampleData& d) {
        const snstream::Source* s = d.source.get();
        if (s == nullptr || s->snc2()) return;
        for (std::uint64_t p = 0; p < s->pageCount(); ++p) {
            const void* page = s->pageData(p);
            if (page == nullptr) continue;
            const std::uint64_t r = platform::residentBytes(page, s->pageBytes());
            counted += s->pageBytes();
            real += r;
            if (s->isPageResident(p)) {
                pinnedCounted += s->pageBytes();
                pinnedReal += r;
            }
        }
    };
    for (const SimPipe& pipe : pipes) {
        add(pipe.main);
        for (const loading::SampleData& r : pipe.releases) add(r);
    }
    result.pageCountedMiB = static_cast<double>(counted) / 1048576.0;
    result.pageRealMiB = static_cast<double>(real) / 1048576.0;
    result.pagePinnedCountedMiB = static_cast<double>(pinnedCounted) / 1048576.0;
    result.pagePinnedRealMiB = static_cast<double>(pinnedReal) / 1048576.0;
}

// One sounding pipe. The voice owns up to three kinds of claim: a use of the main sample while
// held, cue holds in `hints`, and a read window on the release. Each must be given back once,
// which is what `holdsUse`, the pointers in `hints` and `windowPage` keep track of; a `windowPage`
// of -1 means no window.
struct Voice {
    const SimPipe* pipe = nullptr;
    int phase = 0;  // 0 idle, 1 held, 2 release
    std::uint64_t pos = 0, held = 0, holdLength = 0;
    const loading::SampleData* release = nullptr;
    std::int64_t windowPage = -1;
    bool holdsUse = false;
    bool loopAnnounced = false;
    ReleaseHints hints;
};

// Moves a held voice on to its release. The use of the main sample is given back first, and a pipe
// without releases goes straight to idle.
void startRelease(Voice& v, std::uint32_t rate) {
    if (v.holdsUse) v.pipe->main.source->releaseUse();
    v.holdsUse = false;
    const auto& rels = v.pipe->releases;
    if (rels.empty()) {
        dropReleaseHints(v.hints);
        v.phase = 0;
        return;
    }
    // One release per full second held, capped at the last. At 48000 Hz with three releases, 72000
    // frames held give index 1, and 144000 give 3, capped to 2.
    const std::size_t index = std::min<std::size_t>(rels.size() - 1, v.held / std::max<std::uint32_t>(rate, 1));
    v.release = &rels[index];
    v.pos = v.release->cue;
    v.phase = 2;
    if (v.release->source) {
        v.windowPage = static_cast<std::int64_t>(v.pos / snstream::kPageFrames);
        // The window goes onto the cue page before the hints are dropped below, so the voice has a
        // claim on the release throughout the handover.
        v.release->source->moveReadWindow(-1, v.windowPage);
        v.release->source->releaseAhead();
    }
    dropReleaseHints(v.hints);
}

// VmRSS of the process (only the status file: the rollup of every mapping would walk the page
// tables of the whole organ under the address-space lock each second).
std::uint64_t residentSetBytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        // The label is six characters long and the value is in units of 1024 bytes. Without the
        // file or the line the result is 0.
        std::uint64_t kib = 0;
        const char* p = line.c_str() + 6;
        while (*p == ' ' || *p == '\t') ++p;
        while (*p >= '0' && *p <= '9') kib = kib * 10 + static_cast<std::uint64_t>(*p++ - '0');
        return kib * 1024;
    }
    return 0;
}

// One block of one voice; returns a checksum so the reads are not optimised away.
float renderVoice(Voice& v, const std::vector<SimPipe>& pipes, std::mt19937& rng, std::uint32_t rate,
                  std::uint64_t blockFrames, bool blockReads, bool releaseHints) {
    float sum = 0;
    // An idle voice starts a new note and renders it in the same block, so no block is skipped
    // between notes.
    if (v.phase == 0) {
        v.pipe = &pipes[rng() % pipes.size()];
        v.pos = 0;
        v.held = 0;
        // The remainder is 0 to 27, giving 3 to 30 tenths of a second: a remainder of 12 at 48000
        // Hz holds for 72000 frames.
        v.holdLength = rate * (3 + rng() % 28) / 10;  // 0.3 .. 3 s
        v.loopAnnounced = false;
        // No hold is lost by this reset: a voice becomes idle only by way of startRelease, which
        // has dropped them.
        v.hints = {};
        v.phase = 1;
        if (v.pipe->main.source) {
            v.pipe->main.source->acquireUse();
            v.holdsUse = true;
        }
    }
    if (v.phase == 1) {
        const loading::SampleData& m = v.pipe->main;
        const std::uint64_t frames = loading::frameCount(m);
        const samples::SampleLoop* loop = m.loops.empty() ? nullptr : &m.loops.front();
        for (std::uint64_t k = 0; k < blockFrames;) {
            // The loop's end frame is itself played, hence the + 1 for an exclusive limit. Without
            // a loop the run stops at the sample's end.
            const std::uint64_t n = runLength(blockReads, v.pos, blockFrames - k, loop ? loop->end + 1 : frames);
            sum += n == 1 ? readOne(m, v.pos) : readRun(m, v.pos, n);
            v.pos += n;
            k += n;
            if (loop && v.pos > loop->end) {
                v.pos = loop->start;
                v.loopAnnounced = false;
            }
            // A sample without a loop may end in the middle of a block; the rest of the block adds
            // nothing.
            if (!loop && v.pos >= frames) break;
        }
        // Announce the loop start about 300 ms ahead of the jump, once per pass through the loop.
        if (loop && m.source && !v.loopAnnounced && v.pos + rate * 3 / 10 >= loop->end) {
            // At 48000 Hz the lead is 14400 frames. The flag is cleared at the jump back, so the
            // next pass asks again.
            m.source->prefetchRange(loop->start, 0);
            v.loopAnnounced = true;
        }
        // Counts whole blocks, so a note's length is rounded up to the block in which it runs out.
        v.held += blockFrames;
        if (releaseHints) hintReleases(*v.pipe, v.held, rate, v.hints);
        // The release's first frames are read in the next block, since this one returns here.
        if (v.held >= v.holdLength || (!loop && v.pos >= frames)) startRelease(v, rate);
        return sum;
    }
    if (v.phase == 2) {
        const loading::SampleData& r = *v.release;
        const std::uint64_t frames = loading::frameCount(r);
        for (std::uint64_t k = 0; k < blockFrames && v.pos < frames;) {
            const std::uint64_t n = runLength(blockReads, v.pos, blockFrames - k, frames);
            sum += n == 1 ? readOne(r, v.pos) : readRun(r, v.pos, n);
            v.pos += n;
            k += n;
        }
        if (r.source) {
            // At the end of the release the page becomes -1, so the move below closes the window
            // and the clean-up at the thread's end finds nothing left to close.
            const std::int64_t page = v.pos < frames ? static_cast<std::int64_t>(v.pos / snstream::kPageFrames) : -1;
            if (page != v.windowPage) {
                r.source->moveReadWindow(v.windowPage, page);
                v.windowPage = page;
            }
        }
        if (v.pos >= frames) v.phase = 0;
    }
    return sum;
}

// The player's release analysis settles a pipe's cue pages once its releases are loaded: the
// first release keeps none resident, the third keeps its cue page only when its phase data had
// to be measured (no record in the container; the simulation loads no startup cache). Without
// this the simulated page memory would hold initial pages the player gives back.
void settleCuePages(SimPipe& pipe) {
    // loadSimPipes gives a pipe either no releases or all three, so this passes over main-only
    // pipes.
    if (pipe.releases.size() != 3 || !pipe.main.source) return;
    const samples::ContainerRegistry& registry = samples::containerRegistry();
    // The flag is tested first and with acquire order, so the phase table is looked at only once
    // the mount has been seen as complete.
    const bool phasesInContainer = registry.mounted.load(std::memory_order_acquire) &&
                                   registry.phases.count(samples::containerKeyForPath(pipe.main.source->path())) != 0;
    if (pipe.releases[0].source) pipe.releases[0].source->loadCuePage(false);
    if (pipe.releases[2].source) pipe.releases[2].source->loadCuePage(!phasesInContainer);
}

}  // namespace

// Sends the two release hints of a held note, each once, and returns how many requests went out.
// The third layer is asked for after 40 ms and the first after 50 ms. At 48000 Hz with blocks of
// 256 frames, the limits of 1920 and 2400 are reached after 8 and 10 blocks.
std::uint32_t hintReleases(const SimPipe& pipe, std::uint64_t framesPlayed, std::uint32_t rate, ReleaseHints& sent) {
    std::uint32_t requests = 0;
    auto ask = [&](std::size_t layer, snstream::Source*& held) {
        const int index = pipe.releaseOfLayer[layer];
        if (index < 0) return;
        const loading::SampleData& release = pipe.releases[static_cast<std::size_t>(index)];
        if (!release.source) return;
        release.source->prefetch(2);
        release.source->holdCue();
        // The source is remembered because dropReleaseHints must undo this hold on the same
        // source.
        held = release.source.get();
        ++requests;
    };
    if (!sent.r2 && framesPlayed >= std::uint64_t{rate} * 4 / 100) {
        ask(2, sent.held[0]);
        // Set even if the pipe has no such layer, so the question is settled once per note.
        sent.r2 = true;
    }
    if (!sent.r0 && framesPlayed >= std::uint64_t{rate} * 5 / 100) {
        ask(0, sent.held[1]);
        sent.r0 = true;
    }
    return requests;
}

// Clearing each pointer makes a second call harmless. The sent flags stay set, so the same note
// does not ask again.
void dropReleaseHints(ReleaseHints& sent) {
    for (snstream::Source*& held : sent.held) {
        if (held != nullptr) held->dropCueHold();
        held = nullptr;
    }
}

std::vector<SimPipe> loadSimPipes(const loading::OrganLoadRules& rules, const std::string& mode,
                                  const std::function<void()>& beforeEachRank) {
    std::vector<SimPipe> pipes;
    loading::RankLoadSettings settings;
    settings.choice = loading::streamingChoiceFor(mode);
    // The voices play the first perspective's mains and releases.
    settings.perspectives = 1;
    settings.tremulants = false;
    for (const loading::RankFolder& folder : rules.folders()) {
        // The hook runs before the rank is loaded, so an exception from it ends the load between
        // two ranks.
        if (beforeEachRank) beforeEachRank();
        // The rate the first kept set fixed holds for every rank, as in the player's load.
        loading::RankSamples loaded = rules.loadRank(folder.rankId, settings);
        if (settings.organRate == 0) settings.organRate = loaded.rate;
        for (auto& [note, sets] : loaded.notes) {
            std::unique_ptr<loading::PipeSampleSet>& set = sets.sets[0];
            // A note with no set for this perspective yields no pipe.
            if (!set) continue;
            SimPipe sim;
            sim.main = std::move(set->main);
            if (!set->mainOnly) {
                for (loading::SampleData* release : {&set->r0, &set->r1, &set->r2}) {
                    // Both sides read the size before the push, so layers 0, 1 and 2 map to the
                    // entries for r0, r1 and r2.
                    sim.releaseOfLayer[sim.releases.size()] = static_cast<int>(sim.releases.size());
                    sim.releases.push_back(std::move(*release));
                }
            }
            // Must come after the releases have been moved in, as it goes by their number and
            // their sources.
            settleCuePages(sim);
            pipes.push_back(std::move(sim));
        }
    }
    return pipes;
}

StreamSimResult runStreamSimulation(const std::vector<SimPipe>& pipes, const StreamSimOptions& o,
                                    const std::function<void(const StreamSimSecond&)>& onSecond) {
    StreamSimResult result;
    result.pipes = pipes.size();
    // Nothing to play returns a result with just the pipe count, before the service's settings are
    // touched.
    if (pipes.empty() || o.voices <= 0) return result;
    snstream::StreamService& service = snstream::streamService();
    // The budget has a floor of 64 MiB; the shift turns MiB into bytes.
    service.setBudgetBytes(std::max<std::uint64_t>(o.cacheMiB, 64) << 20);
    service.setActiveIoWorkers(o.ioWorkers);
    result.sources = service.sourceCount();
    const std::uint32_t rate = std::max<std::uint32_t>(pipes.front().main.rate, 8000);
    snstream::StreamCounters& c = snstream::streamCounters();
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> checksumBits{0};
    // No more threads than voices, so each thread has at least one to render.
    const int threads = std::clamp(o.renderThreads, 1, std::max(1, o.voices));
    const auto start = std::chrono::steady_clock::now();
    // A block of zero frames would leave the threads with no time to sleep between blocks.
    const std::uint64_t blockFrames = std::max<std::uint64_t>(o.blockFrames, 1);
    const double blockSeconds = static_cast<double>(blockFrames) / rate;
    auto render = [&](int t) {
        // Each thread has its own generator with its own seed, so its random draws need no lock
        // and repeat for the same seed and thread count.
        std::mt19937 rng(o.seed * 7919u + static_cast<unsigned>(t));
        // The remainder goes to the first threads: 10 voices on 4 threads become 3, 3, 2 and 2.
        std::vector<Voice> voices(static_cast<std::size_t>(o.voices / threads + (t < o.voices % threads ? 1 : 0)));
        float sum = 0;
        snstream::RenderScope renderStorage;  // the thread's render record, set up once
        for (std::uint64_t block = 0; running.load(std::memory_order_relaxed); ++block) {
            {
                // Covers the reads of one block and closes before the sleep, so waiting stays
                // outside it.
                snstream::RenderStatsScope scope(renderStorage);
                for (Voice& v : voices)
                    sum += renderVoice(v, pipes, rng, rate, blockFrames, o.blockReads, o.releaseHints);
            }
            // Reckoned from the common start rather than from the last wake-up, so delays do not
            // add up. A thread that falls behind does not sleep until it has caught up.
            const auto due = start + std::chrono::duration<double>(static_cast<double>(block + 1) * blockSeconds);
            std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
        }
        // Voices are cut off wherever they stand, so every claim they still have is given back
        // here before the thread ends.
        for (Voice& v : voices) {
            dropReleaseHints(v.hints);
            if (v.holdsUse) v.pipe->main.source->releaseUse();
            if (v.phase == 2 && v.release->source && v.windowPage >= 0)
                v.release->source->moveReadWindow(v.windowPage, -1);
        }
        // The sum differs from itself only when it is not a number; testing it uses the result of
        // all the reads.
        checksumBits.fetch_add(static_cast<std::uint64_t>(sum != sum ? 1 : 0));
    };
    // The services outlive one run and their counters are not reset, so results are differences
    // from these starting values. These are taken before the first thread starts.
    const std::uint64_t managerCpu0 = service.managerCpuNs(), workerCpu0 = service.workerCpuNs();
    const std::uint64_t inFlight0 = c.missesInFlight.load(), notRequested0 = c.missesNotRequested.load(),
                        evicting0 = c.missesEvicting.load();
    const std::uint64_t loads0 = c.pageLoads.load(), misses0 = c.misses.load(), evictions0 = c.evictions.load();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(render, t);
    std::uint64_t loads = loads0, misses = misses0, evictions = evictions0, cpu = service.ioCpuNs();
    std::uint64_t maxCommitted = c.committedPageBytes.load();
    snstream::ChunkIoService& chunks = snstream::chunkIoService();
    const auto chunkCommitted = [&] {
        return chunks.counters.committedBytes.load(std::memory_order_relaxed) + chunks.pinnedBytes();
    };
    // The count is signed and may dip below zero; unclamped, the conversion would turn -1 into an
    // enormous maximum.
    const auto chunkUnpinned = [&] {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(chunks.committedBytes(), 0));
    };
    const auto rssBytes = [] { return residentSetBytes(); };
    std::uint64_t chunkLoads = chunks.counters.loads.load(), chunkMisses = chunks.counters.misses.load();
    const std::uint64_t chunkCpu0 = chunks.counters.workerCpuNs.load();
    std::uint64_t maxChunkCommitted = chunkCommitted(), maxChunkUnpinned = chunkUnpinned();
    const std::uint64_t stamps0 = snstream::currentStreamUseStamp();
    result.rssStartMiB = static_cast<double>(rssBytes()) / 1048576.0;
    result.maxRssMiB = result.rssStartMiB;
    // Rounds to whole seconds with at least one: 2.5 becomes 3.
    const int seconds = std::max(1, static_cast<int>(o.seconds + 0.5));
    // A quarter of the run, at most five seconds: 60 gives 5, 8 gives 2 and 3 gives 0.
    const int warmUp = std::min(5, seconds / 4);
    bool settledSeen = false;
    const auto stopped = [&o] { return o.running != nullptr && !o.running->load(); };
    int s = 1;
    for (; s <= seconds && !stopped(); ++s) {
        const auto end = start + std::chrono::seconds(s);
        // Polling every 10 ms catches peaks that fall between the second marks, and lets a stop
        // request take effect quickly.
        while (std::chrono::steady_clock::now() < end && !stopped()) {
            maxCommitted = std::max(maxCommitted, c.committedPageBytes.load());
            maxChunkCommitted = std::max(maxChunkCommitted, chunkCommitted());
            maxChunkUnpinned = std::max(maxChunkUnpinned, chunkUnpinned());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (stopped()) break;  // a second cut short gives no figures
        StreamSimSecond sec;
        sec.t = s;
        sec.residentMiB = static_cast<double>(c.committedPageBytes.load()) / 1048576.0;
        sec.loads = c.pageLoads.load() - loads;
        sec.misses = c.misses.load() - misses;
        sec.evictions = c.evictions.load() - evictions;
        sec.chunkLoads = chunks.counters.loads.load() - chunkLoads;
        sec.chunkMisses = chunks.counters.misses.load() - chunkMisses;
        // Advanced by the reported difference instead of read anew, so a load counted in between
        // falls into the next second and is not lost.
        chunkLoads += sec.chunkLoads;
        chunkMisses += sec.chunkMisses;
        sec.chunkCommittedMiB = static_cast<double>(chunkCommitted()) / 1048576.0;
        sec.chunkUnpinnedMiB = static_cast<double>(chunkUnpinned()) / 1048576.0;
        sec.chunkPinnedMiB = static_cast<double>(chunks.pinnedBytes()) / 1048576.0;
        sec.chunkPendingMiB = static_cast<double>(std::max<std::int64_t>(chunks.pendingDecommitBytes(), 0)) / 1048576.0;
        sec.rssMiB = static_cast<double>(rssBytes()) / 1048576.0;
        result.maxRssMiB = std::max(result.maxRssMiB, sec.rssMiB);
        // In the first second all voices start together, so its misses are kept out of this sum.
        if (s > 1) result.chunkMissesAfterFirstSecond += sec.chunkMisses;
        const std::uint64_t cpuNow = service.ioCpuNs();
        sec.ioCpuMs = static_cast<double>(cpuNow - cpu) / 1e6;
        cpu = cpuNow;
        loads += sec.loads;
        misses += sec.misses;
        evictions += sec.evictions;
        if (s > 1) {
            result.missesAfterFirstSecond += sec.misses;
            result.ioCpuSecondsAfterFirstSecond += sec.ioCpuMs / 1000.0;
        }
        if (s > warmUp) {
            // The first settled second sets the minimum outright; compared with the initial value,
            // it might not count.
            result.settledMinMiB = settledSeen ? std::min(result.settledMinMiB, sec.residentMiB) : sec.residentMiB;
            result.settledMaxMiB = std::max(result.settledMaxMiB, sec.residentMiB);
            settledSeen = true;
        }
        result.seconds.push_back(sec);
        if (onSecond) onSecond(sec);
    }
    // The threads see this at their next block, so the joins wait for the current block and its
    // sleep. Pages are measured only afterwards, when no voice has a claim left.
    running.store(false);
    for (auto& t : pool) t.join();
    result.useStamps = snstream::currentStreamUseStamp() - stamps0;
    measurePageMemory(pipes, result);
    // The running values stop at the last complete second, so these totals agree with the sum of
    // the reported seconds.
    result.totalMisses = misses - misses0;
    result.totalLoads = loads - loads0;
    result.maxCommittedMiB = static_cast<double>(maxCommitted) / 1048576.0;
    result.maxChunkCommittedMiB = static_cast<double>(maxChunkCommitted) / 1048576.0;
    result.maxChunkUnpinnedMiB = static_cast<double>(maxChunkUnpinned) / 1048576.0;
    result.chunkPinnedMiB = static_cast<double>(chunks.pinnedBytes()) / 1048576.0;
    result.managerCpuSeconds = static_cast<double>(service.managerCpuNs() - managerCpu0) / 1e9;
    result.workerCpuSeconds = static_cast<double>(service.workerCpuNs() - workerCpu0) / 1e9;
    result.ioCpuSeconds = result.managerCpuSeconds + result.workerCpuSeconds;
    result.chunkWorkerCpuSeconds = static_cast<double>(chunks.counters.workerCpuNs.load() - chunkCpu0) / 1e9;
    result.missesInFlight = c.missesInFlight.load() - inFlight0;
    result.missesNotRequested = c.missesNotRequested.load() - notRequested0;
    result.missesEvicting = c.missesEvicting.load() - evicting0;
    // After a full run `s` is one past the last second. A stop during the third second leaves it
    // at 3, which gives 2 complete seconds.
    result.audioSeconds = s - 1;
    return result;
}

}  // namespace sonnarius::sim
