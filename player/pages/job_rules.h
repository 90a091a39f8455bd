#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/pages/page_pool.h"

// The rules by which an I/O worker picks its next job. The pick starts from the class order and
// then lets each turn rule take over in a fixed order: path affinity, release turn, age turn,
// main-deadline turn, main-start/main-follow turn; the batch limit comes last. Every rule is a
// plain function of the queue as the rules see it (`PickQueue`), the pick so far (`PickState`),
// the turn counters and the settings of one pick, so each one can be driven on its own.
namespace sonnarius::snstream {

class Source;
struct PageJob;
struct StreamSettings;

// A worker takes the oldest job of its own path instead of the best one when it was queued at
// most this many jobs later.
constexpr std::uint64_t kAffinitySequenceSlack = 8;
// Every this-many-th age turn serves the oldest job of the chosen class.
constexpr std::uint64_t kAgeOrderPeriod = 4;
// A deadline this far in the past still counts as due: the job is late, not abandoned.
constexpr std::uint64_t kDeadlineGraceMs = 20;
// The main-start turn serves the first pages after the cue page.
constexpr std::uint64_t kMainStartFirstPage = 1;
constexpr std::uint64_t kMainStartLastPage = 2;
// Milliseconds one page lasts at one frame per second (page frames x 1000).
constexpr std::uint64_t kPageMsAtOneHz = kPageFrames * 1000;
// The most pages of one batch, and of a batch of class-0 jobs (those wait for nothing longer).
constexpr int kMaxBatchPages = 4;
constexpr int kMaxClass0BatchPages = 2;
// A class-0 job that waited longer than this in the queue is counted.
constexpr std::uint64_t kSlowClass0WaitNs = 10'000'000;

// The settings of one pick, read once at its start.
struct PickSettings {
    bool pathAffinity = false;
    int releaseTurn = 0;
    bool age = false;
    std::uint64_t ageThresholdMs = 0;
    int ageTurn = 0;
    bool mainDeadline = false;
    int mainTurn = 0;
    std::uint64_t mainLeadMs = 0;
    bool mainStart = false;
    bool mainFollow = false;
    int mainStartTurn = 0;
    std::uint64_t mainStartLeadMs = 0;
    std::uint64_t mainFollowLeadMs = 0;
    bool directReads = false;  // direct WAX reads in force and not in full-RAM mode
    int ioBatch = 0;
};
PickSettings pickSettings(const StreamSettings& s);

// The four turn counters; each counts the picks its turn was considered for.
struct TurnCounters {
    std::uint64_t release = 0, age = 0, mainDeadline = 0, mainStart = 0;
};

// The pick so far.
struct PickState {
    std::size_t chosen = 0;
    int chosenClass = 4;  // class of the job the class order chose
    int pickedClass = 4;  // class the pick is treated as
    bool aged = false;
    bool deadline = false;
};

// What the main-start turn reads of one job.
struct MainStartFacts {
    bool candidate = false;  // main page of a Source in use, absent, never read and still queued
    std::uint64_t page = 0, pageCount = 0, firstRequestMs = 0;
    std::uint32_t rate = 0;
};

// The queue as the pick rules see it.
class PickQueue {
public:
    virtual ~PickQueue() = default;
    virtual std::size_t size() const = 0;
    virtual int cls(std::size_t i) const = 0;
    virtual std::uint64_t sequence(std::size_t i) const = 0;
    virtual std::uint64_t pathHash(std::size_t i) const = 0;
    virtual bool isMain(std::size_t i) const = 0;
    // How long a voice has been waiting for the job's page (0 when nobody plays it).
    virtual std::uint64_t ageMs(std::size_t i) const = 0;
    virtual bool releaseLookAhead(std::size_t i) const = 0;
    // The Source's next-page deadline when the job is the absent next page of a main Source in
    // use; 0 otherwise.
    virtual std::uint64_t mainNextDeadlineMs(std::size_t i) const = 0;
    // The Source's next-page deadline when the job is a main-follow job; 0 otherwise.
    virtual std::uint64_t mainFollowDeadlineMs(std::size_t i) const = 0;
    virtual MainStartFacts mainStart(std::size_t i) const = 0;
};

// True on every period-th call: the counter's old value mod period is period - 1.
inline bool turnDue(std::uint64_t& counter, int period) {
    return counter++ % static_cast<std::uint64_t>(period) == static_cast<std::uint64_t>(period - 1);
}
// A deadline that is set, not more than the grace in the past and not beyond now + lead.
bool deadlineDue(std::uint64_t deadlineMs, std::uint64_t nowMs, std::uint64_t leadMs);
// When playback that started at the first request reaches `page`.
std::uint64_t mainStartDueMs(std::uint64_t firstRequestMs, std::uint64_t page, std::uint32_t rate);

// The job with the smallest class; among equal classes the smallest sequence. Queue not empty.
std::size_t pickByClass(const PickQueue& q);
// The job worker `worker` takes by path affinity instead of `best` (or `best`).
std::size_t pickByPathAffinity(const PickQueue& q, std::size_t best, unsigned worker, unsigned active,
                               const PickSettings& s);
// Release turn: true when the oldest release look-ahead job was taken.
bool releaseTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s);
enum class AgeTurnResult { None, AgedRelease, Oldest };
// Age turn: an aged release job instead of class 0, or the oldest job of the chosen class.
AgeTurnResult ageTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s);
// Main-deadline turn: true when the turn came up (counted whether or not a job was due).
bool mainDeadlineTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s, std::uint64_t nowMs);
enum class MainStartResult { None, Start, Follow };
// Main-start and main-follow turn.
MainStartResult mainStartTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s,
                              std::uint64_t nowMs);
// How many consecutive pages the chosen job may take with it.
int batchLimit(const PickState& st, const PickSettings& s, int batchClass);

// Job facts read from Sources.
std::uint64_t jobAgeMs(const Source& s, std::uint64_t p, std::uint64_t nowMs);
bool isReleaseLookAheadPage(const Source& s, std::uint64_t p);
bool isMainFollowPage(const Source& s, std::uint64_t p, std::uint64_t nowMs, std::uint64_t leadMs);

// The service's queue with the classes of one pick.
class SourceJobQueue final : public PickQueue {
public:
    SourceJobQueue(const std::vector<PageJob>& jobs, const std::vector<int>& classes, std::uint64_t nowMs,
                   std::uint64_t mainFollowLeadMs)
        : jobs_(jobs), classes_(classes), now_(nowMs), followLead_(mainFollowLeadMs) {}
    std::size_t size() const override;
    int cls(std::size_t i) const override { return classes_[i]; }
    std::uint64_t sequence(std::size_t i) const override;
    std::uint64_t pathHash(std::size_t i) const override;
    bool isMain(std::size_t i) const override;
    std::uint64_t ageMs(std::size_t i) const override;
    bool releaseLookAhead(std::size_t i) const override;
    std::uint64_t mainNextDeadlineMs(std::size_t i) const override;
    std::uint64_t mainFollowDeadlineMs(std::size_t i) const override;
    MainStartFacts mainStart(std::size_t i) const override;

private:
    const std::vector<PageJob>& jobs_;
    const std::vector<int>& classes_;
    std::uint64_t now_, followLead_;
};

}  // namespace sonnarius::snstream
