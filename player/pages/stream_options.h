#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

// Every loading, chunk-streaming, stream-service and I/O option of the player, with its form,
// range and default. Other threads read these settings, so each one is an atomic. The installed
// PageCache holds the player's settings and flags.
namespace sonnarius::snstream {

// Release prefetch of R2 recordings (`r2prefetch=`).
enum class R2Prefetch : int { NoteOn = 0, Delayed = 1, Resident = 2 };

struct StreamSettings {
    // Stream service (pages). Settings that setStreamDefaults writes start at 0 here.
    std::atomic<std::uint64_t> cacheMiB{8192};
    std::atomic<int> ioWorkers{8};
    std::atomic<int> ioBatch{0};
    std::atomic<bool> ioQueueDirect{true};
    std::atomic<bool> ioPrune{false};
    std::atomic<bool> ioExpire{false};
    std::atomic<bool> ioAge{false};
    std::atomic<int> ioAgeThresholdMs{0};
    std::atomic<int> ioAgeTurn{0};
    std::atomic<bool> ioPathAffinity{false};
    std::atomic<int> ioSpecCap{0};
    std::atomic<int> ioSpecAdaptive{0};
    std::atomic<bool> streamPrio{false};
    std::atomic<bool> releaseNextPrio{false};
    std::atomic<int> releaseQueueReserve{0};
    std::atomic<int> releaseTurn{0};
    std::atomic<int> releaseAhead{0};
    std::atomic<bool> releaseCacheAdaptive{false};
    std::atomic<bool> urgentRelease{false};
    std::atomic<bool> blockMiss{false};
    std::atomic<bool> fastMiss{false};
    std::atomic<bool> missLevel{false};
    std::atomic<bool> mainDeadline{false};
    std::atomic<int> mainLeadMs{250};
    std::atomic<int> mainTurn{16};
    std::atomic<bool> mainStart{false};
    std::atomic<int> mainStartTurn{0};
    std::atomic<int> mainStartLeadMs{0};
    std::atomic<bool> mainFollow{false};
    std::atomic<int> mainFollowLeadMs{0};
    std::atomic<int> mainFollowReserve{0};
    std::atomic<int> r2Prefetch{0};
    std::atomic<bool> pagePool{false};
    std::atomic<bool> cacheFormatPcm24{false};

    // Settings of other parts of the player that the stream defaults also set.
    std::atomic<bool> renderPathBorrow{false};
    std::atomic<bool> mainPathLegacy{false};
    std::atomic<bool> waxDirect{false};
    std::atomic<bool> startupRead{false};
    std::atomic<bool> modDsp{false};

    // Loading mode and chunk streaming.
    std::atomic<std::uint64_t> streamBudgetMiB{1024};
    std::atomic<std::uint64_t> streamGraceMs{3000};
    std::atomic<int> streamIo{8};
    std::atomic<int> streamAhead{2};
    std::atomic<std::uint64_t> headMainMs{80};
    std::atomic<std::uint64_t> headRelMs{60};
    std::atomic<bool> streamPinLoops{true};
    std::atomic<std::uint64_t> streamPinMs{0};
    std::atomic<std::uint64_t> streamRetryMs{10};
    std::atomic<std::uint64_t> streamStaleMs{1500};
    std::atomic<std::uint64_t> streamAheadLimit{16384};
    std::atomic<bool> streamMainPrio{true};
    std::atomic<std::int64_t> streamIoPriority{0};
    std::atomic<std::uint64_t> streamStall[4]{};  // delay ms, period s, duration s, start s
    std::atomic<bool> streamTestDrop{false};
    std::atomic<bool> streamDirect{false};
    std::atomic<bool> streamSharedHandle{false};
    std::atomic<bool> snc2Main{true};
    std::atomic<std::uint64_t> snc2Verify{0};
    std::atomic<bool> containerShare{false};
    std::atomic<std::uint64_t> loopLeadMs{300};
};

StreamSettings& streamSettings();
// Chunk streaming of snc2 container entries is in force.
std::atomic<std::uint8_t>& chunkStreamingActive();

// What the option parse tells the loading-mode decision.
struct LoadOptionFlags {
    bool residentForm = false;     // residentwax=1 or residentctr=1
    bool containerForm = false;    // residentsnc2=1, streamsnc2=1 or any streammode=
    bool streamSnc2 = false;       // streamsnc2=1
    bool residentSnc2 = false;     // residentsnc2=1
    bool residentWax = false;
    bool residentCtr = false;
    bool streamBudgetGiven = false;
    int streamMode = -3;           // last usable streammode= value: 0..4, -1 auto, -3 none usable
    std::uint64_t ramReserveMiB = 0;
};

LoadOptionFlags& loadOptionFlags();

// Writes the defaults that the program entry sets before it reads its command line.
void setStreamDefaults();

// Applies one command-line argument when it is one of the options above (settings and
// flags given explicitly for tests); true when the argument was recognised.
bool applyStreamOption(std::string_view arg, StreamSettings& settings, LoadOptionFlags& flags);
bool applyStreamOption(std::string_view arg);

// The page cache budget in bytes that `cache=` asks for: never below 64 MiB.
std::uint64_t pageCacheBudgetBytes(const StreamSettings& settings);

}  // namespace sonnarius::snstream
