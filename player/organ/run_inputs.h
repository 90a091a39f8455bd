#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_files.h"
#include "player/organ/organ.h"

// What a run reads, so that nothing it writes (a recording, a rendered file, a saved profile)
// takes the place of one of its inputs: the documents and files named on its command line, and
// every recording its organ loads under the sample root. Files are compared by identity (device
// and inode, links followed), so another name or a link of an input is that input.
namespace sonnarius::organ {

// One input by what it is and where: {"the MIDI file (midibench=)", "/x/demo.mid"}.
using RunInput = platform::RunInput;

// The input that `target` is: one of `inputs`, else a recording of `organ` under `sampleRoot`
// (every layer of every pipe, and every noise sample the project text names when it is given),
// with `what` "the organ's recording". Nothing when `target` does not exist (every input
// does: a new file is none of them); an input that is not there is passed over. Looks at each
// file with stat only, so a check before loading costs one look per recording, and none when the
// target is a new file.
std::optional<RunInput> inputAt(const std::filesystem::path& target, const std::vector<RunInput>& inputs,
                                const Organ& organ, const std::filesystem::path& sampleRoot,
                                const std::string* projectText = nullptr);

// The organ's recordings under `sampleRoot` (its noise samples too when the project text is given)
// as inputs of the run for the output layer (platform/run_files.h), for the object's lifetime:
// nothing the run writes takes their place. The organ and the text must outlive it.
class RecordingsAreInputs {
public:
    RecordingsAreInputs(const Organ& organ, const std::filesystem::path& sampleRoot,
                        const std::string* projectText = nullptr);

private:
    platform::InputFinder finder_;
};

}  // namespace sonnarius::organ
