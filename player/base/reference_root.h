#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sonnarius::base {

inline constexpr const char* kReferenceRootVariable = "SONNARIUS_REFERENCE_ROOT";
inline constexpr std::size_t kReferenceRootMaxUtf16 = 32766;

// True for a usable results root: 1 to 32,766 UTF-16 units long. An empty value would turn
// "<root>/results" into a folder at the top of the file system.
bool isUsableReferenceRoot(std::string_view value);

// The value of SONNARIUS_REFERENCE_ROOT when it is set and usable; no default root here.
std::optional<std::string> referenceRootVariable();

}  // namespace sonnarius::base
