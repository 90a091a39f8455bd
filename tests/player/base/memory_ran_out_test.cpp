#include "player/base/memory_ran_out.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace {

using sonnarius::base::memoryRanOutText;
using sonnarius::base::memorySizeText;

// A soft address-space limit for the test's scope, far above what the process maps (a sanitizer's
// shadow memory included), put back afterwards.
class ScopedAddressLimit {
public:
    explicit ScopedAddressLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_AS, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
    ~ScopedAddressLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
    bool set() const { return set_; }

private:
    rlimit saved_{};
    bool set_ = false;
};

TEST(MemoryRanOut, SizesReadAsMebibytesOrKibibytes) {
    EXPECT_EQ(memorySizeText(131072), "128 KiB");
    EXPECT_EQ(memorySizeText(8u << 20), "8.0 MiB");
    EXPECT_EQ(memorySizeText(1688207360), "1610 MiB");
}

// The text says what asked for how much and where the process stands: against its address-space
// limit when there is one (ulimit -v), else against what the machine has left.
TEST(MemoryRanOut, TheTextSaysWhatAskedForHowMuchAndTheLimit) {
    const std::string free = memoryRanOutText("the players of 1024 voice slots", 104857600);
    EXPECT_EQ(free.rfind("Memory ran out: the players of 1024 voice slots asked for 100 MiB; the process maps ", 0),
              0u)
        << free;
    EXPECT_NE(free.find(" MiB available"), std::string::npos) << free;

    const rlim_t limit = rlim_t{1} << 60;
    const ScopedAddressLimit scope(limit);
    ASSERT_TRUE(scope.set());
    const std::string limited = memoryRanOutText("while loading the samples (at Principal8/Rear, C4 (MIDI 60), layer R1)");
    EXPECT_EQ(limited.rfind("Memory ran out while loading the samples (at Principal8/Rear, C4 (MIDI 60), layer R1); "
                            "the process maps ",
                            0),
              0u)
        << limited;
    EXPECT_NE(limited.find(" of the " + std::to_string(limit >> 20) + " MiB of address space it may map (ulimit -v " +
                           std::to_string(limit / 1024) + ")"),
              std::string::npos)
        << limited;
}

// A loader's refusal keeps what asked and how much when the loader adds where it came: the
// layer and its file.
TEST(MemoryRanOut, WhereItCameIsAddedToWhatAskedAndHowMuch) {
    const sonnarius::base::MemoryRanOut page("a sample page's buffer", 131072);
    const std::string text = page.during("while loading Octave4/Close, F6 (MIDI 89), layer R0 from x.wav").what();
    EXPECT_EQ(text.rfind("Memory ran out: a sample page's buffer while loading Octave4/Close, F6 (MIDI 89), layer R0 "
                         "from x.wav asked for 128 KiB; the process maps ",
                         0),
              0u)
        << text;
}

// A buffer sized for a file says what it was for and how much it asked, where a bare refusal
// said neither (the vector's own limit stands in for the system's here).
TEST(MemoryRanOut, ABufferThatCannotBeHadSaysWhatItWasForAndItsSize) {
    std::vector<float> frames;
    const std::uint64_t count = std::uint64_t{1} << 61;  // beyond what a vector of floats may hold
    try {
        sonnarius::base::resizeOrRanOut(frames, count, [] { return std::string("the frames of a.wav"); });
        ADD_FAILURE() << "sized";
    } catch (const sonnarius::base::MemoryRanOut& e) {
        EXPECT_EQ(e.asked, "the frames of a.wav");
        EXPECT_EQ(e.askedBytes, count * sizeof(float));
        EXPECT_EQ(std::string(e.what()).rfind("Memory ran out: the frames of a.wav asked for ", 0), 0u) << e.what();
    }
}

TEST(MemoryRanOut, AThreadThatCouldNotStartNamesItsStack) {
    const std::system_error refused(std::make_error_code(std::errc::resource_unavailable_try_again));
    const std::string text = sonnarius::base::threadsRanOut("the page cache's I/O service", 8, 17, refused).what();
    EXPECT_EQ(text.rfind("Memory ran out: the stack of thread 9 of 17 of the page cache's I/O service (", 0), 0u) << text;
    EXPECT_NE(text.find(") asked for "), std::string::npos) << text;
}

}  // namespace
