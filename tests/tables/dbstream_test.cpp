// The table stream of game saves and the status record: what it holds, byte for byte
// round trips in both modes, and damaged streams that change nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "script/params.h"
#include "tables/dbs.h"
#include "vfs/records.h"
#include "vfs/streams.h"

using namespace kest;

namespace {

std::vector<uint8_t> Save(const TDBManager& db, int32_t mode) {
  TMemoryStream m;
  db.SaveTables(m, mode);
  return m.Bytes();
}

void Load(TDBManager& db, const std::vector<uint8_t>& bytes, int32_t mode) {
  TMemoryStream m{bytes};
  db.LoadTables(m, mode);
  EXPECT_EQ(m.Position(), m.Size());
}

// Game tables "items" (two records, the second current) and "log" (empty), persistent
// "prefs" (one record), "prefs" active.
void Fill(TDBManager& db) {
  db.CreateTable("items", false);
  TDBTable& items = *db.ActiveTable();
  items.AddField("name", PT_STR, 12);
  items.AddField("count", PT_INT, 0);
  items.AddField("weight", PT_FLOAT, 0);
  items.AddField("rare", PT_BOOL, 0);
  const char* names[] = {"\x8C\x95", "potion"};  // 剣
  for (int i = 0; i < 2; ++i) {
    items.AppendRecord();
    items.SetFieldStr(i, 0, names[i]);
    items.SetFieldInt(i, 1, i + 1);
    items.SetFieldFloat(i, 2, 0.1L * (i + 1));
    items.SetFieldBool(i, 3, i == 0);
  }
  db.CreateTable("prefs", true);
  db.ActiveTable()->AddField("volume", PT_INT, 0);
  db.ActiveTable()->AppendRecord();
  db.ActiveTable()->SetFieldInt(0, 0, 80);
  db.CreateTable("log", false);
  db.SetActiveTable("prefs");
}

std::string Describe(const TDBManager& db) {
  std::string out;
  for (int32_t i = 0; i < db.Count(); ++i) {
    const TDBTable& t = *db.Table(i);
    out += t.Name() + "(" + std::to_string(t.Persistent()) + ") rec " + std::to_string(t.RecNo()) + ":";
    for (int32_t r = 0; r < t.RecordCount(); ++r)
      for (int32_t f = 0; f < t.Fields().Count(); ++f) {
        std::string s;
        t.GetFieldStr(r, f, s);
        out += " " + t.Fields()[f].Name + "=" + s;
      }
    out += "; ";
  }
  return out + "active " + std::to_string(db.ActiveIndex());
}

}  // namespace

TEST(TableStream, HoldsExactlyTheseBytes) {
  // Written by hand, so a fault shared by the writer and the reader cannot hide.
  const std::vector<uint8_t> bytes = {
      100, 0, 0, 0,                                  // version
      1, 0, 0, 0,                                    // one table
      0,                                             // class code
      1, 0, 0, 0, 'T',                               // name
      0,                                             // a game table
      2, 0, 0, 0,                                    // two fields
      4, 0, 0, 0, 1, 0, 0, 0, 'n', 1,                // size 4, "n", integer
      3, 0, 0, 0, 1, 0, 0, 0, 's', 4,                // size 3, "s", string of width 2
      2, 0, 0, 0,                                    // two records
      7, 0, 0, 0, 'a', 'b', 0,                       //   7, "ab"
      0xFF, 0xFF, 0xFF, 0xFF, 'x', 0, 0,             //   -1, "x"
      1, 0, 0, 0,                                    // record 1 current
      1, 0, 0, 0, 'T',                               // the active table
  };
  TDBManager db;
  db.CreateTable("T", false);
  TDBTable& t = *db.ActiveTable();
  t.AddField("n", PT_INT, 0);
  t.AddField("s", PT_STR, 2);
  t.AppendRecord();
  t.SetFieldInt(0, 0, 7);
  t.SetFieldStr(0, 1, "abc");
  t.AppendRecord();
  t.SetFieldInt(1, 0, -1);
  t.SetFieldStr(1, 1, "x");
  EXPECT_EQ(Save(db, TDBManager::kGameMode), bytes);

  TDBManager back;
  Load(back, bytes, TDBManager::kGameMode);
  EXPECT_EQ(Describe(back), "T(0) rec 1: n=7 s=ab n=-1 s=x; active 0");
  // The status stream of the same manager holds no table and no active name.
  EXPECT_EQ(Save(db, TDBManager::kStatusMode), (std::vector<uint8_t>{100, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TableStream, BothModesRoundTripByteForByte) {
  TDBManager db;
  Fill(db);
  const std::string before = Describe(db);
  const auto game = Save(db, TDBManager::kGameMode);
  const auto status = Save(db, TDBManager::kStatusMode);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The fuzz target's first byte: 0 a game stream, 1 a status stream.
    for (auto [mode, name, data] : {std::tuple{0, "game", &game}, std::tuple{1, "status", &status}}) {
      TMemoryStream seed;
      WriteByte(seed, uint8_t(mode));
      seed.WriteBuffer(data->data(), int64_t(data->size()));
      seed.SaveToFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_tables/" + name);
    }
  }

  // A new manager holding a persistent table of its own and a game table to be replaced.
  TDBManager other;
  other.CreateTable("mine", true);
  other.CreateTable("stale", false);
  Load(other, game, TDBManager::kGameMode);
  // The game tables are replaced; "mine" is untouched; the stored name makes no table
  // active here, since "prefs" is not loaded yet.
  EXPECT_EQ(Describe(other),
            "mine(1) rec -1:; items(0) rec 1: name=\x8C\x95 count=1 weight=0.1 rare=TRUE name=potion count=2 "
            "weight=0.2 rare=FALSE; log(0) rec -1:; active -1");
  Load(other, status, TDBManager::kStatusMode);
  // The status load replaces "mine" by "prefs" and leaves the last table read active.
  EXPECT_EQ(Describe(other).substr(0, 10), "items(0) r");
  EXPECT_EQ(other.ActiveTable()->Name(), "prefs");
  // Loaded again in game mode, the name of the active table, a persistent one, holds.
  Load(other, game, TDBManager::kGameMode);
  EXPECT_EQ(other.ActiveTable()->Name(), "prefs");
  EXPECT_EQ(Save(other, TDBManager::kGameMode), game);
  EXPECT_EQ(Save(other, TDBManager::kStatusMode), status);

  TDBManager fresh;
  Load(fresh, status, TDBManager::kStatusMode);
  Load(fresh, game, TDBManager::kGameMode);
  EXPECT_EQ(Describe(fresh), "prefs(1) rec 0: volume=80; items(0) rec 1: name=\x8C\x95 count=1 weight=0.1 rare=TRUE "
                             "name=potion count=2 weight=0.2 rare=FALSE; log(0) rec -1:; active 0");
  EXPECT_NE(before, "");
}

TEST(TableStream, DamagedStreamsChangeNothing) {
  // A stream of one game table "t" with an int field and a string field of width 2 and
  // one record; each case damages it.
  auto stream = [](std::function<void(TStream&)> fields, int32_t records, int32_t recordBytes, int32_t tableCount = 1) {
    TMemoryStream m;
    WriteInt(m, 100);
    WriteInt(m, tableCount);
    WriteByte(m, 0);
    WriteString(m, "t");
    WriteByte(m, 0);
    fields(m);
    WriteInt(m, records);
    for (int32_t i = 0; i < recordBytes; ++i) WriteByte(m, 0);
    WriteInt(m, 0);
    WriteString(m, "t");
    return m.Bytes();
  };
  auto field = [](TStream& m, int32_t size, uint8_t kind) {
    WriteInt(m, size);
    WriteString(m, "f");
    WriteByte(m, kind);
  };
  auto good = [&](TStream& m) {
    WriteInt(m, 2);
    field(m, 4, PT_INT);
    field(m, 3, PT_STR);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool gameOnly = false;  // damaged only in the part that game mode reads
  };
  std::vector<Case> cases = {
      {"kind 0", stream([&](TStream& m) { WriteInt(m, 1), field(m, 4, 0); }, 1, 4)},
      {"kind 5", stream([&](TStream& m) { WriteInt(m, 1), field(m, 4, 5); }, 1, 4)},
      {"integer of 2 bytes", stream([&](TStream& m) { WriteInt(m, 1), field(m, 2, PT_INT); }, 1, 2)},
      {"float of 8 bytes", stream([&](TStream& m) { WriteInt(m, 1), field(m, 8, PT_FLOAT); }, 1, 8)},
      {"string of no bytes", stream([&](TStream& m) { WriteInt(m, 1), field(m, 0, PT_STR); }, 1, 0)},
      {"string of negative size", stream([&](TStream& m) { WriteInt(m, 1), field(m, -3, PT_STR); }, 1, 0)},
      {"string wider than any", stream([&](TStream& m) { WriteInt(m, 1), field(m, kMaxStringWidth + 2, PT_STR); }, 0, 0)},
      {"negative field count", stream([&](TStream& m) { WriteInt(m, -1); }, 0, 0)},
      {"field count beyond the bytes", stream([&](TStream& m) { WriteInt(m, 1000000); }, 0, 0)},
      {"record count beyond the bytes", stream(good, 2, 7)},
      {"negative record count", stream(good, -1, 0)},
      {"huge record count", stream(good, INT32_MAX, 7)},
      {"table count beyond the bytes", stream(good, 1, 7, 5000)},
      {"negative table count", stream(good, 1, 7, -1)},
  };
  const auto whole = stream(good, 1, 7);
  // Every shorter piece of a good stream; the last 5 bytes are the active table's name.
  for (size_t n = 0; n < whole.size(); ++n)
    cases.push_back({"cut", std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(n)), n >= whole.size() - 5});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int32_t mode : {TDBManager::kGameMode, TDBManager::kStatusMode}) {
      if (c.gameOnly && mode != TDBManager::kGameMode) continue;
      TDBManager db;
      Fill(db);
      const std::string before = Describe(db);
      TMemoryStream m{c.bytes};
      EXPECT_THROW(db.LoadTables(m, mode), EKestBadData);
      EXPECT_EQ(Describe(db), before);
    }
  }
  // The good stream loads.
  TDBManager db;
  Load(db, whole, TDBManager::kGameMode);
  EXPECT_EQ(Describe(db), "t(0) rec 0: f=0 f=; active 0");
}

TEST(TableStream, OddValuesOfADamagedSaveAreReadSafely) {
  TMemoryStream m;
  WriteInt(m, 100);
  WriteInt(m, 1);
  WriteByte(m, 9);  // an unknown class code: the one table class all the same
  WriteString(m, "t");
  WriteByte(m, 5);  // persistent: any non-zero byte
  WriteInt(m, 2);
  WriteInt(m, 1), WriteString(m, "b"), WriteByte(m, PT_BOOL);
  WriteInt(m, 4), WriteString(m, "s"), WriteByte(m, PT_STR);
  WriteInt(m, 1);
  const uint8_t record[] = {7, 'a', 'b', 'c', 'd'};  // a flag byte of 7, a text with no zero byte
  m.WriteBuffer(record, 5);
  WriteInt(m, 3);  // a current record beyond the records
  m.SetPosition(0);
  TDBManager db;
  db.LoadTables(m, TDBManager::kStatusMode);
  const TDBTable& t = *db.ActiveTable();
  EXPECT_EQ(t.Persistent(), 1);
  EXPECT_EQ(t.RecNo(), -1);
  bool b = false;
  std::string s;
  t.GetFieldBool(0, 0, b);
  t.GetFieldStr(0, 1, s);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "abc");  // at most the width
}

TEST(TableStream, ExactTextSelectionInPlaceAgreesWithTheFieldsText) {
  // A string field of width 3 holding every text of up to 3 bytes over "ab\0", some
  // without their zero byte (as only a damaged save has them): the selection that
  // compares bytes in place answers what comparing the field's text answers.
  std::vector<std::string> texts{""};
  for (size_t len = 1; len <= 4; ++len)
    for (size_t k = 0, n = size_t(1) << (len * 2); k < n; ++k) {
      std::string t;
      for (size_t i = 0; i < len; ++i) t += "ab\0x"[(k >> (2 * i)) & 3];
      texts.push_back(t);
    }
  TMemoryStream m;
  WriteInt(m, 100);
  WriteInt(m, 1);
  WriteByte(m, 0);
  WriteString(m, "t");
  WriteByte(m, 0);
  WriteInt(m, 1);
  WriteInt(m, 4), WriteString(m, "s"), WriteByte(m, PT_STR);
  std::vector<std::string> records;
  for (const std::string& t : texts)
    if (t.size() == 4) records.push_back(t);  // every 4-byte pattern, with or without zeros
  WriteInt(m, int32_t(records.size()));
  for (const std::string& r : records) m.WriteBuffer(r.data(), 4);
  WriteInt(m, -1);
  m.SetPosition(0);
  TDBManager db;
  db.LoadTables(m, TDBManager::kStatusMode);
  const TDBTable& t = *db.ActiveTable();
  TParamStr name, value;
  name.SetStr("s");
  for (const std::string& v : texts) {
    value.SetStr(v);
    std::vector<int32_t> got, want;
    t.SelectRecords(got, {&name, &value, false, false});
    for (int32_t r = 0; r < t.RecordCount(); ++r) {
      std::string s;
      t.GetFieldStr(r, 0, s);
      if (s == v) want.push_back(r);
    }
    ASSERT_EQ(got, want) << "value of " << v.size() << " bytes";
  }
}
