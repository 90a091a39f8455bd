// SonnariusPerfTest: the load-test launcher, a wizard window that measures how much organ this
// computer can play.
#include <string>
#include <system_error>
#include <vector>

#include "launcher/app/launcher_entry.h"

int main(int argc, char** argv) {
    namespace app = sonnarius::app;
    const std::vector<std::string> args(argv + 1, argv + argc);
    app::LauncherEnvironment environment;
    std::error_code ec;
    environment.programPath = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) environment.programPath = argv[0];
    return app::runLauncher(args, environment);
}
