// The functions that need only the variables, called from compiled expressions.
#include "script/basicfuncs.h"

#include "common/random.h"

#include <gtest/gtest.h>

#include "script/paramcoll.h"
#include "script/parser.h"
#include "script/strfuncs.h"
#include "script/sysfuncs.h"
#include "vfs/streams.h"

using namespace kest;

namespace {
struct Env {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  Env() { RegisterBasicFunctions(funcs); }
  TCustomParam& Declare(const std::string& name, int32_t kind) {
    TParamCollectionItem* item = vars.AddItem(kind);
    vars.SetItemName(item, name);
    return *item->Value();
  }
  TCustomParam& V(const std::string& name) { return *vars.FindItem(name)->Value(); }
  // Runs a statement; answers the message of the error that stopped it ("" when none).
  std::string Run(const std::string& text) {
    TBuildKestParser b;
    b.Compile(text);
    TMemoryStream m;
    b.WriteTo(m);
    m.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(m);
    p.Execute(funcs);
    return p.LastError();
  }
  // Runs "s = <expr>" and answers s as text.
  std::string Eval(const std::string& expr) {
    if (!vars.FindItem("s")) Declare("s", PT_STR);
    V("s").SetStr("<none>");
    const std::string err = Run("s = " + expr);
    return err.empty() ? V("s").GetStr() : "error";
  }
};
}  // namespace

TEST(BasicFunctions, StringsThroughTheEvaluator) {
  Env e;
  struct Case { const char* expr; const char* want; };
  const Case cases[] = {
      {"IntToStr(-5, 3)", "-005"},
      {"IntToStr(42)", "42"},
      {"IntToStr(7, \"2\")", "07"},  // the digit count read from text
      {"IntToHex(255, 4)", "00FF"},
      {"Length(\"\x95\x5C" "a\")", "3"},
      {"JLength(\"\x95\x5C" "a\")", "2"},
      {"JCopy(\"a\x95\x5C" "b\", 2, 1)", "\x95\x5C"},
      {"Copy(\"abcdef\", 0, 2)", "ab"},
      {"JPos(\"\\\\\", \"\x95\x5C\\\\\")", "2"},
      {"CompareText(\"ABC\", \"abd\")", "-1"},
      {"CompareStr(\"b\", \"a\")", "1"},
      {"JTrim(\"\x81\x40 x \x81\x40\")", "x"},
      {"UpperCase(\"ab\x82\x61\")", "AB\x82\x61"},
      {"ExtractFileExt(\"bg\\\\a.zar\")", ".zar"},
      {"AddBackSlash(\"\x95\x5C\")", "\x95\x5C\\"},
      {"StringReplace(\"aXbx\", \"x\", \"-\", TRUE, TRUE)", "a-b-"},
      {"StringOfChar(\"ab\", 2)", "abab"},
      {"HanToZen(\"\xB6\xDE" "1\")", "\x83\x4B\x82\x50"},
      {"ZenToHan(\"\x83\x4B\x8A\xBF\")", "\xB6\xDE"},
      {"AddDelimiter(\",\", \"\")", ""},
      {"AddDelimiter(\",\", \"a\")", "a,"},
      {"StrToIntDef(\"12x\", -1)", "-1"},
      {"StrToIntDef(\" 12\", -1)", "12"},
      {"StrToFloatDef(\"2.5\", 0)", "2.5"},
      {"Chr(321)", "A"},
      {"Ord(\"\")", "0"},
      {"FixStr(\"ab\x81\")", "ab"},
      {"StringOfChar(\"ab\", 100000000)", "error"},  // bounded: a script error
  };
  for (const Case& c : cases) EXPECT_EQ(e.Eval(c.expr), c.want) << c.expr;

  // var arguments are written back through the reference.
  e.Declare("t", PT_STR).SetStr("a\x95\x5C" "b");
  EXPECT_EQ(e.Run("JDelete(t, 2, 1)"), "");
  EXPECT_EQ(e.V("t").GetStr(), "ab");
  EXPECT_EQ(e.Run("JInsert(\"\x82\xA0\", t, 0)"), "");
  EXPECT_EQ(e.V("t").GetStr(), "\x82\xA0" "ab");
  EXPECT_EQ(e.Run("Insert(\"Z\", t, 99)"), "");
  EXPECT_EQ(e.V("t").GetStr(), "\x82\xA0" "abZ");
}

// A text joined or replaced beyond the limit of built texts is a script error, not all of
// memory: a loop doubling a text would otherwise end the player.
TEST(BasicFunctions, JoinedAndReplacedTextsAreBounded) {
  Env e;
  TCustomParam& t = e.Declare("t", PT_STR);
  t.SetStr(std::string(size_t(strfn::kMaxBuiltText / 2), 'a'));
  EXPECT_EQ(e.Run("t = t ++ t"), "");
  EXPECT_EQ(int64_t(t.GetStr().size()), strfn::kMaxBuiltText);
  EXPECT_EQ(e.Run("t = t ++ \"b\""), script_msg::kTextTooLong);
  EXPECT_EQ(int64_t(t.GetStr().size()), strfn::kMaxBuiltText);  // unchanged
  t.SetStr(std::string(1024, 'x'));
  EXPECT_EQ(e.Eval("StringReplace(t, \"x\", StringOfChar(\"y\", 20000), TRUE, FALSE)"), "error");
  EXPECT_EQ(e.Eval("StringReplace(\"axa\", \"x\", StringOfChar(\"y\", 3), TRUE, FALSE)"), "ayyya");
  t.SetStr(std::string(size_t(strfn::kMaxBuiltText / 2) + 1, 'a'));
  EXPECT_NE(e.Run("Insert(t, t, 1)"), "");
  EXPECT_NE(e.Run("JInsert(t, t, 1)"), "");
  EXPECT_EQ(int64_t(t.GetStr().size()), strfn::kMaxBuiltText / 2 + 1);
}

TEST(BasicFunctions, Arrays) {
  Env e;
  TCustomParam& a = e.Declare("a", PT_INT);
  EXPECT_EQ(e.Run("SetArray(a, 2, 3)"), "");
  EXPECT_EQ(a.GetCount(), 6);
  EXPECT_EQ(e.Eval("GetArraySize(a)"), "6");
  EXPECT_EQ(e.Eval("GetArraySize(a, 0)"), "3");  // the last dimension
  EXPECT_EQ(e.Eval("GetArraySize(a, 1)"), "2");
  // Beyond the dimensions, also where the index arithmetic wraps: 1.
  EXPECT_EQ(e.Eval("GetArraySize(a, 2)"), "1");
  EXPECT_EQ(e.Eval("GetArraySize(a, -1)"), "1");
  EXPECT_EQ(e.Eval("GetArraySize(a, -2147483647 - 1)"), "1");
  EXPECT_EQ(e.Eval("GetArraySize(5)"), "error");  // not a variable
  EXPECT_EQ(e.Run("FillMem(a, \"7\")"), "");
  EXPECT_EQ(a.GetIntAt(5), 7);
  // Multi-dimensional arrays are left alone by AddArray.
  EXPECT_EQ(e.Eval("AddArray(a, 1)"), "6");

  TCustomParam& l = e.Declare("l", PT_STR);
  EXPECT_EQ(e.Run("StringToArray(\"c,,a\", l, \",\")"), "");
  ASSERT_EQ(l.GetCount(), 3);
  EXPECT_EQ(l.GetStrAt(1), "");
  EXPECT_EQ(e.Run("SortStr(l)"), "");
  EXPECT_EQ(e.Eval("ArrayToString(l, \"|\")"), "|a|c");
  EXPECT_EQ(e.Eval("IndexOfStr(l, \"A\", FALSE)"), "1");
  EXPECT_EQ(e.Eval("IndexOfStr(l, \"A\")"), "-1");
  EXPECT_EQ(e.Eval("AddArray(l, l)"), "6");  // a value appended to itself
  EXPECT_EQ(e.Eval("ArrayToString(l, \"|\")"), "|a|c||a|c");
  EXPECT_EQ(e.Eval("InsertArray(l, 1, \"x\")"), "7");
  EXPECT_EQ(e.Eval("ArrayToString(l, \"|\")"), "|x|a|c||a|c");
  EXPECT_EQ(e.Eval("DeleteArray(l, 2, 99)"), "2");
  EXPECT_EQ(e.Eval("ArrayToString(l, \"|\")"), "|x");
  // Deleting every element fails and leaves the array whole.
  EXPECT_EQ(e.Eval("DeleteArray(l, 0, 2)"), "error");
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.GetStrAt(1), "x");
  // An empty text makes the array a scalar empty string.
  EXPECT_EQ(e.Run("StringToArray(\"\", l)"), "");
  EXPECT_EQ(l.GetCount(), 1);
  // Lines split at CR, LF and CR LF by default.
  EXPECT_EQ(e.Run("StringToArray(\"1\\n2\", l)"), "");
  EXPECT_EQ(l.GetCount(), 2);

  TCustomParam& f = e.Declare("f", PT_FLOAT);
  EXPECT_EQ(e.Eval("CopyArray(f, a)"), "TRUE");
  EXPECT_EQ(f.GetDimCount(), 2);
  EXPECT_EQ(f.GetFloatAt(5), 7);
  EXPECT_EQ(e.Eval("CopyMem(f, a)"), "error");  // different value classes
  TCustomParam& b = e.Declare("b", PT_INT);
  EXPECT_EQ(e.Run("CopyMem(b, a)"), "");
  EXPECT_EQ(b.GetCount(), 6);
}

TEST(BasicFunctions, ArithmeticAndRandom) {
  Env e;
  struct Case { const char* expr; const char* want; };
  const Case cases[] = {
      {"Abs(-2147483647 - 1)", "-2147483648"},
      {"Int(-2.7)", "-2"},
      {"Int(1e30)", "0"},
      {"Not(0)", "TRUE"},
      {"Max(3, -4)", "3"},
      {"Fmin(1.5, 2)", "1.5"},
      {"Hypot(3, 4)", "5"},
      {"ArcSin(2)", "error"},
      {"Random(0)", "0"},
      {"Random(-5)", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(e.Eval(c.expr), c.want) << c.expr;
  // The generator: state * 0x08088405 + 1, the draw the high half of state * n; a draw
  // of 0 moves it on too.
  SetRandomSeed(1);
  EXPECT_EQ(e.Eval("Random(100)"), std::to_string((uint64_t(0x08088406u) * 100) >> 32));
  SetRandomSeed(1);
  EXPECT_EQ(e.Eval("Random(0)"), "0");
  EXPECT_EQ(RandomSeed(), 0x08088406u);
  SetRandomSeed(99);
  for (int i = 0; i < 200; ++i) {
    const int32_t v = std::stoi(e.Eval("Random(6)"));
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 6);
  }
}

TEST(BasicFunctions, Dates) {
  Env e;
  struct Case { const char* expr; const char* want; };
  const Case cases[] = {
      {"EncodeDate(2026, 12, 11)", "46367"},
      {"EncodeDate(2023, 2, 29)", "error"},
      {"EncodeTime(6, 0, 0)", "0.25"},
      {"GetYear(46367.75)", "2026"},
      {"GetHour(46367.75)", "18"},
      {"GetWeek(46367)", "6"},
      {"GetWeekStr(46367)", "Friday"},
      {"GetWeekJStr(46368)", "\x93\x79"},  // 土
      {"GetSec(0.99999999999)", "0"},      // rounds to the next midnight
  };
  for (const Case& c : cases) EXPECT_EQ(e.Eval(c.expr), c.want) << c.expr;
  e.Declare("y", PT_INT);
  e.Declare("m", PT_INT);
  e.Declare("d", PT_INT);
  EXPECT_EQ(e.Run("DecodeDate(36585.5, y, m, d)"), "");
  EXPECT_EQ(e.V("y").GetInt() * 10000 + e.V("m").GetInt() * 100 + e.V("d").GetInt(), 20000229);
}

TEST(BasicFunctions, VariablesAndEvaluation) {
  Env e;
  e.Declare("n", PT_INT).SetInt(1);
  EXPECT_EQ(e.Eval("VarExists(\"N\")"), "TRUE");
  EXPECT_EQ(e.Eval("VarExists(\"zz\")"), "FALSE");
  EXPECT_EQ(e.Eval("GetVarType(n)"), "1");
  EXPECT_EQ(e.Eval("GetVarType(1.5)"), "2");
  EXPECT_EQ(e.Eval("AssignTemp(\"n\")"), "TRUE");
  EXPECT_EQ(e.vars.TempTarget, "n");
  EXPECT_EQ(e.Eval("AssignTemp(\"zz\")"), "FALSE");
  EXPECT_EQ(e.Eval("Calc(\"  n = n + 41 \")"), "TRUE");
  EXPECT_EQ(e.V("n").GetInt(), 42);
  EXPECT_EQ(e.Eval("Calc(\"n = (\")"), "");  // a compile error stores nothing
  EXPECT_EQ(e.Eval("PushVar(\"n\")"), "TRUE");
  e.V("n").SetInt(5);
  EXPECT_EQ(e.Eval("PopVar()"), "TRUE");
  EXPECT_EQ(e.V("n").GetInt(), 42);
}
