#include "tools/command_registry.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "common/installed.h"
#include "player/loading/sample_loading.h"
#include "player/pages/page_cache.h"
#include "player/samples/sample_reading.h"

namespace sonnarius::tool {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> all;
    return all;
}

bool takeOption(Args& args, const std::string& flag, std::string& value) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    if (it + 1 == args.end()) throw UsageError{flag + " needs a value"};
    value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

bool takeSwitch(Args& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

}  // namespace sonnarius::tool

namespace {
void printUsage() {
    std::cerr << "usage: sntool COMMAND [ARGS]\n";
    for (const auto& [name, cmd] : sonnarius::tool::commands()) std::cerr << "  sntool " << cmd.usage << "\n";
}
}  // namespace

int main(int argc, char** argv) {
    using namespace sonnarius::tool;
    if (argc < 2) {
        printUsage();
        return 2;
    }
    auto it = commands().find(argv[1]);
    if (it == commands().end()) {
        std::cerr << "sntool: unknown command " << argv[1] << "\n";
        printUsage();
        return 2;
    }
    Args args(argv + 2, argv + argc);
    // The player's state, lower layers first: the sample readers, then the page cache (whose
    // service reads samples), then sample loading (which wires its Source data provider into the
    // page cache when a command installs the sample source hooks). They go in reverse order: the
    // page cache's installation stops its service threads before anything they read is gone.
    sonnarius::samples::SampleReading sampleReading;
    const sonnarius::Installed<sonnarius::samples::SampleReading> installedSampleReading(sampleReading);
    sonnarius::snstream::PageCache pageCache;
    const sonnarius::snstream::PageCacheInstallation installedPageCache(pageCache);
    sonnarius::loading::SampleLoading sampleLoading;
    const sonnarius::Installed<sonnarius::loading::SampleLoading> installedSampleLoading(sampleLoading);
    try {
        return it->second.run(args);
    } catch (const UsageError& e) {
        std::cerr << e.message << "\nusage: sntool " << it->second.usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
