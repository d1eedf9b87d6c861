/*
 * Checks the kest numeric helpers: 32-bit wrapping and saturating integer arithmetic, division and
 * shifts that never trap, rounding and truncation that fall back to a given value when there is no
 * integer result, and the player clock's rule for dropping long ticks.
 */
#include "common/numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "common/clock.h"

using namespace kest;

TEST(Numeric, IntegerArithmeticWrapsAtThirtyTwoBits) {
  EXPECT_EQ(WrapAdd(INT_MAX, 1), INT_MIN);
  EXPECT_EQ(WrapSub(INT_MIN, 1), INT_MAX);
  // 65536 * 65536 is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(WrapMul(65536, 65536), 0);
  // The true results of INT_MIN * -1 and of negating INT_MIN are both 2^31, which wraps back to
  // INT_MIN.
  EXPECT_EQ(WrapMul(INT_MIN, -1), INT_MIN);
  EXPECT_EQ(WrapMul(-3, 7), -21);
  EXPECT_EQ(WrapNeg(INT_MIN), INT_MIN);
  EXPECT_EQ(WrapNeg(5), -5);
  EXPECT_EQ(Low32(int64_t(1) << 32 | 7), 7);
  EXPECT_EQ(Low32(-1), -1);
  // INT_MAX + 1 is 2^31, and its low 32 bits read as signed give INT_MIN.
  EXPECT_EQ(Low32(int64_t(INT_MAX) + 1), INT_MIN);
}

TEST(Numeric, SaturatingAddHoldsToTheRange) {
  EXPECT_EQ(SaturatingAdd(INT_MAX, 16), INT_MAX);
  EXPECT_EQ(SaturatingAdd(INT_MIN, -1), INT_MIN);
  // The sum is -1, inside the range, so nothing is clamped.
  EXPECT_EQ(SaturatingAdd(INT_MIN, INT_MAX), -1);
  EXPECT_EQ(SaturatingAdd(-5, 3), -2);
}

TEST(Numeric, DivModTruncateTowardZero) {
  struct Case { int32_t a, b, div, mod; };
  const Case cases[] = {
      {7, 2, 3, 1},   {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1},
      {INT_MIN, -1, INT_MIN, 0}, {5, 0, 0, 0},
  };
  // Each case checks quotient and remainder together, so a = div * b + mod holds; for example -7 =
  // -3 * 2 + -1. The last two cases show INT_MIN / -1 giving INT_MIN and a zero divisor giving 0
  // for both.
  for (const Case& c : cases) {
    EXPECT_EQ(IntDiv(c.a, c.b), c.div) << c.a << "/" << c.b;
    EXPECT_EQ(IntMod(c.a, c.b), c.mod) << c.a << "%" << c.b;
  }
  // A count of 33 acts as 1. The right shift fills with zeros: 0xFFFFFFFF >> 28 is 15.
  EXPECT_EQ(ShiftLeft(1, 33), 2);
  EXPECT_EQ(ShiftRight(-1, 28), 15);
}

TEST(Numeric, RoundHalfEvenAndGuardedConversions) {
  // Ties go to the even neighbour (2.5 to 2, 3.5 to 4); 99 comes back only when there is no
  // integer result.
  EXPECT_EQ(RoundOr(2.5L, 99), 2);
  EXPECT_EQ(RoundOr(3.5L, 99), 4);
  EXPECT_EQ(RoundOr(-2.5L, 99), -2);
  EXPECT_EQ(TruncOr(-2.7L, 99), -2);
  EXPECT_EQ(TruncOr(NAN, 99), 99);
  EXPECT_EQ(TruncOr(INFINITY, 99), 99);
  EXPECT_EQ(TruncOr(1e30L, 99), 99);
  EXPECT_EQ(TruncToInt32(4294967297.0L), 1);  // low 32 bits of the 64-bit result
  EXPECT_EQ(TruncToInt32(NAN, -5), -5);
}

TEST(Numeric, RoundingAgreesWithTheStateKeepingRoundEverywhere) {
  // The quick rounding must give what nearbyint gives for every value: halves of both
  // signs, values just beside a half, the edges of the 64-bit range and values whose 64-bit
  // significand has no fraction bits left.
  std::vector<Float> xs;
  for (int i = -2000; i <= 2000; ++i) {
    const Float h = Float(i) / 2;
    xs.insert(xs.end(), {h, std::nextafter(h, Float(-1e30L)), std::nextafter(h, Float(1e30L)), Float(i) / 3});
  }
  for (Float big : {9223372036854775807.0L, -9223372036854775808.0L, 4611686018427387904.5L, 1e18L + 0.5L,
                    9007199254740993.0L, 0.49999999999999999999L, -0.5L, -0.0L})
    xs.push_back(big);
  for (Float x : xs) {
    const Float r = std::nearbyint(x);
    // TryRound must answer nullopt exactly when the rounded value falls outside [-2^63, 2^63).
    const bool fits = r >= -9223372036854775808.0L && r < 9223372036854775808.0L;
    ASSERT_EQ(TryRound(x), fits ? std::optional<int64_t>(int64_t(r)) : std::nullopt) << double(x);
  }
}

TEST(PlayerClock, TicksOfThreeHundredMsOrMoreAreDropped) {
  TPlayerClock c;
  EXPECT_TRUE(c.AcceptTick(15));
  EXPECT_TRUE(c.AcceptTick(299));
  EXPECT_FALSE(c.AcceptTick(300));
  // 15 + 299 = 314: the dropped tick of 300 adds nothing, and ClockDelta keeps the last accepted
  // step.
  EXPECT_EQ(c.ClockTime, 314u);
  EXPECT_EQ(c.ClockDelta, 299);
}
