// Noise buses find their perspective's group bus by name; the start log says where each went.
#include "player/program/noise_routes.h"

#include <gtest/gtest.h>

namespace sonnarius::program {
namespace {

TEST(NoiseRoutes, EachBusTakesItsPerspectivesGroupOrStaysUnmapped) {
    // Two divisions: per perspective the buses are 2 divisions then blower, tracker, stop, effect.
    const std::vector<std::string> perspectives = {"front", "rear"};
    struct Case {
        std::string bus;
        std::int32_t logical;
        std::string line;
    };
    const Case cases[] = {
        {"perspective/front/noises", 2, "Noise route: [0] perspective/front/noises => logical [2] front/blower"},
        {"perspective/front/blower", 2, "Noise route: [1] perspective/front/blower => logical [2] front/blower"},
        {"perspective/front/keyAction", 3, "Noise route: [2] perspective/front/keyAction => logical [3] front/tracker"},
        {"perspective/rear/mechanical", 9, "Noise route: [3] perspective/rear/mechanical => logical [9] rear/tracker"},
        {"perspective/rear/stopAction", 10, "Noise route: [4] perspective/rear/stopAction => logical [10] rear/stop"},
        {"perspective/rear/effects", 11, "Noise route: [5] perspective/rear/effects => logical [11] rear/effect"},
        {"perspective/rear/effect", 11, "Noise route: [6] perspective/rear/effect => logical [11] rear/effect"},
        // An unknown group word, a perspective the organ lacks, no prefix, a word with a tail.
        {"perspective/front/wind", -1, "Noise route UNMAPPED: [7] perspective/front/wind"},
        {"perspective/side/noises", -1, "Noise route UNMAPPED: [8] perspective/side/noises"},
        {"noise", -1, "Noise route UNMAPPED: [9] noise"},
        {"perspective/front/stop/2", -1, "Noise route UNMAPPED: [10] perspective/front/stop/2"},
    };
    std::vector<std::string> buses;
    for (const Case& c : cases) buses.push_back(c.bus);
    const NoiseRouting routing = routeNoiseBuses(buses, perspectives, 2);
    ASSERT_EQ(routing.logicalBus.size(), buses.size());
    ASSERT_EQ(routing.lines.size(), buses.size() + 1);
    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_EQ(routing.logicalBus[i], cases[i].logical) << cases[i].bus;
        EXPECT_EQ(routing.lines[i], cases[i].line);
    }
    EXPECT_EQ(routing.lines.back(), "Noise routes: 7/11 RAM buses mapped");
}

TEST(NoiseRoutes, AnOrganWithoutDivisionsCountsOneAndUnnamedPerspectivesGetTheirNumber) {
    organ::Organ organ;
    organ.perspectives = {{"", "a", "A"}, {"close", "b", "B"}, {"far", "c", "C"}, {"extra", "d", "D"}};
    const std::vector<std::string> names = busPerspectiveNames(organ);
    EXPECT_EQ(names, (std::vector<std::string>{"Perspective_0", "close", "far"}));
    const NoiseRouting routing = routeNoiseBuses({"perspective/far/stop"}, names, 0);
    EXPECT_EQ(routing.logicalBus, std::vector<std::int32_t>{1 + 2 * 5 + 2});
}

}  // namespace
}  // namespace sonnarius::program
