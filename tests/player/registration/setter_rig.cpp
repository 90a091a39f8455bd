/*
 * Builds the organ logic that setter tests run against, in two forms. LogicRig turns lists of
 * property paths into a JSON document and loads it into a real LogicRuntime. FakeLogic keeps names
 * and properties in two parallel vectors, where a property's index is its place in both, and
 * records the batches it applies, so a test can inspect them. configWith supplies a SetterConfig
 * whose member names should match the properties of either.
 */
#include "tests/player/registration/setter_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/json_escape.h"
#include "common/realtime.h"

namespace sonnarius::registration::testing {

// Paths are grouped by entity first, because an entity's properties stand together in one object.
// Nothing removes duplicates: a path listed twice, or rig.zero listed as writable beside
// calculated paths, would be written twice.
std::string logicDocument(const std::vector<std::string>& writable, const std::vector<std::string>& calculated) {
    std::map<std::string, std::vector<std::string>> entities;  // id -> property texts
    auto add = [&](const std::string& path, const std::string& body) {
        // Splits at the last dot: stop_A.selected gives entity stop_A and property selected, and
        // a.b.c gives a.b and c.
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos) throw std::logic_error("a property path needs a dot: " + path);
        entities[path.substr(0, dot)].push_back(jsonQuoted(path.substr(dot + 1)) + ": " + body);
    };
    for (const std::string& path : writable) add(path, R"({"type": "bool", "mode": "state"})");
    // Calculated properties follow an input nothing sets: they stay false.
    if (!calculated.empty()) add("rig.zero", R"({"type": "bool", "mode": "state"})");
    for (const std::string& path : calculated)
        add(path, R"({"type": "bool", "mode": "calculated", "expression": "rig.zero"})");
    std::string text = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)";
    bool first = true;
    for (const auto& [id, properties] : entities) {
        if (!first) text += ",";
        first = false;
        text += R"({"id": )" + jsonQuoted(id) + R"(, "type": "stop", "properties": {)";
        for (std::size_t i = 0; i < properties.size(); ++i) text += (i ? ", " : "") + properties[i];
        text += "}}";
    }
    return text + "]}";
}

// setterLogic is already bound to runtime when this body loads the document. A fault throws, since
// gtest's ASSERT macros cannot be used in a constructor.
LogicRig::LogicRig(const std::vector<std::string>& writable, const std::vector<std::string>& calculated) {
    std::vector<logic::Diagnostic> diagnostics;
    if (!runtime.load(logicDocument(writable, calculated), diagnostics))
        throw std::runtime_error("logic fixture: " + (diagnostics.empty() ? std::string() : diagnostics.front().message));
}

bool LogicRig::get(const std::string& path) const {
    bool value = false;
    EXPECT_TRUE(runtime.getDigital(path, value)) << path;
    return value;
}

void LogicRig::set(const std::string& path, bool value) {
    // A failure here ends only this function; the calling test goes on.
    ASSERT_TRUE(runtime.setInputAndFlush(path, value, tick())) << path;
}

SetterConfig configWith(const std::vector<std::string>& master, const std::vector<std::string>& divisional,
                        std::int64_t slots, std::int32_t generals, std::int32_t perManual) {
    SetterConfig config;
    config.organId = "organ-1";
    config.master = master;
    config.general = master;
    config.masterCancel = master;
    // Manual 1 is entered even when the list is empty, so it is present without members.
    config.divisionals[1] = divisional;
    config.sequenceSlots = slots;
    config.generals = generals;
    config.divisionalsPerManual = perManual;
    return config;
}

void FakeLogic::add(const std::string& name, bool value, bool isWritable) {
    names.push_back(name);
    properties.push_back({value, isWritable, true});
}

// The reference points into a vector, so a later add may leave it dangling.
FakeLogic::Property& FakeLogic::operator[](const std::string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) throw std::logic_error("no fake property " + name);
    return properties[static_cast<std::size_t>(it - names.begin())];
}

std::optional<std::uint32_t> FakeLogic::find(std::string_view path) const {
    const auto it = std::find(names.begin(), names.end(), path);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - names.begin());
}

bool FakeLogic::writable(std::uint32_t index) const { return properties.at(index).writable; }

bool FakeLogic::read(std::uint32_t index, bool& value) const noexcept {
    // This method is noexcept, so a bad index must give false here, where writable and apply throw
    // through at. value is left alone on failure.
    if (index >= properties.size() || !properties[index].readable) return false;
    value = properties[index].value;
    return true;
}

bool FakeLogic::apply(std::span<const logic::DigitalAssignment> batch, std::uint64_t) {
    // A refused batch is neither recorded nor applied.
    if (refuseApply) return false;
    const RealtimeExemption recording;  // the fixture's own record, not the engine thread's work
    batches.emplace_back(batch.begin(), batch.end());
    for (const logic::DigitalAssignment& a : batch) properties.at(a.index).value = a.value;
    return true;
}

}  // namespace sonnarius::registration::testing
