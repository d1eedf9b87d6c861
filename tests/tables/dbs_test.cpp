// Tables: fields and records, conversions, moving through records, selection, the sort,
// tab-separated loading, copying between tables and the manager.
#include "tables/dbs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "script/params.h"
#include "tables/dbsort.h"

using namespace kest;

namespace {

// A string variable holding the texts as an array (a scalar for one text).
std::unique_ptr<TCustomParam> Strs(std::vector<std::string> items) {
  auto v = std::make_unique<TParamStr>();
  if (items.size() != 1) v->SetDims({int32_t(items.size())});
  for (size_t i = 0; i < items.size(); ++i) v->SetStrAt(int32_t(i), items[i]);
  return v;
}
std::unique_ptr<TCustomParam> Ints(std::vector<int32_t> items) {
  auto v = std::make_unique<TParamInt>();
  if (items.size() != 1) v->SetDims({int32_t(items.size())});
  for (size_t i = 0; i < items.size(); ++i) v->SetIntAt(int32_t(i), items[i]);
  return v;
}
std::unique_ptr<TCustomParam> Flags(std::vector<bool> items) {
  auto v = std::make_unique<TParamFlag>();
  if (items.size() != 1) v->SetDims({int32_t(items.size())});
  for (size_t i = 0; i < items.size(); ++i) v->SetBoolAt(int32_t(i), items[i]);
  return v;
}

// The four readings of a field: integer, float, flag, text.
struct Readings {
  int32_t i;
  Float f;
  bool b;
  std::string s;
};
Readings Read(const TDBTable& t, int32_t r, int32_t field) {
  Readings x{-99, -99, false, "?"};
  EXPECT_TRUE(t.GetFieldInt(r, field, x.i));
  EXPECT_TRUE(t.GetFieldFloat(r, field, x.f));
  EXPECT_TRUE(t.GetFieldBool(r, field, x.b));
  EXPECT_TRUE(t.GetFieldStr(r, field, x.s));
  return x;
}

// The texts of one field over all records, joined with ",".
std::string Column(const TDBTable& t, int32_t field) {
  std::string out;
  for (int32_t r = 0; r < t.RecordCount(); ++r) {
    std::string s;
    t.GetFieldStr(r, field, s);
    out += (r ? "," : "") + s;
  }
  return out;
}

std::string Joined(const std::vector<int32_t>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out;
}

}  // namespace

TEST(Tables, ConversionsBetweenFieldKindsAndAskedKinds) {
  // One write into a field of a kind, then the field read as each of the four kinds.
  struct Case {
    int32_t kind;
    std::function<void(TDBTable&)> write;
    Readings want;
  };
  const Float kHuge = 4294967296.0L * 1000 + 5;  // beyond 32 bits: kept modulo 2^32
  const std::vector<Case> cases = {
      {PT_INT, [](TDBTable& t) { t.SetFieldInt(0, 0, -7); }, {-7, -7, true, "-7"}},
      {PT_INT, [](TDBTable& t) { t.SetFieldFloat(0, 0, 2.5); }, {2, 2, true, "2"}},  // halves to even
      {PT_INT, [](TDBTable& t) { t.SetFieldFloat(0, 0, 3.5); }, {4, 4, true, "4"}},
      {PT_INT, [](TDBTable& t) { t.SetFieldStr(0, 0, "$1F"); }, {31, 31, true, "31"}},
      {PT_INT, [](TDBTable& t) { t.SetFieldStr(0, 0, "12abc"); }, {0, 0, false, "0"}},
      {PT_INT, [](TDBTable& t) { t.SetFieldBool(0, 0, true); }, {1, 1, true, "1"}},
      {PT_FLOAT, [](TDBTable& t) { t.SetFieldFloat(0, 0, 2.5); }, {2, 2.5, true, "2.5"}},
      {PT_FLOAT, [](TDBTable& t) { t.SetFieldFloat(0, 0, -2.5); }, {-2, -2.5, true, "-2.5"}},
      {PT_FLOAT, [&](TDBTable& t) { t.SetFieldFloat(0, 0, kHuge); }, {5, kHuge, true, "4294967296005"}},
      {PT_FLOAT, [](TDBTable& t) { t.SetFieldFloat(0, 0, NAN); }, {0, NAN, true, "NAN"}},
      {PT_FLOAT, [](TDBTable& t) { t.SetFieldStr(0, 0, "0.1"); }, {0, 0.1L, true, "0.1"}},
      {PT_FLOAT, [](TDBTable& t) { t.SetFieldStr(0, 0, "x"); }, {0, 0, false, "0"}},
      {PT_BOOL, [](TDBTable& t) { t.SetFieldInt(0, 0, 7); }, {1, 1, true, "TRUE"}},
      {PT_BOOL, [](TDBTable& t) { t.SetFieldStr(0, 0, "true"); }, {0, 0, false, "FALSE"}},
      {PT_BOOL, [](TDBTable& t) { t.SetFieldStr(0, 0, "TRUE"); }, {1, 1, true, "TRUE"}},
      {PT_BOOL, [](TDBTable& t) { t.SetFieldFloat(0, 0, 0.25); }, {1, 1, true, "TRUE"}},
      {PT_STR, [](TDBTable& t) { t.SetFieldStr(0, 0, "12"); }, {12, 12, false, "12"}},
      {PT_STR, [](TDBTable& t) { t.SetFieldStr(0, 0, "TRUE"); }, {0, 0, true, "TRUE"}},
      {PT_STR, [](TDBTable& t) { t.SetFieldFloat(0, 0, 1.0L / 3); }, {0, 0.333333333333333L, false, "0.333333333333333"}},
      {PT_STR, [](TDBTable& t) { t.SetFieldBool(0, 0, false); }, {0, 0, false, "FALSE"}},
      {PT_STR, [](TDBTable& t) { t.SetFieldInt(0, 0, -2147483647 - 1); }, {-2147483647 - 1, -2147483648.0L, false, "-2147483648"}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    TDBTable t("t", 0);
    ASSERT_EQ(t.AddField("f", cases[k].kind, 20), 0);
    ASSERT_TRUE(t.AppendRecord());
    cases[k].write(t);
    const Readings got = Read(t, 0, 0);
    const Readings& want = cases[k].want;
    EXPECT_EQ(got.i, want.i);
    if (std::isnan(want.f))
      EXPECT_TRUE(std::isnan(got.f));
    else
      EXPECT_EQ(got.f, want.f);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.s, want.s);
  }
}

TEST(Tables, IndexesOutsideTheTableReadAndWriteNothing) {
  TDBTable t("t", 0);
  t.AddField("n", PT_INT, 0);
  t.AppendRecord();
  t.SetFieldInt(0, 0, 5);
  int32_t v = 42;
  for (auto [r, f] : std::initializer_list<std::pair<int32_t, int32_t>>{{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {INT32_MIN, INT32_MAX}}) {
    EXPECT_FALSE(t.GetFieldInt(r, f, v));
    EXPECT_FALSE(t.SetFieldInt(r, f, 9));
    EXPECT_FALSE(t.SetFieldStr(r, f, "9"));
  }
  EXPECT_EQ(v, 42);
  t.GetFieldInt(0, 0, v);
  EXPECT_EQ(v, 5);
  // By name: a name that is no field, or no current record.
  EXPECT_FALSE(t.SetIntByName("m", 1));
  t.SetRecNo(-1);
  EXPECT_FALSE(t.GetIntByName("n", v));
}

TEST(Tables, StringFieldsKeepTheirWidth) {
  TDBTable t("t", 0);
  EXPECT_EQ(t.AddField("w4", PT_STR, 4), 0);
  EXPECT_EQ(t.AddField("w0", PT_STR, 0), 1);
  EXPECT_EQ(t.AddField("neg", PT_STR, -5), 2);      // a negative width is taken as 0
  EXPECT_EQ(t.AddField("big", PT_STR, 1 << 30), 3);  // a huge one as the largest
  EXPECT_EQ(t.AddField("n", PT_INT, -100), 4);      // widths mean nothing to other kinds
  const TDBFieldList& f = t.Fields();
  EXPECT_EQ(f[0].Size, 5);
  EXPECT_EQ(f[1].Size, 1);
  EXPECT_EQ(f[2].Size, 1);
  EXPECT_EQ(f[3].Size, kMaxStringWidth + 1);
  EXPECT_EQ(f[4].Size, 4);
  EXPECT_EQ(f.FieldOffset(4), 5 + 1 + 1 + kMaxStringWidth + 1);
  EXPECT_EQ(f.RecordSize(), f.FieldOffset(4) + 4);

  t.AppendRecord();
  std::string s;
  t.SetFieldStr(0, 0, "abcdefghij");
  t.GetFieldStr(0, 0, s);
  EXPECT_EQ(s, "abcd");
  // A double-byte character at the limit keeps its lead byte, as stored tables have it.
  t.SetFieldStr(0, 0, "abc\x83\x41");
  t.GetFieldStr(0, 0, s);
  EXPECT_EQ(s, "abc\x83");
  // A shorter text leaves nothing of the longer one behind it.
  t.SetFieldStr(0, 0, "z");
  EXPECT_EQ(std::memcmp(t.RecordAt(0), "z\0\0\0\0", 5), 0);
  EXPECT_TRUE(t.SetFieldStr(0, 1, "anything"));
  EXPECT_TRUE(t.SetFieldStr(0, 2, "anything"));
  t.GetFieldStr(0, 1, s);
  EXPECT_EQ(s, "");
  // Nothing spilled into the next field.
  int32_t n = -1;
  t.GetFieldInt(0, 4, n);
  EXPECT_EQ(n, 0);
}

TEST(Tables, AFieldAddedLaterReadsZeroInEveryRecord) {
  TDBTable t("t", 0);
  t.AddField("a", PT_STR, 3);
  for (const char* s : {"x", "yy", "zzz"}) {
    t.AppendRecord();
    t.SetFieldStr(t.RecNo(), 0, s);
  }
  EXPECT_EQ(t.AddField("n", PT_INT, 0), 1);
  EXPECT_EQ(t.AddField("f", PT_FLOAT, 0), 2);
  EXPECT_EQ(t.AddField("b", PT_BOOL, 0), 3);
  EXPECT_EQ(t.AddField("s", PT_STR, 2), 4);
  EXPECT_EQ(t.AddField("bad", 5, 0), -1);
  EXPECT_EQ(t.AddField("bad", 0, 0), -1);
  EXPECT_EQ(t.RecordSize(), 4 + 4 + 10 + 1 + 3);
  EXPECT_EQ(Column(t, 0), "x,yy,zzz");
  EXPECT_EQ(Column(t, 1), "0,0,0");
  EXPECT_EQ(Column(t, 2), "0,0,0");
  EXPECT_EQ(Column(t, 3), "FALSE,FALSE,FALSE");
  EXPECT_EQ(Column(t, 4), ",,");
  EXPECT_EQ(t.RecNo(), 2);
}

TEST(Tables, MovingThroughRecordsAndDeleting) {
  TDBTable t("t", 0);
  t.AddField("n", PT_INT, 0);
  EXPECT_FALSE(t.FirstRecord());
  EXPECT_FALSE(t.LastRecord());
  EXPECT_FALSE(t.NextRecord());
  for (int i = 0; i < 4; ++i) {
    t.AppendRecord();
    t.SetFieldInt(t.RecNo(), 0, i * 10);
  }
  // Each step: the call, its answer, the record number after it.
  struct Step {
    std::function<bool(TDBTable&)> op;
    bool answer;
    int32_t recNo;
  };
  const std::vector<Step> steps = {
      {[](TDBTable& t) { return t.NextRecord(); }, false, 3},  // on the last record
      {[](TDBTable& t) { return t.FirstRecord(); }, true, 0},
      {[](TDBTable& t) { return t.PriorRecord(); }, false, 0},
      {[](TDBTable& t) { return t.NextRecord(); }, true, 1},
      {[](TDBTable& t) { return t.SetRecNo(4); }, false, 1},  // the count
      {[](TDBTable& t) { return t.SetRecNo(-5); }, true, -1},
      {[](TDBTable& t) { return t.NextRecord(); }, false, -1},
      {[](TDBTable& t) { return t.PriorRecord(); }, false, -1},
      {[](TDBTable& t) { return t.DeleteRecord(); }, false, -1},  // nothing current
      {[](TDBTable& t) { return t.SetRecNo(1); }, true, 1},
      {[](TDBTable& t) { return t.DeleteRecord(); }, false, 1},  // now names 20
      {[](TDBTable& t) { return t.LastRecord(); }, true, 2},
      {[](TDBTable& t) { return t.DeleteRecord(); }, false, 1},  // the new last one
  };
  for (size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(steps[k].op(t), steps[k].answer) << "step " << k;
    EXPECT_EQ(t.RecNo(), steps[k].recNo) << "step " << k;
  }
  EXPECT_EQ(Column(t, 0), "0,20");
  t.DeleteRecord();
  t.DeleteRecord();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.RecNo(), -1);  // the only record went: none is current
}

TEST(Tables, SelectionComparesByTheKindOfTheValues) {
  TDBTable t("t", 0);
  t.AddField("name", PT_STR, 10);
  t.AddField("code", PT_STR, 4);
  t.AddField("n", PT_INT, 0);
  t.AddField("x", PT_FLOAT, 0);
  t.AddField("on", PT_BOOL, 0);
  struct Row {
    const char* name;
    const char* code;
    int32_t n;
    Float x;
    bool on;
  };
  const Row rows[] = {
      {"BCD", "12", 1, 0.5, true},
      {"ABCDEF", "7", 2, 0.25, false},
      {"", "12", 3, 0.5, true},
      {"bcd", "x", 1, 1, false},
      {"\x83\x41", "12", 4, 0, true},  // a double-byte character whose trail byte is "A"
  };
  for (const Row& r : rows) {
    t.AppendRecord();
    const int32_t i = t.RecNo();
    t.SetFieldStr(i, 0, r.name);
    t.SetFieldStr(i, 1, r.code);
    t.SetFieldInt(i, 2, r.n);
    t.SetFieldFloat(i, 3, r.x);
    t.SetFieldBool(i, 4, r.on);
  }
  auto sel = [&](std::unique_ptr<TCustomParam> names, std::unique_ptr<TCustomParam> values, bool ic = false, bool partial = false) {
    std::vector<int32_t> out;
    t.SelectRecords(out, {names.get(), values.get(), ic, partial});
    return Joined(out);
  };
  // A text field holding "12" matches the integer 12.
  EXPECT_EQ(sel(Strs({"code"}), Ints({12})), "0,2,4");
  EXPECT_EQ(sel(Strs({"n", "on"}), Ints({1, 1})), "0");
  EXPECT_EQ(sel(Strs({"x"}), Strs({"0.5"})), "0,2");  // a float field's text
  auto half = std::make_unique<TParamFloat>();
  half->SetFloat(0.25);
  EXPECT_EQ(sel(Strs({"x"}), std::move(half)), "1");
  EXPECT_EQ(sel(Strs({"on", "code"}), Flags({false, false})), "1,3");
  // Texts: exact, without case, partial (the field's text inside the value).
  EXPECT_EQ(sel(Strs({"name"}), Strs({"BCD"})), "0");
  EXPECT_EQ(sel(Strs({"name"}), Strs({"BCD"}), true), "0,3");
  EXPECT_EQ(sel(Strs({"name"}), Strs({"ABCDE"}), false, true), "0");  // not "ABCDEF", never ""
  EXPECT_EQ(sel(Strs({"name"}), Strs({"abcde"}), true, true), "0,3");
  // A match never begins on the trail byte of a double-byte character.
  EXPECT_EQ(sel(Strs({"code"}), Strs({"\x83" "x"}), false, true), "");
  EXPECT_EQ(sel(Strs({"name"}), Strs({"\x83\x41" "A"}), false, true), "4");
  // More names than values: only the pairs count.
  EXPECT_EQ(sel(Strs({"n", "code"}), Ints({1})), "0,3");
  // A name that is no field selects nothing; no names or values select everything.
  EXPECT_EQ(sel(Strs({"code", "nope"}), Strs({"12", "x"})), "");
  EXPECT_EQ(sel(nullptr, Ints({1})), "0,1,2,3,4");
  std::vector<int32_t> all{99};
  t.SelectRecords(all, {});
  EXPECT_EQ(Joined(all), "99,0,1,2,3,4");  // appended to what the list held
}

namespace {
// The sort as the system has always done it, written plainly over copies of the records:
// recursion, the pivot taken by value, no guards.
template <class T, class Cmp>
void ReferenceQuickSort(std::vector<T>& a, int l, int r, Cmp cmp) {
  int i;
  do {
    i = l;
    int j = r;
    const T p = a[size_t((l + r) >> 1)];
    do {
      while (cmp(a[size_t(i)], p) < 0) ++i;
      while (cmp(a[size_t(j)], p) > 0) --j;
      if (i <= j) {
        std::swap(a[size_t(i)], a[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) ReferenceQuickSort(a, l, j, cmp);
    l = i;
  } while (i < r);
}
}  // namespace

TEST(Tables, SortOnKeysOfEveryKind) {
  struct Case {
    int32_t kind;
    std::vector<std::string> values;
    bool descending;
    std::string want;
  };
  const std::vector<Case> cases = {
      {PT_INT, {"3", "1", "2"}, true, "3,2,1"},
      {PT_INT, {"2147483647", "-1"}, false, "-1,2147483647"},  // no overflow in the comparison
      {PT_FLOAT, {"0.5", "-1E300", "0.25"}, false, "-1E300,0.25,0.5"},
      {PT_FLOAT, {"0.5", "-1E300", "0.25"}, true, "0.5,0.25,-1E300"},
      {PT_BOOL, {"TRUE", "FALSE", "TRUE"}, false, "FALSE,TRUE,TRUE"},
      {PT_BOOL, {"FALSE", "TRUE", "FALSE"}, true, "TRUE,FALSE,FALSE"},  // descending holds for flags
      {PT_STR, {"b", "ab", "a", "B"}, false, "B,a,ab,b"},  // bytes, case counts, a prefix first
      {PT_STR, {"b", "ab", "a", "\x82\xA0"}, true, "\x82\xA0,b,ab,a"},  // and for texts
  };
  for (const Case& c : cases) {
    TDBTable t("t", 0);
    t.AddField("k", c.kind, 10);
    for (const std::string& v : c.values) {
      t.AppendRecord();
      t.SetFieldStr(t.RecNo(), 0, v);
    }
    t.SortRecords({{0, c.descending}});
    EXPECT_EQ(Column(t, 0), c.want);
  }
}

TEST(Tables, SortOnTwoKeysFromVariables) {
  TDBTable t("t", 0);
  t.AddField("group", PT_STR, 8);
  t.AddField("score", PT_INT, 0);
  const std::pair<const char*, int> rows[] = {{"b", 5}, {"a", 1}, {"b", 9}, {"a", 7}, {"c", 0}, {"a", 3}};
  for (auto [g, s] : rows) {
    t.AppendRecord();
    t.SetFieldStr(t.RecNo(), 0, g);
    t.SetFieldInt(t.RecNo(), 1, s);
  }
  t.SetRecNo(2);
  // A name that is no field is passed over; more names than flags: only the pairs count.
  t.SortRecords(*Strs({"nope", "GROUP", "score", "x"}), *Flags({true, false, true}));
  EXPECT_EQ(Column(t, 0), "a,a,a,b,b,c");
  EXPECT_EQ(Column(t, 1), "7,3,1,9,5,0");
  EXPECT_EQ(t.RecNo(), 2);  // the number stays, naming whatever record is there now
}

TEST(Tables, EqualRecordsEndInTheOrderOfTheSystemsQuicksort) {
  // Many equal keys: the order they end in is the quicksort's, compared record by record
  // with the plain version of it.
  std::mt19937 rng(29);
  for (int round = 0; round < 40; ++round) {
    const int n = 1 + int(rng() % 300);
    const int distinct = 1 + int(rng() % 6);
    TDBTable t("t", 0);
    t.AddField("k", PT_INT, 0);
    t.AddField("s", PT_STR, 2);
    t.AddField("id", PT_INT, 0);
    struct R {
      int32_t k;
      std::string s;
      int32_t id;
    };
    std::vector<R> ref;
    for (int i = 0; i < n; ++i) {
      R r{int32_t(rng() % distinct), std::string(1, char('a' + rng() % 2)), i};
      t.AppendRecord();
      t.SetFieldInt(i, 0, r.k);
      t.SetFieldStr(i, 1, r.s);
      t.SetFieldInt(i, 2, i);
      ref.push_back(r);
    }
    const bool desc = round % 2;
    t.SortRecords({{0, false}, {1, desc}});
    if (n > 1)
      ReferenceQuickSort(ref, 0, n - 1, [&](const R& a, const R& b) {
        if (a.k != b.k) return a.k < b.k ? -1 : 1;
        if (a.s != b.s) return (a.s < b.s ? -1 : 1) * (desc ? -1 : 1);
        return 0;
      });
    std::string want;
    for (int i = 0; i < n; ++i) want += (i ? "," : "") + std::to_string(ref[size_t(i)].id);
    ASSERT_EQ(Column(t, 2), want) << "round " << round;
  }
  // With no keys every pair is equal and records still move, as they always did.
  TDBTable t("t", 0);
  t.AddField("id", PT_INT, 0);
  std::vector<int> ids;
  for (int i = 0; i < 9; ++i) {
    t.AppendRecord();
    t.SetFieldInt(i, 0, i);
    ids.push_back(i);
  }
  t.SortRecords(std::vector<TDBSortKey>{});
  ReferenceQuickSort(ids, 0, 8, [](int, int) { return 0; });
  std::string want;
  for (int i = 0; i < 9; ++i) want += (i ? "," : "") + std::to_string(ids[size_t(i)]);
  EXPECT_EQ(Column(t, 0), want);
}

TEST(Tables, ASortStaysInBoundsAndFinishesWhateverTheComparisonSays) {
  std::mt19937 rng(7);
  for (int n : {2, 3, 17, 1000}) {
    std::vector<int32_t> a(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) a[size_t(i)] = i;
    // Answers at random: no order at all.
    QuickSortRecords(a, [&](int32_t, int32_t) { return int(rng() % 3) - 1; }, QuickSortDepthLimit(n));
    std::vector<int32_t> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[size_t(i)], i);  // still every record once
    // The heap sort that takes over deep ranges sorts correctly.
    std::shuffle(a.begin(), a.end(), rng);
    QuickSortRecords(a, [](int32_t x, int32_t y) { return x < y ? -1 : x > y; }, 0);
    for (int i = 0; i < n; ++i) ASSERT_EQ(a[size_t(i)], i);
  }
  // NaN compares equal to everything: the float sort keeps every record.
  TDBTable t("t", 0);
  t.AddField("x", PT_FLOAT, 0);
  for (int i = 0; i < 200; ++i) {
    t.AppendRecord();
    t.SetFieldFloat(i, 0, i % 3 == 0 ? Float(NAN) : Float(200 - i));
  }
  t.SortRecords({{0, false}});
  int nans = 0;
  for (int i = 0; i < 200; ++i) {
    Float x;
    t.GetFieldFloat(i, 0, x);
    nans += std::isnan(x);
  }
  EXPECT_EQ(nans, 67);
}

TEST(Tables, TabSeparatedHeadersAndData) {
  struct Case {
    std::vector<std::string> lines;
    std::string fields;  // name:kind:size of every field
    std::vector<std::string> columns;  // every field's column, as Column gives it
  };
  const std::vector<Case> cases = {
      {{"id int\tname string 6\tprice float\tsold bool", "1\tApple\t0.5\tTRUE", "2\tBanana split\t1\tfalse"},
       "id:1:4 name:4:7 price:2:10 sold:3:1",
       {"1,2", "Apple,Banana", "0.5,1", "TRUE,FALSE"}},
      // A name alone is a text of width 80; an unknown type word is a text too; a width
      // that is no number is 80; blanks and control bytes around the words go.
      {{"note\tkind Int 5\t\x01wide  string   abc\tn int 3"}, "note:4:81 kind:4:6 wide:4:81 n:1:4", {"", "", "", ""}},
      // Missing columns leave zero, extra ones are passed over, empty lines are no
      // records; escapes are undone before the line is split.
      {{"a\tb int", "x", "", "y\t5\textra", "q\\\"\\\\\\n\t7"}, "a:4:81 b:1:4", {"x,y,q\"\\\r\n", "0,5,7"}},
      // Double-byte text in names and values.
      {{"\x96\xBC\x91\x4F string 4", "\x93\xFA\x96\x7B\x8C\xEA"}, "\x96\xBC\x91\x4F:4:5", {"\x93\xFA\x96\x7B"}},
      // A negative width is taken as 0.
      {{"s string -3", "abc"}, "s:4:1", {""}},
      // A column whose name is empty (a leading space, or two tabs in a row) ends the
      // header with no fields at all, and the data is not read.
      {{" name int", "1"}, "", {}},
      {{"a\t\tb", "1\t2\t3"}, "", {}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE("case " + std::to_string(k));
    TDBTable t("t", 0);
    t.AddField("old", PT_INT, 0);
    t.AppendRecord();
    EXPECT_FALSE(t.LoadTsvLines(cases[k].lines));
    std::string fields;
    for (int32_t i = 0; i < t.Fields().Count(); ++i) {
      const TDBField& f = t.Fields()[i];
      fields += (i ? " " : "") + f.Name + ":" + std::to_string(f.Kind) + ":" + std::to_string(f.Size);
    }
    EXPECT_EQ(fields, cases[k].fields);
    ASSERT_EQ(size_t(t.Fields().Count()), cases[k].columns.size());
    for (int32_t i = 0; i < t.Fields().Count(); ++i) EXPECT_EQ(Column(t, i), cases[k].columns[size_t(i)]);
    if (t.Fields().Count() == 0) {
      EXPECT_EQ(t.RecordCount(), 0);
    }
    EXPECT_EQ(t.RecNo(), t.RecordCount() - 1);
  }
  TDBTable t("t", 0);
  t.AddField("old", PT_INT, 0);
  t.LoadTsvLines({});
  EXPECT_EQ(t.Fields().Count(), 0);
}

TEST(Tables, CopyAndInsertBetweenTables) {
  TDBManager db;
  db.CreateTable("dst", false);
  db.FindTable("dst")->AddField("old", PT_INT, 0);
  db.CreateTable("src", false);
  TDBTable& src = *db.ActiveTable();
  src.AddField("name", PT_STR, 5);
  src.AddField("n", PT_INT, 0);
  for (int i = 0; i < 4; ++i) {
    src.AppendRecord();
    src.SetFieldStr(i, 0, std::string(1, char('a' + i)));
    src.SetFieldInt(i, 1, i);
  }
  src.SetRecNo(1);
  EXPECT_FALSE(db.CopyRecordsTo("src", {0}));  // not to the active table itself
  EXPECT_FALSE(db.CopyRecordsTo("nope", {0}));
  ASSERT_TRUE(db.CopyRecordsTo("DST", {3, 0, 3}));
  TDBTable& dst = *db.FindTable("dst");
  EXPECT_TRUE(dst.Fields().SameFields(src.Fields()));
  EXPECT_EQ(Column(dst, 0), "d,a,d");
  EXPECT_EQ(dst.RecNo(), 2);
  EXPECT_EQ(dst.Name(), "dst");
  EXPECT_EQ(src.RecNo(), 1);
  EXPECT_EQ(db.ActiveTable(), &src);

  // Inserting from the active table itself repeats the records at its end.
  ASSERT_TRUE(db.InsertRecordsFrom("src", {0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(Column(src, 0), "a,b,c,d,a,b,c,d,a,b,c,d");
  EXPECT_EQ(src.RecNo(), 11);
  ASSERT_TRUE(db.InsertRecordsFrom("dst", {1}));
  EXPECT_EQ(Column(src, 1), "0,1,2,3,0,1,2,3,0,1,2,3,0");

  // Field names that differ only in case are not the same fields.
  db.CreateTable("other", false);
  db.ActiveTable()->AddField("NAME", PT_STR, 5);
  db.ActiveTable()->AddField("n", PT_INT, 0);
  EXPECT_FALSE(db.InsertRecordsFrom("src", {0}));
  EXPECT_EQ(db.ActiveTable()->RecordCount(), 0);
}

TEST(Tables, TheManagerKeepsItsActiveTable) {
  TDBManager db;
  EXPECT_EQ(db.CreateTable("", false), -1);
  EXPECT_EQ(db.CreateTable("Items", false), 0);
  EXPECT_EQ(db.CreateTable("prefs", true), 1);
  EXPECT_EQ(db.CreateTable("ITEMS", true), -1);  // taken, without case
  EXPECT_EQ(db.ActiveIndex(), 1);
  EXPECT_EQ(db.CreateTable("log", false), 2);
  EXPECT_TRUE(db.SetActiveTable("PREFS"));
  EXPECT_FALSE(db.SetActiveTable("nope"));
  EXPECT_EQ(db.ActiveTable()->Name(), "prefs");
  db.DeleteTable("items");  // an earlier table goes: the active one stays active
  EXPECT_EQ(db.ActiveTable()->Name(), "prefs");
  db.DeleteTable("nope");
  EXPECT_EQ(db.Count(), 2);
  db.DeleteTable("prefs");  // the active one goes: none is active
  EXPECT_EQ(db.ActiveIndex(), -1);
  db.DeleteTableAt(-1);
  EXPECT_EQ(db.Count(), 1);

  db.CreateTable("p1", true);
  db.CreateTable("g1", false);
  db.CreateTable("p2", true);
  db.DropGameTables();
  ASSERT_EQ(db.Count(), 2);
  EXPECT_EQ(db.Table(0)->Name(), "p1");
  EXPECT_EQ(db.Table(1)->Name(), "p2");
  EXPECT_EQ(db.ActiveIndex(), -1);
  db.Clear();
  EXPECT_EQ(db.Count(), 0);
}

TEST(Tables, DirectReadsAndWritesLeaveTheCurrentRecord) {
  TDBManager db;
  db.CreateTable("t", false);
  TDBTable& t = *db.ActiveTable();
  t.AddField("key", PT_STR, 8);
  t.AddField("val", PT_INT, 0);
  for (auto [k, v] : std::initializer_list<std::pair<const char*, int>>{{"a", 1}, {"b", 2}, {"b", 3}}) {
    t.AppendRecord();
    t.SetFieldStr(t.RecNo(), 0, k);
    t.SetFieldInt(t.RecNo(), 1, v);
  }
  t.SetRecNo(0);
  db.CreateTable("other", false);
  auto names = Strs({"key"});
  auto b = Strs({"b"});
  auto z = Strs({"z"});
  EXPECT_EQ(db.DirectGetInt("T", {names.get(), b.get()}, "val", -1), 2);  // the first match
  EXPECT_EQ(db.DirectGetStr("t", {names.get(), b.get()}, "VAL", "d"), "2");
  EXPECT_EQ(db.DirectGetInt("t", {names.get(), z.get()}, "val", -1), -1);
  EXPECT_EQ(db.DirectGetInt("t", {names.get(), b.get()}, "nope", -1), -1);
  EXPECT_EQ(db.DirectGetInt("nope", {names.get(), b.get()}, "val", -1), -1);
  EXPECT_EQ(db.DirectGetFloat("t", {}, "val", 9), 1);  // without names: the first record
  EXPECT_TRUE(db.DirectSetInt("t", {names.get(), b.get()}, "val", 20));
  EXPECT_FALSE(db.DirectSetBool("t", {names.get(), z.get()}, "val", true));
  EXPECT_EQ(Column(t, 1), "1,20,3");
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(db.ActiveTable()->Name(), "other");
}

TEST(Tables, NoScriptOrFileMakesATableUnbounded) {
  // Records cannot outgrow their bound: a field that would is refused and changes nothing.
  TDBTable t("t", 0);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(t.AddField("s" + std::to_string(i), PT_STR, kMaxStringWidth), i);
  EXPECT_EQ(t.RecordSize(), kMaxRecordSize);
  EXPECT_EQ(t.AddField("one more", PT_BOOL, 0), -1);
  EXPECT_EQ(t.Fields().Count(), 16);

  // A header whose fields outgrow the bound ends at the first that does not fit, so the
  // data columns keep their places.
  std::string header;
  for (int i = 0; i < 17; ++i) header += "s" + std::to_string(i) + " string 65535\t";
  t.LoadTsvLines({header + "last int", "a\tb"});
  EXPECT_EQ(t.Fields().Count(), 16);
  EXPECT_EQ(Column(t, 1), "b");

  // So many records, and no more.
  TDBTable empty("e", 0);
  for (int32_t i = 0; i < kMaxRecords; ++i) empty.AppendRecord();
  EXPECT_FALSE(empty.AppendRecord());
  EXPECT_EQ(empty.RecordCount(), kMaxRecords);
  EXPECT_EQ(empty.RecNo(), kMaxRecords - 1);
}
