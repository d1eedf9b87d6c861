// Delphi-style arithmetic, with the faults of the old machine guarded.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/types.h"

namespace kest {

// The system's 32-bit integers wrap modulo 2^32 in + - * and negation (the smallest integer
// negated is itself). Everything else in the player that must not overflow is guarded or
// widened, and a signed overflow there is a fault the sanitizer build reports.
constexpr int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
constexpr int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
constexpr int32_t WrapNeg(int32_t a) { return int32_t(0u - uint32_t(a)); }
// a + b held to the 32-bit range: coordinates moved far off a surface stay far off it
// instead of wrapping round onto it.
constexpr int32_t SaturatingAdd(int32_t a, int32_t b) {
  const int64_t s = int64_t(a) + int64_t(b);
  return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int32_t(s);
}
// The low 32 bits of a wider integer, as when a 64-bit result is stored in a 32-bit one.
constexpr int32_t Low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// Integer division truncating toward zero; INT_MIN div -1 wraps to INT_MIN. A zero divisor
// is the caller's to guard: here it answers 0.
constexpr int32_t IntDiv(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (b == -1) return WrapNeg(a);
  return a / b;
}
// Remainder with the dividend's sign; x mod -1 is 0; a zero divisor answers 0.
constexpr int32_t IntMod(int32_t a, int32_t b) {
  if (b == 0 || b == -1) return 0;
  return a % b;
}
// Shifts take the count modulo 32, as the processor did.
constexpr int32_t ShiftLeft(int32_t a, int32_t n) { return int32_t(uint32_t(a) << (uint32_t(n) & 31)); }
constexpr int32_t ShiftRight(int32_t a, int32_t n) { return int32_t(uint32_t(a) >> (uint32_t(n) & 31)); }

// A float that converts to int64 (finite and within range), truncated toward zero.
inline std::optional<int64_t> TryTrunc(Float x) {
  if (!std::isfinite(x)) return std::nullopt;
  const Float t = std::trunc(x);
  if (t < -9223372036854775808.0L || t >= 9223372036854775808.0L) return std::nullopt;
  return int64_t(t);
}
// Round half to even (the Round of the system), when it converts to int64.
inline std::optional<int64_t> TryRound(Float x) {
  if (!std::isfinite(x)) return std::nullopt;
  // To nearest, ties to even (the rounding mode is never changed). rint rounds exactly as
  // nearbyint does and only differs in raising the inexact flag, which nothing reads; it is
  // a single instruction where nearbyint saves and restores the whole floating-point state.
  const Float r = std::rint(x);
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return std::nullopt;
  return int64_t(r);
}
// Guarded conversions with a fallback for NaN and out-of-range values.
inline int64_t TruncOr(Float x, int64_t fallback) { return TryTrunc(x).value_or(fallback); }
inline int64_t RoundOr(Float x, int64_t fallback) { return TryRound(x).value_or(fallback); }
// Truncation into a 32-bit integer: the low 32 bits of the 64-bit result (an Int64 result
// assigned to a 32-bit integer); NaN and out-of-range values give the fallback.
inline int32_t TruncToInt32(Float x, int32_t fallback = 0) {
  auto v = TryTrunc(x);
  return v ? Low32(*v) : fallback;
}
inline int32_t RoundToInt32(Float x, int32_t fallback = 0) {
  auto v = TryRound(x);
  return v ? Low32(*v) : fallback;
}

// Clamp into [lo, hi].
template <class T>
constexpr T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace kest
