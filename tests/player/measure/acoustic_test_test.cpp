// The acoustic calibration: the test's states and controllers on a virtual clock of blocks, the
// listener's mailbox, and the key load following the target the answers set.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/measure/acoustic_answers.h"
#include "player/measure/acoustic_test.h"

namespace sonnarius::measure {
namespace {

using C = AcousticCommand;
using S = AcousticState;
// The test and its views report the state as a plain number, so expected states are converted
// before they are compared.
constexpr std::uint32_t code(S s) { return static_cast<std::uint32_t>(s); }

// One step of a script: an answer (0 none) with the block's voices, then `seconds` of 10 ms
// blocks at `voices`.
struct Step {
    // play casts this number to an AcousticCommand: in the scripts 1 starts, 2 reports a dropout,
    // 3 reports clean sound and 4 aborts.
    int command;
    std::uint32_t voices;
    double seconds;
    // After the step.
    S state;
    // A number of voices for the random load, a tempo in percent for the musical one.
    std::uint32_t target;
    std::uint32_t run;
};

// The steps share one AcousticTest, so each step starts from the state the one before it left.
struct Script {
    const char* name;
    ReferenceLoad load;
    std::vector<Step> steps;
};

// The answer comes before any time passes, so a step of 0.0 seconds shows the effect of the answer
// alone.
void play(AcousticTest& test, const Step& step) {
    if (step.command != 0) test.apply(static_cast<C>(step.command), step.voices);
    // Adding 0.5 rounds to the nearest block count; plain truncation could lose a block when a
    // product such as 5.99 × 100 falls just below a whole number.
    for (int i = 0; i < static_cast<int>(step.seconds * 100.0 + 0.5); ++i) test.advance(0.01, step.voices);
}

TEST(AcousticTest, FollowsTheListenersAnswersThroughItsRuns) {
    // A random step takes 1 s + 5 s on target, so 5.99 s leaves 500 and 0.02 s more gives 1000.
    // 551 voices are one above 500 + 50 and restart that time, while 550 still count. 449 are one
    // below the lower edge, and 59.98 + 0.03 s pass the 60 s limit. The musical load needs no
    // voices to advance: 312 s are 39 steps of 8 s, from tempo 10 to 400, and the next step would
    // exceed the limit.
    const std::vector<Script> scripts = {
        {"random: settle 1 s and hold 5 s per 500-voice step",
         ReferenceLoad::random,
         {{0, 0, 1.0, S::ready, 500, 0},
          {1, 0, 0.0, S::raising, 500, 0},
          {0, 450, 5.99, S::raising, 500, 0},  // the lower edge of the tolerance counts as on target
          {0, 450, 0.02, S::raising, 1000, 0},
          {0, 1000, 6.01, S::raising, 1500, 0},
          // The target is lowered, not the voices: 1480 heard, 1400 next.
          {2, 1480, 0.0, S::lowering, 1400, 0},
          {0, 1400, 6.01, S::lowering, 1300, 0},
          // Clean again holds this block's voices.
          {3, 1290, 0.0, S::holding, 1290, 0},
          {2, 1290, 0.0, S::lowering, 1190, 0},  // a dropout while holding: lowered, not recorded
          {3, 1185, 6.01, S::dyingAway, 1185, 0},
          {0, 3, 5.0, S::dyingAway, 1185, 0},
          // 3 × 1480 / 5 = 888, to the nearest hundred.
          {0, 0, 0.01, S::raising, 900, 1}}},
        {"random: 60 s off target in one phase ends the test",
         ReferenceLoad::random,
         {{1, 0, 59.98, S::raising, 500, 0}, {0, 449, 0.03, S::unstable, 500, 0}, {3, 0, 1.0, S::unstable, 500, 0}}},
        {"random: voices above the tolerance restart the settling",
         ReferenceLoad::random,
         {{1, 500, 5.0, S::raising, 500, 0}, {0, 551, 0.5, S::raising, 500, 0}, {0, 550, 5.5, S::raising, 500, 0},
          {0, 550, 0.6, S::raising, 1000, 0}}},
        {"random: a dropout at 100 voices or fewer lowers to 0, the next run starts at 100",
         ReferenceLoad::random,
         {{1, 0, 0.0, S::raising, 500, 0}, {2, 60, 0.0, S::lowering, 400, 0}, {3, 60, 0.0, S::holding, 60, 0},
          {2, 60, 0.0, S::lowering, 0, 0}, {3, 1, 6.02, S::dyingAway, 1, 0}, {0, 0, 0.01, S::raising, 100, 1}}},
        {"musical: 10 tempo points per 8 s, dropout, 2 points per 8 s, hold 6 s",
         ReferenceLoad::musical,
         {{1, 0, 7.99, S::raising, 10, 0},
          {0, 0, 0.01, S::raising, 20, 0},
          {0, 0, 16.0, S::raising, 40, 0},
          {2, 0, 0.0, S::lowering, 38, 0},
          {0, 0, 8.0, S::lowering, 36, 0},
          {3, 0, 5.99, S::holding, 36, 0},
          {0, 7, 0.01, S::dyingAway, 36, 0},
          {0, 0, 0.01, S::raising, 24, 1}}},  // 3 × 40 / 5
        {"musical: lowering stops at tempo 5",
         ReferenceLoad::musical,
         {{1, 0, 0.0, S::raising, 10, 0},
          {2, 0, 8.0, S::lowering, 6, 0},  // 10 - 2 = 8, then 8 s: 6
          {0, 0, 8.0, S::lowering, 5, 0},  // not below 5
          {3, 0, 6.0, S::dyingAway, 5, 0},
          {0, 0, 0.01, S::raising, 6, 1}}},  // 3 × 10 / 5 = 6
        {"musical: above 400 the test ends with the tempo kept",
         ReferenceLoad::musical,
         {{1, 0, 0.0, S::raising, 10, 0}, {0, 0, 312.0, S::raising, 400, 0}, {0, 0, 8.0, S::unstable, 400, 0},
          {4, 0, 0.0, S::aborted, 400, 0}}},
        {"answers out of turn change nothing; abort ends any state",
         ReferenceLoad::random,
         {{2, 0, 0.0, S::ready, 500, 0}, {3, 0, 0.0, S::ready, 500, 0}, {1, 0, 0.0, S::raising, 500, 0},
          {1, 0, 0.0, S::raising, 500, 0}, {3, 0, 0.0, S::raising, 500, 0}, {4, 0, 0.0, S::aborted, 500, 0},
          {1, 0, 0.0, S::aborted, 500, 0}, {0, 0, 10.0, S::aborted, 500, 0}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        AcousticTest test(script.load);
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = script.steps[i];
            play(test, step);
            EXPECT_EQ(test.state(), code(step.state));
            EXPECT_EQ(test.target(), step.target);
            EXPECT_EQ(test.run(), step.run);
        }
    }
}

TEST(AcousticTest, EachRunStartsAtSixtyPercentOfTheLastDropout) {
    // 1416 × 3 / 5 = 849.6 goes down to 800 and 1417 × 3 / 5 = 850.2 up to 900; the target is at
    // least 100 even after a dropout at 0. Tempos go to even numbers, so 45 gives 27 and then 28,
    // but not below 5: 8 gives 4.8 and ends at 5.
    const struct {
        std::uint32_t dropout, next;
    } voices[] = {{1480, 900}, {1416, 800}, {1417, 900}, {100, 100}, {0, 100}, {5000, 3000}},
      tempos[] = {{37, 22}, {8, 5}, {10, 6}, {40, 24}, {400, 240}, {45, 28}};
    for (const auto& c : voices) EXPECT_EQ(nextRandomTarget(c.dropout), c.next) << c.dropout;
    for (const auto& c : tempos) EXPECT_EQ(nextMusicalTempo(c.dropout), c.next) << c.dropout;
}

TEST(AcousticTest, FiveRunsCompleteTheTest) {
    AcousticTest test(ReferenceLoad::random);
    test.apply(C::start, 0);
    // Each pass is one full run: a dropout that is recorded, a clean answer, the hold and the
    // dying away. The dropout voices fall by 100 a run, so a record stored under the wrong run
    // would show.
    for (std::uint32_t run = 0; run < kAcousticRuns; ++run) {
        ASSERT_EQ(test.state(), code(S::raising));
        ASSERT_EQ(test.run(), run);
        test.apply(C::dropout, 1000 - 100 * run);
        test.apply(C::clean, 2);
        // play does not check the expected values in the step, so the state is asserted separately
        // after it.
        play(test, {0, 2, 6.01, S::dyingAway, 2, run});
        ASSERT_EQ(test.state(), code(S::dyingAway));
        // A block without voices ends the dying away. It starts the next run or, after the last
        // one, completes the test.
        test.advance(0.01, 0);
        EXPECT_EQ(test.runRecord(run), 1000 - 100 * run);
    }
    EXPECT_EQ(test.state(), code(S::done));
    EXPECT_EQ(test.target(), 0u);
    test.apply(C::abort, 0);  // a completed test stays completed
    EXPECT_EQ(test.state(), code(S::done));
    EXPECT_FALSE(test.active());
}

TEST(AcousticTest, ToleranceIsATenthOfTheTargetAndAtLeastThree) {
    // The tenth takes over from the minimum only above 30: 29 and 30 both give 3, and 40 gives 4.
    const struct {
        std::uint32_t target, tolerance;
    } cases[] = {{500, 50}, {20, 3}, {0, 3}, {29, 3}, {30, 3}, {40, 4}, {1500, 150}};
    for (const auto& c : cases) EXPECT_EQ(acousticTolerance(c.target), c.tolerance) << c.target;
}

TEST(AcousticTest, StatusLinesAndAnswerNames) {
    EXPECT_STREQ(acousticStatusLine(0), "AKUSTISCHER PERFORMANCE-TEST BEREIT");
    EXPECT_STREQ(acousticStatusLine(6), "Test beendet: Ziellast 60 s nicht ausreichend stabil");
    EXPECT_STREQ(acousticStatusLine(7), "OK-Last halten: erneute Fehler mit STOP melden");
    EXPECT_STREQ(acousticStatusLine(8), "Test abgebrochen");
    // Name to command and back must give the same name. The lookup is case-sensitive and yields
    // nothing for an unknown or empty name.
    for (const char* name : {"start", "dropout", "clean", "abort"})
        EXPECT_STREQ(acousticCommandName(*acousticCommandNamed(name)), name);
    EXPECT_FALSE(acousticCommandNamed("Start"));
    EXPECT_FALSE(acousticCommandNamed(""));
}

TEST(AcousticMailbox, HoldsOneAnswerAndDropsWhatComesWhileItIsPending) {
    AcousticMailbox mailbox;
    C command{};
    std::int64_t ticks = 0;
    EXPECT_FALSE(mailbox.take(command, ticks));
    EXPECT_TRUE(mailbox.post(C::start, 111));
    EXPECT_FALSE(mailbox.post(C::start, 222));  // a second press while the first is in flight
    ASSERT_TRUE(mailbox.take(command, ticks));
    // The refused second post has not touched the pending answer: the time is still 111, not 222.
    EXPECT_EQ(command, C::start);
    EXPECT_EQ(ticks, 111);
    EXPECT_FALSE(mailbox.take(command, ticks));
    // Taking the answer freed the slot, so a new one is accepted.
    EXPECT_TRUE(mailbox.post(C::abort, 333));
    ASSERT_TRUE(mailbox.take(command, ticks));
    EXPECT_EQ(command, C::abort);
    EXPECT_EQ(ticks, 333);
}

// Keys as the logic would sound them: each held key one stereo voice.
struct SoundingKeys final : KeyEventSink {
    // Pairs of manual and note. Being a set, it counts a key once however often it is reported
    // down.
    std::set<std::pair<std::int32_t, std::int32_t>> held;
    void setKey(std::int32_t manual, std::int32_t note, bool down) noexcept override {
        // block() below reaches this call inside a RealtimeSection, and inserting into a std::set
        // allocates memory.
        const RealtimeExemption bookkeeping;  // the set is the test's, not the load's
        if (down)
            held.insert({manual, note});
        else
            held.erase({manual, note});
    }
};

// The harness step's order: the answer, the load, the test's clock.
struct CalibratedLoad {
    explicit CalibratedLoad(ReferenceLoad load) : generator(load), calibration(load, steering) {}
    // refusals is a running total, not the number for this block; the test is aborted when it
    // rises while the test runs.
    void block(std::uint64_t refusals = 0) {
        const RealtimeSection section;
        // Counted before the generator moves any key, so these are the keys left held by the
        // previous block.
        const auto voices = static_cast<std::uint32_t>(keys.held.size());
        // Takes the posted answer and sets the steering, which the generator reads next, so an
        // answer changes the keys in the same block.
        calibration.beforeLoad(voices, refusals);
        // 480 frames at 48000 per second are the 0.01 s given to afterLoad.
        generator.block(480, 48000, voices, steering.read(), keys);
        calibration.afterLoad(0.01, voices);
    }
    void seconds(double s, std::uint64_t refusals = 0) {
        for (int i = 0; i < static_cast<int>(s * 100.0); ++i) block(refusals);
    }
    ReferenceLoadGenerator generator;
    // Declared before calibration, which is constructed with it: members are built in the order of
    // declaration.
    LoadSteering steering;
    AcousticCalibration calibration;
    SoundingKeys keys;
};

TEST(AcousticCalibration, SteersTheKeyLoadByTheListenersAnswers) {
    CalibratedLoad load(ReferenceLoad::random);
    load.seconds(1.0);
    EXPECT_TRUE(load.keys.held.empty()) << "no key before the test starts";
    EXPECT_FALSE(load.steering.active.load());

    ASSERT_TRUE(load.calibration.post(C::start, 42));
    load.seconds(0.5);
    EXPECT_TRUE(load.steering.active.load());
    EXPECT_EQ(load.steering.target.load(), 500u);
    // One key per block, so 50 keys after half a second, each held at least 60 ms.
    EXPECT_GE(load.keys.held.size(), 5u);
    const AcousticMark start = load.calibration.mark();
    EXPECT_EQ(start.action, 1u);
    EXPECT_EQ(start.ticks, 42);
    EXPECT_EQ(start.target, 500u);

    // Taken before the block because the block also counts its voices at the start; the mark must
    // hold this same number.
    const auto voices = static_cast<std::uint32_t>(load.keys.held.size());
    ASSERT_TRUE(load.calibration.post(C::dropout, 43));
    load.block();
    // One dropout lowers the target by 100, from 500 to 400.
    EXPECT_EQ(load.steering.target.load(), 400u);
    EXPECT_EQ(load.calibration.mark().actual, voices);
    EXPECT_EQ(load.calibration.view().state, code(S::lowering));

    ASSERT_TRUE(load.calibration.post(C::clean, 44));
    load.block();
    const AcousticView held = load.calibration.view();
    EXPECT_EQ(held.state, code(S::holding));
    EXPECT_EQ(held.target, load.steering.target.load());
    EXPECT_EQ(held.target, held.voices) << "clean again holds the voices of that block";

    // The engine refusing a voice while the test runs ends it, and every key goes up.
    load.block(1);
    // The single block with a refusal is enough for all of this: the calibration turns the
    // steering off before the generator runs, and the generator then releases its keys.
    EXPECT_EQ(load.calibration.view().state, code(S::aborted));
    EXPECT_FALSE(load.steering.active.load());
    EXPECT_TRUE(load.keys.held.empty());
}

TEST(AcousticCalibration, RefusalsBeforeTheTestStartsDoNotAbortIt) {
    CalibratedLoad load(ReferenceLoad::musical);
    // The total moves from 7 to 9 while the test is not running and stays at 9 after the start, so
    // there is no rise to abort on.
    load.seconds(0.1, 7);
    load.seconds(0.1, 9);
    ASSERT_TRUE(load.calibration.post(C::start, 1));
    load.seconds(1.0, 9);
    const AcousticView view = load.calibration.view();
    EXPECT_EQ(view.state, code(S::raising));
    EXPECT_TRUE(view.musical);
    // One second is short of the 8 s a tempo step lasts, so the tempo is still the first one.
    EXPECT_EQ(load.steering.tempoPercent.load(), 10.0);
    EXPECT_FALSE(load.keys.held.empty()) << "the score plays";
}

TEST(ScriptedAnswers, ReadsTimedAnswersAndNamesTheLineAtFault) {
    // The text mixes a comment line, an empty line, leading and trailing blanks, a carriage return
    // and a last line without a newline. Two answers at the same time are in order, and 10.25 s is
    // kept as 10250 ms.
    const ScriptedAnswers read = parseScriptedAnswers("# listener\n0.5 start\n\n  2 dropout \r\n2 clean\n10.25 abort", "a.txt");
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.answers.size(), 4u);
    EXPECT_EQ(read.answers[0].atMs, 500);
    EXPECT_EQ(read.answers[1].command, C::dropout);
    EXPECT_EQ(read.answers[3].atMs, 10250);

    // The reported line counts from 1. A line with a time but no answer is reported with an empty
    // name, and a decimal comma is not accepted.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"1 start\nsoon start\n", "a.txt:2: \"soon\" is not a time in seconds (0 to 1000000)"},
        {"-1 start\n", "a.txt:1: \"-1\" is not a time in seconds (0 to 1000000)"},
        {"1 stop\n", "a.txt:1: \"stop\" is not an answer (start, dropout, clean, abort)"},
        {"1\n", "a.txt:1: \"\" is not an answer (start, dropout, clean, abort)"},
        {"3 start\n2 abort\n", "a.txt:2: answers must be in time order"},
        {"1,5 start\n", "a.txt:1: \"1,5\" is not a time in seconds (0 to 1000000)"},
        // What was found is shown escaped.
        {"1 st\x1b[2Jart\n", "a.txt:1: \"st\\u001b[2Jart\" is not an answer (start, dropout, clean, abort)"},
    };
    for (const auto& c : bad) {
        const ScriptedAnswers r = parseScriptedAnswers(c.text, "a.txt");
        EXPECT_EQ(r.error, c.error) << c.text;
        // A fault anywhere drops all answers, including the valid ones on the lines before it.
        EXPECT_TRUE(r.answers.empty());
    }
    // A file that cannot be found is reported without a line number.
    EXPECT_EQ(readScriptedAnswers("/nonexistent/answers.txt").error,
              "/nonexistent/answers.txt does not exist");
}

TEST(ScriptedAnswers, PostsWhenDueAndWaitsWhileTheMailboxIsTaken) {
    LoadSteering steering;
    AcousticCalibration calibration(ReferenceLoad::random, steering);
    // Both first answers are due at 1000 ms, but the mailbox holds one, so they need two posts
    // with a beforeLoad between them.
    ScriptedListener listener(parseScriptedAnswers("1 start\n1 dropout\n3 abort\n", "s").answers);
    EXPECT_TRUE(listener.post(999, calibration, 0).empty());
    ASSERT_EQ(listener.post(1000, calibration, 0).size(), 1u);  // the second waits for the first
    EXPECT_TRUE(listener.post(1100, calibration, 0).empty());
    // Takes the start out of the mailbox, which lets the dropout go in at 1200 although it was due
    // at 1000.
    calibration.beforeLoad(0, 0);
    ASSERT_EQ(listener.post(1200, calibration, 0).size(), 1u);
    calibration.beforeLoad(0, 0);
    // 400 is the first target of 500 lowered by 100, so both answers arrived, in order.
    EXPECT_EQ(steering.target.load(), 400u);
    EXPECT_FALSE(listener.finished());
    // The abort was due at 3000 and is posted at the first call after that. The listener is
    // finished once it is posted, before the calibration has taken it.
    ASSERT_EQ(listener.post(5000, calibration, 0).size(), 1u);
    EXPECT_TRUE(listener.finished());
}

}  // namespace
}  // namespace sonnarius::measure
