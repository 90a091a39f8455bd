#pragma once
#include <cstdint>
#include <filesystem>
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

}  // namespace sonnarius::platform
