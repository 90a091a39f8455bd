#pragma once
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "player/samples/sample_key.h"

// The player's run settings as its command line gives them. The entry fills one RunOptions before
// any thread of the engine starts and hands it on by reference; after that nobody writes it, so
// the record is a plain value. The few values that change while the player runs are in RunState.
// The streaming, loading and sample-reading options live in the records of the layers that read
// them (player/loading's PlayerOptionRecords); the command line hands every argument to them too.
namespace sonnarius::program {

// The DSP mode handed to the audio worker.
enum class DspMode : std::int32_t { Plain = 0, PitchBench = 1, GainBench = 2, Full = 3 };

// What the third positional argument selects.
enum class OutputApi : std::int32_t { WaveOutOrAsio = 0, Wasapi = 1, Mme = 2 };

inline constexpr std::int32_t kNoStreamMode = -3;

struct RunOptions {
    // ---- Positional arguments 1..7 ----
    std::filesystem::path sampleRoot;
    std::int32_t midiDeviceIndex = -1;
    bool asio = false;
    OutputApi outputApi = OutputApi::WaveOutOrAsio;
    std::string outputApiWord;  // as given ("asio", "wasapi", "mme" or another word)
    std::int32_t asioDriverIndex = 0;
    std::string modeWord;  // as given; empty when absent
    bool bench = false;
    bool midiOnly = false;
    DspMode dspMode = DspMode::Plain;
    std::uint32_t renderWorkers = 1;
    bool streamMain = true;
    bool streamRelease = true;
    std::string ramModeWord = "mainstream";  // "mainram", "allram", "fullram" (fullram=1)

    // ---- Documents, paths and sample key ----
    std::string organJson;
    std::string logicJson;
    std::string containerPath;
    std::optional<samples::SampleKeyBytes> sampleKey;  // set by samplekey=, samplekeyfile= or the environment
    std::string sampleKeyFile;  // samplekeyfile= as given (the key read from it, unless a later samplekey=)
    std::string bandsFile;
    std::string recordPath;
    std::string midiBenchFile;
    std::string derivedOut;
    std::string bandsOut;
    std::string qualityOut;

    // ---- Run mode, benchmark playback, reference runs and designer link ----
    std::string midiDspWord = "full";
    bool midiDspCompare = false;  // mididsp=compare anywhere: the comparison replaces the run
    double midiSpeed = 1.3;
    double midiStartSeconds = 0.0;
    double midiEndSeconds = 0.0;
    // speed=, midistart= and midiend= as written: a run that plays no piece names them as not applied.
    std::vector<std::string> pieceTimingGiven;
    std::uint32_t maxStops = std::numeric_limits<std::uint32_t>::max();  // all
    std::vector<std::int32_t> referenceManuals;
    std::uint32_t referenceStops = 0;
    std::int32_t livePort = 0;
    bool stressDsp = false;
    // window=0: no main window even when a display is there (SonnariusPerfHost's main reads it).
    bool window = true;

    // ---- MIDI routing ----
    std::int32_t midiManual = 2;
    std::array<std::int32_t, 16> midiMap{};  // manual per channel 1..16, 0 = not mapped

    // ---- Audio output ----
    std::string asioDriverName;
    std::string audioDevice;
    std::string wasapiMode = "auto";
    std::int32_t audioLatencyMs = 0;
    std::int32_t asioFrames = 256;  // 0: the driver's preferred size
    std::uint32_t asioWarmupMs = 500;
    bool mmcss = true;

    // ---- Render workers and render path ----
    bool pinWorkers = false;
    std::uint32_t workerSpinUs = 0;
    bool threadCycles = false;
    std::int32_t renderPath = 1;  // 0 direct, 1 borrow, 2 copy
    std::int32_t mainPath = 0;    // 0 legacy, 1 prepared
    bool modDsp = true;
    bool voiceProfile = false;

    // ---- Polyphony ----
    std::uint32_t poolSlots = 16384;
    std::uint32_t polyLimit = 3 * 16384;
    bool polyGiven = false;  // poly= or stereopoly= was read
    bool polyManager = false;
    bool polyStaged = false;
    bool polyDebug = false;
    std::uint32_t polyStages = 0x7f;  // bit k: stage k of the staged manager
    std::optional<std::int32_t> polyFloorTenthsDb;
    std::optional<std::int32_t> polyMarginTenthsDb;
    std::optional<std::int32_t> polySilenceTenthsDb;
    std::uint32_t fadeAtPercent = 85;
    std::optional<std::uint32_t> managerFadeAtPercent;  // fadeat= sets the manager's too
    std::uint32_t releaseTails = 0;
    std::uint32_t tailFadeMs = 250;

    // ---- Voice engine switches ----
    bool heldBlock = true;
    bool heldBlockVerify = false;
    bool heldFuse = false;
    bool prefetchList = true;
    bool polyGather = true;
    bool releaseBlock = true;
    bool releaseOnWorkers = true;
    bool blockPeak = true;
    bool blockPeakCheck = false;
    bool loopPrefetchOnce = true;
    bool windLowpass = false;
    bool lowpassLanes = true;
    bool releasePair = true;
    std::int32_t releaseTable = 1;  // 0 legacy, 1 table
    float couplingRestartRatio = 5.7762e-6f;
    float quietTailGain = 0.0f;
    float repitchLinearDb = -66.0f;
    float releaseLinearGain = 0.001f;

    // ---- Tuning and voicing overrides ----
    double pitchCents = std::numeric_limits<double>::quiet_NaN();
    std::int32_t windPercent = -1;
    std::int32_t attractionPercent = -1;
    std::uint32_t forceFilterMask = 0;

    // ---- Memory, loading mode and caches ----
    std::uint32_t cacheMiB = 0;  // 0: not given
    std::uint32_t ramLimitMiB = 11264;
    bool fullRam = false;
    bool fullRamFloat32 = false;
    std::uint32_t fullRamLimitMiB = 49152;
    bool loadCache = true;
    bool startupRead = true;
    bool startupMeta = true;
    bool startupProbe = true;
    bool sampleFormatWax = false;

    // ---- WAX file reading (the reader's own switches are in its record) ----
    bool waxHeader = true;
    bool waxReader = true;
};

// The run values that change while the player runs; one instance, owned by the entry.
struct RunState {
    std::atomic<bool> runFlag{true};
    // The signal (SIGINT, SIGTERM) that cleared the run flag; 0 when something else did.
    std::atomic<int> stopSignal{0};
    std::atomic<bool> midiFileConfigured{false};
    std::atomic<std::uint32_t> cacheEffectiveMiB{512};
    std::atomic<std::uint32_t> ioWorkersActive{4};
    std::atomic<std::uint32_t> totalRamMiB{16384};
    std::atomic<std::uint32_t> availableRamMiB{11264};
    std::uint64_t cacheLimitBytes = 0;
};

// The effective cache of the entry's cache step: `cache=` clamped to 256..12288, 8192 when absent.
std::uint32_t effectiveCacheMiB(const RunOptions& options);

}  // namespace sonnarius::program
