/*
 * Checks which kind and thread slot a profiling scope is counted under. A test opens a scope on a
 * profile, raises flags while it is open, and reads the counts once it has closed. With several
 * flags raised, kernel wins over held and held over pendingCreate; with none, the entry is
 * OtherRelease.
 */
#include "player/engine/render/kernel_profile.h"

#include <gtest/gtest.h>

#include <memory>

namespace sonnarius::engine::render {
namespace {

struct KindCase {
    std::uint8_t kernel, held, pendingCreate;
    KernelKind expected;
};

TEST(KernelProfileScope, TheFirstRaisedFlagNamesTheKind) {
    const KindCase cases[] = {
        {0, 0, 0, KernelKind::OtherRelease},  {1, 1, 1, KernelKind::Kernel}, {0, 1, 1, KernelKind::Held},
        {0, 0, 1, KernelKind::PendingCreate}, {1, 0, 0, KernelKind::Kernel},
    };
    for (const KindCase& c : cases) {
        // A fresh profile per case keeps each count at 0 or 1; Kernel is expected twice, so a
        // shared one would reach 2.
        auto profile = std::make_unique<KernelProfile>();
        {
            KernelProfileScope scope(profile.get(), 5);
            scope.kernel = c.kernel;
            scope.held = c.held;
            scope.pendingCreate = c.pendingCreate;
        }
        for (std::size_t k = 0; k < kKernelKinds; ++k) {
            const auto kind = static_cast<KernelKind>(k);
            EXPECT_EQ(profile->read(5, kind).count, kind == c.expected ? 1u : 0u) << kKernelKindNames[k];
        }
        EXPECT_EQ(profile->read(4, c.expected).count, 0u) << "only the scope's thread slot counts";
    }
}

TEST(KernelProfileScope, OffAndOutOfRangeScopesRecordNothing) {
    auto profile = std::make_unique<KernelProfile>();
    { KernelProfileScope off(nullptr, 0); }
    {
        // The slot count itself is the first index past the end.
        KernelProfileScope beyond(profile.get(), kKernelProfileSlots);
        beyond.kernel = 1;
    }
    for (int i = 0; i < 3; ++i) {
        KernelProfileScope scope(profile.get(), 63);
        scope.held = 1;
    }
    EXPECT_EQ(profile->read(0, KernelKind::OtherRelease).count, 0u);
    EXPECT_EQ(profile->read(63, KernelKind::Held).count, 3u);
    EXPECT_GT(profile->read(63, KernelKind::Held).cycles, 0u);
}

}  // namespace
}  // namespace sonnarius::engine::render
