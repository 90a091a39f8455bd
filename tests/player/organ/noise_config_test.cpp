/*
 * Feeds small JSON projects to loadNoiseConfig and checks the exact refusal text for faulty ones,
 * and the resulting assets, counters and effect bindings for an accepted one. The documents are
 * glued together from text, innermost part first: noiseSample makes one sample, import wraps a
 * sample list in a folder, and project puts the bus section in front of the imports. The helpers
 * neither escape nor check their arguments, so a caller supplies the separating commas and the
 * outer brackets itself.
 */
#include "player/organ/noise_config.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sonnarius::organ {
namespace {

// A project with two buses and the given imports array.
std::string project(const std::string& imports) {
    // The literal stops right after the imports colon, so the argument must bring its own square
    // brackets. The two closing braces end noiseSamples and the root object.
    return R"({"audioBuses":{"buses":[{"id":"front"},{"id":"rear"}]},"noiseSamples":{"imports":)" + imports + "}}";
}

// The on and off texts map a perspective to a list of files and may be broken on purpose, such as
// "[]" for off. extra lands after the last member, so it must be empty or start with a comma. The
// bus mapping is fixed: front and close go to bus front, rear goes to bus rear, and a perspective
// such as side has no entry.
std::string noiseSample(const std::string& id, const std::string& kind, const std::string& extra,
                        const std::string& on = R"({"front":["a.wav"]})", const std::string& off = "{}",
                        const std::string& mode = "oneShot") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","playback":{"mode":")" + mode +
           R"(","autostart":false},"events":{"on":)" + on + R"(,"off":)" + off +
           R"(,"unspecified":{}},"busByPerspective":{"front":"front","rear":"rear","close":"front"})" + extra + "}";
}

// samples holds the sample texts joined by commas, without brackets. extra follows that list and
// must start with a comma when it isn't empty.
std::string import(const std::string& folder, const std::string& samples, const std::string& extra = "") {
    return R"({"relativeToSampleRoot":")" + folder + R"(","samples":[)" + samples + "]" + extra + "}";
}

TEST(NoiseConfig, Errors) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A complete key binding for rows whose fault lies elsewhere, so that they don't fail for a
    // missing manualId. The row with two imports uses it for both k1 and k2, which makes the
    // second use of manual 1, number 36 the fault.
    const std::string key = R"(,"manualId":1,"number":36)";
    // Field messages carry a path with zero-based indexes. Ids clash within one import even when
    // the kinds differ, as with the key and the stop both called k. An effect may not get property
    // p from its own control and q from an assignment, and two effects may not give number 3
    // different properties; the later sample is the one named.
    const Case cases[] = {
        {R"({"audioBuses":{"buses":{}},"noiseSamples":{"imports":[]}})", "invalid noise sections"},
        {R"({"audioBuses":{"buses":[{"id":"a"},{"id":"a"}]},"noiseSamples":{"imports":[]}})", "duplicate audio bus: a"},
        {R"({"audioBuses":{"buses":[]}})", "Missing JSON field: noiseSamples (organ)"},
        {project(R"([{"relativeToSampleRoot":"n","samples":{}}])"), "invalid noise sample list"},
        {project("[" + import("n", "3") + "]"), "Expected JSON object"},
        {project("[" + import("n", noiseSample("k", "key", key) + "," + noiseSample("k", "stop", R"(,"number":1)")) +
                 "]"),
         "duplicate noise id inside import n: k"},
        {project("[" + import("n", noiseSample("x", "wind", "")) + "]"), "unknown noise kind: wind"},
        {project("[" + import("n", noiseSample("k", "key", R"(,"number":36)")) + "]"),
         "Missing JSON field: manualId (noiseSamples.imports[0].samples[0])"},
        {project("[" + import("n", noiseSample("k", "key", R"(,"manualId":1e300,"number":36)")) + "]"),
         "Number out of range (noiseSamples.imports[0].samples[0].manualId)"},
        {project("[" + import("a", noiseSample("k1", "key", key)) + "," + import("b", noiseSample("k2", "key", key)) +
                 "]"),
         "duplicate noise key binding: k2"},
        {project("[" + import("n", noiseSample("k", "key", key, R"({"front":[]})")) + "]"),
         "empty noise asset candidates: k"},
        {project("[" + import("n", noiseSample("k", "key", key, R"({"side":["a.wav"]})")) + "]"),
         "missing noise bus mapping: k / side"},
        {project("[" + import("n", noiseSample("k", "key", key, R"({"front":["a.wav"]})", "[]")) + "]"),
         "invalid noise event map"},
        {project("[" +
                 import("n", noiseSample("e", "effect", R"(,"number":3,"effectControl":{"property":"p"})"),
                        R"(,"assignments":[{"sampleId":"e","property":"q"}])") +
                 "]"),
         "conflicting effect properties: e"},
        {project("[" +
                 import("n", noiseSample("e1", "effect", R"(,"number":3,"effectControl":{"property":"p"})") + "," +
                                 noiseSample("e2", "effect", R"(,"number":3,"effectControl":{"property":"q"})")) +
                 "]"),
         "conflicting effect control number: e2"},
    };
    // A new config per case keeps one refused load from influencing the next.
    for (const Case& c : cases) {
        NoiseConfig config;
        try {
            loadNoiseConfig(config, c.text);
            // Reached when nothing was thrown. The document is printed because the rows have no
            // names.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
    // project() declares both buses, so this document is written out with front alone. The sample
    // sounds in perspective rear, which its mapping sends to the undeclared bus rear.
    const std::string unknownBus = R"({"audioBuses":{"buses":[{"id":"front"}]},"noiseSamples":{"imports":[)" +
                                   import("n", noiseSample("k", "key", key, R"({"rear":["a.wav"]})")) + "]}}";
    NoiseConfig config;
    // The inner handler checks the text and rethrows, because EXPECT_THROW sees an exception only
    // if it leaves the statement.
    EXPECT_THROW(
        {
            try {
                loadNoiseConfig(config, unknownBus);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "unknown noise bus: rear");
                throw;
            }
        },
        std::runtime_error);
}

// Assets are ordered by import, then sample, then on before off, then perspective by name: blow
// lists rear before front, yet front comes out first.
TEST(NoiseConfig, AssetsInImportSampleEdgePerspectiveOrder) {
    const std::string text = project(
        "[" +
        import("noises/a", noiseSample("blow", "blower", "", R"({"rear":["b.wav"],"front":["b1.wav","b2.wav"]})", "{}",
                                       "continuousLoop") +
                               "," +
                               noiseSample("k", "key", R"(,"manualId":0,"number":0)", R"({"front":["p.wav"]})",
                                           R"({"front":["r.wav"]})")) +
        "," +
        import("noises/b",
               noiseSample("blow", "stop", R"(,"number":7)") + "," +
                   noiseSample("fx", "effect", R"(,"number":2)", R"({"front":["on.wav"]})", R"({"front":["off.wav"]})",
                               "continuousLoop") +
                   "," + noiseSample("fx2", "effect", R"(,"number":2,"effectControl":{"property":"p"})"),
               R"(,"assignments":[{"sampleId":"fx","property":"p"},{"sampleId":"none"}])") +
        "]");
    NoiseConfig config;
    // A stale count that the load must replace: adding to it would give 100 instead of 1.
    config.keyNoises = 99;
    loadNoiseConfig(config, text);
    EXPECT_EQ(config.buses, (std::vector<std::string>{"front", "rear"}));
    EXPECT_EQ(config.keyNoises, 1u);
    // The counters count samples, not assets: blow has two perspectives and k has two edges, yet
    // both count once.
    EXPECT_EQ(config.blowerNoises, 1u);
    struct Expect {
        const char* id;
        const char* edge;
        const char* perspective;
        bool loop;
        NoiseTrigger trigger;
    };
    // The last trigger number is the sample's own number, 7 for the stop and 2 for the effects.
    // The first is 0 for the key and the blower, 1 for the stop and 2 for the effects. A
    // continuousLoop sample loops on its on edge alone, so fx is true for on.wav and false for
    // off.wav.
    const Expect expect[] = {
        {"blow", "on", "front", true, {0, 0, 0}},  {"blow", "on", "rear", true, {0, 0, 0}},
        {"k", "on", "front", false, {0, 0, 0}},    {"k", "off", "front", false, {0, 0, 0}},
        {"blow", "on", "front", false, {1, 0, 7}}, {"fx", "on", "front", true, {2, 0, 2}},
        {"fx", "off", "front", false, {2, 0, 2}},  {"fx2", "on", "front", false, {2, 0, 2}},
    };
    // Stops the test on a wrong count, so the loop can't index past the end of assets.
    ASSERT_EQ(config.assets.size(), std::size(expect));
    for (std::size_t i = 0; i < std::size(expect); ++i) {
        const NoiseAsset& a = config.assets[i];
        EXPECT_EQ(a.sampleId, expect[i].id) << i;
        EXPECT_EQ(a.edge, expect[i].edge) << i;
        EXPECT_EQ(a.perspective, expect[i].perspective) << i;
        EXPECT_EQ(a.loop, expect[i].loop) << i;
        EXPECT_EQ(a.trigger, expect[i].trigger) << i;
    }
    // Candidates keep their order from the document, unlike the perspectives.
    EXPECT_EQ(config.assets[0].candidates, (std::vector<std::string>{"b1.wav", "b2.wav"}));
    EXPECT_EQ(config.assets[0].bus, "front");
    EXPECT_EQ(config.assets[1].bus, "rear");
    // Both imports hold a sample called blow, which is allowed across folders; the folder shows
    // that index 4 is the second one.
    EXPECT_EQ(config.assets[4].relativeToSampleRoot, "noises/b");
    // fx (by assignment) and fx2 (by its own control) share number 2 and property "p": one binding.
    ASSERT_EQ(config.effectBindings.size(), 1u);
    // The assignment to none, which matches no sample and has no property, left neither an error
    // nor a binding.
    EXPECT_EQ(config.effectBindings[0].property, "p");
    EXPECT_EQ(config.effectBindings[0].trigger, (NoiseTrigger{2, 0, 2}));
}

// An empty imports list still counts as present, while leaving out audioBuses makes the answer
// false.
TEST(NoiseConfig, HasNoiseSectionsNeedsBoth) {
    EXPECT_TRUE(hasNoiseSections(project("[]")));
    EXPECT_FALSE(hasNoiseSections(R"({"noiseSamples":{"imports":[]}})"));
}

}  // namespace
}  // namespace sonnarius::organ
