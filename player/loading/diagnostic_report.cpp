/*
 * Turns the counters of the sample readers, the page layer and the render kernel into text for the
 * profile report. appendIoStatistics takes a snapshot with currentIoCounters and hands it, with
 * the kernel's slot records, to formatIoStatistics, which reads the remaining counters itself and
 * appends the line. The counters are loaded one by one while other threads may still be counting,
 * so figures of one line can belong to slightly different moments. printTop stands apart and works
 * on the map it is given.
 */
#include "player/loading/diagnostic_report.h"

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/pages/stream_stats.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "player/samples/snc2_ram_stats.h"
#include "player/samples/wax_read_stats.h"

namespace sonnarius::loading {

std::string formatKernelProfile(const KernelProfile& profile) {
    static constexpr const char* kKinds[4] = {"kernel", "otherRelease", "held", "pendingCreate"};
    // Sums each kind over the thread slots. The index k ties a name in kKinds to its place in both
    // arrays of a slot, so the names must keep the order in which the slots are filled.
    std::array<std::uint64_t, 4> cycles{}, slots{};
    for (const KernelSlotProfile& slot : profile)
        for (int k = 0; k < 4; ++k) {
            cycles[k] += slot.cycles[k];
            slots[k] += slot.slots[k];
        }
    // The leading space lets the text be spliced into the statistics line, straight after the
    // tsc/s figure.
    std::string text = " slot cycles:";
    for (int k = 0; k < 4; ++k)
        text += std::string(" ") + kKinds[k] + " cycles " + std::to_string(cycles[k]) + " slots " +
                std::to_string(slots[k]) + ";";
    return text;
}

void formatIoStatistics(std::string& text, const KernelProfile& profile, const EngineIoCounters& e) {
    const samples::WaxReadStats& wax = samples::waxReadStats();
    const samples::Snc2RamStats& snc2 = samples::snc2RamStats();
    const snstream::StreamCounters& pages = snstream::streamCounters();
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    // Rounds down to whole MiB: 1,572,864 bytes print as 1.
    const auto mib = [](std::uint64_t bytes) { return std::to_string(bytes / 1048576); };
    // Joins the counts in perspective order, so 4, 0 and 7 give "4/0/7". Testing for an empty
    // string places the slashes correctly because even a zero count adds a digit.
    const auto byPerspective = [&](const organ::PerPerspective<std::uint64_t>& v) {
        std::string joined;
        for (const std::uint64_t count : v) joined += (joined.empty() ? "" : "/") + n(count);
        return joined;
    };
    text += "wax: read calls " + n(wax.rangeReads.load());
    text += " blocks decoded " + n(wax.blocksAuthenticated.load());
    text += " decrypt us " + n(wax.gcmDecryptMicros.load());
    text += " crypto setup us " + n(wax.gcmKeySetupMicros.load());
    text += " block-cache hits " + n(wax.blockCacheHits.load());
    text += " misses " + n(wax.blockCacheMisses.load());
    text += " resident MiB " + mib(samples::residentSampleBytes());
    // Pages are loaded in the 24-bit format only with cacheformat=pcm24.
    text += " page reads (compact) " + n(snstream::streamSettings().cacheFormatPcm24 ? pages.pageLoads.load() : 0);
    text += " underruns " + n(e.underruns);
    text += " main by persp " + byPerspective(e.mainUnderrunsByPerspective);
    text += " release by persp " + byPerspective(e.releaseUnderrunsByPerspective);
    text += " pages requested " + n(pages.requests.load());
    text += " loaded " + n(pages.pageLoads.load());
    text += " syncfill pages " + n(pages.syncPageReads.load());
    text += " us " + n(pages.syncPageReadMicros.load());
    text += " ctr cycles " + n(e.ctrCycles);
    // The tick rate turns cycle counts of the same counter into time: 6,000,000 cycles at
    // 3,000,000,000 ticks a second are 2 ms.
    text += " tsc/s " + n(tscTicksPerSecond());
    text += formatKernelProfile(profile);
    text += " kernel loop cycles " + n(e.kernelLoopCycles);
    text += " lane-frames " + n(e.laneFrames);
    text += " wax failed reads " + n(pages.pageLoadFailures.load());
    text += " snc2 page decodes " + n(e.snc2PageDecodes);
    text += " us " + n(e.snc2PageDecodeMicros);
    text += " bytes " + n(e.snc2PageDecodeBytes);
    text += " snc2 direct decodes " + n(snc2.decodedBlocks.load());
    text += " checked frames " + n(e.snc2VerifiedFrames);
    text += " mismatches " + n(e.snc2VerifyMismatches);
    text += " snc2verify " + std::to_string(e.snc2Verify);
    text += " snc2 files " + n(snc2.codedSamples.load());
    text += " original MiB " + mib(snc2.plainBytes.load());
    text += " packed MiB " + mib(snc2.packedBytes.load());
    text += " convert s (sum) " + n(snc2.conversionMicros.load() / 1000000);
    text += " ctr bytes " + n(e.ctrBytes);
    text += " calls " + n(e.ctrCalls);
    text += e.streamStats;
    text += "\n";
}

EngineIoCounters currentIoCounters() {
    const snstream::StreamCounters& pages = snstream::streamCounters();
    const samples::Snc2RamStats& snc2 = samples::snc2RamStats();
    EngineIoCounters e;
    // Relaxed loads are enough: the values are only reported, and no other data is read on the
    // strength of them.
    e.underruns = pages.misses.load(std::memory_order_relaxed);
    e.snc2PageDecodes = snc2.directDecodeCalls.load(std::memory_order_relaxed);
    e.snc2PageDecodeMicros = snc2.directDecodeMicros.load(std::memory_order_relaxed);
    e.snc2PageDecodeBytes = snc2.directDecodeBytes.load(std::memory_order_relaxed);
    e.snc2VerifiedFrames = snc2.verifiedSamples.load(std::memory_order_relaxed);
    e.snc2VerifyMismatches = snc2.verifyMismatchBlocks.load(std::memory_order_relaxed);
    e.snc2Verify = static_cast<int>(samples::sampleReadOptions().snc2Verify);
    e.streamStats = snstream::formatStreamStats();
    return e;
}

void IoStatisticsReport::appendIoStatistics(std::string& text) const {
    // The conditional yields a temporary in both cases, so installed slot records are copied (4
    // KiB) before they are formatted.
    formatIoStatistics(text, kernelProfile != nullptr ? *kernelProfile : KernelProfile{}, currentIoCounters());
}

void printTop(std::ostream& out, const std::map<std::string, std::uint64_t>& counts, const std::string& title,
              std::size_t limit, std::uint64_t totalSamples) {
    std::vector<std::pair<std::string, std::uint64_t>> entries(counts.begin(), counts.end());
    // The map hands over its entries sorted by name, and the stable sort keeps that order among
    // equal counts; a plain sort could shuffle them.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out << "\n" << title << "\n";
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        // A total of 0 gives 0 % instead of a division by zero. With a total of 200, a count of 25
        // prints as 12.5.
        const double percent = totalSamples == 0 ? 0.0 : double(entries[i].second) * 100.0 / double(totalSamples);
        out << "  " << percent << " %  " << entries[i].first << "\n";
    }
}

}  // namespace sonnarius::loading
