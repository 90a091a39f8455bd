#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The setter's member lists and sizes, read from the organ project's "setter" section and the
// organ's stops, couplers, tremulants and logic entities. A member is the full path of a digital
// logic property ("stop_<sanitised id>.selected", an entity's "<id>.selected").
namespace sonnarius::registration {

struct SetterConfig {
    std::string organId;
    std::vector<std::string> master;         // every sequence step's members
    std::vector<std::string> general;        // the general pistons' members
    bool hasGeneralTemplate = false;         // without one the general list is the master list
    std::vector<std::string> masterCancel;   // switched off by the master cancel
    std::map<std::int32_t, std::vector<std::string>> divisionals;  // manual id (> 0) -> members
    std::int64_t sequenceSlots = 1000;
    std::int32_t generals = 10;
    std::int32_t divisionalsPerManual = 10;
};

// Reads the whole organ.json text. Throws std::runtime_error with the parser's message, "Expected
// JSON object", "Missing JSON field: organ" or "Organ ID missing from organ.json"; wrong types inside
// the section only leave defaults. Sizes and members are checked by the bank. Any thread.
SetterConfig readSetterConfig(const std::string& organText);

}  // namespace sonnarius::registration
