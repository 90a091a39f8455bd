#include "launcher/app/setup_texts.h"

#include <gtest/gtest.h>

#include "launcher/procedure/records.h"
#include "launcher/texts/ui_texts.h"

namespace {

namespace app = sonnarius::app;
namespace procedure = sonnarius::procedure;
namespace texts = sonnarius::texts;

TEST(SetupTexts, EmailAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"a@b.c", true},
        {"organist.name+perf@example.co.uk", true},
        {"", false},
        {"@b.c", false},       // begins with the at sign
        {"a@.bc", false},      // the point right after the at sign
        {"a@b.", false},       // ends with the point
        {"a@b@c.d", false},    // two at signs
        {"a b@c.d", false},    // a blank
        {"a@bc", false},       // no point after the at sign
        {"a.b@c", false},      // the point lies before it
        {"a<b@c.d", false},
        {"\"a\"@c.d", false},
    };
    for (const auto& [address, valid] : cases) EXPECT_EQ(app::isValidEmail(address), valid) << address;
    EXPECT_TRUE(app::isValidEmail(std::string(90, 'a') + "@b.cde"));   // 96 characters
    EXPECT_FALSE(app::isValidEmail(std::string(91, 'a') + "@b.cde"));  // 97
    EXPECT_EQ(app::trimBlanks(" \t name\t "), "name");
    EXPECT_EQ(app::trimBlanks(" \t "), "");
}

TEST(SetupTexts, LeadingIntegers) {
    EXPECT_EQ(app::leadingInteger32(" 20 "), 20);
    EXPECT_EQ(app::leadingInteger32("35ms"), 35);
    EXPECT_EQ(app::leadingInteger32("-4"), -4);
    EXPECT_EQ(app::leadingInteger32("2147483647"), 2147483647);
    EXPECT_FALSE(app::leadingInteger32("2147483648"));
    EXPECT_EQ(app::leadingInteger32("-2147483648"), -2147483647 - 1);
    EXPECT_FALSE(app::leadingInteger32("ms"));
    EXPECT_FALSE(app::leadingInteger32(""));
}

TEST(SetupTexts, TheDeviceSelected) {
    const procedure::AudioDevice pcm{procedure::kApiPcm, "default", "Default (default)", true};
    const procedure::AudioDevice jackB{procedure::kApiDriver, "JACK", "b", false};
    const procedure::AudioDevice jackA{procedure::kApiDriver, "JACK", "A", false};
    const std::vector<procedure::AudioDevice> devices{pcm, jackB, jackA};
    EXPECT_EQ(app::chooseDevice(devices, "JACK: A", false), 2);  // the device line
    EXPECT_EQ(app::chooseDevice(devices, "A", false), 2);        // a driver's bare name
    EXPECT_EQ(app::chooseDevice(devices, "Default (default)", false), 1);  // an output only by its line
    EXPECT_EQ(app::chooseDevice(devices, "ALSA: Default (default)", false), 0);
    EXPECT_EQ(app::chooseDevice(devices, "", true), 0);  // the simulation entry
    EXPECT_EQ(app::chooseDevice(devices, "JACK: A", true), 3);
    EXPECT_EQ(app::chooseDevice({pcm}, "gone", false), 0);
    EXPECT_EQ(app::chooseDevice({}, "", false), -1);
    EXPECT_EQ(app::chooseDevice({}, "", true), 0);
}

TEST(SetupTexts, TheDriveSelected) {
    const std::vector<app::DriveEntry> drives{{"/", "", 20}, {"/data", "", 900}, {"/srv", "", 900}};
    EXPECT_EQ(app::chooseDrive(drives, "/srv"), 2);
    EXPECT_EQ(app::chooseDrive(drives, "/gone"), 1);  // the first with the most free space
    EXPECT_EQ(app::chooseDrive({{"/", "", 0}, {"/x", "", 0}}, ""), 0);
    EXPECT_EQ(app::chooseDrive({}, ""), -1);
}

// A remembered drive or device the page does not offer now (a drive not mounted, a device not
// connected) stays the setting until the user picks another; the page says so, naming both.
TEST(SetupTexts, ARememberedChoiceNotOfferedStaysUntilTheUserPicksAnother) {
    struct Case {
        const char* saved;
        bool offered;
        bool picked;
        const char* kept;
    };
    for (const Case c : {Case{"/media/usb", false, false, "/media/usb"}, Case{"/media/usb", false, true, "/"},
                         Case{"/data", true, false, "/"}, Case{"", false, false, "/"}}) {
        EXPECT_EQ(app::rememberedChoice(c.saved, c.offered, c.picked, "/"), c.kept) << c.saved << c.offered << c.picked;
    }
    EXPECT_EQ(app::notOfferedNote(texts::kSavedDriveNotOffered, "/media/usb", "/", 1),
              "The drive chosen last time, /media/usb, is not offered now; the test uses /. The setting stays "
              "/media/usb until you choose another drive.");
    EXPECT_EQ(app::notOfferedNote(texts::kSavedDeviceNotOffered, "JACK: studio", "ALSA: default", 0),
              "Das zuletzt gew\u00e4hlte Audioger\u00e4t JACK: studio wird jetzt nicht angeboten; der Test nutzt ALSA: "
              "default. Die Einstellung bleibt JACK: studio, bis Sie ein anderes Ger\u00e4t w\u00e4hlen.");
    const app::DriveEntry usb{"/media/usb", "", 20};
    EXPECT_TRUE(app::namesDrive(usb, "/media/usb"));
    EXPECT_FALSE(app::namesDrive(usb, "/media/usb2"));
}

TEST(SetupTexts, DriverBufferChoicesAndHint) {
    EXPECT_EQ(app::bufferEntryText(128, 0, 1), "128 frames (2.7 ms)");
    EXPECT_EQ(app::bufferEntryText(256, 0, 1), "256 frames (5.3 ms, default)");
    EXPECT_EQ(app::bufferEntryText(512, 0, 0), "512 Frames (10,7 ms)");
    EXPECT_EQ(app::bufferHintText(512, 1).rfind("The tool sets this buffer size for the JACK output: 512 frames = "
                                                "10.7 ms, for test 7 twice the size, 1,024 frames = 21.3 ms",
                                                0),
              0u);
}

// A JACK server at 1,024 frames (as a virtual machine wants it) is offered its own period beside the
// three, chosen unless the person chose otherwise; what the test does to the period is said first.
TEST(SetupTexts, TheServersOwnPeriodIsOfferedAndAnyChangeOfItIsSaid) {
    struct Case {
        std::uint32_t server;
        std::vector<std::uint32_t> choices;
        std::int32_t saved;
        int selected;
    };
    const Case cases[] = {
        {0, {128, 256, 512}, 512, 2},            // no server's period known: the three
        {1024, {128, 256, 512, 1024}, 256, 1},   // the saved choice stands
        {1024, {128, 256, 512, 1024}, 2048, 3},  // a saved buffer not offered: the server's
        {64, {64, 128, 256, 512}, 4096, 0},      // a short period leads the list
        {256, {128, 256, 512}, 4096, 1},         // the server runs at one of the three
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::bufferChoices(c.server), c.choices) << c.server;
        EXPECT_EQ(app::chooseBuffer(c.choices, c.saved, c.server), c.selected) << c.server << " " << c.saved;
    }
    // A buffer the person chose before is offered whatever the server runs at now, and taken: it
    // stays theirs (it was replaced by the server's period, and saved so, without a word).
    const std::vector<std::uint32_t> withChosen{128, 256, 512, 1024, 2048};
    EXPECT_EQ(app::bufferChoices(1024, 2048), withChosen);
    EXPECT_EQ(app::chooseBuffer(withChosen, 2048, 1024), 4);
    EXPECT_EQ(app::bufferChoices(1024, 1000), (std::vector<std::uint32_t>{128, 256, 512, 1024})) << "no JACK period";
    EXPECT_EQ(app::bufferEntryText(1024, 1024, 1), "1,024 frames (21.3 ms, the JACK server's period)");
    EXPECT_EQ(app::bufferEntryText(256, 256, 1), "256 frames (5.3 ms, default and the JACK server's period)");
    EXPECT_EQ(app::bufferEntryText(256, 1024, 0), "256 Frames (5,3 ms, Vorgabe)");

    EXPECT_EQ(app::periodNote(256, 1024, 1),
              "The JACK server runs at 1,024 frames. The test sets its period to 256 frames for the measurements (test "
              "7: 512 frames) and back to 1,024 frames at the end.");
    EXPECT_EQ(app::periodNote(1024, 1024, 1),
              "The JACK server runs at 1,024 frames, the test's buffer; only for test 7 does the test set its period to "
              "2,048 frames, and back to 1,024 frames afterwards.");
    EXPECT_EQ(app::periodNote(256, 0, 1), "");
}

TEST(SetupTexts, NotesNameTheDataTheSkippedTestsOnceAndTheSimulation) {
    procedure::TestPlan plan;
    plan.testDataGb = 8.47;
    plan.engineSkipReason = "no audio device";
    plan.streamingSkipReason = "no audio device";
    procedure::SystemInfo system;
    system.testDrive = "/data";
    EXPECT_EQ(app::setupNotes(plan, system, std::nullopt, 1),
              (std::vector<std::string>{"The test needs about 8.5 GiB on /data.",
                                        "Some tests will be skipped: no audio device."}));
    plan.streamingSkipReason = "not enough free space";
    system.testDrive.clear();
    EXPECT_EQ(app::setupNotes(plan, system, std::nullopt, 1),
              (std::vector<std::string>{"The test needs about 8.5 GiB on unknown.",
                                        "Some tests will be skipped: no audio device; not enough free space."}));
    plan.engineSkipReason.clear();
    plan.streamingSkipReason.clear();
    EXPECT_EQ(app::setupNotesText(true, plan, system, std::nullopt, 1),
              "No audio device found.\r\nThe test needs about 8.5 GiB on unknown.");
}

// A simulated test measures nothing and is no real test's length: its pages quote neither the real
// test's duration ("takes about 20 to 40 minutes") nor its data ("needs about 10.8 GiB on /"), but
// its own length and the test file it writes, if any.
TEST(SetupTexts, ASimulatedTestsPagesSayItsOwnLengthAndTestFile) {
    procedure::TestPlan plan;
    plan.testDataGb = 10.8;
    procedure::SystemInfo system;
    system.testDrive = "/";
    const app::SimulatedRun minute{60.0, false, 2.0}, realDisk{600.0, true, 0.5};
    const struct {
        std::optional<app::SimulatedRun> simulation;
        std::int32_t language;
        std::string welcome, notice, firstNote;
    } cases[] = {
        {std::nullopt, 1, std::string(sonnarius::texts::tr(1, 39)), std::string(sonnarius::texts::tr(1, 94)),
         "The test needs about 10.8 GiB on /."},
        {minute, 1,
         "This program measures how well this computer performs with our sample sets. This run is a simulation: it "
         "does not measure this computer but generates its values, and takes about 1 min. The simulation writes no "
         "test file.\r\n\r\nNothing is installed.",
         "Simulation: the test takes about 1 min; its values are generated, not measured.",
         "The simulation writes no test file."},
        {realDisk, 0,
         "Dieses Programm misst, wie leistungsfähig dieser Rechner für unsere Samplesets ist. Dieser Lauf ist eine "
         "Simulation: Er misst diesen Rechner nicht, sondern erzeugt seine Werte, und dauert etwa 10 min. Die "
         "Simulation legt eine Testdatei von 0,50 GiB an und löscht sie danach wieder.\r\n\r\nEs wird nichts "
         "installiert.",
         "Simulation: Der Test dauert etwa 10 min; seine Werte werden erzeugt, nicht gemessen.",
         "Die Simulation legt eine Testdatei von 0,50 GiB an und löscht sie danach wieder."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::welcomeText(c.simulation, c.language), c.welcome);
        EXPECT_EQ(app::runningNotice(c.simulation, c.language), c.notice);
        EXPECT_EQ(app::setupNotes(plan, system, c.simulation, c.language).front(), c.firstNote);
        if (!c.simulation) continue;
        for (const std::string& text : {c.welcome, c.notice, c.firstNote})
            for (const char* real : {"20", "40", "10.8", "10,8", "11 GiB"})
                EXPECT_EQ(text.find(real), std::string::npos) << real << " in " << text;
    }
}

TEST(SetupTexts, RunningPageProgress) {
    const std::tuple<double, int, int> fractions[] = {
        {0.0, 0, 0}, {0.995, 99, 995}, {1.0, 100, 1000}, {1.2, 100, 1000}, {-0.1, 0, 0}, {0.0004, 0, 0}, {0.0005, 0, 1}};
    for (const auto& [fraction, percent, position] : fractions) {
        EXPECT_EQ(app::percentDone(fraction), percent) << fraction;
        EXPECT_EQ(app::progressPosition(fraction), position) << fraction;
    }
}

TEST(SetupTexts, ResultStatus) {
    EXPECT_EQ(app::resultStatusText(false, "", false, 1), "The test is complete.");
    EXPECT_EQ(app::resultStatusText(true, "", true, 1),
              "The test was cancelled. Simulation: the values are generated, not measured.");
    // A test that did not run to its end is not complete, and says which tests and why.
    EXPECT_EQ(app::resultStatusText(false, "tests 5\u20139 did not run: engine not running", false, 1),
              "The test is incomplete: tests 5\u20139 did not run: engine not running");
    EXPECT_EQ(app::resultStatusText(false, "Test 8 lief nicht: x", false, 0),
              "Der Test ist unvollst\u00e4ndig: Test 8 lief nicht: x");
}

TEST(SetupTexts, TheNoteBesideSubmitSaysWhyItIsGreyedOut) {
    const struct {
        bool enabled, submitting, submitted, simulation;
        const char* note;
    } cases[] = {
        {true, false, false, false, ""},
        {false, true, false, false, ""},  // the status line says it is sending
        {false, false, true, false, "Already submitted."},
        {false, false, false, false, "Submitting is off: no results server is given (--submit-url)."},
        {false, false, false, true, "Simulation: submitting is only possible to a test address (--submit-url)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::submitNoteText(c.enabled, c.submitting, c.submitted, c.simulation, 1), c.note) << c.note;
}

TEST(SetupTexts, SystemSummaryLines) {
    procedure::SystemInfo system;
    system.cpuName = "CPU";
    system.coresPhysical = 4;
    system.coresLogical = 8;
    system.ramTotalGb = 16.0;
    system.ramFreeGb = 12.26;
    system.os = "Debian GNU/Linux 12 (bookworm) (6.1.0)";
    system.power = {3, std::nullopt, false};
    EXPECT_EQ(app::systemSummary(system, 1),
              "Processor: CPU (4 cores, 8 threads)\r\nMemory: 16 GB, free at start: 12.3 GB\r\n"
              "Operating system: Debian GNU/Linux 12 (bookworm) (6.1.0)\r\nPower mode: Balanced");
    system.power = {};
    EXPECT_EQ(app::systemSummary(system, 1).find("Power mode"), std::string::npos);
}

}  // namespace
