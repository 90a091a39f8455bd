/*
 * Turns a binary analysis table into readable text, choosing one of three parsers by the file's
 * first eight bytes. The file is read whole into one string, which the chosen parser reads in
 * place and unpacks into records. Their text is gathered in a second string and printed only once
 * everything has been formatted, so a damaged or unrecognised file ends in an exception with no
 * partial listing on standard output. The registration at the end ties the handler to its command
 * name and help.
 */
#include <cstdio>
#include <iostream>
#include <string>

#include "common/quality_table.h"
#include "player/base/file_contents.h"
#include "player/samples/sample_tables.h"
#include "tools/command_registry.h"

// sntool table-dump FILE: prints an SNBND001, SNQLT001 or SNDRV001 table, one record a line.
namespace {

using namespace sonnarius;

// The format must consume exactly one double. Text beyond 63 characters would be cut off, still
// terminated.
std::string number(double v, const char* format) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

int runTableDump(const tool::Args& arguments) {
    tool::Args args = arguments;
    tool::rejectUnknownOptions(args);
    if (args.size() != 1) throw tool::UsageError{"table-dump needs exactly one FILE"};
    const std::string bytes = tool::readInputFile(args[0], base::kMaxDocumentBytes);
    // Points into the string's own storage without copying, so bytes must stay alive and unchanged
    // while a parser reads it.
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // A file shorter than eight bytes gives a shorter string here, not an exception.
    const std::string magic = bytes.substr(0, 8);
    std::string out;
    if (magic == samples::kBandTableMagic) {
        std::map<std::string, samples::BandProfile> profiles;
        if (!samples::parseBandTable(data, bytes.size(), profiles))
            throw std::runtime_error("damaged SNBND001 table: " + args[0]);
        out = "SNBND001 " + std::to_string(profiles.size()) + " records\n";
        // The map iterates in name order, so the lines come out sorted by name whatever the order
        // in the file.
        for (const auto& [name, p] : profiles) {
            out += name + " mask=" + std::to_string(p.mask);
            for (int v = 0; v < 4; ++v) {
                // Bit v of the mask says whether variant v is printed: a mask of 5 shows v0 and v2
                // and skips v1 and v3.
                if ((p.mask & (1u << v)) == 0) continue;
                // Slot 0 is the level before the colon; slots 1 to 24 follow as comma-separated
                // codes.
                out += " v" + std::to_string(v) + "=" + std::to_string(p.slots[v][0]) + ":";
                for (int b = 1; b < 25; ++b) {
                    if (b > 1) out += ',';
                    out += std::to_string(p.slots[v][b]);
                }
            }
            out += "\n";
        }
    } else if (magic == kQualityTableMagic) {
        std::map<std::string, float> values;
        if (!parseQualityTable(data, bytes.size(), values))
            throw std::runtime_error("damaged SNQLT001 table: " + args[0]);
        out = "SNQLT001 " + std::to_string(values.size()) + " records\n";
        for (const auto& [name, q] : values) out += name + " " + number(q, "%.2f") + " dB\n";
    } else if (magic == samples::kPhaseTableMagic) {
        std::vector<samples::NamedPhaseRecord> records;
        if (!samples::parsePhaseTable(data, bytes.size(), records))
            throw std::runtime_error("damaged SNDRV001 table: " + args[0]);
        out = "SNDRV001 " + std::to_string(records.size()) + " records\n";
        // A vector, unlike the maps above, keeps the order the parser delivered and does not merge
        // records that share a name.
        for (const auto& r : records) {
            out += r.name + " analysed=" + std::to_string(r.record.match.analysed);
            // One index joins a release's measurements with its match results, so both must use
            // the same release order. Points appear only as a count.
            for (int i = 0; i < 3; ++i)
                out += " R" + std::to_string(i) + "(window=" + std::to_string(r.record.measurements[i].windowFrames) +
                       " level=" + number(r.record.measurements[i].level, "%.4f") +
                       " gain=" + number(r.record.match.gain[i], "%.4f") +
                       " points=" + std::to_string(r.record.match.points[i].size()) + ")";
            out += "\n";
        }
    } else {
        throw std::runtime_error("not an SNBND001, SNQLT001 or SNDRV001 table: " + args[0]);
    }
    std::cout << out;
    return 0;
}

const tool::Registration tableDumpRegistration{"table-dump", "table-dump FILE", runTableDump,
                             "print an SNBND001, SNQLT001 or SNDRV001 analysis table",
                             "The first line names the table and its record count; then one line per record:\n"
                             "bands as mask and level:codes per variant, quality in dB, phase records with\n"
                             "each release's window, level, gain and point count.\n"};

}  // namespace
