// The main of the loading layer's tests: every test starts with freshly constructed owners of the
// sample, page and loading layers, installed in the entry's order before the test's fixture is
// built and removed after it is gone.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/loading/scoped_sample_loading.h"

namespace {

class FreshOwners : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        owners_ = std::make_unique<sonnarius::fixtures::ScopedPlayerOwners>();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { owners_.reset(); }
    std::unique_ptr<sonnarius::fixtures::ScopedPlayerOwners> owners_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshOwners);
    return RUN_ALL_TESTS();
}
