/*
 * Decides which queued page a worker takes next and how many pages it may batch. pickByClass gives
 * the base choice and pickByPathAffinity can swap it for one of the worker's own; the turn
 * functions redirect it at intervals to jobs the base order would leave waiting. They share a
 * PickState, where chosenClass stays the base class while pickedClass, aged and deadline record a
 * redirect, and the TurnCounters that pace them. SourceJobQueue answers their questions from the
 * state of each job's Source.
 */
#include "player/pages/job_rules.h"

#include <algorithm>

#include "player/pages/page_job.h"
#include "player/pages/source.h"
#include "player/pages/stream_counters.h"
#include "player/pages/stream_options.h"
#include "player/samples/sample_read_options.h"

namespace sonnarius::snstream {
namespace {

bool pageAbsent(const Source& s, std::uint64_t p) { return s.pageData(p) == nullptr; }

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The eligible job with the largest age of at least the threshold; the later one on equal ages.
template <class Eligible>
std::size_t oldestJob(const PickQueue& q, std::uint64_t thresholdMs, Eligible&& eligible) {
    std::size_t pick = kNone;
    std::uint64_t bestAge = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (!eligible(i)) continue;
        const std::uint64_t a = q.ageMs(i);
        // Age 0 is how jobAgeMs says that a job does not count as waiting, so it is skipped even
        // with a threshold of 0.
        if (a < thresholdMs || a == 0) continue;
        if (pick == kNone || a > bestAge || (a == bestAge && q.sequence(i) > q.sequence(pick))) {
            pick = i;
            bestAge = a;
        }
    }
    return pick;
}

}  // namespace

PickSettings pickSettings(const StreamSettings& s) {
    constexpr auto relaxed = std::memory_order_relaxed;
    PickSettings p;
    p.pathAffinity = s.ioPathAffinity;
    p.releaseTurn = s.releaseTurn;
    p.age = s.ioAge;
    p.ageThresholdMs = static_cast<std::uint64_t>(s.ioAgeThresholdMs);
    p.ageTurn = s.ioAgeTurn;
    p.mainDeadline = s.mainDeadline;
    p.mainTurn = s.mainTurn;
    p.mainLeadMs = static_cast<std::uint64_t>(s.mainLeadMs);
    p.mainStart = s.mainStart;
    p.mainFollow = s.mainFollow;
    p.mainStartTurn = s.mainStartTurn;
    p.mainStartLeadMs = static_cast<std::uint64_t>(s.mainStartLeadMs);
    p.mainFollowLeadMs = static_cast<std::uint64_t>(s.mainFollowLeadMs);
    p.directReads = samples::sampleReadOptions().waxDirectAsked && !fullRamMode().load(relaxed);
    p.ioBatch = s.ioBatch;
    return p;
}

bool deadlineDue(std::uint64_t d, std::uint64_t now, std::uint64_t lead) {
    // A deadline of 0 means none. The grace is added to d, not taken from now, so the unsigned sum
    // cannot wrap below zero. With now 1000 and lead 50, deadlines up to 1050 pass, as do those
    // missed by no more than the grace.
    return d != 0 && d + kDeadlineGraceMs >= now && d <= now + lead;
}

std::uint64_t mainStartDueMs(std::uint64_t first, std::uint64_t page, std::uint32_t rate) {
    const std::uint64_t r = std::max<std::uint32_t>(rate, 1);
    // Rounds up to a whole millisecond; page 0 is due at first itself. A rate of 0 was raised to 1
    // to keep the division defined.
    return first + (page * kPageMsAtOneHz + r - 1) / r;
}

// The lowest class wins, then the lowest sequence: classes 2, 1, 1 with sequences 5, 9, 7 give
// index 2. An empty queue also gives 0, so the caller must check the size first.
std::size_t pickByClass(const PickQueue& q) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < q.size(); ++i) {
        const int c = q.cls(i), b = q.cls(best);
        if (c < b || (c == b && q.sequence(i) < q.sequence(best))) best = i;
    }
    return best;
}

std::size_t pickByPathAffinity(const PickQueue& q, std::size_t best, unsigned w, unsigned active,
                               const PickSettings& s) {
    // Leaving here with no other active worker also keeps the modulo below from dividing by zero.
    if (!s.pathAffinity || active <= 1) return best;
    const int cls = q.cls(best);
    std::size_t mine = kNone;
    for (std::size_t i = 0; i < q.size(); ++i)
        if (q.cls(i) == cls && q.pathHash(i) % active == w && (mine == kNone || q.sequence(i) < q.sequence(mine)))
            mine = i;
    // best must be the lowest sequence of its class, as pickByClass returns it, or this unsigned
    // difference could wrap. The slack bounds how far a worker may run ahead of the oldest job to
    // stay on its own paths.
    if (mine != kNone && q.sequence(mine) - q.sequence(best) <= kAffinitySequenceSlack) return mine;
    return best;
}

bool releaseTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s) {
    // The order of the tests matters: turnDue gets the counter only for a class-1 pick with the
    // turn switched on, and a period of 0 never reaches it.
    if (st.chosenClass != 1 || s.releaseTurn == 0 || !turnDue(t.release, s.releaseTurn)) return false;
    std::size_t la = kNone;
    for (std::size_t i = 0; i < q.size(); ++i)
        if (q.cls(i) == 2 && q.releaseLookAhead(i) && (la == kNone || q.sequence(i) < q.sequence(la))) la = i;
    if (la == kNone) return false;
    st.chosen = la;
    // chosenClass stays 1; the mismatch is what tells ageTurn to leave this pick alone.
    st.pickedClass = 2;
    return true;
}

AgeTurnResult ageTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s) {
    // A pick another turn already redirected is left alone.
    if (!s.age || st.chosenClass >= 2 || st.pickedClass != st.chosenClass) return AgeTurnResult::None;
    // Counts each class-0 or class-1 pick that gets this far, whether or not it is then
    // redirected.
    const std::uint64_t turn = t.age++;
    const int T = s.ageTurn;
    // With T = 4 this holds on turns 3, 7, 11 and so on: a class-0 pick then gives way to the
    // oldest class-1 release past the threshold.
    if (st.chosenClass == 0 && T != 0 && turn % static_cast<std::uint64_t>(T) == static_cast<std::uint64_t>(T - 1)) {
        const std::size_t a =
            oldestJob(q, s.ageThresholdMs, [&](std::size_t i) { return q.cls(i) == 1 && !q.isMain(i); });
        if (a != kNone) {
            st.chosen = a;
            st.pickedClass = 1;
            st.aged = true;
            return AgeTurnResult::AgedRelease;
        }
    }
    // Reached as well when the step above found no aged release. The pick stays within its class,
    // so aged is not set and batchLimit still allows a full batch.
    if (turn % kAgeOrderPeriod == kAgeOrderPeriod - 1) {
        const std::size_t a = oldestJob(q, s.ageThresholdMs, [&](std::size_t i) { return q.cls(i) == st.chosenClass; });
        if (a != kNone) {
            st.chosen = a;
            return AgeTurnResult::Oldest;
        }
    }
    return AgeTurnResult::None;
}

bool mainDeadlineTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s, std::uint64_t now) {
    if (!s.mainDeadline || st.aged || st.chosenClass != 1 || s.mainTurn == 0) return false;
    if (!turnDue(t.mainDeadline, s.mainTurn)) return false;
    // The class-1 job with the earliest deadline, else the class-2 one.
    for (int want : {1, 2}) {
        std::size_t pick = kNone;
        std::uint64_t bestD = 0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (q.cls(i) != want) continue;
            const std::uint64_t d = q.mainNextDeadlineMs(i);
            if (deadlineDue(d, now, s.mainLeadMs) && (pick == kNone || d < bestD)) {
                pick = i;
                bestD = d;
            }
        }
        if (pick != kNone) {
            st.chosen = pick;
            st.pickedClass = want;
            st.deadline = true;
            break;
        }
    }
    // True even if no deadline was due: the turn is used up and st is left as it was.
    return true;
}

MainStartResult mainStartTurn(const PickQueue& q, PickState& st, TurnCounters& t, const PickSettings& s,
                              std::uint64_t now) {
    // The main-deadline turn replaces this one when it is on.
    if (!(s.mainStart || s.mainFollow) || s.mainDeadline || s.mainStartTurn == 0 || st.chosenClass != 1 || st.aged)
        return MainStartResult::None;
    if (!turnDue(t.mainStart, s.mainStartTurn)) return MainStartResult::None;
    if (s.mainStart) {
        std::size_t pick = kNone;
        std::uint64_t bestDue = 0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (q.cls(i) != 1) continue;
            const MainStartFacts f = q.mainStart(i);
            if (!f.candidate || f.page < kMainStartFirstPage || f.page > kMainStartLastPage || f.page >= f.pageCount)
                continue;
            // No request yet, or one stamped later than now, gives no usable start time.
            if (f.firstRequestMs == 0 || now < f.firstRequestMs) continue;
            const std::uint64_t due = mainStartDueMs(f.firstRequestMs, f.page, f.rate);
            if (due > now + s.mainStartLeadMs || due + kDeadlineGraceMs < now) continue;
            if (pick == kNone || due < bestDue) {
                pick = i;
                bestDue = due;
            }
        }
        if (pick != kNone) {
            st.chosen = pick;
            st.pickedClass = 1;
            return MainStartResult::Start;
        }
    }
    if (s.mainFollow) {
        std::size_t pick = kNone;
        std::uint64_t bestD = 0;
        for (std::size_t i = 0; i < q.size(); ++i) {
            // The queue has already applied the lead and grace through isMainFollowPage, so a
            // nonzero deadline here is due.
            const std::uint64_t d = q.mainFollowDeadlineMs(i);
            if (d == 0) continue;
            if (pick == kNone || d < bestD) {
                pick = i;
                bestD = d;
            }
        }
        if (pick != kNone) {
            st.chosen = pick;
            // Matches the effective priority of 2 that isMainFollowPage demands.
            st.pickedClass = 2;
            return MainStartResult::Follow;
        }
    }
    return MainStartResult::None;
}

int batchLimit(const PickState& st, const PickSettings& s, int batchClass) {
    // An aged or deadline pick is late already: it does not wait for the pages behind it.
    if (st.aged || st.deadline) return 1;
    // An ioBatch of 0 or less still yields one page; class 0 has a further cap of its own.
    return std::min(std::clamp(s.ioBatch, 1, kMaxBatchPages), batchClass == 0 ? kMaxClass0BatchPages : kMaxBatchPages);
}

std::uint64_t jobAgeMs(const Source& s, std::uint64_t p, std::uint64_t now) {
    if (!pageAbsent(s, p)) return 0;
    const std::uint64_t req = s.requestMs(p);
    // A request stamped after now would make now - req wrap to a huge age.
    if (req == 0 || req > now) return 0;
    // A main counts as playing with any user, but a release only while a position lies in this
    // very page.
    const bool playing = s.isMain() ? s.users() > 0 : s.positions(p) > 0;
    return playing ? now - req : 0;
}

bool isReleaseLookAheadPage(const Source& s, std::uint64_t p) {
    // Readers without a position: the page is wanted ahead of playback but not being played yet.
    return !s.isMain() && s.readers(p) > 0 && s.positions(p) == 0;
}

bool isMainFollowPage(const Source& s, std::uint64_t p, std::uint64_t now, std::uint64_t lead) {
    // The start pages are the main-start turn's; the follow turn serves the pages after them.
    if (!s.isMain() || p <= kMainStartLastPage || p >= s.pageCount() || s.users() <= 0) return false;
    if (static_cast<std::int64_t>(p) != s.nextPage() || !pageAbsent(s, p)) return false;
    const PageState st = s.state(p);
    // A page in any other state is not one this turn can move forward.
    if (st != PageState::Requested && st != PageState::Queued) return false;
    if (s.effectivePriority(p) != 2) return false;
    return deadlineDue(s.nextPageDeadlineMs(), now, lead);
}

std::size_t SourceJobQueue::size() const { return jobs_.size(); }

std::uint64_t SourceJobQueue::sequence(std::size_t i) const { return jobs_[i].sequence; }

std::uint64_t SourceJobQueue::pathHash(std::size_t i) const { return jobs_[i].source->pathHash(); }

bool SourceJobQueue::isMain(std::size_t i) const { return jobs_[i].source->isMain(); }

std::uint64_t SourceJobQueue::ageMs(std::size_t i) const { return jobAgeMs(*jobs_[i].source, jobs_[i].page, now_); }

bool SourceJobQueue::releaseLookAhead(std::size_t i) const {
    return isReleaseLookAheadPage(*jobs_[i].source, jobs_[i].page);
}

std::uint64_t SourceJobQueue::mainNextDeadlineMs(std::size_t i) const {
    const Source& s = *jobs_[i].source;
    const std::uint64_t p = jobs_[i].page;
    // The 0 returned here is refused by deadlineDue, so mainDeadlineTurn passes over the job.
    if (!s.isMain() || !pageAbsent(s, p) || static_cast<std::int64_t>(p) != s.nextPage() || s.users() <= 0) return 0;
    return s.nextPageDeadlineMs();
}

std::uint64_t SourceJobQueue::mainFollowDeadlineMs(std::size_t i) const {
    const Source& s = *jobs_[i].source;
    if (!isMainFollowPage(s, jobs_[i].page, now_, followLead_)) return 0;
    return s.nextPageDeadlineMs();
}

MainStartFacts SourceJobQueue::mainStart(std::size_t i) const {
    const Source& s = *jobs_[i].source;
    const std::uint64_t p = jobs_[i].page;
    MainStartFacts f;
    f.page = p;
    f.pageCount = s.pageCount();
    // Returns with only page and pageCount filled in; the per-page queries below are not made for
    // an index past the end.
    if (!s.isMain() || s.users() <= 0 || p >= f.pageCount) return f;
    // Stricter than the follow turn, which also accepts a page that is still Requested.
    f.candidate = pageAbsent(s, p) && !s.firstAccess(p) && s.state(p) == PageState::Queued;
    f.firstRequestMs = s.firstRequestMs(p);
    f.rate = s.rate();
    return f;
}

}  // namespace sonnarius::snstream
