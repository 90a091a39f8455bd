#include "tests/support/demo/demo_organs.h"

#include <stdlib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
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
            std::string pattern = (std::filesystem::temp_directory_path() / "sonnarius-demo-organs-XXXXXX").string();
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
