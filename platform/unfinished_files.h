#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The files a user made that grow under a temporary name and are whole all the while (a take): an
// ending that cannot finish them (a second signal, std::terminate, the display lost during the
// ending) names where each lies, and the next run that writes the same path keeps it under a name
// of its own (removeLeftovers, platform/whole_leftover.h). Any thread but a real-time one.
namespace sonnarius::platform {

// Named for as long as it lives, unless finished() said it is done with first.
class UnfinishedFile {
public:
    // `output` as a failure names it (outputName: "recording /x/take.wav"); `temporary` where it
    // grows; `target` the path a later writer sweeps beside.
    UnfinishedFile(std::string output, std::filesystem::path target, std::filesystem::path temporary);
    ~UnfinishedFile();
    UnfinishedFile(const UnfinishedFile&) = delete;
    UnfinishedFile& operator=(const UnfinishedFile&) = delete;

    // Put in place, kept or removed: nothing more to say of it.
    void finished();

private:
    std::uint64_t id_ = 0;
};

// A line for each unfinished file still there: "recording /x/take.wav is not finished: what was
// written lies whole in /x/take.wav.sn-Ab3dEf.tmp, which the next run that writes /x/take.wav keeps
// under a name of its own".
std::vector<std::string> unfinishedFileLines();

// A line the user is owed about a file of theirs just moved under a name of its own (a whole take
// a cleanup keeps aside): said once, by the code that moved it as it goes on, or by an ending at
// once that comes between the move and its words (takeOwedLines), so that no file kept is left
// unsaid.
class OwedLine {
public:
    OwedLine();
    // Owed no more.
    ~OwedLine();
    OwedLine(const OwedLine&) = delete;
    OwedLine& operator=(const OwedLine&) = delete;

    // Before each try of the move: `line` is owed once `from` is gone and `to` is there.
    void expect(std::string line, std::filesystem::path from, std::filesystem::path to);
    // After the move: `say` says the line, unless an ending took it first.
    void sayWith(const std::function<void(const std::string& line)>& say);

    struct Entry;

private:
    std::shared_ptr<Entry> entry_;
};

// Each owed line whose move was made, once: taken here, its code says it no more. One whose code
// is saying it at that moment is waited for briefly, then taken too (said twice rather than never).
std::vector<std::string> takeOwedLines();

}  // namespace sonnarius::platform
