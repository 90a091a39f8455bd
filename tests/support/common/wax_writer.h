#pragma once
// The writers live in tools/writers (sntool make-organ writes the same forms); tests use them
// under the fixtures namespace they always had.
#include "tools/writers/wax_writer.h"

namespace sonnarius::fixtures {
using writers::WaxTamper;
using writers::WaxSpec;
using writers::buildWax;
using writers::writeWax;
using writers::buildPlainWav;

}  // namespace sonnarius::fixtures
