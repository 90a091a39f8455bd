/*
 * Generates two JSON texts, the logic's entities and the organ's stops, coupler and combinations,
 * and loads a logic runtime and the two registration aids from them. The texts have to agree on
 * names: stop a of the organ is stop_a in the logic, coupler k is coupler_k. A test posts commands
 * to the aids, has them carried out with block() or settle(), and reads the outcome with get().
 */
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json_escape.h"
#include "player/logic/logic_runtime.h"
#include "player/registration/crescendo.h"
#include "player/registration/romantic_combinations.h"

// A loaded crescendo and historical combinations over a real logic, and the engine's block that
// runs what the windows posted. Stops a, b and c (crescendo stages 1, 2 and 3 of `steps`), a
// coupler k, free combinations f0 .. f<free - 1> and a fixed "piano" drawing stop a.
namespace sonnarius::windows::testing {

class LoadedAids {
public:
    // The logic has to load first, since both aids are loaded against the runtime. Anything
    // refused throws, so a constructed fixture is a fully loaded one.
    explicit LoadedAids(int steps = 30, int free = 9) {
        std::vector<logic::Diagnostic> diagnostics;
        // The diagnostics may be empty even on failure, and front() on an empty vector is
        // undefined, hence the check.
        if (!runtime.load(logicText(free), diagnostics))
            throw std::runtime_error("aid logic: " + (diagnostics.empty() ? std::string() : diagnostics.front().message));
        organ = organText(steps, free);
        std::string error;
        if (!crescendo.load(organ, runtime, "", error)) throw std::runtime_error("crescendo: " + error);
        if (!combinations.load(organ, runtime, "", error)) throw std::runtime_error("combinations: " + error);
    }

    // One block: the commands of both aids, then the flush the block does.
    void block() {
        std::string error;
        // Room for a message of up to 512 characters without the string growing during the
        // commands. The text and both results are dropped, so a refused command shows only in the
        // state it leaves.
        error.reserve(512);
        time += 1000;
        (void)crescendo.processCommand(runtime, time, error);
        (void)combinations.processCommand(runtime, time, error);
        // Comes after both aids, so the changes of both go out in the same block.
        runtime.flushChanges();
    }
    // Blocks until the combinations' periodic refresh has published what the logic answered.
    void settle() {
        // Moves the clock on by 100 x 1000 = 100000.
        for (int i = 0; i < 100; ++i) block();
    }
    // False for a value that is off and also for a path the runtime cannot read, so a misspelt
    // path looks like a switch that is off.
    bool get(const std::string& path) const {
        bool value = false;
        return runtime.getDigital(path, value) && value;
    }
    // The profile text of another organ's crescendo, which this one refuses.
    static std::string foreignCrescendoProfile(int steps) {
        // The organId differs from the "window-organ" of organText, while the caller can pass the
        // same number of steps, leaving the organ as the mismatch.
        return R"({"format":"sonnarius-crescendo-profile","schemaVersion":1,"organId":"another","steps":)" +
               std::to_string(steps) + R"(,"thresholds":{}})";
    }

    // Declared before the aids so that it is destroyed after them.
    logic::LogicRuntime runtime;
    registration::Crescendo crescendo;
    registration::RomanticCombinations combinations;
    std::string organ;
    std::uint64_t time = 0;

private:
    // The ids in the order the logic lists them: free = 2 gives f0, f1, piano. organText spells
    // out the same names itself, so a change here has to be made there too.
    static std::vector<std::string> comboIds(int free) {
        std::vector<std::string> ids;
        for (int i = 0; i < free; ++i) ids.push_back("f" + std::to_string(i));
        ids.push_back("piano");
        return ids;
    }
    static std::string organText(int steps, int free) {
        std::string freeList;
        for (int i = 0; i < free; ++i) freeList += (i ? ", " : "") + std::string(R"({"id": "f)") + std::to_string(i) + "\"}";
        return R"({"organ": {"id": "window-organ"}, "stops": [{"id": "a", "name": "Prinzipal 8'", "cresc": 1}, )"
               R"({"id": "b", "name": "Octave 4'", "cresc": 2}, {"id": "c", "name": "Mixtur", "cresc": 3}], )"
               R"("couplers": [{"id": "k", "name": "II-I"}], "crescendo": {"steps": )" +
               std::to_string(steps) + R"(, "mode": "blind"}, "romanticCombinations": {"enabled": true, "free": [)" +
               freeList + R"(], "fixed": [{"id": "piano", "name": "Piano", "members": ["stop:a"]}]}})";
    }
    static std::string logicText(int free) {
        // Only the id is quoted and escaped; properties goes in as raw JSON and must already be
        // valid.
        const auto entity = [](const std::string& id, const std::string& properties) {
            return R"({"id": )" + jsonQuoted(id) + R"(, "type": "control", "properties": {)" + properties + "}}";
        };
        const auto input = [](const std::string& name, bool initial = false) {
            return "\"" + name + R"(": {"type": "bool", "mode": "input", "initial": )" + (initial ? "true" : "false") + "}";
        };
        const std::vector<std::string> switches = {"stop_a", "stop_b", "stop_c", "coupler_k"};
        std::vector<std::string> e;
        for (const std::string& s : switches) e.push_back(entity(s, input("selected") + ", " + input("crescendo_active")));
        e.push_back(entity("crescendo_control", R"("position": {"type": "float", "mode": "input", "initial": 0}, )" +
                                                    input("enabled", true)));
        e.push_back(entity("romantic_control", input("active", true)));
        e.push_back(entity("romantic_cancel", input("pressed")));
        std::string members;
        // Each combination gets one entity for its piston and one per switch for its program. With
        // free = 9 that is 10 combinations with 5 entities each, 50 on top of the 7 above.
        for (const std::string& id : comboIds(free)) {
            e.push_back(entity("romantic_combo_" + id, input("pressed") + R"(, "selected": {"type": "bool", "mode": "state"})"));
            // Only piano's entry for stop_a starts active, which matches the members organText
            // gives the fixed combination.
            for (const std::string& s : switches)
                e.push_back(entity("romantic_program_" + id + "_" + s, input("active", id == "piano" && s == "stop_a")));
            // The group names selected as an output, which is why it is declared above as a state
            // and not as an input.
            members += (members.empty() ? "" : ",") + std::string(R"({"trigger": "romantic_combo_)") + id +
                       R"(.pressed", "output": "romantic_combo_)" + id + R"(.selected"})";
        }
        std::string text = R"({"format": "sonnarius-organ-logic", "schemaVersion": 1, "entities": [)";
        for (std::size_t i = 0; i < e.size(); ++i) text += (i ? "," : "") + e[i];
        return text + R"(], "exclusiveGroups": [{"cancel": "romantic_cancel.pressed", "members": [)" + members + "]}]}";
    }
};

}  // namespace sonnarius::windows::testing
