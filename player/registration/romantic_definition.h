#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The historical combinations as the organ project configures them (section
// "romanticCombinations"): free and fixed combinations over the organ's stops and couplers.
// Any thread.
namespace sonnarius::registration {

struct RomanticSwitch {
    std::string key;     // "stop:<id>" or "coupler:<id>", the id as written
    std::string name;    // display name
    std::string entity;  // "stop_<sanitised id>" or "coupler_<sanitised id>"
};

struct RomanticCombination {
    std::string id;  // ASCII letters, digits and '_' only
    std::string name;
    bool fixed = false;
};

inline constexpr std::size_t kMaxRomanticCombinations = 24;

struct RomanticDefinition {
    std::string organId;
    std::vector<RomanticSwitch> switches;
    std::vector<RomanticCombination> combinations;  // free ones first, then fixed ones
    // Bit c × switch count + s: combination c draws switch s from the factory.
    std::vector<std::uint8_t> factoryPrograms;
};

// Reads the organ project's text. Without "enabled": true in the section only the organ id is
// read (no combinations: the feature is off). Throws std::runtime_error with the parser's message
// or "Romantic: missing organ.id", "Romantic: invalid switch ID", "Romantic: invalid combination
// id: <id>", "Romantic: duplicate combo <id>", "Romantic: no combinations", "Romantic: too many
// combinations".
RomanticDefinition readRomanticDefinition(const std::string& organText);

// "romantic_program_<combination id>_<switch entity>.active".
std::string romanticProgramPath(const RomanticCombination& combination, const RomanticSwitch& sw);

}  // namespace sonnarius::registration
