#pragma once
#include <filesystem>

#include "tools/demo/demo_organ_plan.h"

// The demo organ in a test's folder, as demo::writeDemoOrgan writes it (which is deterministic: the
// same options give the same bytes). Writing it synthesises and writes every recording (hundreds of
// files, each made whole on the drive), a good part of a test that then plays it under the
// sanitizers; here each set of options is written once per test program, into a folder of the
// program's own under the system's temporary folder (removed when the program ends), and copied
// into the test's folder. A test may change its copy as it likes. The tests of the writer itself
// call demo::writeDemoOrgan. Any thread.
namespace sonnarius::fixtures {

// The organ of `options` in `folder` (made when it does not exist; what it holds of an earlier
// organ is written over, as writeDemoOrgan writes over it).
void writeDemoOrgan(const std::filesystem::path& folder, const demo::DemoOrganOptions& options = {});

}  // namespace sonnarius::fixtures
