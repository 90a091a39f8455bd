#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// The start's check of every output a run names (a report, a device list, a recording, a table, a
// profile a script saves, a folder an organ is built in, the folder a series writes): refused
// before the run's work for every reason its write could refuse it at the end, in the words that
// write would say, so that a test of forty minutes is never lost for a target it could not take.
// The check takes the write's own first steps (the same functions of the output layer:
// beginReplacement, openStreamTarget, FolderReplacement::begin) and undoes what they made, so the
// two cannot drift apart. What a drive that fills meanwhile, or a file put in the place later,
// does is seen only by the write. Main thread, before the work; the output layer
// (platform/run_files.h) installed, with the run's inputs noted.
namespace sonnarius::platform {

// How the run will write the output, which decides what may stand in its place.
enum class OutputWay {
    // Replaced whole (writeFileAtomically, StreamedAtomicFile, replaceFilesTogether): a regular
    // file or nothing, through links, in a folder that takes a new file.
    file,
    // The same, or a FIFO with a reader or a terminal written as it is (writeFileOrStream).
    fileOrStream,
    // The same, or a FIFO with a reader or any device written as it is (a recording).
    fileOrDevice,
    // A folder built beside and swapped in whole (FolderReplacement).
    folder,
    // Files of the run's own written into a folder that is there (or that the writer makes).
    filesInFolder,
};

struct OutputTarget {
    OutputWay way = OutputWay::file;
    // The keeper of the kept file the output may be (OutputOptions::keeper); empty for none.
    std::string_view keeper = {};
    // The writer makes the folders of the path that are not there; the check makes them now.
    bool makesFolders = false;
};

// Why the run's write of `target` would refuse it, naming it ("cannot replace adir: it is a
// folder, not a regular file", "cannot write fifo: no program reads this FIFO", "cannot create a
// temporary file beside x/r.txt: the folder x does not exist", "cannot write r.txt: it is the
// organ project ..., which this run reads"); empty when it would take it. A FIFO with a reader or
// a device that a way writes as it is stays open, held for the write (RunFiles::holdOutput), so
// that its reader does not see its input end before the run writes.
std::string outputRefusal(const std::filesystem::path& target, const OutputTarget& how = {});

}  // namespace sonnarius::platform
