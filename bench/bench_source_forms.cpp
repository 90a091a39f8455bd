// Page loads of one Source per sample form: what an I/O worker spends per 16,384-frame page when the
// recording is a plain WAV file, a WAX file (read block by block or resident in counter mode) or a
// container entry (raw, coded, or coded and re-encrypted).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "player/loading/sample_source_hooks.h"
#include "player/pages/source.h"
#include "player/pages/stream_options.h"
#include "player/samples/container_entry.h"
#include "player/samples/container_registry.h"
#include "player/samples/sample_read_options.h"
#include "player/samples/sample_reader.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/sample_pack.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/common/test_signals.h"
#include "tests/support/common/wax_writer.h"
#include "tests/support/loading/scoped_sample_loading.h"

using namespace sonnarius::samples;
using namespace sonnarius::loading;

namespace {

using namespace sonnarius;
using namespace sonnarius::snstream;

// The recording is 16 pages long, 262,144 frames, which keeps every page full.
constexpr std::uint64_t kPages = 16;

// Reports 2^50 for both figures, so the host's real free memory doesn't sway how samples are held.
platform::MemoryStatus plenty() { return {true, std::uint64_t{1} << 50, std::uint64_t{1} << 50}; }

// One signal in each stored form, so the forms differ only in how they're read. The member order
// matters: wav is built from pcm, and the constructor body needs both, with the folder and key.
struct Recording {
    fixtures::TempFolder folder;
    fixtures::SampleKey key = fixtures::testSampleKey(9);
    std::vector<std::uint8_t> pcm =
        fixtures::toPcm24(fixtures::makeSignal(fixtures::SignalKind::OrganTone, kPages* kPageFrames, 4));
    std::vector<std::uint8_t> wav = fixtures::buildPlainWav(pcm);

    Recording() {
        fixtures::writeWholeFile(folder / "plain.wav", std::string(wav.begin(), wav.end()));
        fixtures::WaxSpec spec;
        spec.pcm = pcm;
        spec.key = key;
        fixtures::writeWax(folder / "pipe.wax", spec);
        // Container entries take the PCM and the WAV's metadata apart; the raw and the coded entry
        // get the same two parts.
        const fixtures::SplitWav split = fixtures::splitWav(wav);
        fixtures::ContainerWriter writer(key);
        writer.rawSample("raw.wav", split.pcm, split.metadata, {3});
        writer.entry(fixtures::codedSampleEntry("coded.wav", split.pcm, split.metadata, key));
        writer.write(folder / "organ.snorg");
    }
};

// The player's owners for one benchmark run, in the entry's order, with the recording's container
// mounted and the Source data provider wired in.
struct Player {
    // Static because it's called while the owners member is being initialised, before there is a
    // complete Player.
    static SampleReadingSetup plentyOfMemory() {
        SampleReadingSetup setup;
        setup.availableMemory = plenty;
        return setup;
    }
    // The owners are constructed before this body runs; the defaults, the mount and the hooks then
    // follow. A Player must exist before sourceFor opens a container form.
    explicit Player(const Recording& r) : owners(plentyOfMemory()) {
        setStreamDefaults();
        mountContainer(r.folder / "organ.snorg", r.key.data(), r.folder.path());
        SampleSourceSetup setup;
        setup.waxKey = r.key;
        setup.sampleFormatWax = true;
        installSampleSourceHooks(setup);
    }
    fixtures::ScopedPlayerOwners owners;
};

// Built on first use and shared by all six forms, so the files are written once per process.
Recording& recording() {
    static Recording r;
    return r;
}

// The values index the file names in sourceFor and the labels in BM_PageLoad, and bound the
// registered range, so a new form has to be added in each place, in the same order.
enum Form { PlainWav, WaxBlocks, WaxResidentCtr, ContainerRaw, ContainerCoded, ContainerReencrypted };

std::shared_ptr<Source> sourceFor(Form form) {
    Recording& r = recording();
    SampleReadOptions& o = sampleReadOptions();
    // The options are shared state, set only around the Source's construction. They tell apart
    // forms that use the same file: pipe.wax serves two, coded.wav two.
    o.residentWax = form == WaxResidentCtr;
    o.residentCtr = form == WaxResidentCtr;
    o.reencryptedPlainForm = form == ContainerReencrypted;
    const char* names[] = {"plain.wav", "pipe.wax", "pipe.wax", "raw.wav", "coded.wav", "coded.wav"};
    auto s = std::make_shared<Source>(r.folder / names[form], true, false, false);
    // Cleared again so that one form's choice doesn't carry over to the next Source.
    o.residentWax = o.residentCtr = o.reencryptedPlainForm = false;
    return s;
}

void BM_PageLoad(benchmark::State& state) {
    const auto form = static_cast<Form>(state.range(0));
    const Player player(recording());
    const auto source = sourceFor(form);
    // Page 0 is left out: the loop runs through pages 1 to 15 and then starts again at 1.
    std::uint64_t p = 1;
    for (auto _ : state) {
        // Eviction comes first because the state change below expects Absent; the page is then
        // marked Queued before it's loaded. All three steps are timed.
        source->evictPage(p);
        source->casState(p, PageState::Absent, PageState::Queued);
        benchmark::DoNotOptimize(source->loadPage(p, nullptr));
        p = p + 1 < kPages ? p + 1 : 1;
    }
    // Counts delivered PCM, 6 bytes a frame, not stored bytes, so the rates of coded and plain
    // forms compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPageFrames * 6));
    static const char* const labels[] = {"plain WAV",     "WAX blocks",      "WAX resident CTR",
                                         "container raw", "container coded", "container re-encrypted"};
    state.SetLabel(labels[form]);
}
// The range includes both ends, giving one run for each of the six forms.
BENCHMARK(BM_PageLoad)->DenseRange(PlainWav, ContainerReencrypted)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
