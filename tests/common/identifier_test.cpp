/*
 * Checks the 64-bit FNV-1a hash, whole and fed in pieces, and the helpers that write names and
 * numbers in plain identifier characters.
 */
#include "common/identifier.h"
#include "common/fnv1a.h"

#include <gtest/gtest.h>

using namespace sonnarius;

TEST(Fnv1a, StandardVectors) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
    std::uint64_t state = kFnv1aOffsetBasis;
    fnv1aUpdate(state, "foo");
    fnv1aUpdate(state, "bar");
    EXPECT_EQ(state, fnv1a64("foobar"));
}

TEST(SanitizeIdentifier, KeepsLengthAndReplacesOtherBytes) {
    EXPECT_EQ(sanitizeIdentifier("My Organ.v2"), "My_Organ_v2");
    // Replacement goes byte by byte: one two-byte UTF-8 letter becomes two underscores.
    EXPECT_EQ(sanitizeIdentifier("\xC3\xA4x"), "__x");
    EXPECT_EQ(sanitizeIdentifier(""), "");
    EXPECT_EQ(hex16(0xabcull), "0000000000000abc");
    EXPECT_EQ(hex8(0xDEADBEEFu), "deadbeef");
}
