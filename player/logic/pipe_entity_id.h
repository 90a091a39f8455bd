#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace sonnarius::logic {

// "pipe_<rankId>_<note>": the rank id is everything between "pipe_" and the last '_' (it may hold
// '_' itself); the note is decimal digits only, 0..127. Outputs are left alone on false.
bool parsePipeEntityId(std::string_view id, std::string& rankId, std::int32_t& note);

}  // namespace sonnarius::logic
