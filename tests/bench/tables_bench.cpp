// Tables of 10,000 records: sorting on two keys against std::stable_sort of the same keys,
// and selecting on two text fields against a raw scan of the record bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/params.h"
#include "tables/dbs.h"

namespace {

constexpr int kRecords = 10000;

// Fields: group (text of width 15, 50 values), score (integer), tag (text of width 7,
// 20 values), weight (float).
struct Source {
  kest::TDBTable table{"items", 0};
  std::vector<std::string> groups, tags;
  std::vector<int32_t> scores;
  Source() {
    std::mt19937 rng(29);
    table.AddField("group", kest::PT_STR, 15);
    table.AddField("score", kest::PT_INT, 0);
    table.AddField("tag", kest::PT_STR, 7);
    table.AddField("weight", kest::PT_FLOAT, 0);
    for (int i = 0; i < kRecords; ++i) {
      groups.push_back("group" + std::to_string(rng() % 50));
      tags.push_back("tag" + std::to_string(rng() % 20));
      scores.push_back(int32_t(rng() % 100000) - 50000);
      table.AppendRecord();
      table.SetFieldStr(i, 0, groups.back());
      table.SetFieldInt(i, 1, scores.back());
      table.SetFieldStr(i, 2, tags.back());
      table.SetFieldFloat(i, 3, kest::Float(i) / 7);
    }
  }
};

const Source& Data() {
  static const Source s;
  return s;
}

struct Row {
  std::string group;  // short: held inside the string, no allocation on a copy
  int32_t score;
  int32_t index;
};

// The keys as a plain vector, sorted by group ascending and score descending.
void SortBaselineStableSort(benchmark::State& st) {
  const Source& d = Data();
  std::vector<Row> rows;
  for (int i = 0; i < kRecords; ++i) rows.push_back({d.groups[size_t(i)], d.scores[size_t(i)], i});
  for (auto _ : st) {
    std::vector<Row> r = rows;
    std::stable_sort(r.begin(), r.end(), [](const Row& a, const Row& b) {
      const int c = a.group.compare(b.group);
      if (c != 0) return c < 0;
      return a.score > b.score;
    });
    benchmark::DoNotOptimize(r.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kRecords);
}
BENCHMARK(SortBaselineStableSort)->Name("TablesSort/baseline_std_stable_sort");

void SortRecordsTwoKeys(benchmark::State& st) {
  const Source& d = Data();
  const std::vector<kest::TDBSortKey> keys = {{0, false}, {1, true}};
  for (auto _ : st) {
    kest::TDBTable t = d.table;
    t.SortRecords(keys);
    benchmark::DoNotOptimize(t.RecordAt(0));
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kRecords);
}
BENCHMARK(SortRecordsTwoKeys)->Name("TablesSort/SortRecords_two_keys");

// Selecting group17 with tag3: a scan comparing the bytes of both fields in place.
void SelectBaselineMemcmp(benchmark::State& st) {
  const Source& d = Data();
  const kest::TDBTable& t = d.table;
  const int32_t og = t.Fields().FieldOffset(0), ot = t.Fields().FieldOffset(2);
  static const char g[] = "group17", tag[] = "tag3";
  for (auto _ : st) {
    std::vector<int32_t> out;
    for (int32_t r = 0; r < t.RecordCount(); ++r) {
      const uint8_t* p = t.RecordAt(r);
      if (std::memcmp(p + og, g, sizeof g) == 0 && std::memcmp(p + ot, tag, sizeof tag) == 0) out.push_back(r);
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kRecords);
}
BENCHMARK(SelectBaselineMemcmp)->Name("TablesSelect/baseline_memcmp_scan");

void SelectRecordsTwoKeys(benchmark::State& st, bool ignoreCase) {
  const Source& d = Data();
  kest::TParamStr names, values;
  names.SetDims({2});
  values.SetDims({2});
  names.SetStrAt(0, "group");
  names.SetStrAt(1, "tag");
  values.SetStrAt(0, ignoreCase ? "GROUP17" : "group17");
  values.SetStrAt(1, "tag3");
  for (auto _ : st) {
    std::vector<int32_t> out;
    d.table.SelectRecords(out, {&names, &values, ignoreCase, false});
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kRecords);
}
BENCHMARK_CAPTURE(SelectRecordsTwoKeys, exact, false)->Name("TablesSelect/SelectRecords_two_keys");
BENCHMARK_CAPTURE(SelectRecordsTwoKeys, nocase, true)->Name("TablesSelect/SelectRecords_two_keys_without_case");

}  // namespace
