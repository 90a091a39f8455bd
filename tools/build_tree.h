#pragma once

// The data pack and MIDI piece this build tree generated (tools/packgen), the defaults of the
// commands that measure with them. Defined in a source CMake generates (sonnarius_build_paths),
// so that no compile of sntool's commands carries the tree's absolute path. Any thread.
namespace sonnarius::build_tree {

extern const char* const perftestPack;
extern const char* const perftestMidi;

}  // namespace sonnarius::build_tree
