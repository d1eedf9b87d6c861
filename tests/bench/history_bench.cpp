// The message history and the read list: committing 10,000 window pages into a history
// format 640 pixels wide (against laying the same glyph ranges out with the typesetter
// alone), and looking read marks up among 100,000 (against a bare hash set of the pairs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "history/histories.h"
#include "history/readlist.h"
#include "tests/history/history_rig.h"

namespace {

using namespace kest;

constexpr int kCommits = 10000;
constexpr int kGlyphsPerWindowPage = 100;
constexpr int kWindowPagesPerCommand = 4;

// A scenario page of 16 text commands of 400 glyphs each: kana and kanji with
// punctuation, as a visual novel's text reads.
test::TPageCommands Scenario() {
  std::mt19937 rng(11);
  test::TPageCommands commands;
  for (int c = 0; c < 16; ++c) {
    std::string s;
    for (int i = 0; i < kGlyphsPerWindowPage * kWindowPagesPerCommand; ++i) {
      const unsigned r = rng() % 20;
      if (r == 0) s += "\x81\x42";  // 。
      else if (r == 1) s += "\x81\x41";  // 、
      else if (r < 12) s += char(0x82), s += char(0x9F + rng() % 80);
      else s += char(0x88 + rng() % 8), s += char(0x40 + rng() % 60);
    }
    commands.push_back(test::Glyphs(s));
  }
  return commands;
}

const THistorySettings kLog{24, 0, 0, 640, 480, 6};

// Every page the window leaves enters a history of history pages 640 x 480 (the scenario
// page as the interpreter holds it; consecutive pages of one command keep its glyphs).
void HistoryCommit(benchmark::State& st) {
  test::TMemPages pages;
  pages.files["scene.ksb"] = Scenario();
  pages.cached.emplace("scene.ksb", test::TMemPage(pages.files["scene.ksb"]));
  test::TRigWindow w("mes", nullptr, 640, 160);
  int32_t historyPages = 0;
  for (auto _ : st) {
    TKestHistoryFormatManager m(&pages);
    TKestHistoryFormat& f = m.FindOrAddFormat("log");
    f.Settings = kLog;
    for (int i = 0; i < kCommits; ++i) {
      const int32_t command = (i / kWindowPagesPerCommand) % 16;
      const int32_t first = (i % kWindowPagesPerCommand) * kGlyphsPerWindowPage;
      m.BeginEntry(w, "scene.ksb", "", i % kWindowPagesPerCommand, first, first + kGlyphsPerWindowPage - 1,
                   command);
      m.EndEntry("mes");
    }
    historyPages = f.History().PageCount();
    benchmark::DoNotOptimize(historyPages);
  }
  st.counters["history_pages"] = historyPages;
  st.counters["us_per_commit"] =
      benchmark::Counter(double(kCommits) * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(HistoryCommit)->Name("HistoryPack/commit_10000_pages_640")->Unit(benchmark::kMillisecond);

// The typesetting alone: the same glyph ranges laid out at the same size, the glyphs loaded
// as often.
void LayoutBaseline(benchmark::State& st) {
  const test::TPageCommands commands = Scenario();
  TTpWord t;
  kLog.ApplyTo(t.S);
  for (auto _ : st) {
    for (int i = 0; i < kCommits; ++i) {
      const int32_t command = (i / kWindowPagesPerCommand) % 16;
      if (i % kWindowPagesPerCommand == 0) {
        const std::string& g = *commands[size_t(command)];
        t.ClearGlyphs();
        t.LoadGlyphs(reinterpret_cast<const uint8_t*>(g.data()), g.size());
      }
      const int32_t first = (i % kWindowPagesPerCommand) * kGlyphsPerWindowPage;
      std::vector<std::unique_ptr<TWdPage>> laid;
      t.Layout(first, first + kGlyphsPerWindowPage - 1, laid);
      benchmark::DoNotOptimize(laid.data());
    }
  }
}
BENCHMARK(LayoutBaseline)->Name("HistoryPack/baseline_layout_10000_pages_640")->Unit(benchmark::kMillisecond);

// 100,000 read marks: 100 scenario pages named alike ("scene000.ksb" ...: the same length,
// first and second-to-last bytes, so all of one name bucket) of 1,000 pages read each, or
// all on one scenario page. Look-ups alternate between marks and pages never read.
struct Marks {
  TKestReadList list;
  std::vector<std::string> names;
  std::vector<std::tuple<size_t, int32_t, int32_t>> queries;
  explicit Marks(int pagesOfScenario) {
    const int perPage = 100000 / pagesOfScenario;
    char buf[32];
    for (int p = 0; p < pagesOfScenario; ++p) {
      std::snprintf(buf, sizeof buf, "scene%03d.ksb", p);
      names.push_back(buf);
      for (int k = 0; k < perPage; ++k) {
        list.NoteShown("mes", names.back(), k % 8, k / 8);
        list.MarkRead("mes");
      }
    }
    std::mt19937 rng(3);
    for (int q = 0; q < 4096; ++q) {
      const int k = int(rng() % uint32_t(perPage * 2));  // half beyond what was read
      queries.emplace_back(rng() % names.size(), k / 8, k % 8);
    }
  }
};

void IsRead(benchmark::State& st) {
  static Marks spread(100), single(1);
  Marks& m = st.range(0) == 100 ? spread : single;
  size_t q = 0, hits = 0;
  for (auto _ : st) {
    const auto& [name, command, page] = m.queries[q++ & 4095];
    hits += m.list.IsRead(m.names[name], command, page);
  }
  benchmark::DoNotOptimize(hits);
  st.counters["marks"] = 100000;
}
BENCHMARK(IsRead)->Name("ReadList/IsRead_100000_marks")->Arg(100)->Arg(1);

// The least a look-up can cost: the page name hashed and the pair found in a hash set.
void HashBaseline(benchmark::State& st) {
  static Marks spread(100);
  std::unordered_map<std::string, std::unordered_set<uint64_t>> index;
  for (const std::string& n : spread.names) {
    auto& s = index[n];
    for (int k = 0; k < 1000; ++k) s.insert(uint64_t(k / 8) << 32 | uint32_t(k % 8));
  }
  size_t q = 0, hits = 0;
  for (auto _ : st) {
    const auto& [name, command, page] = spread.queries[q++ & 4095];
    auto it = index.find(spread.names[name]);
    hits += it != index.end() && it->second.count(uint64_t(uint32_t(command)) << 32 | uint32_t(page));
  }
  benchmark::DoNotOptimize(hits);
}
BENCHMARK(HashBaseline)->Name("ReadList/baseline_hash_set");

}  // namespace
