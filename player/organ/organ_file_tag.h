#pragma once
#include <string>
#include <string_view>

namespace sonnarius::organ {

// 8 lower-case hexadecimal digits of the FNV-1a hash of an organ's raw id (or sample-set
// identity). Per-organ file names carry it beside their sanitised part, so two organs whose ids
// sanitise alike ("a.b", "a-b") or whose project files share a stem never share a file.
std::string organFileTag(std::string_view rawIdentity);

}  // namespace sonnarius::organ
