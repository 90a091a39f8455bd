#include "tools/command_registry.h"
#include "common/shown_name.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/number_text.h"
#include "launcher/pack/container_plan.h"
#include "launcher/pack/data_pack.h"
#include "launcher/pack/launcher_json.h"
#include "launcher/pack/test_container.h"
#include "launcher/procedure/disk_space.h"
#include "platform/atomic_file.h"
#include "platform/cpu_topology.h"
#include "platform/drive_space.h"
#include "platform/folder_replacement.h"
#include "platform/run_files.h"
#include "platform/hmac_sha256.h"
#include "tools/command_ending.h"
#include "tools/build_tree.h"
#include "tools/writers/container_writer.h"

// sntool pack-container DIR --size GIB: the launcher's test container built from the data pack
// into DIR, with the pack's organ and logic documents beside it, and the fresh key it was built
// with printed last.
namespace {

namespace fs = std::filesystem;
using sonnarius::tool::UsageError;

std::vector<std::uint8_t> readPackFile(const fs::path& file) {
    const std::string bytes = sonnarius::tool::readInputFile(file.string(), sonnarius::pack::kMaxPackFileBytes);
    return {bytes.begin(), bytes.end()};
}

// The folders a build made on the way to DIR, removed again unless the build completes: a build
// that failed or was cancelled leaves everything as a retry accepts it.
class MadeFolders {
public:
    ~MadeFolders() {
        if (kept_) return;
        std::error_code ec;
        for (const fs::path& folder : folders_) fs::remove(folder, ec);  // only when nothing else is in it
    }
    // Folders in the order they are to go: the deepest first.
    void made(const fs::path& folder) { folders_.push_back(folder); }
    void keep() { kept_ = true; }

private:
    std::vector<fs::path> folders_;
    bool kept_ = false;
};

// Whole or not at all; a full disk is named with the file and the system's reason.
void writeDocument(const fs::path& file, const std::string& text) {
    if (const std::string error = sonnarius::platform::writeFileAtomically(file, text); !error.empty())
        throw std::runtime_error(error);
}

// What a build writes into DIR.
const char* const kBuildFiles[] = {sonnarius::pack::kTestContainerName, "organ.json", "logic.json"};

// DIR must be new, empty, or hold what an earlier build wrote (its container and documents, and
// nothing else: the new build replaces the earlier one whole). The folders above it are made.
void checkFolder(const fs::path& folder, double estimatedBytes, MadeFolders& made) {
    std::error_code ec;
    fs::path existing = folder;
    if (fs::exists(folder, ec)) {
        if (!fs::is_directory(folder, ec)) throw std::runtime_error("cannot write " + shownName(folder) + ": Not a directory");
        if (!fs::is_empty(folder, ec) && !fs::exists(folder / sonnarius::pack::kTestContainerName, ec))
            throw std::runtime_error("refusing to write into " + shownName(folder) +
                                     ": the folder is not empty and holds no test container");
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (std::none_of(std::begin(kBuildFiles), std::end(kBuildFiles), [&](const char* f) { return name == f; }))
                throw std::runtime_error("refusing to replace the test container in " + shownName(folder) +
                                         ": it also holds " + shownName(entry.path()) +
                                         ", which is no part of it and would go with it (move it elsewhere first)");
        }
    } else {
        // Every folder made on the way to DIR (DIR itself comes with the finished build).
        existing = fs::absolute(folder, ec).parent_path();
        for (fs::path step = existing.lexically_normal(); !step.empty() && !fs::exists(step, ec);
             step = step.parent_path())
            made.made(step);
        fs::create_directories(existing, ec);
        if (ec) throw std::runtime_error("cannot write " + shownName(folder) + ": " + ec.message());
    }
    // The earlier build stays until the new one is whole: the new one needs room of its own.
    const sonnarius::platform::DriveSpace space = sonnarius::platform::driveSpaceAt(existing);
    if (space.error == 0 && static_cast<double>(space.availableBytes) < estimatedBytes * 1.05)
        throw std::runtime_error("not enough free space in " + shownName(existing) + " for a container of about " +
                                 sonnarius::formatFixed(estimatedBytes / 1e9, 2) + " GB (" +
                                 sonnarius::formatFixed(static_cast<double>(space.availableBytes) / 1e9, 2) +
                                 " GB available)");
}

double plannedBytes(const sonnarius::pack::DataPack& pack, int group, const sonnarius::pack::ContainerPlan& plan,
                    const sonnarius::pack::Snc2Ratios& ratios) {
    const auto assignment = sonnarius::pack::assignContainerEntries(pack, group, plan);
    if (!assignment.error.empty()) throw std::runtime_error(assignment.error);
    double bytes = 4096;
    for (const auto& e : assignment.entries) {
        bytes += e.zeroFilled
                     ? static_cast<double>(e.plainBytes)
                     : sonnarius::pack::estimateEntryBytes(e.frames, ratios[group][e.release ? 1 : 0]);
    }
    return bytes;
}

int runPackContainer(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    std::string sizeText, packText = sonnarius::build_tree::perftestPack, threadsText, quality = "A";
    if (!sonnarius::tool::takeOption(args, "--size", sizeText)) throw UsageError{"--size GIB is required"};
    double sizeGiB = 0;
    if (!sonnarius::tool::parseWholeNumber(sizeText, sizeGiB) || !(sizeGiB > 0) || !(sizeGiB <= 1024))
        throw UsageError{"--size needs a number of GiB above 0 and up to 1024, not \"" + sizeText + "\""};
    sonnarius::tool::takeOption(args, "--pack", packText);
    unsigned threads = sonnarius::platform::usableProcessorCount();
    if (sonnarius::tool::takeOption(args, "--threads", threadsText) &&
        (!sonnarius::tool::parseWholeNumber(threadsText, threads) || threads < 1 || threads > 256))
        throw UsageError{"--threads needs a whole number from 1 to 256, not \"" + threadsText + "\""};
    sonnarius::tool::takeOption(args, "--quality", quality);
    if (quality != "A" && quality != "B") throw UsageError{"--quality is A or B, not \"" + quality + "\""};
    sonnarius::tool::rejectUnknownOptions(args);
    if (args.size() != 1 || args[0].empty()) throw UsageError{"pack-container needs exactly one DIR"};
    if (packText.empty()) throw UsageError{"this build knows no generated pack: give --pack FILE"};
    const fs::path folder = args[0];
    const int group = quality == "B" ? 1 : 0;

    // The pack is an input: no file of the build takes its place, nor does the build replace a
    // folder that holds it.
    sonnarius::platform::noteInput("the data pack of --pack ", packText);
    const std::vector<std::uint8_t> envelope = readPackFile(packText);
    sonnarius::pack::DataPackStore store([&]() { return std::optional<std::span<const std::uint8_t>>(envelope); },
                                         "data pack " + packText);
    std::string error;
    if (!store.ensure(error)) throw std::runtime_error(error);  // it names the file
    const sonnarius::pack::DataPack& pack = *store.pack();
    // The documents must be what the player can read; say so here rather than at its start.
    try {
        sonnarius::pack::parseJsonText(pack.organJson(group));
        sonnarius::pack::parseJsonText(pack.logicJson(group));
    } catch (const std::exception& e) {
        throw std::runtime_error(shownName(packText) + ": " + e.what());
    }

    const sonnarius::pack::Snc2Ratios ratios = sonnarius::pack::estimateSnc2Ratios(pack);
    const sonnarius::pack::ContainerPlan plan = sonnarius::pack::planContainer(pack, group, sizeGiB, ratios);
    // A termination signal cancels the build, which then deletes what it made.
    sonnarius::tool::CommandEnding& ending = sonnarius::tool::commandEnding();
    MadeFolders made;
    const double estimated = plannedBytes(pack, group, plan, ratios);
    checkFolder(folder, estimated, made);
    // Built in a folder of its own beside DIR and swapped in whole: an earlier container and its
    // documents stay as they were until the new ones are complete, whatever ends the build.
    sonnarius::platform::FolderReplacement replacement(folder);
    if (const std::string error = replacement.begin(); !error.empty()) throw std::runtime_error(error);
    try {
        writeDocument(replacement.folder() / "organ.json", pack.organJson(group));
        writeDocument(replacement.folder() / "logic.json", pack.logicJson(group));
    } catch (const std::exception& e) {
        throw std::runtime_error(replacement.inTargetWords(e.what()));
    }

    std::atomic<bool> cancel{false}, finished{false};
    std::jthread watcher([&] {
        while (!finished.load())
            if (ending.wait(std::chrono::milliseconds(100)) != 0) cancel.store(true);
    });
    const fs::path file = folder / sonnarius::pack::kTestContainerName;
    std::cerr << "pack-container: building " << shownName(file) << " (" << sizeText << " GiB planned, "
              << (plan.oneEntryPerSample ? std::string("one entry per sample")
                                         : std::to_string(plan.variantsPerClass) + " variants per class")
              << ", " << threads << " threads)" << std::endl;
    // A line a second at most, and none that repeats the last.
    auto lastReport = std::chrono::steady_clock::now();
    std::string lastText;
    sonnarius::pack::ContainerBuildResult result = sonnarius::pack::writeContainer(
        pack, group, plan, replacement.folder() / sonnarius::pack::kTestContainerName, threads, cancel, [&](double fraction) {
            const auto now = std::chrono::steady_clock::now();
            const std::string text = sonnarius::formatFixed(100.0 * fraction, 0);
            if (text == lastText || (now - lastReport < std::chrono::seconds(1) && fraction < 1.0)) return;
            lastReport = now;
            lastText = text;
            std::cerr << "pack-container: " << text << " %" << std::endl;
        },
        // The room asked before is watched while the container is written: another program's writes
        // stop the build before the drive is full, not when it is. The build lies beside DIR, on
        // the drive of the folder that holds DIR.
        sonnarius::procedure::watchRoom(fs::absolute(folder).lexically_normal().parent_path(),
                                        static_cast<std::uint64_t>(estimated * 1.05), 0, "the container"));
    finished.store(true);
    watcher.join();
    if (!result.ok) {
        sonnarius::wipeBytes(result.contentKey.data(), result.contentKey.size());
        throw std::runtime_error(shownName(file) + ": " + replacement.inTargetWords(result.error));
    }
    if (const std::string error = replacement.commit(); !error.empty()) {
        sonnarius::wipeBytes(result.contentKey.data(), result.contentKey.size());
        throw std::runtime_error(error);
    }
    made.keep();
    const double megabytes = static_cast<double>(result.totalBytes) / 1e6;
    std::cout << "container=" << shownName(file) << "\n"
              << "bytes=" << result.totalBytes << "\n"
              << "entries=" << result.entries << "\n"
              << "directory_entries=" << result.directoryEntries << "\n"
              << "quality_values=" << result.qualityValues << "\n"
              << "seconds=" << sonnarius::formatFixed(result.seconds, 3) << "\n"
              << "mb_per_second=" << sonnarius::formatFixed(megabytes / std::max(result.seconds, 1e-9), 1) << "\n"
              << "threads=" << threads << "\n"
              << "direct_io=" << (result.directIo ? 1 : 0) << "\n"
              << "key=" << sonnarius::writers::toHex(result.contentKey.data(), result.contentKey.size()) << "\n";
    sonnarius::wipeBytes(result.contentKey.data(), result.contentKey.size());
    return 0;
}

const sonnarius::tool::Registration packContainerRegistration{
    "pack-container", "pack-container DIR --size GIB [--pack FILE] [--threads N] [--quality A|B]",
    runPackContainer,
    "build the launcher's encrypted test container from the data pack in a folder and print its key",
    "Writes DIR/SonnariusPerfTest.snorg (an SNORG01 container of coded, encrypted sample entries\n"
    "synthesised from the pack's waveforms under a fresh random key), and the pack's organ.json\n"
    "and logic.json beside it. DIR must be new, empty or hold an earlier build (its container and\n"
    "documents, nothing else), which the new build replaces whole: it is built in a folder beside DIR\n"
    "(\"DIR.sn-XXXXXX.tmp\") and takes DIR's place once complete, so the earlier build stays as it\n"
    "was until then, whatever ends the new one (what a stopped build left beside DIR goes at the\n"
    "next build, which says so). --pack must not lie in DIR.\n"
    "Options:\n"
    "  --size GIB     the container's planned size in GiB (2^30 bytes); when the pack's samples at\n"
    "                 their recorded lengths come to more, samples of one length share entries; when\n"
    "                 they come to less, every sample has its own entry and the file stays smaller\n"
    "  --pack FILE    the data pack (default: the one this build generated)\n"
    "  --threads N    threads that synthesise entries (default: one per processor)\n"
    "  --quality A|B  the pack's sample group (default A; B falls back to A when B is empty)\n"
    "Standard output, once the container is complete, one key=value a line: container, bytes,\n"
    "entries, directory_entries, quality_values, seconds, mb_per_second, threads, direct_io and\n"
    "key, the 64 hex digits the player needs (SONNARIUS_SAMPLE_KEY=KEY SonnariusPerfHost DIR ...\n"
    "container=DIR/SonnariusPerfTest.snorg organjson=DIR/organ.json logicjson=DIR/logic.json).\n"
    "The key is printed nowhere else and stored nowhere. Progress goes to standard error;\n"
    "SIGINT, SIGTERM, SIGHUP, SIGQUIT or another signal that would end it (SIGUSR1, SIGALRM, ...)\n"
    "cancel the build. A build that fails or is cancelled removes\n"
    "what it made (the unfinished build, the folders it made on the way to DIR; exit code 1) and\n"
    "leaves an earlier build in DIR as it was, so that it can be started again as it was."};

}  // namespace
