/*
 * Checks the rules that choose the next queued job, using a fake queue and plain tables of cases.
 * A pick starts with the class order, and the turn rules may then redirect it on certain counts of
 * their own counters. They share a pick state: a changed picked class stops the age turn, and the
 * aged flag stops both main-page turns and, like the deadline flag, cuts the batch to one job. The
 * current time is passed in as a number, so no test depends on a real clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/pages/job_rules.h"

using namespace sonnarius::snstream;

namespace {

// One queued job as the rules see it; sequence defaults to its position + 1.
struct FakeJob {
    int cls = 4;
    std::uint64_t sequence = 0;
    bool isMain = false;
    std::uint64_t ageMs = 0;
    bool lookAhead = false;
    // Zero means no deadline, so a job that leaves this alone is never due.
    std::uint64_t mainNextDeadlineMs = 0;
    std::uint64_t followDeadlineMs = 0;
    MainStartFacts start{};
    std::uint64_t pathHash = 0;
};

class FakeQueue final : public PickQueue {
public:
    // Sequence 0 stands for unset, so a test cannot queue a real sequence 0. Jobs without one
    // become older the nearer they are to the front, which lets most tables leave sequences out.
    explicit FakeQueue(std::vector<FakeJob> jobs) : jobs_(std::move(jobs)) {
        for (std::size_t i = 0; i < jobs_.size(); ++i)
            if (jobs_[i].sequence == 0) jobs_[i].sequence = i + 1;
    }
    std::size_t size() const override { return jobs_.size(); }
    int cls(std::size_t i) const override { return jobs_[i].cls; }
    std::uint64_t sequence(std::size_t i) const override { return jobs_[i].sequence; }
    std::uint64_t pathHash(std::size_t i) const override { return jobs_[i].pathHash; }
    bool isMain(std::size_t i) const override { return jobs_[i].isMain; }
    std::uint64_t ageMs(std::size_t i) const override { return jobs_[i].ageMs; }
    bool releaseLookAhead(std::size_t i) const override { return jobs_[i].lookAhead; }
    std::uint64_t mainNextDeadlineMs(std::size_t i) const override { return jobs_[i].mainNextDeadlineMs; }
    std::uint64_t mainFollowDeadlineMs(std::size_t i) const override { return jobs_[i].followDeadlineMs; }
    MainStartFacts mainStart(std::size_t i) const override { return jobs_[i].start; }

private:
    std::vector<FakeJob> jobs_;
};

// The pick after the class order, as pickJob starts every turn rule.
PickState startPick(const PickQueue& q) {
    PickState st;
    st.chosen = pickByClass(q);
    st.chosenClass = st.pickedClass = q.cls(st.chosen);
    return st;
}

FakeJob job(int cls, std::uint64_t sequence = 0) {
    FakeJob j;
    j.cls = cls;
    j.sequence = sequence;
    return j;
}

// Large enough that the request times and deadlines set before it in the tables stay above zero;
// they are unsigned and would wrap.
constexpr std::uint64_t kNow = 100000;

}  // namespace

TEST(JobRules, ClassOrderTakesTheSmallestClassThenTheOldestJob) {
    struct Case {
        const char* name;
        std::vector<FakeJob> jobs;
        std::size_t expected;
    };
    const Case cases[] = {
        {"one job", {job(3)}, 0},
        {"smallest class wins over age", {job(2, 1), job(1, 9), job(3, 2)}, 1},
        {"equal classes: smallest sequence", {job(1, 7), job(1, 3), job(1, 5)}, 1},
        {"class 0 anywhere", {job(1, 1), job(4, 2), job(0, 30)}, 2},
    };
    // The class is compared first and the sequence only breaks ties. Class 1 with sequence 9 beats
    // class 2 with sequence 1, and among sequences 7, 3 and 5 of one class the job at index 1
    // wins.
    for (const Case& c : cases) EXPECT_EQ(pickByClass(FakeQueue(c.jobs)), c.expected) << c.name;
}

// The window is measured from the sequence of the class-order pick: from 10, an own job at 18 is
// taken and one at 19 is not. This bounds how far a worker may pass over older work, and a job of
// a larger class is never preferred.
TEST(JobRules, PathAffinityTakesTheWorkersOwnJobWithinEightSequences) {
    auto own = [](int cls, std::uint64_t seq, std::uint64_t hash) {
        FakeJob j = job(cls, seq);
        j.pathHash = hash;
        return j;
    };
    struct Case {
        const char* name;
        bool on;
        unsigned worker, active;
        std::vector<FakeJob> jobs;
        // Hashes 1, 5 and 9 all leave 1 when divided by 4, so they belong to worker 1, while 0
        // does not. With sequences 15 and 12 both in reach, the older 12 at index 2 is expected.
        std::size_t expected;
    };
    // With 4 active workers, worker 1 owns the paths whose hash mod 4 is 1.
    const Case cases[] = {
        {"own job 8 later is taken", true, 1, 4, {own(1, 10, 0), own(1, 18, 5)}, 1},
        {"own job 9 later is not", true, 1, 4, {own(1, 10, 0), own(1, 19, 5)}, 0},
        {"the oldest own job", true, 1, 4, {own(1, 10, 0), own(1, 15, 9), own(1, 12, 1)}, 2},
        {"own job of a larger class is not", true, 1, 4, {own(1, 10, 0), own(2, 11, 1)}, 0},
        {"off", false, 1, 4, {own(1, 10, 0), own(1, 11, 1)}, 0},
        {"one active worker", true, 0, 1, {own(1, 10, 4), own(1, 11, 1)}, 0},
        {"best job is the worker's own", true, 1, 4, {own(1, 10, 1), own(1, 11, 5)}, 0},
    };
    for (const Case& c : cases) {
        FakeQueue q(c.jobs);
        PickSettings s;
        s.pathAffinity = c.on;
        // The rule gets the class-order pick as its starting point and returns that same index
        // when it finds nothing better.
        EXPECT_EQ(pickByPathAffinity(q, pickByClass(q), c.worker, c.active, s), c.expected) << c.name;
    }
}

// The counter is raised first and then tested: 7 becomes 8 and hits a period of 8, while 6 becomes
// 7 and does not. A turn that finds no look-ahead job is used up all the same, so the next chance
// comes a full period later. A class-0 pick or a period of 0 leaves the counter alone.
TEST(JobRules, ReleaseTurnServesTheOldestLookAheadOnItsTurn) {
    auto lookAhead = [](std::uint64_t seq) {
        FakeJob j = job(2, seq);
        j.lookAhead = true;
        return j;
    };
    struct Case {
        const char* name;
        std::vector<FakeJob> jobs;
        int period;
        std::uint64_t counterBefore;
        bool taken;
        std::size_t chosen;
        std::uint64_t counterAfter;
    };
    const Case cases[] = {
        {"the turn: oldest look-ahead", {job(1, 1), lookAhead(9), lookAhead(4)}, 8, 7, true, 2, 8},
        {"not the turn", {job(1, 1), lookAhead(9)}, 8, 6, false, 0, 7},
        {"every 16th turn", {job(1, 1), lookAhead(9)}, 16, 31, true, 1, 32},
        {"a class-2 job that is not look-ahead", {job(1, 1), job(2, 2)}, 8, 7, false, 0, 8},
        {"a look-ahead job of class 3 is not one",
         {job(1, 1),
          [&] {
              auto j = lookAhead(2);
              // The look-ahead flag stays set, so the class alone keeps this job from being
              // served.
              j.cls = 3;
              return j;
          }()},
         8,
         7,
         false,
         0,
         8},
        {"class 0 chosen: no turn, counter kept", {job(0, 1), lookAhead(9)}, 8, 7, false, 0, 7},
        {"turn off", {job(1, 1), lookAhead(9)}, 0, 7, false, 0, 7},
    };
    for (const Case& c : cases) {
        FakeQueue q(c.jobs);
        PickSettings s;
        s.releaseTurn = c.period;
        TurnCounters t;
        t.release = c.counterBefore;
        PickState st = startPick(q);
        // The result tells whether a job was taken, not whether the turn came up: both a missed
        // turn and a turn without a candidate give false.
        EXPECT_EQ(releaseTurn(q, st, t, s), c.taken) << c.name;
        EXPECT_EQ(st.chosen, c.chosen) << c.name;
        // A taken job is of class 2, and the picked class must follow it, because the age turn
        // reads it to see that the pick was redirected.
        EXPECT_EQ(st.pickedClass, c.taken ? 2 : st.chosenClass) << c.name;
        EXPECT_EQ(t.release, c.counterAfter) << c.name;
    }
}

// Two periods share one counter. On the 8th pick the oldest release job at or above the threshold
// wins, even over class 0; on the 4th, or when the 8th finds none, the oldest job of the chosen
// class wins. Age here is the waiting time and not the sequence, so 80 ms at sequence 2 beats 45
// ms at sequence 1.
TEST(JobRules, AgeTurnServesAgedReleasesAndTheOldestJobOfTheClass) {
    auto aged = [](int cls, std::uint64_t seq, std::uint64_t age, bool isMain = false) {
        FakeJob j = job(cls, seq);
        j.ageMs = age;
        j.isMain = isMain;
        return j;
    };
    struct Case {
        const char* name;
        std::vector<FakeJob> jobs;
        std::uint64_t counterBefore;
        AgeTurnResult result;
        std::size_t chosen;
        bool agedPick;
    };
    // Age turn every 8th pick, threshold 40 ms; the oldest-job order every 4th.
    const Case cases[] = {
        {"class 0 on the 8th: the oldest aged release",
         {job(0), aged(1, 2, 50), aged(1, 3, 90), aged(1, 4, 60)},
         7,
         AgeTurnResult::AgedRelease,
         2,
         true},
        {"equal ages: the later job", {job(0), aged(1, 2, 70), aged(1, 3, 70)}, 7, AgeTurnResult::AgedRelease, 2, true},
        {"main jobs are not aged releases", {job(0), aged(1, 2, 90, true)}, 7, AgeTurnResult::None, 0, false},
        {"below the threshold", {job(0), aged(1, 2, 39)}, 7, AgeTurnResult::None, 0, false},
        {"at the threshold", {job(0), aged(1, 2, 40)}, 7, AgeTurnResult::AgedRelease, 1, true},
        {"class 0 off the 8th but on the 4th: oldest class 0",
         {aged(0, 1, 45), aged(0, 2, 80), aged(1, 3, 99)},
         3,
         AgeTurnResult::Oldest,
         1,
         false},
        {"8th turn without aged release falls back to the oldest class 0",
         {aged(0, 1, 45), aged(0, 2, 80)},
         7,
         AgeTurnResult::Oldest,
         1,
         false},
        {"class 1 on the 4th: oldest class 1, main jobs too",
         {job(1, 1), aged(1, 2, 80, true), aged(1, 3, 60)},
         3,
         AgeTurnResult::Oldest,
         1,
         false},
        {"off the turn", {job(1, 1), aged(1, 2, 80)}, 2, AgeTurnResult::None, 0, false},
        {"class 2: no age turn", {aged(2, 1, 10), aged(2, 2, 80)}, 3, AgeTurnResult::None, 0, false},
    };
    for (const Case& c : cases) {
        FakeQueue q(c.jobs);
        PickSettings s;
        s.age = true;
        // The limit is inclusive: a release aged 40 ms is served and one aged 39 ms is not.
        s.ageThresholdMs = 40;
        s.ageTurn = 8;
        TurnCounters t;
        t.age = c.counterBefore;
        PickState st = startPick(q);
        const int chosenClass = st.chosenClass;
        EXPECT_EQ(ageTurn(q, st, t, s), c.result) << c.name;
        EXPECT_EQ(st.chosen, c.chosen) << c.name;
        // Only an aged release sets the flag. The oldest-job result stays within the chosen class
        // and leaves it clear, so the main-page turns may still act after it.
        EXPECT_EQ(st.aged, c.agedPick) << c.name;
        EXPECT_EQ(st.pickedClass, c.agedPick ? 1 : chosenClass) << c.name;
        // Picks of class 2 and above do not count, so they cannot use up a turn meant for classes
        // 0 and 1.
        EXPECT_EQ(t.age, chosenClass < 2 ? c.counterBefore + 1 : c.counterBefore) << c.name;
    }
}

TEST(JobRules, AgeTurnLeavesAPickAnotherTurnRedirected) {
    FakeQueue q({job(1, 1), [] {
                     auto j = job(1, 2);
                     j.ageMs = 90;
                     return j;
                 }()});
    PickSettings s;
    s.age = true;
    TurnCounters t;
    // The next count would be 4, an oldest-job turn, and the 90 ms job would be taken if the rule
    // did not stop first.
    t.age = 3;
    PickState st = startPick(q);
    st.pickedClass = 2;  // the release turn took a look-ahead job
    EXPECT_EQ(ageTurn(q, st, t, s), AgeTurnResult::None);
    EXPECT_EQ(st.chosen, 0u);
    EXPECT_EQ(t.age, 3u);
    // With the picked class restored, the setting alone now holds the rule back, and the counter
    // must again stay at 3.
    s.age = false;
    st.pickedClass = 1;
    EXPECT_EQ(ageTurn(q, st, t, s), AgeTurnResult::None);
    EXPECT_EQ(t.age, 3u);
}

// Class 1 is searched first and class 2 only if no class-1 page is due, so a class-1 deadline 200
// ms away beats a class-2 one 10 ms away. Both ends of the window are inclusive: from 20 ms late
// to 250 ms ahead.
TEST(JobRules, MainDeadlineTurnServesTheEarliestDueMainPage) {
    auto due = [](int cls, std::uint64_t deadline) {
        FakeJob j = job(cls);
        j.isMain = true;
        j.mainNextDeadlineMs = deadline;
        return j;
    };
    struct Case {
        const char* name;
        std::vector<FakeJob> jobs;
        std::uint64_t counterBefore;
        bool aged;
        bool fired;
        std::size_t chosen;
        int pickedClass;
    };
    // Every 16th class-1 pick; lead 250 ms; a deadline up to 20 ms past still counts.
    const Case cases[] = {
        {"earliest class-1 deadline", {job(1), due(1, kNow + 200), due(1, kNow + 100)}, 15, false, true, 2, 1},
        {"class 1 before an earlier class 2", {job(1), due(2, kNow + 10), due(1, kNow + 200)}, 15, false, true, 2, 1},
        {"class 2 when no class 1 is due", {job(1), due(2, kNow + 10), due(1, kNow + 251)}, 15, false, true, 1, 2},
        {"20 ms late still due", {job(1), due(1, kNow - 20)}, 15, false, true, 1, 1},
        {"21 ms late is not", {job(1), due(1, kNow - 21)}, 15, false, true, 0, 1},
        {"at the lead", {job(1), due(1, kNow + 250)}, 15, false, true, 1, 1},
        {"no deadline", {job(1), due(1, 0)}, 15, false, true, 0, 1},
        {"a class-3 page is not served", {job(1), due(3, kNow + 5)}, 15, false, true, 0, 1},
        {"not the turn", {job(1), due(1, kNow + 5)}, 14, false, false, 0, 1},
        {"after an aged pick", {job(1), due(1, kNow + 5)}, 15, true, false, 0, 1},
    };
    for (const Case& c : cases) {
        FakeQueue q(c.jobs);
        PickSettings s;
        s.mainDeadline = true;
        s.mainTurn = 16;
        s.mainLeadMs = 250;
        TurnCounters t;
        t.mainDeadline = c.counterBefore;
        PickState st = startPick(q);
        st.aged = c.aged;
        // True means that the turn came up, even when no page was due and the pick is unchanged.
        // Callers need the deadline flag to learn whether a page was really taken.
        EXPECT_EQ(mainDeadlineTurn(q, st, t, s, kNow), c.fired) << c.name;
        EXPECT_EQ(st.chosen, c.chosen) << c.name;
        EXPECT_EQ(st.pickedClass, c.pickedClass) << c.name;
        // Index 0 is the plain job in each case, so any other index means that a due page was
        // served.
        EXPECT_EQ(st.deadline, c.chosen != 0) << c.name;
        // After an aged pick the counter stands still, which keeps the turn for the next pick that
        // may use it.
        EXPECT_EQ(t.mainDeadline, c.aged ? c.counterBefore : c.counterBefore + 1) << c.name;
    }
}

// The due time is the first request plus page * 16,384,000 / rate in milliseconds, as a page holds
// 16,384 sample frames. Rounding happens once, after the multiplication: page 2 is due after 683
// ms, not after twice 342.
TEST(JobRules, MainStartDueIsWhenPlaybackFromTheFirstRequestReachesThePage) {
    struct Case {
        std::uint64_t first, page;
        std::uint32_t rate;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1000, 1, 48000, 1000 + 342},   // 16,384,000 / 48,000 = 341.33, rounded up
        {1000, 2, 48000, 1000 + 683},   // 32,768,000 / 48,000 = 682.67
        {1000, 1, 32768, 1000 + 500},   // exact
        {1000, 1, 0, 1000 + 16384000},  // a zero rate counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainStartDueMs(c.first, c.page, c.rate), c.expected) << c.page << " " << c.rate;
}

TEST(JobRules, MainStartTurnServesTheFirstPagesThenTheFollowPage) {
    // A start job whose first request was `ago` ms before now; page 1 at 48 kHz is due 342 ms later.
    auto start = [](std::uint64_t page, std::uint64_t ago, int cls = 1) {
        FakeJob j = job(cls);
        j.isMain = true;
        // The values are the candidate flag, page, page count, first request time and rate. The
        // due time is relative to now: with ago at 250, page 1 is due in 342 - 250 = 92 ms, inside
        // the 250 ms lead.
        j.start = {true, page, 64, kNow - ago, 48000};
        return j;
    };
    auto follow = [](std::uint64_t deadline) {
        FakeJob j = job(2);
        // These jobs have class 2 and no start facts, so the start search passes over them and the
        // follow search finds them by their deadline.
        j.isMain = true;
        j.followDeadlineMs = deadline;
        return j;
    };
    auto notCandidate = [&](FakeJob j) {
        // Every other fact stays valid, so the flag alone decides the case.
        j.start.candidate = false;
        return j;
    };
    struct Case {
        const char* name;
        std::vector<FakeJob> jobs;
        bool mainStart, mainFollow, mainDeadline;
        std::uint64_t counterBefore;
        MainStartResult result;
        // In the case with pages 2 and 1, page 2 is due in 683 - 500 = 183 ms and page 1 in 342 -
        // 300 = 42 ms, so index 2 is expected. Page 3 would be due in 1024 - 900 = 124 ms, inside
        // the lead, so its number alone rules it out.
        std::size_t chosen;
    };
    // Turn every 16th class-1 pick; start lead 250 ms.
    const Case cases[] = {
        {"page 1 due in 92 ms", {job(1), start(1, 250)}, true, true, false, 15, MainStartResult::Start, 1},
        {"page 1 due in 251 ms is too early", {job(1), start(1, 91)}, true, false, false, 15, MainStartResult::None, 0},
        {"page 1 due 20 ms ago", {job(1), start(1, 362)}, true, false, false, 15, MainStartResult::Start, 1},
        {"page 1 due 21 ms ago", {job(1), start(1, 363)}, true, false, false, 15, MainStartResult::None, 0},
        {"earliest due of pages 1 and 2",
         {job(1), start(2, 500), start(1, 300)},
         true,
         false,
         false,
         15,
         MainStartResult::Start,
         2},
        {"page 3 is no start page", {job(1), start(3, 900)}, true, false, false, 15, MainStartResult::None, 0},
        {"page beyond the end",
         {job(1),
          [&] {
              auto j = start(1, 250);
              // With one page in total the last valid index is 0, so page 1 does not exist even
              // though its due time fits.
              j.start.pageCount = 1;
              return j;
          }()},
         true,
         false,
         false,
         15,
         MainStartResult::None,
         0},
        {"not a candidate", {job(1), notCandidate(start(1, 250))}, true, false, false, 15, MainStartResult::None, 0},
        {"start job of class 2", {job(1), start(1, 250, 2)}, true, false, false, 15, MainStartResult::None, 0},
        // At 16,384,000 Hz a page lasts 1 ms: only the request time in the future keeps it out.
        {"first request in the future",
         {job(1),
          [&] {
              auto j = start(1, 0);
              // The due time would be 6 ms from now, well inside the lead.
              j.start.firstRequestMs = kNow + 5;
              j.start.rate = 16384000;
              return j;
          }()},
         true,
         false,
         false,
         15,
         MainStartResult::None,
         0},
        {"fast rate, request now",
         {job(1),
          [&] {
              auto j = start(1, 0);
              // The counterpart of the case above: the request is not in the future, page 1 is due
              // in 1 ms, and it is served.
              j.start.rate = 16384000;
              return j;
          }()},
         true,
         false,
         false,
         15,
         MainStartResult::Start,
         1},
        {"no start job: earliest follow job",
         {job(1), follow(kNow + 90), follow(kNow + 30)},
         true,
         true,
         false,
         15,
         MainStartResult::Follow,
         2},
        {"start before follow",
         {job(1), follow(kNow + 30), start(1, 250)},
         true,
         true,
         false,
         15,
         MainStartResult::Start,
         2},
        {"follow only", {job(1), start(1, 250), follow(kNow + 30)}, false, true, false, 15, MainStartResult::Follow, 2},
        {"not the turn", {job(1), start(1, 250)}, true, true, false, 14, MainStartResult::None, 0},
        {"main deadline replaces the turn", {job(1), start(1, 250)}, true, true, true, 15, MainStartResult::None, 0},
        {"both off", {job(1), start(1, 250)}, false, false, false, 15, MainStartResult::None, 0},
    };
    for (const Case& c : cases) {
        FakeQueue q(c.jobs);
        PickSettings s;
        s.mainStart = c.mainStart;
        s.mainFollow = c.mainFollow;
        s.mainDeadline = c.mainDeadline;
        s.mainStartTurn = 16;
        s.mainStartLeadMs = 250;
        TurnCounters t;
        t.mainStart = c.counterBefore;
        PickState st = startPick(q);
        // A start page is preferred to a follow page even when the follow page is due sooner, 30
        // ms against 92 ms in the table. Unlike the main deadline turn, a turn that finds nothing
        // reports None.
        EXPECT_EQ(mainStartTurn(q, st, t, s, kNow), c.result) << c.name;
        EXPECT_EQ(st.chosen, c.chosen) << c.name;
        EXPECT_EQ(st.pickedClass, c.result == MainStartResult::Follow ? 2 : 1) << c.name;
        // The counter moves when either setting is on, even if no page fits. With the main
        // deadline on, this rule steps aside and keeps its count.
        const bool considered = (c.mainStart || c.mainFollow) && !c.mainDeadline;
        EXPECT_EQ(t.mainStart, considered ? c.counterBefore + 1 : c.counterBefore) << c.name;
    }
}

// A turn period of 1 makes each counted pick a turn, and the job is due in 92 ms, so nothing but
// the class or the aged flag can hold the rule back.
TEST(JobRules, MainStartTurnOnlyForClassOnePicksThatWereNotAged) {
    FakeJob j = job(1);
    j.start = {true, 1, 64, kNow - 250, 48000};
    for (auto [cls, aged] : {std::pair{0, false}, {2, false}, {1, true}}) {
        FakeQueue q({j});
        PickSettings s;
        s.mainStart = true;
        s.mainStartTurn = 1;
        s.mainStartLeadMs = 250;
        TurnCounters t;
        PickState st;
        // Set by hand, because startPick would take class 1 from the queued job.
        st.chosenClass = st.pickedClass = cls;
        st.aged = aged;
        // Lies outside the one-job queue, so the rule has to decline before it looks up the chosen
        // job.
        st.chosen = 5;
        EXPECT_EQ(mainStartTurn(q, st, t, s, kNow), MainStartResult::None) << cls << aged;
        EXPECT_EQ(t.mainStart, 0u) << cls << aged;
    }
}

// The setting is held between 1 and 4, so 0 gives 1 and 9 gives 4. Class 0 is held to 2 at most,
// and a pick made for age or a deadline is served alone whatever the setting.
TEST(JobRules, BatchLimit) {
    struct Case {
        int ioBatch, cls;
        bool aged, deadline;
        int expected;
    };
    const Case cases[] = {
        {4, 1, false, false, 4}, {4, 0, false, false, 2}, {1, 2, false, false, 1}, {3, 2, false, false, 3},
        {9, 3, false, false, 4}, {0, 2, false, false, 1}, {4, 1, true, false, 1},  {4, 1, false, true, 1},
    };
    for (const Case& c : cases) {
        PickSettings s;
        s.ioBatch = c.ioBatch;
        PickState st;
        st.aged = c.aged;
        st.deadline = c.deadline;
        EXPECT_EQ(batchLimit(st, s, c.cls), c.expected) << c.ioBatch << " " << c.cls << " " << c.aged << c.deadline;
    }
}
