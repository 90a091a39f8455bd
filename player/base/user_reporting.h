#pragma once
#include "player/base/user_reporter.h"

// What foundation code tells the user goes through the installed ProcessServices' reporter.
namespace sonnarius::base {

// The reporter of the installed ProcessServices; never null.
UserReporter& userReporter();

}  // namespace sonnarius::base
