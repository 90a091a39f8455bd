/*
 * Checks how logic document text becomes a LogicDefinition, and which diagnostic comes first when
 * a text is refused. Small helpers paste JSON fragments together, and one table pairs each text
 * with its expected first message. The later tests look at the order in which properties are
 * registered and at a runtime whose load failed. Reading returns a bool and reports through a
 * vector of diagnostics. A good load leaves that vector empty, and a refused one leaves the
 * definition without entities.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_parser.h"
#include "player/logic/logic_document.h"
#include "player/logic/logic_loading.h"
#include "player/logic/logic_runtime.h"

namespace sonnarius::logic {
namespace {

// A document with the given entities and extra root members.
std::string document(const std::string& entities, const std::string& extra = "") {
    // The extra text is pasted right after the closing bracket of the entities array, so it must
    // bring its own leading comma, as in , "rules": []. Neither argument is escaped or checked,
    // which lets a row pass a bare 3 where an entity belongs.
    return R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)" + entities + "]" + extra + "}";
}

// The properties argument is the inside of the JSON object without its braces, so an empty string
// gives an entity with no properties. The id goes in unescaped, even when it is empty.
std::string entity(const std::string& id, const std::string& properties) {
    return R"({"id": ")" + id + R"(", "type": "t", "properties": {)" + properties + "}}";
}

// Gives the paths e.a, e.b and f.x, all of them writable. Rows about timed rules and exclusive
// groups build on these, so a refusal there comes from the rule and not from the entities. The
// paths e.z and f.q are absent, and the unknown-property rows depend on that.
const std::string kInputs =
    entity("e", R"("a": {"type": "bool"}, "b": {"type": "bool"})") + "," + entity("f", R"("x": {"type": "float"})");

// Takes the expected text from the parser's own exception, so the syntax row does not depend on
// the parser's exact wording. Text that parses gives an empty string, which the table would read
// as a document that loads.
std::string jsonSyntaxMessage(const std::string& text) {
    try {
        parseJson(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Some rows fix the order of checks as well as the wording. The calculated bool with initial 2
// also names the unknown a.q, yet "Expected boolean" comes first, so initial values are checked
// before expressions are compiled. Ids may contain a dot but not start or end with one, while
// property names may not contain any, so the last dot of a path always separates id from property:
// a.b.c is property c of a.b.
TEST(ReadLogicJson, FirstDiagnosticTable) {
    struct Row {
        std::string text;
        std::string message;  // empty: the document loads
    };
    // The object breaks off after a comma, so the parser refuses it before any field can be looked
    // at.
    const std::string broken = R"({"format": "sonnarius-organ-logic",)";
    const Row rows[] = {
        {broken, jsonSyntaxMessage(broken)},
        {"[]", "root: incorrect JSON type"},
        {R"({"schemaVersion": 1, "entities": []})", "Missing JSON field: format"},
        {R"({"format": 5, "schemaVersion": 1, "entities": []})", "Expected string"},
        {R"({"format": "sonnarius-organ-project", "schemaVersion": 1, "entities": []})",
         "Unsupported format (expected sonnarius-organ-logic)"},
        {R"({"format": "sonnarius-organ-logic", "schemaVersion": 2, "entities": []})",
         "Unsupported logic schemaVersion (this player reads 1)"},
        {R"({"format": "sonnarius-organ-logic", "schemaVersion": "1", "entities": []})", "Expected number"},
        {R"({"format": "sonnarius-organ-logic", "entities": []})", "Missing JSON field: schemaVersion"},
        {R"({"format": "sonnarius-organ-logic", "schemaVersion": 1.0, "entities": []})", ""},
        {R"({"format": "sonnarius-organ-logic", "schemaVersion": 1})", "Missing JSON field: entities"},
        {R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": {}})", "entities: incorrect JSON type"},
        {document("3"), "entity: incorrect JSON type"},
        {document(R"({"type": "t", "properties": {}})"), "Missing JSON field: id"},
        {document(R"({"id": "a", "properties": {}})"), "Missing JSON field: type"},
        {document(R"({"id": "a", "type": "t", "name": 3, "properties": {}})"), "Expected string"},
        {document(entity("", "")), "Invalid or duplicate entity id: "},
        {document(entity(".a", "")), "Invalid or duplicate entity id: .a"},
        {document(entity("a.", "")), "Invalid or duplicate entity id: a."},
        {document(entity("a", "") + "," + entity("a", "")), "Invalid or duplicate entity id: a"},
        {document(entity("a.b", R"("c": {"type": "bool"})")), ""},
        {document(R"({"id": "a", "type": "t", "groups": "g", "properties": {}})"), "groups: incorrect JSON type"},
        {document(R"({"id": "a", "type": "t", "groups": ["g", 1], "properties": {}})"), "Expected string"},
        {document(R"({"id": "a", "type": "t"})"), "Missing JSON field: properties"},
        {document(R"({"id": "a", "type": "t", "properties": []})"), "properties: incorrect JSON type"},
        {document(entity("a", R"("p": 1)")), "property: incorrect JSON type"},
        {document(entity("a", R"("p.q": {"type": "bool"})")), "Invalid property name: p.q"},
        {document(entity("a", R"("": {"type": "bool"})")), "Invalid property name: "},
        {document(entity("a", R"("p": {})")), "Missing JSON field: type"},
        {document(entity("a", R"("p": {"type": "int"})")), "Unsupported property type: int"},
        {document(entity("a", R"("p": {"type": "bool", "mode": "latch"})")), "Unknown property mode: latch"},
        {document(entity("a", R"("p": {"type": "bool", "mode": "calculated"})")), "Missing expression for a.p"},
        {document(entity("a", R"("p": {"type": "float", "mode": "calculated", "expression": ""})")),
         "Missing expression for a.p"},
        {document(entity("a", R"("p": {"type": "bool", "expression": "a.q"})")),
         "Expression on non-calculated property: a.p"},
        {document(entity("a", R"("p": {"type": "bool", "initial": 1})")), "Expected boolean"},
        {document(entity("a", R"("p": {"type": "float", "initial": true})")), "Expected number"},
        {document(entity("a", R"("p": {"type": "bool", "mode": "calculated", "expression": "a.q", "initial": 2})") +
                  "," + entity("b", "")),
         "Expected boolean"},
        {document(entity("a", R"("p": {"type": "bool", "mode": "calculated", "expression": "zz"})")),
         "a.p: Unknown property 'zz'"},
        {document(kInputs, R"(, "rules": [])"), ""},
        {document(kInputs, R"(, "rules": {})"), "rules: incorrect JSON type"},
        {document(kInputs, R"(, "rules": [{}])"),
         "Standalone rules are not implemented in Phase B; use property expressions"},
        {document(kInputs, R"(, "timedRules": {})"), "timedRules: incorrect JSON type"},
        {document(kInputs, R"(, "timedRules": [1])"), "timedRule: incorrect JSON type"},
        {document(kInputs, R"(, "timedRules": [{"kind": "blink", "input": "e.a", "output": "e.b"}])"),
         "Unknown timed rule kind: blink"},
        {document(kInputs, R"(, "timedRules": [{"kind": "toggle", "input": "e.z", "output": "e.b"}])"),
         "Unknown property: e.z"},
        {document(kInputs, R"(, "timedRules": [{"kind": "toggle", "output": "e.b"}])"), "Missing JSON field: input"},
        {document(kInputs, R"(, "timedRules": [{"kind": "setReset", "input": "e.a", "output": "e.b"}])"),
         "Missing JSON field: reset"},
        {document(kInputs,
                  R"(, "timedRules": [{"kind": "delayInertial", "input": "e.a", "output": "e.b", "analog": "f.q"}])"),
         "Unknown analog property: f.q"},
        {document(kInputs,
                  R"(, "timedRules": [{"kind": "delayTransport", "input": "e.a", "output": "e.b", "delayMs": "5"}])"),
         "Expected number"},
        {document(kInputs, R"(, "timedRules": [{"kind": "toggle", "input": "e.a", "output": "e.a"}])"),
         "Timed rule may not directly feed itself"},
        {document(
             kInputs,
             R"(, "timedRules": [{"kind": "pulse", "input": "e.a", "output": "e.b", "delayMs": 5, "analog": "f.x", "analogScaleMs": 2}])"),
         ""},
        {document(kInputs, R"(, "exclusiveGroups": {})"), "exclusiveGroups: incorrect JSON type"},
        {document(kInputs, R"(, "exclusiveGroups": [1])"), "exclusiveGroup: incorrect JSON type"},
        {document(kInputs, R"(, "exclusiveGroups": [{"cancel": "e.a"}])"), "Missing JSON field: members"},
        {document(kInputs, R"(, "exclusiveGroups": [{"members": {}, "cancel": "e.a"}])"),
         "exclusiveGroup.members: incorrect JSON type"},
        {document(kInputs, R"(, "exclusiveGroups": [{"members": [1], "cancel": "e.a"}])"),
         "exclusiveGroup.member: incorrect JSON type"},
        {document(kInputs, R"(, "exclusiveGroups": [{"members": [{"trigger": "e.a"}], "cancel": "e.a"}])"),
         "Missing JSON field: output"},
        {document(kInputs, R"(, "exclusiveGroups": [{"members": [{"trigger": "e.a", "output": "e.b"}]}])"),
         "Missing JSON field: cancel"},
        {document(
             kInputs,
             R"(, "exclusiveGroups": [{"members": [{"trigger": "e.a", "output": "e.b"}], "cancel": "e.a", "toggleOnRepeat": "yes"}])"),
         "Expected boolean"},
        {document(
             kInputs,
             R"(, "exclusiveGroups": [{"members": [{"trigger": "e.a", "output": "e.b"}], "cancel": "e.a", "toggleOnRepeat": true}])"),
         ""},
    };
    for (const Row& row : rows) {
        // A new definition for each row keeps entities of an accepted document from showing up in
        // the emptiness check of a refused one.
        LogicDefinition definition;
        // Starts with a leftover entry to prove that reading clears the vector. Without that, a
        // good load would not end up empty and a refused one would still show "stale" at the
        // front.
        std::vector<Diagnostic> diagnostics{{"stale"}};
        const bool ok = readLogicJson(definition, row.text, diagnostics);
        if (row.message.empty()) {
            // The test for an empty vector matters here: a load that failed without any diagnostic
            // would otherwise index into nothing while the failure text is built.
            EXPECT_TRUE(ok) << row.text << "\n" << (diagnostics.empty() ? "" : diagnostics[0].message);
            EXPECT_TRUE(diagnostics.empty()) << row.text;
        } else {
            EXPECT_FALSE(ok) << row.text;
            // A fatal check, because front() on an empty vector is undefined behaviour.
            ASSERT_FALSE(diagnostics.empty()) << row.text;
            // Only the first entry is compared; further diagnostics may follow it.
            EXPECT_EQ(diagnostics.front().message, row.message) << row.text;
            // Holds also for rows whose entities are fine and whose fault lies in a later section.
            // The row with kind blink has valid e and f, and still neither may remain in the
            // definition.
            EXPECT_TRUE(definition.entities.empty());
        }
    }
}

// The text lists the properties of e as b, c, a, y, x. Registration goes by sorted key and takes
// the writable ones of all entities before any calculated one, so g.d gets index 2 and e.c,
// although it belongs to the earlier entity, gets 3. The digital and analog engines count their
// indexes separately.
TEST(ReadLogicJson, RegistersWritablePropertiesFirstInKeyOrder) {
    const std::string text = document(entity("e", R"("b": {"type": "bool", "mode": "state", "initial": true},
                        "c": {"type": "bool", "mode": "calculated", "expression": "e.a || e.b"},
                        "a": {"type": "bool"},
                        "y": {"type": "float", "mode": "calculated", "expression": "e.x * 2"},
                        "x": {"type": "float", "initial": 1.5})") +
                                      "," + entity("g", R"("d": {"type": "bool"})"));
    LogicDefinition definition;
    std::vector<Diagnostic> diagnostics;
    ASSERT_TRUE(readLogicJson(definition, text, diagnostics));
    EXPECT_EQ(definition.digital.indexOf("e.a"), 0u);
    EXPECT_EQ(definition.digital.indexOf("e.b"), 1u);
    EXPECT_EQ(definition.digital.indexOf("g.d"), 2u);
    EXPECT_EQ(definition.digital.indexOf("e.c"), 3u);
    // e.c is e.a || e.b and e.b starts true, so calculated values have already been evaluated when
    // reading returns.
    EXPECT_TRUE(definition.digital.value(definition.digital.indexOf("e.c")));
    EXPECT_EQ(definition.analog.indexOf("e.x"), 0u);
    // Analog index 1 is e.y, behind the writable e.x at 0, and 1.5 * 2 gives 3.
    EXPECT_DOUBLE_EQ(definition.analog.value(1), 3.0);
    ASSERT_EQ(definition.entities.size(), 2u);
    EXPECT_EQ(definition.entities[0].name, "e");  // the name defaults to the id
    ASSERT_EQ(definition.entities[0].properties.size(), 5u);
    // Unlike the engine indexes, the entity's own list mixes bool and float, writable and
    // calculated, in key order: a, b, c, x, y.
    EXPECT_EQ(definition.entities[0].properties[0].name, "a");
    // Entry 1 is b, the one declared with mode state, which is stored as 1.
    EXPECT_EQ(definition.entities[0].properties[1].mode, 1);
}

// p names an unknown property and q lacks its closing parenthesis. Compiling goes on after the
// first error, so both are reported, with p in front.
TEST(ReadLogicJson, FailedLoadLeavesTheRuntimeUnloadedAndNamesTheFirstDiagnostic) {
    LogicRuntime runtime;
    std::vector<Diagnostic> diagnostics;
    const std::string text = document(entity("a", R"("p": {"type": "bool", "mode": "calculated", "expression": "x"},
                                                      "q": {"type": "bool", "mode": "calculated", "expression": "(a.p"})"));
    EXPECT_FALSE(runtime.loadAndBindPipes(text, diagnostics));
    EXPECT_FALSE(runtime.loaded());
    ASSERT_EQ(diagnostics.size(), 2u);  // every expression error of the digital compile
    // The message quotes the front diagnostic only. With an empty list it ends after the fixed
    // phrase, without a colon.
    EXPECT_EQ(compilationFailureMessage(diagnostics), "logic.json cannot be compiled: a.p: Unknown property 'x'");
    EXPECT_EQ(compilationFailureMessage({}), "logic.json cannot be compiled");
    bool value = false;
    // The text declares a.p, but after a failed load no property can be read, not even one with a
    // valid name.
    EXPECT_FALSE(runtime.getDigital("a.p", value));
}

}  // namespace
}  // namespace sonnarius::logic
