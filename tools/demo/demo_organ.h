#pragma once
#include <filesystem>
#include <string>

#include "tools/demo/demo_organ_plan.h"

namespace sonnarius::demo {

// The organ project document of the plan.
std::string demoOrganJson(const DemoOrganPlan& plan);

// Writes every sample of the plan under `sampleRoot` (folders are created).
void writeDemoSamples(const DemoOrganPlan& plan, const std::filesystem::path& sampleRoot);

// organ.json and the samples in `folder`, which is also the sample root. Deterministic: the
// same options give the same bytes.
void writeDemoOrgan(const std::filesystem::path& folder, const DemoOrganOptions& options = {});

}  // namespace sonnarius::demo
