// Must not compile: the organ library does not link the loading library, so its headers are not
// on the include path of code built at the organ's layer.
#include "player/loading/sample_data.h"

using namespace sonnarius::loading;
