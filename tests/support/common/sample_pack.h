#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tests/support/common/container_writer.h"
#include "tools/writers/sample_pack.h"

namespace sonnarius::fixtures {
using writers::SplitWav;
using writers::splitWav;
using writers::codedSampleEntry;
using writers::packSampleFolder;

}  // namespace sonnarius::fixtures
