/*
 * Records what one run reads and writes, and answers whether a target about to be written is one
 * of its inputs. An entry keeps both the place its name led to and the device and inode found
 * there, so a file is recognised under another name and a name before its file exists. A query for
 * a single target goes through the noted entries, then the finders, then the files kept for the
 * user. Outputs have to be noted before the run reads them back, because a reader's note is
 * compared with them only when it arrives. One mutex guards the shared lists, and the free
 * functions at the end reach the installed RunFiles, with a fallback where there is none.
 */
#include "platform/run_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/installed.h"
#include "common/shown_name.h"
#include "platform/kept_files.h"
#include "platform/same_place.h"

namespace sonnarius::platform {

namespace fs = std::filesystem;

// The two parts are joined without a separator, so `what` has to bring its own ending, as "the
// file " does with its space.
std::string inputWords(const RunInput& input) { return input.what + shownName(input.path); }

// An empty keptBy marks an input the run reads; refusalEnd branches on the same test, so both
// choose the same kind of wording.
std::string inputRole(const RunInput& input) {
    if (input.keptBy.empty()) return "which this run reads";
    return "kept for the user and written only by " + input.keptBy;
}

std::string refusalEnd(const RunInput& input, std::string_view never) {
    if (input.keptBy.empty()) return ": " + std::string(never);
    return ", " + inputRole(input);
}

namespace {

// The kept file `target` is (kept_files.h) as an input, unless `keeper` owns it.
std::optional<RunInput> keptInput(std::optional<KeptFile> kept, std::string_view keeper) {
    if (!kept || kept->writableBy(keeper)) return std::nullopt;
    return RunInput{std::move(kept->what), std::move(kept->path), std::move(kept->keptBy)};
}

}  // namespace

RunFiles::RunFiles(Say say, std::chrono::milliseconds stalledReader)
    : say_(std::move(say)), stalledReader_(stalledReader) {}

// Takes no lock, so no other thread may still be using the object.
RunFiles::~RunFiles() {
    for (const auto& [id, descriptor] : held_) ::close(descriptor);
}

void RunFiles::setSay(Say say) {
    LockGuard lock(mutex_);
    say_ = std::move(say);
}

void RunFiles::say(const std::string& line) const {
    // The callback is copied under the lock and called after it is released, so it may itself call
    // into this object, and setSay can replace it while a line is being written.
    Say say;
    {
        LockGuard lock(mutex_);
        say = say_;
    }
    if (say) {
        say(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// stat follows links, so a link and its target share an id. The device belongs to it because inode
// numbers are unique only within one file system. An empty path or a failed stat gives nullopt,
// which callers take as "no file known".
std::optional<RunFiles::FileId> RunFiles::idOf(const fs::path& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void RunFiles::noteInput(std::string what, const fs::path& path, std::string keeper, bool named) {
    if (path.empty()) return;
    Entry entry{{std::move(what), path}, whereNameLeads(path), idOf(path), std::move(keeper), named};
    LockGuard lock(mutex_);
    // A reader's note of a file the run wrote, or of one in a folder it writes (the earlier set
    // it replaces, read to check it), is no input.
    if (!named && std::any_of(outputs_.begin(), outputs_.end(), [&](const fs::path& output) {
            const std::string& o = output.native();
            const std::string& e = entry.leads.native();
            // The slash test keeps sibling names apart: the output "/o/set" covers "/o/set" itself
            // and "/o/set/a.wav", but not "/o/set2", whose next character is '2'.
            return e == o || (e.size() > o.size() && e.compare(0, o.size(), o) == 0 && e[o.size()] == '/');
        }))
        return;
    for (Entry& noted : inputs_) {
        // Either identity is enough, but each needs a value on both sides: two missing ids or two
        // empty places do not make two entries the same file.
        const bool same = (entry.id && noted.id && *entry.id == *noted.id) ||
                          (!entry.leads.empty() && entry.leads == noted.leads);
        if (!same) continue;
        // A keeper claims only what no other role holds: a file its reader noted, or its own.
        if (!entry.keeper.empty() && (!noted.named || noted.keeper == entry.keeper)) {
            // For example, a file noted by its reader and then by keeper "k" takes the new words
            // and "k". A file noted by name without a keeper and then by "k" fails both branches:
            // it keeps its first words and no keeper, so inputAt still returns it to "k".
            noted.input = entry.input;
            noted.keeper = entry.keeper;
            noted.named = true;
        } else if (named && !noted.named) {
            noted.input = entry.input;
            noted.named = true;
        }
        // An entry noted before its file existed gains its id from a later note that finds the
        // file. Returning here keeps the repeated note from adding a second entry.
        if (!noted.id) noted.id = entry.id;
        return;
    }
    inputs_.push_back(std::move(entry));
}

// Merges by the same identity test as noteInput but does not look at outputs_, so a file the run
// already wrote is still recorded here. keptBy travels inside the RunInput, where it switches
// inputRole to the wording for kept files.
void RunFiles::noteKept(std::string what, const fs::path& path, std::string keeper, std::string keptBy) {
    if (path.empty()) return;
    Entry entry{{std::move(what), path, std::move(keptBy)}, whereNameLeads(path), idOf(path), std::move(keeper), true};
    LockGuard lock(mutex_);
    for (Entry& noted : inputs_) {
        const bool same = (entry.id && noted.id && *entry.id == *noted.id) ||
                          (!entry.leads.empty() && entry.leads == noted.leads);
        if (!same) continue;
        // A file the run reads as something else stays that input: nothing of the run writes it.
        if (!noted.named || noted.keeper == entry.keeper) {
            noted.input = entry.input;
            noted.keeper = entry.keeper;
            noted.named = true;
        }
        if (!noted.id) noted.id = entry.id;
        return;
    }
    inputs_.push_back(std::move(entry));
}

int RunFiles::addFinder(InputFinder find) {
    LockGuard lock(mutex_);
    // Numbers count up from 1 and are not handed out again, so removeFinder takes out just the
    // finder its caller added.
    finders_.emplace_back(nextFinder_, std::move(find));
    return nextFinder_++;
}

void RunFiles::removeFinder(int id) {
    LockGuard lock(mutex_);
    std::erase_if(finders_, [id](const auto& finder) { return finder.first == id; });
}

// Affects later notes of readers only: an entry already in inputs_ stays an input. The place is
// stored with its links followed, in the form noteInput compares, and once only, so repeated
// writes do not lengthen that search.
void RunFiles::noteOutput(const fs::path& path) {
    fs::path leads = whereNameLeads(path);
    if (leads.empty()) return;
    LockGuard lock(mutex_);
    if (std::find(outputs_.begin(), outputs_.end(), leads) == outputs_.end()) outputs_.push_back(std::move(leads));
}

std::optional<RunInput> RunFiles::inputAt(const fs::path& target, std::string_view keeper) const {
    if (target.empty()) return std::nullopt;
    const std::optional<FileId> id = idOf(target);
    const fs::path leads = whereNameLeads(target);
    std::vector<InputFinder> finders;
    bool ownDocument = false;
    {
        LockGuard lock(mutex_);
        for (const Entry& noted : inputs_) {
            // The file it was when noted, the file its name leads to now (a replaced document), or
            // its name where no file is yet.
            bool same = id && ((noted.id && *noted.id == *id) || idOf(noted.input.path) == id);
            same = same || (!leads.empty() && leads == noted.leads);
            if (!same) continue;
            // The first matching entry decides. For a document noted with keeper "a", a query by
            // "a" goes on to the kept files, while a query by "b" or without a keeper returns the
            // document as an input.
            if (keeper.empty() || noted.keeper != keeper) return noted.input;
            ownDocument = true;
            break;
        }
        // The keeper's own document is not put to the finders. For other targets they are copied
        // here, because they are called once the lock is released and may then call into this
        // object themselves.
        if (!ownDocument)
            for (const auto& finder : finders_) finders.push_back(finder.second);
    }
    // Outside the lock: a finder looks at many files.
    for (const InputFinder& find : finders)
        if (auto found = find(target)) return found;
    // A document the keeper saves may still be a file kept for the user that another owns.
    return keptInput(keptFileAt(target), keeper);
}

// Finders take no part here, since they answer for one target and not for a folder. A noted input
// is returned even when its keeper is the one asking, as no keeper is passed in.
std::optional<RunInput> RunFiles::inputWithin(const fs::path& folder) const {
    {
        LockGuard lock(mutex_);
        for (const Entry& noted : inputs_)
            if (liesWithin(noted.input.path, folder)) return noted.input;
    }
    return keptInput(keptFileWithin(folder), {});
}

std::optional<SetInput> RunFiles::inputInSet(const fs::path& folder,
                                             const std::function<bool(const std::string& name)>& isSetName) const {
    // Entries hold places with links followed, so the folder has to be followed too before parents
    // are compared. If "/l" links to "/data/out" and "/data/out/run1.csv" is an input, the parents
    // match, and the result is named "/l/run1.csv", under the folder as the caller wrote it.
    const fs::path place = whereNameLeads(folder);
    if (place.empty()) return std::nullopt;
    {
        // An input under a name of the set, there or not yet (its name is where the set writes).
        LockGuard lock(mutex_);
        for (const Entry& noted : inputs_)
            if (noted.leads.parent_path() == place && isSetName(noted.leads.filename().string()))
                return SetInput{folder / noted.leads.filename(), noted.input};
    }
    // A file there under a name of the set that is an input by another name (a link to one, a
    // hard link) or a kept file.
    std::error_code ec;
    // A folder that does not exist yet sets ec, so the loop never starts and the answer is
    // nothing; an error while stepping ends the scan the same way instead of throwing. inputAt
    // takes the mutex itself, so the scan runs after the block above has released it.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isSetName(name)) continue;
        if (auto input = inputAt(it->path())) return SetInput{it->path(), std::move(*input)};
    }
    return std::nullopt;
}

// The lock is taken in two separate stretches because inputAt and noteOutput each lock for
// themselves. A log that is refused is not remembered, so its next line is checked again; an
// accepted one is skipped from then on, but only under the same spelling: "run.log" and
// "./run.log" are each checked once.
std::optional<RunInput> RunFiles::logInputAt(const fs::path& log) {
    {
        LockGuard lock(mutex_);
        if (std::find(logs_.begin(), logs_.end(), log.native()) != logs_.end()) return std::nullopt;
    }
    if (auto input = inputAt(log)) return input;
    noteOutput(log);
    LockGuard lock(mutex_);
    logs_.push_back(log.native());
    return std::nullopt;
}

// Takes ownership of the descriptor: it is either stored or, when fstat fails or the file is
// already held, closed at once. The caller must not use or close it afterwards. A negative value
// is ignored.
void RunFiles::holdOutput(int descriptor) {
    struct stat st {};
    if (descriptor < 0) return;
    if (::fstat(descriptor, &st) != 0) {
        ::close(descriptor);
        return;
    }
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    LockGuard lock(mutex_);
    // One is enough for a file: a second check of it keeps the first.
    for (const auto& held : held_)
        if (held.first == id) {
            ::close(descriptor);
            return;
        }
    held_.emplace_back(id, descriptor);
}

int RunFiles::takeHeldOutput(const fs::path& path) {
    const std::optional<FileId> id = idOf(path);
    if (!id) return -1;
    LockGuard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (!(it->first == *id)) continue;
        const int descriptor = it->second;
        // Erasing the entry hands ownership to the caller, who closes the descriptor from then on;
        // the destructor no longer sees it, and a second take of the same file gives -1 unless it
        // was held anew.
        held_.erase(it);
        return descriptor;
    }
    return -1;
}

// The RunFiles found here is kept, so the finder is removed from the object it was added to even
// if another is installed later. That object has to outlive this one.
InputFinder::InputFinder(RunFiles::InputFinder find) : files_(Installed<RunFiles>::find()) {
    if (files_ != nullptr) id_ = files_->addFinder(std::move(find));
}

InputFinder::~InputFinder() {
    if (files_ != nullptr) files_->removeFinder(id_);
}

void noteInput(std::string_view what, const fs::path& path) {
    if (RunFiles* files = Installed<RunFiles>::find()) files->noteInput(std::string(what), path);
}

void noteDocument(std::string_view what, const fs::path& path, std::string_view keeper) {
    if (RunFiles* files = Installed<RunFiles>::find()) files->noteInput(std::string(what), path, std::string(keeper));
}

void noteKept(std::string_view what, const fs::path& path, std::string_view keeper, std::string_view keptBy) {
    if (RunFiles* files = Installed<RunFiles>::find())
        files->noteKept(std::string(what), path, std::string(keeper), std::string(keptBy));
}

// Passing false for `named` makes this note give way to the run's own outputs, and lets a later
// named note replace the general words "the file " with better ones.
void noteReadFile(const fs::path& path) {
    if (RunFiles* files = Installed<RunFiles>::find()) files->noteInput("the file ", path, {}, false);
}

void noteOutput(const fs::path& path) {
    if (RunFiles* files = Installed<RunFiles>::find()) files->noteOutput(path);
}

std::optional<RunInput> inputAt(const fs::path& target, std::string_view keeper) {
    const RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->inputAt(target, keeper) : std::nullopt;
}

std::optional<RunInput> inputWithin(const fs::path& folder) {
    const RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->inputWithin(folder) : std::nullopt;
}

std::optional<SetInput> inputInSet(const fs::path& folder, const std::function<bool(const std::string& name)>& isSetName) {
    const RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->inputInSet(folder, isSetName) : std::nullopt;
}

std::optional<RunInput> logInputAt(const fs::path& log) {
    RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->logInputAt(log) : std::nullopt;
}

// True means the descriptor now belongs to the RunFiles, even if it was closed there as a
// duplicate. On false it stays with the caller, who still has to close it.
bool holdOutput(int descriptor) {
    RunFiles* files = Installed<RunFiles>::find();
    if (files == nullptr) return false;
    files->holdOutput(descriptor);
    return true;
}

int takeHeldOutput(const fs::path& path) {
    RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->takeHeldOutput(path) : -1;
}

void sayOutputNote(const std::string& line) {
    if (const RunFiles* files = Installed<RunFiles>::find()) {
        files->say(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The fallback equals the default of RunFiles' constructor, so a wait is reported after the same
// 10000 ms with or without an installed object, unless the program chose another time.
std::chrono::milliseconds stalledReaderWord() {
    const RunFiles* files = Installed<RunFiles>::find();
    return files != nullptr ? files->stalledReader() : std::chrono::seconds(10);
}

// Asks through the free inputAt, so without an installed RunFiles the answer is empty, which
// callers read as permission to write.
std::string inputRefusal(const fs::path& target, std::string_view keeper) {
    const std::optional<RunInput> input = inputAt(target, keeper);
    if (!input) return {};
    return "cannot write " + shownName(target) + ": it is " + inputWords(*input) + ", " + inputRole(*input);
}

}  // namespace sonnarius::platform
