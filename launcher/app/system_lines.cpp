/*
 * Joins the known fields of a SystemInfo into one line each for processor, memory and drive. A
 * line starts with the name or size, or with the word for unknown, and a missing field takes its
 * separator with it, so no stray comma or empty bracket is left. Wording and number format follow
 * the language through the texts helpers.
 */
#include "launcher/app/system_lines.h"

#include "launcher/texts/text_format.h"
#include "launcher/texts/ui_texts.h"

namespace sonnarius::app {

using texts::formatText;
using texts::tr;

namespace {

// Appending piece by piece: the optimiser misreads a literal joined in front of a temporary string.
void append(std::string& out, std::string_view a, std::string_view b, std::string_view c = {}) {
    out += a;
    out += b;
    out += c;
}

}  // namespace

std::string cpuLine(const procedure::SystemInfo& s, std::int32_t language) {
    std::string out = s.cpuName.empty() ? std::string(tr(language, texts::kUnknown)) : s.cpuName;
    // A count of 0 stands for unknown and drops the whole bracket. Efficient cores get a text of
    // their own with three figures: physical, efficient, logical.
    if (s.coresPhysical != 0) {
        const std::string physical = std::to_string(s.coresPhysical), logical = std::to_string(s.coresLogical);
        out += " (";
        out += s.coresEfficiency != 0
                   ? formatText(tr(language, 7), {physical, std::to_string(s.coresEfficiency), logical})
                   : formatText(tr(language, 6), {physical, logical});
        out += ")";
    }
    return out;
}

std::string memoryLine(const procedure::SystemInfo& s, std::int32_t language, bool withFree) {
    std::string out = s.ramTotalGb ? texts::formatNumber(*s.ramTotalGb, 0, language) + " GB"
                                   : std::string(tr(language, texts::kUnknown));
    // Without a type the word RAM gives the speed something to attach to: "16 GB RAM-3200" instead
    // of "16 GB DDR4-3200".
    if (!s.ramType.empty()) append(out, " ", s.ramType);
    else if (s.ramSpeedMts) out += " RAM";
    if (s.ramSpeedMts) append(out, "-", std::to_string(*s.ramSpeedMts));
    if (s.ramModules) append(out, ", ", formatText(tr(language, 10), {std::to_string(*s.ramModules)}));
    if (withFree && s.ramFreeGb)
        append(out, ", ", formatText(tr(language, 9), {texts::formatNumber(*s.ramFreeGb, 1, language)}));
    return out;
}

std::string driveLine(const procedure::SystemInfo& s, std::int32_t language, bool withVolume) {
    std::string out = s.diskModel.empty() ? std::string(tr(language, texts::kUnknown)) : s.diskModel;
    std::string detail = s.diskBus;
    // The comma is needed only behind a bus: "NVMe, SSD", but "SSD" alone.
    if (!s.diskType.empty()) detail += (detail.empty() ? "" : ", ") + s.diskType;
    if (!detail.empty()) append(out, " (", detail, ")");
    if (withVolume) {
        if (!s.testDrive.empty()) append(out, ", ", s.testDrive);
        // To a tenth where the bytes are known: "2 GiB free" for 2.8 GiB once hid how near a test
        // came to filling the drive.
        if (s.diskFreeBytes)
            append(out, ", ", formatText(tr(language, 12), {texts::formatFreeGib(*s.diskFreeBytes, language)}));
        else if (s.diskFreeGb)
            append(out, ", ", formatText(tr(language, 12), {texts::formatGrouped(*s.diskFreeGb, language)}));
    }
    return out;
}

}  // namespace sonnarius::app
