#include "platform/same_place.h"

#include <system_error>

namespace sonnarius::platform {

namespace fs = std::filesystem;

fs::path whereNameLeads(const fs::path& name) {
    std::error_code ec;
    fs::path path = fs::absolute(name, ec);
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

bool samePlace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    // equivalent() fails unless both exist; a new file is compared by where its name leads.
    const fs::path first = whereNameLeads(a);
    return !first.empty() && first == whereNameLeads(b);
}

bool liesWithin(const fs::path& path, const fs::path& folder) {
    const std::string inner = whereNameLeads(path).string();
    std::string outer = whereNameLeads(folder).string();
    if (inner.empty() || outer.empty()) return false;
    if (inner == outer) return true;
    if (outer.back() != '/') outer += '/';
    return inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace sonnarius::platform
