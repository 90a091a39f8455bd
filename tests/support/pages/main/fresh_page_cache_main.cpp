// The main of the page layer's tests: every test starts with a freshly constructed SampleReading
// and PageCache, installed in the entry's order before the test's fixture is built and removed
// after it is gone.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/pages/scoped_page_cache.h"
#include "tests/support/samples/scoped_sample_reading.h"

namespace {

struct Owners {
    sonnarius::fixtures::ScopedSampleReading samples;
    sonnarius::fixtures::ScopedPageCache pages;
};

class FreshOwners : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { owners_ = std::make_unique<Owners>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { owners_.reset(); }
    std::unique_ptr<Owners> owners_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshOwners);
    return RUN_ALL_TESTS();
}
