#include "tools/command_registry.h"

#include <charconv>
#include <iostream>
#include <string>

#include "tools/demo/demo_organ.h"

// sntool make-organ DIR [--ranks N]: writes the demo organ (organ.json and its samples) into DIR.
namespace {
int runMakeOrgan(const sonnarius::tool::Args& arguments) {
    sonnarius::tool::Args args = arguments;
    sonnarius::demo::DemoOrganOptions options;
    std::string ranks;
    if (sonnarius::tool::takeOption(args, "--ranks", ranks)) {
        auto [end, ec] = std::from_chars(ranks.data(), ranks.data() + ranks.size(), options.ranks);
        if (ec != std::errc() || end != ranks.data() + ranks.size() || options.ranks < 1 || options.ranks > 10000) {
            throw sonnarius::tool::UsageError{"--ranks needs a number from 1 to 10000"};
        }
    }
    if (args.size() != 1) throw sonnarius::tool::UsageError{"make-organ needs exactly one DIR"};
    sonnarius::demo::writeDemoOrgan(args[0], options);
    std::cout << "demo organ written to " << args[0] << "\n";
    return 0;
}
const sonnarius::tool::Registration reg{"make-organ", "make-organ DIR [--ranks N]", runMakeOrgan};
}  // namespace
