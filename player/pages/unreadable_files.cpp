#include "player/pages/unreadable_files.h"

#include <string>

#include "common/installed.h"
#include "platform/debug_output.h"
#include "platform/platform_services.h"
#include "player/base/process_services.h"
#include "player/base/start_log.h"

namespace sonnarius::snstream {

namespace {

constexpr const char* kMoreLine = "More sample files could not be read; the run's summary counts them";

// The start log and standard error, where the process keeps them (a test may have neither).
void toStartLog(const std::string& line) {
    if (Installed<base::ProcessServices>::find() != nullptr) base::startLogString(line);
}
void toStandardError(const std::string& line) {
    if (Installed<platform::PlatformServices>::find() != nullptr) sonnarius::debugOutput(line + "\n");
}

}  // namespace

void UnreadableFiles::add(const std::string& name, const std::string& why, const char* kind) {
    std::uint64_t found = 0;
    {
        LockGuard lock(mutex_);
        found = ++files_;
        if (named_.size() < kNamed) named_.push_back(name);
    }
    const std::string line = std::string(kind) + " " + name + " could not be read (" + why + "); it plays as silence";
    if (found <= kLogged)
        toStartLog(line);
    else if (found == kLogged + 1)
        toStartLog(kMoreLine);
    if (found <= kNamed)
        toStandardError(line);
    else if (found == kNamed + 1)
        toStandardError(kMoreLine);
}

UnreadableFiles::Figures UnreadableFiles::figures() const {
    LockGuard lock(mutex_);
    return {files_, named_};
}

std::string unreadableFilesLine(const UnreadableFiles::Figures& figures, std::uint64_t failedReads) {
    if (figures.files == 0) return {};
    std::string line = "unreadable sample files: " + std::to_string(figures.files) + ", played as silence (" +
                       std::to_string(failedReads) + " failed reads): ";
    for (std::size_t i = 0; i < figures.named.size(); ++i) line += (i == 0 ? "" : ", ") + figures.named[i];
    if (figures.files > figures.named.size())
        line += " and " + std::to_string(figures.files - figures.named.size()) + " more";
    return line;
}

}  // namespace sonnarius::snstream
