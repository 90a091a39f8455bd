// Noise buses find their perspective's group bus by name; the start log says where each went.
#include "player/program/noise_routes.h"

#include <gtest/gtest.h>

namespace sonnarius::program {
namespace {

TEST(NoiseRoutes, EachBusIsMixedIntoTheOutputAndNamedWithItsPerspectivesGroupOrNone) {
    // Two divisions: per perspective the buses are 2 divisions then blower, tracker, stop, effect.
    const std::vector<std::string> perspectives = {"front", "rear"};
    struct Case {
        std::string bus;
        // -1 marks a bus without a group. Otherwise it is the perspective's index times 6, plus
        // the 2 divisions, plus the group's place: rear/tracker is 1 * 6 + 2 + 1 = 9.
        std::int32_t logical;
        std::string line;
    };
    // Every bus is mixed into the output whatever its name: the lines say so, never "unmapped".
    const std::string kMixed = "mixed into the output after the perspectives";
    // Several words lead to one group: noises and blower to blower, keyAction and mechanical to
    // tracker, effects and effect to effect. The number in the first brackets is the bus's place
    // in this list, so a row inserted in the middle shifts the expected text of the rows after it.
    const Case cases[] = {
        {"perspective/front/noises", 2, "Noise bus [0] perspective/front/noises: group front/blower (logical bus [2]); " + kMixed},
        {"perspective/front/blower", 2, "Noise bus [1] perspective/front/blower: group front/blower (logical bus [2]); " + kMixed},
        {"perspective/front/keyAction", 3, "Noise bus [2] perspective/front/keyAction: group front/tracker (logical bus [3]); " + kMixed},
        {"perspective/rear/mechanical", 9, "Noise bus [3] perspective/rear/mechanical: group rear/tracker (logical bus [9]); " + kMixed},
        {"perspective/rear/stopAction", 10, "Noise bus [4] perspective/rear/stopAction: group rear/stop (logical bus [10]); " + kMixed},
        {"perspective/rear/effects", 11, "Noise bus [5] perspective/rear/effects: group rear/effect (logical bus [11]); " + kMixed},
        {"perspective/rear/effect", 11, "Noise bus [6] perspective/rear/effect: group rear/effect (logical bus [11]); " + kMixed},
        // An unknown group word, a perspective the organ lacks, no prefix, a word with a tail.
        {"perspective/front/wind", -1, "Noise bus [7] perspective/front/wind: no perspective group (its name is not perspective/<id>/<group word>); " + kMixed},
        {"perspective/side/noises", -1, "Noise bus [8] perspective/side/noises: no perspective group (its name is not perspective/<id>/<group word>); " + kMixed},
        {"noise", -1, "Noise bus [9] noise: no perspective group (its name is not perspective/<id>/<group word>); " + kMixed},
        {"perspective/front/stop/2", -1, "Noise bus [10] perspective/front/stop/2: no perspective group (its name is not perspective/<id>/<group word>); " + kMixed},
    };
    std::vector<std::string> buses;
    for (const Case& c : cases) buses.push_back(c.bus);
    const NoiseRouting routing = routeNoiseBuses(buses, perspectives, 2);
    ASSERT_EQ(routing.logicalBus.size(), buses.size());
    // One line for each bus plus the closing summary. Both sizes are asserted, not just expected,
    // because the loop below indexes the two vectors.
    ASSERT_EQ(routing.lines.size(), buses.size() + 1);
    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_EQ(routing.logicalBus[i], cases[i].logical) << cases[i].bus;
        EXPECT_EQ(routing.lines[i], cases[i].line);
    }
    // Of the 11 buses, the first 7 have a logical bus and the last 4 have -1.
    EXPECT_EQ(routing.lines.back(),
              "Noise buses: 11 mixed into the output after the perspectives (the perspective mixer does not reach "
              "them); 7 name a perspective group");
}

TEST(NoiseRoutes, AnOrganWithoutDivisionsCountsOneAndUnnamedPerspectivesGetTheirNumber) {
    organ::Organ organ;
    // Four perspectives go in but three names come out: the last one, extra, is left out, and the
    // empty first name is replaced by Perspective_0.
    organ.perspectives = {{"", "a", "A"}, {"close", "b", "B"}, {"far", "c", "C"}, {"extra", "d", "D"}};
    const std::vector<std::string> names = busPerspectiveNames(organ);
    EXPECT_EQ(names, (std::vector<std::string>{"Perspective_0", "close", "far"}));
    const NoiseRouting routing = routeNoiseBuses({"perspective/far/stop"}, names, 0);
    // Zero divisions count as one, so a perspective takes 1 + 4 = 5 buses; far has index 2 and
    // stop is the third group, which gives 2 * 5 + 1 + 2 = 13.
    EXPECT_EQ(routing.logicalBus, std::vector<std::int32_t>{1 + 2 * 5 + 2});
}

}  // namespace
}  // namespace sonnarius::program
