#pragma once

namespace sonnarius::platform {

// Ends the process abnormally (SIGABRT), without running exit handlers.
[[noreturn]] void abortProcess();

}  // namespace sonnarius::platform
