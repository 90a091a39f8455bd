#include "platform/unfinished_files.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>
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

struct OwedLine::Entry {
    // nothing owed yet, owed, being said by its code, said, taken by an ending
    enum State { none, owed, saying, said, taken };
    std::atomic<int> state{none};
    std::string line;  // under the owed lines' lock
    std::filesystem::path from, to;
};

namespace {

struct OwedLines {
    Mutex mutex;
    std::vector<std::shared_ptr<OwedLine::Entry>> entries;
};

OwedLines& owedLines() {
    static OwedLines* const made = new OwedLines;
    return *made;
}

bool pathThere(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

OwedLine::OwedLine() : entry_(std::make_shared<Entry>()) {
    OwedLines& o = owedLines();
    const LockGuard lock(o.mutex);
    o.entries.push_back(entry_);
}

OwedLine::~OwedLine() {
    OwedLines& o = owedLines();
    const LockGuard lock(o.mutex);
    std::erase(o.entries, entry_);
}

void OwedLine::expect(std::string line, std::filesystem::path from, std::filesystem::path to) {
    const LockGuard lock(owedLines().mutex);
    entry_->line = std::move(line);
    entry_->from = std::move(from);
    entry_->to = std::move(to);
    int now = entry_->state.load();
    if (now == Entry::none) entry_->state.compare_exchange_strong(now, Entry::owed);
}

void OwedLine::sayWith(const std::function<void(const std::string& line)>& say) {
    int expected = Entry::owed;
    if (!entry_->state.compare_exchange_strong(expected, Entry::saying)) return;
    std::string line;
    {
        const LockGuard lock(owedLines().mutex);
        line = entry_->line;
    }
    say(line);
    entry_->state.store(Entry::said);
}

std::vector<std::string> takeOwedLines() {
    OwedLines& o = owedLines();
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<OwedLine::Entry>> beingSaid;
    {
        const LockGuard lock(o.mutex);
        for (const auto& entry : o.entries) {
            int state = entry->state.load();
            // Owed only once the move was made: a move not made yet leaves the file where the next
            // run finds it again.
            const bool moved = state == OwedLine::Entry::owed && !pathThere(entry->from) && pathThere(entry->to);
            if (moved && entry->state.compare_exchange_strong(state, OwedLine::Entry::taken))
                lines.push_back(entry->line);
            else if (state == OwedLine::Entry::saying)
                beingSaid.push_back(entry);
        }
    }
    // Its code may have its words half said: a moment for them, then they are said here too.
    for (int attempt = 0; attempt < 50 && !beingSaid.empty(); ++attempt) {
        std::erase_if(beingSaid, [](const auto& e) { return e->state.load() == OwedLine::Entry::said; });
        if (!beingSaid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const LockGuard lock(o.mutex);
    for (const auto& entry : beingSaid) lines.push_back(entry->line);
    return lines;
}

}  // namespace sonnarius::platform
