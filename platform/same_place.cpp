#include "platform/same_place.h"

#include <system_error>

namespace sonnarius::platform {

namespace fs = std::filesystem;

namespace {

// Where a name leads: links followed, a dangling one too (a write through it makes its target),
// then the folders resolved. Empty when the name cannot be followed.
fs::path whereLeads(fs::path path) {
    std::error_code ec;
    path = fs::absolute(path, ec);
    if (ec) return {};
    // As many links as the system follows in one name before it gives up.
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(path, ec)); ++hop) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) return {};
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? fs::path() : resolved;
}

}  // namespace

bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    // equivalent() fails unless both exist; a new file is compared by where its name leads.
    const fs::path first = whereLeads(a);
    return !first.empty() && first == whereLeads(b);
}

}  // namespace sonnarius::platform
