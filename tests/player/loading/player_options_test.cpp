/*
 * Checks how command line options become settings, and what is decided from those settings when a
 * sample container starts. applyPlayerOption takes one text argument, writes into four separate
 * records through one bundle and returns whether it claimed the argument; the tests then read the
 * fields back. applyContainerStartOptions comes second: it works on the filled load and sample
 * records and a container registry, and returns a warning text that is empty when there is nothing
 * to report. One container test uses a registry of its own, the other mounts a real container in
 * the process-wide registry and has to unmount it again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/loading/player_options.h"
#include "tests/support/common/container_writer.h"
#include "tests/support/common/temp_folder.h"

using namespace sonnarius;
using namespace sonnarius::loading;
using samples::SampleReadOptions;
using snstream::LoadOptionFlags;
using snstream::StreamSettings;

namespace {

// Bytes in one MiB, to bring byte figures back to the unit the options are given in.
constexpr std::uint64_t kMebibyte = 1048576;

// Fresh records as the entry finds them before its command line.
struct Records {
    StreamSettings stream;
    LoadOptionFlags load;
    LoadConfig config;
    SampleReadOptions samples;
    // Writes made through `all` show up in the four members above, so it refers to them and holds
    // no values of its own. It is declared last because it is built from them. A copied Records
    // would still refer to the members of the first one, so the tests pass it by reference.
    PlayerOptionRecords all{stream, load, config, samples};
};

}  // namespace

// Every option, given as the player reads it, lands in the record of the part that reads it.
TEST(PlayerOptions, EachOptionReachesTheRecordItsReaderUses) {
    struct Case {
        // Applied in this order to one set of records, so a second entry shows what a repeated
        // option does.
        std::vector<std::string> args;
        // Reads the field under test as a signed 64-bit number, whatever its own type is. A case
        // that has to see two or three fields packs them into decimal digits, so one comparison
        // checks them together.
        std::function<std::int64_t(const Records&)> observe;
        // For the two huge reserves the bytes are shifted right by 40 first: 2^40 MiB is 2^60
        // bytes, which leaves 2^20, the `1 << 20` in the table.
        std::int64_t expected;
    };
    using R = const Records&;
    // Several values outside an option's range are accepted and held at a bound:
    // ioagethreshold=900 reads back as 500, mainlead=40 as 50, streamahead=0 as 1. iobatch behaves
    // differently: iobatch=3 after iobatch=2 leaves the 2 in place. cache=1 is checked through the
    // budget function, which still gives 256 MiB. streammode=9 reads 11, from containerForm 1
    // times 10 plus 1 for a streamMode of -3. streamsharedhandle=1 is an inverted switch: it
    // clears containerThreadHandles.
    const Case cases[] = {
        // Page-stream service.
        {{"cache=300"}, [](R r) { return std::int64_t(r.stream.cacheMiB); }, 300},
        {{"cache=1"}, [](R r) { return std::int64_t(snstream::pageCacheBudgetBytes(r.stream) / kMebibyte); }, 256},
        {{"ioworkers=3"}, [](R r) { return std::int64_t(r.stream.ioWorkers); }, 3},
        {{"iobatch=2"}, [](R r) { return std::int64_t(r.stream.ioBatch); }, 2},
        {{"iobatch=2", "iobatch=3"}, [](R r) { return std::int64_t(r.stream.ioBatch); }, 2},
        {{"ioqueue=legacy"}, [](R r) { return std::int64_t(r.stream.ioQueueDirect); }, 0},
        {{"ioqueue=legacy", "ioqueue=direct"}, [](R r) { return std::int64_t(r.stream.ioQueueDirect); }, 1},
        {{"ioprune=1"}, [](R r) { return std::int64_t(r.stream.ioPrune); }, 1},
        {{"ioexpire=1"}, [](R r) { return std::int64_t(r.stream.ioExpire); }, 1},
        {{"ioage=1"}, [](R r) { return std::int64_t(r.stream.ioAge); }, 1},
        {{"ioagethreshold=900"}, [](R r) { return std::int64_t(r.stream.ioAgeThresholdMs); }, 500},
        {{"ioageturn=9"}, [](R r) { return std::int64_t(r.stream.ioAgeTurn); }, 9},
        {{"iopathaffinity=1"}, [](R r) { return std::int64_t(r.stream.ioPathAffinity); }, 1},
        {{"iospeccap=16"}, [](R r) { return std::int64_t(r.stream.ioSpecCap); }, 16},
        {{"iospecadaptive=1"}, [](R r) { return std::int64_t(r.stream.ioSpecAdaptive); }, 1},
        {{"streamprio=1"}, [](R r) { return std::int64_t(r.stream.streamPrio); }, 1},
        {{"releasenextprio=1"}, [](R r) { return std::int64_t(r.stream.releaseNextPrio); }, 1},
        {{"releaseqreserve=200"}, [](R r) { return std::int64_t(r.stream.releaseQueueReserve); }, 128},
        {{"releaseturn=5"}, [](R r) { return std::int64_t(r.stream.releaseTurn); }, 5},
        {{"releaseahead=2"}, [](R r) { return std::int64_t(r.stream.releaseAhead); }, 2},
        {{"releasecache=adaptive"}, [](R r) { return std::int64_t(r.stream.releaseCacheAdaptive); }, 1},
        {{"urgentrelease=1"}, [](R r) { return std::int64_t(r.stream.urgentRelease); }, 1},
        {{"blockmiss=1"}, [](R r) { return std::int64_t(r.stream.blockMiss); }, 1},
        {{"fastmiss=1"}, [](R r) { return std::int64_t(r.stream.fastMiss); }, 1},
        {{"misslevel=1"}, [](R r) { return std::int64_t(r.stream.missLevel); }, 1},
        {{"maindeadline=1"}, [](R r) { return std::int64_t(r.stream.mainDeadline); }, 1},
        {{"mainlead=40"}, [](R r) { return std::int64_t(r.stream.mainLeadMs); }, 50},
        {{"mainturn=7"}, [](R r) { return std::int64_t(r.stream.mainTurn); }, 7},
        {{"mainstart=1"}, [](R r) { return std::int64_t(r.stream.mainStart); }, 1},
        {{"mainstartturn=70"}, [](R r) { return std::int64_t(r.stream.mainStartTurn); }, 64},
        {{"mainstartlead=300"}, [](R r) { return std::int64_t(r.stream.mainStartLeadMs); }, 300},
        {{"mainfollow=1"}, [](R r) { return std::int64_t(r.stream.mainFollow); }, 1},
        {{"mainfollowlead=700"}, [](R r) { return std::int64_t(r.stream.mainFollowLeadMs); }, 600},
        {{"mainfollowreserve=12"}, [](R r) { return std::int64_t(r.stream.mainFollowReserve); }, 12},
        {{"r2prefetch=delayed"}, [](R r) { return std::int64_t(r.stream.r2Prefetch); }, 1},
        {{"r2prefetch=2"}, [](R r) { return std::int64_t(r.stream.r2Prefetch); }, 2},
        {{"pagepool=1"}, [](R r) { return std::int64_t(r.stream.pagePool); }, 1},
        {{"cacheformat=pcm24"}, [](R r) { return std::int64_t(r.stream.cacheFormatPcm24); }, 1},
        // Loading mode and chunk streaming.
        {{"streammode=3"}, [](R r) { return std::int64_t(r.load.streamMode); }, 3},
        {{"streammode=9"}, [](R r) { return std::int64_t(r.load.containerForm * 10 + (r.load.streamMode == -3)); }, 11},
        {{"streambudget=77"}, [](R r) { return std::int64_t(r.load.streamBudgetMiB * r.load.streamBudgetGiven); }, 77},
        {{"streamgrace=40"}, [](R r) { return std::int64_t(r.load.streamGraceMs); }, 40},
        {{"streamio=99"}, [](R r) { return std::int64_t(r.load.streamIo); }, 32},
        {{"streamahead=0"}, [](R r) { return std::int64_t(r.load.streamAhead); }, 1},
        {{"headmain=90"}, [](R r) { return std::int64_t(r.load.headMainMs); }, 90},
        {{"headrel=70"}, [](R r) { return std::int64_t(r.load.headRelMs); }, 70},
        {{"streampinloops=0"}, [](R r) { return std::int64_t(r.load.streamPinLoops); }, 0},
        {{"streampinms=15"}, [](R r) { return std::int64_t(r.load.streamPinMs); }, 15},
        {{"streamretryms=25"}, [](R r) { return std::int64_t(r.load.streamRetryMs); }, 25},
        {{"streamstalems=900"}, [](R r) { return std::int64_t(r.load.streamStaleMs); }, 900},
        {{"streamaheadlimit=5"}, [](R r) { return std::int64_t(r.load.streamAheadLimit); }, 5},
        {{"streammainprio=0"}, [](R r) { return std::int64_t(r.load.streamMainPrio); }, 0},
        {{"streamiopri=-3"}, [](R r) { return r.load.streamIoPriority; }, -3},
        {{"streamstall=1,2,3,4"},
         [](R r) { return std::int64_t(r.load.streamStall[0] * 1000 + r.load.streamStall[3]); },
         1004},
        {{"streamtestdrop=1"}, [](R r) { return std::int64_t(r.load.streamTestDrop); }, 1},
        {{"streamsnc2=1"}, [](R r) { return std::int64_t(r.load.streamSnc2 * 10 + r.load.containerForm); }, 11},
        {{"residentsnc2=1"}, [](R r) { return std::int64_t(r.load.residentSnc2 * 10 + r.load.containerForm); }, 11},
        {{"loopleadms=120"}, [](R r) { return std::int64_t(r.load.loopLeadMs); }, 120},
        // Both the loading decision and the readers see the resident forms.
        {{"residentwax=1"}, [](R r) { return std::int64_t(r.load.residentForm * 10 + r.samples.residentWax); }, 11},
        {{"residentctr=1"},
         [](R r) {
             // One digit for each flag: 1 * 100 + 1 * 10 + 1 = 111. The last digit shows that
             // asking for the CTR form turns the WAX flag on as well; setting residentCtr without
             // it would give 110 and fail.
             return std::int64_t(r.load.residentForm * 100 + r.samples.residentCtr * 10 + r.samples.residentWax);
         },
         111},
        // The reserve of the loading decision; the plan takes it instead of the computed one.
        {{"ramreserve=2048"},
         [](R r) { return std::int64_t(computeReserveBytes(r.config.reserveBytes, 0) / kMebibyte); },
         2048},
        {{"ramreserve=-1"}, [](R r) { return std::int64_t(r.config.reserveBytes); }, 0},
        // A reserve past any machine is held at 2^40 MiB instead of wrapping to a small one.
        {{"ramreserve=99999999999999999"}, [](R r) { return std::int64_t(r.config.reserveBytes >> 40); }, 1 << 20},
        {{"ramreserve=18446744073709551615"}, [](R r) { return std::int64_t(r.config.reserveBytes >> 40); }, 1 << 20},
        // Sample readers and container reads.
        {{"containershare=1"}, [](R r) { return std::int64_t(r.samples.containerShare); }, 1},
        {{"snc2verify=7"}, [](R r) { return std::int64_t(r.samples.snc2Verify); }, 7},
        {{"streamsharedhandle=1"}, [](R r) { return std::int64_t(r.samples.containerThreadHandles); }, 0},
        {{"streamdirect=1"}, [](R r) { return std::int64_t(r.samples.streamDirect); }, 1},
        {{"snc2main=0"}, [](R r) { return std::int64_t(r.samples.snc2Main); }, 0},
        {{"waxcrypto=1"}, [](R r) { return std::int64_t(r.samples.waxCrypto); }, 1},
        {{"waxhandles=1"}, [](R r) { return std::int64_t(r.samples.waxHandles); }, 1},
        {{"waxdirect=1"}, [](R r) { return std::int64_t(r.samples.waxDirectAsked); }, 1},
        {{"waxblockcache=500"}, [](R r) { return std::int64_t(r.samples.waxBlockCacheAsked); }, 128},
        {{"waxdirecthandles=0"}, [](R r) { return std::int64_t(r.samples.waxDirectHandles); }, 1},
        {{"waxdirecthandles=900"}, [](R r) { return std::int64_t(r.samples.waxDirectHandles); }, 512},
    };
    for (const Case& c : cases) {
        // New records for each case, so a value left by one option cannot satisfy or upset the
        // next.
        Records r;
        // True means that the option was claimed, not that its value was taken as given: clamped
        // values, and the iobatch=3 that changes nothing, return true as well.
        for (const std::string& a : c.args) EXPECT_TRUE(applyPlayerOption(a, r.all)) << a;
        EXPECT_EQ(c.observe(r), c.expected) << c.args.back();
    }
}

// A false result leaves the argument to another reader. That covers names such as samplekey, and
// also names that are claimed with a different value: ioprune=1 is taken in the table above,
// ioprune=2 is not.
TEST(PlayerOptions, OtherArgumentsAreLeftToTheirOwners) {
    // One set of records meets all six arguments, so the checks after the loop cover the whole
    // run.
    Records r;
    for (const char* a :
         {"samplekey=00", "organjson=x.json", "ioprune=2", "containershare=0", "streamdirect=0", "snc2main=1"})
        EXPECT_FALSE(applyPlayerOption(a, r.all)) << a;
    // The comparison is with untouched records and not with literals, so the test still holds when
    // a default changes. The three fields belong to the switches whose opposite value is claimed
    // in the table above.
    const Records fresh;
    EXPECT_EQ(r.samples.containerShare, fresh.samples.containerShare);
    EXPECT_EQ(r.samples.streamDirect, fresh.samples.streamDirect);
    EXPECT_EQ(r.samples.snc2Main, fresh.samples.snc2Main);
}

// The re-encrypted plain form is decided once a container is mounted: the resident WAX/CTR forms
// alone ask for it, any snc2 or streaming option takes it back.
TEST(PlayerOptions, ContainerStartDecidesTheReencryptedFormAndOpensTheUnbufferedHandle) {
    struct Case {
        std::vector<std::string> args;
        // Without a mounted container nothing is decided: residentwax=1 leaves the re-encrypted
        // form off, and streamdirect=1 gives no warning.
        bool mounted;
        bool reencrypted;
        bool warning;
    };
    // Many rows differ from another one in a single point, such as residentwax=1 alone against the
    // same with streammode=auto or with `mounted` false, so a failing row points to the condition
    // that broke.
    const Case cases[] = {
        {{"residentwax=1"}, true, true, false},
        {{"residentctr=1"}, true, true, false},
        {{"residentctr=1", "residentsnc2=1"}, true, false, false},
        {{"residentwax=1", "streamsnc2=1"}, true, false, false},
        {{"residentwax=1", "streammode=auto"}, true, false, false},
        {{}, true, false, false},
        {{"residentwax=1"}, false, false, false},
        // A container file that cannot be opened without buffering gives the warning; the start goes on.
        {{"streamdirect=1"}, true, false, true},
        {{"streamdirect=1"}, false, false, false},
    };
    for (const Case& c : cases) {
        Records r;
        // ASSERT and not EXPECT, since the start options would otherwise be judged on records that
        // the case never managed to set up.
        for (const std::string& a : c.args) ASSERT_TRUE(applyPlayerOption(a, r.all)) << a;
        // A registry of the test's own, so `mounted` can be set by hand with no real container
        // behind it.
        samples::ContainerRegistry registry;
        registry.file = std::make_unique<samples::ContainerFile>();  // never opened: its path names no file
        registry.mounted = c.mounted;
        // This has to run after all the arguments of the case, because the decision depends on
        // their combination: residentctr=1 gives the re-encrypted form, and residentsnc2=1 beside
        // it takes it away.
        const std::string warning = applyContainerStartOptions(r.load, r.samples, registry);
        // Calling front() on an empty vector is undefined, so the case without arguments gets a
        // label of its own.
        const std::string name =
            c.args.empty() ? "(none)" : c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.samples.reencryptedPlainForm, c.reencrypted) << name;
        EXPECT_EQ(warning, c.warning ? "Unbuffered container access failed (streamdirect=1)" : "") << name;
    }
    // This flag is reached through a function and outlives the records and registries of the loop,
    // so it is set back to 0 for tests that run later in the same process.
    snstream::chunkStreamingActive().store(0);
}

// streamdirect=1 opens the mounted container a second time without system buffering.
TEST(PlayerOptions, StreamDirectOpensTheMountedContainerUnbuffered) {
    // Clears the process-wide `mounted` flag however the test ends. A failed ASSERT returns from
    // the test body at once, so a plain statement at the end would be skipped and later tests
    // would find a container still marked as mounted.
    struct Unmount {
        ~Unmount() { samples::containerRegistry().mounted.store(false); }
    } unmount;
    fixtures::TempFolder tmp;
    // One key serves both the writer and the mount, so the two cannot drift apart.
    const auto key = fixtures::testSampleKey(2);
    fixtures::ContainerWriter writer(key);
    // One tiny file is enough, since the test looks at how the container is opened and not at what
    // it holds.
    writer.plainFile("organ.json", "{}");
    writer.write(tmp / "organ.snorg");
    // An empty string means that the mount worked. The rounds below read the registry entry it
    // sets up, so there is no point in going on after a failure.
    ASSERT_EQ(samples::mountContainer(tmp / "organ.snorg", key.data(), tmp.path()), "");
    // The round without the option comes first. Both rounds share one registry, so
    // unbufferedOpen() has to be seen false before the option has opened anything.
    for (const bool direct : {false, true}) {
        Records r;
        if (direct) {
            ASSERT_TRUE(applyPlayerOption("streamdirect=1", r.all));
        }
        // No warning in either round, unlike the never-opened file of the previous test, because
        // this container exists on disk.
        EXPECT_EQ(applyContainerStartOptions(r.load, r.samples, samples::containerRegistry()), "");
        EXPECT_EQ(samples::containerRegistry().file->unbufferedOpen(), direct);
    }
}
