/*
 * Stands in for a sound card in memory: the opener hands out a device that answers from the script
 * and notes what happens in the test's record. configure must come before write, which needs the
 * frame size to turn frames into bytes. After a failed write, recover judges by the error code
 * alone.
 */
#include "tests/support/audio/scripted_pcm.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonnarius::fixtures {
namespace {

class ScriptedPcm final : public audio::PlaybackPcm {
public:
    ScriptedPcm(const PcmScript& script, PcmRecord& record) : script_(script), record_(record) {
        record_.bytes.assign(script_.keepBytes, 0);
    }
    bool supports(platform::PcmSampleFormat, std::uint32_t channels, std::uint32_t) override {
        return channels <= script_.limits.channelsMax;
    }
    bool supportsRate(std::uint32_t) override { return true; }
    platform::PcmLimits limits() override { return script_.limits; }
    int configure(const platform::PcmSetup& wanted, platform::PcmSetup& actual, std::string&) override {
        actual = wanted;
        record_.frameBytes = wanted.channels * platform::pcmSampleBytes(wanted.format);
        return 0;
    }
    long write(const void* interleaved, std::uint32_t frames) noexcept override {
        // The old value is this call's index, so failed writes count too; a write both gone and
        // underrun reports -ENODEV.
        const std::uint64_t index = record_.writes.fetch_add(1);
        record_.writes.notify_all();
        if (index >= script_.goneAtWrite) return -ENODEV;
        if (std::find(script_.underrunAtWrite.begin(), script_.underrunAtWrite.end(), index) !=
            script_.underrunAtWrite.end()) {
            record_.underruns.fetch_add(1);
            return -EPIPE;
        }
        const std::size_t kept = record_.kept.load(std::memory_order_relaxed);
        // Clamped to the room left: 4 frames of 4 bytes with 10 bytes free keep 10, yet
        // framesTaken still grows by 4.
        const std::size_t n =
            std::min<std::size_t>(std::size_t{frames} * record_.frameBytes, record_.bytes.size() - kept);
        std::memcpy(record_.bytes.data() + kept, interleaved, n);
        // Released after the copy, so a reader that acquires this count sees the bytes below it.
        record_.kept.store(kept + n, std::memory_order_release);
        record_.framesTaken.fetch_add(frames);
        return frames;
    }
    int recover(int error) noexcept override {
        if (error == -EPIPE) {
            record_.recoveries.fetch_add(1);
            return 0;
        }
        record_.failedRecoveries.fetch_add(1);
        record_.failedRecoveries.notify_all();
        return error;
    }
    void drop() noexcept override {}
    int prepare() noexcept override { return 0; }

private:
    // Refers to the opener's own copy, so the opener must outlive the device.
    const PcmScript& script_;
    PcmRecord& record_;
};

}  // namespace

audio::PlaybackPcmOpen ScriptedPcmOpener::open(const std::string&) {
    return {std::make_unique<ScriptedPcm>(script_, record_), {}};
}

}  // namespace sonnarius::fixtures
