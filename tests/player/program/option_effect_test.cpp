// Every option of the player's command line lands in the record the part that acts on it reads:
// the run options the entry reads, the page-stream, loading and sample-reading records, and the
// engine's records that the engine assembly builds the engine from. One row per option, with every
// field it changes against a command line without it, so a dropped or misrouted option shows.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "player/pages/stream_options.h"
#include "player/program/command_line.h"
#include "player/program/layer_option_tables.h"
#include "player/program/player_texts.h"
#include "player/program/run_options_text.h"
#include "player/samples/option_table.h"

namespace sonnarius::program {
namespace {

// "[heading] field=value" for every line of every record a command line with `option` fills,
// read into fresh records that start from the defaults the player's entry writes.
std::set<std::string> recordLines(const std::string& option) {
    // All state is local to the call, so nothing an option sets can leak into the next row's
    // result or into the baseline.
    snstream::StreamSettings stream;
    snstream::LoadOptionFlags load;
    loading::LoadConfig config;
    samples::SampleReadOptions reads;
    // The defaults go in before the command line is read. Applied afterwards, they would overwrite
    // what the option has just set, and its row would show no change.
    samples::applyStartDefaults(snstream::streamOptionTable(), stream);
    samples::setSampleReadStartDefaults(reads);
    // The layer tables and the report at the end are both given this one object. That is how a
    // value parsed into the stream, loading or sample-reading records comes back as a text line.
    const loading::PlayerOptionRecords records{stream, load, config, reads};
    PlayerLayerTables layers(records);
    CommandLineContext context;
    // A fixed count instead of the machine's own keeps the parse from varying with the host the
    // test runs on.
    context.processors = 16;
    // The context holds just the address of the tables, so they have to stay alive until the
    // command line has been read; as a local declared before it, layers does.
    context.layers = &layers;
    // These eight words are the same for the baseline and for each row, so they cancel out in the
    // comparison and the option, added as the ninth word, is the sole difference. An empty option
    // adds nothing and yields the baseline itself.
    std::vector<std::string> args = {"SonnariusPerfHost", "root", "-1", "mme", "0", "play", "1", "mainstream"};
    if (!option.empty()) args.push_back(option);
    // The result lands in two places: the run options come back in parsed.options, while the layer
    // tables write to the records they were built on. The report below therefore takes both.
    const ParsedCommandLine parsed = readCommandLine(args, context);
    // Applies to the odd values of the second test as well: streamstall=1,x,3 changes no field,
    // yet it must not be reported as malformed. An EXPECT is needed here, since a fatal ASSERT
    // returns without a value and does not compile in a function that returns one.
    EXPECT_TRUE(parsed.malformed.empty()) << option << ": " << parsed.malformed;
    std::istringstream text(optionRecordsReport(parsed.options, records));
    std::set<std::string> lines;
    // The heading carries over from line to line until the next one replaces it, so it has to live
    // outside the loop.
    std::string heading, line;
    while (std::getline(text, line)) {
        // The emptiness test comes first because front() on an empty string is undefined. A
        // heading is not stored by itself but put before the fields under it, which keeps equal
        // field names apart: mididsp=full changes both "[run] dspMode=3" and "[voice] dspMode=3".
        // The set drops the order of the report, so moving a field within its section leaves the
        // expectations valid.
        if (!line.empty() && line.front() == '[')
            heading = line;
        else
            lines.insert(heading + " " + line);
    }
    return lines;
}

// A row lists the new lines alone. The old value's line, which disappears at the same time, is not
// part of it, so an option that merely removed a line would look like one without effect.
struct OptionRow {
    std::string option;
    std::set<std::string> changed;  // every record line that differs from the line without it
};

// The sets must match exactly, so a missing line and an extra one both fail the row. Many options
// reach several records: pinworkers=1 has to arrive in [run], [engine] and [engine setup]. Some
// bring others along: residentctr=1 also turns on residentWax, and residentsnc2=1 turns on both
// residentWax and residentCtr. A new option needs each line it touches, and a value that differs
// from the default, as a value equal to it produces no changed line.
TEST(OptionEffects, EveryOptionChangesExactlyTheFieldsThatCarryIt) {
    // The baseline is read once and shared by the rows; it holds each field at its default.
    const std::set<std::string> plain = recordLines("");
    // The expected text shows the stored value, which often differs from the typed one.
    // polyfloor=-50 is kept in tenths as -500, ramreserve=100 in bytes as 100 * 1048576 =
    // 104857600, and waxblockcache=500 is cut to 128. poolslots=1024 also moves the voice limit to
    // 3 * 1024 = 3072. midimap=2:3 sets the second of 16 entries to 3. Some switches are stored
    // the other way round: streamsharedhandle=1 gives streamThreadHandles=0. polymgr=2 becomes two
    // flags in [run] but stays 2 in [engine].
    const std::vector<OptionRow> rows = {
        {"organjson=o.json", {"[run] organJson=o.json"}},
        {"logicjson=l.json", {"[run] logicJson=l.json"}},
        {"container=c.snorg", {"[run] containerPath=c.snorg"}},
        {"samplekey=" + std::string(64, 'a'), {"[run] sampleKey=given"}},
        {"bandsfile=b.snbnd", {"[run] bandsFile=b.snbnd"}},
        {"record=r.wav", {"[run] recordPath=r.wav"}},
        {"midibench=m.mid", {"[run] midiBenchFile=m.mid"}},
        {"derivedout=d.txt", {"[run] derivedOut=d.txt"}},
        {"bandsout=b.txt", {"[run] bandsOut=b.txt"}},
        {"qualityout=q.txt", {"[run] qualityOut=q.txt"}},
        {"mididsp=normal", {"[run] midiDspWord=normal"}},
        {"mididsp=full", {"[run] dspMode=3", "[voice] dspMode=3"}},
        {"speed=2", {"[run] midiSpeed=2"}},
        {"midistart=1.5", {"[run] midiStartSeconds=1.5"}},
        {"midiend=3", {"[run] midiEndSeconds=3"}},
        {"maxstops=5", {"[run] maxStops=5"}},
        {"refmanuals=1,2", {"[run] referenceManuals=1,2"}},
        {"refstops=7", {"[run] referenceStops=7"}},
        {"liveport=9000", {"[run] livePort=9000"}},
        {"stressdsp=1", {"[run] stressDsp=1"}},
        {"midimanual=3", {"[run] midiManual=3"}},
        {"midimap=2:3", {"[run] midiMap=0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0"}},
        {"asiodriver=JACK", {"[run] asioDriverName=JACK"}},
        {"audiodevice=hw:1", {"[run] audioDevice=hw:1"}},
        {"wasapimode=exclusive", {"[run] wasapiMode=exclusive"}},
        {"audiolatency=20", {"[run] audioLatencyMs=20"}},
        {"asioframes=auto", {"[run] asioFrames=0"}},
        {"asioframes=512", {"[run] asioFrames=512"}},
        {"asiowarmup=100", {"[run] asioWarmupMs=100"}},
        {"mmcss=0", {"[run] mmcss=0", "[engine setup] workers.followDispatcher=0"}},
        // Two: the engine caps the workers at the processors the process may use (CI's may be two).
        {"workers=2", {"[run] renderWorkers=2", "[engine setup] workers.workers=2"}},
        {"pinworkers=1", {"[run] pinWorkers=1", "[engine] pinWorkers=1", "[engine setup] workers.pinWorkers=1"}},
        {"workerspin=50", {"[run] workerSpinUs=50", "[engine] workerSpinUs=50", "[engine setup] workers.workerSpinUs=50"}},
        {"threadcycles=1", {"[run] threadCycles=1", "[engine] threadCycles=1", "[engine setup] workers.threadCycles=1"}},
        {"renderpath=copy", {"[run] renderPath=2", "[engine] renderPath=2", "[voice] releasePath=copy"}},
        {"mainpath=prepared", {"[run] mainPath=1", "[voice] mainPath=borrow"}},
        {"moddsp=0", {"[run] modDsp=0", "[voice] modulation=0"}},
        {"voiceprofile=1", {"[run] voiceProfile=1", "[sample job] profiling=1"}},
        {"poolslots=1024", {"[run] poolSlots=1024", "[run] polyLimit=3072", "[engine] poolSlots=1024", "[engine] polyLimit=3072", "[engine setup] pool.slotCount=1024", "[engine setup] pool.classic.limit=3072", "[living organ] polyLimit=3072"}},
        {"poly=100", {"[run] polyLimit=100", "[engine] polyLimit=100", "[engine setup] pool.classic.limit=100", "[living organ] polyLimit=100"}},
        {"stereopoly=200", {"[run] polyLimit=200", "[engine] polyLimit=200", "[engine setup] pool.classic.limit=200", "[living organ] polyLimit=200"}},
        {"polymgr=2", {"[run] polyManager=1", "[run] polyStaged=1", "[engine] polyManager=2", "[living organ] polyManager=2"}},
        {"polydebug=1", {"[run] polyDebug=1", "[engine] living.polyDebug=1", "[living organ] polyDebug=1"}},
        {"polystages=5", {"[run] polyStages=5", "[engine] living.polyStages=5", "[living organ] polyStages=5"}},
        {"polyfloor=-50", {"[run] polyFloorTenthsDb=-500", "[engine] living.polyFloorTenthsDb=-500", "[living organ] polyFloorTenthsDb=-500"}},
        {"polymargin=6", {"[run] polyMarginTenthsDb=60", "[engine] living.polyMarginTenthsDb=60", "[living organ] polyMarginTenthsDb=60"}},
        {"polysilence=-80", {"[run] polySilenceTenthsDb=-800", "[engine] living.polySilenceTenthsDb=-800", "[living organ] polySilenceTenthsDb=-800"}},
        {"fadeat=50", {"[run] fadeAtPercent=50", "[run] managerFadeAtPercent=50", "[engine] fadeAtPercent=50", "[engine] fadeAtSet=1", "[engine setup] pool.classic.fadeAtPercent=50", "[living organ] fadeAtPercent=50"}},
        {"tails=3", {"[run] releaseTails=3", "[engine] tailsPerPipe=3", "[engine setup] pool.classic.tailsPerPipe=3"}},
        {"tailfade=500", {"[run] tailFadeMs=500", "[engine] tailFadeMs=500", "[engine setup] pool.classic.tailFadeMs=500"}},
        {"heldblock=0", {"[run] heldBlock=0", "[sample job] heldBlock=0"}},
        {"heldblockverify=1", {"[run] heldBlockVerify=1", "[sample job] heldBlockVerify=1"}},
        {"heldfuse=1", {"[run] heldFuse=1", "[sample job] heldFuse=1"}},
        {"prefetchlist=0", {"[run] prefetchList=0", "[engine] prefetchList=0", "[engine setup] prefetch.perWorkerLists=0"}},
        {"polygather=0", {"[run] polyGather=0", "[engine] living.polyGather=0", "[engine setup] polyGather=0", "[living organ] polyGather=0"}},
        {"releaseblock=0", {"[run] releaseBlock=0", "[sample job] releaseBlock=0"}},
        {"releaseonworkers=0", {"[run] releaseOnWorkers=0", "[engine setup] pool.releaseOnWorkers=0"}},
        {"blockpeak=0", {"[run] blockPeak=0", "[sample job] blockPeak=0"}},
        {"blockpeakcheck=1", {"[run] blockPeakCheck=1", "[sample job] blockPeakCheck=1"}},
        {"loopprefetchonce=0", {"[run] loopPrefetchOnce=0", "[sample players] loopPrefetchOnce=0"}},
        {"loopleadms=120", {"[loading] loopLeadMs=120", "[sample players] loopLeadMs=120"}},
        {"misslevel=0", {"[stream] missLevel=0", "[sample job] missLevel=0"}},
        {"windlp=1", {"[run] windLowpass=1", "[engine] living.windLowpass=1", "[living organ] windLowpass=1"}},
        {"lowpasslanes=0", {"[run] lowpassLanes=0", "[sample job] lowpassLanes=0"}},
        {"releasepair=0", {"[run] releasePair=0", "[voice] releasePair=0"}},
        {"releasetable=legacy", {"[run] releaseTable=0", "[voice] releaseTableMode=0"}},
        {"r2prefetch=noteon", {"[stream] r2Prefetch=0", "[engine] r2Prefetch=0", "[engine setup] prefetch.r2Prefetch=0", "[sample players] r2Prefetch=0"}},
        {"releaseahead=0", {"[stream] releaseAhead=0"}},
        {"couplingrestartcents=0", {"[run] couplingRestartRatio=0", "[living organ] couplingRestartCents=0"}},
        {"quiettail=0", {"[run] quietTailGain=1", "[sample job] quietTail=1"}},
        {"repitchlinear=-40", {"[run] repitchLinearDb=-40"}},
        {"releaselinear=0", {"[run] releaseLinearGain=0", "[sample job] releaseLinear=0"}},
        {"pitchcents=20", {"[run] pitchCents=20"}},
        {"windpercent=50", {"[run] windPercent=50", "[engine] living.windPercent=50", "[living organ] windPercent=50"}},
        {"attractionpercent=30", {"[run] attractionPercent=30", "[engine] living.attractionPercent=30", "[living organ] attractionPercent=30"}},
        {"forcefilter=lp", {"[run] forceFilterMask=1"}},
        {"cache=1024", {"[run] cacheMiB=1024", "[stream] cacheMiB=1024"}},
        {"ramlimit=8192", {"[run] ramLimitMiB=8192"}},
        {"ramreserve=100", {"[loading] reserveBytes=104857600"}},
        {"fullram=1", {"[run] fullRam=1"}},
        {"fullramformat=float32", {"[run] fullRamFloat32=1"}},
        {"fullramlimit=2048", {"[run] fullRamLimitMiB=2048"}},
        {"cacheformat=pcm24", {"[stream] cachePcm24=1"}},
        {"ioworkers=3", {"[stream] ioWorkers=3"}},
        {"loadcache=0", {"[run] loadCache=0"}},
        {"startupread=0", {"[run] startupRead=0"}},
        {"startupmeta=0", {"[run] startupMeta=0"}},
        {"startupprobe=0", {"[run] startupProbe=0"}},
        {"sampleformat=wax", {"[run] sampleFormatWax=1"}},
        {"residentwax=1", {"[loading] residentRequested=1", "[loading] residentWax=1", "[samples] residentWax=1"}},
        {"residentctr=1", {"[loading] residentRequested=1", "[loading] residentWax=1", "[loading] residentCtr=1", "[samples] residentWax=1", "[samples] residentCtr=1"}},
        {"residentsnc2=1", {"[loading] snc2Requested=1", "[loading] residentWax=1", "[loading] residentCtr=1", "[loading] residentSnc2=1", "[samples] residentWax=1", "[samples] residentCtr=1"}},
        {"containershare=1", {"[samples] containerShare=1"}},
        {"snc2main=0", {"[samples] snc2Main=0"}},
        {"streamsnc2=1", {"[loading] snc2Requested=1", "[loading] streamSnc2=1"}},
        {"streammode=4", {"[loading] snc2Requested=1", "[loading] streamMode=4"}},
        {"streambudget=64", {"[loading] streamBudgetGiven=1", "[loading] streamBudgetMiB=64"}},
        {"streamio=3", {"[loading] streamIoWorkers=3"}},
        {"streamgrace=700", {"[loading] streamGrace=700"}},
        {"streamahead=4", {"[loading] streamAhead=4"}},
        {"headmain=40", {"[loading] headMain=40"}},
        {"headrel=30", {"[loading] headRelease=30"}},
        {"streampinloops=0", {"[loading] streamPinLoops=0"}},
        {"streampinms=20", {"[loading] streamPinMs=20"}},
        {"streamretryms=20", {"[loading] streamRetryMs=20"}},
        {"streamstalems=900", {"[loading] streamStallMs=900"}},
        {"streamaheadlimit=8192", {"[loading] streamAheadLimit=8192"}},
        {"streamiopri=1", {"[loading] streamIoPriority=1"}},
        {"streamstall=1,2,3,4", {"[loading] streamStall=1,2,3,4"}},
        {"streammainprio=0", {"[loading] streamMainPriority=0"}},
        {"streamtestdrop=1", {"[loading] streamTestDrop=1"}},
        {"streamsharedhandle=1", {"[samples] streamThreadHandles=0"}},
        {"streamdirect=1", {"[samples] streamDirect=1"}},
        {"snc2verify=2", {"[samples] snc2Verify=2"}},
        {"ioqueue=legacy", {"[stream] ioQueueDirect=0"}},
        {"ioprune=0", {"[stream] ioPrune=0"}},
        {"ioexpire=1", {"[stream] ioExpire=1"}},
        {"ioage=0", {"[stream] ioAge=0"}},
        {"ioagethreshold=100", {"[stream] ioAgeThreshold=100"}},
        {"ioageturn=4", {"[stream] ioAgeTurn=4"}},
        {"iobatch=2", {"[stream] ioBatch=2"}},
        {"iospeccap=0", {"[stream] ioSpecCap=0"}},
        {"iospecadaptive=1", {"[stream] ioSpecAdaptive=1"}},
        {"iopathaffinity=0", {"[stream] ioPathAffinity=0"}},
        {"pagepool=0", {"[stream] pagePool=0"}},
        {"blockmiss=0", {"[stream] blockMiss=0"}},
        {"fastmiss=0", {"[stream] fastMiss=0"}},
        {"urgentrelease=0", {"[stream] urgentRelease=0"}},
        {"streamprio=0", {"[stream] streamPriority=0"}},
        {"releasenextprio=0", {"[stream] releaseNextPriority=0"}},
        {"releaseqreserve=32", {"[stream] releaseQueueReserve=32"}},
        {"releaseturn=4", {"[stream] releaseTurn=4"}},
        {"releasecache=adaptive", {"[stream] releaseCacheAdaptive=1"}},
        {"maindeadline=1", {"[stream] mainDeadline=1"}},
        {"mainlead=500", {"[stream] mainLeadMs=500"}},
        {"mainturn=8", {"[stream] mainTurn=8"}},
        {"mainstart=0", {"[stream] mainStart=0"}},
        {"mainstartturn=8", {"[stream] mainStartTurn=8"}},
        {"mainstartlead=400", {"[stream] mainStartLeadMs=400"}},
        {"mainfollow=0", {"[stream] mainFollow=0"}},
        {"mainfollowlead=400", {"[stream] mainFollowLeadMs=400"}},
        {"mainfollowreserve=32", {"[stream] mainFollowReserve=32"}},
        {"waxhandles=1", {"[samples] waxHandles=1"}},
        {"waxcrypto=1", {"[samples] waxCrypto=1"}},
        {"waxdirect=0", {"[samples] waxDirect=0"}},
        {"waxdirecthandles=64", {"[samples] waxDirectHandles=64"}},
        {"waxblockcache=500", {"[samples] waxBlockCache=128"}},
        {"waxheader=0", {"[run] waxHeader=0"}},
        {"waxreader=0", {"[run] waxReader=0"}},
        {"window=0", {"[run] window=0"}},
    };
    // Each row runs a complete parse and report of its own, so rows can be added or reordered
    // freely.
    for (const OptionRow& row : rows) {
        std::set<std::string> changed;
        // Keeps the lines that the baseline lacks. For tails=3 the line "[run] releaseTails=3" is
        // new and is kept, while untouched fields give identical lines and fall away. The set
        // returned by recordLines lives until the loop ends, so the reference into it stays valid.
        for (const std::string& line : recordLines(row.option))
            if (plain.count(line) == 0) changed.insert(line);
        // An EXPECT lets the remaining rows run after a mismatch, and the option is printed
        // because the sets alone would not always tell which row failed.
        EXPECT_EQ(changed, row.changed) << row.option;
    }
}

// Every option table reads its numbers as the run options do: as far as they form a number, an
// unsigned value's leading minus wrapping to a large value that the clamp brings to its upper
// limit (or that a set of allowed values ignores). A size in MiB is no size with a minus, nor when
// its bytes would not fit 64 bits: the budget stays.
TEST(OptionEffects, NumbersAreReadAsFarAsTheyGoAndUnsignedOnesWrapAndClamp) {
    // The same baseline as in the test above, read again so that the two tests do not depend on
    // each other.
    const std::set<std::string> plain = recordLines("");
    // ioworkers=-2 wraps and ends at the upper limit 16, whereas streamiopri is signed and keeps
    // -3. Too small a value is raised instead: fullramlimit=10 becomes 1024. A refused
    // streambudget still sets streamBudgetGiven and just leaves the size alone; 2^44 MiB is the
    // first size refused, as 2^44 * 2^20 = 2^64 is one more than 64 bits hold. In streamstall,
    // missing parts become 0 and a fifth part is ignored, but a part without a number among the
    // first four leaves the whole setting unchanged.
    const std::vector<OptionRow> rows = {
        {"loopleadms=150.9", {"[loading] loopLeadMs=150", "[sample players] loopLeadMs=150"}},
        {"headmain=40ms", {"[loading] headMain=40"}},
        {"streamio=3.7", {"[loading] streamIoWorkers=3"}},
        {"streampinloops=0x", {"[loading] streamPinLoops=0"}},
        {"streamiopri=-3dB", {"[loading] streamIoPriority=-3"}},
        {"iobatch=2x", {"[stream] ioBatch=2"}},
        {"streammode=3.5", {"[loading] snc2Requested=1", "[loading] streamMode=3"}},
        {"waxdirecthandles=64 handles", {"[samples] waxDirectHandles=64"}},
        {"ioworkers=-2", {"[stream] ioWorkers=16"}},
        {"waxblockcache=-1", {"[samples] waxBlockCache=128"}},
        {"mainlead=-5", {"[stream] mainLeadMs=1000"}},
        {"ioagethreshold=-1", {"[stream] ioAgeThreshold=500"}},
        {"streamahead=-1", {"[loading] streamAhead=8"}},
        {"cache=-1", {"[run] cacheMiB=12288", "[stream] cacheMiB=12288"}},
        {"iospecadaptive=-1", {}},
        {"iospeccap=-16", {}},
        {"streammode=-1", {"[loading] snc2Requested=1"}},
        {"streambudget=-1", {"[loading] streamBudgetGiven=1"}},
        {"streambudget=17592186044416", {"[loading] streamBudgetGiven=1"}},  // 2^44 MiB: 2^64 bytes
        {"streambudget=64MiB", {"[loading] streamBudgetGiven=1", "[loading] streamBudgetMiB=64"}},
        {"ramreserve=-1", {}},
        {"streamstall=1,x,3", {}},
        {"streamstall=1,2", {"[loading] streamStall=1,2,0,0"}},
        {"streamstall=5ms", {"[loading] streamStall=5,0,0,0"}},
        {"streamstall=1,2,3,4,x", {"[loading] streamStall=1,2,3,4"}},
        {"streamstall=", {}},
        {"fullramlimit=10", {"[run] fullRamLimitMiB=1024"}},
    };
    // Compares as the first test does. An empty set in a row is a real expectation here: the
    // option was accepted and no field in any record moved.
    for (const OptionRow& row : rows) {
        std::set<std::string> changed;
        // A value clamped back to its default would also leave no line here, so an empty result
        // alone does not tell a clamped number from an ignored one.
        for (const std::string& line : recordLines(row.option))
            if (plain.count(line) == 0) changed.insert(line);
        EXPECT_EQ(changed, row.changed) << row.option;
    }
}

// The one option that does nothing on this system says so where the options are described.
TEST(OptionEffects, AnOptionWithoutEffectHereSaysSoInTheUsage) {
    // The option is still read on this system: the first table expects startupread=0 to arrive in
    // [run] as startupRead=0. Only the wording of the usage text is checked here, so changing that
    // sentence means changing this test too. The full text is printed on failure, since find gives
    // no hint of what stood there instead.
    EXPECT_NE(playerUsage().find("startupread= has no effect here"), std::string::npos) << playerUsage();
}

}  // namespace
}  // namespace sonnarius::program
