#include "common/shown_name.h"

#include "common/json_escape.h"

namespace sonnarius {

namespace {

bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

}  // namespace

std::string shownName(std::string_view name) {
    bool plain = true;
    for (const char c : name) plain = plain && !isControl(c);
    if (plain) return std::string(name);
    std::string quoted;
    for (const char c : name) {
        if (c == 0x7F)
            quoted += "\\u007f";
        else
            quoted += escapeJsonString(std::string_view(&c, 1));
    }
    return "\"" + quoted + "\"";
}

std::string shownName(const std::filesystem::path& path) { return shownName(std::string_view(path.native())); }

}  // namespace sonnarius
