#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "player/samples/option_table.h"

// The options of the page-stream service and of the loading mode and chunk streaming, each read
// by its own table into its own record. The entry reads them once before loading; they do not
// change while the player plays, so the records are plain values. The switches the audio worker
// changes during play belong to the records of the sample readers and the stream service itself.
namespace sonnarius::snstream {

// The page cache's I/O workers: the service starts this many, and the active count (`ioworkers=`,
// a series plan's io_workers, setActiveIoWorkers) lies within 1..kMaxIoWorkers.
inline constexpr unsigned kMaxIoWorkers = 16;

// Release prefetch of R2 recordings (`r2prefetch=`).
enum class R2Prefetch : int { NoteOn = 0, Delayed = 1, Resident = 2 };

// Page-stream service: sources, readers and the I/O scheduler. Initial values and the defaults
// that setStreamDefaults writes are in streamOptionTable().
struct StreamSettings {
    StreamSettings();

    std::uint64_t cacheMiB;
    int ioWorkers;
    int ioBatch;
    bool ioQueueDirect;
    bool ioPrune;
    bool ioExpire;
    bool ioAge;
    int ioAgeThresholdMs;
    int ioAgeTurn;
    bool ioPathAffinity;
    int ioSpecCap;
    int ioSpecAdaptive;
    bool streamPrio;
    bool releaseNextPrio;
    int releaseQueueReserve;
    int releaseTurn;
    int releaseAhead;
    bool releaseCacheAdaptive;
    bool urgentRelease;
    bool blockMiss;
    bool fastMiss;
    bool missLevel;  // the render job's miss-level accounting (SampleJobOptions::missLevel)
    bool mainDeadline;
    int mainLeadMs;
    int mainTurn;
    bool mainStart;
    int mainStartTurn;
    int mainStartLeadMs;
    bool mainFollow;
    int mainFollowLeadMs;
    int mainFollowReserve;
    int r2Prefetch;
    bool pagePool;
    bool cacheFormatPcm24;
};

StreamSettings& streamSettings();
// Chunk streaming of snc2 container entries is in force.
std::atomic<std::uint8_t>& chunkStreamingActive();

// Loading mode and chunk streaming: what the option parse tells the loading-mode decision and the
// memory plan, and the settings of the chunk I/O service it starts. Initial values are in
// loadOptionTable().
struct LoadOptionFlags {
    LoadOptionFlags();

    bool residentForm = false;   // residentwax=1 or residentctr=1
    bool containerForm = false;  // residentsnc2=1, streamsnc2=1 or any streammode=
    bool streamSnc2;             // streamsnc2=1
    bool residentSnc2;           // residentsnc2=1
    bool residentWax;
    bool residentCtr;
    bool streamBudgetGiven = false;
    int streamMode;  // last usable streammode= value: 0..4, -1 auto, -3 none usable

    std::uint64_t streamBudgetMiB;
    std::uint64_t streamGraceMs;
    int streamIo;
    int streamAhead;
    std::uint64_t headMainMs;
    std::uint64_t headRelMs;
    bool streamPinLoops;
    std::uint64_t streamPinMs;
    std::uint64_t streamRetryMs;
    std::uint64_t streamStaleMs;
    std::uint64_t streamAheadLimit;
    bool streamMainPrio;
    std::int64_t streamIoPriority;
    std::uint64_t streamStall[4] = {};  // delay ms, period s, duration s, start s
    bool streamTestDrop;
    // The voice engine's loop lead for container sources; kept here until that reader exists.
    std::uint64_t loopLeadMs;
};

LoadOptionFlags& loadOptionFlags();

// True when only the resident WAX/CTR forms were asked for: no snc2 form, no chunk streaming and
// no streaming mode. Such a start keeps the plain forms re-encrypted and plans no loading mode.
inline bool residentFormsOnly(const LoadOptionFlags& flags) { return flags.residentForm && !flags.containerForm; }

std::span<const samples::OptionRow<StreamSettings>> streamOptionTable();
std::span<const samples::OptionRow<LoadOptionFlags>> loadOptionTable();

// Writes the defaults that the program entry sets before it reads its command line, here and in
// the sample readers' record (waxdirect=1).
void setStreamDefaults();

// Applies one command-line argument when it is one of the options of the two records (given
// explicitly, or the installed PageCache's); true when the argument was recognised. A value not
// taken as written is said in `warnings` (when not null).
bool applyStreamOption(std::string_view arg, StreamSettings& settings, LoadOptionFlags& flags,
                       std::vector<std::string>* warnings = nullptr);
bool applyStreamOption(std::string_view arg);

// The page cache budget in bytes that `cache=` asks for: never below 64 MiB.
std::uint64_t pageCacheBudgetBytes(const StreamSettings& settings);

}  // namespace sonnarius::snstream
