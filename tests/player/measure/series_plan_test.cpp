#include <sys/stat.h>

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

TEST(SeriesPlan, ReportsTheFirstProblemWithKeyLineAndFile) {
    struct Case {
        std::string text;
        const char* error;
    };
    // kRequired takes lines 1 and 2, so a key after it is on line 3.
    const Case cases[] = {
        {"out=x\n", "plan needs midi= and out= (plan.txt)"},
        {"midi=\nout=x\n", "plan needs midi= and out= (plan.txt)"},
        {kRequired + "runs=0\n", "plan lists must not be empty: runs= (line 3 of plan.txt)"},
        {kRequired + "workers=\n", "plan lists must not be empty: workers= (line 3 of plan.txt)"},
        {kRequired + "manuals=,\n", "plan lists must not be empty: manuals= (line 3 of plan.txt)"},
        {kRequired + "workers=4,x\n", "invalid plan value: workers=4,x (line 3 of plan.txt): invalid stoul argument"},
        {kRequired + "workers=4294967296\n",
         "invalid plan value: workers=4294967296 (line 3 of plan.txt): stoul argument out of range"},
        {kRequired + "runs=-2\n", "invalid plan value: runs=-2 (line 3 of plan.txt): a sign before the number"},
        {kRequired + "step_ratio=fast\n",
         "invalid plan value: step_ratio=fast (line 3 of plan.txt): invalid stod argument"},
        {kRequired + "start_percent=1e400\n",
         "invalid plan value: start_percent=1e400 (line 3 of plan.txt): stod argument out of range"},
        {kRequired + "step_ratio=1\n",
         "plan search values invalid: step_ratio=1 (line 3 of plan.txt): must be above 1 and at most 100"},
        {kRequired + "resolution_ratio=0.99\n",
         "plan search values invalid: resolution_ratio=0.99 (line 3 of plan.txt): must be above 1 and at most 100"},
        {kRequired + "min_percent=0\n",
         "plan search values invalid: min_percent=0 (line 3 of plan.txt): must be from 0.1 to 10000"},
        {kRequired + "min_percent=900\n",
         "plan search values invalid: min_percent=900 (line 3 of plan.txt) is above max_percent=800 (the default)"},
        {kRequired + "start_percent=-1\n",
         "plan search values invalid: start_percent=-1 (line 3 of plan.txt): must be from 0.1 to 10000"},
        // Values that once passed and left the series running for good.
        {kRequired + "start_percent=nan\n",
         "plan search values invalid: start_percent=nan (line 3 of plan.txt): not a finite number"},
        {kRequired + "step_ratio=nan\n",
         "plan search values invalid: step_ratio=nan (line 3 of plan.txt): not a finite number"},
        {kRequired + "settle_seconds=nan\n",
         "invalid plan value: settle_seconds=nan (line 3 of plan.txt): not a finite number"},
        {kRequired + "max_drain_seconds=inf\n",
         "invalid plan value: max_drain_seconds=inf (line 3 of plan.txt): not a finite number"},
        {kRequired + "run_seconds=1e308\n",
         "invalid plan value: run_seconds=1e+308 (line 3 of plan.txt): must be from 0 to 3600"},
        {kRequired + "run_seconds=-5\n",
         "invalid plan value: run_seconds=-5 (line 3 of plan.txt): must be from 0 to 3600 (0 plays the piece once "
         "per run)"},
        {kRequired + "min_percent=0.01\nstart_percent=0.04\n",
         "plan search values invalid: start_percent=0.04 (line 4 of plan.txt): must be from 0.1 to 10000"},
        {kRequired + "runs=4294967295\n",
         "invalid plan value: runs=4294967295 (line 3 of plan.txt): must be from 1 to 1000"},
        {kRequired + "buffers=256,0\n",
         "invalid plan value: buffers=256,0 (line 3 of plan.txt): every size must be from 16 to 8192 frames, not 0"},
        {kRequired + "workers=0\n",
         "invalid plan value: workers=0 (line 3 of plan.txt): every count must be from 1 to 64, not 0"},
        // The page cache runs 16 I/O workers: a larger count was clamped without a word.
        {kRequired + "io_workers=4,17\n",
         "invalid plan value: io_workers=4,17 (line 3 of plan.txt): every count must be from 0 to 16, not 17"},
        {kRequired + "speeds=50,-10\n",
         "invalid plan value: speeds=50,-10 (line 3 of plan.txt): every speed must be from 0.1 to 10000, not -10"},
        {kRequired + "pause_seconds=-1\n",
         "invalid plan value: pause_seconds=-1 (line 3 of plan.txt): must be from 0 to 3600"},
        {kRequired + "warm_start=0\n",
         "invalid plan value: warm_start=0 (line 3 of plan.txt): must be above 0 and at most 100"},
        {kRequired + "over_rate_percent=nan\n",
         "invalid plan value: over_rate_percent=nan (line 3 of plan.txt): not a finite number"},
        // Text after a number is refused, naming it: "1,5" is no run length read as 1.
        {kRequired + "run_seconds=1,5\n",
         "invalid plan value: run_seconds=1,5 (line 3 of plan.txt): text after the number: \",5\""},
        {kRequired + "runs=3x\n", "invalid plan value: runs=3x (line 3 of plan.txt): text after the number: \"x\""},
        {kRequired + "workers=1 2\n",
         "invalid plan value: workers=1 2 (line 3 of plan.txt): text after the number: \" 2\""},
        {kRequired + "speeds=50,75%\n",
         "invalid plan value: speeds=50,75% (line 3 of plan.txt): text after the number: \"%\""},
        // The judging limits have ranges; one value switches each of the first three off.
        {kRequired + "single_limit_permille=-1\n",
         "invalid plan value: single_limit_permille=-1 (line 3 of plan.txt): must be from 1 to 1000000"},
        {kRequired + "single_limit_permille=0\n",
         "invalid plan value: single_limit_permille=0 (line 3 of plan.txt): must be from 1 to 1000000"},
        {kRequired + "over_per_second_limit=-5\n",
         "invalid plan value: over_per_second_limit=-5 (line 3 of plan.txt): must be -1 (no limit) or from 0 to "
         "100000"},
        {kRequired + "over_rate_percent=150\n",
         "invalid plan value: over_rate_percent=150 (line 3 of plan.txt): must be -1 (no limit) or from 0 to 100"},
        {kRequired + "dsp_window_ms=-100\n",
         "invalid plan value: dsp_window_ms=-100 (line 3 of plan.txt): must be 0 (no window check) or from 1 to "
         "60000"},
        {kRequired + "dsp_window_ms=0.5\n",
         "invalid plan value: dsp_window_ms=0.5 (line 3 of plan.txt): must be 0 (no window check) or from 1 to "
         "60000"},
        {kRequired + "min_drain_seconds=5\nmax_drain_seconds=2\n",
         "invalid plan value: min_drain_seconds=5 (line 3 of plan.txt) is above max_drain_seconds=2 (line 4 of "
         "plan.txt)"},
        {kRequired + "min_drain_seconds=30\n",
         "invalid plan value: min_drain_seconds=30 (line 3 of plan.txt) is above max_drain_seconds=20 (the default)"},
        // Comments and other lines count: the key's own line is named.
        {"# series\n\n" + kRequired + "runs=1001\n",
         "invalid plan value: runs=1001 (line 5 of plan.txt): must be from 1 to 1000"},
        // A line that is no key=value line was passed over without a word, its value at the
        // default ("runs 3"); empty lines, blanks alone and comments are no such line.
        {kRequired + "garbage line without equals\n",
         "invalid plan line \"garbage line without equals\" (line 3 of plan.txt): not key=value (a comment line "
         "begins with #)"},
        {" \t\r\n\r\n# runs 3\n" + kRequired + "runs 3\r\nruns=x\n",
         "invalid plan line \"runs 3\" (line 6 of plan.txt): not key=value (a comment line begins with #)"},
        {kRequired + " # runs 3\n",
         "invalid plan line \" # runs 3\" (line 3 of plan.txt): not key=value (a comment line begins with #)"},
        {kRequired + "runs\x01\n", "invalid plan line \"runs\\u0001\" (line 3 of plan.txt): not key=value (a comment line "
                                   "begins with #)"},
        // A conversion error stops the reading: the missing keys after it are not reported.
        {"runs=x\n" + kRequired, "invalid plan value: runs=x (line 1 of plan.txt): invalid stoul argument"},
        // What the reader found is shown with its control characters escaped, never as raw bytes
        // that would end the message early or write into the terminal.
        {kRequired + "workers=2\x01\n",
         "invalid plan value: workers=2\\u0001 (line 3 of plan.txt): text after the number: \"\\u0001\""},
        {kRequired + "runs=3\x1b[2J\n",
         "invalid plan value: runs=3\\u001b[2J (line 3 of plan.txt): text after the number: \"\\u001b[2J\""},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSeriesPlan(c.text, "plan.txt").error, c.error) << c.text;
    // -1 switches an over-budget limit off and a window of 0 the window check; 0 seconds plays the
    // piece once.
    const SeriesPlan off = parseSeriesPlan(kRequired +
                                               "over_per_second_limit=-1\nover_rate_percent=-1\ndsp_window_ms=0\n"
                                               "single_limit_permille=800\nrun_seconds=0\nbuffers=128,256\n"
                                               "min_drain_seconds=20\n",
                                           "plan.txt");
    EXPECT_EQ(off.error, "");
    EXPECT_EQ(off.over_per_second_limit, -1.0);
    EXPECT_EQ(off.dsp_window_ms, 0.0);
    EXPECT_EQ(off.buffers, (std::vector<std::uint32_t>{128, 256}));
}

TEST(SeriesPlan, NamesEveryKeyItDoesNotKnowAndSkipsAByteOrderMark) {
    // Misspelt keys once ran the defaults without a word: 12 workers, 3 runs of 30 s, a full search.
    const SeriesPlan typos =
        parseSeriesPlan("worker=1\nrun=1\n" + kRequired + "run_second=1\nspeed=50\nruns=2\n", "plan.txt");
    EXPECT_EQ(typos.error, "");
    EXPECT_EQ(typos.warnings, (std::vector<std::string>{
                                  "unknown plan key \"worker\" (line 1 of plan.txt): ignored",
                                  "unknown plan key \"run\" (line 2 of plan.txt): ignored",
                                  "unknown plan key \"run_second\" (line 5 of plan.txt): ignored",
                                  "unknown plan key \"speed\" (line 6 of plan.txt): ignored",
                              }));
    EXPECT_EQ(typos.workers, (std::vector<std::uint32_t>{12}));
    EXPECT_EQ(typos.runs, 2u);
    EXPECT_TRUE(parseSeriesPlan(kRequired + "runs=2\n# worker=1\n").warnings.empty());

    // An editor's byte-order mark once hid the first key ("plan needs midi= and out=").
    const SeriesPlan marked = parseSeriesPlan("\xEF\xBB\xBF" + kRequired, "plan.txt");
    EXPECT_EQ(marked.error, "");
    EXPECT_EQ(marked.midi, "piece.mid");
    EXPECT_TRUE(marked.warnings.empty());
    EXPECT_EQ(marked.lines.at("midi"), 1u);
}

TEST(SeriesPlan, ManualsTheOrganLacks) {
    struct Case {
        std::string text;
        std::vector<std::int32_t> organ;
        std::vector<std::uint32_t> manuals;  // after the fit
        const char* warning;
        const char* error;
    };
    const Case cases[] = {
        {kRequired, {1, 2, 3, 4}, {2, 3, 4}, "", ""},
        // The default list keeps what the organ has and says what it dropped.
        {kRequired,
         {1, 2, 3},
         {2, 3},
         "plan manuals: the default 2,3,4 without 4: the organ has no manual 4 (its manuals: 1, 2, 3)",
         ""},
        {kRequired,
         {1},
         {2, 3, 4},
         "",
         "plan manuals=2,3,4 (the default): the organ has no manual 2, 3, 4 (its manuals: 1)"},
        // A manual the plan names is never dropped.
        {kRequired + "manuals=9\n",
         {1, 2, 3},
         {9},
         "",
         "plan manuals=9 (line 3 of plan.txt): the organ has no manual 9 (its manuals: 1, 2, 3)"},
        {kRequired + "manuals=3,1\n", {1, 2, 3}, {3, 1}, "", ""},
    };
    for (const Case& c : cases) {
        SeriesPlan plan = parseSeriesPlan(c.text, "plan.txt");
        ASSERT_EQ(plan.error, "") << c.text;
        const ManualFit fit = fitPlanManuals(plan, c.organ);
        EXPECT_EQ(fit.warning, c.warning) << c.text;
        EXPECT_EQ(fit.error, c.error) << c.text;
        EXPECT_EQ(plan.manuals, c.manuals) << c.text;
    }
}

TEST(SeriesPlan, ReadsKeysAsWrittenAndKeepsDefaults) {
    const SeriesPlan p = parseSeriesPlan(kRequired +
                                         "workers=4,,8\n"
                                         "buffers=128,256\n"
                                         "io_workers=2\n"
                                         "speeds=50,100.5\n"
                                         "no_abort=1\r\n"       // a CR LF line end goes
                                         "fixed_speed=0\n"
                                         "trace_callbacks=1\n"
                                         " #runs=9\n"            // not a comment, but no key either
                                         "#runs=8\n"
                                         "unknown=3\n"
                                         "label=last\n"
                                         "start_percent=900\n");  // accepted; the search clamps it
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.warnings, (std::vector<std::string>{
                              "unknown plan key \" #runs\" (line 10 of the plan): ignored",
                              "unknown plan key \"unknown\" (line 12 of the plan): ignored",
                          }));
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

// Every key is read as written, once: a value with a sign it does not need or blanks around it, a
// flag other than 0 or 1, a known key with blanks around it and a key given twice are refused,
// each naming its line, where they were once read as something else (" 1" as no flag, "1 " as
// one, "workers =4" as an unknown key and the default 12 workers, the last of two values).
TEST(SeriesPlan, RefusesSignsBlanksAndKeysGivenTwice) {
    const std::pair<std::string, const char*> cases[] = {
        {"workers=+4\n", "invalid plan value: workers=+4 (line 3 of plan.txt): a sign before the number"},
        {"runs=-1\n", "invalid plan value: runs=-1 (line 3 of plan.txt): a sign before the number"},
        {"workers= 4\n", "invalid plan value: workers= 4 (line 3 of plan.txt): blanks around the number"},
        {"buffers=128, 256\n", "invalid plan value: buffers=128, 256 (line 3 of plan.txt): blanks around the number"},
        {"buffers=128 ,256\n", "invalid plan value: buffers=128 ,256 (line 3 of plan.txt): blanks around the number"},
        {"run_seconds=+5\n", "invalid plan value: run_seconds=+5 (line 3 of plan.txt): a sign before the number"},
        {"settle_seconds=2 \n", "invalid plan value: settle_seconds=2  (line 3 of plan.txt): blanks around the number"},
        // A tab is shown as one, escaped, as every control character of a value is.
        {"speeds=50,\t75\n", "invalid plan value: speeds=50,\\t75 (line 3 of plan.txt): blanks around the number"},
        {"no_abort=1 \n", "invalid plan value: no_abort=1  (line 3 of plan.txt): must be 0 or 1"},
        {"fixed_speed= 1\n", "invalid plan value: fixed_speed= 1 (line 3 of plan.txt): must be 0 or 1"},
        {"trace_callbacks=no\n", "invalid plan value: trace_callbacks=no (line 3 of plan.txt): must be 0 or 1"},
        {"control=yes\n", "invalid plan value: control=yes (line 3 of plan.txt): must be 0 or 1"},
        {"mode=allram \n", "invalid plan value: mode=allram  (line 3 of plan.txt): blanks around the value"},
        {"workers =1\n", "invalid plan key \"workers \" (line 3 of plan.txt): blanks around the key"},
        {"\tbuffers=256\n", "invalid plan key \"\\tbuffers\" (line 3 of plan.txt): blanks around the key"},
        {"label=first\nlabel=last\n",
         "invalid plan value: label=last (line 4 of plan.txt): label is given twice (first on line 3)"},
        {"workers=2\n# more\nworkers=8\n",
         "invalid plan value: workers=8 (line 5 of plan.txt): workers is given twice (first on line 3)"},
        {"out=other\n", "invalid plan value: out=other (line 3 of plan.txt): out is given twice (first on line 2)"},
    };
    for (const auto& [lines, error] : cases)
        EXPECT_EQ(parseSeriesPlan(kRequired + lines, "plan.txt").error, error) << lines;
    // A minus sign is a number's own where its key takes negative values.
    EXPECT_EQ(parseSeriesPlan(kRequired + "over_per_second_limit=-1\n", "plan.txt").error, "");
}

TEST(SeriesPlan, FileThatCannotBeReadIsNamed) {
    fixtures::TempFolder folder;
    const auto missing = folder / "missing.plan";
    EXPECT_EQ(readSeriesPlan(missing).error, "cannot open plan " + missing.string());
    EXPECT_EQ(readSeriesPlan(folder.path()).error, "plan " + folder.path().string() + " is not a regular file");
    // A pipe nobody writes to is refused at once instead of holding the reader up.
    const auto fifo = folder / "fifo.plan";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readSeriesPlan(fifo).error, "plan " + fifo.string() + " is not a regular file");
    fixtures::writeWholeFile(folder / "good.plan", kRequired + "runs=1\n");
    EXPECT_EQ(readSeriesPlan(folder / "good.plan").error, "");
    fixtures::writeWholeFile(folder / "bad.plan", kRequired + "runs=0\n");
    EXPECT_EQ(readSeriesPlan(folder / "bad.plan").error,
              "plan lists must not be empty: runs= (line 3 of " + (folder / "bad.plan").string() + ")");
    // A NUL byte is refused by the file's line, shown printable: the message once ended at it,
    // "invalid plan value: workers=2", without its line or its file.
    fixtures::writeWholeFile(folder / "nul.plan", kRequired + std::string("workers=2\0\n", 11));
    EXPECT_EQ(readSeriesPlan(folder / "nul.plan").error,
              "plan " + (folder / "nul.plan").string() +
                  " holds a NUL byte on line 3 (\"workers=2\\u0000\"): a text document has none");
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
    std::size_t used = 0;
    EXPECT_TRUE(parseUnsigned32(" 4294967295 ms", u, e, &used));
    EXPECT_EQ(u, 4294967295u);
    EXPECT_EQ(used, 11u);  // the blank before the number and its digits
    double d = 0.0;
    EXPECT_TRUE(parseDouble("1,5", d, e, &used));
    EXPECT_EQ(used, 1u);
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
