#pragma once
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "player/measure/conductor.h"
#include "tests/support/common/temp_folder.h"
#include "tools/writers/smf_writer.h"

// Small MIDI pieces for the series tests: notes on one track at 120 beats per minute and 480
// ticks per beat, so one tick is 1/960 s (50 frames at 48 kHz).
namespace sonnarius::measure::testing {

struct PieceNote {
    std::uint64_t onTick = 0, offTick = 0;
    int note = 60;
};

inline void writePiece(const std::filesystem::path& file, const std::vector<PieceNote>& notes) {
    writers::SmfTrack track;
    track.tempo(0, 500000);
    for (const PieceNote& n : notes) {
        track.noteOn(n.onTick, 0, n.note);
        track.noteOff(n.offTick, 0, n.note);
    }
    const std::vector<std::uint8_t> bytes = writers::writeSmf({track}, 480, 0);
    fixtures::writeWholeFile(file, std::string(bytes.begin(), bytes.end()));
}

// One chord of three keys held for a second, released, then one more key: 1.5 s in all.
inline void writeChordPiece(const std::filesystem::path& file) {
    writePiece(file, {{0, 960, 60}, {0, 960, 64}, {0, 960, 67}, {960, 1440, 72}});
}

// A full disk for the files this process writes while it lives: no file may grow beyond `bytes`
// (a write past it fails with EFBIG, as a write to a full file system fails with ENOSPC; the
// kernel's signal for it is ignored meanwhile). Restores the limit and the signal when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// After an output (re)start: a second of quiet callbacks, judged before any run, so the next
// settle may start its run.
inline void settleOutput(Conductor& conductor, VirtualSeriesClock& clock, std::uint64_t& sequence) {
    for (int i = 0; i < 10; ++i) {
        clock.advance(100'000'000);
        CallbackSample r;
        r.entry_ticks = clock.monotonicNs();
        r.sequence = ++sequence;
        conductor.judgeCallback(r);
    }
}

}  // namespace sonnarius::measure::testing
