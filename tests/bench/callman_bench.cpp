// The interpreter's inner loop: a counting loop of chained commands in a page (While,
// Calc i = i + 1, WhileLoop), in commands per second, against the same loop in Lua 5.4
// and against running the loop's expressions bare (what the interpreter adds).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/callman.h"
#include "script/paramcoll.h"
#include "tests/engine/script_env.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int kLoops = 10000;
// Commands per turn of the loop: While, Calc, WhileLoop.
constexpr int kCommandsPerTurn = 3;

const std::string kLoopPage =
    "chain on\n"
    "WhileInit {i = 0}\n"
    "While {i < " + std::to_string(kLoops) + "}\n"
    "  Calc {i = i + 1}\n"
    "WhileLoop {}\n"
    "Calc nochain {done = 1}\n";

struct Interpreter {
  kest::TParamCollection vars;
  kest::TSysFuncMan funcs{vars};
  kest::test::Host host;
  kest::TCallMan cm{funcs, host};
  Interpreter() {
    for (const char* n : {"i", "done"}) vars.SetItemName(vars.AddItem(kest::PT_INT), n);
    // A title has many variables: lookups run among 2,000 others.
    for (int k = 0; k < 2000; ++k) vars.SetItemName(vars.AddItem(kest::PT_INT), "v" + std::to_string(k));
    host.Add("loop.ksb", kLoopPage);
  }
};

void LoopKest(benchmark::State& st) {
  Interpreter in;
  for (auto _ : st) {
    in.cm.Start("loop.ksb");
    in.cm.Step();  // the whole loop chains: one frame step runs it
    if (in.vars.FindItem("i")->Value()->GetInt() != kLoops) st.SkipWithError("the loop did not run to its end");
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kLoops * kCommandsPerTurn);
}

// The same expressions run one after another without the interpreter.
void LoopBare(benchmark::State& st) {
  Interpreter in;
  kest::TExpr cond = kest::CompileExpr("i < " + std::to_string(kLoops));
  kest::TExpr inc = kest::CompileExpr("i = i + 1");
  kest::TCustomParam* i = in.vars.FindItem("i")->Value();
  for (auto _ : st) {
    i->SetInt(0);
    for (;;) {
      cond.parser->Execute(in.funcs);
      if (!cond.parser->Result() || !cond.parser->Result()->GetBool()) break;
      inc.parser->Execute(in.funcs);
    }
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kLoops * kCommandsPerTurn);
}
BENCHMARK(LoopBare)->Name("PageLoopBare/baseline_bare_expressions");
BENCHMARK(LoopKest)->Name("PageLoopBare/kest_while_calc_loop");

// The loop over global variables, as a title's variables are named and looked up while it
// runs; items counted as the same three steps a turn.
void LoopLua(benchmark::State& st) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string chunk = "i = 0 while i < " + std::to_string(kLoops) + " do i = i + 1 end done = 1";
  luaL_loadstring(L, chunk.c_str());
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : st) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pcall(L, 0, 0, 0);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kLoops * kCommandsPerTurn);
  lua_close(L);
}
BENCHMARK(LoopLua)->Name("PageLoopLua/baseline_lua_globals");
BENCHMARK(LoopKest)->Name("PageLoopLua/kest_while_calc_loop");

}  // namespace
