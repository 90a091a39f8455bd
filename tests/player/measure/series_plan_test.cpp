#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "player/measure/series_numbers.h"
#include "player/measure/series_plan.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::measure {
namespace {

const std::string kRequired = "midi=piece.mid\nout=series\n";

TEST(SeriesPlan, ReportsTheFirstProblem) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"out=x\n", "plan needs midi= and out="},
        {"midi=\nout=x\n", "plan needs midi= and out="},
        {kRequired + "runs=0\n", "plan lists must not be empty"},
        {kRequired + "workers=\n", "plan lists must not be empty"},
        {kRequired + "manuals=,\n", "plan lists must not be empty"},
        {kRequired + "workers=4,x\n", "invalid plan value: invalid stoul argument"},
        {kRequired + "workers=4294967296\n", "invalid plan value: stoul argument out of range"},
        {kRequired + "runs=-2\n", "invalid plan value: stoul argument out of range"},
        {kRequired + "step_ratio=fast\n", "invalid plan value: invalid stod argument"},
        {kRequired + "start_percent=1e400\n", "invalid plan value: stod argument out of range"},
        {kRequired + "step_ratio=1\n", "plan search values invalid"},
        {kRequired + "resolution_ratio=0.99\n", "plan search values invalid"},
        {kRequired + "min_percent=0\n", "plan search values invalid"},
        {kRequired + "min_percent=900\n", "plan search values invalid"},
        {kRequired + "start_percent=-1\n", "plan search values invalid"},
        // A conversion error stops the reading: the missing keys after it are not reported.
        {"runs=x\n" + kRequired, "invalid plan value: invalid stoul argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSeriesPlan(c.text).error, c.error) << c.text;
}

TEST(SeriesPlan, ReadsKeysAsWrittenAndKeepsDefaults) {
    const SeriesPlan p = parseSeriesPlan(kRequired +
                                         "workers=4,,8\n"
                                         "buffers=128, 256\n"
                                         "io_workers=2\n"
                                         "speeds=50,100.5\n"
                                         "no_abort=1 \r\n"       // trailing blanks and CR go
                                         "fixed_speed= 1\n"      // a leading blank stays: not "1"
                                         "trace_callbacks=no\n"  // only "0" switches tracing off
                                         "workers =1\n"          // the key is not trimmed: ignored
                                         " #runs=9\n"            // not a comment, but no key either
                                         "#runs=8\n"
                                         "unknown=3\n"
                                         "label=first\nlabel=last\n"  // the last one wins
                                         "start_percent=900\n");      // accepted; the search clamps it
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.workers, (std::vector<std::uint32_t>{4, 8}));
    EXPECT_EQ(p.buffers, (std::vector<std::uint32_t>{128, 256}));
    EXPECT_EQ(p.io_workers, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(p.speeds, (std::vector<double>{50.0, 100.5}));
    EXPECT_TRUE(p.no_abort);
    EXPECT_FALSE(p.fixed_speed);
    EXPECT_TRUE(p.trace_callbacks);
    EXPECT_EQ(p.runs, 3u);
    EXPECT_EQ(p.label, "last");
    EXPECT_EQ(p.start_percent, 900.0);
    EXPECT_EQ(p.manuals, (std::vector<std::uint32_t>{2, 3, 4}));
    EXPECT_EQ(p.mode, "allram");
    EXPECT_EQ(p.over_per_second_limit, 12.0);
    EXPECT_EQ(p.single_limit_permille, 1000000.0);
    EXPECT_FALSE(parseSeriesPlan(kRequired + "trace_callbacks=0\n").trace_callbacks);
}

TEST(SeriesPlan, FileThatCannotBeReadIsNamed) {
    fixtures::TempFolder folder;
    const auto missing = folder / "missing.plan";
    EXPECT_EQ(readSeriesPlan(missing).error, "cannot open plan " + missing.string());
    EXPECT_EQ(readSeriesPlan(folder.path()).error, "cannot open plan " + folder.path().string());
    fixtures::writeWholeFile(folder / "good.plan", kRequired + "runs=1\n");
    EXPECT_EQ(readSeriesPlan(folder / "good.plan").error, "");
}

TEST(SeriesPlan, NumbersIgnoreACommaLocale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const SeriesPlan p = parseSeriesPlan(kRequired + "step_ratio=1.25\nspeeds=12.5\n");
    EXPECT_EQ(gText(1234567.0), "1.23457e+06");
    EXPECT_EQ(fText(2.0), "2.000000");
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.step_ratio, 1.25);
    EXPECT_EQ(p.speeds, (std::vector<double>{12.5}));
}

TEST(SeriesNumbers, ConvertLikeThePlansAlwaysDid) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        const char* error;
    };
    const Case doubles[] = {
        {"  2.5x", true, 2.5, ""},
        {"+1e3", true, 1000.0, ""},
        {"1e-310", true, 1e-310, ""},  // subnormal kept
        {"1e309", false, 0, "stod argument out of range"},
        {"1e-400", false, 0, "stod argument out of range"},
        {"", false, 0, "invalid stod argument"},
        {"+-1", false, 0, "invalid stod argument"},
    };
    for (const Case& c : doubles) {
        double v = -1.0;
        NumberError e;
        EXPECT_EQ(parseDouble(c.text, v, e), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        } else {
            EXPECT_EQ(e.message, c.error) << c.text;
        }
    }
    std::uint32_t u = 0;
    NumberError e;
    EXPECT_TRUE(parseUnsigned32(" 4294967295 ms", u, e));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_TRUE(parseUnsigned32("-0", u, e));
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(gText(100.0), "100");
    EXPECT_EQ(gText(0.5), "0.5");
}

TEST(SeriesPlan, EnvironmentValues) {
    EXPECT_EQ(referencePlanPath(nullptr), "");
    EXPECT_EQ(referencePlanPath(""), "");
    EXPECT_EQ(referencePlanPath("/tmp/a.plan"), "/tmp/a.plan");
    EXPECT_EQ(referencePlanPath(std::string(32768, 'a').c_str()), "");
    EXPECT_FALSE(referenceLive(nullptr));
    EXPECT_TRUE(referenceLive("1"));
    EXPECT_TRUE(referenceLive("1abcdef"));
    EXPECT_FALSE(referenceLive("1abcdefg"));
    EXPECT_FALSE(referenceLive("0"));
}

}  // namespace
}  // namespace sonnarius::measure
