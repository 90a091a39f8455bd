#pragma once
#include <stdexcept>
#include <string>

namespace sonnarius::fixtures {

// The message of the runtime_error that `call` throws, or "(no error)" when it returns.
template <typename Call>
std::string errorText(Call&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace sonnarius::fixtures
