#pragma once
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "tests/support/polling/child_process.h"

// A program killed at one step of a save through the file layer.
namespace sonnarius::fixtures {

// File operations that kill their process (SIGKILL) at one step of a save: as it writes a file's
// temporary copy (half of it written), or as it is about to move a file in place.
class KilledFileLayer final : public platform::FileLayer {
public:
    KilledFileLayer(std::string killedWriting, std::string killedMoving)
        : killedWriting_(std::move(killedWriting)), killedMoving_(std::move(killedMoving)) {}
    std::string writeFlushed(const std::filesystem::path& target, std::string_view bytes,
                             platform::NewFileAccess access, std::filesystem::path& temporary) override {
        if (target.filename() == killedWriting_) {
            FileLayer::writeFlushed(target, bytes.substr(0, bytes.size() / 2), access, temporary);
            ::raise(SIGKILL);
        }
        return FileLayer::writeFlushed(target, bytes, access, temporary);
    }
    std::string replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (to.filename() == killedMoving_) ::raise(SIGKILL);
        return FileLayer::replace(from, to);
    }

private:
    std::string killedWriting_;  // the name of the target whose temporary file is half written at the kill
    std::string killedMoving_;   // the name of the target whose move the kill comes before
};

// Runs `save` in a child process through a KilledFileLayer; true when the child ended by its kill
// within the common patience (one still running then is killed, and it is false).
inline bool saveKilled(const std::string& killedWriting, const std::string& killedMoving,
                       const std::function<void(platform::FileLayer&)>& save) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        KilledFileLayer files(killedWriting, killedMoving);
        save(files);
        ::_exit(0);
    }
    ChildProcess saver(child);
    return pollUntil([&] { return !saver.running(); }) && saver.endingSignal() == SIGKILL;
}

}  // namespace sonnarius::fixtures
