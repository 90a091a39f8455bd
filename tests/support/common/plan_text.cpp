/*
 * Merges two sets of plan lines by turning overridden base lines into comments.
 */
#include "tests/support/common/plan_text.h"

namespace sonnarius::fixtures {

std::string planWith(const std::string& base, const std::string& extra) {
    std::string text;
    std::size_t start = 0;
    while (start < base.size()) {
        std::size_t end = base.find('\n', start);
        if (end == std::string::npos) end = base.size();
        const std::string line = base.substr(start, end - start);
        const std::string key = line.substr(0, line.find('=') + 1);
        // The key keeps its '=', so "a=" does not match "ab=1", and must begin a line of extra. A
        // line without '=' has an empty key and stays.
        const bool again = !key.empty() && (extra.rfind(key, 0) == 0 || extra.find("\n" + key) != std::string::npos);
        text += (again ? "#" : "") + line + "\n";
        start = end + 1;
    }
    return text + extra;
}

}  // namespace sonnarius::fixtures
