/*
 * Turns the sample job's counters into the report's appendix and writes it behind the profiler's
 * text as one file. Each counter becomes a string on its own, the reason lists are joined by
 * commas in a fixed order, and the I/O statistics come last. A failed write is returned to the
 * caller, while lost samples are only reported.
 */
#include "player/measure/profile_report.h"
#include "common/shown_name.h"

#include "platform/output_failures.h"
#include "player/base/io_statistics_hook.h"

namespace sonnarius::measure {

using engine::render::KernelReason;
using engine::render::SampleJobCounters;
using engine::render::TailRefusal;

namespace {

// Relaxed is enough for one figure; counters read one after another while threads still add need
// not agree with each other.
std::string n(const std::atomic<std::uint64_t>& value) { return std::to_string(value.load(std::memory_order_relaxed)); }

template <std::size_t N>
std::string joined(const std::array<std::string, N>& values) {
    std::string text;
    // The comma goes before every element but the first: "4", "0", "9" become "4,0,9".
    for (std::size_t i = 0; i < N; ++i) text += (i == 0 ? "" : ",") + values[i];
    return text;
}

}  // namespace

std::string profileAppendix(const SampleJobCounters& c) {
    std::string text = "\nblock decode verification: " + n(c.verifyFrames) + " frames compared, " +
                       n(c.verifyMismatches) + " mismatches\n";
    text += "slot-blocks " + n(c.slotBlocks) + " release " + n(c.releaseSlotBlocks);
    static constexpr const char* kQuiet[4] = {" quiet(-60 dB) ", " (-80 dB) ", " (-100 dB) ", " (-120 dB) "};
    for (std::size_t i = 0; i < 4; ++i) text += kQuiet[i] + n(c.quietSlotBlocks[i]);
    text += " culled " + n(c.culled);

    std::array<std::string, static_cast<std::size_t>(KernelReason::Count)> kernel;
    for (std::size_t i = 0; i < kernel.size(); ++i) kernel[i] = n(c.kernelReasons[i]);
    // The names are written by hand while the values follow the enum's order and Count, so a new
    // KernelReason needs its name here at the same position.
    text += " kernel reasons [notReleasing,inCrossfade,pitchNot1,noPair,noMod,notFrozen,filterMask,eqActive,other,ok]:" +
            joined(kernel);

    // The batched kernel reads its players' frames through their Sources, which publish whole
    // pages or decoded blocks: it never refuses a player for a page crossing, an unpublished or a
    // protected page, so those three stay 0.
    const auto refusals = [&](TailRefusal r) { return n(c.kernelRefusals[static_cast<std::size_t>(r)]); };
    const std::array<std::string, 7> block = {refusals(TailRefusal::NotReady), refusals(TailRefusal::RangeCompact), "0",
                                              refusals(TailRefusal::Remaining), "0", "0", n(c.kernelSlots)};
    text += " block reasons [notReady,range/compact,pageCross,remaining,unpublished,protectedPage,ran]:" + joined(block);
    text += "\n";
    base::appendIoStatistics(text);
    text += "\n";
    return text;
}

std::string writeProfileReport(const std::filesystem::path& file, const SampledProfile& sampled,
                               const SampleJobCounters& counters) {
    const std::string error =
        platform::writeOutputFile("profile report", file, sampled.text + profileAppendix(counters));
    // Returns before the lost samples are looked at, so they are reported only for a report that
    // was written; the caller then still gets the empty string.
    if (!error.empty()) return "Cannot write the profile report " + shownName(file) + ": " + error;
    if (!sampled.lost.empty()) platform::reportOutputFailure(platform::outputName("profile report", file), sampled.lost);
    return {};
}

}  // namespace sonnarius::measure
