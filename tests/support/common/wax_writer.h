#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tools/writers/wax_writer.h"

namespace sonnarius::fixtures {
using writers::buildPlainWav;
using writers::buildWax;
using writers::WaxSpec;
using writers::WaxTamper;
using writers::writeWax;

}  // namespace sonnarius::fixtures
