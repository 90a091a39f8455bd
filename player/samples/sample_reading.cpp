#include "player/samples/sample_reading.h"

#include "common/installed.h"

namespace sonnarius::samples {

SampleReading& sampleReading() { return Installed<SampleReading>::get(); }

}  // namespace sonnarius::samples
