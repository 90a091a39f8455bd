// The audio tests' main: it leaves without running the exit handlers. libjack's client threads
// can be cancelled while the sanitizer runtime holds the dynamic loader's lock, and the loader's
// exit handler then waits for that lock forever, long after every test has passed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // The leak check the sanitizer would run at exit, while the exit handlers are skipped.
    if (__lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0 && result == 0)
        result = 1;
    std::fflush(nullptr);
    ::_exit(result);
}
