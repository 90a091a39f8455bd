#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tools/demo/demo_organ_plan.h"

namespace sonnarius::demo {

// The organ project document of the plan. `sampleSetId`, when given, becomes organ.sampleSetId:
// the identity that the organ's tuning, voicing and mixer documents carry.
std::string demoOrganJson(const DemoOrganPlan& plan, std::string_view sampleSetId = {});

// Told after every rank: ranks written so far, all ranks, sample bytes written so far.
using DemoProgress = std::function<void(int ranksWritten, int ranks, std::uint64_t bytes)>;
// Told before each recording is made; it throws to stop the build (a termination signal), which
// leaves what was written to the caller's cleanup.
using DemoCheckpoint = std::function<void()>;

// Writes every sample of the plan under `sampleRoot` (folders are created). Returns the
// recordings' identity: "demo-<rate>-" and 16 hex digits of the FNV-1a hash of every recording's
// path and bytes, so that organs whose recordings differ (another rate, other synthesis) never
// share tuning or voicing documents.
std::string writeDemoSamples(const DemoOrganPlan& plan, const std::filesystem::path& sampleRoot,
                             const DemoProgress& progress = {}, const DemoCheckpoint& checkpoint = {});

// organ.json and the samples in `folder`, which is also the sample root. Deterministic: the
// same options give the same bytes.
void writeDemoOrgan(const std::filesystem::path& folder, const DemoOrganOptions& options = {},
                    const DemoProgress& progress = {}, const DemoCheckpoint& checkpoint = {});

// An upper estimate of the bytes writeDemoOrgan writes with these options, computed without
// building the plan (so that a large --ranks can be refused before anything is allocated).
std::uint64_t estimateDemoOrganBytes(const DemoOrganOptions& options);

// Whether `folder` holds an organ.json of the demo organ (one that make-organ may write over).
bool holdsDemoOrgan(const std::filesystem::path& folder);

}  // namespace sonnarius::demo
