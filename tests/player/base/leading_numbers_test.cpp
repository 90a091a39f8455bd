/*
 * Checks the readers that take a number from the start of a text and leave the rest unread, so
 * that "12ms" gives 12. The strict ones answer nullopt when the text begins with no number or with
 * one too large; the lenient one answers 0 or the largest int instead.
 */
#include "player/base/leading_numbers.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>

using namespace sonnarius::base;

namespace {

// A thread that rendered audio keeps flush-to-zero and denormals-are-zero set; a number read there
// must come out as anywhere else.
TEST(LeadingNumbers, ASubnormalIsRefusedOnAThreadThatFlushesDenormals) {
    const unsigned mode = _mm_getcsr();
    // Sets bits 0x8000, flush-to-zero, and 0x0040, denormals-are-zero, and leaves the thread's
    // rounding mode and exception masks alone.
    _mm_setcsr(mode | 0x8040u);
    const auto tiny = readLeadingDecimal("1e-310");
    const auto small = readLeadingDecimal("2.5e-300");
    // Put back before the checks, so that the comparisons and later tests on this thread run in
    // the old mode.
    _mm_setcsr(mode);
    EXPECT_EQ(tiny, std::nullopt);
    EXPECT_EQ(small, 2.5e-300);
}

TEST(LeadingNumbers, ReadAsFarAsTheNumberGoes) {
    EXPECT_EQ(readLeadingUnsigned("12ms"), 12u);
    EXPECT_EQ(readLeadingUnsigned(" +7"), 7u);
    // The minus wraps modulo 2^32 here, while the 64-bit reader refuses it.
    EXPECT_EQ(readLeadingUnsigned("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(readLeadingUnsigned("4294967296"), std::nullopt);  // beyond 32 bits
    EXPECT_EQ(readLeadingUnsigned("x1"), std::nullopt);
    EXPECT_EQ(readLeadingUnsigned("150.9"), 150u);
    EXPECT_EQ(readLeadingUnsigned64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(readLeadingUnsigned64("18446744073709551616"), std::nullopt);  // beyond 64 bits, never wrapped
    EXPECT_EQ(readLeadingUnsigned64("99999999999999999999"), std::nullopt);
    EXPECT_EQ(readLeadingUnsigned64("-1"), std::nullopt);  // no size
    EXPECT_EQ(readLeadingUnsigned64("64MiB"), 64u);
    EXPECT_EQ(readLeadingSigned("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(readLeadingSigned("2147483648"), std::nullopt);
    EXPECT_EQ(readLeadingDecimal("1.5e3x"), 1500.0);
    EXPECT_EQ(readLeadingDecimal("-0.25"), -0.25);
    EXPECT_EQ(readLeadingDecimal("1e400"), std::nullopt);   // overflow
    EXPECT_EQ(readLeadingDecimal("1e-310"), std::nullopt);  // subnormal
    EXPECT_EQ(readLeadingDecimal("1,5"), 1.0);              // never a comma decimal point
    EXPECT_EQ(readLeadingDecimal("--1"), std::nullopt);
    EXPECT_EQ(readLenientInteger("abc"), 0);
    EXPECT_EQ(readLenientInteger("99999999999999999999999"), 2147483647);
    // 0.05 dB is half a tenth and rounds away from zero, on both sides.
    EXPECT_EQ(tenthsOfDecibel(0.05), 1);
    EXPECT_EQ(tenthsOfDecibel(-0.05), -1);
    EXPECT_EQ(tenthsOfDecibel(std::nan("")), 0);
}

}  // namespace
