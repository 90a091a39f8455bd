#include "player/base/terminate_handler.h"

#include "platform/append_file.h"
#include "platform/process_abort.h"
#include "platform/ending_at_once.h"
#include "player/base/reference_root.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace sonnarius::base {

std::string terminateMessage() {
    const std::exception_ptr active = std::current_exception();
    if (!active) return "terminate called without an active exception";
    try {
        std::rethrow_exception(active);
    } catch (const std::exception& e) {
        return std::string("terminate: ") + e.what();
    } catch (...) {
        return "terminate: unknown exception";
    }
}

std::string terminateLogPath() {
    const char* root = std::getenv(kReferenceRootVariable);
    std::string path = root != nullptr && isUsableReferenceRoot(root) ? root : ".";
    path += "/results/terminate.log";
    return path;
}

void onTerminate() {
    try {
        const std::string line = terminateMessage() + "\n";
        platform::appendToFile(terminateLogPath().c_str(), line);
        // And where the program was started: the log lies in a folder the person may not look in.
        std::fputs(line.c_str(), stderr);
        // What it waited for, a take kept aside not yet named, a take that grows whole where it
        // lies: the person is told.
        for (const std::string& ending : platform::takeEndingLines()) std::fprintf(stderr, "%s\n", ending.c_str());
    } catch (...) {
        // Out of memory while dying: abort without the line.
    }
    platform::abortProcess();
}

const bool terminateHandlerInstalled = (std::set_terminate(onTerminate), true);

}  // namespace sonnarius::base
