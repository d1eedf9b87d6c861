#include "history/histories.h"

#include <gtest/gtest.h>

#include "history/histfuncs.h"
#include "history/mesdata.h"
#include "tests/history/history_rig.h"
#include "script/paramcoll.h"
#include "script/params.h"
#include "script/sysfuncs.h"

namespace kest {
namespace {

using test::Glyphs;
using test::Kana;
using test::RowText;
using test::RowTops;

// Scenario pages, the formats, and a window "mes" (400 x 100, glyphs of 16 pixels). Text
// command glyph counts: s1.ksb 0: 50, 1: not a text command, 2: 10; s2.ksb 0: 30.
//
// In the format "log" (width 320, height 240, font 16, line spacing 4) a row holds 20
// glyphs and a row of 16 pixels takes 20 with its spacing, so a page of 50 glyphs is an
// item of 3 rows (56 + 4 = 60 pixels), 30 glyphs 40 pixels and 10 glyphs 20 pixels.
struct Rig {
  test::TMemPages pages;
  TKestHistoryFormatManager m{&pages};
  test::TRigWindow win{"mes", m.EnvPtr()};
  std::vector<std::string> notes;
  Rig() {
    m.Env().Note = [this](const std::string& s) { notes.push_back(s); };
    pages.files["s1.ksb"] = {Glyphs(Kana(50)), std::nullopt, Glyphs(Kana(10))};
    pages.files["s2.ksb"] = {Glyphs(Kana(30))};
  }
  TKestHistoryFormat& Log(int32_t height = 240) {
    TKestHistoryFormat& f = m.FindOrAddFormat("log");
    f.Settings = THistorySettings{16, 0, 0, 320, height, 4};
    return f;
  }
  // The window shows a page of a text command (the whole text) and leaves it.
  void Page(const std::string& page, int32_t command, int32_t pageIndex = 0, int32_t first = 0, int32_t last = -1,
            const std::string& values = "") {
    m.BeginEntry(win, page, values, pageIndex, first, last, command);
    m.EndEntry("mes");
  }
};

std::vector<std::string> StoredNames(const THistoryOldDataList& l) {
  std::vector<std::string> n;
  for (int32_t i = 0; i < l.Count(); ++i) n.push_back(l[i].Name);
  return n;
}
std::vector<int32_t> Heights(const TKestHistData& d) {
  std::vector<int32_t> h;
  for (int32_t i = 0; i < d.Count(); ++i) h.push_back(d.Item(i).Height);
  return h;
}

TEST(HistoryFormats, FoundExactlyAndResetToTheDefault) {
  Rig r;
  ASSERT_EQ(r.m.Count(), 1);
  EXPECT_EQ(r.m.Format(0).Name, "");
  TKestHistoryFormat& log = r.m.FindOrAddFormat("Log");
  EXPECT_EQ(r.m.FindFormat("log"), nullptr);  // format names are compared exactly
  EXPECT_EQ(&r.m.FindOrAddFormat("Log"), &log);
  EXPECT_EQ(r.m.Count(), 2);

  log.Settings.Width = 320;
  log.History().SetMaxCount(5);
  r.Page("s1.ksb", 0);
  r.m.ClearHistories();  // the histories go, the formats and their settings stay
  EXPECT_EQ(r.m.Count(), 2);
  EXPECT_EQ(log.Settings.Width, 320);
  EXPECT_EQ(log.History().MaxCount(), 5);
  EXPECT_EQ(r.m.DefaultFormat()->History().HistoryCount(), 0);

  r.m.ResetFormats();
  ASSERT_EQ(r.m.Count(), 1);
  EXPECT_EQ(r.m.DefaultFormat(), &r.m.Format(0));
  EXPECT_EQ(r.m.Format(0).Settings, THistorySettings{});
}

TEST(History, EveryFormatTakesEveryPageInItsOwnWay) {
  Rig r;
  TKestHistoryFormat& log = r.Log();
  const TKestNewHistory& def = r.m.DefaultFormat()->History();
  const TKestNewHistory& h = log.History();

  r.m.BeginEntry(r.win, "s1.ksb", "", 0, 0, -1, 0);
  // The page on screen is pending, not yet history.
  EXPECT_EQ(def.HistoryCount(), 0);
  EXPECT_EQ(h.HistoryCount(), 0);
  r.m.EndEntry("mes");
  r.Page("s1.ksb", 0, 1);
  r.Page("s1.ksb", 2);
  r.Page("s2.ksb", 0);
  r.Page("s1.ksb", 0);  // fills the first history page exactly: 240 pixels
  r.Page("S1.KSB", 0);  // does not fit any more

  // The default format keeps one entry per page, each page name stored once in a row.
  EXPECT_FALSE(def.PageMode());
  EXPECT_EQ(def.HistoryCount(), 6);
  EXPECT_EQ(StoredNames(def.Entries()), (std::vector<std::string>{"s1.ksb", "", "", "s2.ksb", "s1.ksb", ""}));
  EXPECT_EQ(def.Entries().EffectiveName(2), "s1.ksb");
  EXPECT_EQ(def.Entries()[1].PageIndex, 1);
  EXPECT_EQ(def.Entries()[1].Width, 400);  // the window's size
  EXPECT_EQ(def.Entries()[1].Height, 100);

  // The log format packs the text into history pages of its height.
  EXPECT_TRUE(h.PageMode());
  ASSERT_EQ(h.Pages().Count(), 2);
  EXPECT_EQ(Heights(h.Pages().Page(0)), (std::vector<int32_t>{60, 60, 20, 40, 60}));
  EXPECT_EQ(Heights(h.Pages().Page(1)), (std::vector<int32_t>{60}));
  EXPECT_EQ(h.HistoryCount(), 300);  // pixels
  EXPECT_EQ(h.PageCount(), 2);
  const THistItem& first = h.Pages().Page(0).Item(0);
  EXPECT_EQ(first.First, 0);
  EXPECT_EQ(first.Last, 49);
  EXPECT_EQ(h.Pages().Page(0).Item(2).Last, 9);
  EXPECT_EQ(h.Pages().Page(0).Item(1).Name, "");
  EXPECT_EQ(h.Pages().Page(1).Item(0).Name, "S1.KSB");  // every history page names its first item

  // A window page is a glyph range of its text command: only those glyphs enter.
  r.m.ClearHistories();
  r.Page("s1.ksb", 0, 1, 20, 39);
  ASSERT_EQ(h.Pages().Count(), 1);
  EXPECT_EQ(Heights(h.Pages().Page(0)), (std::vector<int32_t>{20}));
  EXPECT_EQ(h.Pages().Page(0).Item(0).First, 20);
  EXPECT_EQ(h.Pages().Page(0).Item(0).Last, 39);
}

TEST(History, WhatIsNotCommitted) {
  Rig r;
  TKestHistoryFormat& log = r.Log();
  const TKestNewHistory& def = r.m.DefaultFormat()->History();
  const TKestNewHistory& h = log.History();

  // Another window leaving its page commits nothing; the pending page waits.
  r.m.BeginEntry(r.win, "s1.ksb", "", 0, 0, -1, 0);
  r.m.EndEntry("other");
  EXPECT_EQ(def.HistoryCount(), 0);
  EXPECT_EQ(h.HistoryCount(), 0);
  r.m.EndEntry("mes");
  EXPECT_EQ(def.HistoryCount(), 1);
  EXPECT_EQ(h.HistoryCount(), 60);
  r.m.EndEntry("mes");  // nothing pending any more
  EXPECT_EQ(def.HistoryCount(), 1);

  // A page file that is gone: the entry list keeps its reference, the page list drops it.
  r.Page("gone.ksb", 0);
  EXPECT_EQ(def.HistoryCount(), 2);
  EXPECT_EQ(h.HistoryCount(), 60);
  EXPECT_TRUE(h.Pending().PageName.empty());

  // A command that is not a text command stays pending and is offered again.
  r.Page("s1.ksb", 1);
  EXPECT_EQ(h.HistoryCount(), 60);
  EXPECT_EQ(h.Pending().PageName, "s1.ksb");
  r.pages.files["s1.ksb"][1] = Glyphs(Kana(10));
  r.m.EndEntry("mes");
  EXPECT_EQ(h.HistoryCount(), 80);
  EXPECT_EQ(def.HistoryCount(), 3);  // the entry list took it at once, and only once

  // A page file that cannot be read any more is dropped and reported; the title goes on.
  r.pages.damaged["bad.ksb"] = true;
  r.Page("bad.ksb", 0);
  EXPECT_EQ(h.HistoryCount(), 80);
  EXPECT_TRUE(h.Pending().PageName.empty());
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("bad.ksb"), std::string::npos);
}

TEST(History, TheMaximumCountTrimsTheOldestEnd) {
  Rig r;
  TKestNewHistory& def = r.m.DefaultFormat()->History();
  TKestNewHistory& h = r.Log(60).History();  // one page of 50 glyphs per history page
  def.SetMaxCount(3);
  h.SetMaxCount(3);
  r.Page("s1.ksb", 0, 0);
  r.Page("s1.ksb", 0, 1);
  r.Page("s2.ksb", 0, 0);
  EXPECT_EQ(h.Pages().Count(), 3);
  r.Page("s2.ksb", 0, 1);
  // The oldest entry went and its name moved to the next.
  EXPECT_EQ(def.HistoryCount(), 3);
  EXPECT_EQ(StoredNames(def.Entries()), (std::vector<std::string>{"s1.ksb", "s2.ksb", ""}));
  EXPECT_EQ(def.Entries()[0].PageIndex, 1);
  // The fourth history page pushed the first out.
  EXPECT_EQ(h.Pages().Count(), 3);
  EXPECT_EQ(h.HistoryCount(), 60 + 40 + 40);
  EXPECT_EQ(h.Pages().Page(0).Item(0).Name, "s1.ksb");

  // Setting the count removes nothing until the next page enters.
  def.SetMaxCount(1);
  EXPECT_EQ(def.HistoryCount(), 3);
  r.Page("s1.ksb", 2);
  EXPECT_EQ(def.HistoryCount(), 1);
  EXPECT_EQ(def.Entries()[0].Name, "s1.ksb");
}

TEST(History, FormatSettingsReachTheTypesetterOnlyWhileItHasNoPages) {
  Rig r;
  TKestHistoryFormat& log = r.Log();
  r.Page("s1.ksb", 0);
  EXPECT_EQ(log.History().Typesetter().S.Width, 320);
  log.Settings.Width = 160;
  r.Page("s1.ksb", 0);
  EXPECT_EQ(log.History().Typesetter().S.Width, 320);
  EXPECT_EQ(log.History().Pages().Last().Item(1).Height, 60);  // still 20 glyphs a row
  r.m.ClearHistories();
  r.Page("s1.ksb", 0);
  EXPECT_EQ(log.History().Typesetter().S.Width, 160);
  EXPECT_EQ(log.History().Pages().Last().Item(0).Height, 5 * 20);  // 10 a row: 5 rows
}

// A history of every kind of content: both formats, a pending page with its values, a
// maximum count.
void Fill(Rig& r) {
  r.Log();
  r.m.FindOrAddFormat("empty");
  r.Page("s1.ksb", 0, 0, 0, -1, "a=1\r\n");
  r.Page("s2.ksb", 0);
  r.Page("s1.ksb", 2, 1);
  r.m.DefaultFormat()->History().SetMaxCount(9);
  r.m.BeginEntry(r.win, "s2.ksb", "b=\x82\xA0\r\n", 2, 0, 29, 0);
}

TEST(HistoryStream, FormatsRoundTripByteForByte) {
  Rig a;
  Fill(a);
  const std::vector<uint8_t> saved = test::Bytes([&](TStream& s) { a.m.SaveFormats(s); });
  test::WriteFuzzSeed("formats140", 0, 140, saved);
  Rig b;
  TMemoryStream in{saved};
  b.m.LoadFormats(in, 140);
  EXPECT_EQ(in.Position(), in.Size());
  ASSERT_EQ(b.m.Count(), 3);
  EXPECT_EQ(b.m.Format(1).Name, "log");
  EXPECT_EQ(b.m.Format(1).Settings, a.m.Format(1).Settings);
  EXPECT_EQ(b.m.Format(1).History().HistoryCount(), 120);
  EXPECT_EQ(b.m.Format(0).History().MaxCount(), 9);
  EXPECT_EQ(test::Bytes([&](TStream& s) { b.m.SaveFormats(s); }), saved);

  // The loaded pending page commits as the saved one would have.
  a.m.EndEntry("mes");
  b.m.EndEntry("mes");
  EXPECT_EQ(b.m.Format(1).History().HistoryCount(), 160);
  EXPECT_EQ(test::Bytes([&](TStream& s) { b.m.SaveFormats(s); }),
            test::Bytes([&](TStream& s) { a.m.SaveFormats(s); }));
}

// Little-endian writing of hand-made streams.
struct Out {
  std::vector<uint8_t> b;
  Out& i32(int32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    return *this;
  }
  Out& str(const std::string& s) {
    i32(int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

TEST(HistoryStream, TheLayoutAsStored) {
  Rig r;
  r.Page("a.ksb", 2, 1);
  Out o;
  o.i32(1).str("").i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);  // one format: name, six settings
  o.i32(1).str("a.ksb").i32(2).i32(1).i32(400).i32(100);        // the entry list
  o.str("").i32(2).i32(1).i32(400).i32(100);                    // the pending page, committed
  o.str("mes").i32(0);                                          // window, maximum count
  o.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);                  // the typesetter's settings
  o.i32(0).i32(-1);                                             // pending first, last
  o.i32(0);                                                     // no history pages
  o.str("");                                                    // pending value text
  EXPECT_EQ(test::Bytes([&](TStream& s) { r.m.SaveFormats(s); }), o.b);
}

TEST(HistoryStream, OlderSavesHoldOneHistory) {
  // Version 112: a string before the history, the entries column by column, nothing after
  // the window name.
  Out v112;
  v112.str("discarded").i32(3);
  v112.str("a.ksb").str("").str("b.ksb");
  v112.i32(1).i32(2).i32(3);
  v112.i32(0).i32(1).i32(0);
  v112.i32(400).i32(100).i32(400).i32(100).i32(320).i32(80);
  v112.str("b.ksb").i32(4).i32(1).i32(320).i32(80).str("mes");
  test::WriteFuzzSeed("single112", 1, 112, v112.b);
  Rig r;
  r.Log();
  TMemoryStream in{v112.b};
  r.m.LoadSingleHistory(in, 112);
  EXPECT_EQ(in.Position(), in.Size());
  ASSERT_EQ(r.m.Count(), 1);  // the one history is the default format's
  const TKestNewHistory& h = r.m.Format(0).History();
  ASSERT_EQ(h.Entries().Count(), 3);
  EXPECT_EQ(h.Entries().EffectiveName(1), "a.ksb");
  EXPECT_EQ(h.Entries()[1].CommandIndex, 2);
  EXPECT_EQ(h.Entries()[1].PageIndex, 1);
  EXPECT_EQ(h.Entries()[2].Width, 320);
  EXPECT_EQ(h.Pending().PageName, "b.ksb");
  EXPECT_EQ(h.Pending().WindowName, "mes");

  // Version 120: the fields after the window name, items without value texts, and no
  // pending value text.
  Out v120;
  v120.i32(0).str("").i32(0).i32(0).i32(0).i32(0).str("").i32(7);
  v120.i32(16).i32(1).i32(2).i32(320).i32(240).i32(4).i32(0).i32(-1);
  v120.i32(1).i32(2).str("c.ksb").i32(5).i32(0).i32(19).i32(60).str("").i32(5).i32(20).i32(39).i32(60).i32(120);
  test::WriteFuzzSeed("single120", 1, 120, v120.b);
  TMemoryStream in120{v120.b};
  r.m.LoadSingleHistory(in120, 120);
  EXPECT_EQ(in120.Position(), in120.Size());
  const TKestNewHistory& h120 = r.m.Format(0).History();
  EXPECT_EQ(h120.MaxCount(), 7);
  EXPECT_EQ(h120.Typesetter().S.Width, 320);
  EXPECT_EQ(h120.Typesetter().S.BorderWidth, 1);
  EXPECT_EQ(h120.HistoryCount(), 120);
  EXPECT_EQ(h120.Pages().Page(0).ItemName(1), "c.ksb");
}

TEST(HistoryStream, ExtremeSettingsAreKeptButBoundedInUse) {
  Rig r;
  Out o;
  o.i32(0).str("").i32(0).i32(0).i32(0).i32(0).str("").i32(0);
  o.i32(16).i32(0).i32(0).i32(320).i32(240).i32(0x7FFFFFFF).i32(0).i32(-1);
  o.i32(1).i32(1).str("s2.ksb").i32(0).i32(0).i32(29).i32(40).str("").i32(40).str("");  // one history page
  TMemoryStream in{o.b};
  r.m.LoadSingleHistory(in, 130);
  TKestNewHistory& h = r.m.Format(0).History();
  EXPECT_EQ(h.Settings().LineSpacing, 0x7FFFFFFF);
  EXPECT_EQ(h.Typesetter().S.LineSpacing, THistorySettings::kMaxLineSpacing);
  // Rows that far apart make one history page each (while history pages exist the
  // format's own settings do not reach the typesetter).
  r.Page("s1.ksb", 0);
  ASSERT_EQ(h.Pages().Count(), 4);
  EXPECT_EQ(h.Pages().Page(1).Item(0).Height, 16 + THistorySettings::kMaxLineSpacing);
  // What was read is written back.
  std::vector<uint8_t> again = test::Bytes([&](TStream& s) { h.SaveHistory(s); });
  TMemoryStream back{again};
  TKestHistoryFormatManager m2;
  m2.LoadSingleHistory(back, 140);
  EXPECT_EQ(m2.Format(0).History().Settings().LineSpacing, 0x7FFFFFFF);
}

TEST(HistoryStream, DamagedStreamsChangeNothing) {
  Rig a;
  Fill(a);
  const std::vector<uint8_t> saved = test::Bytes([&](TStream& s) { a.m.SaveFormats(s); });
  const std::vector<uint8_t> before = saved;
  for (size_t cut = 0; cut < saved.size(); ++cut) {
    TMemoryStream part{std::vector<uint8_t>(saved.begin(), saved.begin() + long(cut))};
    EXPECT_THROW(a.m.LoadFormats(part, 140), EKestBadData) << cut;
  }
  // A count far beyond the data is refused before anything is allocated.
  for (size_t at : {size_t(0), size_t(32)}) {
    std::vector<uint8_t> huge = saved;
    huge[at] = 0xFF, huge[at + 1] = 0xFF, huge[at + 2] = 0xFF, huge[at + 3] = 0x7F;
    TMemoryStream h{huge};
    EXPECT_THROW(a.m.LoadFormats(h, 140), EKestBadData);
  }
  EXPECT_EQ(test::Bytes([&](TStream& s) { a.m.SaveFormats(s); }), before);
}

TEST(HistoryShow, EntriesThroughTheWindow) {
  Rig r;
  r.Page("s1.ksb", 0, 0);
  r.Page("s1.ksb", 2, 0);
  r.Page("s2.ksb", 0, 0);
  test::TRigWindow view("view", r.m.EnvPtr());
  // The window showed scenario text before: that is not what history shows.
  view.data.SetScenarioText("s1.ksb", 0);
  TKestNewHistory& def = r.m.DefaultFormat()->History();
  def.ShowRange(1, 5, &view);
  EXPECT_EQ(view.sourceMode, THistoryWindow::kSourceHistoryView);
  EXPECT_EQ(view.offsetY, 0);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"rebuild 11", "first page"}));
  EXPECT_EQ(view.data.Items().Count(), 0);
  ASSERT_EQ(view.data.Entries().size(), 2u);
  EXPECT_EQ(view.data.Entries()[0], (TMesDataEntry{"s1.ksb", 2, 0, 400, 100}));  // the name in effect
  EXPECT_EQ(view.data.Entries()[1], (TMesDataEntry{"s2.ksb", 0, 0, 400, 100}));
  // One tall page: each entry one recorded window height under the one before ...
  ASSERT_EQ(view.pages.size(), 1u);
  EXPECT_EQ(RowTops(*view.pages[0]), (std::vector<int32_t>{0, 100, 116}));
  EXPECT_EQ(RowText(*view.pages[0]), Kana(10) + "|" + Kana(25) + "|" + Kana(5));
  // ... or, stacked, right under the rows before.
  view.SetHistoryViewFlag(true);
  def.ShowRange(1, 2, &view);
  EXPECT_EQ(RowTops(*view.pages[0]), (std::vector<int32_t>{0, 16, 32}));
  // A window's size stays its own after showing entries at their recorded sizes.
  EXPECT_EQ(view.t.S.Width, 400);
}

TEST(HistoryShow, PixelsThroughTheWindow) {
  Rig r;
  TKestNewHistory& h = r.Log().History();
  for (auto [page, command] : std::vector<std::pair<const char*, int32_t>>{
           {"s1.ksb", 0}, {"s1.ksb", 0}, {"s1.ksb", 2}, {"s2.ksb", 0}, {"s1.ksb", 0}, {"s1.ksb", 0}})
    r.Page(page, command);
  test::TRigWindow view("view", r.m.EnvPtr());
  h.ShowRange(90, 100, &view);
  EXPECT_EQ(view.rebuildValue, -30);  // the second item starts 30 pixels above pixel 90
  EXPECT_EQ(view.data.Items().Count(), 4);
  EXPECT_TRUE(view.data.Entries().empty());
  // The window typesets the items with its own settings (25 glyphs a row, no spacing),
  // one under another from 30 pixels above its top.
  ASSERT_EQ(view.pages.size(), 1u);
  EXPECT_EQ(RowTops(*view.pages[0]), (std::vector<int32_t>{-30, -14, 2, 18, 34, 50, 66}));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"rebuild 11", "first page"}));

  // Nothing happens for something that is not a message window.
  h.ShowRange(0, 10, nullptr);
}

TEST(MessageData, ProducingPages) {
  Rig r;
  // Text a text command placed is paged as it comes (two rows, one a page here).
  test::TRigWindow low("low", r.m.EnvPtr(), 400, 20);
  low.data.SetScenarioText("s1.ksb", 0);
  low.RebuildPages(true, false);
  ASSERT_EQ(low.pages.size(), 2u);
  EXPECT_EQ(RowText(*low.pages[1]), Kana(25));

  // History items: a page that is gone ends the production, what was placed stays; a
  // command that is not a text command is passed over.
  test::TRigWindow w("w", r.m.EnvPtr());
  TKestHistData& items = w.data.Items();
  items.AppendItem("s1.ksb", 2, "", 20, -1, 0);
  items.AppendItem("s1.ksb", 1, "", 20, -1, 0);
  items.AppendItem("s2.ksb", 0, "", 40, -1, 0);
  items.AppendItem("gone.ksb", 0, "", 20, -1, 0);
  items.AppendItem("s1.ksb", 2, "", 20, -1, 0);
  w.RebuildPages(false, true);
  ASSERT_EQ(w.pages.size(), 1u);
  EXPECT_EQ(RowText(*w.pages[0]), Kana(10) + "|" + Kana(25) + "|" + Kana(5));

  // No entries and no items: one empty page.
  test::TRigWindow blank("blank", r.m.EnvPtr());
  EXPECT_TRUE(blank.data.IsBlank());
  blank.RebuildPages(false, false);
  ASSERT_EQ(blank.pages.size(), 1u);
  EXPECT_TRUE(blank.pages[0]->Rows.empty());

  // One entry of page index -1: the whole text at the entry's size, paged; the window's
  // size is its own again afterwards.
  test::TRigWindow e("e", r.m.EnvPtr());
  e.data.AppendEntry("s1.ksb", 0, 160, 20, -1);
  e.RebuildPages(false, false);
  EXPECT_EQ(e.pages.size(), 5u);  // 10 glyphs a row, one row a page
  EXPECT_EQ(e.t.S.Width, 400);
  EXPECT_EQ(e.t.S.Height, 100);

  // An entry whose page index lies beyond its text (the file changed since) moves nothing.
  test::TRigWindow f("f", r.m.EnvPtr());
  f.data.AppendEntry("s1.ksb", 2, 400, 50, 7);
  f.data.AppendEntry("s1.ksb", 2, 400, 50, 0);
  f.RebuildPages(false, false);
  EXPECT_EQ(RowTops(*f.pages[0]), (std::vector<int32_t>{50}));
}

TEST(MessageData, TheStreamByVersion) {
  Rig r;
  TKestNewMesData d(r.m.EnvPtr());
  d.AppendEntry("a.ksb", 1, 400, 100, 2);
  d.AppendEntry("b.ksb", 3, 320, 80, 0);
  d.Items().AppendItem("c.ksb", 4, "x=1\r\n", 20, 9, 0);
  Out o;
  o.i32(2).str("a.ksb").str("b.ksb").i32(1).i32(3).i32(2).i32(0).i32(400).i32(100).i32(320).i32(80);
  o.i32(1).str("c.ksb").i32(4).i32(0).i32(9).i32(20).str("x=1\r\n").i32(20);
  const std::vector<uint8_t> saved = test::Bytes([&](TStream& s) { d.SaveMesData(s); });
  EXPECT_EQ(saved, o.b);
  test::WriteFuzzSeed("mesdata140", 2, 140, saved);
  TKestNewMesData back(r.m.EnvPtr());
  TMemoryStream in{saved};
  back.LoadMesData(in, 140);
  EXPECT_EQ(back.Entries(), d.Entries());
  EXPECT_EQ(back.Items().Item(0), d.Items().Item(0));
  // Version 112: the entries only; an empty list reads nothing more.
  Out old;
  old.i32(0);
  TMemoryStream in112{old.b};
  back.LoadMesData(in112, 112);
  EXPECT_EQ(in112.Position(), in112.Size());
  EXPECT_TRUE(back.IsBlank());
  // Damage changes nothing.
  TMemoryStream again{saved};
  back.LoadMesData(again, 140);
  TMemoryStream cut{std::vector<uint8_t>(saved.begin(), saved.end() - 1)};
  EXPECT_THROW(back.LoadMesData(cut, 140), EKestBadData);
  EXPECT_EQ(back.Entries(), d.Entries());
}

TEST(MessageData, TheCacheKeepsFourPagesAndSixteenTexts) {
  test::TMemPages pages;
  THistoryEnv env;
  env.Pages = &pages;
  std::vector<std::string> notes;
  env.Note = [&](const std::string& s) { notes.push_back(s); };
  test::TPageCommands commands;
  for (int i = 0; i < 20; ++i) commands.push_back(Glyphs(Kana(i + 1)));
  commands[19].reset();  // not a text command
  for (const char* p : {"p0.ksb", "p1.ksb", "p2.ksb", "p3.ksb", "p4.ksb"}) pages.files[p] = commands;
  TMesDataCacheList cache(&env);

  for (const char* p : {"p0.ksb", "p1.ksb", "p2.ksb", "p3.ksb"}) ASSERT_NE(cache.TypesetterFor(p, 0), nullptr);
  EXPECT_EQ(pages.loads, 4);
  ASSERT_NE(cache.TypesetterFor("P1.KSB", 0), nullptr);  // a hit: names without case, moved to the front
  EXPECT_EQ(pages.loads, 4);
  ASSERT_NE(cache.TypesetterFor("p4.ksb", 0), nullptr);  // a fifth page: the least recent goes
  EXPECT_EQ(cache.PageNames(), (std::vector<std::string>{"p4.ksb", "p1.ksb", "p3.ksb", "p2.ksb"}));

  // Texts of one page: the seventeenth pushes out the least recently used.
  for (int32_t i = 0; i < 17; ++i) {
    TTpWord* w = cache.TypesetterFor("p4.ksb", i);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GlyphCount(), i + 1);
  }
  EXPECT_EQ(cache.WordCount(0), 16);
  EXPECT_EQ(cache.TypesetterFor("p4.ksb", 0)->GlyphCount(), 1);  // loaded again from the page held
  EXPECT_EQ(pages.loads, 5);

  // Nothing to typeset: outside the page, not a text command, a page that cannot be read.
  EXPECT_EQ(cache.TypesetterFor("p4.ksb", -1), nullptr);
  EXPECT_EQ(cache.TypesetterFor("p4.ksb", 20), nullptr);
  EXPECT_EQ(cache.TypesetterFor("p4.ksb", 19), nullptr);
  pages.damaged["bad.ksb"] = true;
  EXPECT_EQ(cache.TypesetterFor("bad.ksb", 0), nullptr);
  EXPECT_EQ(notes.size(), 1u);
  pages.files["junk.ksb"] = {std::string("\x01\x02", 2)};  // a glyph stream that is not one
  EXPECT_EQ(cache.TypesetterFor("junk.ksb", 0), nullptr);
  EXPECT_EQ(notes.size(), 2u);
}

TEST(HistoryExpressions, RecordedValuesAndPagesEndingInsideAValue) {
  // A text of 5 glyphs, an expression, 5 glyphs; the value recorded when it was shown.
  Rig r;
  r.pages.files["v.ksb"] = {Glyphs(Kana(5) + "<VAR NAME=who>" + Kana(5))};
  const std::string value = "\x82\x60\x82\x61";  // ＡＢ
  TKestNewHistory& h = r.Log().History();
  r.Page("v.ksb", 0, 0, 0, 10, JoinValueLines({"who=" + value}));
  // The range holds the whole text, the value's glyphs included.
  ASSERT_EQ(h.Pages().Count(), 1);
  EXPECT_EQ(h.Pages().Page(0).Item(0).First, 0);
  EXPECT_EQ(h.Pages().Page(0).Item(0).Last, 10);
  EXPECT_EQ(h.Typesetter().GlyphCount(), 11);  // the values are gone again
  // Shown again with the recorded value, though nothing could evaluate it now.
  test::TRigWindow view("view", r.m.EnvPtr());
  h.ShowRange(0, 100, &view);
  EXPECT_EQ(RowText(*view.pages[0]), Kana(5) + value + Kana(5));

  // A page break inside a value: the page ends at the expression, the next starts after
  // it, so that the value is shown whole once and no glyph twice.
  TTpWord t;
  t.SetText(Kana(3) + "<VAR NAME=v>" + Kana(2));
  t.ValueList = {"v=" + Kana(10)};
  t.S.FontSize = 16;
  t.S.Width = 80;   // 5 glyphs a row
  t.S.Height = 16;  // one row a page
  t.ExpandVars(0, -1, false);
  std::vector<std::unique_ptr<TWdPage>> laid;
  t.Layout(0, -1, laid);
  ASSERT_EQ(laid.size(), 3u);
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (const auto& p : laid) {
    int32_t a = 0, b = 0;
    HistoryGlyphRange(t, *p, a, b);
    ranges.emplace_back(a, b);
  }
  EXPECT_EQ(ranges, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {4, 3}, {4, 5}}));
}

TEST(HistoryScript, FunctionsAndVariablesSeeTheFormats) {
  Rig r;
  r.Log();
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  RegisterHistoryFunctions(funcs, r.m);
  const auto eval = ExpressionEvaluator(funcs);
  auto run = [&](const std::string& e) {
    std::string v;
    EXPECT_TRUE(eval(e, v)) << e;
    return v;
  };
  r.Page("s1.ksb", 0);
  r.Page("s2.ksb", 0);
  EXPECT_EQ(run("GetHistoryCount(\"\")"), "2");
  EXPECT_EQ(run("GetHistoryCount(\"log\")"), "100");
  EXPECT_EQ(run("GetHistoryCount(\"LOG\")"), "-1");
  EXPECT_EQ(run("GetHistoryMaxCount(\"none\")"), "-1");
  EXPECT_EQ(run("SetHistoryMaxCount(\"log\", 1)"), "TRUE");
  EXPECT_EQ(run("SetHistoryMaxCount(\"none\", 1)"), "FALSE");
  EXPECT_EQ(run("GetHistoryMaxCount(\"log\")"), "1");
  EXPECT_EQ(run("GetHistoryCount(\"log\")"), "100");  // nothing removed yet
  EXPECT_EQ(run("@HistoryCount"), "2");
  vars.FindItem("@HistoryMaxCount")->Value()->SetInt(7);
  EXPECT_EQ(r.m.DefaultFormat()->History().MaxCount(), 7);
  EXPECT_EQ(run("@HistoryMaxCount"), "7");

  // Variable records of saves 113 .. 134 carry the default format's settings.
  Out v120;
  v120.i32(0).i32(50).str("").str("").i32(0);
  v120.i32(16).i32(1).i32(2).i32(320).i32(240).i32(4);
  TMemoryStream in{v120.b};
  vars.LoadFromStream(in, 120);
  EXPECT_EQ(r.m.DefaultFormat()->Settings, (THistorySettings{16, 1, 2, 320, 240, 4}));
}

}  // namespace
}  // namespace kest
