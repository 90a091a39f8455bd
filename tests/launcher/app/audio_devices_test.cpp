/*
 * Checks how the launcher turns a JACK server and ALSA's name and description pairs into one
 * ordered device list, and how that list reads as labels and as text. The first two tests feed
 * audioDevicesFrom fixed input and need no sound system; the last calls listAudioDevices against
 * the machine, first with no server to find, then with a dummy one running.
 */
#include "launcher/app/audio_devices.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/jack_client.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/audio/jack_dummy_server.h"
#include "tests/support/audio/jack_required.h"

namespace {

namespace app = sonnarius::app;
using sonnarius::procedure::deviceLabel;

TEST(AudioDevices, TheServerFirstThenTheDefaultOutputThenTheOthersByName) {
    const auto devices = app::audioDevicesFrom(
        app::JackServerSeen{"studio", {"system:playback_1", "system:playback_2"}},
        {{"null", "Discard all samples"}, {"hw:CARD=b,DEV=0", "b card"}, {"default", "Default ALSA Output"},
         {"hw:CARD=A,DEV=0", "A card"}, {"plughw:CARD=A,DEV=0", ""}});
    // The names sort without regard to case: by plain byte order "Discard all samples" would come
    // before "b card". An entry with an empty description is labelled by its id alone, with no
    // brackets.
    std::vector<std::string> lines;
    for (const auto& d : devices) lines.push_back(deviceLabel(d));
    EXPECT_EQ(lines, (std::vector<std::string>{"JACK: studio (system:playback_1, system:playback_2)",
                                               "ALSA: Default ALSA Output (default)", "ALSA: A card (hw:CARD=A,DEV=0)",
                                               "ALSA: b card (hw:CARD=b,DEV=0)", "ALSA: Discard all samples (null)",
                                               "ALSA: plughw:CARD=A,DEV=0"}));
    EXPECT_EQ(devices[0].id, "JACK");
    EXPECT_EQ(devices[0].api, sonnarius::procedure::kApiDriver);
    EXPECT_TRUE(devices[1].isDefault);
    EXPECT_EQ(devices[2].id, "hw:CARD=A,DEV=0");
    EXPECT_TRUE(app::audioDevicesFrom(std::nullopt, {}).empty());
}

TEST(AudioDevices, TheDeviceListFile) {
    const auto devices = app::audioDevicesFrom(app::JackServerSeen{"default", {}}, {{"default", "Default"}});
    // A server without ports gets no bracketed list after its name.
    EXPECT_EQ(app::deviceListText(devices),
              "JACK: default  | id JACK\r\nALSA: Default (default)  [default]  | id default\r\n");
    // The label shows the name, not the id "x"; an api number it does not know, such as 7, becomes
    // "?".
    EXPECT_EQ(deviceLabel({2, "x", "hw:0", false}), "ALSA 16-bit: hw:0");
    EXPECT_EQ(deviceLabel({7, "x", "y", false}), "?: y");
}

TEST(AudioDevices, ARunningServerIsListedAndNoneIsStarted) {
    sonnarius::platform::JackClient::silenceLibraryMessages();
    {
        // A server name nobody runs: the list must not start one.
        sonnarius::fixtures::ScopedEnv none("JACK_DEFAULT_SERVER", "sonnarius-no-such-server");
        for (const auto& d : app::listAudioDevices()) EXPECT_NE(d.api, sonnarius::procedure::kApiDriver) << d.name;
        // Asked after the listing, so a server started by it would show here.
        EXPECT_FALSE(sonnarius::platform::JackClient::serverRunning());
    }
    sonnarius::audio::testing::JackDummyServer server(48000, 256);
    SONNARIUS_REQUIRE_JACK_SERVER(server);
    const auto devices = app::listAudioDevices();
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices[0].api, sonnarius::procedure::kApiDriver);
    // Only the start is compared, since the ports follow the name.
    EXPECT_EQ(deviceLabel(devices[0]).rfind("JACK: " + server.name(), 0), 0u) << deviceLabel(devices[0]);
}

}  // namespace
