#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tools/writers/container_writer.h"

namespace sonnarius::fixtures {
using writers::ContainerEntrySpec;
using writers::ContainerWriter;
using writers::FooterSlotSpec;
using writers::SampleKey;
using writers::testSampleKey;
using writers::toHex;

}  // namespace sonnarius::fixtures
