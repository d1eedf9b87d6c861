#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/lebytes.h"

using namespace kest;

namespace {
constexpr const char* kDamaged = "damaged";

// Expects EKestBadData carrying the reader's own message.
template <class F>
void ExpectDamaged(F f) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const EKestBadData& e) {
    EXPECT_STREQ(e.what(), kDamaged);
  }
}
}  // namespace

TEST(LeBytes, ValuesAreLittleEndianAndRoundTrip) {
  const uint8_t b[] = {0x01, 0x02, 0x03, 0x84, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(GetU16LE(b), 0x0201u);
  EXPECT_EQ(GetU32LE(b), 0x84030201u);
  EXPECT_EQ(GetI32LE(b), int32_t(0x84030201u));
  EXPECT_EQ(GetU64LE(b), 0x8807060584030201ull);
  uint8_t o[8] = {};
  PutU64LE(o, 0x8807060584030201ull);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 8), std::vector<uint8_t>(b, b + 8));
  PutU16LE(o, 0xBEEF);
  EXPECT_EQ(GetU16LE(o), 0xBEEFu);
  std::vector<uint8_t> v;
  AppendU32LE(v, 0x84030201u);
  AppendU16LE(v, 0x0605);
  EXPECT_EQ(v, (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x84, 0x05, 0x06}));
}

TEST(LeBytes, ReadsInOrderWithinTheSpan) {
  // int32 5, "hello", u16 0x0102, a byte, a count of 2 items of 1 byte, 2 bytes.
  const std::vector<uint8_t> b = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0x02, 0x01, 0xAB, 2, 0, 0, 0, 9, 9};
  TByteReader r(b.data(), b.size(), kDamaged);
  EXPECT_EQ(r.Str(), "hello");
  EXPECT_EQ(r.U16(), 0x0102u);
  EXPECT_EQ(r.Byte(), 0xABu);
  EXPECT_EQ(r.Count(1), 2);
  EXPECT_EQ(r.Left(), 2u);
  r.Skip(2);
  EXPECT_EQ(r.Pos(), b.size());
  ExpectDamaged([&] { r.Byte(); });
}

TEST(LeBytes, EveryReadPastTheEndIsDamage) {
  const std::vector<uint8_t> b = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};
  // A length beyond the rest, a negative length, a count the rest cannot hold.
  ExpectDamaged([&] { TByteReader(b.data(), b.size(), kDamaged).Str(); });
  const std::vector<uint8_t> neg = {0xFF, 0xFF, 0xFF, 0xFF};
  ExpectDamaged([&] { TByteReader(neg.data(), neg.size(), kDamaged).Str(); });
  ExpectDamaged([&] { TByteReader(neg.data(), neg.size(), kDamaged).Count(1); });
  ExpectDamaged([&] { TByteReader(b.data(), b.size(), kDamaged).Count(1); });
  // Offsets: the last whole value is read, one byte further is damage, and so are offsets
  // and counts whose sum would wrap.
  const TByteReader r(b.data(), b.size(), kDamaged);
  EXPECT_EQ(r.U16At(4), 0x6261u);
  EXPECT_TRUE(r.Has(6, 0));
  EXPECT_FALSE(r.Has(7, 0));
  EXPECT_FALSE(r.Has(2, UINT64_MAX));
  ExpectDamaged([&] { r.U32At(3); });
  ExpectDamaged([&] { r.At(UINT64_MAX, 2); });
  // A part of the span reads only within itself.
  const TByteReader part = r.Sub(2, 3);
  EXPECT_EQ(part.U16At(1), 0x617Fu);
  ExpectDamaged([&] { part.U32At(0); });
  ExpectDamaged([&] { r.Sub(4, 3); });
}
