// Expression records per second against the same loops in Lua 5.4 and in native C++.
// Each benchmark iteration runs the statement 1000 times; items are records run (for Lua
// and C++: statements, counted as the same number of records as ours need). Besides the
// default (names bound into a plan), the two plainer ways of running: temporaries in the
// parser with every name looked up on every run, and everything through the collection.
#include <benchmark/benchmark.h>

#include <string>

#include "script/paramcoll.h"
#include "script/parser.h"
#include "vfs/streams.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int kReps = 1000;
using Mode = kest::TKestParser::TRunMode;

struct KestLoop {
  kest::TParamCollection vars;
  kest::TSysFuncMan funcs{vars};
  kest::TKestParser parser;
  KestLoop(const char* text, Mode mode) {
    for (const char* n : {"i", "x"}) vars.SetItemName(vars.AddItem(kest::PT_INT), n);
    kest::TParamCollectionItem* a = vars.AddItem(kest::PT_INT);
    vars.SetItemName(a, "a");
    a->Value()->SetDims({100});
    vars.FindItem("i")->Value()->SetInt(5);
    vars.FindItem("x")->Value()->SetInt(7);
    // A title has many variables: lookups run among 2,000 others.
    for (int k = 0; k < 2000; ++k) vars.SetItemName(vars.AddItem(kest::PT_INT), "v" + std::to_string(k));
    kest::TBuildKestParser b;
    b.Compile(text);
    kest::TMemoryStream m;
    b.WriteTo(m);
    m.SetPosition(0);
    parser.LoadFromStream(m);
    parser.SetRunMode(mode);
  }
};

// `epochMoves`: bindings change somewhere (not in the expression's names) before every run;
// the change itself (an atomic increment) is part of the figure.
void RunKest(benchmark::State& st, const char* text, Mode mode, bool epochMoves = false) {
  KestLoop loop(text, mode);
  for (auto _ : st)
    for (int k = 0; k < kReps; ++k) {
      if (epochMoves) kest::TBindingEpoch::Advance();
      loop.parser.Execute(loop.funcs);
    }
  st.SetItemsProcessed(int64_t(st.iterations()) * kReps * loop.parser.Count());
}

void RunLua(benchmark::State& st, const char* stmt, int records) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_dostring(L, "i = 5; x = 7; r = false; a = {}; for k = 0, 99 do a[k] = 0 end");
  const std::string chunk = std::string("for k = 1, ") + std::to_string(kReps) + " do " + stmt + " end";
  luaL_loadstring(L, chunk.c_str());
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : st) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pcall(L, 0, 0, 0);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kReps * records);
  lua_close(L);
}

// i = i + 1: two records (the sum into a temporary, the assignment).
void IncNative(benchmark::State& st) {
  volatile int i = 5;
  for (auto _ : st)
    for (int k = 0; k < kReps; ++k) i = i + 1;
  st.SetItemsProcessed(int64_t(st.iterations()) * kReps * 2);
}
BENCHMARK(IncNative)->Name("ExprInc/baseline_native");
void IncLua(benchmark::State& st) { RunLua(st, "i = i + 1", 2); }
BENCHMARK(IncLua)->Name("ExprInc/baseline_lua");
void IncKest(benchmark::State& st) { RunKest(st, "i = i + 1", Mode::Bound); }
void IncKestMoving(benchmark::State& st) { RunKest(st, "i = i + 1", Mode::Bound, true); }
void IncKestPrivate(benchmark::State& st) { RunKest(st, "i = i + 1", Mode::PrivateTemporaries); }
void IncKestPlain(benchmark::State& st) { RunKest(st, "i = i + 1", Mode::Collection); }
BENCHMARK(IncKest)->Name("ExprInc/kest_i=i+1");
BENCHMARK(IncKestMoving)->Name("ExprInc/kest_i=i+1_other_bindings_changing");
BENCHMARK(IncKestPrivate)->Name("ExprInc/kest_i=i+1_private_temporaries");
BENCHMARK(IncKestPlain)->Name("ExprInc/kest_i=i+1_plain_collection");

// x >= 3: the comparison and the result (plus the copy of the result).
void CmpNative(benchmark::State& st) {
  volatile int x = 7;
  volatile bool r = false;
  for (auto _ : st)
    for (int k = 0; k < kReps; ++k) r = x >= 3;
  (void)r;
  st.SetItemsProcessed(int64_t(st.iterations()) * kReps * 2);
}
BENCHMARK(CmpNative)->Name("ExprCmp/baseline_native");
void CmpLua(benchmark::State& st) { RunLua(st, "r = x >= 3", 2); }
BENCHMARK(CmpLua)->Name("ExprCmp/baseline_lua");
void CmpKest(benchmark::State& st) { RunKest(st, "x >= 3", Mode::Bound); }
void CmpKestPrivate(benchmark::State& st) { RunKest(st, "x >= 3", Mode::PrivateTemporaries); }
void CmpKestPlain(benchmark::State& st) { RunKest(st, "x >= 3", Mode::Collection); }
BENCHMARK(CmpKest)->Name("ExprCmp/kest_x>=3");
BENCHMARK(CmpKestPrivate)->Name("ExprCmp/kest_x>=3_private_temporaries");
BENCHMARK(CmpKestPlain)->Name("ExprCmp/kest_x>=3_plain_collection");

// a[i] = a[i] + 1: two element references, the sum, the store.
void ElemNative(benchmark::State& st) {
  volatile int a[100] = {};
  volatile int i = 5;
  for (auto _ : st)
    for (int k = 0; k < kReps; ++k) a[i] = a[i] + 1;
  st.SetItemsProcessed(int64_t(st.iterations()) * kReps * 4);
}
BENCHMARK(ElemNative)->Name("ExprElem/baseline_native");
void ElemLua(benchmark::State& st) { RunLua(st, "a[i] = a[i] + 1", 4); }
BENCHMARK(ElemLua)->Name("ExprElem/baseline_lua");
void ElemKest(benchmark::State& st) { RunKest(st, "a[i] = a[i] + 1", Mode::Bound); }
void ElemKestPrivate(benchmark::State& st) { RunKest(st, "a[i] = a[i] + 1", Mode::PrivateTemporaries); }
void ElemKestPlain(benchmark::State& st) { RunKest(st, "a[i] = a[i] + 1", Mode::Collection); }
BENCHMARK(ElemKest)->Name("ExprElem/kest_a[i]=a[i]+1");
BENCHMARK(ElemKestPrivate)->Name("ExprElem/kest_a[i]=a[i]+1_private_temporaries");
BENCHMARK(ElemKestPlain)->Name("ExprElem/kest_a[i]=a[i]+1_plain_collection");

}  // namespace
