// The crescendo and the historical combinations inside the engine bridge's block steps on the demo
// organ, as the player runs them: loaded with the logic, their rings drained by the block, and
// the pipes of the stops they draw sounding under a held key.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/realtime.h"
#include "player/logic/bridge_wiring.h"
#include "player/organ/organ_json.h"
#include "player/organ/organ_project.h"
#include "player/registration/aid_block_sources.h"
#include "player/registration/aid_startup.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"
#include "tools/demo/organ_logic.h"

namespace sonnarius::registration {
namespace {

// The ranks whose pipe at key 60 sounds.
class SoundingRanks final : public logic::PipeVoices {
public:
    // The map may still be null here, because the wiring that owns it needs this object for its
    // own construction. It must be set before the first pipe event, since rankOf reads through the
    // pointer.
    explicit SoundingRanks(const std::map<std::int32_t, std::int32_t>* rows) : rows_(rows) {}
    void startPipeVoice(std::int32_t row, std::int32_t) override {
        // Inserting into a set allocates memory, and the calls arrive while block() or greatKey()
        // holds a RealtimeSection.
        const RealtimeExemption recording;  // the fixture's record
        sounding.insert(rankOf(row));
    }
    void releasePipeVoice(std::int32_t row, std::int32_t) override {
        const RealtimeExemption recording;
        sounding.erase(rankOf(row));
    }
    std::set<std::int32_t> sounding;
    const std::map<std::int32_t, std::int32_t>* rows_;

private:
    // Searches the map backwards, from row to rank. A row that belongs to no rank gives -1, which
    // then appears in the set and makes the comparison with the expected ranks fail.
    std::int32_t rankOf(std::int32_t row) const {
        for (const auto& [rank, r] : *rows_) {
            if (r == row) return rank;
        }
        return -1;
    }
};

class AidsInTheBlock : public ::testing::Test {
protected:
    // The order is fixed by what each step needs: the document gives the organ and the logic, the
    // wiring loads that logic into its runtime, and the crescendo and the combinations then bind
    // to the runtime's properties.
    AidsInTheBlock() {
        demo::DemoOrganOptions options;
        options.ranks = 3;  // Principal 8', Octave 4', Trumpet 8' on the Great
        document_ = demo::demoOrganJson(demo::makeDemoOrganPlan(options));
        organ_ = organ::buildOrgan(organ::OrganJsonReader(document_).parseDocument());
        logic_ = demo::makeOrganLogicJson(document_);
        logic::BridgeWiringSetup setup;
        setup.logicText = &logic_;
        setup.channelsToManuals = true;
        // The wiring gets the address of the hooks while they still have no runtime; bind() at the
        // end supplies it.
        setup.extra.hooks = &aids_;
        wiring_ = std::make_unique<logic::BridgeWiring>(organ_, voices_, setup);
        // The wiring has built its table of rows by now, so the voices can translate rows from
        // here on.
        voices_.rows_ = &wiring_->rankRows;
        const auto log = [this](const std::string& line) { log_.push_back(line); };
        loadCrescendoAtStartup(crescendo_, document_, *wiring_->runtime, "", log);
        loadCombinationsAtStartup(combinations_, document_, *wiring_->runtime, "", log);
        aids_.bind(wiring_->runtime.get(), &wiring_->log);
    }
    // One block as the engine thread runs it, inside a real-time section. A failed assertion
    // leaves just this helper, and the test goes on to its next line.
    void block() {
        const RealtimeSection section;
        ASSERT_TRUE(wiring_->bridge->runBlockSteps(aids_));
    }
    void greatKey(bool down) {
        const RealtimeSection section;
        ASSERT_TRUE(wiring_->bridge->midiKey(1, 60, down));  // channel 2 plays the Great
    }

    // The order of the members carries their lifetimes. The wiring holds pointers to the logic
    // text, the hooks and the voices, and the hooks point to both aids, so the wiring is declared
    // after them and destroyed before them.
    std::string document_;
    organ::Organ organ_;
    std::string logic_;
    Crescendo crescendo_;
    RomanticCombinations combinations_;
    AidBlockSources aids_{nullptr, &crescendo_, &combinations_, nullptr, nullptr};
    SoundingRanks voices_{nullptr};
    std::unique_ptr<logic::BridgeWiring> wiring_;
    std::vector<std::string> log_;
};

TEST_F(AidsInTheBlock, TheCrescendoDrawsItsStagesInOrderAndBack) {
    EXPECT_EQ(log_, (std::vector<std::string>{"Crescendo loaded: 4 steps",
                                             "Historical combinations loaded: 3 buttons / 7 switches"}));
    greatKey(true);
    EXPECT_TRUE(voices_.sounding.empty());  // no stop drawn
    std::vector<std::set<std::int32_t>> heard;
    // With four steps the thresholds lie at quarters, so 0.3, 0.55, 0.8 and 1.0 reach stages 1 to
    // 4. Three ranks are drawn by stage 3, which is why 1.0 adds nothing. Each position is well
    // clear of its threshold, so the hysteresis does not decide the result.
    for (double p : {0.3, 0.55, 0.8, 1.0, 0.55, 0.0}) {
        CrescendoCommand move;
        move.kind = CrescendoCommand::SetPosition;
        move.value = p;
        ASSERT_TRUE(crescendo_.postCommand(move));
        // One block per move, with the key held throughout: the pipes start and stop because stops
        // are drawn and retired, not because a key is pressed again.
        block();
        heard.push_back(voices_.sounding);
    }
    EXPECT_EQ(heard, (std::vector<std::set<std::int32_t>>{
                         {101}, {101, 102}, {101, 102, 103}, {101, 102, 103}, {101, 102}, {}}));
    EXPECT_EQ(crescendo_.view()->stage, 0);
    EXPECT_EQ(wiring_->bridge->failures(), 0u);
}

TEST_F(AidsInTheBlock, AFreeCombinationSetAndTriggeredDrawsItsStops) {
    greatKey(true);
    const auto view = combinations_.view();
    // The commands below address combinations and members by index. These two checks make sure
    // that combination 0 and member 1 are the ones the test means.
    ASSERT_EQ(view->combinations[0].id, "free1");
    ASSERT_EQ(view->switches[1].key, "stop:stop102");
    auto post = [&](std::uint8_t kind, std::int32_t combination, std::int32_t member = 0) {
        CombinationCommand c;
        c.kind = kind;
        c.combination = combination;
        c.member = member;
        ASSERT_TRUE(combinations_.postCommand(c));
    };
    post(CombinationCommand::Toggle, 0, 1);  // free1 draws the Octave 4'
    post(CombinationCommand::Toggle, 0, 2);  // and the Trumpet 8'
    block();
    EXPECT_TRUE(voices_.sounding.empty());  // set, not yet triggered
    post(CombinationCommand::Press, 0);
    block();
    EXPECT_EQ(voices_.sounding, (std::set<std::int32_t>{102, 103}));
    // One flag per button. Setting the combination did not select it; the press did.
    EXPECT_EQ(combinations_.view()->selected, (std::vector<std::uint8_t>{1, 0, 0}));
    post(CombinationCommand::Press, 2);  // the fixed Tutti: every stop
    block();
    EXPECT_EQ(voices_.sounding, (std::set<std::int32_t>{101, 102, 103}));
    // The release names combination 0 although the Tutti was pressed last, and it still silences
    // all three ranks.
    post(CombinationCommand::Release, 0);  // back to the hand registration: none
    block();
    EXPECT_TRUE(voices_.sounding.empty());
    EXPECT_EQ(wiring_->bridge->failures(), 0u);
}

}  // namespace
}  // namespace sonnarius::registration
