/*
 * Tells which of a run's input files a target path is, if it is one. Files are compared by device
 * and inode, so another spelling, a symbolic link or a hard link to the same file still matches.
 * The listed inputs are tried first, then the organ's pipe recordings, then the noise samples when
 * the project text is given; the first match is returned.
 */
#include "player/organ/run_inputs.h"

#include <sys/stat.h>

#include <algorithm>

#include "player/organ/noise_config.h"
#include "player/organ/organ_sample_path.h"

namespace sonnarius::organ {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;
};

// stat follows symbolic links, so a link gets the id of the file it points to. A failure of any
// sort means no id, and so no match.
std::optional<FileId> fileIdOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool isFile(const FileId& id, const std::filesystem::path& path) {
    const std::optional<FileId> other = fileIdOf(path);
    return other && other->device == id.device && other->inode == id.inode;
}

std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The noise samples the project names, as the noise engine finds them under the root; a
// reference it would refuse (absolute, outside the root) is passed over here.
std::vector<std::filesystem::path> noiseSamples(const std::string& projectText, const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    // Spares a project without noise sections the parsing below.
    if (!hasNoiseSections(projectText)) return files;
    NoiseConfig config;
    try {
        loadNoiseConfig(config, projectText);
    } catch (const std::exception&) {
        return files;  // the loader names the fault
    }
    for (const NoiseAsset& asset : config.assets) {
        for (const std::string& candidate : asset.candidates) {
            const std::filesystem::path name(forwardSlashes(candidate));
            // Joining an absolute name would drop the root. A colon anywhere is refused, which
            // covers drive names that Linux would take as plain text.
            if (name.is_absolute() || name.has_root_name() || candidate.find(':') != std::string::npos) continue;
            // Each remaining candidate is listed whether or not it exists; isFile later turns down
            // those that cannot be found.
            files.push_back(root / forwardSlashes(asset.relativeToSampleRoot) / name);
        }
    }
    return files;
}

}  // namespace

std::optional<RunInput> inputAt(const std::filesystem::path& target, const std::vector<RunInput>& inputs,
                                const Organ& organ, const std::filesystem::path& sampleRoot,
                                const std::string* projectText) {
    const std::optional<FileId> id = fileIdOf(target);
    // A target that does not exist yet cannot be one of the inputs, so the walk is spared.
    if (!id) return std::nullopt;
    for (const RunInput& input : inputs)
        if (!input.path.empty() && isFile(*id, input.path)) return input;
    const std::string recording = "the organ's recording ";
    for (const auto& [rankId, rank] : organ.ranks) {
        for (const auto& [note, pipe] : rank.pipes) {
            for (const auto& [layer, files] : pipe.layers) {
                for (const auto& [perspective, file] : files) {
                    std::optional<std::filesystem::path> path;
                    try {
                        path = resolveOrganSamplePath(sampleRoot, rank, note, perspective, layer);
                    } catch (const std::exception&) {
                        // One bad reference must not end the search, since a later recording may
                        // still be the target.
                        continue;  // the loader names a reference outside the root
                    }
                    if (path && isFile(*id, *path)) return RunInput{recording, *path};
                }
            }
        }
    }
    if (projectText != nullptr)
        for (const std::filesystem::path& noise : noiseSamples(*projectText, sampleRoot))
            if (isFile(*id, noise)) return RunInput{recording, noise};
    return std::nullopt;
}

// The organ is held by reference and the project text by pointer, so both must outlive this
// object; the root is copied. Each query walks the recordings again, with an empty input list so
// that only recordings can match.
RecordingsAreInputs::RecordingsAreInputs(const Organ& organ, const std::filesystem::path& sampleRoot,
                                         const std::string* projectText)
    : finder_([&organ, root = sampleRoot, projectText](const std::filesystem::path& target) {
          return inputAt(target, {}, organ, root, projectText);
      }) {}

}  // namespace sonnarius::organ
