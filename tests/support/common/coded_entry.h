#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tools/writers/coded_entry.h"

namespace sonnarius::fixtures {
using writers::buildCodedEntry;
using writers::buildFramesOnlyEntry;
using writers::buildRawEntry;
using writers::BuiltEntry;
using writers::resealEntry;

}  // namespace sonnarius::fixtures
