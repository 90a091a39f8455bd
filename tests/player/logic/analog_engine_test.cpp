/*
 * Exercises an analog expression engine end to end: expressions are registered as text, compiled
 * into small programs against a digital engine, and evaluated in dependency order. The
 * table-driven tests build a fresh Logic fixture per expression and read either the value of "x"
 * or its diagnostics; the others assemble engines by hand. The order of calls matters: the digital
 * engine is compiled first, properties are registered, the analog engine is compiled, and after
 * that inputs are accepted. New inputs reach calculated values at the next evaluateAll.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/logic/analog_engine.h"
#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"

namespace sonnarius::logic {
namespace {

// Digital: "on" (true), "off" (false), "both" (false). Analog inputs: a = 2, b = 3, zero = 0,
// both = 5; then the calculated property "x" with the expression under test.
struct Logic {
    DigitalEngine digital;
    AnalogEngine analog;
    // Indices handed out at registration, which the engine uses in place of names for values,
    // inputs and change sources.
    std::uint32_t a = 0, zero = 0, x = 0;
    bool compiled = false;
    std::vector<Diagnostic> diagnostics;

    // A failed analog compile is stored in compiled instead of being reported here, so the error
    // tests can use the same fixture. The digital check is an EXPECT because googletest's ASSERT
    // macros return from the function and cannot be used in a constructor.
    explicit Logic(const std::string& expression) {
        digital.addInput("on", true);
        digital.addInput("off", false);
        digital.addInput("both", false);
        EXPECT_TRUE(digital.compile(diagnostics));
        a = analog.addInput("a", 2);
        analog.addInput("b", 3);
        zero = analog.addInput("zero", 0);
        analog.addInput("both", 5);
        x = analog.addCalculated("x", expression);
        compiled = analog.compile(digital, diagnostics);
    }
};

// A NaN result cannot be read directly, since compile refuses a non-finite initial value.
// Subtracting the expression from itself gives NaN for NaN, which counts as true and selects 1,
// while a finite value gives 0 and selects 2. Infinity would also select 1.
std::string isNan(const std::string& e) { return "if((" + e + ") - (" + e + "), 1, 2)"; }

TEST(AnalogEngineEvaluation, ExpressionsGiveTheirValues) {
    const double negativeZero = -0.0;
    // The bounds rows fix the order of work: clamp(0.5, 3, 1) raises 0.5 to 3, then lowers it to
    // 1, so the upper bound wins when the bounds are reversed. NaN is not symmetric: as second
    // argument of min or max, or as a clamp bound, it is ignored, but as first argument it is the
    // result.
    const std::vector<std::pair<std::string, double>> rows = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"-2 * 3", -6},
        {"10 - 4 - 3", 3},
        {"8 / 2 / 2", 2},
        {"2 - -3", 5},
        {"+a", 2},
        {"-a * b", -6},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"25E-1", 2.5},
        {"2.2250738585072014e-308 * 1e308", 2.2250738585072014},
        {"pow(2, 10)", 1024},
        {"pow(a, -1)", 0.5},
        {"abs(-a)", 2},
        {"-0", negativeZero},
        {"abs(-0)", 0.0},
        {"min(a, b)", 2},
        {"max(a, b)", 3},
        {"clamp(5, 0, 1)", 1},
        {"clamp(-1, 0, 1)", 0},
        {"clamp(0.5, 3, 1)", 1},
        {"clamp(5, 0/0, 1)", 1},
        {"clamp(-5, 0, 0/0)", 0},
        {"if(zero, 1, 2)", 2},
        {"if(-0, 1, 2)", 2},
        {"if(a, 1, 2)", 1},
        {"if(0/0, 1, 2)", 1},
        {"if(on, 1, 2)", 1},
        {"if(off, 1, 2)", 2},
        {"on * 3 + off", 3},
        {"both", 5},  // analog names are looked up first
        {"min(1, 0/0)", 1},
        {"max(1, 0/0)", 1},
        {isNan("min(0/0, 1)"), 1},
        {isNan("max(0/0, 1)"), 1},
        {isNan("clamp(0/0, 0, 1)"), 1},
        {isNan("min(1, 2)"), 2},
    };
    for (const auto& [expression, expected] : rows) {
        SCOPED_TRACE(expression);
        Logic logic(expression);
        ASSERT_TRUE(logic.compiled) << logic.diagnostics[0].message;
        // Bit patterns are compared because == treats -0.0 and 0.0 as equal, which would let the
        // "-0" and "abs(-0)" rows pass with the wrong sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(logic.analog.value(logic.x)), std::bit_cast<std::uint64_t>(expected))
            << logic.analog.value(logic.x);
    }
}

TEST(AnalogEngineCompile, ProgramsUseTheOpCodes) {
    Logic logic("-a * on + clamp(1, 2, 3)");
    ASSERT_TRUE(logic.compiled);
    std::vector<AnalogOp> ops;
    for (const auto& in : logic.analog.property(logic.x).program) ops.push_back(in.op);
    // Operands come before their operator: a is loaded and negated, on is loaded and multiplied
    // in, the three constants feed Clamp, and Add joins both halves.
    EXPECT_EQ(ops, (std::vector<AnalogOp>{AnalogOp::LoadAnalog, AnalogOp::Neg, AnalogOp::LoadDigital, AnalogOp::Mul,
                                          AnalogOp::Const, AnalogOp::Const, AnalogOp::Const, AnalogOp::Clamp,
                                          AnalogOp::Add}));
    EXPECT_EQ(static_cast<std::uint32_t>(AnalogOp::If), 13u);
    // The digital name "on" is loaded by the program but does not appear among the dependencies,
    // which hold analog indices.
    EXPECT_EQ(logic.analog.property(logic.x).dependencies, std::vector<std::uint32_t>{logic.a});
}

TEST(AnalogEngineCompile, ErrorsGiveTheirDiagnostics) {
    // The same bad text gives different messages by position: "1e" where an operand is due is
    // "Expected number...", but after a complete operand it is an unexpected token. Range errors
    // from number conversion carry no "x: " prefix.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"", "x: Expected number, property or function"},
        {"1e", "x: Expected number, property or function"},
        {"1e+", "x: Expected number, property or function"},
        {".", "x: Expected number, property or function"},
        {"$a", "x: Expected number, property or function"},
        {"a 1e", "x: Unexpected token: 1e"},
        {"a 1e+", "x: Unexpected token: 1e+"},
        {"a .", "x: Unexpected token: ."},
        {"1a", "x: Unexpected token: a"},
        {"a $", "x: Unexpected token: $"},
        {"a)", "x: Unexpected token: )"},
        {"(a", "x: Expected ')'"},
        {"nope", "x: Unknown property: nope"},
        {"a.b", "x: Unknown property: a.b"},
        {"min(a)", "x: Invalid argument count for min"},
        {"min()", "x: Invalid argument count for min"},
        {"if(a, b)", "x: Invalid argument count for if"},
        {"sqrt(a)", "x: Unknown function: sqrt"},
        {"Min(a, b)", "x: Unknown function: Min"},
        {"sqrt(nope)", "x: Unknown property: nope"},  // arguments are parsed before the name
        {"min(a b)", "x: Expected ')' after min"},
        {"min(a,", "x: Expected number, property or function"},
        {"1e999", "stod argument out of range"},
        {"1e-400", "stod argument out of range"},
        {"1e-310", "stod argument out of range"},  // a subnormal is a range error too
        {"a / zero", "Non-finite initial result: x"},
        {"zero / zero", "Non-finite initial result: x"},
        {std::string(300, '-') + "a", "x: Expression nested too deeply"},
    };
    for (const auto& [expression, message] : rows) {
        SCOPED_TRACE(expression);
        Logic logic(expression);
        EXPECT_FALSE(logic.compiled);
        ASSERT_EQ(logic.diagnostics.size(), 1u);
        EXPECT_EQ(logic.diagnostics[0].message, message);
        // Index and value are both valid here; the input is refused because the compile failed.
        EXPECT_FALSE(logic.analog.setInput(logic.a, 1));
    }
}

TEST(AnalogEngineCompile, CyclesAndSyntaxErrors) {
    DigitalEngine digital;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(digital.compile(diagnostics));
    {
        AnalogEngine analog;
        analog.addInput("in", 1);
        analog.addCalculated("p.x", "q.y + in");
        analog.addCalculated("q.y", "p.x * 2");
        EXPECT_FALSE(analog.compile(digital, diagnostics));
        ASSERT_EQ(diagnostics.size(), 1u);
        // The reported path starts and ends with the same property, so the whole loop can be read
        // from it.
        EXPECT_EQ(diagnostics[0].message, "Analog dependency cycle: p.x -> q.y -> p.x");
    }
    {
        AnalogEngine analog;
        analog.addCalculated("first", "second * 2");  // reads a property added after it
        analog.addCalculated("bad1", "(");
        analog.addCalculated("second", "4");
        analog.addCalculated("bad2", "1e999");
        analog.addCalculated("loop", "loop");
        EXPECT_FALSE(analog.compile(digital, diagnostics));
        // The vector still held the cycle message from the block above, so a count of 2 also shows
        // that compile discards old diagnostics. Both bad expressions are reported in registration
        // order, while the self-reference in "loop" is not reported alongside them.
        ASSERT_EQ(diagnostics.size(), 2u);
        EXPECT_EQ(diagnostics[0].message, "bad1: Expected number, property or function");
        EXPECT_EQ(diagnostics[1].message, "stod argument out of range");
    }
    {
        AnalogEngine analog;
        const auto first = analog.addCalculated("first", "second * 2");
        analog.addCalculated("second", "4");
        ASSERT_TRUE(analog.compile(digital, diagnostics));
        // compile alone computes initial values, and in dependency order: second becomes 4 first,
        // then first becomes 4 * 2 = 8.
        EXPECT_EQ(analog.value(first), 8);
    }
}

TEST(AnalogEngineRegistry, RegistrationAndLookupErrors) {
    AnalogEngine analog;
    analog.addInput("s.pos", 0.5);
    // In turn an empty path, a duplicate, NaN and infinity. The message names the path even when
    // the value is at fault.
    const std::vector<std::pair<std::string, double>> inputs = {
        {"", 0}, {"s.pos", 0}, {"n", std::nan("")}, {"i", std::numeric_limits<double>::infinity()}};
    for (const auto& [path, value] : inputs) {
        try {
            analog.addInput(path, value);
            ADD_FAILURE() << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid or duplicate analog input: " + path);
        }
    }
    for (const std::string path : {"", "s.pos"}) {
        try {
            analog.addCalculated(path, "1");
            ADD_FAILURE() << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid or duplicate analog property: " + path);
        }
    }
    // Still 1, so none of the refused registrations left a property behind.
    EXPECT_EQ(analog.propertyCount(), 1u);
    // Lookup is case-sensitive: "s.pos" exists, "S.pos" does not.
    try {
        (void)analog.indexOf("S.pos");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown analog property: S.pos");
    }
    // Index 1 is one past the end. value throws for it, whereas changeSource answers 0, the same
    // as for an untagged property.
    EXPECT_THROW((void)analog.value(1), std::out_of_range);
    EXPECT_EQ(analog.changeSource(1), 0);
}

TEST(AnalogEngineInputs, RefusalsChangeNothingAndAcceptedListsTagEveryValue) {
    Logic logic("a * 10");
    ASSERT_TRUE(logic.compiled);
    const double inf = std::numeric_limits<double>::infinity();
    // Each list starts with a valid assignment to a, so a staying at 2 with source 0 shows that
    // nothing is stored unless the whole list passes. The faulty second entries are the non-finite
    // values, a calculated property and an index one past the end.
    const std::vector<std::vector<AnalogAssignment>> refused = {
        {{logic.a, 4}, {logic.zero, inf}},
        {{logic.a, 4}, {logic.zero, -inf}},
        {{logic.a, 4}, {logic.zero, std::nan("")}},
        {{logic.a, 4}, {logic.x, 1}},
        {{logic.a, 4}, {logic.analog.propertyCount(), 1}},
    };
    ScopedChangeSource tag(5);
    for (const auto& list : refused) {
        EXPECT_FALSE(logic.analog.applyInputs(list));
        EXPECT_EQ(logic.analog.value(logic.a), 2);
        EXPECT_EQ(logic.analog.changeSource(logic.a), 0);
    }
    // An unchanged value is stored and tagged all the same; the calculated value waits.
    const std::vector<AnalogAssignment> accepted = {{logic.a, 4}, {logic.zero, 0}};
    ASSERT_TRUE(logic.analog.applyInputs(accepted));
    EXPECT_EQ(logic.analog.changeSource(logic.a), 5);
    EXPECT_EQ(logic.analog.changeSource(logic.zero), 5);
    EXPECT_EQ(logic.analog.value(logic.x), 20);
    logic.analog.evaluateAll(logic.digital);
    EXPECT_EQ(logic.analog.value(logic.x), 40);

    AnalogEngine uncompiled;
    const auto in = uncompiled.addInput("in", 1);
    // Before compile, inputs are refused, and evaluateAll below leaves the value as registered.
    EXPECT_FALSE(uncompiled.setInput(in, 2));
    uncompiled.evaluateAll(logic.digital);
    EXPECT_EQ(uncompiled.value(in), 1);
}

TEST(AnalogEngineInputs, NonFiniteResultsKeepTheLastFiniteValue) {
    DigitalEngine digital;
    AnalogEngine analog;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(digital.compile(diagnostics));
    const auto d = analog.addInput("d", 2);
    // q is registered before r but reads it, so r must be evaluated first. With d = 2, r is 4 and
    // q is 10 / 2 + 4 = 9.
    const auto q = analog.addCalculated("q", "10 / d + r");
    const auto r = analog.addCalculated("r", "d * 2");
    ASSERT_TRUE(analog.compile(digital, diagnostics));
    EXPECT_EQ(analog.value(q), 9);
    ASSERT_TRUE(analog.setInput(d, 0));
    analog.evaluateAll(digital);
    EXPECT_EQ(analog.value(r), 0);  // evaluated before q, which sees it
    EXPECT_EQ(analog.value(q), 9);  // 10 / 0 is infinite: kept
    ASSERT_TRUE(analog.setInput(d, 5));
    analog.evaluateAll(digital);
    // Keeping the old value is not permanent: with d = 5, r is 10 and q is 2 + 10 = 12. A stale r
    // of 0 would give 2.
    EXPECT_EQ(analog.value(q), 12);
}

}  // namespace
}  // namespace sonnarius::logic
