// The evaluator's three ways of running an expression (every name looked up in the
// collection on every run; temporaries kept in the parser; names bound in advance into a
// plan) must give the same results, stores, errors and collections, also when the
// variables change between runs.
#include <gtest/gtest.h>

#include <random>

#include "script/paramcoll.h"
#include "script/parser.h"
#include "vfs/streams.h"

using namespace kest;
using Mode = TKestParser::TRunMode;

namespace {

TParamCollectionItem* Declare(TParamCollection& v, const std::string& name, int32_t kind) {
  TParamCollectionItem* item = v.AddItem(kind);
  v.SetItemName(item, name);
  return item;
}

// Variables of every kind, arrays of every kind (one of two dimensions), a reference to an
// element, a local and a global of one name, a variable of the next kind's name.
void MakeWorld(TParamCollection& v) {
  const struct { const char* name; int32_t kind; const char* value; } scalars[] = {
      {"i", PT_INT, "5"},       {"j", PT_INT, "-3"},   {"n", PT_INT, "0"},
      {"big", PT_INT, "2147483647"}, {"f", PT_FLOAT, "2.5"}, {"g", PT_FLOAT, "-0.5"},
      {"b", PT_BOOL, "TRUE"},   {"c", PT_BOOL, "FALSE"}, {"s", PT_STR, "12"},
      {"t", PT_STR, "abc"},     {"u", PT_STR, ""},     {"loc", PT_INT, "1"},
  };
  for (const auto& d : scalars) Declare(v, d.name, d.kind)->Value()->SetStr(d.value);
  TCustomParam* ai = Declare(v, "ai", PT_INT)->Value();
  ai->SetDims({10});
  for (int32_t k = 0; k < 10; ++k) ai->SetIntAt(k, k * 3 - 7);
  TCustomParam* af = Declare(v, "af", PT_FLOAT)->Value();
  af->SetDims({4});
  for (int32_t k = 0; k < 4; ++k) af->SetFloatAt(k, k * 0.75 - 1);
  TCustomParam* ab = Declare(v, "ab", PT_BOOL)->Value();
  ab->SetDims({3});
  ab->SetBoolAt(1, true);
  TCustomParam* as = Declare(v, "as", PT_STR)->Value();
  as->SetDims({5});
  for (int32_t k = 0; k < 5; ++k) as->SetStrAt(k, k == 3 ? "TRUE" : "x" + std::to_string(k));
  TCustomParam* am = Declare(v, "am", PT_INT)->Value();
  am->SetDims({3, 4});
  for (int32_t k = 0; k < 12; ++k) am->SetIntAt(k, k);
  // A reference to element 2 of ai.
  TParamCollectionItem* r = Declare(v, "r", PT_NONE);
  r->Value()->AsVar()->SetTarget(v.FindItem("ai"));
  r->Value()->AsVar()->SetElementIndex(2);
  TParamCollectionItem* local = Declare(v, "loc", PT_STR);
  local->Value()->SetStr("local");
  local->depth = 2;
  local->local = 1;
}

std::string Dump(const TCustomParam& value) {
  std::string s = "k" + std::to_string(value.GetKind()) + " [";
  for (int32_t d : value.DimList()) s += std::to_string(d) + ",";
  s += "]";
  if (const TParamVar* ref = value.AsVar()) {
    s += " ref " + ref->Name() + "@" + std::to_string(ref->ElementIndex()) + " -> " +
         (ref->Target() ? ref->Target()->Name() : std::string("none"));
    return s;
  }
  for (int32_t k = 0; k < value.GetCount(); ++k) s += " " + value.GetStrAt(k);
  return s;
}

// Everything a run can change.
std::string Snapshot(const TKestParser& p, const TParamCollection& v, const std::string& thrown) {
  std::string s = "error: " + p.LastError() + "\nthrown: " + thrown + "\nresult: ";
  s += p.Result() ? Dump(*p.Result()) : std::string("none");
  s += "\n";
  for (int k = 0; k < v.Count(); ++k) {
    const TParamCollectionItem* item = v.Item(k);
    if (item->IsSystem()) continue;
    s += item->Name() + " d" + std::to_string(item->depth) + (item->local ? "L " : " ") + Dump(*item->Value()) + "\n";
  }
  s += "@TextDelay " + std::to_string(v.TextDelay) + " @SelStr " + v.SelStr + " depth " +
       std::to_string(v.CurrentDepth) + "\n";
  return s;
}

// Changes to the variables between two runs; each can alter what a name resolves to, or
// the shape behind it.
void Mutate(TParamCollection& v, int which) {
  switch (which) {
    case 1:  // the local "loc" becomes visible
      v.CurrentDepth = 2;
      break;
    case 2: {  // "i" freed, a float "i" in its place
      v.FreeItem(v.FindItem("i"));
      Declare(v, "i", PT_FLOAT)->Value()->SetFloat(1.5);
      break;
    }
    case 3: {  // a local "j" of the current depth hides the global
      TParamCollectionItem* j = Declare(v, "j", PT_STR);
      j->Value()->SetStr("7");
      j->depth = v.CurrentDepth;
      j->local = 1;
      break;
    }
    case 4:  // the array shrinks, a scalar becomes an array
      v.FindItem("ai")->Value()->SetDims({3});
      v.FindItem("i")->Value()->SetDims({2, 2});
      break;
    case 5:  // names move between variables
      v.SetItemName(v.FindItem("f"), "f2");
      v.SetItemName(v.FindItem("t"), "f");
      break;
    case 6: {  // a game save loaded back
      TMemoryStream m;
      v.SaveToStream(m);
      v.FindItem("n")->Value()->SetInt(4);
      m.SetPosition(0);
      v.LoadFromStream(m, kVarsSaveVersion);
      break;
    }
    case 7:  // a snapshot of another kind restored
      v.PushVars({"i", "s", "ai"});
      v.FreeItem(v.FindItem("s"));
      Declare(v, "s", PT_INT)->Value()->SetInt(99);
      v.PopVars();
      break;
    case 8: {  // scope fields changed in place
      TParamCollectionItem* b = v.FindItem("b");
      b->local = 1;
      b->depth = 3;  // invisible now
      for (int k = 0; k < v.Count(); ++k)  // the local "loc" moves to the current depth
        if (v.Item(k)->Name() == "loc" && v.Item(k)->local) v.Item(k)->depth = 0;
      break;
    }
    case 9:  // an enclosing evaluation's temporaries exist
      Declare(v, "____0", PT_STR)->Value()->SetStr("3");
      Declare(v, "____arg", PT_INT);
      break;
    case 10: {  // a variable renamed from a temporary's name, then the older one freed
      TParamCollectionItem* x = Declare(v, "____1", PT_FLOAT);
      x->Value()->SetFloat(-4.25);
      v.SetItemName(x, "n");
      v.FreeItem(v.FindItem("n"));
      break;
    }
    case 11: {  // the variables of a frame freed, the depth back
      v.CurrentDepth = 2;
      TParamCollectionItem* t = Declare(v, "t", PT_INT);
      t->Value()->SetInt(8);
      t->depth = 2;
      v.DeleteDepth(2);
      v.CurrentDepth = 0;
      break;
    }
    case 12:
      v.ClearVars();
      break;
    case 13: {  // a local "i" of the current depth, its scope set before it is named
      TParamCollectionItem* li = v.AddItem(PT_STR);
      li->depth = v.CurrentDepth;
      li->local = 1;
      v.SetItemName(li, "i");
      li->Value()->SetStr("-6");
      break;
    }
    default:
      break;
  }
}

struct Outcome {
  std::vector<std::string> snapshots;
  std::vector<Mode> paths;
};

Outcome RunIn(Mode mode, const std::vector<uint8_t>& compiled, int mutation) {
  Outcome out;
  TParamCollection vars;
  TSysFuncMan funcs(vars);
  MakeWorld(vars);
  TKestParser p;
  TMemoryStream m{std::vector<uint8_t>(compiled)};
  p.LoadFromStream(m);
  p.SetRunMode(mode);
  for (int run = 0; run < 5; ++run) {
    if (run == 2) Mutate(vars, mutation);
    std::string thrown;
    try {
      p.Execute(funcs);
    } catch (const EKest& e) {
      thrown = e.what();
    }
    out.snapshots.push_back(Snapshot(p, vars, thrown));
    out.paths.push_back(p.LastRunMode());
  }
  return out;
}

// Random statements over the world's names: every operator, constants of every kind,
// elements (some outside their arrays or with the wrong subscript count), groups, unary
// minus, names that do not exist, system variables and the reference.
class StatementMaker {
 public:
  explicit StatementMaker(uint32_t seed) : rng_(seed) {}

  std::string Statement() {
    const int form = R(4);
    if (form == 0) return Expr(0);
    return Target() + " = " + Expr(0);
  }

 private:
  int R(int n) { return int(rng_() % uint32_t(n)); }
  template <size_t N>
  const char* Pick(const char* const (&a)[N]) {
    return a[R(int(N))];
  }
  std::string Sub(int depth) {
    static const char* const kSubs[] = {"0", "1", "2", "3", "9", "10", "-1", "i", "n", "j", "TRUE", "s", "2.7"};
    return depth < 2 && R(5) == 0 ? Expr(depth + 1) : Pick(kSubs);
  }
  std::string Element(int depth) {
    static const char* const kArrays[] = {"ai", "af", "ab", "as", "am", "i"};
    const std::string a = Pick(kArrays);
    int subs = a == "am" ? 2 : 1;
    if (R(12) == 0) subs = 3 - subs;  // the wrong count
    std::string s = a + "[" + Sub(depth);
    if (subs == 2) s += "," + Sub(depth);
    return s + "]";
  }
  std::string Operand(int depth) {
    static const char* const kNames[] = {"i", "j", "n", "big", "f", "g", "b", "c", "s", "t", "u", "loc",
                                         "ai", "as", "am", "r", "@TextDelay", "@SelStr", "@Pi", "nope"};
    static const char* const kConstants[] = {"0", "1", "3", "7", "2147483647", "$1F", "0x10", "2.5", "0.5",
                                             "1e3", "TRUE", "FALSE", "\"12\"", "\"abc\"", "\"\"",
                                             "\"TRUE\"", "\"-4\""};
    switch (R(10)) {
      case 0: case 1: case 2: case 3:
        return Pick(kNames);
      case 4: case 5:
        return Element(depth);
      case 6: case 7:
        return Pick(kConstants);
      case 8:
        return depth < 3 ? "(" + Expr(depth + 1) + ")" : "i";
      default:
        return depth < 3 ? "-" + Operand(depth + 1) : "3";
    }
  }
  std::string Expr(int depth) {
    static const char* const kOps[] = {"+",  "-",  "*",  "/",  "%",  "|",  "&",  "^",  "==",
                                       ">",  "<",  ">=", "<=", "<<", ">>", "++", "<>"};
    std::string s = Operand(depth);
    const int more = depth > 1 ? R(2) : R(4);
    for (int k = 0; k < more; ++k) s += std::string(" ") + Pick(kOps) + " " + Operand(depth);
    return s;
  }
  std::string Target() {
    static const char* const kTargets[] = {"i", "j", "f", "b", "s", "loc", "r", "@TextDelay", "@SelStr", "nope"};
    return R(3) == 0 ? Element(1) : Pick(kTargets);
  }
  std::mt19937 rng_;
};

std::vector<uint8_t> CompiledOrEmpty(const std::vector<std::string>& texts) {
  try {
    TBuildKestParser b;
    for (const std::string& t : texts) b.Compile(t);
    TMemoryStream m;
    b.WriteTo(m);
    return m.Bytes();
  } catch (const EKest&) {
    return {};
  }
}

}  // namespace

TEST(EvaluatorPaths, RandomStatementsRunAlikeInEveryMode) {
  StatementMaker maker(20261212);
  int bound = 0, cases = 0;
  for (int n = 0; n < 2500; ++n) {
    // One statement mostly; sometimes two or three in one record list.
    std::vector<std::string> texts{maker.Statement()};
    if (n % 7 == 0) texts.push_back(maker.Statement());
    if (n % 29 == 0) texts.push_back(maker.Statement());
    const std::vector<uint8_t> compiled = CompiledOrEmpty(texts);
    if (compiled.empty()) continue;
    ++cases;
    const int mutation = n % 14;
    const Outcome plain = RunIn(Mode::Collection, compiled, mutation);
    std::string label;
    for (const std::string& t : texts) label += t + " ; ";
    label += "mutation " + std::to_string(mutation);
    for (Mode mode : {Mode::PrivateTemporaries, Mode::Bound}) {
      const Outcome o = RunIn(mode, compiled, mutation);
      for (size_t k = 0; k < o.snapshots.size(); ++k)
        ASSERT_EQ(o.snapshots[k], plain.snapshots[k]) << label << ", mode " << int(mode) << ", run " << k;
      if (mode == Mode::Bound)
        for (Mode m : o.paths) bound += m == Mode::Bound;
    }
  }
  // The comparison means something only if the plans ran often.
  EXPECT_GT(cases, 2000);
  EXPECT_GT(bound, cases);
}

TEST(EvaluatorPaths, TabledStatementsRunAlikeInEveryMode) {
  const char* const statements[] = {
      "i = i + 1", "i >= 3", "ai[i] = ai[i] + 1", "i = 7 / 0", "i = 7 % n", "f = f / 0",
      "s = s + 1", "s = t ++ i", "b = i > j", "b = s == 12", "b = 12 == s", "i = ai[2] * am[1,2]",
      "am[2,3] = am[1,1] - 1", "am[3,0] = 1", "am[1] = 1", "ai[-1] = 1", "ai[10] = 1",
      "i = ai[0,0]", "ai[2] = ai[2]", "i = big + 1", "i = -2147483647 - 1 - 1", "i = 1 << 33",
      "i = -1 >> 28", "i", "f", "b", "s", "ai[3]", "as[3]", "as[1] ++ as[2]", "r", "r + 1",
      "r = 5", "loc", "loc = loc + 1", "@TextDelay = @TextDelay + 10", "@SelStr ++ \"x\"",
      "@Pi * 2", "i = nope", "nope = 1", "ai[i - 5] = 3", "f = 1 + 2.5", "f = 2.5 + 1",
      "i = j * j * j * j * j * j * j * j * j * j * j * j * j * j * j * j * j * j * j * j",
      "i = (i + 1) * (i - 1) / (j + 3)", "b = (i > 3) & (j < 0) | c", "i == i",
      "ab[1] = ab[0] <> ab[1]", "af[3] = af[2] * 2", "s = as[4]", "i = TRUE + TRUE",
      // Results whose element turns negative after a change: the read of "____arg"'s own
      // record fails, after earlier runs gave values.
      "ai[i - 5]", "ai[n]", "am[i - 5, 1]", "as[n] ++ \"\"",
  };
  for (const char* text : statements) {
    const std::vector<uint8_t> compiled = CompiledOrEmpty({text});
    ASSERT_FALSE(compiled.empty()) << text;
    for (int mutation = 0; mutation <= 13; ++mutation) {
      const Outcome plain = RunIn(Mode::Collection, compiled, mutation);
      for (Mode mode : {Mode::PrivateTemporaries, Mode::Bound}) {
        const Outcome o = RunIn(mode, compiled, mutation);
        for (size_t k = 0; k < o.snapshots.size(); ++k)
          ASSERT_EQ(o.snapshots[k], plain.snapshots[k])
              << text << ", mutation " << mutation << ", mode " << int(mode) << ", run " << k;
      }
    }
  }
}

namespace {
// A record list written by hand in the stream form: shapes the compiler never makes but a
// page file may hold. Operands: "#5" an integer constant, anything else a name.
struct Rec {
  uint8_t code;
  std::string target;
  std::vector<std::string> operands;
};
std::vector<uint8_t> HandMade(const std::vector<Rec>& recs) {
  TMemoryStream m;
  auto i32 = [&](int32_t v) { m.Write(&v, 4); };
  auto str = [&](const std::string& t) {
    i32(int32_t(t.size()));
    m.Write(t.data(), int64_t(t.size()));
  };
  i32(int32_t(recs.size()));
  for (const Rec& r : recs) {
    m.Write(&r.code, 1);
    str(r.target);
    i32(int32_t(r.operands.size()));
    for (const std::string& o : r.operands) {
      const uint8_t kind = o[0] == '#' ? PT_INT : PT_NONE;
      m.Write(&kind, 1);
      if (kind == PT_INT)
        i32(std::stoi(o.substr(1)));
      else
        str(o);
    }
  }
  return m.Bytes();
}
}  // namespace

TEST(EvaluatorPaths, HandMadeRecordListsRunAlikeInEveryMode) {
  const std::vector<std::vector<Rec>> lists = {
      // A temporary read twice: by the copy after it and by a later record.
      {{OP_ADD, "____0", {"i", "#1"}}, {OP_ASSIGN, "j", {"____0"}}, {OP_MUL, "____1", {"____0", "#3"}},
       {OP_ASSIGN, "n", {"____1"}}},
      {{OP_GT, "____0", {"i", "#1"}}, {OP_ASSIGN, "b", {"____0"}}, {OP_ASSIGN, "____arg", {"____0"}}},
      // "____arg" made by an operation and copied once, then the run fails in the record
      // that stores it again: the result is the first value.
      {{OP_ADD, "____arg", {"i", "#1"}}, {OP_ASSIGN, "j", {"____arg"}}, {OP_DIM, "____d_0", {"ai", "#-1"}},
       {OP_ASSIGN, "____arg", {"____d_0"}}},
      // A temporary of a name no variable may have: the collection refuses to make it.
      {{OP_ASSIGN, "j", {"#4"}}, {OP_ADD, "____ x", {"i", "#1"}}, {OP_ASSIGN, "n", {"____ x"}}},
      {{OP_DIM, "____d_ 1", {"ai", "#1"}}, {OP_ASSIGN, "n", {"____d_ 1"}}},
      // A temporary read before any record makes it.
      {{OP_ASSIGN, "j", {"#4"}}, {OP_ASSIGN, "i", {"____3"}}, {OP_ASSIGN, "____3", {"#1"}}},
      // A temporary made twice, the second time by another operation.
      {{OP_ADD, "____0", {"i", "#1"}}, {OP_GE, "____0", {"i", "#1"}}, {OP_ASSIGN, "j", {"____0"}}},
      // "____arg" made, then stored again by a later record; then read by a record after it.
      {{OP_ASSIGN, "____arg", {"i"}}, {OP_SUB, "____arg", {"j", "#2"}}, {OP_ASSIGN, "n", {"____arg"}},
       {OP_ASSIGN, "____arg", {"n"}}},
      // An element temporary bound twice, a value temporary bound as an element, an element
      // of a temporary, a constant in place of the array.
      {{OP_DIM, "____d_0", {"ai", "#1"}}, {OP_DIM, "____d_0", {"ai", "#2"}}, {OP_ASSIGN, "____d_0", {"#9"}}},
      {{OP_ASSIGN, "____0", {"#2"}}, {OP_DIM, "____0", {"ai", "#3"}}, {OP_ASSIGN, "i", {"____0"}}},
      {{OP_ADD, "____0", {"i", "#0"}}, {OP_DIM, "____d_1", {"____0", "#0"}}, {OP_ASSIGN, "j", {"____d_1"}}},
      {{OP_DIM, "____d_1", {"#5", "#0"}}, {OP_ASSIGN, "j", {"____d_1"}}},
      // "____arg" as an element temporary, and a variable target of an element record.
      {{OP_DIM, "____arg", {"ai", "#4"}}, {OP_ASSIGN, "____arg", {"ai"}}},
      {{OP_DIM, "i", {"ai", "#4"}}, {OP_ASSIGN, "j", {"i"}}},
  };
  for (size_t k = 0; k < lists.size(); ++k) {
    const std::vector<uint8_t> bytes = HandMade(lists[k]);
    for (int mutation = 0; mutation <= 13; ++mutation) {
      const Outcome plain = RunIn(Mode::Collection, bytes, mutation);
      for (Mode mode : {Mode::PrivateTemporaries, Mode::Bound}) {
        const Outcome o = RunIn(mode, bytes, mutation);
        for (size_t r = 0; r < o.snapshots.size(); ++r)
          ASSERT_EQ(o.snapshots[r], plain.snapshots[r])
              << "list " << k << ", mutation " << mutation << ", mode " << int(mode) << ", run " << r;
      }
    }
  }
}

// The plan sees every change that alters what a name stands for.
TEST(EvaluatorPaths, BoundNamesFollowTheCollection) {
  TParamCollection vars;
  TSysFuncMan funcs(vars);
  TParamCollectionItem* i = Declare(vars, "i", PT_INT);
  TParamCollectionItem* x = Declare(vars, "x", PT_INT);
  TBuildKestParser b;
  b.Compile("x = i + 1");
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  TKestParser p;
  p.LoadFromStream(m);
  // Runs three times: the first run under new bindings takes the private path, the
  // second makes and runs the plan.
  auto run = [&] {
    p.Execute(funcs);
    p.Execute(funcs);
    EXPECT_EQ(p.LastRunMode(), Mode::Bound);
    p.Execute(funcs);
    EXPECT_EQ(p.LastRunMode(), Mode::Bound);
    return vars.FindItem("x") ? vars.FindItem("x")->Value()->GetInt() : -999;
  };
  i->Value()->SetInt(4);
  EXPECT_EQ(run(), 5);
  i->Value()->SetInt(9);  // a value changes: the same binding
  EXPECT_EQ(run(), 10);
  // Freed and made again (the item object comes back from the collection's pool).
  vars.FreeItem(i);
  i = Declare(vars, "i", PT_INT);
  i->Value()->SetInt(20);
  EXPECT_EQ(run(), 21);
  // A local of the current depth hides it, and stops hiding it at another depth.
  TParamCollectionItem* li = Declare(vars, "i", PT_INT);
  li->Value()->SetInt(100);
  li->depth = 1;
  li->local = 1;
  EXPECT_EQ(run(), 21);
  vars.CurrentDepth = 1;
  EXPECT_EQ(run(), 101);
  vars.CurrentDepth = 0;
  EXPECT_EQ(run(), 21);
  // The target renamed away and another variable named "x".
  vars.SetItemName(x, "y");
  TParamCollectionItem* x2 = Declare(vars, "x", PT_STR);
  EXPECT_EQ(run(), 21);
  EXPECT_EQ(x2->Value()->GetStr(), "21");
  EXPECT_EQ(x->Value()->GetInt(), 21);  // from before the rename
  // The frame of the local ends.
  vars.DeleteDepth(1);
  vars.CurrentDepth = 1;
  EXPECT_EQ(run(), 21);
  // A game save loaded: every variable is a new item.
  i->Value()->SetInt(50);
  TMemoryStream save;
  vars.SaveToStream(save);
  i->Value()->SetInt(0);
  save.SetPosition(0);
  vars.LoadFromStream(save, kVarsSaveVersion);
  EXPECT_EQ(run(), 51);
  // A name that no longer resolves stops the run with its error (through the plainer path).
  vars.FreeItem(vars.FindItem("i"));
  p.Execute(funcs);
  EXPECT_EQ(p.LastError(), FormatMessage(script_msg::kNoVariable, "i"));
  EXPECT_EQ(p.LastRunMode(), Mode::PrivateTemporaries);
  // The same parser against another collection.
  TParamCollection other;
  TSysFuncMan otherFuncs(other);
  Declare(other, "i", PT_INT)->Value()->SetInt(41);
  TParamCollectionItem* ox = Declare(other, "x", PT_INT);
  p.Execute(otherFuncs);
  EXPECT_EQ(ox->Value()->GetInt(), 42);
  ox->Value()->SetInt(0);
  p.Execute(otherFuncs);
  EXPECT_EQ(ox->Value()->GetInt(), 42);
  // A plan in use in one collection, then a run in the other at the same depth with no
  // binding changed in between.
  vars.CurrentDepth = other.CurrentDepth;
  TKestParser q;
  m.SetPosition(0);
  q.LoadFromStream(m);
  Declare(vars, "i", PT_INT)->Value()->SetInt(1);
  q.Execute(funcs);
  q.Execute(funcs);
  EXPECT_EQ(q.LastRunMode(), Mode::Bound);
  EXPECT_EQ(vars.FindItem("x")->Value()->GetStr(), "2");
  ox->Value()->SetInt(0);
  q.Execute(otherFuncs);
  EXPECT_EQ(ox->Value()->GetInt(), 42);
  EXPECT_EQ(vars.FindItem("x")->Value()->GetStr(), "2");
  EXPECT_EQ(p.LastRunMode(), Mode::Bound);
}

// A run nested in another evaluation whose temporaries carry the same names uses those, as
// the plain path does, and the nested run's plan does not outlive them.
TEST(EvaluatorPaths, EnclosingTemporariesAreUsedAsTheyAre) {
  TParamCollection vars;
  TSysFuncMan funcs(vars);
  Declare(vars, "i", PT_INT)->Value()->SetInt(2);
  TBuildKestParser b;
  b.Compile("i + 1");
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  TKestParser p;
  p.LoadFromStream(m);
  p.Execute(funcs);
  p.Execute(funcs);
  EXPECT_EQ(p.LastRunMode(), Mode::Bound);
  EXPECT_EQ(p.Result()->GetInt(), 3);
  TParamCollectionItem* outer = Declare(vars, "____0", PT_STR);
  p.Execute(funcs);
  EXPECT_EQ(p.LastRunMode(), Mode::Collection);
  EXPECT_EQ(outer->Value()->GetStr(), "3");
  EXPECT_EQ(p.Result()->GetKind(), PT_STR);
  vars.FreeItem(outer);
  p.Execute(funcs);
  EXPECT_EQ(p.LastRunMode(), Mode::Bound);
  EXPECT_EQ(p.Result()->GetKind(), PT_INT);
  EXPECT_EQ(vars.Count(), SV_COUNT + 1);
}
