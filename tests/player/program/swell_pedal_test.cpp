// The player's swell box follows its pedal in the organ's logic: the engine assembly of
// SonnariusPerfHost over the demo organ, played block by block on the test's thread.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/installed.h"
#include "player/organ/loaded_organ.h"
#include "player/organ/organ_startup.h"
#include "player/program/command_line.h"
#include "player/program/player_engine.h"
#include "player/program/organ_loading.h"
#include "player/program/organ_of_run.h"
#include "player/program/player_entry.h"
#include "player/program/window_sink.h"
#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/organ/scoped_loaded_organ.h"
#include "tests/support/demo/demo_organs.h"
#include "tools/demo/demo_organ.h"

using namespace sonnarius;
using namespace sonnarius::program;

namespace {

constexpr std::uint64_t kBlock = 256;

// The demo organ's first four ranks (the fourth, the Gedackt, is the Swell's and sounds through
// the box: −24 dB, a −18 dB shelf at 2 kHz), every twelfth note, without noises.
class PlayerSwell : public ::testing::Test {
protected:
    PlayerSwell() {
        demo::DemoOrganOptions options;
        options.ranks = 4;
        options.noteStep = 12;
        options.noises = false;
        options.sampleRate = 48000;
        options.mainSeconds = 0.3;
        options.releaseSeconds = 0.05;
        options.releaseDecaySeconds = 0;  // short and dry
        sonnarius::fixtures::writeDemoOrgan(folder_.path(), options);
    }

    RunOptions options(const std::string& logicFile) const {
        const auto& root = folder_.path();
        const std::vector<std::string> args = {"SonnariusPerfHost",
                                               root.string(),
                                               "-1",
                                               "wasapi",
                                               "0",
                                               "play",
                                               "1",
                                               "allram",
                                               "organjson=" + (root / "organ.json").string(),
                                               "logicjson=" + (root / logicFile).string(),
                                               "mididsp=normal"};
        CommandLineContext context;
        context.processors = 2;
        RunOptions o = readCommandLine(args, context).options;
        organ::loadCurrentOrgan(o.organJson);
        return o;
    }

    // The documents as the player's start reads and checks them, then the samples.
    LoadedPlayerOrgan load(const RunOptions& o) {
        documents_ = readOrganOfRun(o.organJson);
        readLogicOfRun(documents_, o.logicJson);
        const organ::Organ& organ = *Installed<organ::LoadedOrgan>::get().organ;
        tables_.resize(registerTableCount(organ));
        LoadingInputs inputs;
        inputs.organ = &organ;
        inputs.organDocument = &documents_.document;
        inputs.logicText = &documents_.logic;
        inputs.options = &o;
        inputs.tables = &tables_;
        inputs.window = &window_;
        return loadOrganForPlay(inputs);
    }

    AssemblyInputs assembly(const RunOptions& o, LoadedPlayerOrgan& loaded) {
        AssemblyInputs in;
        in.organ = Installed<organ::LoadedOrgan>::get().organ.get();
        in.organDocument = &documents_.document;
        in.logicText = &documents_.logic;
        in.options = &o;
        in.loaded = &loaded;
        in.tables = &tables_;
        return in;
    }

    // The RMS of the left channel over `blocks` blocks.
    static double play(PlayerEngine& player, int blocks) {
        std::vector<float> left(kBlock), right(kBlock);
        float* outs[2] = {left.data(), right.data()};
        double sum = 0;
        for (int b = 0; b < blocks; ++b) {
            player.source().render(kBlock, outs);
            for (const float v : left) sum += double(v) * v;
        }
        return std::sqrt(sum / (double(blocks) * kBlock));
    }

    fixtures::TempFolder folder_;
    fixtures::ScopedProcessServices services_{nullptr, folder_ / base::kStartLogFileName};
    fixtures::ScopedLoadedOrgan organ_;
    fixtures::ScopedEnv settings_{"APPDATA", (folder_.path() / "settings").c_str()};
    LogWindowSink window_{nullptr};
    RegisterTables tables_;
    OrganOfRun documents_;
};

TEST_F(PlayerSwell, TheLogicsPedalClosesTheSwellBoxByItsDecibels) {
    const RunOptions o = options("logic.json");
    LoadedPlayerOrgan loaded = load(o);
    PlayerEngine player(assembly(o, loaded));
    logic::LogicBridge& bridge = *player.wiring().bridge;
    ASSERT_TRUE(bridge.applyLiveCommand("stop_stop104.selected", false, 1.0));
    ASSERT_TRUE(bridge.applyLiveCommand("manual_3_key_60.down", false, 1.0));
    play(player, 40);  // the attack
    const double open = play(player, 19);
    ASSERT_GT(open, 1e-3) << "the Swell's pipe sounds";

    // The pedal half way, fully closed and open again: the level follows the closure's share of
    // −24 dB, settled after 0.2 s (the shelf above 2 kHz takes next to nothing of a flute at
    // middle C).
    struct Case {
        double pedal, lowDb, highDb;
    };
    for (const Case c : {Case{0.5, 11.9, 12.5}, Case{0.0, 23.9, 24.6}, Case{1.0, -0.1, 0.1}}) {
        ASSERT_TRUE(bridge.applyLiveCommand("swell.position", true, c.pedal));
        play(player, 38);
        const double drop = 20 * std::log10(open / play(player, 19));
        EXPECT_GE(drop, c.lowDb) << "pedal " << c.pedal;
        EXPECT_LE(drop, c.highDb) << "pedal " << c.pedal;
    }
}

// A swell box whose pedal the logic does not define ends the start before anything loads, with the
// loader's message after the file.
TEST_F(PlayerSwell, ALogicWithoutTheSwellPedalIsRefused) {
    const std::string logic = fixtures::readWholeFile(folder_.path() / "logic.json");
    const std::string pedal = "\"id\": \"swell\"";
    const std::size_t at = logic.find(pedal);
    ASSERT_NE(at, std::string::npos);
    std::string renamed = logic;
    renamed.replace(at, pedal.size(), "\"id\": \"other\"");
    fixtures::writeWholeFile(folder_.path() / "other.json", renamed);
    const RunOptions o = options("other.json");
    try {
        load(o);
        ADD_FAILURE() << "no error";
    } catch (const LogicDoesNotFit& e) {
        EXPECT_EQ(e.what(), o.logicJson +
                                ": the swell pedal's property is missing in logic.json: swell.position. Export "
                                "logic.json again from the designer.");
    }
}

}  // namespace
