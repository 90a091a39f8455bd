#include "tools/command_registry.h"
#include "common/shown_name.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "platform/random_bytes.h"
#include "player/organ/organ_project.h"
#include "player/samples/riff_layout.h"
#include "player/samples/sample_key.h"
#include "tools/command_ending.h"
#include "tools/demo/demo_organ.h"
#include "tools/demo/demo_organ_plan.h"
#include "tools/demo/demo_piece.h"
#include "tools/writers/sample_pack.h"
#include "tools/writers/wax_writer.h"
#include "platform/atomic_file.h"
#include "platform/drive_space.h"
#include "platform/folder_replacement.h"
#include "platform/run_files.h"
#include "platform/system_error.h"

// sntool make-organ DIR [--ranks N] [--seconds S] [--release S] [--rate HZ]: writes the demo organ
// (organ.json, logic.json, its samples, demo.mid and its stop script) into DIR. Longer main
// recordings (--seconds) span many pages, so they stream.
namespace {

namespace fs = std::filesystem;
using sonnarius::tool::UsageError;

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);  // digits and a point only
    return text;
}

// The names at the top of a demo organ written before: its documents, piece and script, its
// container, its noises and the first folder of every rank's sample path.
std::set<std::string> demoOrganNames(const fs::path& folder) {
    std::set<std::string> names = {"organ.json", "logic.json", "demo.mid", sonnarius::demo::kDemoStopScriptName,
                                   "organ.snorg", "noises"};
    try {
        const sonnarius::organ::Organ organ = sonnarius::organ::loadOrganProject((folder / "organ.json").string());
        for (const auto& [id, rank] : organ.ranks) {
            const fs::path path(rank.samplePath);
            if (!path.empty() && !path.is_absolute()) names.insert(path.begin()->string());
        }
    } catch (const std::exception&) {
        // An organ that cannot be read holds nothing beyond the fixed names.
    }
    return names;
}

// The folder must be new, empty or a demo organ written before, and its disk must hold the organ:
// all of it is checked before the first byte is written. The new organ replaces the earlier one
// whole, so a folder that holds anything else as well (a recording put there) is refused: that
// would go with the earlier organ.
void checkTarget(const fs::path& folder, std::uint64_t needed) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot write " + shownName(folder) + ": " + ec.message());
    fs::path existing = folder;
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw std::runtime_error("cannot write " + shownName(folder) + ": Not a directory");
        const bool empty = fs::is_empty(folder, ec);
        if (ec) throw std::runtime_error("cannot read " + shownName(folder) + ": " + ec.message());
        if (!empty && !sonnarius::demo::holdsDemoOrgan(folder))
            throw std::runtime_error("refusing to write into " + shownName(folder) +
                                     ": the folder is not empty and holds no demo organ");
        const std::set<std::string> organ = demoOrganNames(folder);
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (organ.count(name) == 0)
                throw std::runtime_error("refusing to replace the demo organ in " + shownName(folder) + ": it also holds " +
                                         shownName(entry.path()) +
                                         ", which is no part of it and would go with it (move it elsewhere first)");
        }
    } else {
        // The nearest folder that exists is the one whose disk will hold the organ.
        existing = fs::absolute(folder, ec).parent_path();
        while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.root_path())
            existing = existing.parent_path();
    }
    const sonnarius::platform::DriveSpace space = sonnarius::platform::driveSpaceAt(existing);
    if (space.error != 0)
        throw std::runtime_error("cannot check free space at " + shownName(existing) + ": " +
                                 sonnarius::platform::systemErrorWords(space.error));
    // The earlier organ stays until the new one is whole: the new one needs room of its own.
    if (space.availableBytes < needed)
        throw std::runtime_error("not enough free space for the demo organ at " + shownName(existing) +
                                 ": it needs about " + megabytes(needed) + ", " + megabytes(space.availableBytes) +
                                 " are available");
    // The folder the organ is built in lies beside DIR: the folders above it are made.
    const fs::path parent = fs::absolute(folder, ec).parent_path();
    fs::create_directories(parent, ec);
    if (ec) throw std::runtime_error("cannot write " + shownName(folder) + ": " + ec.message());
}

std::vector<fs::path> wavFilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file() && item.path().extension() == ".wav") files.push_back(item.path());
    std::sort(files.begin(), files.end());
    return files;
}

void writeAll(const fs::path& file, const std::string& bytes) {
    // Whole or not at all, never into a FIFO or a device in its place.
    if (const std::string error = sonnarius::platform::writeFileAtomically(file, bytes); !error.empty())
        throw std::runtime_error(error);
}

// Fresh random bytes: files meant for use never share a nonce under one key.
template <std::size_t N>
std::array<std::uint8_t, N> randomNonce() {
    std::array<std::uint8_t, N> nonce{};
    if (!sonnarius::randomBytes(nonce.data(), nonce.size())) throw std::runtime_error("no random bytes for a nonce");
    return nonce;
}

// Every recording as a WAX v2 file beside its path (".wax"), organ.json naming those.
void convertToWax(const fs::path& folder, const sonnarius::samples::SampleKeyBytes& key, unsigned rate,
                  const std::function<void()>& checkpoint) {
    const auto files = wavFilesUnder(folder);
    std::size_t done = 0;
    for (const fs::path& wav : files) {
        checkpoint();
        const std::string bytes = sonnarius::tool::readInputFile(wav.string(), sonnarius::samples::kMaxRiffFileBytes);
        // The WAV's own chunks go along: a pipe's or a noise's loops and pitch stay its own.
        sonnarius::writers::WaxSpec spec;
        try {
            spec = sonnarius::writers::waxSpecOfWav(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot convert " + shownName(wav) + " to WAX: " + e.what());
        }
        spec.key = key;
        spec.nonceBase = randomNonce<8>();
        spec.rate = rate;
        fs::path wax = wav;
        sonnarius::writers::writeWax(wax.replace_extension(".wax"), spec);
        fs::remove(wav);
        if (++done % 100 == 0 || done == files.size())
            std::cerr << "make-organ: " << done << "/" << files.size() << " WAX files written" << std::endl;
    }
    std::string document = sonnarius::organ::readOrganDocument(folder / "organ.json");
    for (std::size_t at = document.find(".wav\""); at != std::string::npos; at = document.find(".wav\"", at))
        document.replace(at, 4, ".wax");
    writeAll(folder / "organ.json", document);
}

// Every recording as a coded entry of organ.snorg (named by its path under the folder, which is
// the container's base folder), the WAV files removed.
void packIntoContainer(const fs::path& folder, const sonnarius::samples::SampleKeyBytes& key,
                       const std::function<void()>& checkpoint) {
    const auto files = wavFilesUnder(folder);
    std::size_t done = 0;
    sonnarius::writers::packSampleFolder(
        folder, key, folder / "organ.snorg", true, [] { return randomNonce<12>(); },
        [&](const std::string&) {
            checkpoint();
            if (++done % 100 == 0 || done == files.size())
                std::cerr << "make-organ: " << done << "/" << files.size() << " entries coded" << std::endl;
        });
    for (const fs::path& wav : files) fs::remove(wav);
}

int runMakeOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    sonnarius::demo::DemoOrganOptions options;
    std::string ranks, seconds, release, rate, form = "wav", keyText;
    sonnarius::tool::takeOption(args, "--form", form);
    if (form != "wav" && form != "wax" && form != "container") throw UsageError{"--form is wav, wax or container"};
    const bool hasKey = sonnarius::tool::takeOption(args, "--key", keyText);
    if (form != "wav" && !hasKey) throw UsageError{"--form " + form + " needs --key HEX64"};
    if (form == "wav" && hasKey) throw UsageError{"--key is for --form wax or container"};
    const auto key = hasKey ? sonnarius::samples::parseSampleKey(keyText) : sonnarius::samples::SampleKeyBytes{};
    if (sonnarius::tool::takeOption(args, "--ranks", ranks)) {
        if (!sonnarius::tool::parseWholeNumber(ranks, options.ranks) || options.ranks < 1)
            throw UsageError{"--ranks needs a whole number of ranks from 1, not \"" + ranks + "\""};
    }
    if (sonnarius::tool::takeOption(args, "--seconds", seconds)) {
        if (!sonnarius::tool::parseWholeNumber(seconds, options.mainSeconds) || !(options.mainSeconds >= 0.1) ||
            !(options.mainSeconds <= 60)) {
            throw UsageError{"--seconds needs a number from 0.1 to 60"};
        }
    }
    if (sonnarius::tool::takeOption(args, "--release", release)) {
        if (!sonnarius::tool::parseWholeNumber(release, options.releaseSeconds) || !(options.releaseSeconds >= 0.1) ||
            !(options.releaseSeconds <= 10)) {
            throw UsageError{"--release needs a number from 0.1 to 10"};
        }
        // Tails that die away over their length, as a reverberant room's do.
        options.releaseDecaySeconds = options.releaseSeconds / 4;
    }
    if (sonnarius::tool::takeOption(args, "--rate", rate)) {
        // The rates organs are recorded at; a JACK server most often runs at 48 kHz.
        if (rate != "44100" && rate != "48000") throw UsageError{"--rate is 44100 or 48000, not \"" + rate + "\""};
        options.sampleRate = rate == "44100" ? 44100u : 48000u;
    }
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') throw UsageError{"unknown option " + arg};
    }
    if (args.size() != 1) throw UsageError{"make-organ needs exactly one DIR"};
    if (args[0].empty()) throw UsageError{"DIR must not be empty"};
    const fs::path folder = args[0];
    // The folder is this command's output: what it reads there (the earlier organ, to check it) is
    // no input of the build.
    sonnarius::platform::noteOutput(folder);
    // The encrypted forms are made from the WAV files, so for a while both lie on the disk.
    const std::uint64_t estimate = sonnarius::demo::estimateDemoOrganBytes(options);
    checkTarget(folder, form == "wav" ? estimate : 2 * estimate);
    // Built in a folder of its own beside DIR and swapped in whole: an earlier organ in DIR stays
    // as it was until the new one is complete, and a reader never finds a mix of the two.
    sonnarius::platform::FolderReplacement replacement(folder);
    if (const std::string error = replacement.begin(); !error.empty()) throw std::runtime_error(error);
    const fs::path building = replacement.folder();
    // A termination signal stops the build between two recordings; the folder it was built in goes
    // with `replacement`, and an earlier organ in DIR stays as it was.
    const std::function<void()> checkpoint = [&folder] {
        sonnarius::tool::stopIfEnding(shownName(folder) + " was not written");
    };
    try {
        sonnarius::demo::writeDemoOrgan(
            building, options,
            [](int done, int all, std::uint64_t bytes) {
                std::cerr << "make-organ: " << done << "/" << all << " ranks written, " << megabytes(bytes) << std::endl;
            },
            checkpoint);
        const std::vector<std::uint8_t> piece = sonnarius::demo::demoPieceSmf();
        writeAll(building / "demo.mid", std::string(piece.begin(), piece.end()));
        writeAll(building / sonnarius::demo::kDemoStopScriptName,
                 sonnarius::demo::demoStopScript(sonnarius::demo::makeDemoOrganPlan(options)));
        if (form == "wax") convertToWax(building, key, options.sampleRate, checkpoint);
        if (form == "container") packIntoContainer(building, key, checkpoint);
        checkpoint();
    } catch (const sonnarius::tool::CommandEnded&) {
        throw;
    } catch (const std::exception& e) {
        // Named as the user named the folder: the organ is built under another name beside it.
        throw std::runtime_error(replacement.inTargetWords(e.what()));
    }
    if (const std::string error = replacement.commit(); !error.empty()) throw std::runtime_error(error);
    std::cout << "demo organ written to " << shownName(folder) << " at " << options.sampleRate << " Hz"
              << (form == "wax"         ? " (WAX v2 samples)"
                  : form == "container" ? " (samples in organ.snorg)"
                                        : "")
              << "\n";
    return 0;
}

const sonnarius::tool::Registration makeOrganRegistration{
    "make-organ",
    "make-organ DIR [--ranks N] [--seconds S] [--release S] [--rate 44100|48000] [--form wav|wax|container --key HEX64]",
    runMakeOrgan,
    "write the demo organ (organ.json, logic.json, its WAV samples, demo.mid and its stop script) into a folder",
    "Options:\n"
    "  --ranks N     ranks to write (default 6, the standard disposition; more repeat it with new\n"
    "                ids); the organ must fit the free space of the disk it is written to\n"
    "  --seconds S   length of every main recording, 0.1 to 60 (default 0.25); longer ones stream\n"
    "  --release S   length of R0, the release after a long hold, 0.1 to 10 (default 1); R2, after a\n"
    "                medium hold (from about 250 ms), is three quarters and R1, after a short note\n"
    "                (under about 150 ms), half as long; each dies away over its length\n"
    "  --rate HZ     the recordings' sample rate, 44100 or 48000 (default 48000, the rate a JACK\n"
    "                server most often runs at; the player plays at the organ's rate)\n"
    "  --form F      wav (default): plain PCM24 WAV files;\n"
    "                wax: every sample a WAX v2 file (AES-256-GCM per block) beside its path, .wax;\n"
    "                container: every sample a coded entry of DIR/organ.snorg (SNORG01, base folder DIR)\n"
    "  --key HEX64   the sample key of --form wax or container: 64 hexadecimal digits\n\n"
    "Try the encrypted forms with stream-sim: --sampleformat wax --key K, or\n"
    "--container DIR/organ.snorg --key K (both with --organ DIR/organ.json --sample-root DIR).\n\n"
    "Besides its ranks the organ has a Glockenspiel on the Great (struck bars, silenced by a damper\n"
    "when the key is let go), a tremulant on the Swell's Gedackt 8' (its pipes recorded again with the\n"
    "tremulant running; the main window's \"Tremulant\" button switches it), and a wind model (a small\n"
    "reservoir, one chest per division) and pipe attraction (its reeds sound a little sharp) that\n"
    "the tuning window's wind and attraction sliders scale.\n\n"
    "Beside demo.mid goes demo-stops.txt, its registration as a render script (every stop drawn):\n"
    "  sntool render DIR/organ.json --sample-root DIR --logic DIR/logic.json\n"
    "      --script DIR/demo-stops.txt --midi DIR/demo.mid midimap=1:2,2:3,3:1 --out demo.wav\n"
    "demo.mid plays chords on MIDI channel 1, a melody on 2 and a bass line on 3; midimap=1:2,2:3,3:1\n"
    "(in the player too) routes them to the Great, the Swell and the Pedal.\n\n"
    "DIR must be new, empty or hold a demo organ written before (and nothing else), which it\n"
    "replaces whole: the new\n"
    "organ is built in a folder beside DIR (\"DIR.sn-XXXXXX.tmp\") and takes DIR's place once\n"
    "complete, so the earlier organ stays as it was until then, also when the build fails or is\n"
    "stopped: a termination signal (Ctrl-C, SIGTERM, ...) ends it between two recordings, removing\n"
    "that folder (exit code 1), and what a killed build left beside DIR goes at the next build, which\n"
    "says so.\n"
    "Progress (ranks written, MB) goes to standard error.\n"};

}  // namespace
