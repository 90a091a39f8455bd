/*
 * Fetches the embedded resources through their callables, writes the player and the test piece to
 * disk, and checks the whole set for a self-check report. Extraction settles the two target paths
 * in the settings, makes the folder, then writes the files, stopping at the first failure. The
 * self-check loads the pack and lists its figures first, then runs the same extraction in a
 * scratch folder, so it exercises the code a real test uses. Failures travel as text in an error
 * string.
 */
#include "launcher/procedure/embedded_artifacts.h"
#include "common/shown_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "common/number_text.h"
#include "launcher/pack/container_plan.h"
#include "launcher/procedure/host_launch.h"
#include "launcher/procedure/host_text.h"
#include "launcher/procedure/work_folder.h"
#include "platform/atomic_file.h"
#include "platform/output_failures.h"
#include "platform/system_error.h"

namespace sonnarius::procedure {

namespace fs = std::filesystem;

bool resourcesPresent(const EmbeddedArtifacts& artifacts) {
    // A resource can be unset, or set and still yield nothing, so it is tested before it is
    // called.
    for (const pack::PackResource* r : {&artifacts.pack, &artifacts.host, &artifacts.piece})
        if (!*r || !(*r)()) return false;
    return true;
}

bool writeResourceFile(const pack::PackResource& resource, const fs::path& path, bool executable, std::string& error) {
    // An unset resource and one that yields nothing both end as nullopt, so one test covers the
    // two.
    const auto bytes = resource ? resource() : std::nullopt;
    if (!bytes) {
        error = "resource missing";
        return false;
    }
    // Written whole under a temporary name and moved in place: a link someone left in the folder
    // is replaced, never followed; the program is executable by its owner only.
    const platform::OutputOptions options{
        executable ? platform::NewFileAccess::OwnerProgram : platform::NewFileAccess::OwnerOnly, {}, 0, true};
    // The view copies nothing: `bytes` has to stay alive until the write below is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    error = platform::writeFileAtomically(path, text, options);
    return error.empty();
}

// Only composes paths and touches no disk, so it can run before the folder or the files exist.
void nameArtifacts(EngineSettings& settings) {
    const fs::path folder(settings.workFolder);
    settings.hostProgram = (folder / kHostProgramName).string();
    settings.midiFile = (folder / kPieceFileName).string();
}

bool extractArtifacts(EngineSettings& settings, const EmbeddedArtifacts& artifacts, std::string& error) {
    const fs::path folder(settings.workFolder);
    nameArtifacts(settings);
    std::error_code ec;
    // A folder that is already there is no error, so extraction can be repeated into the same one.
    fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the folder " + shownName(folder) + ": " + ec.message();
        return false;
    }
    // The host goes first: if it fails, the piece is not tried and `error` keeps the host's
    // reason. If only the piece fails, the host file stays in the folder.
    return writeResourceFile(artifacts.host, settings.hostProgram, true, error) &&
           writeResourceFile(artifacts.piece, settings.midiFile, false, error);
}

std::pair<std::uint64_t, std::uint64_t> countQualityValues(const std::vector<pack::PackSample>& samples) {
    std::pair<std::uint64_t, std::uint64_t> counts{0, 0};
    for (const pack::PackSample& s : samples) {
        // The two counts are independent: qualities of -199, -70.5, -66 and NaN give (3, 2), since
        // -199 is finite but outside the open lower bound, and NaN is in neither.
        if (std::isfinite(s.quality)) ++counts.first;
        if (s.quality > -199.0f && s.quality <= -66.0f) ++counts.second;
    }
    return counts;
}

namespace {

std::uint64_t fileBytes(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read shows as the largest 64-bit number, which sets it apart from the
    // "0" reported when nothing was extracted.
    return ec ? UINT64_MAX : size;
}

}  // namespace

int checkEmbedded(SelfCheckReport& report, const EmbeddedArtifacts& artifacts, pack::DataPackStore& store,
                  std::string& failure) {
    const fs::path& reportPath = report.path();
    const auto line = [&report](const std::string& key, const std::string& value) { report.line(key, value); };
    bool passed = false;
    const bool present = resourcesPresent(artifacts);
    line("embedded", present ? "1" : "0");
    std::string error;
    if (!present) failure = "this build lacks its embedded player, test piece or data pack";
    // Without the resources neither branch runs: the report then holds only the embedded=0 line,
    // and is still saved below.
    if (present && !store.ensure(error)) {
        line("pack_error", error);
        failure = "the embedded data pack: " + error;
    } else if (present) {
        const pack::DataPack& p = *store.pack();
        const pack::PackGroup& a = p.groups[0];
        const pack::PackGroup& b = p.groups[1];
        std::uint64_t releases = 0;
        for (const pack::PackSample& s : a.samples) releases += s.release ? 1 : 0;
        line("samples", std::to_string(a.samples.size()));
        line("releases", std::to_string(releases));
        line("organ_json_bytes", std::to_string(a.organText.size()));
        line("logic_json_bytes", std::to_string(a.logicText.size()));
        line("samples_b", std::to_string(b.samples.size()));
        line("organ_json_b_bytes", std::to_string(b.organText.size()));
        const pack::Snc2Ratios ratios = pack::estimateSnc2Ratios(p);
        line("ratio_a", formatFixed(ratios[0][0], 6) + "," + formatFixed(ratios[0][1], 6));
        line("ratio_b", formatFixed(ratios[1][0], 6) + "," + formatFixed(ratios[1][1], 6));
        const auto qa = countQualityValues(a.samples);
        const auto qb = countQualityValues(b.samples);
        line("quality_a", std::to_string(qa.first) + "," + std::to_string(qa.second));
        line("quality_b", std::to_string(qb.first) + "," + std::to_string(qb.second));
        // A fresh folder of our own beside the report, so that removing it afterwards can never
        // take a folder of the user's with it; marked and locked as a work folder is, so that what
        // a check killed outright left goes at the next start that sweeps here (stopped_tests.h).
        const fs::path parent = reportPath.parent_path();
        EngineSettings scratch;
        platform::FileLock lock;
        std::string extractError;
        // A report given as a bare file name such as "report.txt" has no parent path, so the
        // current folder is used. An empty result means that no folder was made.
        const fs::path folder =
            makeWorkFolder(parent.empty() ? fs::path(".") : parent, lock, extractError, WorkFolderKind::selfCheck);
        scratch.workFolder = folder.string();
        const bool made = !folder.empty();
        // Extraction is skipped without a folder, as an empty work folder would turn both file
        // names into paths relative to the current one. Whichever step fails leaves its reason in
        // `extractError`.
        const bool extracted = made && extractArtifacts(scratch, artifacts, extractError);
        line("host_bytes", extracted ? std::to_string(fileBytes(scratch.hostProgram)) : "0");
        line("midi_bytes", extracted ? std::to_string(fileBytes(scratch.midiFile)) : "0");
        if (!extracted) {
            line("extract_error", extractError);
            failure = "the embedded player and piece could not be written out: " + extractError;
        }
        // The lock goes after the folder, so that no sweep takes the folder meanwhile.
        std::error_code ec;
        if (made) removeWorkFolder(folder);
        // Looks at the disk instead of trusting the removal, without following a link. A folder
        // that was never made reads as removed, and a leftover one is reported but does not fail
        // the check.
        line("removed", made && fs::exists(fs::symlink_status(folder, ec)) ? "0" : "1");
        lock.release();
        passed = extracted;
    }
    // The report replaces an earlier one whole; one that cannot be written is said and fails the
    // check.
    if (!platform::reportIfFailed("self-check report", reportPath, report.save(passed)).empty()) {
        failure.clear();
        return 1;
    }
    return passed ? 0 : 1;
}

}  // namespace sonnarius::procedure
