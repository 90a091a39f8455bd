#include "platform/unfinished_files.h"

#include <sys/stat.h>

#include <utility>

#include "common/mutex.h"
#include "common/shown_name.h"

namespace sonnarius::platform {

namespace {

struct Entry {
    std::uint64_t id;
    std::string output;
    std::filesystem::path target, temporary;
};

struct Registry {
    Mutex mutex;
    std::vector<Entry> entries;
    std::uint64_t next = 1;
};

// Never destroyed: an ending may ask after static objects went.
Registry& registry() {
    static Registry* const made = new Registry;
    return *made;
}

}  // namespace

UnfinishedFile::UnfinishedFile(std::string output, std::filesystem::path target, std::filesystem::path temporary) {
    Registry& r = registry();
    LockGuard lock(r.mutex);
    id_ = r.next++;
    r.entries.push_back({id_, std::move(output), std::move(target), std::move(temporary)});
}

UnfinishedFile::~UnfinishedFile() { finished(); }

void UnfinishedFile::finished() {
    if (id_ == 0) return;
    Registry& r = registry();
    LockGuard lock(r.mutex);
    std::erase_if(r.entries, [this](const Entry& e) { return e.id == id_; });
    id_ = 0;
}

std::vector<std::string> unfinishedFileLines() {
    Registry& r = registry();
    LockGuard lock(r.mutex);
    std::vector<std::string> lines;
    for (const Entry& e : r.entries) {
        // One that was moved in place meanwhile (the ending came as it finished) is nowhere to name.
        struct stat st {};
        if (::lstat(e.temporary.c_str(), &st) != 0) continue;
        lines.push_back(e.output + " is not finished: what was written lies whole in " + shownName(e.temporary) +
                        ", which the next run that writes " + shownName(e.target) + " keeps under a name of its own");
    }
    return lines;
}

}  // namespace sonnarius::platform
