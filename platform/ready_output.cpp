/*
 * Decides whether the program or an ending at once writes the final outputs. Both write under
 * writing_, and the first to set finished_ or ended_ there shuts the other out. Offered files sit
 * under kept_, a separate lock, so offer() can be called from inside a running write.
 */
#include "platform/ready_output.h"

#include <utility>

#include "platform/atomic_file.h"
#include "platform/standard_output.h"

namespace sonnarius::platform {

ReadyOutput::ReadyOutput(std::string what)
    : last_(std::move(what), [this] { return writeAtEnding(); }) {}

ReadyOutput::~ReadyOutput() = default;

void ReadyOutput::offer(std::vector<ReadyFile> files, std::string said) {
    const LockGuard lock(kept_);
    if (finished_.load() || ended_.load()) return;
    files_ = std::move(files);
    said_ = std::move(said);
}

bool ReadyOutput::hold(const std::function<void()>& write) {
    const LockGuard lock(writing_);
    if (ended_.load()) return false;
    write();
    return true;
}

bool ReadyOutput::finish(const std::function<void()>& write) {
    const LockGuard lock(writing_);
    if (ended_.load()) return false;
    finished_.store(true);
    write();
    return true;
}

std::vector<std::string> ReadyOutput::writeAtEnding() {
    const LockGuard lock(writing_);
    if (finished_.load() || ended_.load()) return {};
    // Set before the swap, so an offer that takes kept_ afterwards is refused and one already
    // holding it is still picked up.
    ended_.store(true);
    std::vector<ReadyFile> files;
    std::string said;
    {
        const LockGuard kept(kept_);
        // Taken out so that kept_ is not held during the slow file writes.
        files.swap(files_);
        said.swap(said_);
    }
    std::vector<std::string> lines;
    bool whole = true;
    for (const ReadyFile& file : files) {
        const std::string error = file.path.empty() ? writeStandardOutputNow(file.text)
                                                    : writeFileAtomically(file.path, file.text);
        if (error.empty()) continue;
        // One failed file withholds the closing line, which would claim a complete write.
        whole = false;
        lines.push_back("not written: " + (file.path.empty() ? "standard output: " + error : error));
    }
    if (whole && !said.empty()) lines.push_back(said);
    return lines;
}

}  // namespace sonnarius::platform
