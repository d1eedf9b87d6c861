#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vfs/rands.h"

namespace kest {
namespace {

TEST(TTpRandom, ArchiveKeystream) {
  TTpRandom r(TTpRandom::kArchiveSeed);
  const uint32_t expected[] = {0x585D35CB, 0x122F42C2, 0xB3498395, 0xD8CCC7B4, 0x945D1C4F, 0x3E2EC356};
  for (uint32_t e : expected) EXPECT_EQ(uint32_t(r.Next()), e);
  TTpRandom neg(TTpRandom::kArchiveSeed);
  neg.Next();
  neg.Next();
  EXPECT_LT(neg.Next(), 0);  // the third value is negative as a signed 32-bit value
}

TEST(TTpRandom, DeckDrawsByHand) {
  // seed 1: states 1, 6, 31, 156 -> indices 1 of 4, 0 of 3, 1 of 2, 0 of 1.
  TTpRandom r(1);
  r.Prepare(4);
  std::vector<int> got;
  for (int i = 0; i < 4; ++i) got.push_back(r.Draw());
  EXPECT_EQ(got, (std::vector<int>{1, 0, 3, 2}));
  EXPECT_EQ(r.Draw(), -1);  // empty deck
  EXPECT_EQ(r.State(), 156u);
}

TEST(TTpRandom, DrawIsAPermutation) {
  TTpRandom r(12341);
  r.Prepare(1000);
  std::vector<int> got;
  for (int i = 0; i < 1000; ++i) got.push_back(r.Draw());
  std::sort(got.begin(), got.end());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[size_t(i)], i);
  r.Prepare(0);
  EXPECT_EQ(r.DeckCount(), 0);
}

TEST(TTpRandom, DrawAllMatchesTheDeck) {
  // Same values and the same final state as Prepare and one Draw per card, for small and
  // uneven sizes and seeds whose states run through the whole range.
  for (int32_t seed : {0, 1, 777, -5, 1482503627})
    for (int n : {0, 1, 2, 3, 7, 64, 1000, 4097}) {
      TTpRandom deck(seed), all(seed);
      deck.Prepare(n);
      std::vector<int> want;
      for (int i = 0; i < n; ++i) want.push_back(deck.Draw());
      ASSERT_EQ(all.DrawAll(n), want) << seed << " " << n;
      ASSERT_EQ(all.State(), deck.State());
      EXPECT_EQ(all.DeckCount(), 0);
    }
}

}  // namespace
}  // namespace kest
