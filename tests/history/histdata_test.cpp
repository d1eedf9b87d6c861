#include "history/histdata.h"

#include <gtest/gtest.h>

#include "vfs/streams.h"

namespace kest {
namespace {

TEST(HistoryEntryList, NamesAreStoredOnceAndMoveForwardWhenTrimmed) {
  THistoryOldDataList l;
  l.Append("a.ksb", 1, 0, 10, 20);
  l.Append("A.KSB", 1, 1, 10, 20);  // the same page, another case
  l.Append("b.ksb", 2, 0, 10, 20);
  l.Append("b.ksb", 3, 0, 10, 20);
  std::vector<std::string> stored, effective;
  for (int32_t i = 0; i < l.Count(); ++i) {
    stored.push_back(l[i].Name);
    effective.push_back(l.EffectiveName(i));
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"a.ksb", "", "b.ksb", ""}));
  EXPECT_EQ(effective, (std::vector<std::string>{"a.ksb", "a.ksb", "b.ksb", "b.ksb"}));

  // Trimming the oldest entry hands its name to the next one.
  l.RemoveFirst();
  EXPECT_EQ(l[0].Name, "a.ksb");
  EXPECT_EQ(l[0].PageIndex, 1);
  l.RemoveFirst();
  l.RemoveFirst();
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l[0].Name, "b.ksb");
  EXPECT_EQ(l[0].CommandIndex, 3);
  // The last name in effect is kept: the next entry of that page stores none.
  l.Append("B.ksb", 4, 0, 10, 20);
  EXPECT_EQ(l[1].Name, "");
  l.Clear();
  l.Append("b.ksb", 4, 0, 10, 20);
  EXPECT_EQ(l[0].Name, "b.ksb");
}

TEST(HistoryItems, NamesTotalsAndTheItemBlock) {
  TKestHistData d;
  d.AppendItem("p.ksb", 3, "x=1\r\n", 60, 19, 0);
  d.AppendItem("P.KSB", 3, "", 60, 39, 20);
  d.AppendItem("q.ksb", 0, "", -10, -1, 0);
  EXPECT_EQ(d.Item(0).Name, "p.ksb");
  EXPECT_EQ(d.Item(1).Name, "");
  EXPECT_EQ(d.ItemName(1), "p.ksb");
  EXPECT_EQ(d.Item(2).Name, "q.ksb");
  EXPECT_EQ(d.Total(), 110);

  // The block as stored, written out by hand: count, items, total.
  std::vector<uint8_t> want;
  auto i32 = [&](int32_t v) {
    for (int k = 0; k < 4; ++k) want.push_back(uint8_t(uint32_t(v) >> (8 * k)));
  };
  auto str = [&](const std::string& s) {
    i32(int32_t(s.size()));
    want.insert(want.end(), s.begin(), s.end());
  };
  i32(3);
  str("p.ksb"), i32(3), i32(0), i32(19), i32(60), str("x=1\r\n");
  str(""), i32(3), i32(20), i32(39), i32(60), str("");
  str("q.ksb"), i32(0), i32(0), i32(-1), i32(-10), str("");
  i32(110);
  TMemoryStream m;
  d.Save(m);
  EXPECT_EQ(m.Bytes(), want);

  // Read back: the same items; without value texts (older saves) the block is shorter.
  m.SetPosition(0);
  TKestHistData back;
  back.Load(m, true);
  EXPECT_EQ(m.Position(), m.Size());
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(back.Item(i), d.Item(i));
  EXPECT_EQ(back.Total(), 110);

  // A stored total that disagrees with the items is not believed.
  std::vector<uint8_t> wrongTotal = want;
  wrongTotal[wrongTotal.size() - 4] = 99;
  TMemoryStream w{wrongTotal};
  back.Load(w, true);
  EXPECT_EQ(back.Total(), 110);

  // Counts beyond what remains raise before anything is allocated, and change nothing.
  TMemoryStream huge{std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}};
  EXPECT_THROW(back.Load(huge, true), EKestBadData);
  EXPECT_EQ(back.Count(), 3);
}

// Three history pages of items (heights in pixels) and an empty one, as a damaged save
// could hold.
TKestHistDataList Pages() {
  TKestHistDataList l;
  for (int i = 0; i < 4; ++i) l.AppendItem(i == 0, "a.ksb", i, "", 60, i, i);  // 0 .. 239
  l.AppendItem(true, "b.ksb", 10, "", 60, 0, 0);                              // 240 .. 299
  l.AppendItem(false, "b.ksb", 11, "", 60, 0, 0);                             // 300 .. 359
  TKestHistData empty;
  l.AppendPage(std::move(empty));
  l.AppendItem(true, "c.ksb", 20, "", 50, 0, 0);  // 360 .. 409
  return l;
}

TEST(HistoryPages, ExtractRangeFindsTheItemsOfAPixelRange) {
  const TKestHistDataList l = Pages();
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.TotalHeight(), 410);
  struct Case {
    int32_t a, n;
    std::vector<int32_t> commands;  // the items extracted, by command index
    int32_t offset;
  } cases[] = {
      {0, 100, {0, 1}, 0},               // from the top
      {90, 60, {1, 2}, -30},             // starting inside an item: it is shown from its top
      {240, 60, {10}, 0},                // exactly on a page boundary
      {200, 200, {3, 10, 11, 20}, -20},  // across pages, the empty page passed over
      {359, 1, {11}, -59},
      {410, 10, {}, 0},                  // beyond the total
      {5000, 10, {}, 0},
  };
  for (const Case& c : cases) {
    TKestHistData d;
    d.AppendItem("old.ksb", 99, "", 1, 0, 0);
    const int32_t offset = l.ExtractRange(c.a, c.n, d);
    std::vector<int32_t> got;
    for (int32_t i = 0; i < d.Count(); ++i) got.push_back(d.Item(i).CommandIndex);
    EXPECT_EQ(got, c.commands) << c.a << "+" << c.n;
    EXPECT_EQ(offset, c.offset) << c.a << "+" << c.n;
  }
  // The extracted items carry the names in effect.
  TKestHistData d;
  l.ExtractRange(200, 200, d);
  EXPECT_EQ(d.ItemName(0), "a.ksb");
  EXPECT_EQ(d.Item(1).Name, "b.ksb");
  EXPECT_EQ(d.ItemName(2), "b.ksb");
  EXPECT_EQ(d.Item(3).Name, "c.ksb");
}

TEST(HistoryPages, RemovingTheOldestPageKeepsTheTotal) {
  TKestHistDataList l = Pages();
  l.RemoveFirst();
  EXPECT_EQ(l.TotalHeight(), 170);
  EXPECT_EQ(l.Page(0).Item(0).Name, "b.ksb");  // every page names its first item
  l.Clear();
  EXPECT_EQ(l.TotalHeight(), 0);
}

TEST(HistoryValueText, LinesEndedByCrLf) {
  EXPECT_EQ(JoinValueLines({"a=1", "b=x\x01y"}), "a=1\r\nb=x\x01y\r\n");
  EXPECT_EQ(SplitValueLines("a=1\r\nb=2\r\n"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(SplitValueLines("a=1\nb=2\rc"), (std::vector<std::string>{"a=1", "b=2", "c"}));
  EXPECT_EQ(SplitValueLines("\r\n\r\n"), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(SplitValueLines("").empty());
}

}  // namespace
}  // namespace kest
