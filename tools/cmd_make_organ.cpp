#include "tools/command_registry.h"

#include <iostream>
#include <string>

#include "tools/demo/demo_organ.h"

// sntool make-organ DIR [--ranks N] [--seconds S]: writes the demo organ (organ.json and its
// samples) into DIR. Longer main recordings (--seconds) span many pages, so they stream.
namespace {
int runMakeOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    sonnarius::demo::DemoOrganOptions options;
    std::string ranks, seconds;
    if (sonnarius::tool::takeOption(args, "--ranks", ranks)) {
        if (!sonnarius::tool::parseWholeNumber(ranks, options.ranks) || options.ranks < 1 || options.ranks > 10000) {
            throw sonnarius::tool::UsageError{"--ranks needs a number from 1 to 10000"};
        }
    }
    if (sonnarius::tool::takeOption(args, "--seconds", seconds)) {
        if (!sonnarius::tool::parseWholeNumber(seconds, options.mainSeconds) || !(options.mainSeconds >= 0.1) ||
            !(options.mainSeconds <= 60)) {
            throw sonnarius::tool::UsageError{"--seconds needs a number from 0.1 to 60"};
        }
    }
    if (args.size() != 1) throw sonnarius::tool::UsageError{"make-organ needs exactly one DIR"};
    sonnarius::demo::writeDemoOrgan(args[0], options);
    std::cout << "demo organ written to " << args[0] << "\n";
    return 0;
}
const sonnarius::tool::Registration reg{"make-organ", "make-organ DIR [--ranks N] [--seconds S]", runMakeOrgan};
}  // namespace
