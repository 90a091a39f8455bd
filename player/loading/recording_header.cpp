/*
 * Finds a recording's header in the mounted container or on disk and hands its bytes to one
 * parser, parseRiffWave, with the same words for refusals either way. The throwing function does
 * the work, and the optional one wraps it for callers that need no reason.
 */
#include "player/loading/recording_header.h"

#include <stdexcept>

#include "common/container_format.h"
#include "common/shown_name.h"
#include "platform/regular_file.h"
#include "platform/random_access_file.h"
#include "player/samples/container_registry.h"

namespace sonnarius::loading {

// Turns only std::runtime_error into nullopt; an exception of another kind, such as
// std::bad_alloc, still reaches the caller.
std::optional<samples::RiffWaveInfo> readRecordingHeader(const std::filesystem::path& path) {
    try {
        return readRecordingHeaderOrThrow(path);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a malformed header: the load names it
    }
}

samples::RiffWaveInfo readRecordingHeaderOrThrow(const std::filesystem::path& path) {
    // A container entry decides the outcome: if its metadata does not parse, this throws and does
    // not try the disk.
    if (const ContainerEntry* entry = samples::findContainerEntry(path)) {
        const auto metadata = parseSampleMetadata(entry->extra.data(), entry->extra.size());
        if (!metadata) throw std::runtime_error("the container's entry " + shownName(path) + " has no header");
        return samples::parseRiffWave(*metadata, path.string(), samples::kStreamedWords);
    }
    std::filesystem::path file = path;
    std::error_code ec;
    // The WAX file is taken only when the named file is missing and the WAX file exists. With
    // neither there, `file` keeps the asked path, so the failure names that.
    if (std::filesystem::path wax = std::filesystem::path(path).replace_extension(".wax");
        !std::filesystem::exists(path, ec) && std::filesystem::exists(wax, ec))
        file = wax;
    // Something there that is no file (a FIFO, a device) is named as what it is, never waited on.
    if (const std::string what = platform::notRegularFileText(file); !what.empty())
        throw std::runtime_error("the recording " + shownName(file) + " " + what);
    platform::RandomAccessFile opened;
    if (!opened.open(file, platform::RandomAccessFile::Mode::buffered))
        throw std::runtime_error("cannot open " + shownName(file) + ": " + samples::openFailureText(opened));
    samples::FileRiffBytes bytes(opened, file.string());
    return samples::parseRiffWave(bytes, file.string(), samples::kStreamedWords);
}

}  // namespace sonnarius::loading
