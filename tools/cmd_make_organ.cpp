#include "tools/command_registry.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "tools/demo/demo_organ.h"

// sntool make-organ DIR [--ranks N] [--seconds S]: writes the demo organ (organ.json and its
// samples) into DIR. Longer main recordings (--seconds) span many pages, so they stream.
namespace {

namespace fs = std::filesystem;
using sonnarius::tool::UsageError;

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);  // digits and a point only
    return text;
}

// The folder must be new, empty or a demo organ written before, and its disk must hold the organ:
// all of it is checked before the first byte is written.
void checkTarget(const fs::path& folder, std::uint64_t needed) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot write " + folder.string() + ": " + ec.message());
    fs::path existing = folder;
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw std::runtime_error("cannot write " + folder.string() + ": Not a directory");
        const bool empty = fs::is_empty(folder, ec);
        if (ec) throw std::runtime_error("cannot read " + folder.string() + ": " + ec.message());
        if (!empty && !sonnarius::demo::holdsDemoOrgan(folder))
            throw std::runtime_error("refusing to write into " + folder.string() +
                                     ": the folder is not empty and holds no demo organ");
    } else {
        // The nearest folder that exists is the one whose disk will hold the organ.
        existing = fs::absolute(folder, ec).parent_path();
        while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.root_path())
            existing = existing.parent_path();
    }
    const fs::space_info space = fs::space(existing, ec);
    if (ec) throw std::runtime_error("cannot check free space at " + existing.string() + ": " + ec.message());
    if (space.available < needed)
        throw std::runtime_error("not enough free space for the demo organ at " + existing.string() + ": it needs about " +
                                 megabytes(needed) + ", " + megabytes(space.available) + " are available");
}

int runMakeOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    sonnarius::demo::DemoOrganOptions options;
    std::string ranks, seconds;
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
    for (const std::string& arg : args) {
        if (!arg.empty() && arg[0] == '-') throw UsageError{"unknown option " + arg};
    }
    if (args.size() != 1) throw UsageError{"make-organ needs exactly one DIR"};
    if (args[0].empty()) throw UsageError{"DIR must not be empty"};
    const fs::path folder = args[0];
    checkTarget(folder, sonnarius::demo::estimateDemoOrganBytes(options));
    sonnarius::demo::writeDemoOrgan(folder, options, [](int done, int all, std::uint64_t bytes) {
        std::cerr << "make-organ: " << done << "/" << all << " ranks written, " << megabytes(bytes) << std::endl;
    });
    std::cout << "demo organ written to " << folder.string() << "\n";
    return 0;
}

const sonnarius::tool::Registration reg{
    "make-organ", "make-organ DIR [--ranks N] [--seconds S]", runMakeOrgan,
    "write the demo organ (organ.json, logic.json and its WAV samples) into a folder",
    "Options:\n"
    "  --ranks N     ranks to write (default 6, the standard disposition; more repeat it with new\n"
    "                ids); the organ must fit the free space of the disk it is written to\n"
    "  --seconds S   length of every main recording, 0.1 to 60 (default 0.25); longer ones stream\n\n"
    "DIR must be new, empty or hold a demo organ written before (it is written over). Progress\n"
    "(ranks written, MB) goes to standard error.\n"};

}  // namespace
