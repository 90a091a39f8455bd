#pragma once
#include <filesystem>
#include <string>

// A folder of files written as one set (an organ, a container with its documents): the new set
// is built in a folder of its own beside the target ("<name>.sn-XXXXXX.tmp", locked while this
// object lives) and swapped in when whole, so the earlier set stays as it was until then, and a
// reader never finds a mix of two. A run killed before the swap leaves the earlier folder whole
// and its new folder beside it, which the next run's begin() removes (removeLeftovers) and says;
// one killed between the swap and the removal of the earlier set leaves that beside it the same
// way. Part of the output layer (platform/run_files.h). Errors are texts naming the folder.
namespace sonnarius::platform {

class FolderReplacement {
public:
    explicit FolderReplacement(std::filesystem::path target);
    // A set that was not committed is removed.
    ~FolderReplacement();
    FolderReplacement(const FolderReplacement&) = delete;
    FolderReplacement& operator=(const FolderReplacement&) = delete;

    // Makes the new folder, with the mode of the target (or a new folder's). Refused: a target
    // that is there but no folder (through links), one that is an input of the run or holds one
    // ("cannot write <target>: it holds <what><path>, which this run reads"). Empty on success.
    std::string begin();
    // Where the new set is written; empty before begin().
    const std::filesystem::path& folder() const { return building_; }
    // The folder the set replaces (the target, a link followed to the folder it names).
    const std::filesystem::path& target() const { return target_; }
    // A message about a file of the new set in the words of the target: the new folder's path in
    // `text` made the target's, so the user reads the names they gave.
    std::string inTargetWords(std::string text) const;
    // Flushes the new folder and swaps it in; the earlier folder is removed. Empty on success;
    // on failure the earlier folder is as it was and the new one removed.
    std::string commit();

private:
    void discard();

    std::filesystem::path asked_;
    std::filesystem::path target_;
    std::filesystem::path building_;
    int lock_ = -1;  // the new folder, open and locked
    bool committed_ = false;
};

}  // namespace sonnarius::platform
