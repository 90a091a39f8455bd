// The main of the sample layer's tests: every test starts with a freshly constructed
// SampleReading, installed before the test's fixture is built and removed after it is gone.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/samples/scoped_sample_reading.h"

namespace {

class FreshSampleReading : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        owner_ = std::make_unique<sonnarius::fixtures::ScopedSampleReading>();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { owner_.reset(); }
    std::unique_ptr<sonnarius::fixtures::ScopedSampleReading> owner_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSampleReading);
    return RUN_ALL_TESTS();
}
