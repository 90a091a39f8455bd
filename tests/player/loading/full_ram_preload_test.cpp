#include "player/loading/full_ram_preload.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/base/scoped_process_services.h"
#include "tests/support/common/temp_folder.h"

namespace sonnarius::loading {
namespace {

std::string refusal(const FullRamSetup& setup) {
    try {
        preloadFullRam({}, 0, setup);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// The preload refuses to start without memory figures, and without 3 GiB left over beside what
// it would add, so that playback never pages.
TEST(FullRamPreload, RefusesWithoutMemoryFiguresOrHeadroom) {
    const fixtures::TempFolder folder;  // the refusals go to the start log
    fixtures::ScopedProcessServices services(nullptr, folder / base::kStartLogFileName);
    FullRamSetup setup;
    EXPECT_EQ(refusal(setup), "Cannot query physical RAM for fullram mode");
    setup.memory.ok = true;
    setup.memory.available = kFullRamHeadroomBytes - 1;
    // The figure says where it came from, as every memory refusal's does.
    setup.memory.origin = "MemAvailable";
    EXPECT_EQ(refusal(setup),
              "Insufficient physical RAM for fullram, which keeps 3072 MiB free: 0 MiB additional needed, and this "
              "machine has 3071 MiB available (MemAvailable). Reduce maxstops or free memory; refusing to page to SSD.");
    setup.memory.origin = "the cgroup's limit less its use, below MemAvailable";
    EXPECT_NE(refusal(setup).find("and this machine has 3071 MiB available (the cgroup's limit less its use, below "
                                  "MemAvailable). "),
              std::string::npos)
        << refusal(setup);
    setup.memory.available = kFullRamHeadroomBytes;
    EXPECT_EQ(refusal(setup), "");
}

}  // namespace
}  // namespace sonnarius::loading
