#include "tools/command_ending.h"
#include "tools/command_registry.h"
#include "common/shown_name.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/snc2_tables.h"
#include "platform/memory_status.h"
#include "player/base/start_log.h"
#include "player/loading/mounted_plan_container.h"
#include "player/loading/organ_load_rules.h"
#include "player/loading/player_options.h"
#include "player/loading/rank_loading.h"
#include "player/loading/resident_memory.h"
#include "player/loading/sample_source_hooks.h"
#include "player/organ/organ_project.h"
#include "player/pages/decoded_block_cache.h"
#include "player/pages/page_cache.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_service.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_key.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_decoder.h"
#include "tools/sim/stream_sim.h"
#include "tools/stated_memory.h"

using namespace sonnarius::organ;
using namespace sonnarius::samples;
using namespace sonnarius::loading;
using namespace sonnarius::sim;

// sntool stream-sim --organ ORGAN.json --sample-root DIR [--mode mainstream|mainram|allram]
//   [--cache MiB] [--voices N] [--seconds S] [--ioworkers N] [--container FILE] [--sampleformat wax]
//   [--key HEX64] [--streammode N] [--streambudget MiB] [--streampinloops 0|1] [--headmain MS]
//   [--headrel MS] [--streampinms MS] [--streamgrace MS] [--streamahead N] [--verify]
// Loads the pipes the player plays, through its load rules, and plays simulated voices through the
// page cache.
// Samples come from plain WAV files, WAX files (--sampleformat wax) or a container whose base
// folder is the sample root; the key is --key or SONNARIUS_SAMPLE_KEY.
namespace {

template <class T>
T streamNumberOption(sonnarius::tool::Args& args, const std::string& flag, T fallback, T lo, T hi) {
    std::string text;
    if (!sonnarius::tool::takeOption(args, flag, text)) return fallback;
    T value{};
    if (!sonnarius::tool::parseWholeNumber(text, value) || value < lo || value > hi)
        throw sonnarius::tool::UsageError{flag + " needs a number from " + std::to_string(lo) + " to " +
                                          std::to_string(hi)};
    return value;
}

// One of the player's streaming options as a flag of stream-sim gives it, read by the player's own
// table: a value the table would not take as written (a number past its 32 bits) is refused by the
// flag's name rather than passed over.
void applyPlayerStreamOption(const std::string& flag, const std::string& argument) {
    std::vector<std::string> warnings;
    applyStreamOption(argument, sonnarius::snstream::streamSettings(), sonnarius::snstream::loadOptionFlags(),
                      &warnings);
    if (warnings.empty()) return;
    std::string why = warnings.front();
    if (const std::string said = "WARNING: " + argument + ": "; why.rfind(said, 0) == 0) why.erase(0, said.size());
    throw sonnarius::tool::UsageError{flag + ": the player's " + argument + " is not taken as written: " + why};
}

std::string oneDecimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);  // digits and a point only: no locale grouping applies
    return buf;
}

// The loaders write their lines (and every sample error in full) to sntool's start log, which
// lies in the results folder when one is set; say where it went so a failed run can be read up.
std::string startLogPath() {
    std::error_code ec;
    const std::filesystem::path& file = sonnarius::base::processStartLog().file();
    if (file.empty()) return {};
    const std::filesystem::path log = std::filesystem::absolute(file, ec);
    return !ec && std::filesystem::exists(log, ec) ? sonnarius::shownName(log) : std::string();
}

int simulate(const sonnarius::tool::Args& arguments);

// The page jobs' queue wait by class over the run: mean/largest milliseconds per class 0..4.
std::string queueWaits() {
    const sonnarius::snstream::StreamCounters& c = sonnarius::snstream::streamCounters();
    std::string text;
    for (int k = 0; k < 5; ++k) {
        const std::uint64_t jobs = c.queueWaitJobs[k].load();
        const double mean =
            jobs ? static_cast<double>(c.queueWaitSumNs[k].load()) / 1e6 / static_cast<double>(jobs) : 0;
        if (k) text += ',';
        text += oneDecimal(mean) + "/" + oneDecimal(static_cast<double>(c.queueWaitMaxNs[k].load()) / 1e6);
    }
    return text;
}

// What eviction did over the run: the manager's passes (candidates and pages considered per pass,
// pages evicted, skips by reason), the room the I/O workers made before publishing, and how fast
// the use stamps that order the candidates advanced.
std::string evictionLine(const StreamSimResult& r) {
    const sonnarius::snstream::StreamCounters& c = sonnarius::snstream::streamCounters();
    const std::uint64_t passes = c.evictionPasses.load();
    const auto perPass = [&](std::uint64_t n) {
        return oneDecimal(passes ? static_cast<double>(n) / static_cast<double>(passes) : 0);
    };
    return "eviction_passes=" + std::to_string(passes) +
           " candidates_per_pass=" + perPass(c.evictionCandidates.load()) +
           " considered_per_pass=" + perPass(c.evictionConsidered.load()) +
           " pass_evictions=" + std::to_string(c.passEvictions.load()) +
           " skips_held=" + std::to_string(c.evictionSkipsHeld.load()) +
           " skips_hot=" + std::to_string(c.evictionSkipsHot.load()) +
           " skips_busy=" + std::to_string(c.evictionSkipsBusy.load()) +
           " skips_state=" + std::to_string(c.evictionSkipsState.load()) +
           " room_evictions=" + std::to_string(c.roomEvictions.load()) +
           " room_skips=" + std::to_string(c.roomSkips.load()) +
           " room_shortfalls=" + std::to_string(c.roomShortfalls.load()) +
           " use_stamps_per_s=" + oneDecimal(r.audioSeconds > 0 ? static_cast<double>(r.useStamps) / r.audioSeconds : 0);
}

struct VerifyResult {
    std::uint64_t pages = 0, blocks = 0, mismatches = 0;
};

// The decoded blocks of a chunk-streamed Source whose chunks are still resident,
// decoded again from those chunks, against the same frames of the entry loaded whole: these are
// the blocks its voices read. A block that differs in any sample is a mismatch.
void verifyStreamedBlocks(const sonnarius::snstream::Source& source, const SampleReader& whole, VerifyResult& result) {
    const SampleReader* streamed = source.sampleReader();
    if (streamed == nullptr || streamed->chunkRegion == nullptr) return;
    const sonnarius::Snc2Tables& tables = streamed->tables;
    std::vector<float> left(sonnarius::snstream::kDecodedBlockValues), right(sonnarius::snstream::kDecodedBlockValues);
    std::vector<std::uint8_t> bytes(sonnarius::kSnc2BlockSamples * 6);
    for (std::uint64_t first = 0; first < source.frames(); first += sonnarius::kSnc2BlockSamples) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(sonnarius::kSnc2BlockSamples, source.frames() - first));
        const sonnarius::Snc2Span span = sonnarius::snc2ByteSpan(tables, first, first + count);
        if (!span.ok || !streamed->chunkRegion->bytesResident(span.begin, span.end + sonnarius::kSnc2PayloadSlack))
            continue;
        const std::size_t at =
            decodeSnc2Frames(tables, streamed->snc2Cipher(), first, count, left.data(), right.data(), nullptr, nullptr);
        whole.readRange(first * 6, bytes.data(), count * 6);
        ++result.blocks;
        for (std::size_t i = 0; i < count; ++i) {
            if (sonnarius::snstream::decodePcm24Sample(bytes.data(), 2 * i, true) != left[at + i] ||
                sonnarius::snstream::decodePcm24Sample(bytes.data(), 2 * i + 1, true) != right[at + i]) {
                ++result.mismatches;
                break;
            }
        }
    }
}

// Every resident page of a chunk-streamed container Source (snc2main=0), or every block whose
// chunks are resident, against the same frames read from the entry loaded whole: a page that
// differs in any sample is a mismatch.
VerifyResult verifyStreamedPages(const std::vector<SimPipe>& pipes) {
    using namespace sonnarius::snstream;
    VerifyResult result;
    const ContainerRegistry& registry = containerRegistry();
    auto check = [&](const SampleData& data) {
        const Source* source = data.source.get();
        if (source == nullptr || !source->streamedInChunks()) return;
        const sonnarius::ContainerEntry* entry = findContainerEntry(source->path());
        if (entry == nullptr) return;
        const auto whole = loadContainerEntry(*registry.file, *entry, registry.key);
        if (source->snc2()) {
            verifyStreamedBlocks(*source, *whole, result);
            return;
        }
        if (source->pcm24Pages()) return;
        std::vector<std::uint8_t> bytes(kPageFrames * 6);
        for (std::uint64_t p = 0; p < source->pageCount(); ++p) {
            if (source->state(p) != PageState::Resident) continue;
            const auto* floats = static_cast<const float*>(source->pageData(p));
            if (floats == nullptr) continue;
            const std::uint64_t frames = std::min(kPageFrames, source->frames() - p * kPageFrames);
            whole->readRange(p * kPageFrames * 6, bytes.data(), static_cast<std::size_t>(frames * 6));
            ++result.pages;
            for (std::uint64_t i = 0; i < frames * 2; ++i) {
                if (decodePcm24Sample(bytes.data(), i, true) != floats[i]) {
                    ++result.mismatches;
                    break;
                }
            }
        }
    };
    for (const SimPipe& pipe : pipes) {
        check(pipe.main);
        for (const SampleData& release : pipe.releases) check(release);
    }
    return result;
}

int runStreamSim(const sonnarius::tool::Args& arguments) {
    try {
        const int code = simulate(arguments);
        if (const std::string log = startLogPath(); !log.empty()) std::cerr << "start log: " << log << std::endl;
        return code;
    } catch (const sonnarius::tool::UsageError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string log = startLogPath();
        if (log.empty()) throw;
        throw std::runtime_error(std::string(e.what()) + "\nstart log: " + log);
    }
}

int simulate(const sonnarius::tool::Args& arguments) {
    using namespace sonnarius::snstream;
    sonnarius::tool::Args args = arguments;
    const sonnarius::tool::StatedMemory statedMemory(args);
    std::string organPath, root, mode = "mainstream";
    if (!sonnarius::tool::takeOption(args, "--organ", organPath))
        throw sonnarius::tool::UsageError{"--organ is required"};
    if (!sonnarius::tool::takeOption(args, "--sample-root", root))
        throw sonnarius::tool::UsageError{"--sample-root is required"};
    sonnarius::tool::takeOption(args, "--mode", mode);
    if (mode != "mainstream" && mode != "mainram" && mode != "allram")
        throw sonnarius::tool::UsageError{"--mode is mainstream, mainram or allram"};
    setStreamDefaults();
    StreamSimOptions o;
    o.mode = mode;
    o.cacheMiB = streamNumberOption<std::uint64_t>(args, "--cache", 256, 64, 1 << 20);
    o.voices = streamNumberOption<int>(args, "--voices", 64, 1, 4096);
    o.seconds = streamNumberOption<int>(args, "--seconds", 10, 1, 3600);
    o.ioWorkers =
        streamNumberOption<int>(args, "--ioworkers", 8, 1, static_cast<int>(sonnarius::snstream::kMaxIoWorkers));
    std::string container, sampleFormat, keyText, streamMode, streamBudget;
    sonnarius::tool::takeOption(args, "--container", container);
    // Chunk streaming of the container's coded entries, as the player's streammode= and
    // streambudget= ask for it.
    if (sonnarius::tool::takeOption(args, "--streammode", streamMode)) {
        int value = 0;
        if (!sonnarius::tool::parseWholeNumber(streamMode, value) || value < 0 || value > 4)
            throw sonnarius::tool::UsageError{"--streammode needs a number from 0 to 4"};
        applyPlayerStreamOption("--streammode", "streammode=" + streamMode);
    }
    if (sonnarius::tool::takeOption(args, "--streambudget", streamBudget)) {
        std::uint64_t value = 0;
        if (!sonnarius::tool::parseWholeNumber(streamBudget, value) || value < 1 || value > (1u << 20))
            throw sonnarius::tool::UsageError{"--streambudget needs a number from 1 to 1048576"};
        applyPlayerStreamOption("--streambudget", "streambudget=" + streamBudget);
    }
    // The pins, eviction grace and read-ahead of chunk-streamed entries, as the player's
    // streampinloops=, headmain=, headrel=, streampinms=, streamgrace= and streamahead= set them
    // (same defaults); pinned chunks lie outside the chunk budget.
    bool chunkOptions = false;
    if (std::string pinLoops; sonnarius::tool::takeOption(args, "--streampinloops", pinLoops)) {
        if (pinLoops != "0" && pinLoops != "1") throw sonnarius::tool::UsageError{"--streampinloops is 0 or 1"};
        applyPlayerStreamOption("--streampinloops", "streampinloops=" + pinLoops);
        chunkOptions = true;
    }
    for (const char* name : {"headmain", "headrel", "streampinms", "streamgrace"}) {
        const std::string flag = std::string("--") + name;
        std::string text;
        if (!sonnarius::tool::takeOption(args, flag, text)) continue;
        std::uint32_t ms = 0;
        if (!sonnarius::tool::parseWholeNumber(text, ms))
            throw sonnarius::tool::UsageError{flag + " needs a whole number of milliseconds up to 4294967295"};
        applyPlayerStreamOption(flag, std::string(name) + "=" + text);
        chunkOptions = true;
    }
    if (std::string ahead; sonnarius::tool::takeOption(args, "--streamahead", ahead)) {
        int chunks = 0;
        if (!sonnarius::tool::parseWholeNumber(ahead, chunks) || chunks < 1 || chunks > 8)
            throw sonnarius::tool::UsageError{"--streamahead needs a number from 1 to 8"};
        applyPlayerStreamOption("--streamahead", "streamahead=" + ahead);
        chunkOptions = true;
    }
    const bool verify = sonnarius::tool::takeSwitch(args, "--verify");
    sonnarius::tool::takeOption(args, "--sampleformat", sampleFormat);
    if (!sampleFormat.empty() && sampleFormat != "wax") throw sonnarius::tool::UsageError{"--sampleformat is wax"};
    if (!sonnarius::tool::takeOption(args, "--key", keyText))
        if (const char* env = std::getenv("SONNARIUS_SAMPLE_KEY")) keyText = env;
    sonnarius::tool::rejectUnknownOptions(args);
    if (!args.empty()) throw sonnarius::tool::UsageError{"unexpected argument " + args.front()};
    if ((!streamMode.empty() || !streamBudget.empty() || verify) && container.empty())
        throw sonnarius::tool::UsageError{"--streammode, --streambudget and --verify need --container"};
    if (chunkOptions && container.empty())
        throw sonnarius::tool::UsageError{
            "--streampinloops, --headmain, --headrel, --streampinms, --streamgrace and --streamahead need --container"};
    if ((!container.empty() || !sampleFormat.empty()) && keyText.empty())
        throw sonnarius::tool::UsageError{"--container and --sampleformat wax need --key or SONNARIUS_SAMPLE_KEY"};
    SampleSourceSetup setup;
    if (!keyText.empty()) setup.waxKey = sonnarius::samples::parseSampleKey(keyText);
    if (!container.empty()) sonnarius::tool::refuseNonRegularFile(container);
    setup.sampleFormatWax = sampleFormat == "wax";
    if (!container.empty()) {
        const std::string error = sonnarius::samples::mountContainer(container, setup.waxKey.data(), root);
        if (!error.empty()) throw std::runtime_error("container: " + error);
        sonnarius::samples::installContainerFileHook();  // organ.json may lie in the container too, as for the player
        const std::string warning = applyContainerStartOptions(
            loadOptionFlags(), sonnarius::samples::sampleReadOptions(), sonnarius::samples::containerRegistry());
        if (!warning.empty()) std::cerr << warning << std::endl;
    }
    installSampleSourceHooks(setup);
    std::string document;
    const sonnarius::organ::Organ organ = sonnarius::organ::loadOrganProject(organPath, &document);
    // The chunk I/O service starts here when the mode streams entries, as in the player's entry.
    if (!container.empty()) std::cerr << settleContainerLoadingMode(organ) << std::endl;
    streamService().setBudgetBytes(o.cacheMiB << 20);
    // The page cache of the organ the player would play: the ranks and pipes its load rules take, of
    // the first perspective. The whole organ is checked as the player checks it, what it leaves out
    // said on standard error in the player's words and where it stops in its words.
    const std::filesystem::path sampleRoot = root;
    OrganLoadRules::Setup ruleSetup;
    ruleSetup.organ = &organ;
    ruleSetup.organDocument = &document;
    ruleSetup.sampleRoot = &sampleRoot;
    ruleSetup.say = [](const std::string& line) { std::cerr << line << std::endl; };
    const OrganLoadRules rules(ruleSetup);
    OrganCheckSettings check;
    check.beforeEachRank = [] { sonnarius::tool::stopIfEnding("nothing was simulated"); };
    if (const std::string stop = rules.check(check).stop; !stop.empty()) throw std::runtime_error(stop);
    // Recordings kept in memory (mainram, allram) that the machine cannot hold are refused before
    // the first one loads: the simulation loads the first perspective's mains and releases.
    ResidentLoad resident;
    resident.choice = streamingChoiceFor(mode);
    resident.perspectives = 1;
    resident.tremulants = false;
    resident.loadsRank = [&rules](std::int32_t rankId) { return rules.loads(rankId); };
    refuseResidentLoadBeyondMemory(organ, root, resident,
                                   "the recordings of " + sonnarius::shownName(organPath) + " kept in memory by --mode " + mode);
    // A termination signal stops the load between ranks and the simulation within its second. A
    // recording that changed since the check stops it in the check's words (the runner's).
    const std::vector<SimPipe> pipes =
        loadSimPipes(rules, mode, [] { sonnarius::tool::stopIfEnding("nothing was simulated"); });
    if (pipes.empty()) throw std::runtime_error(kNoPlayableNotes);
    o.running = &sonnarius::tool::commandEnding().running();
    const bool chunked = chunkIoService().running();
    std::string cpuBySecond, rssBySecond;
    const StreamSimResult r = runStreamSimulation(pipes, o, [&](const StreamSimSecond& s) {
        if (!cpuBySecond.empty()) cpuBySecond += ',';
        cpuBySecond += oneDecimal(s.ioCpuMs);
        std::cout << "t=" << s.t << " resident_mib=" << oneDecimal(s.residentMiB) << " loads=" << s.loads
                  << " misses=" << s.misses << " evictions=" << s.evictions;
        if (chunked)
            std::cout << " chunk_loads=" << s.chunkLoads << " chunk_misses=" << s.chunkMisses
                      << " committed_mib=" << oneDecimal(s.chunkCommittedMiB)
                      << " unpinned_mib=" << oneDecimal(s.chunkUnpinnedMiB) << " pinned_mib=" << oneDecimal(s.chunkPinnedMiB)
                      << " decommit_pending_mib=" << oneDecimal(s.chunkPendingMiB);
        std::cout << std::endl;
        if (!rssBySecond.empty()) rssBySecond += ',';
        rssBySecond += oneDecimal(s.rssMiB);
    });
    if (r.audioSeconds < o.seconds)
        sonnarius::tool::stopIfEnding("the simulation stopped after " + std::to_string(static_cast<int>(r.audioSeconds)) +
                                      " of its " + std::to_string(static_cast<int>(o.seconds)) + " seconds");
    std::cout << "total misses=" << r.totalMisses << " max_committed_mib=" << oneDecimal(r.maxCommittedMiB);
    if (chunked)
        std::cout << " chunk_misses_after_first_second=" << r.chunkMissesAfterFirstSecond
                  << " max_chunk_committed_mib=" << oneDecimal(r.maxChunkCommittedMiB)
                  << " max_chunk_unpinned_mib=" << oneDecimal(r.maxChunkUnpinnedMiB)
                  << " chunk_pinned_mib=" << oneDecimal(r.chunkPinnedMiB) << " chunk_budget_mib="
                  << oneDecimal(static_cast<double>(chunkIoService().settings().budgetBytes) / 1048576.0);
    std::cout << std::endl;
    if (verify) {
        // The service stops first, so no page goes away while it is compared.
        shutdownStreamService();
        const VerifyResult v = verifyStreamedPages(pipes);
        std::cout << "verify_pages=" << v.pages << " verify_blocks=" << v.blocks
                  << " verify_mismatches=" << v.mismatches << std::endl;
    }
    const auto perAudioSecond = [&](double cpuSeconds) {
        return oneDecimal(r.audioSeconds > 0 ? cpuSeconds * 1000 / r.audioSeconds : 0);
    };
    std::cerr << "pipes=" << r.pipes << " sources=" << r.sources
              << " misses_after_first_second=" << r.missesAfterFirstSecond
              << " loads_per_s=" << oneDecimal(r.audioSeconds > 0 ? static_cast<double>(r.totalLoads) / r.audioSeconds : 0)
              << " io_cpu_ms_per_audio_s=" << perAudioSecond(r.ioCpuSeconds)
              << " io_cpu_ms_per_audio_s_after_first_second="
              << oneDecimal(r.audioSeconds > 1 ? r.ioCpuSecondsAfterFirstSecond * 1000 / (r.audioSeconds - 1) : 0)
              << " manager_cpu_ms_per_audio_s=" << perAudioSecond(r.managerCpuSeconds)
              << " worker_cpu_ms_per_audio_s=" << perAudioSecond(r.workerCpuSeconds)
              << " chunk_worker_cpu_ms_per_audio_s=" << perAudioSecond(r.chunkWorkerCpuSeconds)
              << " channel0_misses_in_flight=" << r.missesInFlight << " not_requested=" << r.missesNotRequested
              << " evicting=" << r.missesEvicting << "\nio_cpu_ms_by_second=" << cpuBySecond
              << "\nqueue_wait_ms_by_class=" << queueWaits() << "\nrss_start_mib=" << oneDecimal(r.rssStartMiB)
              << " max_rss_mib=" << oneDecimal(r.maxRssMiB) << " rss_mib_by_second=" << rssBySecond
              << "\npage_counted_mib=" << oneDecimal(r.pageCountedMiB) << " page_real_mib=" << oneDecimal(r.pageRealMiB)
              << " pinned_counted_mib=" << oneDecimal(r.pagePinnedCountedMiB)
              << " pinned_real_mib=" << oneDecimal(r.pagePinnedRealMiB)
              << " unpinned_counted_mib=" << oneDecimal(r.pageCountedMiB - r.pagePinnedCountedMiB)
              << " unpinned_real_mib=" << oneDecimal(r.pageRealMiB - r.pagePinnedRealMiB)
              << " settled_page_mib=" << oneDecimal(r.settledMinMiB) << ".." << oneDecimal(r.settledMaxMiB)
              << " budget_mib=" << o.cacheMiB << "\n"
              << evictionLine(r) << std::endl;
    shutdownStreamService();
    return 0;
}

// The help names the option table's bound of the I/O workers.
static_assert(sonnarius::snstream::kMaxIoWorkers == 16, "--ioworkers' help gives 1 to 16");

const sonnarius::tool::Registration streamSimRegistration{
    "stream-sim",
    "stream-sim --organ ORGAN.json --sample-root DIR [--mode mainstream|mainram|allram] [--cache MiB] [--voices N] "
    "[--seconds S] [--ioworkers N] [--container FILE] [--sampleformat wax] [--key HEX64] [--streammode N] "
    "[--streambudget MiB] [--streampinloops 0|1] [--headmain MS] [--headrel MS] [--streampinms MS] [--streamgrace MS] "
    "[--streamahead N] [--verify] [--ram-free GIB]",
    runStreamSim, "load an organ's samples as the player does and play simulated voices through the page cache",
    "Options:\n"
    "  --organ ORGAN.json     the organ project (read from the container too when one is mounted)\n"
    "  --sample-root DIR      the folder sample paths are resolved under\n"
    "  --mode M               mainstream (default: mains stream), mainram (mains resident),\n"
    "                         allram (everything resident)\n"
    "  --cache MiB            page cache budget, 64 to 1048576 (default 256)\n"
    "  --voices N             simulated voices, 1 to 4096 (default 64)\n"
    "  --seconds S            audio seconds to simulate, 1 to 3600 (default 10)\n"
    "  --ioworkers N          stream I/O workers, 1 to 16 (default 8)\n"
    "  --container FILE       an SNORG01 container mounted over the sample root\n"
    "  --sampleformat wax     samples are WAX v2 files (.wax beside each .wav path)\n"
    "  --key HEX64            the sample key (or SONNARIUS_SAMPLE_KEY) for --container and WAX\n"
    "  --streammode N         loading mode 0 to 4 for the container (1 to 4 stream coded entries\n"
    "                         in chunks)\n"
    "  --streambudget MiB     budget of the unpinned chunk memory, 1 to 1048576 (default: the\n"
    "                         plan's); pinned chunks are held outside it\n"
    "  --streampinloops 0|1   pin the whole loop span of every main entry (default 1)\n"
    "  --headmain MS          pinned head of main entries in milliseconds (default 80)\n"
    "  --headrel MS           pinned head or cue window of release entries (default 60)\n"
    "  --streampinms MS       a further pinned head of main entries (default 0: none)\n"
    "  --streamgrace MS       time a streamed entry must go unread before its chunks may be\n"
    "                         evicted (default 3000)\n"
    "  --streamahead N        chunks read ahead of a voice, 1 to 8 (default 2)\n"
    "  --verify               after the run, compare every page or decoded block voices read from\n"
    "                         a streamed entry with the same frames decoded from the whole entry\n"
    "  --ram-free GIB         the memory taken as free for the recordings mainram and allram keep\n"
    "                         (default: what the machine has now); recordings that need more are\n"
    "                         refused before the first loads, with both figures\n\n"
    "The voices play the pipes the player plays, of the organ's first perspective, without its\n"
    "tremulant recordings: what the player's load leaves out (a rank without its folder, a pipe\n"
    "with one or two of the releases R0, R1, R2, a looped Main without releases on a rank without\n"
    "a damper, ...) is said on standard error in the player's words and never reaches the page\n"
    "cache; where the player would stop loading the organ the command fails with why.\n\n"
    "Standard output: one line per simulated second (t, resident MiB, loads, misses, evictions of\n"
    "the page cache; with chunk streaming also chunk_loads, chunk_misses, committed_mib of all\n"
    "chunks, unpinned_mib, the part the chunk budget governs, and pinned_mib, the part outside\n"
    "it, and decommit_pending_mib, evicted unpinned chunks whose memory is returned after a\n"
    "short delay and which the budget already counts as free), then the totals (with chunk\n"
    "streaming also the largest committed and unpinned chunk memory, chunk_pinned_mib and\n"
    "chunk_budget_mib; and verify_mismatches with --verify). Standard error: the CPU figures,\n"
    "the page jobs' queue wait by class, the process's resident memory, page memory (pinned and\n"
    "unpinned, and its range once warmed up) against the budget, what eviction did (passes,\n"
    "candidates, skips by reason, room made by the I/O workers, the use-stamp rate), and where\n"
    "the start log was written (results/ under SONNARIUS_REFERENCE_ROOT; without a reference root\n"
    "its lines are kept in no file, and none is written into the current folder).\n"};
}  // namespace
