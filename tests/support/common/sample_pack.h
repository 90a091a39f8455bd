#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tests/support/common/container_writer.h"
#include "tools/writers/sample_pack.h"

namespace sonnarius::fixtures {
using writers::codedSampleEntry;
using writers::packSampleFolder;
using writers::SplitWav;
using writers::splitWav;

}  // namespace sonnarius::fixtures
