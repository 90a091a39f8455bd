#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/cpu_topology.h"

#include "tests/support/common/temp_folder.h"
#include "tests/tools/sntool_runner.h"

using sonnarius::fixtures::sntool;
namespace fixtures = sonnarius::fixtures;

namespace {

bool hasLine(const std::string& out, const std::string& line) {
    return out.find("\n" + line + "\n") != std::string::npos || out.rfind(line + "\n", 0) == 0;
}

struct Field {
    const char* heading;
    const char* line;
};

// Every line stands under its record's heading, before the next heading.
void expectUnderHeadings(const std::string& out, std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
        const auto heading = out.find(std::string("\n") + f.heading + "\n");
        ASSERT_NE(heading, std::string::npos) << f.heading << "\n" << out;
        const auto line = out.find(std::string("\n") + f.line + "\n", heading);
        const auto next = out.find("\n[", heading + 1);
        EXPECT_TRUE(line != std::string::npos && line < next) << f.line << " under " << f.heading << "\n" << out;
    }
}

TEST(OptionsCommand, PrintsTheRunOptionsAsThePlayerReadsThem) {
    const auto run =
        sntool({"options", "root", "3", "asio", "0", "midionly", "1", "mainram", "cache=300", "fadeat=-5", "poly=10000",
                "poolslots=512", "pitchcents=nan", "fullram=1 ", "couplingrestartcents=1200", "organjson=o.json"});
    ASSERT_EQ(run.exitCode, 0);
    for (const char* line :
         {"sampleRoot=root", "midiDeviceIndex=3", "asio=1", "midiOnly=1", "streamMain=0", "cacheMiB=300",
          "fadeAtPercent=99", "polyLimit=1536", "poolSlots=512", "pitchCents=nan", "fullRam=0",
          "couplingRestartRatio=1", "organJson=o.json", "renderWorkers=1", "dspMode=3", "sampleKey="})
        EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
    // The two run values close the list.
    EXPECT_NE(run.out.find("renderWorkers=1\ndspMode=3\n"), std::string::npos);
}

// The options the loading, streaming and sample-reading records take arrive there, under their
// fields' names and their record's heading; the stream defaults the player writes are in force.
TEST(OptionsCommand, PrintsEveryRecordTheOptionsFill) {
    const auto run = sntool({"options", "root", "-1", "mme", "0", "play", "1", "mainstream", "streammode=4",
                             "streambudget=64", "streamio=3", "streamgrace=700", "iobatch=2", "ramreserve=100",
                             "waxblockcache=500", "streamsharedhandle=1", "loopleadms=120"});
    ASSERT_EQ(run.exitCode, 0);
    expectUnderHeadings(run.out,
                        {Field{"[loading]", "streamMode=4"}, Field{"[loading]", "streamBudgetMiB=64"},
                         Field{"[loading]", "streamIoWorkers=3"}, Field{"[loading]", "streamGrace=700"},
                         Field{"[loading]", "loopLeadMs=120"}, Field{"[loading]", "reserveBytes=104857600"},
                         Field{"[stream]", "ioBatch=2"}, Field{"[stream]", "ioPrune=1"},
                         Field{"[samples]", "waxBlockCache=128"}, Field{"[samples]", "streamThreadHandles=0"}});
    const auto port = sntool({"options", "root", "-1", "mme", "0", "play", "1", "mainstream", "liveport=70000"}, true);
    EXPECT_EQ(port.exitCode, 2);
    EXPECT_EQ(port.out.rfind("liveport=70000: the designer link port must be 1 to 65535", 0), 0u) << port.out;
}

// The engine's records as the player's assembly builds them: each option under the field the
// engine reads, in the record that carries it. Two render workers asked: the engine caps them at
// the processors the process may use, so one where it may use only one.
TEST(OptionsCommand, PrintsTheEnginesRecordsAsTheAssemblyFillsThem) {
    const auto run = sntool(sonnarius::fixtures::argsWith(
        {"options", "root", "-1", "mme", "0", "play", "2", "mainstream"},
        {"r2prefetch=noteon", "mmcss=0", "releaseonworkers=0", "poolslots=600", "poly=900", "tails=4",
         "renderpath=copy", "mainpath=prepared", "releasepair=0", "heldfuse=1", "blockpeak=0", "releaselinear=0",
         "loopprefetchonce=0", "loopleadms=120", "polymgr=1", "windlp=1", "workerspin=50", "moddsp=0"}));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    expectUnderHeadings(
        run.out,
        {Field{"[engine]", "r2Prefetch=0"}, Field{"[engine]", "poolSlots=600"}, Field{"[engine]", "polyLimit=900"},
         Field{"[engine]", "tailsPerPipe=4"}, Field{"[engine]", "renderPath=2"}, Field{"[engine]", "polyManager=1"},
         Field{"[engine]", "living.windLowpass=1"}, Field{"[engine setup]", "prefetch.r2Prefetch=0"},
         Field{"[engine setup]", "workers.followDispatcher=0"}, Field{"[engine setup]", "pool.releaseOnWorkers=0"},
         Field{"[engine setup]", "pool.classic.limit=900"},
         Field{"[engine setup]", "workers.workerSpinUs=50"}, Field{"[living organ]", "polyManager=1"},
         Field{"[living organ]", "polyLimit=900"}, Field{"[voice]", "mainPath=copy"},
         Field{"[voice]", "releasePath=copy"}, Field{"[voice]", "releasePair=0"}, Field{"[voice]", "modulation=0"},
         Field{"[sample players]", "r2Prefetch=0"}, Field{"[sample players]", "loopPrefetchOnce=0"},
         Field{"[sample players]", "loopLeadMs=120"}, Field{"[sample job]", "heldFuse=1"},
         Field{"[sample job]", "blockPeak=0"}, Field{"[sample job]", "releaseLinear=0"}});
    const std::size_t workers = std::clamp<std::size_t>(sonnarius::platform::allowedProcessors().size(), 1, 2);
    const std::string workersLine = "workers.workers=" + std::to_string(workers);
    expectUnderHeadings(run.out, {Field{"[engine setup]", workersLine.c_str()}});
}

// As the player: an argument no option knows is named on standard error, and the rest is read.
TEST(OptionsCommand, AnArgumentNoOptionKnowsIsNamedAndTheRestIsRead) {
    const fixtures::TempFolder tmp;
    const auto run = fixtures::sntoolSplit(tmp, {"options", "root", "-1", "mme", "0", "play", "1", "mainstream",
                                                 "streambudgt=64", "streambudget=64", "refstop=3"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "WARNING: unknown argument ignored: streambudgt=64 (no option has this key, or the switch is not written "
              "exactly)\nWARNING: unknown argument ignored: refstop=3 (no option has this key, or the switch is not "
              "written exactly)\n");
    expectUnderHeadings(run.out, {Field{"[loading]", "streamBudgetMiB=64"}});
}

// Filter words are whole words: one the option does not know forces nothing and is named; the
// others are read. A midimap= pair that is no routing ends the command as it ends the player.
TEST(OptionsCommand, ValuesNotTakenAsWrittenAreNamed) {
    const fixtures::TempFolder tmp;
    const auto run = fixtures::sntoolSplit(tmp, {"options", "root", "-1", "mme", "0", "play", "1", "mainstream",
                                                 "forcefilter=bandpass,presence", "fadeat=50%"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "WARNING: forcefilter=bandpass,presence: \"bandpass\" forces nothing: the filter words are lp, tone, "
              "presence and bp\nWARNING: fadeat=50%: \"50%\" is read as 50; \"%\" after the number is ignored\n");
    for (const char* line : {"forceFilterMask=4", "fadeAtPercent=50"}) EXPECT_TRUE(hasLine(run.out, line)) << line;
    const auto map = sntool({"options", "root", "-1", "mme", "0", "play", "1", "mainstream", "midimap=0:2,17:3"}, true);
    EXPECT_EQ(map.exitCode, 2);
    EXPECT_EQ(map.out.rfind("midimap=0:2,17:3: the pair \"0:2\" names MIDI channel 0; channels are 1..16", 0), 0u)
        << map.out;
}

TEST(OptionsCommand, AMalformedKeyIsRefusedAndNeverPrinted) {
    const auto bad = sntool({"options", "r", "0", "mme", "0", "play", "1", "x", "samplekey=12ab"}, true);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "Invalid WAX samplekey: 64 hexadecimal digits required\n");
    const std::string key(64, 'f');
    const auto good = sntool({"options", "r", "0", "mme", "0", "play", "1", "x", "samplekey=" + key});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_TRUE(hasLine(good.out, "sampleKey=given"));
    EXPECT_EQ(good.out.find(key), std::string::npos);
}

}  // namespace
