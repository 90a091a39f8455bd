#include "tests/support/demo/demo_organs.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/demo/demo_organ.h"

namespace sonnarius::fixtures {

namespace {

// Every field of the options, so that organs of other options never share a copy.
static_assert(sizeof(demo::DemoOrganOptions) == 48, "a new demo organ option must be part of optionsKey");
std::string optionsKey(const demo::DemoOrganOptions& o) {
    char key[256];
    std::snprintf(key, sizeof key, "r%d-p%d-%u-%a-%a-%a-n%d-%d%d%d%d", o.ranks, o.perspectives, o.sampleRate,
                  o.mainSeconds, o.releaseSeconds, o.releaseDecaySeconds, o.noteStep, o.noises, o.tremulant,
                  o.glockenspiel, o.wind);
    return key;
}

constexpr std::string_view kRootPrefix = "sonnarius-demo-organs-";

// The roots of test processes that ended without removing theirs (a death test's child ends by
// _exit, a killed run by its signal): named by the process that made them, removed once it is
// gone. Only this user's folders, never followed through a link.
void removeRootsOfEndedProcesses(const std::filesystem::path& temp) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kRootPrefix, 0) != 0) continue;
        const char* digits = name.data() + kRootPrefix.size();
        const char* last = name.data() + name.size();
        int pid = 0;
        const auto [after, parsed] = std::from_chars(digits, last, pid);
        if (parsed != std::errc() || after == last || *after != '-' || pid <= 0) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

// The organs written so far in this program, each in a folder of its own, all removed at its end.
class WrittenOrgans {
public:
    ~WrittenOrgans() {
        if (root_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path organ(const demo::DemoOrganOptions& options) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string key = optionsKey(options);
        if (const auto found = written_.find(key); found != written_.end()) return found->second;
        if (root_.empty()) {
            const std::filesystem::path temp = std::filesystem::temp_directory_path();
            removeRootsOfEndedProcesses(temp);
            std::string pattern =
                (temp / (std::string(kRootPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the demo organs");
            root_ = pattern;
        }
        const std::filesystem::path folder = root_ / key;
        demo::writeDemoOrgan(folder, options);
        written_.emplace(key, folder);
        return folder;
    }

private:
    std::mutex mutex_;
    std::filesystem::path root_;
    std::map<std::string, std::filesystem::path> written_;
};

WrittenOrgans& writtenOrgans() {
    static WrittenOrgans organs;
    return organs;
}

}  // namespace

void writeDemoOrgan(const std::filesystem::path& folder, const demo::DemoOrganOptions& options) {
    std::filesystem::copy(writtenOrgans().organ(options), folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace sonnarius::fixtures
