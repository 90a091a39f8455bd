#include "player/audio/driver_catalogue.h"

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "player/audio/driver_host.h"
#include "player/audio/system_drivers.h"

namespace sonnarius::audio {
namespace {

using testing::entry;
using testing::FakeEnumeration;
using testing::FakeFactory;

TEST(DriverCatalogue, UnusableEntriesLeaveNoGapAndNamesAreCut) {
    EnumeratedDriver noId = entry("NoId");
    noId.id.clear();
    EnumeratedDriver noFactory = entry("NoFactory");
    noFactory.creatable = false;
    const std::string forty(40, 'x');
    FakeFactory factory;
    AsioDrivers drivers({noId, entry("First"), noFactory, entry("Long", forty), entry("Key", std::string(200, 'y'))},
                        factory);

    // Entries without an id or without a usable factory are left out before numbering, so "Long",
    // fourth in the enumeration, gets index 1.
    ASSERT_EQ(drivers.list().count(), 3);
    EXPECT_EQ(drivers.list().node(0)->keyName, "First");
    EXPECT_EQ(drivers.list().node(1)->index, 1);
    EXPECT_EQ(drivers.list().node(2)->name.size(), kDriverNameCapacity);
    const std::vector<std::string> names = drivers.getDriverNames(32);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "First");
    // The shortened name has 28 + 3 = 31 characters, which with its terminator fills 32 bytes. The
    // argument of getDriverNames() limits how many names come back, not their length: 2 returns
    // two of the three.
    EXPECT_EQ(names[1], std::string(28, 'x') + "...");
    EXPECT_EQ(drivers.getDriverNames(2).size(), 2u);
}

TEST(DriverCatalogue, ListAnswersItsOwnErrors) {
    FakeFactory factory;
    AsioDriverList list({entry("A")}, factory);
    char buffer[32];
    // Index 0 is valid here, so the error can only come from the null buffer. With one entry, both
    // 1 and -1 lie outside the list.
    EXPECT_EQ(list.getDriverName(0, nullptr, 32), kListInvalidParameter);
    EXPECT_EQ(list.getDriverName(1, buffer, 32), kListNoSuchDriver);
    EXPECT_EQ(list.getDriverName(-1, buffer, 32), kListNoSuchDriver);
    AudioDriver* driver = nullptr;
    EXPECT_EQ(list.openDriver(0, nullptr), kListInvalidParameter);
    EXPECT_EQ(list.openDriver(3, &driver), kListNoSuchDriver);
    EXPECT_EQ(list.openDriver(0, &driver), kDriverOk);
    // An entry can be open once at a time. Releasing it makes the same index available again.
    EXPECT_EQ(list.openDriver(0, &driver), kListDriverAlreadyOpen);
    list.releaseDriver(0);
    EXPECT_EQ(list.openDriver(0, &driver), kDriverOk);
}

TEST(DriverCatalogue, EmptyEnumerationListsNothing) {
    FakeFactory factory;
    AsioDrivers drivers({}, factory);
    EXPECT_EQ(drivers.getDriverNames(32).size(), 0u);
    AudioDriver* current = nullptr;
    EXPECT_FALSE(drivers.loadDriver("JACK", current));
    // A name that is not listed is turned down before the factory is asked for anything.
    EXPECT_TRUE(factory.log.empty());
}

TEST(DriverCatalogue, FailedLoadRestoresThePreviousDriver) {
    FakeFactory factory;
    factory.refused = {"Broken"};
    AsioDrivers drivers({entry("Good"), entry("Broken")}, factory);
    AudioDriver* current = nullptr;
    ASSERT_TRUE(drivers.loadDriver("Good", current));
    EXPECT_FALSE(drivers.loadDriver("Broken", current));
    EXPECT_EQ(drivers.currentIndex(), 0);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->driverName(), "Good");
    // The old driver is destroyed before the new one is created, so the two never exist together.
    // Going back therefore means creating "Good" a second time, and a pointer kept from before the
    // failed load would point to a destroyed object; `current` is updated to the new one.
    EXPECT_EQ(factory.log, (std::vector<std::string>{"create Good", "Good destroyed", "create Broken", "create Good"}));
    // A name nobody lists changes nothing.
    EXPECT_FALSE(drivers.loadDriver("Missing", current));
    EXPECT_EQ(drivers.currentIndex(), 0);
}

TEST(DriverCatalogue, FailedLoadWithoutPreviousLeavesNoDriver) {
    FakeFactory factory;
    factory.refused = {"Broken"};
    AsioDrivers drivers({entry("Broken")}, factory);
    AudioDriver* current = nullptr;
    // There is nothing to go back to, so the pointer stays null and the index is -1, the value for
    // no driver.
    EXPECT_FALSE(drivers.loadDriver("Broken", current));
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(drivers.currentIndex(), -1);
}

TEST(DriverCatalogue, SystemEntriesFollowWhatWasFound) {
    struct Case {
        bool jack;
        std::vector<std::string> pcms;
        std::vector<std::string> keys;
    };
    // JACK comes first when it is present, then one "ALSA:" entry for each device in the order
    // found. An empty device name gives no entry.
    const Case cases[] = {
        {false, {}, {}},
        {true, {}, {"JACK"}},
        {false, {"default", "", "hw:CARD=PCH,DEV=0"}, {"ALSA:default", "ALSA:hw:CARD=PCH,DEV=0"}},
        {true, {"null"}, {"JACK", "ALSA:null"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> keys;
        for (const EnumeratedDriver& e : driverEntries(c.jack, c.pcms)) keys.push_back(e.keyName);
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(DriverHost, EveryFunctionWithoutDriverAnswersNotPresent) {
    FakeEnumeration enumeration({});
    FakeFactory factory;
    DriverHost host(enumeration, factory);

    DriverInfo info;
    EXPECT_EQ(host.ASIOInit(info), kDriverNotPresent);
    EXPECT_STREQ(info.name.data(), "No ASIO Driver");
    EXPECT_EQ(info.driverVersion, 0);
    // Leaving without a driver counts as success; it is the one call here that does not answer
    // kDriverNotPresent.
    EXPECT_EQ(host.ASIOExit(), kDriverOk);
    EXPECT_EQ(host.ASIOStart(), kDriverNotPresent);
    EXPECT_EQ(host.ASIOStop(), kDriverNotPresent);
    // The 9s are there to be overwritten: a call without a driver still has to set its results to
    // zero, so a caller that ignores the error reads no leftovers.
    std::int32_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_EQ(host.ASIOGetChannels(a, b), kDriverNotPresent);
    EXPECT_EQ(a + b, 0);
    a = b = 9;
    EXPECT_EQ(host.ASIOGetLatencies(a, b), kDriverNotPresent);
    EXPECT_EQ(a + b, 0);
    a = b = 9;
    EXPECT_EQ(host.ASIOGetBufferSize(a, b, c, d), kDriverNotPresent);
    EXPECT_EQ(a | b | c | d, 0);
    double rate = 0;
    EXPECT_EQ(host.ASIOCanSampleRate(48000), kDriverNotPresent);
    EXPECT_EQ(host.ASIOGetSampleRate(rate), kDriverNotPresent);
    EXPECT_EQ(host.ASIOSetSampleRate(48000), kDriverNotPresent);
    ChannelInfo channel;
    channel.type = 19;
    EXPECT_EQ(host.ASIOGetChannelInfo(channel), kDriverNotPresent);
    EXPECT_STREQ(channel.name.data(), "None");
    EXPECT_EQ(channel.channelGroup, -1);
    EXPECT_EQ(channel.type, 0);
    int dummy = 0;
    BufferInfo infos[2];
    // One pointer in each entry is set beforehand, in different halves, to show that a refused
    // call clears old buffer pointers in every entry and not just in the first.
    infos[0].buffers[0] = infos[1].buffers[1] = &dummy;
    EXPECT_EQ(host.ASIOCreateBuffers(infos, 2, 256, nullptr), kDriverNotPresent);
    EXPECT_EQ(infos[0].buffers[0], nullptr);
    EXPECT_EQ(infos[1].buffers[1], nullptr);
    EXPECT_EQ(host.ASIODisposeBuffers(), kDriverNotPresent);
    EXPECT_EQ(enumeration.calls, 0);  // none of these needs the list
}

TEST(DriverHost, FailedInitKeepsTheObjectButLeavesNoCurrentDriver) {
    FakeEnumeration enumeration({entry("Card")});
    FakeFactory factory;
    factory.scripts["Card"].initOk = false;
    DriverHost host(enumeration, factory);
    ASSERT_TRUE(host.loadDriver("Card"));
    DriverInfo info;
    EXPECT_EQ(host.ASIOInit(info), kDriverNotPresent);
    EXPECT_STREQ(info.errorMessage.data(), "device unplugged");
    // After a failed init the host offers no current driver, yet the catalogue keeps its index and
    // the object lives on, which the log confirms by the lack of a "destroyed" line.
    EXPECT_EQ(host.currentDriver(), nullptr);
    EXPECT_EQ(host.drivers().currentIndex(), 0);
    EXPECT_EQ(std::count(factory.log.begin(), factory.log.end(), "Card destroyed"), 0);

    // A driver copies its script when it is created, so this change reaches only a new object.
    // That init now succeeds shows that loading the same name again creates the driver anew.
    factory.scripts["Card"].initOk = true;
    ASSERT_TRUE(host.loadDriver("Card"));
    EXPECT_EQ(host.ASIOInit(info), kDriverOk);
    EXPECT_STREQ(info.name.data(), "Card");
    EXPECT_STREQ(info.errorMessage.data(), "No ASIO Driver Error");
    EXPECT_EQ(info.driverVersion, 7);
    EXPECT_EQ(host.ASIOExit(), kDriverOk);
    EXPECT_EQ(host.currentDriver(), nullptr);
    // Leaving after a good init clears the catalogue's index too, unlike the failed init above.
    // The enumeration ran once for both loads, so the list is kept.
    EXPECT_EQ(host.drivers().currentIndex(), -1);
    EXPECT_EQ(enumeration.calls, 1);
}

// Every piece of advice to start a JACK server names the run's rate and period, so that following
// it gives a server the run takes: a 44.1 kHz organ was advised "-r 48000", which the player then
// refused for its rate.
TEST(JackAdvice, NamesTheRunsRateAndPeriod) {
    // The flag says that the name came from JACK_DEFAULT_SERVER, which the text then mentions. A
    // server with a name of its own also needs "-n organ" in both example commands; the one called
    // "default" below does without it.
    const JackServerName named{"organ", true};
    EXPECT_EQ(jackServerMissingText(named, {44100, 512}),
              "no JACK server named \"organ\" (JACK_DEFAULT_SERVER) runs; the player joins a running server and "
              "never starts one: start it first, for example \"jackd -n organ -d alsa -r 44100 -p 512\" (\"jackd "
              "-n organ -d dummy -r 44100 -p 512\" without a sound card)");
    // Nothing known of the run yet: the usual rate and period.
    EXPECT_NE(jackServerMissingText({"default", false}, {}).find("\"jackd -d alsa -r 48000 -p 256\""),
              std::string::npos);
    // The organ's 44100 Hz goes into the advice, not the 48000 Hz the server runs at, and the
    // period of 128 frames is carried over.
    EXPECT_NE(deviceRateRefusal("JACK", 44100, 48000, 128)
                  .find("the organ needs 44100 Hz (start the server at 44100 Hz, for example \"jackd"),
              std::string::npos);
    EXPECT_NE(deviceRateRefusal("JACK", 44100, 48000, 128).find("-d alsa -r 44100 -p 128\")"), std::string::npos);
    // asioframes=auto takes the server's period: any period will do.
    EXPECT_NE(deviceRateRefusal("JACK", 44100, 48000, 0).find("-r 44100 -p 256\")"), std::string::npos);
}

}  // namespace
}  // namespace sonnarius::audio
