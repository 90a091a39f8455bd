/*
 * Checks how the player's argument list becomes run options, and how odd input is reported. Most
 * tests build arguments with withOptions, which puts options after a fixed set of positionals, and
 * hand them to parse, which fills a context and calls readCommandLine. The result carries the
 * options and separate channels for trouble: malformed for mistakes that end the start, notes for
 * values not taken as written, unknownArguments for words no option matches, and sampleKeyError
 * for a refused content key. Tests that pass layer tables also look at what reached the stream and
 * load settings. The last test takes parsed options one step further, into resolveMidiRouting
 * against a small organ.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "player/program/command_line.h"
#include "player/program/layer_option_tables.h"
#include "player/program/midi_routing.h"
#include "player/program/player_entry.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius::program;

namespace {

// Index 0 is the program name, so options begin at index 8. The places after it hold the sample
// root, MIDI device, output API, driver index, mode word, worker count and RAM mode word. Many
// expectations lean on these values: "unreadable workers unchanged" expects 1 because the worker
// place says 1, so changing an entry here moves results in several tests.
const std::vector<std::string> kPositionals = {"player", "root", "-1", "mme", "0", "play", "1", "mainstream"};

// The seven positionals followed by the given options.
std::vector<std::string> withOptions(std::vector<std::string> options) {
    std::vector<std::string> args = kPositionals;
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The default of 16 processors is what makes automatic worker counts come out as 12 in the tests
// below. With no layers given, the context carries a null table pointer and only the run options
// take part. The context holds the caller's pointers as they are, so a layers object has to live
// until this call returns.
ParsedCommandLine parse(const std::vector<std::string>& args, std::uint32_t processors = 16,
                        const char* environmentKey = nullptr, LayerOptionTables* layers = nullptr) {
    CommandLineContext context;
    context.processors = processors;
    context.environmentKey = environmentKey;
    context.layers = layers;
    return readCommandLine(args, context);
}

// One row of the option table: what to append, what must then be true of the run options, and the
// text printed when it isn't.
struct OptionCase {
    // Kept in the written order, since some rows depend on it, such as poly before or after
    // poolslots and a repeated speed.
    std::vector<std::string> options;
    std::function<bool(const RunOptions&)> holds;
    const char* what;
};

// Each row is parsed from scratch, so an option the row doesn't name stands at its default or at
// what the positionals set. That is how rows about ignored values work: asioframes=8 expects 256,
// the value left when nothing is taken.
TEST(CommandLine, OptionTableFollowsRangesFallbacksAndExactSwitches) {
    // Some expected numbers are derived. poly is capped at three times the pool, so 512 slots give
    // 1536. In the filter mask lp is 1 and presence is 4, making 5, while bp and tone share the
    // bits 2 and 8, making 10; both "+" and "," separate words. 1200 cents is an octave, a ratio
    // of 2, stored as 1.0 after subtracting one. A quiet tail of -20 dB is the gain 10^(-20/20) =
    // 0.1, compared with a tolerance because it is a computed float.
    const std::vector<OptionCase> cases = {
        {{"fadeat=0"}, [](const RunOptions& o) { return o.fadeAtPercent == 1; }, "fadeat below range"},
        {{"fadeat=100"}, [](const RunOptions& o) { return o.fadeAtPercent == 99; }, "fadeat above range"},
        {{"fadeat=-5"},
         [](const RunOptions& o) { return o.fadeAtPercent == 99 && o.managerFadeAtPercent == 99u; },
         "a minus wraps, then clamps; the manager's value follows"},
        {{},
         [](const RunOptions& o) { return o.fadeAtPercent == 85 && !o.managerFadeAtPercent; },
         "without fadeat the manager keeps its own default"},
        {{"poolslots=100"},
         [](const RunOptions& o) { return o.poolSlots == 512 && o.polyLimit == 1536; },
         "poolslots clamps up; poly follows the pool"},
        {{"poolslots=1000000"}, [](const RunOptions& o) { return o.poolSlots == 16384; }, "poolslots clamps down"},
        {{"poolslots=512", "poly=10"}, [](const RunOptions& o) { return o.polyLimit == 10; }, "poly after poolslots"},
        {{"poolslots=512", "poly=10000"},
         [](const RunOptions& o) { return o.polyLimit == 1536; },
         "poly clamps to three times the pool"},
        {{"poly=10000", "poolslots=512"},
         [](const RunOptions& o) { return o.polyLimit == 1536; },
         "poly read before a smaller pool is clamped again after the pass"},
        {{"stereopoly=2"}, [](const RunOptions& o) { return o.polyLimit == 3 && o.polyGiven; }, "stereopoly floor 3"},
        {{"asioframes=8"}, [](const RunOptions& o) { return o.asioFrames == 256; }, "asioframes out of range ignored"},
        {{"asioframes=auto"}, [](const RunOptions& o) { return o.asioFrames == 0; }, "asioframes=auto is the switch"},
        {{"asioframes=8192"}, [](const RunOptions& o) { return o.asioFrames == 8192; }, "asioframes upper edge"},
        {{"liveport=0"}, [](const RunOptions& o) { return o.livePort == 0; }, "liveport 0 off"},
        {{"liveport=abc"}, [](const RunOptions& o) { return o.livePort == 0; }, "liveport not a number"},
        {{"liveport=5000x"}, [](const RunOptions& o) { return o.livePort == 5000; }, "liveport reads its number"},
        {{"workerspin=99999"}, [](const RunOptions& o) { return o.workerSpinUs == 20000; }, "workerspin cap"},
        {{"midimap=1:3,2:1,"},
         [](const RunOptions& o) { return o.midiMap[0] == 3 && o.midiMap[1] == 1 && o.midiMap[2] == 0; },
         "midimap pairs; an empty pair is nothing"},
        {{"forcefilter=lp+presence"}, [](const RunOptions& o) { return o.forceFilterMask == 5; }, "lp and presence"},
        {{"forcefilter=bp,tone"}, [](const RunOptions& o) { return o.forceFilterMask == 10; }, "bp and tone"},
        {{"couplingrestartcents=-1"},
         [](const RunOptions& o) { return o.couplingRestartRatio == 5.7762e-6f; },
         "negative cents ignored"},
        {{"couplingrestartcents=1200"},
         [](const RunOptions& o) { return o.couplingRestartRatio == 1.0f; },
         "cents stored as a ratio minus one"},
        {{"pitchcents=250"}, [](const RunOptions& o) { return o.pitchCents == 100.0; }, "pitchcents clamp"},
        {{"pitchcents=nan"}, [](const RunOptions& o) { return std::isnan(o.pitchCents); }, "pitchcents=nan ignored"},
        {{"pitchcents=-12.5e0"}, [](const RunOptions& o) { return o.pitchCents == -12.5; }, "exponent form"},
        {{"speed=fast"}, [](const RunOptions& o) { return o.midiSpeed == 1.3; }, "speed fallback"},
        {{"speed=2", "speed=fast"},
         [](const RunOptions& o) { return o.midiSpeed == 1.3; },
         "an unreadable speed falls back, not keeps"},
        {{"midistart=x", "midiend=12ms"},
         [](const RunOptions& o) { return o.midiStartSeconds == 0.0 && o.midiEndSeconds == 12.0; },
         "midistart fallback; a value reads as far as it is a number"},
        {{"fullram=1 "}, [](const RunOptions& o) { return !o.fullRam; }, "a trailing blank matches nothing"},
        {{"fullram=true"}, [](const RunOptions& o) { return !o.fullRam; }, "switches match exactly"},
        {{"fullram=1"}, [](const RunOptions& o) { return o.fullRam; }, "fullram on"},
        {{"maxstops=0"}, [](const RunOptions& o) { return o.maxStops == 0xFFFFFFFFu; }, "maxstops=0 ignored"},
        {{"maxstops=3"}, [](const RunOptions& o) { return o.maxStops == 3; }, "maxstops"},
        {{"refmanuals=1,2,x,4"},
         [](const RunOptions& o) {
             // The 4 is a good number but stands after the x, so it is lost with the rest of the
             // list.
             return o.referenceManuals == std::vector<std::int32_t>{1, 2};
         },
         "refmanuals ends at an unreadable number"},
        {{"workers=auto"}, [](const RunOptions& o) { return o.renderWorkers == 12; }, "workers=auto on 16"},
        {{"workers=0"}, [](const RunOptions& o) { return o.renderWorkers == 1; }, "workers=0"},
        {{"workers=200"}, [](const RunOptions& o) { return o.renderWorkers == 16; }, "workers=200 on 16"},
        {{"workers=many"}, [](const RunOptions& o) { return o.renderWorkers == 1; }, "unreadable workers unchanged"},
        {{"mididsp=normal"},
         [](const RunOptions& o) { return o.dspMode == DspMode::Plain && o.midiDspWord == "normal"; },
         "normal"},
        {{"polymgr=2", "polyfloor=-60.25", "polymargin=x"},
         [](const RunOptions& o) {
             // -60.25 dB is -602.5 tenths, and halves go away from zero, giving -603. The
             // unreadable margin leaves its optional empty instead of storing 0, so "not given"
             // stays distinct from a margin of zero.
             return o.polyManager && o.polyStaged && o.polyFloorTenthsDb == -603 && !o.polyMarginTenthsDb;
         },
         "staged manager; tenths round halves away from zero"},
        {{"polymgr=abc"}, [](const RunOptions& o) { return !o.polyManager; }, "lenient integer reads 0"},
        {{"ramlimit=1", "fullramlimit=999999"},
         [](const RunOptions& o) { return o.ramLimitMiB == 4096 && o.fullRamLimitMiB == 131072; },
         "memory clamps"},
        {{"wasapimode=Exclusive"}, [](const RunOptions& o) { return o.wasapiMode == "auto"; }, "case-sensitive"},
        {{"releaselinear=0", "quiettail=-20"},
         [](const RunOptions& o) { return o.releaseLinearGain == 0.0f && std::abs(o.quietTailGain - 0.1f) < 1e-7f; },
         "dB values stored as gains"},
        {{"heldblock=0", "heldblock=2"}, [](const RunOptions& o) { return !o.heldBlock; }, "key=2 is no switch"},
        {{"window=0"}, [](const RunOptions& o) { return !o.window; }, "window=0 keeps the player headless"},
        {{}, [](const RunOptions& o) { return o.window; }, "the window is shown when a display is there"},
        {{"window=0", "window=yes"}, [](const RunOptions& o) { return !o.window; }, "window= takes 0 and 1 only"},
        {{"audiolatency=-5", "windpercent=500"},
         [](const RunOptions& o) { return o.audioLatencyMs == 0 && o.windPercent == 200; },
         "signed clamps"},
    };
    // A failed EXPECT_TRUE doesn't leave the loop, so one run reports every row that breaks, each
    // by its own text.
    for (const OptionCase& c : cases) {
        const RunOptions o = parse(withOptions(c.options)).options;
        EXPECT_TRUE(c.holds(o)) << c.what;
    }
}

// A designer link port out of range is a mistake the start reports, naming the value; the player
// then ends with exit code 2 and its usage.
TEST(CommandLine, APortOutOfRangeIsMalformed) {
    // A valid liveport=5000 follows each bad value to show that the mistake sticks: a later good
    // value doesn't clear malformed. 65536 is the first number past the upper edge.
    for (const char* port : {"liveport=70000", "liveport=-1", "liveport=65536"}) {
        const ParsedCommandLine parsed = parse(withOptions({port, "liveport=5000"}));
        // rfind with start position 0 can match only at the beginning, so this is a "starts with"
        // test. The message has to open with the argument exactly as typed, and whatever follows
        // the quoted part may change freely.
        EXPECT_EQ(parsed.malformed.rfind(std::string(port) + ": the designer link port must be 1 to 65535", 0), 0u)
            << parsed.malformed;
    }
    // The upper edge itself is accepted, so together with 65536 above it the limit is pinned from
    // both sides.
    EXPECT_EQ(parse(withOptions({"liveport=65535"})).malformed, "");
    EXPECT_EQ(parse(withOptions({"liveport=abc"})).malformed, "");  // no number: the link stays off

    // The environment keeps plain pointers to these locals, so they are declared ahead of it and
    // stay alive throughout runPlayer.
    RunState state;
    RegisterTables tables;
    LogWindowSink window(nullptr);
    StderrPrompter prompter;
    PlayerEnvironment environment;
    environment.prompter = &prompter;
    environment.state = &state;
    environment.tables = &tables;
    environment.window = &window;
    std::vector<std::string> args = withOptions({"liveport=70000"});
    // Goes through the real entry point, since parse only shows that the mistake is recorded, not
    // that it turns into the exit code.
    EXPECT_EQ(runPlayer(args, environment), 2);
}

// Four lines of different length show which place each value is read from and what a missing or
// unreadable one becomes. Each block has its own scope, so no options carry over from one line to
// the next.
TEST(CommandLine, PositionalsSetTheRunAndOptionsStartAtTheEighthArgument) {
    {
        // The Part's example line: MIDI device 0 through MME, one worker, both layers streamed.
        const RunOptions o = parse(withOptions({"organjson=o.json"})).options;
        EXPECT_EQ(o.sampleRoot, "root");
        // Here -1 is the positional's own text; in the next block the same number is the fallback
        // for an unreadable "x".
        EXPECT_EQ(o.midiDeviceIndex, -1);
        EXPECT_EQ(o.outputApi, OutputApi::Mme);
        EXPECT_FALSE(o.asio);
        EXPECT_EQ(o.renderWorkers, 1u);
        // Set by "mainstream" in the last positional's place. The blocks below give that place
        // "allram", which streams neither layer, and "mainram", which stops streaming for the main
        // layer only.
        EXPECT_TRUE(o.streamMain && o.streamRelease);
        EXPECT_EQ(o.organJson, "o.json");
        EXPECT_FALSE(o.bench);
    }
    {
        // With four positionals the organ path stands in the mode word's place and is not read;
        // a cache= value there is still honoured by the pre-pass.
        const RunOptions o =
            parse({"player", "root", "x", "ASIO", "y", "organjson=o.json", "cache=300", "allram"}).options;
        // The path stands at index 5, before the options begin, so it is taken as the mode word on
        // the next line and never seen as an option.
        EXPECT_TRUE(o.organJson.empty());
        EXPECT_EQ(o.modeWord, "organjson=o.json");
        EXPECT_EQ(o.midiDeviceIndex, -1);  // unreadable: -1
        EXPECT_EQ(o.asioDriverIndex, 0);   // unreadable: 0
        EXPECT_FALSE(o.asio);              // "ASIO" is not "asio"
        // The same argument serves two readers: the search for cache= finds 300 in it, while the
        // worker count at index 6 can't read it as a number and falls back to the default for 16
        // processors.
        EXPECT_EQ(o.cacheMiB, 300u);
        EXPECT_EQ(o.renderWorkers, 12u);  // "cache=300" is no number: the default count
        EXPECT_FALSE(o.streamMain || o.streamRelease);
        EXPECT_EQ(o.ramModeWord, "allram");
    }
    {
        const RunOptions o =
            parse({"player", "root", "3", "asio", "2", "midionly", "auto", "mainram", "cache=1"}).options;
        // "midionly" switches on bench as well as midiOnly, whereas "benchgain" in the next block
        // switches on bench alone and picks its own DSP mode.
        EXPECT_TRUE(o.asio && o.bench && o.midiOnly);
        EXPECT_EQ(o.dspMode, DspMode::Full);
        // The word "auto" gives the default count, 12 on 16 processors, the same as an unreadable
        // word in this place.
        EXPECT_EQ(o.renderWorkers, 12u);
        // cache=1 is raised to 256, the least it can be.
        EXPECT_EQ(o.cacheMiB, 256u);
        EXPECT_FALSE(o.streamMain);
        EXPECT_TRUE(o.streamRelease);
        EXPECT_EQ(o.ramModeWord, "mainram");
    }
    {
        // The line may stop after the mode word. A worker count that is absent gives 1, unlike one
        // that is present but unreadable, which gives the default for the machine.
        const RunOptions o = parse({"player", "root", "0", "wasapi", "0", "benchgain"}).options;
        EXPECT_EQ(o.outputApi, OutputApi::Wasapi);
        EXPECT_TRUE(o.bench && !o.midiOnly);
        EXPECT_EQ(o.dspMode, DspMode::GainBench);
        EXPECT_EQ(o.renderWorkers, 1u);  // absent: 1
    }
}

// The first argument of the clamp is the requested count, the second the processors available.
TEST(CommandLine, WorkerCountsFollowTheProcessorsThisProcessMayUse) {
    // The pairs agree with three quarters of the processors, rounded down and held within 1..64: 4
    // gives 3, 2 gives 1.5 and so 1, 1 gives 0.75 and is raised to 1, and 100 gives 75 and is cut
    // to 64. Zero processors also gives 1, so there is always a worker.
    const std::pair<std::uint32_t, std::uint32_t> defaults[] = {{0, 1}, {1, 1},   {2, 1},   {4, 3},
                                                                {8, 6}, {16, 12}, {100, 64}};
    for (auto [h, expected] : defaults) EXPECT_EQ(defaultRenderWorkerCount(h), expected) << h;
    EXPECT_EQ(clampRenderWorkerCount(0, 16), 1u);
    // A request is limited by the processors first, 200 becoming 16 here, and by the fixed cap of
    // 64 on a larger machine, as the next line shows.
    EXPECT_EQ(clampRenderWorkerCount(200, 16), 16u);
    EXPECT_EQ(clampRenderWorkerCount(200, 100), 64u);
}

// The recorder's order reveals the two passes. cache= is looked for across the whole line first,
// even at index 1 where the sample root belongs, and the remaining options follow from index 8 on.
TEST(CommandLine, EveryOptionAlsoReachesTheLayersTablesAndCacheIsReadEverywhere) {
    // Stands in for the layers' tables and notes what it is offered. Returning true claims every
    // argument as known.
    struct Recorder : LayerOptionTables {
        std::vector<std::string> seen;
        bool apply(std::string_view a, std::vector<std::string>*) override {
            // Stores a copy of the text, because a string_view only points into the caller's
            // argument and may not outlast the call.
            seen.emplace_back(a);
            return true;
        }
    } layers;
    const auto parsed = parse({"player", "cache=512", "0", "mme", "0", "play", "1", "x", "streamio=4", "cache=700"}, 16,
                              nullptr, &layers);
    // Both cache values are applied in turn, so the last one on the line stands.
    EXPECT_EQ(parsed.options.cacheMiB, 700u);
    // cache=700 comes before streamio=4 although it is written after it, and neither cache
    // argument shows up a second time in the option pass.
    EXPECT_EQ(layers.seen, (std::vector<std::string>{"cache=512", "cache=700", "streamio=4"}));
}

// An argument that neither the run options nor a layer's table knows is kept, in order, for the
// warning; positionals never count, and an option of a layer's table is known.
TEST(CommandLine, ArgumentsNoOptionKnowsAreNamedInTheirOrder) {
    // The tables write into these records, so they are declared first and outlive the tables built
    // over them.
    sonnarius::snstream::StreamSettings stream;
    sonnarius::snstream::LoadOptionFlags load;
    sonnarius::loading::LoadConfig config;
    sonnarius::samples::SampleReadOptions reads;
    PlayerLayerTables layers(sonnarius::loading::PlayerOptionRecords{stream, load, config, reads});
    // Mixes misspelt names (streambudgt, refstop) with correct ones, and switches given a value
    // they don't match (fullram=true, waxdirect=2) with options of the run and of the layers. An
    // argument counts as unknown only if both sides turn it down.
    const auto parsed =
        parse(withOptions({"streambudgt=64", "streambudget=64", "organjson=o.json", "refstop=3", "refstops=3",
                           "cache=300", "iobatch=2", "fullram=true", "fullram=1", "waxdirect=2", "fullramlimit=10"}),
              16, nullptr, &layers);
    // fullram=true is listed while fullram=1 is not: a switch is matched as a whole text, so any
    // other value makes it a different, unknown word.
    EXPECT_EQ(parsed.unknownArguments,
              (std::vector<std::string>{"streambudgt=64", "refstop=3", "fullram=true", "waxdirect=2"}));
    EXPECT_EQ(unknownArgumentWarning("refstop=3").rfind("WARNING: unknown argument ignored: refstop=3", 0), 0u);
    // A limit raised to its least is said too.
    ASSERT_EQ(parsed.notes.size(), 1u);
    EXPECT_EQ(parsed.notes[0],
              "WARNING: fullramlimit=10: the full-RAM limit is 1024 MiB (it lies within 1024..131072 MiB)");
    // The option still takes effect with the raised value, 10 becoming 1024; the note only tells
    // the user about it.
    EXPECT_EQ(parsed.options.fullRamLimitMiB, 1024u);
    // A limit already inside the range is taken as written and must stay silent.
    EXPECT_TRUE(parse(withOptions({"fullramlimit=2048"}), 16, nullptr, &layers).notes.empty());
}

// A value an option does not take as written (a word that is not one of the option's words, text
// after a number, a value that is no number, a number outside a set) is named in a warning, in the
// run options and in the layers' tables alike; what the option then does stands beside it.
TEST(CommandLine, ValuesNotTakenAsWrittenAreNamedInWarnings) {
    // One argument with the exact warning it must cause and the state it must leave.
    struct Case {
        std::string argument;
        std::string warning;  // empty: none
        // Takes all three records because the argument may land in the run options, the stream
        // settings or the load flags.
        std::function<bool(const RunOptions&, const sonnarius::snstream::StreamSettings&,
                           const sonnarius::snstream::LoadOptionFlags&)>
            holds;
        // Defaulted so that rows can leave it out; only the refmanuals row, whose list has two
        // separate troubles, fills it in.
        std::string secondWarning = {};
    };
    using sonnarius::snstream::LoadOptionFlags;
    using sonnarius::snstream::StreamSettings;
    // This and the next three helpers widen a check on one record to the three-record form of
    // holds. They capture by value, since the returned function is stored in the table and called
    // long after the helper has ended.
    const auto mask = [](std::uint32_t m) {
        return
            [m](const RunOptions& o, const StreamSettings&, const LoadOptionFlags&) { return o.forceFilterMask == m; };
    };
    const auto run = [](std::function<bool(const RunOptions&)> f) {
        return [f](const RunOptions& o, const StreamSettings&, const LoadOptionFlags&) { return f(o); };
    };
    const auto stream = [](std::function<bool(const StreamSettings&)> f) {
        return [f](const RunOptions&, const StreamSettings& s, const LoadOptionFlags&) { return f(s); };
    };
    const auto load = [](std::function<bool(const LoadOptionFlags&)> f) {
        return [f](const RunOptions&, const StreamSettings&, const LoadOptionFlags& l) { return f(l); };
    };
    // The shared tail of the filter warnings; each row puts its argument and the quoted words that
    // weren't recognised in front.
    const std::string words = " forces nothing: the filter words are lp, tone, presence and bp";
    // Rows differ in what survives a bad value. forcefilter drops only the unknown words, so
    // "bpf+lp+x" still forces lp and gives 1. A number with text behind it keeps its leading part.
    // streamstall is all or nothing for an unreadable entry, leaving the first value at 0, yet a
    // fifth number is merely dropped and the four before it count. streammode=7 ends at -3, which
    // is distinct from the -1 that "auto" stores.
    const std::vector<Case> cases = {
        {"forcefilter=lowpass", "WARNING: forcefilter=lowpass: \"lowpass\"" + words, mask(0)},
        {"forcefilter=help", "WARNING: forcefilter=help: \"help\"" + words, mask(0)},
        {"forcefilter=bandpass,presence", "WARNING: forcefilter=bandpass,presence: \"bandpass\"" + words, mask(4)},
        {"forcefilter=bpf+lp+x", "WARNING: forcefilter=bpf+lp+x: \"bpf\", \"x\"" + words, mask(1)},
        {"forcefilter=lp,tone,presence,bp", "", mask(15)},
        {"fadeat=50%", "WARNING: fadeat=50%: \"50%\" is read as 50; \"%\" after the number is ignored",
         run([](const RunOptions& o) { return o.fadeAtPercent == 50; })},
        {"tailfade=150.9", "WARNING: tailfade=150.9: \"150.9\" is read as 150; \".9\" after the number is ignored",
         run([](const RunOptions& o) { return o.tailFadeMs == 150; })},
        {"ramlimit=lots", "WARNING: ramlimit=lots: \"lots\" is not a number this option takes; the option is ignored",
         run([](const RunOptions& o) { return o.ramLimitMiB == 11264; })},
        {"speed=fast", "WARNING: speed=fast: \"fast\" is not a number this option takes; the speed is 1.3",
         run([](const RunOptions& o) { return o.midiSpeed == 1.3; })},
        {"midiend=12ms", "WARNING: midiend=12ms: \"12ms\" is read as 12; \"ms\" after the number is ignored",
         run([](const RunOptions& o) { return o.midiEndSeconds == 12.0; })},
        {"polymgr=on", "WARNING: polymgr=on: \"on\" is not a number this option takes; read as 0",
         run([](const RunOptions& o) { return !o.polyManager; })},
        {"liveport=abc",
         "WARNING: liveport=abc: \"abc\" is not a number this option takes; the designer link stays off",
         run([](const RunOptions& o) { return o.livePort == 0; })},
        {"liveport=5000x", "WARNING: liveport=5000x: \"5000x\" is read as 5000; \"x\" after the number is ignored",
         run([](const RunOptions& o) { return o.livePort == 5000; })},
        {"wasapimode=Exclusive",
         "WARNING: wasapimode=Exclusive: \"Exclusive\" is neither exclusive nor shared; the mode is auto",
         run([](const RunOptions& o) { return o.wasapiMode == "auto"; })},
        {"wasapimode=auto", "", run([](const RunOptions& o) { return o.wasapiMode == "auto"; })},
        {"asioframes=8", "WARNING: asioframes=8: 8 lies outside 16..8192; the option is ignored",
         run([](const RunOptions& o) { return o.asioFrames == 256; })},
        {"workers=many", "WARNING: workers=many: \"many\" is not a number this option takes; the option is ignored",
         run([](const RunOptions& o) { return o.renderWorkers == 1; })},
        {"maxstops=0", "WARNING: maxstops=0: 0 is ignored; it does not limit the rank folders loaded",
         run([](const RunOptions& o) { return o.maxStops == 0xFFFFFFFFu; })},
        {"refmanuals=1,2x,x,4", "WARNING: refmanuals=1,2x,x,4: \"2x\" is read as 2; \"x\" after the number is ignored",
         run([](const RunOptions& o) {
             // "2x" still yields 2 and lets the list go on, while "x" yields nothing and ends it,
             // so the 4 is never reached. Hence two warnings for one argument.
             return o.referenceManuals == std::vector<std::int32_t>{1, 2};
         }),
         "WARNING: refmanuals=1,2x,x,4: \"x\" is not a manual number; the list ends before it"},
        {"pitchcents=nan", "WARNING: pitchcents=nan: the cents must be a finite number; the option is ignored",
         run([](const RunOptions& o) { return std::isnan(o.pitchCents); })},
        {"couplingrestartcents=-1",
         "WARNING: couplingrestartcents=-1: the cents must be a finite number of 0 or more; the option is ignored",
         run([](const RunOptions& o) { return o.couplingRestartRatio == 5.7762e-6f; })},
        {"poolslots=1024", "", run([](const RunOptions& o) { return o.poolSlots == 1024; })},
        // The layers' tables.
        {"ioworkers=4x", "WARNING: ioworkers=4x: \"4x\" is read as 4; \"x\" after the number is ignored",
         stream([](const StreamSettings& s) { return s.ioWorkers == 4; })},
        {"iobatch=3", "WARNING: iobatch=3: 3 is not one of 1, 2, 4; the option is ignored",
         stream([](const StreamSettings& s) { return s.ioBatch == 0; })},
        {"iospeccap=8", "WARNING: iospeccap=8: 8 is neither 0 nor within 16..512; the option is ignored",
         stream([](const StreamSettings& s) { return s.ioSpecCap == 0; })},
        {"iospecadaptive=5", "WARNING: iospecadaptive=5: 5 lies outside 0..2; the option is ignored",
         stream([](const StreamSettings& s) { return s.ioSpecAdaptive == 0; })},
        {"cache=300MB", "WARNING: cache=300MB: \"300MB\" is read as 300; \"MB\" after the number is ignored",
         stream([](const StreamSettings& s) { return s.cacheMiB == 300; })},
        {"streamstall=1,2,x",
         "WARNING: streamstall=1,2,x: \"x\" is not a number this option takes; the four values stay as they were",
         load([](const LoadOptionFlags& l) { return l.streamStall[0] == 0; })},
        {"streamstall=1,2,3,4,5", "WARNING: streamstall=1,2,3,4,5: \"5\" after the fourth number is ignored",
         load([](const LoadOptionFlags& l) { return l.streamStall[3] == 4; })},
        {"streammode=7", "WARNING: streammode=7: 7 is neither auto nor 0..4; the plan picks the mode",
         load([](const LoadOptionFlags& l) { return l.streamMode == -3; })},
        {"streammode=auto", "", load([](const LoadOptionFlags& l) { return l.streamMode == -1; })},
        {"streambudget=-5", "WARNING: streambudget=-5: \"-5\" is not a number this option takes; the option is ignored",
         load([](const LoadOptionFlags& l) { return l.streamBudgetMiB == 1024; })},
        {"streampinloops=yes",
         "WARNING: streampinloops=yes: \"yes\" is not a number this option takes; the option is ignored",
         load([](const LoadOptionFlags& l) { return l.streamPinLoops; })},
        {"waxdirecthandles=64k",
         "WARNING: waxdirecthandles=64k: \"64k\" is read as 64; \"k\" after the number is ignored",
         run([](const RunOptions&) { return true; })},
        {"ramreserve=4096", "", run([](const RunOptions&) { return true; })},
    };
    for (const Case& c : cases) {
        // Fresh records for every row, so a value set by one argument can't make a later row's
        // check pass.
        sonnarius::snstream::StreamSettings streamSettings;
        sonnarius::snstream::LoadOptionFlags loadFlags;
        sonnarius::loading::LoadConfig config;
        sonnarius::samples::SampleReadOptions reads;
        PlayerLayerTables layers(sonnarius::loading::PlayerOptionRecords{streamSettings, loadFlags, config, reads});
        const auto parsed = parse(withOptions({c.argument}), 16, nullptr, &layers);
        // These are warnings only: a bad value here must neither end the start nor, on the next
        // line, make a known option count as unknown.
        EXPECT_TRUE(parsed.malformed.empty()) << c.argument;
        EXPECT_TRUE(parsed.unknownArguments.empty()) << c.argument;
        std::vector<std::string> expected;
        // Empty texts are dropped, so a row without warnings expects an empty list. The comparison
        // below is exact, which also catches extra notes and a wrong order.
        for (const std::string& w : {c.warning, c.secondWarning})
            if (!w.empty()) expected.push_back(w);
        EXPECT_EQ(parsed.notes, expected) << c.argument;
        EXPECT_TRUE(c.holds(parsed.options, streamSettings, loadFlags)) << c.argument;
    }
}

// midimap= pairs that cannot mean a routing end the start (exit code 2), naming the pair.
TEST(CommandLine, AMidiMapPairThatIsNoRoutingIsMalformed) {
    // Each entry pairs the argument with the opening of its message. Where two pairs are wrong, as
    // in 0:2,17:3, the first one is named. The reading is stricter than for plain numbers: "1:2x"
    // is refused, whereas liveport=5000x is read as 5000.
    const std::pair<std::string, std::string> cases[] = {
        {"midimap=1:x", "midimap=1:x: the pair \"1:x\" is not CHANNEL:MANUAL"},
        {"midimap=1:3,x:2,10:4", "midimap=1:3,x:2,10:4: the pair \"x:2\" is not CHANNEL:MANUAL"},
        {"midimap=5,2:7", "midimap=5,2:7: the pair \"5\" is not CHANNEL:MANUAL"},
        {"midimap=1:2x", "midimap=1:2x: the pair \"1:2x\" is not CHANNEL:MANUAL"},
        {"midimap=0:2,17:3", "midimap=0:2,17:3: the pair \"0:2\" names MIDI channel 0; channels are 1..16"},
        {"midimap=17:2", "midimap=17:2: the pair \"17:2\" names MIDI channel 17; channels are 1..16"},
    };
    for (const auto& [argument, message] : cases) {
        const ParsedCommandLine parsed = parse(withOptions({argument}));
        EXPECT_EQ(parsed.malformed.rfind(message, 0), 0u) << parsed.malformed;
    }
    // Several good pairs in one argument leave malformed empty, so the comma itself is no cause
    // for refusal.
    EXPECT_EQ(parse(withOptions({"midimap=1:2,2:3,3:1"})).malformed, "");
}

TEST(CommandLine, ContentKeyComesFromTheLineAFileOrTheEnvironmentAndAMalformedOneIsRefused) {
    // 64 hex digits make 32 bytes; with every digit an 'a' the first byte is 0xaa, which the table
    // below uses to recognise this key.
    const std::string hex(64, 'a');
    // A different digit from the key on the line, so the first byte tells which source won when
    // both are given.
    const std::string otherHex(64, 'c');
    // Dropping one digit and adding a "g" keeps the length at 64, so only the bad digit can be the
    // reason for refusal.
    const std::string badDigitKey = "samplekey=" + hex.substr(1) + "g";
    sonnarius::fixtures::TempFolder folder;
    // Uses capital digits and a trailing newline, both of which must be accepted. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before the mode is
    // set and the file is read.
    const auto keyFile = folder / "key";
    { std::ofstream(keyFile) << std::string(64, 'B') << "\n"; }
    ::chmod(keyFile.c_str(), 0600);
    // Holds a well-formed key, so its mode 0644 is the only thing that can get it refused.
    const auto looseFile = folder / "loose";
    { std::ofstream(looseFile) << hex; }
    ::chmod(looseFile.c_str(), 0644);

    // The options and environment text to read from, then either the first byte of the key that
    // must result or the error that must be reported.
    struct KeyCase {
        std::vector<std::string> options;
        // A borrowed pointer, null when the environment has no key; the text behind it must live
        // until the loop has run.
        const char* environment;
        std::uint8_t firstByte;  // 0: no key expected
        std::string error;
    };
    // Covers where the key comes from and which source wins: the line beats the environment, and
    // on the line the later option beats the earlier. Malformed text gets the same error from the
    // line and from the environment. The last row shows that having no key at all is no error.
    const std::vector<KeyCase> cases = {
        {{"samplekey=" + hex}, nullptr, 0xaa, ""},
        {{}, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0x01, ""},
        {{"samplekey=" + hex}, otherHex.c_str(), 0xaa, ""},  // the line wins
        {{"samplekeyfile=" + keyFile.string()}, nullptr, 0xbb, ""},
        {{"samplekeyfile=" + keyFile.string(), "samplekey=" + hex}, nullptr, 0xaa, ""},  // the last wins
        {{"samplekey=abc"}, nullptr, 0, std::string(kInvalidSampleKey)},
        {{badDigitKey}, nullptr, 0, std::string(kInvalidSampleKey)},
        {{}, "xyz", 0, std::string(kInvalidSampleKey)},
        {{"samplekeyfile=" + looseFile.string()},
         nullptr,
         0,
         "samplekeyfile must be a regular file readable only by its owner (mode 0600): " + looseFile.string()},
        {{"samplekeyfile=" + (folder / "missing").string()},
         nullptr,
         0,
         "Cannot read samplekeyfile: " + (folder / "missing").string()},
        {{}, nullptr, 0, ""},
    };
    for (const KeyCase& c : cases) {
        const auto parsed = parse(withOptions(c.options), 16, c.environment);
        // Checked for every row, so a row with a good key also proves that no error was left
        // beside it.
        EXPECT_EQ(parsed.sampleKeyError, c.error) << c.options.size();
        if (c.firstByte != 0) {
            // ASSERT rather than EXPECT, because the next line dereferences the optional and must
            // not run when it is empty.
            ASSERT_TRUE(parsed.options.sampleKey.has_value());
            EXPECT_EQ((*parsed.options.sampleKey)[0], c.firstByte);
        } else {
            EXPECT_FALSE(parsed.options.sampleKey.has_value());
        }
    }
}

// The second list has the exact word only at index 0, the program's place, which is skipped; its
// other entry ends in a blank and so doesn't match.
TEST(CommandLine, ComparisonIsAskedByTheExactWordAnywhereAfterTheProgram) {
    EXPECT_TRUE(asksForMidiDspComparison(std::vector<std::string>{"p", "root", "mididsp=compare"}));
    EXPECT_FALSE(asksForMidiDspComparison(std::vector<std::string>{"mididsp=compare", "mididsp=compare "}));
}

}  // namespace

namespace {

// Parses real options and then resolves them against an organ that has nothing but manuals. A
// manual named by midimanual that the organ lacks is quietly replaced, while one named by midimap
// is refused with a message.
TEST(MidiRouting, DefaultManualMapsChannelOneAndUnknownManualsAreResolvedOrRefused) {
    struct Case {
        std::vector<int> manuals;
        std::vector<std::string> options;
        // Empty means the routing is accepted; otherwise the whole message must match.
        std::string refused;
        // The expected manual for MIDI channels 1 and 3 and for midiManual; a channel value of 0
        // means the channel isn't mapped.
        std::int32_t channel1, channel3, midiManual;
    };
    // Without a midimap, channel 1 goes to manual 2, or to the lowest manual if there is no 2: {1,
    // 3} gives 1. That choice doesn't follow midimanual, as {4, 5} with midimanual=5 still puts
    // channel 1 on 4. In the refused row the options keep the pair as given, so channel 3 still
    // reads 5.
    const std::vector<Case> cases = {
        {{1, 2, 3}, {}, "", 2, 0, 2},
        {{1, 3}, {}, "", 1, 0, 1},  // no manual 2: the lowest
        {{1, 2, 3}, {"midimanual=9"}, "", 2, 0, 2},
        {{4, 5}, {"midimanual=5"}, "", 4, 0, 5},
        {{1, 2, 3}, {"midimap=3:1"}, "", 0, 1, 2},  // a mapped channel keeps channel 1 free
        {{1, 2, 3},
         {"midimap=3:5"},
         "midimap refers to unknown organ manual 5: the pair 3:5 maps MIDI channel 3 to it; the organ's manuals are "
         "1, 2, 3",
         0,
         5,
         2},
    };
    for (const Case& c : cases) {
        sonnarius::organ::Organ organ;
        // Key and id are set to the same number, so a manual is found by either.
        for (int m : c.manuals) organ.manuals[m].id = m;
        RunOptions o = parse(withOptions(c.options)).options;
        // This call changes the options in place, so it has to come before the three checks below,
        // and o can't be const.
        EXPECT_EQ(resolveMidiRouting(organ, o), c.refused) << c.options.size();
        // midiMap is indexed from zero, so index 0 is channel 1 and index 2 is channel 3.
        EXPECT_EQ(o.midiMap[0], c.channel1);
        EXPECT_EQ(o.midiMap[2], c.channel3);
        EXPECT_EQ(o.midiManual, c.midiManual);
    }
}

}  // namespace
