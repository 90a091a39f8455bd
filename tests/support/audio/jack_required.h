#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/audio/jack_dummy_server.h"

// A JACK test skips with the reason where no dummy server can start, unless
// SONNARIUS_REQUIRE_JACK=1 says the machine must run them (CI installs jackd2): then the missing
// server fails the test, so the JACK tests cannot pass there by skipping.
namespace sonnarius::audio::testing {

inline bool jackRequired() {
    const char* value = std::getenv("SONNARIUS_REQUIRE_JACK");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace sonnarius::audio::testing

#define SONNARIUS_REQUIRE_JACK_SERVER(server)                                                           \
    do {                                                                                                \
        if (!(server).unavailable().empty()) {                                                          \
            if (::sonnarius::audio::testing::jackRequired())                                            \
                FAIL() << (server).unavailable() << " (SONNARIUS_REQUIRE_JACK=1: JACK tests must run)"; \
            GTEST_SKIP() << (server).unavailable();                                                     \
        }                                                                                               \
    } while (false)
