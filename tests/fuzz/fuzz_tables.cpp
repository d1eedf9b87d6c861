// The table stream and the tab-separated reader. First byte: bit 0 the stream's mode (0
// game, 1 status), bit 1 set for tab-separated text. A stream either loads or raises a load
// error that leaves the manager as it was; what loads saves, loads again and saves to the
// same bytes, and sorts and selects on every field without fault. Tab-separated text
// always loads, and the table it makes goes through the same round trip.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/params.h"
#include "script/strfuncs.h"
#include "tables/dbs.h"
#include "vfs/streams.h"

using namespace kest;

namespace {

std::vector<uint8_t> Save(const TDBManager& db, int32_t mode) {
  TMemoryStream m;
  db.SaveTables(m, mode);
  return m.Bytes();
}

// Sorts on every field (alternating directions) and selects each field by the value of
// its first record, as text and as an integer.
void Exercise(TDBTable& t) {
  std::vector<TDBSortKey> keys;
  for (int32_t f = 0; f < t.Fields().Count(); ++f) keys.push_back({f, f % 2 == 1});
  t.SortRecords(keys);
  for (int32_t f = 0; f < t.Fields().Count() && f < 8; ++f) {
    TParamStr name;
    name.SetStr(t.Fields()[f].Name);
    TParamStr text;
    TParamInt number;
    std::string s;
    int32_t n = 0;
    t.GetFieldStr(0, f, s);
    t.GetFieldInt(0, f, n);
    text.SetStr(s);
    number.SetInt(n);
    std::vector<int32_t> out;
    t.SelectRecords(out, {&name, &text, true, true});
    t.SelectRecords(out, {&name, &number, false, false});
  }
}

// What the manager writes loads back in its place and writes the same bytes again.
void RoundTrip(TDBManager& db, int32_t mode) {
  const std::vector<uint8_t> first = Save(db, mode);
  TMemoryStream in{first};
  db.LoadTables(in, mode);
  if (in.Position() != in.Size() || Save(db, mode) != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t mode = data[0] & 1;
  if (data[0] & 2) {
    TDBManager db;
    db.CreateTable("t", mode == TDBManager::kStatusMode);
    db.ActiveTable()->LoadTsvLines(strfn::SplitLines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)));
    RoundTrip(db, mode);  // (the load makes new tables)
    Exercise(*db.FindTable("t"));
    RoundTrip(db, mode);
    return 0;
  }
  TDBManager db;
  db.CreateTable("mine", true);
  db.CreateTable("game", false);
  const std::vector<uint8_t> game = Save(db, TDBManager::kGameMode);
  const std::vector<uint8_t> status = Save(db, TDBManager::kStatusMode);
  TMemoryStream in{std::vector<uint8_t>(data + 1, data + size)};
  try {
    db.LoadTables(in, mode);
  } catch (const EKestBadData&) {
    // A failed load changes nothing.
    if (Save(db, TDBManager::kGameMode) != game || Save(db, TDBManager::kStatusMode) != status) std::abort();
    return 0;
  }
  RoundTrip(db, mode);
  for (int32_t i = 0; i < db.Count(); ++i) Exercise(*db.Table(i));
  RoundTrip(db, mode);
  return 0;
}
