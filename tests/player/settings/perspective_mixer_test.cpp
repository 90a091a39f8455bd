/*
 * Tests the perspective mixer's document and its way through the preference store to the sliders.
 * Gains and delays lie in one flat array, are paired with perspective ids for writing, and are
 * read back against a list of defaults that says which perspectives exist. A document is applied
 * as a whole or not at all, and its sampleset id must match the loaded one. On loading, restored
 * values go into the array and, if a view is given, on to its sliders.
 */
#include "player/settings/perspective_mixer.h"
#include "tests/support/common/temp_folder.h"
#include "tests/support/platform/scoped_platform_services.h"

#include <gtest/gtest.h>

using namespace sonnarius;
using namespace sonnarius::settings;

namespace {

const std::string kSet = "set:organ-1";

// The default identity is the one the reader is given below, so a row has to name an id or a
// version only when it wants a mismatch.
std::string mixerDoc(const std::string& perspectives, const std::string& version = "1", const std::string& id = kSet) {
    return "{\"format\":\"sonnarius-perspective-mixer\",\"schemaVersion\":" + version + ",\"sampleSetId\":\"" + id +
           "\",\"perspectives\":{" + perspectives + "}}";
}

// Puts both kinds of calls into one list, so a test can check the order between them as well as
// the values.
class RecordingMixerView : public PerspectiveMixerView {
public:
    std::vector<std::string> calls;
    void setSliderPosition(int index, int value) override {
        calls.push_back("pos " + std::to_string(index) + "=" + std::to_string(value));
    }
    void updateMixerSlider(int index) override { calls.push_back("update " + std::to_string(index)); }
};

}  // namespace

TEST(PerspectiveMixerDocument, GoldenForTwoPerspectives) {
    // The pairs belong to positions, not to names. The middle perspective has no id and is not
    // written, but it keeps its pair 6, 0, so "rear" gets the third pair, 0 and 0.
    const settings::MixerValues values{-3, 10, 6, 0, 0, 0};
    EXPECT_EQ(settings::writePerspectiveMixer("set:a\"b", settings::mixerPerspectives({"close", "", "rear"}, values)),
              "{\n  \"format\": \"sonnarius-perspective-mixer\",\n  \"schemaVersion\": 1,\n"
              "  \"sampleSetId\": \"set:a\\\"b\",\n  \"perspectives\": {\n"
              "    \"close\": {\"gainDb\": -3, \"delayMs\": 10},\n"
              "    \"rear\": {\"gainDb\": 0, \"delayMs\": 0}\n  }\n}\n");
    const std::string text =
        settings::writePerspectiveMixer("set:a\"b", settings::mixerPerspectives({"close", "", "rear"}, values));
    // The defaults passed to the reader are all zero, so the -3 and 10 of "close" can come from
    // nowhere but the text.
    std::vector<settings::PerspectiveMixerEntry> read;
    ASSERT_TRUE(settings::readPerspectiveMixer(
        text, "set:a\"b", settings::mixerPerspectives({"close", "", "rear"}, settings::MixerValues{}), read));
    EXPECT_EQ(writePerspectiveMixer("set:a\"b", read), text);  // byte for byte
    EXPECT_EQ(settings::writePerspectiveMixer("x", {}),
              "{\n  \"format\": \"sonnarius-perspective-mixer\",\n  \"schemaVersion\": 1,\n"
              "  \"sampleSetId\": \"x\",\n  \"perspectives\": {\n  }\n}\n");
}

TEST(PerspectiveMixerDocument, ReaderTable) {
    // Perspectives that a document does not mention keep these values. They are not zero for
    // "rear", so a reader that reset missing ones would be noticed.
    const std::vector<settings::PerspectiveMixerEntry> defaults{{"close", 0, 0}, {"rear", -1, 5}};
    struct Row {
        std::string text;
        bool ok;
        std::vector<settings::PerspectiveMixerEntry> expected;
    };
    // Gains from -40 to 6 dB and delays from 0 to 50 ms are accepted with their limits. Values
    // must be whole numbers, but 2.0 counts as one. Unknown perspectives are left out of the
    // result, yet their values are still checked.
    const Row rows[] = {
        {mixerDoc("\"close\":{\"gainDb\":6,\"delayMs\":50}"), true, {{"close", 6, 50}, {"rear", -1, 5}}},
        {mixerDoc("\"close\":{\"gainDb\":-40,\"delayMs\":0},\"gallery\":{\"gainDb\":1,\"delayMs\":1}"),
         true,
         {{"close", -40, 0}, {"rear", -1, 5}}},
        {mixerDoc("\"close\":{\"gainDb\":2.0,\"delayMs\":3}"), true, {{"close", 2, 3}, {"rear", -1, 5}}},
        {mixerDoc("\"close\":{\"gainDb\":7,\"delayMs\":0}"), false, {}},
        {mixerDoc("\"close\":{\"gainDb\":0,\"delayMs\":-1}"), false, {}},
        {mixerDoc("\"close\":{\"gainDb\":0,\"delayMs\":12.5}"), false, {}},
        {mixerDoc("\"gallery\":{\"gainDb\":0,\"delayMs\":51}"), false, {}},  // one bad member rejects all
        {mixerDoc("\"close\":{\"gainDb\":0}"), false, {}},
        {mixerDoc("\"close\":3"), false, {}},
        {mixerDoc("", "2"), false, {}},
        {mixerDoc("", "1", "set:other"), false, {}},
        {"{\"format\":\"sonnarius-perspective-mixer\"", false, {}},
    };
    for (const Row& r : rows) {
        // A marker that must survive a refused document: the reader may change its output only on
        // success.
        std::vector<settings::PerspectiveMixerEntry> result{{"untouched", 0, 0}};
        EXPECT_EQ(settings::readPerspectiveMixer(r.text, kSet, defaults, result), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(result, r.expected) << r.text;
        } else {
            EXPECT_EQ(result.at(0).id, "untouched");
        }
    }
    std::vector<settings::PerspectiveMixerEntry> result;
    // Both ids are empty and thus equal, but an empty identity proves nothing about the recordings
    // and is refused.
    EXPECT_FALSE(settings::readPerspectiveMixer(mixerDoc("", "1", ""), "", defaults, result));
}

TEST(PerspectiveMixerPrefs, SaveAndRestoreThroughTheStore) {
    fixtures::TempFolder tmp;
    settings::PreferenceStore store;
    store.setOrgan(tmp.path(), "organ-1");
    const std::vector<std::string> ids{"close", "rear"};
    settings::savePerspectiveMixerPrefs(ids, kSet, store, settings::MixerValues{-6, 20, 3, 0, 0, 0});

    settings::MixerValues values{};
    RecordingMixerView view;
    settings::loadPerspectiveMixerPrefs(ids, kSet, store, values, &view);
    EXPECT_EQ(values, (settings::MixerValues{-6, 20, 3, 0, 0, 0}));
    // Each perspective has two sliders, gain at the even index and delay at the odd one. Both
    // positions are set before either slider is updated, so no update runs with half of a new
    // pair. Sliders 4 and 5 are not touched because there are two ids.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"pos 0=-6", "pos 1=20", "update 0", "update 1", "pos 2=3",
                                                    "pos 3=0", "update 2", "update 3"}));

    // Another set of recordings never applies them.
    fixtures::CapturedDebugOutput debug;
    settings::MixerValues other{};
    // The stored document is found but carries the first set's identity. The values stay at zero,
    // a message goes to the debug output, and the missing view is allowed.
    loadPerspectiveMixerPrefs(ids, "set:organ-2", store, other, nullptr);
    EXPECT_EQ(other, settings::MixerValues{});
    EXPECT_EQ(debug.text(), "Sonnarius: invalid or foreign mixer settings ignored\n");
}
