/*
 * Tests the digital engine's compiler, registry, propagation, change tags and batches through
 * small hand-written logics. The usual course is to register inputs and calculated properties,
 * compile, and then read back programs, values, counts or messages. Input writes are accepted only
 * after a successful compile, and registering another property calls for a new one. Indices follow
 * the order of registration, and the expected programs and lists are written with them, so moving
 * an add call changes the expected numbers.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "player/logic/change_source.h"
#include "player/logic/digital_engine.h"

namespace sonnarius::logic {
namespace {

using Op = DigitalOp;

// Writable a, b, c, d and one calculated property "x" with the expression under test.
struct CompileRow {
    std::string expression;
    std::vector<DigitalInstruction> program;  // expected when message is empty
    // Empty for a row that must compile, otherwise the full text of its single diagnostic.
    std::string message;
};

// The rows fix the binding order, tightest first: !, &&, ^, ||, with equal operators grouped from
// the left. In the first row a && b is finished first, then !c ^ d, and the Or that joins them
// comes last. Load carries a property index; the operators carry 0.
TEST(DigitalEngineCompile, ExpressionsCompileToPostfixOrFailWithTheirMessage) {
    const std::vector<CompileRow> rows = {
        {"a && b || !c ^ d",
         {{Op::Load, 0},
          {Op::Load, 1},
          {Op::And, 0},
          {Op::Load, 2},
          {Op::Not, 0},
          {Op::Load, 3},
          {Op::Xor, 0},
          {Op::Or, 0}},
         ""},
        {"a || b || c", {{Op::Load, 0}, {Op::Load, 1}, {Op::Or, 0}, {Op::Load, 2}, {Op::Or, 0}}, ""},
        {"!a && b", {{Op::Load, 0}, {Op::Not, 0}, {Op::Load, 1}, {Op::And, 0}}, ""},
        {"a || b && c", {{Op::Load, 0}, {Op::Load, 1}, {Op::Load, 2}, {Op::And, 0}, {Op::Or, 0}}, ""},
        {"a ^ b && c", {{Op::Load, 0}, {Op::Load, 1}, {Op::Load, 2}, {Op::And, 0}, {Op::Xor, 0}}, ""},
        {"a && b ^ c || d",
         {{Op::Load, 0}, {Op::Load, 1}, {Op::And, 0}, {Op::Load, 2}, {Op::Xor, 0}, {Op::Load, 3}, {Op::Or, 0}},
         ""},
        {" \t(a)\r\n\v\f", {{Op::Load, 0}}, ""},
        {"a&&a", {{Op::Load, 0}, {Op::Load, 0}, {Op::And, 0}}, ""},
        {"$1.x && 9", {{Op::Load, 4}, {Op::Load, 5}, {Op::And, 0}}, ""},
        {"a & b", {}, "x: Unexpected token '&'"},
        {"a | b", {}, "x: Unexpected token '|'"},
        {"a b", {}, "x: Unexpected token 'b'"},
        {"(a", {}, "x: Missing ')'"},
        {"(a))", {}, "x: Unexpected token ')'"},
        {"", {}, "x: Expected property or '!' or '('"},
        {"a &&", {}, "x: Expected property or '!' or '('"},
        {"!", {}, "x: Expected property or '!' or '('"},
        {"x.y", {}, "x: Unknown property 'x.y'"},
        {"A", {}, "x: Unknown property 'A'"},
        {"true", {}, "x: Unknown property 'true'"},
        {".a", {}, "x: Expected property or '!' or '('"},
        {"a .", {}, "x: Unexpected token '.'"},
        {std::string(300, '(') + "a" + std::string(300, ')'), {}, "x: Expression nested too deeply"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expression);
        DigitalEngine engine;
        // This order sets the Load operands: a to d are 0 to 3, "$1.x" is 4 and "9" is 5. The last
        // two show that a name may start with a dollar sign or a digit.
        for (const char* name : {"a", "b", "c", "d", "$1.x", "9"}) engine.addInput(name, false);
        const auto x = engine.addCalculated("x", row.expression);
        // Starts with a leftover entry to show that compile clears the list, on success and on
        // failure alike.
        std::vector<Diagnostic> diagnostics{{"stale"}};
        const bool ok = engine.compile(diagnostics);
        if (row.message.empty()) {
            ASSERT_TRUE(ok);
            EXPECT_TRUE(diagnostics.empty());
            EXPECT_EQ(engine.property(x).program, row.program);
        } else {
            EXPECT_FALSE(ok);
            // One message for the property, even when its text goes on after the error.
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_EQ(diagnostics[0].message, row.message);
        }
    }
}

TEST(DigitalEngineCompile, DependenciesKeepRepeats) {
    DigitalEngine engine;
    const auto a = engine.addInput("a", false);
    const auto b = engine.addInput("b", false);
    const auto x = engine.addCalculated("x", "a && b || a");
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(engine.compile(diagnostics));
    // One entry for each read, from left to right, so a, read twice, is there twice.
    EXPECT_EQ(engine.property(x).dependencies, (std::vector<std::uint32_t>{a, b, a}));
}

// loop1 and loop2 form a cycle that would add a third message if the search still ran. The two bad
// expressions sit at indices 2 and 4, which gives the order of their messages.
TEST(DigitalEngineCompile, SyntaxErrorsAreReportedInIndexOrderAndSuppressCycleSearch) {
    DigitalEngine engine;
    engine.addInput("in", false);
    engine.addCalculated("p.loop1", "p.loop2");
    engine.addCalculated("p.bad1", "in &");
    engine.addCalculated("p.loop2", "p.loop1");
    engine.addCalculated("p.bad2", "(in");
    std::vector<Diagnostic> diagnostics;
    EXPECT_FALSE(engine.compile(diagnostics));
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].message, "p.bad1: Unexpected token '&'");
    EXPECT_EQ(diagnostics[1].message, "p.bad2: Missing ')'");
}

// The path closes by repeating its first name, and properties that merely lead into the loop, such
// as "head", are left out.
TEST(DigitalEngineCompile, CyclesNameTheirPath) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> calculated;
        std::string message;
    };
    const std::vector<Row> rows = {
        {{{"a.x", "b.y"}, {"b.y", "a.x"}}, "Combinational cycle: a.x -> b.y -> a.x"},
        {{{"self", "in && self"}}, "Combinational cycle: self -> self"},
        // The search starts at index 0 and reaches the loop through "head".
        {{{"head", "l1"}, {"l1", "l2"}, {"l2", "l3"}, {"l3", "l1"}}, "Combinational cycle: l1 -> l2 -> l3 -> l1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        DigitalEngine engine;
        engine.addInput("in", false);
        for (const auto& [name, expression] : row.calculated) engine.addCalculated(name, expression);
        std::vector<Diagnostic> diagnostics;
        EXPECT_FALSE(engine.compile(diagnostics));
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].message, row.message);
        // Index 0 is the valid input "in", so the refusal comes from the failed compile.
        EXPECT_FALSE(engine.setInput(0, true));
    }
}

// "first" has the lower index but reads "second", so index order would evaluate it too early. The
// order lists calculated properties only; the input is not in it.
TEST(DigitalEngineCompile, ReadsOfLaterPropertiesAreOrderedFirst) {
    DigitalEngine engine;
    const auto a = engine.addInput("a", true);
    const auto first = engine.addCalculated("first", "!second");
    const auto second = engine.addCalculated("second", "a");
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(engine.compile(diagnostics));
    const auto order = engine.evaluationOrder();
    EXPECT_EQ(std::vector<std::uint32_t>(order.begin(), order.end()), (std::vector<std::uint32_t>{second, first}));
    EXPECT_TRUE(engine.value(second));
    EXPECT_FALSE(engine.value(first));
    // The change passes through both: second turns false, and first, its negation, turns true.
    ASSERT_TRUE(engine.setInput(a, false));
    EXPECT_TRUE(engine.value(first));
}

TEST(DigitalEngineCompile, LongChainsOrderWithoutDeepRecursion) {
    DigitalEngine engine;
    const auto in = engine.addInput("in", false);
    // Each property reads the next one, so the depth-first search is as deep as the chain.
    const int length = 50000;
    // The last property, c49999, reads "in" directly and the other 49999 each negate the next one.
    // With "in" false, c0 is therefore true.
    for (int i = 0; i < length; ++i)
        engine.addCalculated(std::string("c").append(std::to_string(i)),
                             i + 1 < length ? std::string("!c").append(std::to_string(i + 1)) : std::string("in"));
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(engine.compile(diagnostics));
    // c0 holds an odd number of negations of "in".
    EXPECT_TRUE(engine.value(engine.indexOf("c0")));
    // Every property in the chain flips, so this also takes propagation through all 50000.
    ASSERT_TRUE(engine.setInput(in, true));
    EXPECT_FALSE(engine.value(engine.indexOf("c0")));
}

TEST(DigitalEngineRegistry, RegistrationAndLookupErrors) {
    DigitalEngine engine;
    engine.addInput("k.down", false);
    for (const std::string path : {"", "k.down"}) {
        try {
            engine.addCalculated(path, "k.down");
            // Reached only if no exception came; it records the failure and lets the loop go on to
            // the next path.
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Duplicate or empty property ID: " + path);
        }
    }
    // The refused registrations left nothing behind.
    EXPECT_EQ(engine.propertyCount(), 1u);
    try {
        (void)engine.indexOf("K.down");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown property: K.down");
    }
    // Lookup is case-sensitive. For an unknown name find gives an empty result where indexOf
    // throws.
    EXPECT_FALSE(engine.find("K.down"));
    // With one property registered, 1 is the first index past the end: value throws on it, while
    // isInput just answers false.
    EXPECT_THROW((void)engine.value(1), std::out_of_range);
    EXPECT_FALSE(engine.isInput(1));
}

// Starts with a and b false and c true, so "and" is false while "dep" and "dep2" are true. Mind
// the member names: d is the index of "dep", and calcOr that of "dep2", which negates "and".
struct Fixture {
    DigitalEngine engine;
    std::uint32_t a, b, c, d, calcAnd, calcOr;
    Fixture() {
        a = engine.addInput("a", false);
        b = engine.addInput("b", false);
        c = engine.addInput("c", true);
        calcAnd = engine.addCalculated("and", "a && b");
        d = engine.addCalculated("dep", "and || c");
        calcOr = engine.addCalculated("dep2", "!and");
        std::vector<Diagnostic> diagnostics;
        EXPECT_TRUE(engine.compile(diagnostics));
    }
};

TEST(DigitalEnginePropagation, AnUnchangedResultStopsPropagation) {
    Fixture f;
    // The counter keeps running, so the test measures from here and leaves out whatever compile
    // evaluated.
    const auto before = f.engine.evaluationCount();
    ASSERT_TRUE(f.engine.setInput(f.a, true));
    EXPECT_EQ(f.engine.evaluationCount() - before, 1u);  // "and" only, still false
    ASSERT_TRUE(f.engine.setInput(f.b, true));
    EXPECT_EQ(f.engine.evaluationCount() - before, 4u);  // "and" changed: both readers follow
    EXPECT_TRUE(f.engine.value(f.calcAnd));
    EXPECT_FALSE(f.engine.value(f.calcOr));
}

// Covers a calculated target, the first index past the end and one far beyond it. The first two
// lists open with a valid write to a, which must not take effect either.
TEST(DigitalEnginePropagation, RefusedListsChangeNothing) {
    Fixture f;
    const std::vector<std::vector<DigitalAssignment>> refused = {
        {{f.a, true}, {f.calcAnd, true}},
        {{f.a, true}, {f.engine.propertyCount(), true}},
        {{f.engine.propertyCount() + 100, false}},
    };
    for (const auto& list : refused) {
        EXPECT_FALSE(f.engine.applyInputs(list));
        EXPECT_FALSE(f.engine.value(f.a));
        EXPECT_EQ(f.engine.changeSource(f.a), 0);
    }
}

// Adding b makes the engine uncompiled again. Writes are then refused, but a keeps the value it
// had, and compiling once more restores service.
TEST(DigitalEnginePropagation, UncompiledEngineRefusesUntilCompiledAgain) {
    DigitalEngine engine;
    const auto a = engine.addInput("a", false);
    EXPECT_FALSE(engine.setInput(a, true));
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(engine.compile(diagnostics));
    EXPECT_TRUE(engine.setInput(a, true));
    const auto b = engine.addInput("b", false);
    EXPECT_FALSE(engine.compiled());
    EXPECT_FALSE(engine.setInput(a, false));
    EXPECT_TRUE(engine.value(a));
    ASSERT_TRUE(engine.compile(diagnostics));
    EXPECT_TRUE(engine.setInput(b, true));
}

// Follows one engine through several writes under nested tags, so the steps depend on their order:
// later expectations build on the tags and the open batch left by earlier ones.
TEST(DigitalEngineTags, OnlyNetChangesTakeTheCallersTag) {
    Fixture f;
    EXPECT_EQ(f.engine.changeSource(f.a), 0);
    EXPECT_EQ(f.engine.changeSource(f.engine.propertyCount()), 0);
    ScopedChangeSource outer(7);
    // An index past the end yields the caller's current tag: 0 above, with no scope open, and 7
    // here.
    EXPECT_EQ(f.engine.changeSource(f.engine.propertyCount()), 7);  // beyond the table

    // The same value again: no change, no tag.
    ASSERT_TRUE(f.engine.setInput(f.c, true));
    EXPECT_EQ(f.engine.changeSource(f.c), 0);

    // Set and back within one list: no value change, no tag, but listed in an open batch.
    f.engine.beginBatch();
    const std::vector<DigitalAssignment> flicker = {{f.a, true}, {f.a, false}};
    ASSERT_TRUE(f.engine.applyInputs(flicker));
    EXPECT_FALSE(f.engine.value(f.a));
    EXPECT_EQ(f.engine.changeSource(f.a), 0);
    EXPECT_EQ(f.engine.batchChanges(), std::vector<std::uint32_t>{f.a});
    // The old value is the one from the start of the batch, not the true that a held in between.
    EXPECT_FALSE(f.engine.batchOldValue(f.a));

    // A real change in the same batch: its dependants change with the same tag.
    {
        ScopedChangeSource inner(9);
        const std::vector<DigitalAssignment> both = {{f.b, true}, {f.a, true}};
        ASSERT_TRUE(f.engine.applyInputs(both));
    }
    // Leaving the inner scope brings the outer tag back.
    EXPECT_EQ(currentChangeSource(), 7);
    EXPECT_EQ(f.engine.changeSource(f.a), 9);
    EXPECT_EQ(f.engine.changeSource(f.calcAnd), 9);
    EXPECT_EQ(f.engine.changeSource(f.calcOr), 9);
    EXPECT_EQ(f.engine.changeSource(f.d), 0);  // "dep" stayed true through c
    // Listed by ascending index, though b was written before a. a appears once, in spite of the
    // earlier flicker.
    EXPECT_EQ(f.engine.batchChanges(), (std::vector<std::uint32_t>{f.a, f.b, f.calcAnd, f.calcOr}));
    const auto sorted = f.engine.sortedBatchChanges();
    EXPECT_EQ(std::vector<std::uint32_t>(sorted.begin(), sorted.end()), f.engine.batchChanges());
    // "dep2" was true when the batch began and is false now, as "and" has turned true.
    EXPECT_TRUE(f.engine.batchOldValue(f.calcOr));

    // Once the owner closes the batch, changes are no longer listed; a new batch starts empty.
    f.engine.setBatchActive(false);
    ASSERT_TRUE(f.engine.setInput(f.c, false));
    f.engine.beginBatch();
    // c changed while no batch was open, so it would show up here if such changes were carried
    // over.
    EXPECT_TRUE(f.engine.batchChanges().empty());
}

}  // namespace
}  // namespace sonnarius::logic
