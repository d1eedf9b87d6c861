#include "history/readlist.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/history/history_rig.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

// A page name whose second byte (a trail byte) is the letter "A"; folding it would make it
// the same name as the one with "a".
const std::string kKanaA = "\x83\x41.ksb";  // ア
const std::string kKanaa = "\x83\x61.ksb";  // ッ

TEST(ReadList, MarksFollowTheRules) {
  TKestReadList r;
  EXPECT_FALSE(r.IsRead("never.ksb", 0, 0));

  // Shown, then revealed completely in the same window: read.
  r.NoteShown("mes", "Scene.ksb", 0, 4);
  EXPECT_FALSE(r.IsRead("scene.ksb", 4, 0));  // shown, not yet completely
  r.MarkRead("mes");
  EXPECT_TRUE(r.IsRead("scene.ksb", 4, 0));  // names without case
  EXPECT_TRUE(r.IsRead("SCENE.KSB", 4, 0));
  EXPECT_FALSE(r.IsRead("scene.ksb", 0, 4));  // the pair, not its parts
  EXPECT_TRUE(r.PendingPage.empty());

  // Another window's completion records nothing; the pending read waits for its window.
  r.NoteShown("mes", "scene.ksb", 1, 4);
  r.MarkRead("Mes");  // window names exactly
  r.MarkRead("other");
  EXPECT_FALSE(r.IsRead("scene.ksb", 4, 1));
  r.MarkRead("mes");
  EXPECT_TRUE(r.IsRead("scene.ksb", 4, 1));

  // The same page marked twice keeps one pair; the pending read then stays.
  r.NoteShown("mes", "SCENE.ksb", 1, 4);
  r.MarkRead("mes");
  EXPECT_EQ(r.Count(), 1);
  EXPECT_EQ(r.Item(0)->Count(), 2);
  EXPECT_EQ(r.PendingPage, "SCENE.ksb");

  // Two pages shown before the first completes: only the second counts.
  r.NoteShown("mes", "scene.ksb", 2, 4);
  r.NoteShown("mes", "scene.ksb", 3, 4);
  r.MarkRead("mes");
  EXPECT_FALSE(r.IsRead("scene.ksb", 4, 2));
  EXPECT_TRUE(r.IsRead("scene.ksb", 4, 3));

  // Double-byte names fold only outside their characters.
  r.NoteShown("mes", kKanaA, 0, 0);
  r.MarkRead("mes");
  EXPECT_TRUE(r.IsRead(kKanaA, 0, 0));
  EXPECT_FALSE(r.IsRead(kKanaa, 0, 0));

  r.ClearRead();
  EXPECT_EQ(r.Count(), 0);
  EXPECT_FALSE(r.IsRead("scene.ksb", 4, 0));
  EXPECT_TRUE(r.PendingPage.empty());
}

TEST(ReadList, TheStoredListReadsBackWithItsPendingRead) {
  TKestReadList r;
  for (int32_t p = 0; p < 3; ++p) {
    r.NoteShown("mes", "a.ksb", p, 7);
    r.MarkRead("mes");
  }
  r.NoteShown("mes", "b.ksb", 0, 2);
  r.MarkRead("mes");
  r.NoteShown("log", "b.ksb", 5, 9);  // pending when saved

  std::vector<uint8_t> want;
  auto i32 = [&](int32_t v) {
    for (int k = 0; k < 4; ++k) want.push_back(uint8_t(uint32_t(v) >> (8 * k)));
  };
  auto str = [&](const std::string& s) {
    i32(int32_t(s.size()));
    want.insert(want.end(), s.begin(), s.end());
  };
  i32(2);
  str("a.ksb"), i32(3), i32(7), i32(7), i32(7), i32(0), i32(1), i32(2);
  str("b.ksb"), i32(1), i32(2), i32(0);
  str("b.ksb"), i32(9), i32(5), str("log");
  TMemoryStream m;
  r.SaveRead(m);
  ASSERT_EQ(m.Bytes(), want);
  test::WriteFuzzSeed("read103", 3, 103, want);

  TKestReadList back;
  back.NoteShown("x", "old.ksb", 1, 1);
  back.MarkRead("x");
  m.SetPosition(0);
  back.LoadRead(m, 103);
  EXPECT_EQ(m.Position(), m.Size());
  EXPECT_FALSE(back.IsRead("old.ksb", 1, 1));  // loading replaces the list
  for (int32_t p = 0; p < 3; ++p) EXPECT_TRUE(back.IsRead("A.KSB", 7, p));
  EXPECT_TRUE(back.IsRead("b.ksb", 2, 0));
  EXPECT_FALSE(back.IsRead("b.ksb", 9, 5));
  back.MarkRead("log");  // the pending read came back with the list
  EXPECT_TRUE(back.IsRead("b.ksb", 9, 5));

  // Records older than version 100 hold no list.
  m.SetPosition(0);
  back.LoadRead(m, 99);
  EXPECT_EQ(back.Count(), 0);
  EXPECT_EQ(m.Position(), 0);

  // Damage (a record cut anywhere, a count beyond the data) raises and changes nothing.
  TKestReadList kept;
  m.SetPosition(0);
  kept.LoadRead(m, 100);
  for (size_t cut = 0; cut < want.size(); ++cut) {
    TMemoryStream part{std::vector<uint8_t>(want.begin(), want.begin() + long(cut))};
    EXPECT_THROW(kept.LoadRead(part, 103), EKestBadData) << cut;
    EXPECT_EQ(kept.Count(), 2);
    EXPECT_EQ(kept.PendingWindow, "log");
  }
  std::vector<uint8_t> huge = want;
  huge[0] = 0xFF, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0x0F;
  TMemoryStream h{huge};
  EXPECT_THROW(kept.LoadRead(h, 103), EKestBadData);
  EXPECT_TRUE(kept.IsRead("a.ksb", 7, 2));
  // So is a list of more pages than any title has, though the record holds them all.
  TMemoryStream crowded;
  WriteInt(crowded, TKestReadList::kMaxPages + 1);
  for (int32_t i = 0; i <= TKestReadList::kMaxPages; ++i) WriteString(crowded, "p"), WriteInt(crowded, 0);
  WriteString(crowded, ""), WriteInt(crowded, 0), WriteInt(crowded, 0), WriteString(crowded, "");
  crowded.SetPosition(0);
  EXPECT_THROW(kept.LoadRead(crowded, 103), EKestBadData);
  EXPECT_EQ(kept.Count(), 2);
}

// The look-ups go through an index of names and a set of pairs; the stored lists are what
// they must agree with: the last item of the name (as a walk of its name bucket finds it),
// and the pair at one position of its two lists.
bool ScanIsRead(const TKestReadList& r, const std::string& page, int32_t command, int32_t pageIndex) {
  for (int i = r.Count() - 1; i >= 0; --i) {
    const TKestRead& it = *r.Item(i);
    if (!SameText(it.Name(), page)) continue;
    for (int32_t k = 0; k < it.Count(); ++k)
      if (it.CommandIndex(k) == command && it.PageIndex(k) == pageIndex) return true;
    return false;
  }
  return false;
}

TEST(ReadList, LookUpsAgreeWithAScanOfTheStoredLists) {
  // A stored list may hold one page under two spellings and a pair twice.
  std::vector<uint8_t> b;
  auto i32 = [&](int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
  };
  auto str = [&](const std::string& s) {
    i32(int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  };
  i32(3);
  str("p.ksb"), i32(2), i32(1), i32(1), i32(0), i32(0);
  str("q.ksb"), i32(1), i32(-5), i32(7);
  str("P.KSB"), i32(1), i32(2), i32(0);
  str(""), i32(0), i32(0), str("");
  TKestReadList r;
  TMemoryStream m{b};
  r.LoadRead(m, 103);
  EXPECT_FALSE(r.IsRead("p.ksb", 1, 0));  // the later spelling answers
  EXPECT_TRUE(r.IsRead("p.ksb", 2, 0));

  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    r.NoteShown("w", "s" + std::to_string(rng() % 20) + ".ksb", int32_t(rng() % 6), int32_t(rng() % 30) - 2);
    r.MarkRead("w");
  }
  const char* spellings[] = {"p.ksb", "P.ksb", "q.ksb", "s3.ksb", "S7.KSB", "none.ksb"};
  for (int i = 0; i < 20000; ++i) {
    const std::string page = i % 3 ? "s" + std::to_string(rng() % 22) + ".ksb" : spellings[rng() % 6];
    const int32_t c = int32_t(rng() % 34) - 6, p = int32_t(rng() % 8) - 1;
    ASSERT_EQ(r.IsRead(page, c, p), ScanIsRead(r, page, c, p)) << page << " " << c << " " << p;
  }
}

}  // namespace
}  // namespace kest
