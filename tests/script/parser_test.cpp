/*
 * Tests the expression compiler and evaluator. TBuildKestParser turns statement text into a record
 * list, whose listing shows one "target = operands" line per record; the list is written to a
 * stream, loaded into a TKestParser and run against a TParamCollection through a TSysFuncMan
 * dispatcher. The tests pin listings and stream bytes, refuse damaged or oversized streams, and
 * check operation semantics, kind conversion, element access, errors and function calls. Env holds
 * the compile, write, rewind, load and run order that most evaluator tests repeat, and those tests
 * run once with temporaries kept in the parser and once through the collection.
 */
#include "script/parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "script/paramcoll.h"
#include "vfs/records.h"
#include "vfs/streams.h"

using namespace kest;

namespace {
// Returns the builder's listing rather than bytes, so golden tests compare readable text. Compile
// errors propagate as exceptions.
std::string Compiled(std::string_view text) {
  TBuildKestParser b;
  b.Compile(text);
  return b.Listing();
}

// Writing is inside the try as well as compiling, so an error thrown by either step becomes the
// returned message. Only EKest is caught; "(none)" marks a text that compiled and wrote.
std::string CompileError(std::string_view text) {
  try {
    TBuildKestParser b;
    b.Compile(text);
    TMemoryStream m;
    b.WriteTo(m);
  } catch (const EKest& e) {
    return e.what();
  }
  return "(none)";
}

// A collection and dispatcher with a few variables.
struct Env {
  // privateTemps is passed to SetPrivateTemporaries on every Run; true keeps the temporaries in
  // the parser, false routes them through the collection.
  explicit Env(bool privateTemps = true) : privateTemps(privateTemps) {}
  bool privateTemps;
  TParamCollection vars;
  // funcs is declared after vars, so it is built with a collection that is already constructed;
  // swapping the two members would hand it one that is not.
  TSysFuncMan funcs{vars};
  TParamCollectionItem* Declare(const std::string& name, int32_t kind) {
    TParamCollectionItem* item = vars.AddItem(kind);
    vars.SetItemName(item, name);
    return item;
  }
  // FindItem's result is dereferenced unchecked, so the name must already be declared.
  TCustomParam& V(const std::string& name) { return *vars.FindItem(name)->Value(); }
  // Compiles, writes, loads and runs; answers the parser for its result and error.
  std::unique_ptr<TKestParser> Run(std::string_view text) {
    // A fresh parser per call; the returned pointer keeps its Result and LastError readable after
    // the run. Compile errors throw out of Run itself, while run errors land in LastError.
    TBuildKestParser b;
    b.Compile(text);
    TMemoryStream m;
    b.WriteTo(m);
    // Writing leaves the position at the end, so the stream is rewound before loading.
    m.SetPosition(0);
    auto p = std::make_unique<TKestParser>();
    p->LoadFromStream(m);
    p->SetPrivateTemporaries(privateTemps);
    p->Execute(funcs);
    return p;
  }
};
}  // namespace

// Temporaries are named ____N, element temporaries ____d_N, and a statement without assignment
// copies its value into ____arg. In "a = b + c * 2", c * 2 binds tighter and becomes ____0, b +
// ____0 becomes ____1, and a copy stores it. Unary minus compiles to "0 - x" and unary plus
// vanishes. Numbers may skip: groups and calls use numbers that never appear in the listing.
TEST(Compiler, GoldenListings) {
  struct Case { const char* text; const char* listing; };
  const Case cases[] = {
      {"a = b + c * 2", "____0 = c * 2\n____1 = b + ____0\na = ____1\n"},
      {"x >= 3", "____0 = x >= 3\n____arg = ____0\n"},
      {"a = -5", "____0 = 0 - 5\na = ____0\n"},
      {"a = - - 5", "____0 = 0 - 5\n____1 = 0 - ____0\na = ____1\n"},
      {"a = +5", "a = 5\n"},
      {"-x", "____0 = 0 - x\n____arg = ____0\n"},
      {"x = a ++ b == c", "____0 = b == c\n____1 = a ++ ____0\nx = ____1\n"},
      {"a = 1 - 2 - 3", "____0 = 1 - 2\n____1 = ____0 - 3\na = ____1\n"},  // left to right
      {"a = b | c & d ^ e", "____0 = c & d\n____1 = ____0 ^ e\n____2 = b | ____1\na = ____2\n"},
      {"a = (b + c) * d", "____1 = b + c\n____2 = ____1 * d\na = ____2\n"},
      {"a = 1 << 2 + 3 <> 4", "____0 = 2 + 3\n____1 = 1 << ____0\n____2 = ____1 <> 4\na = ____2\n"},
      {"s = \"A\\\"B\"", "____0 = \"A\"B\"\ns = ____0\n"},
      {"s = \"a\\nb\\\\c\\d\"", "____0 = \"a\r\nb\\c\\d\"\ns = ____0\n"},
      // f(g(1), h(2)): h first, then g, then f.
      {"f(g(1), h(2))", "____0 = h(2)\n____1 = g(1)\n____2 = f(____1,____0)\n____arg = ____2\n"},
      {"x = f(a+1)", "____2 = a + 1\n____0 = f(____2)\nx = ____0\n"},
      // The argument ((a)+(b)) loses only its outer pair; the last group compiles first.
      {"x = f(((a)+(b)))", "____2 = b\n____3 = a\n____4 = ____3 + ____2\n____0 = f(____4)\nx = ____0\n"},
      {"x = f()", "____0 = f()\nx = ____0\n"},
      {"x = f(a,)", "____0 = f(a,)\nx = ____0\n"},
      {"x = arr[1,2]", "____d_0 = arr[1,2]\nx = ____d_0\n"},
      {"arr[i+1] = 5", "____2 = i + 1\n____d_0 = arr[____2]\n____d_0 = 5\n"},
      {"x = a[b[1]]", "____d_0 = b[1]\n____d_1 = a[____d_0]\nx = ____d_1\n"},
      // An element as an argument goes through a copy (kept: it involves "____d_").
      {"x = f(a[1,2], 3)", "____d_2 = a[1,2]\n____1 = ____d_2\n____0 = f(____1,3)\nx = ____0\n"},
      {"x = 1e3 + 2.5", "____0 = 1e3 + 2.5\nx = ____0\n"},
      {"", "____arg = \n"},
      // Double-byte names and literals whose trail byte is 0x5C: never a backslash.
      {"\x95\x5C = \"\x95\x5C\"", "____0 = \"\x95\x5C\"\n\x95\x5C = ____0\n"},
      {"x = \"\x83\x5C\" ++ \x83\x5C" "a", "____0 = \"\x83\x5C\"\n____1 = ____0 ++ \x83\x5C" "a\n" "x = ____1\n"},
      {"\x95\x5C[1] = 2", "____d_0 = \x95\x5C[1]\n____d_0 = 2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compiled(c.text), c.listing) << c.text;
}

// Every malformed text here is refused with the syntax message, except an empty subscript list and
// unknown names or wrong argument counts, which have their own messages.
TEST(Compiler, Errors) {
  const std::string syntax = script_msg::kSyntax;
  struct Case { const char* text; std::string message; };
  const Case cases[] = {
      {"a = b = c", syntax},
      {"= 1", syntax},
      {"(a", syntax},
      {"a)", syntax},
      {"a = 1 +", syntax},
      {"a = * 2", syntax},
      {"(a)[1]", syntax},
      {"a[1][2]", syntax},
      {"a[1", syntax},
      {"f(a[1)", syntax},
      {"a = 1 2 +", syntax},
      {"a[]", script_msg::kNoSubscript},
      {"x = NoSuchFunc(1)", FormatMessage(script_msg::kNoFunction, "NoSuchFunc")},
      {"x = inttostr(1)", FormatMessage(script_msg::kNoFunction, "inttostr")},  // exact case
      {"x = IntToStr()", std::string("IntToStr") + script_msg::kArgCount},
      {"x = IntToStr(1,2,3)", std::string("IntToStr") + script_msg::kArgCount},
      {"x = PopVar(1)", std::string("PopVar") + script_msg::kArgCount},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileError(c.text), c.message) << c.text;
  // PushVar's table row has no maximum, so four arguments pass.
  EXPECT_EQ(CompileError("x = PushVar(\"a\", \"b\", \"c\", \"d\")"), "(none)");  // no upper limit
  EXPECT_EQ(CompileError("x = PopVar()"), "(none)");
  // Deep grouping compiles from the inside out without deep recursion; an absurdly long
  // text is refused.
  EXPECT_EQ(CompileError("x = " + std::string(300, '(') + "1" + std::string(300, ')')), "(none)");
  // A 70000-character number is refused as a syntax error, not as an overflowing constant.
  EXPECT_EQ(CompileError("x = " + std::string(70000, '1')), syntax);
}

// Loading then saving must give the very bytes that were loaded, and so must a copy made by
// Assign. The listing shows the string constant given its own temporary first, and $1F and 0x10
// written as 31 and 16.
TEST(Compiler, OperandKindsAndByteIdenticalRoundTrip) {
  TBuildKestParser b;
  b.Compile("x = IntToStr($1F + 0x10 + 2.5 + TRUE + FALSE + \"s\" + name, 3)");
  TMemoryStream m;
  b.WriteTo(m);
  m.SetPosition(0);
  TKestParser p;
  p.LoadFromStream(m);
  TMemoryStream again;
  p.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), m.Bytes());
  TKestParser q;
  q.Assign(p);
  TMemoryStream third;
  q.SaveToStream(third);
  EXPECT_EQ(third.Bytes(), m.Bytes());
  EXPECT_EQ(p.Listing(),
            "____0 = \"s\"\n____3 = 31 + 16\n____4 = ____3 + 2.5\n____5 = ____4 + TRUE\n"
            "____6 = ____5 + FALSE\n____7 = ____6 + ____0\n____8 = ____7 + name\n"
            "____1 = IntToStr(____8,3)\nx = ____1\n");
}

// The stream is a little-endian record count, then per record a code byte, a length-prefixed
// target, an operand count and each operand as a kind byte plus its payload. A call record puts
// its function id byte after the operand count, before the operands. Here four records: the string
// "ab" into ____0, the call into ____1, the addition with the float constant into ____2, and the
// copy into x.
TEST(Compiler, StreamBytesByHand) {
  TBuildKestParser b;
  b.Compile("x = Length(\"ab\") + 1.0");
  TMemoryStream m;
  b.WriteTo(m);
  std::vector<uint8_t> expected;
  // Writes the low byte first by shifting the unsigned value 0, 8, 16 and 24 bits.
  auto i32 = [&](int32_t v) {
    for (int k = 0; k < 4; ++k) expected.push_back(uint8_t(uint32_t(v) >> (8 * k)));
  };
  auto str = [&](const std::string& s) {
    i32(int32_t(s.size()));
    expected.insert(expected.end(), s.begin(), s.end());
  };
  i32(4);
  expected.push_back(1), str("____0"), i32(1), expected.push_back(4), str("ab");
  expected.push_back(11), str("____1"), i32(1), expected.push_back(5), expected.push_back(0), str("____0");
  expected.push_back(2), str("____2"), i32(2), expected.push_back(0), str("____1");
  expected.push_back(2);
  for (uint8_t v : {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}) expected.push_back(v);
  expected.push_back(1), str("x"), i32(1), expected.push_back(0), str("____2");
  EXPECT_EQ(m.Bytes(), expected);
}

// Each proper prefix of a good stream, the empty one included, must be refused, as must a bad
// code, function id, argument count, operand kind or record count.
TEST(Compiler, DamagedStreamsAreRefused) {
  TBuildKestParser b;
  b.Compile("x = Length(\"ab\") + 1");
  TMemoryStream m;
  b.WriteTo(m);
  const std::vector<uint8_t> good = m.Bytes();
  std::vector<std::vector<uint8_t>> bad;
  for (size_t n = 0; n < good.size(); ++n) bad.emplace_back(good.begin(), good.begin() + n);
  auto code = good;
  // After this write code[4] is the first record's code byte, right after the four-byte record
  // count.
  code[4] = 21;  // operation code beyond 20
  bad.push_back(code);
  // Code zero is refused too, so valid codes start above it.
  code[4] = 0;
  bad.push_back(code);
  // The call record: code at 4+1+4+5+4+1+4+2 = 25, its operand count and id follow.
  auto id = good;
  ASSERT_EQ(id[25], OP_CALL);
  // 25 + code 1 + length 4 + "____1" 5 + count 4 lands on the function id byte.
  id[25 + 1 + 4 + 5 + 4] = uint8_t(kSysFuncCount);  // function id beyond the table
  bad.push_back(id);
  auto count = good;
  // 25 + 1 + 4 + 5 is the operand count of the call record.
  count[25 + 1 + 4 + 5] = 2;  // Length takes one argument
  bad.push_back(count);
  auto kind = good;
  // 4 + 1 + 4 + "____0" 5 + count 4 = 18 is the first record's first operand kind.
  kind[4 + 1 + 4 + 5 + 4] = 7;  // operand kind beyond 4
  bad.push_back(kind);
  auto huge = good;
  // Record count 0x7FFFFFFF, the largest positive int32, written little-endian.
  huge[0] = 0xFF, huge[1] = 0xFF, huge[2] = 0xFF, huge[3] = 0x7F;
  bad.push_back(huge);
  for (const auto& bytes : bad) {
    TKestParser p;
    TMemoryStream s{std::vector<uint8_t>(bytes)};
    EXPECT_THROW(p.LoadFromStream(s), EKestBadData) << bytes.size();
    // A refused load must leave no partial records behind.
    EXPECT_EQ(p.Count(), 0);
  }
}

// Each record is built with a chosen operand count to find exactly which counts each operation
// accepts.
TEST(Compiler, EachOperationTakesItsArity) {
  // One record of the operation with m flag operands (a call names its function).
  auto record = [](uint8_t code, int32_t m, int32_t funcId = -1) {
    TMemoryStream s;
    WriteInt(s, 1);
    WriteByte(s, code);
    WriteString(s, "____arg");
    WriteInt(s, m);
    if (funcId >= 0) WriteByte(s, uint8_t(funcId));
    // Each flag operand is a kind byte followed by a one-byte value.
    for (int32_t k = 0; k < m; ++k) WriteByte(s, PT_BOOL), WriteByte(s, 1);
    s.SetPosition(0);
    TKestParser p;
    try {
      p.LoadFromStream(s);
    } catch (const EKestBadData&) {
      return false;
    }
    // Accepted only if the load did not throw and produced exactly one record.
    return p.Count() == 1;
  };
  const int32_t pushVar = FindSysFunc("PushVar"), intToStr = FindSysFunc("IntToStr");
  struct Case { uint8_t code; int32_t m, funcId; bool loads; } cases[] = {
      {OP_ASSIGN, 1, -1, true},       {OP_ASSIGN, 0, -1, false},      {OP_ASSIGN, 2, -1, false},
      {OP_ADD, 2, -1, true},          {OP_ADD, 1, -1, false},         {OP_EQ, 3, -1, false},
      {OP_NE, 1000, -1, false},       {OP_DIM, 2, -1, true},          {OP_DIM, 1, -1, false},
      {OP_DIM, 1 + kMaxArrayDims, -1, true},                          {OP_DIM, 2 + kMaxArrayDims, -1, false},
      {OP_CALL, 2, intToStr, true},   {OP_CALL, 3, intToStr, false},  {OP_CALL, kMaxCallArgs, pushVar, true},
      {OP_CALL, kMaxCallArgs + 1, pushVar, false},
  };
  for (const Case& c : cases) EXPECT_EQ(record(c.code, c.m, c.funcId), c.loads) << int(c.code) << " " << c.m;
  // An expression holds at most 131072 records (these would all load but for the count).
  TMemoryStream many;
  // One record more than the 131072 allowed.
  WriteInt(many, 131073);
  for (int32_t i = 0; i < 131073; ++i) {
    WriteByte(many, OP_ASSIGN), WriteString(many, "x"), WriteInt(many, 1);
    WriteByte(many, PT_BOOL), WriteByte(many, 0);
  }
  many.SetPosition(0);
  TKestParser big;
  EXPECT_THROW(big.LoadFromStream(many), EKestBadData);
  // The compiler writes no record the reader would refuse.
  std::string subs, args;
  // subs holds kMaxArrayDims + 1 subscripts, one too many; substr(2) drops the leading "0," to
  // give exactly kMaxArrayDims.
  for (int i = 0; i <= kMaxArrayDims; ++i) subs += i ? ",0" : "0";
  // args is kMaxCallArgs copies of ",1"; substr(1) gives exactly kMaxCallArgs arguments, and "1" +
  // args one more.
  for (int i = 0; i < kMaxCallArgs; ++i) args += ",1";
  EXPECT_EQ(CompileError("x = a[" + subs + "]"), script_msg::kNoSubscript);
  EXPECT_EQ(CompileError("x = a[" + subs.substr(2) + "]"), "(none)");
  EXPECT_EQ(CompileError("x = PushVar(" + args.substr(1) + ")"), "(none)");
  EXPECT_EQ(CompileError("x = PushVar(1" + args + ")"), std::string("PushVar") + script_msg::kArgCount);
}

TEST(Evaluator, Operations) {
  struct Case { const char* text; int32_t kind; const char* value; };
  // Integer division and remainder truncate toward zero, shift counts are taken modulo 32, and
  // overflow wraps. The left operand decides the result kind: "1 + 2.5" gives integer 3, "2.5 + 1"
  // float 3.5.
  const Case cases[] = {
      {"7 / 2", PT_INT, "3"},
      {"-7 / 2", PT_INT, "-3"},
      {"7 % -2", PT_INT, "1"},
      {"-7 % 2", PT_INT, "-1"},
      {"-1 >> 28", PT_INT, "15"},
      {"1 << 33", PT_INT, "2"},       // counts modulo 32
      {"1 << -1", PT_INT, "-2147483648"},
      {"2147483647 + 1", PT_INT, "-2147483648"},  // wrap-around
      {"65536 * 65536", PT_INT, "0"},
      {"-2147483648 / -1", PT_INT, "-2147483648"},
      {"-2147483648 % -1", PT_INT, "0"},
      {"1 + 2.5", PT_INT, "3"},
      {"2.5 + 1", PT_FLOAT, "3.5"},
      {"7.0 / 2", PT_FLOAT, "3.5"},
      {"\"2\" + \"3\"", PT_STR, "5"},
      {"\"2\" - \"3\"", PT_INT, "-1"},
      {"\"a\" ++ 1", PT_STR, "a1"},
      {"1 ++ 2.5", PT_STR, "12.5"},
      {"\"x\" ++ (1 == 1)", PT_STR, "xTRUE"},
      {"6 | 3", PT_INT, "7"}, {"6 & 3", PT_INT, "2"}, {"6 ^ 3", PT_INT, "5"},
      {"\"01\" == 1", PT_BOOL, "FALSE"},  // compared as texts: "01" and "1"
      {"1 == \"01\"", PT_BOOL, "TRUE"},   // compared as integers
      {"\"b\" > \"B\"", PT_BOOL, "TRUE"},
      {"\"\x82\xA0\" > \"z\"", PT_BOOL, "TRUE"},  // byte order, unsigned
      {"2.5 >= 2.5", PT_BOOL, "TRUE"},
      {"TRUE > FALSE", PT_BOOL, "TRUE"},
      {"3 <> 3", PT_BOOL, "FALSE"},
      {"3 <= 2", PT_BOOL, "FALSE"},
      {"1 < 2 ++ \"\"", PT_STR, "TRUE"},
      {"1 - - 1", PT_INT, "2"},
  };
  // Through the collection and with the temporaries in the parser: the same results.
  for (bool priv : {true, false})
  for (const Case& c : cases) {
    // A fresh Env per case, so a count of SV_COUNT afterwards shows the run left no temporary in
    // the collection.
    Env e(priv);
    auto p = e.Run(c.text);
    // ASSERT ends the case on a null result, which the next lines would dereference.
    ASSERT_NE(p->Result(), nullptr) << c.text << ": " << p->LastError();
    EXPECT_EQ(p->Result()->GetKind(), c.kind) << c.text;
    EXPECT_EQ(p->Result()->GetStr(), c.value) << c.text;
    EXPECT_EQ(e.vars.Count(), SV_COUNT) << "temporaries left behind by " << c.text;
  }
}

// The stored value takes the target's kind whatever the temporary's kind was.
TEST(Evaluator, AssignmentsConvertToTheTargetKind) {
  for (bool priv : {true, false}) {
  Env e(priv);
  e.Declare("n", PT_INT);
  e.Declare("f", PT_FLOAT);
  e.Declare("s", PT_STR);
  e.Declare("b", PT_BOOL);
  e.Run("n = 7 / 2");
  EXPECT_EQ(e.V("n").GetInt(), 3);
  e.Run("f = 7 / 2");  // the temporary is an integer: 3
  EXPECT_EQ(e.V("f").GetFloat(), 3);
  e.Run("f = 7.0 / 2");
  EXPECT_EQ(e.V("f").GetFloat(), 3.5L);
  e.Run("s = 1.0 / 3");
  // 1.0 / 3 turned into text keeps fifteen significant digits.
  EXPECT_EQ(e.V("s").GetStr(), "0.333333333333333");
  e.Run("b = \"TRUE\"");
  EXPECT_TRUE(e.V("b").GetBool());
  e.Run("n = \"$1F\"");
  EXPECT_EQ(e.V("n").GetInt(), 31);
  e.Run("n = 2.7");
  // A float stored into an integer truncates: 2.7 becomes 2.
  EXPECT_EQ(e.V("n").GetInt(), 2);
  // Only the four declared variables remain; every temporary has gone.
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 4);
  }
}

TEST(Evaluator, ElementReferences) {
  for (bool priv : {true, false}) {
  Env e(priv);
  TParamCollectionItem* arr = e.Declare("arr", PT_INT);
  // Dims {3, 4} are stored row by row, so [1,2] is flat index 1 * 4 + 2 = 6 and [2,3] is 2 * 4 + 3
  // = 11.
  arr->Value()->SetDims({3, 4});
  e.Declare("x", PT_INT);
  auto p = e.Run("arr[1,2] = 5");
  EXPECT_EQ(p->LastError(), "");
  EXPECT_EQ(arr->Value()->GetIntAt(6), 5);
  EXPECT_EQ(arr->Value()->GetCount(), 12);  // still the array
  e.Run("x = arr[1,2] + arr[0,0]");
  EXPECT_EQ(e.V("x").GetInt(), 5);
  e.Run("arr[2,3] = arr[1,2] * 2");
  EXPECT_EQ(arr->Value()->GetIntAt(11), 10);
  p = e.Run("x = arr[3,0]");
  // Count and subscript-number errors carry the element's text and CRLF before the message.
  EXPECT_EQ(p->LastError(), std::string("arr[3,0]\r\n") + script_msg::kBeyondCount);
  p = e.Run("x = arr[1]");
  EXPECT_EQ(p->LastError(), std::string("arr[1]\r\n") + script_msg::kBadSubscripts);
  p = e.Run("x = arr[0,-1]");  // negative subscripts reach the element access
  // The negative subscript fails at the element access, whose message has no element prefix.
  EXPECT_EQ(p->LastError(), param_msg::kBadIndex);
  p = e.Run("x = arr[2147483647,2147483647]");
  EXPECT_EQ(p->LastError(), std::string("arr[2147483647,2147483647]\r\n") + script_msg::kBeyondCount);
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 2);
  }
}

TEST(Evaluator, ErrorsStopTheRunAndKeepEarlierStores) {
  for (bool priv : {true, false}) {
  Env e(priv);
  e.Declare("a", PT_INT);
  e.Declare("b", PT_INT);
  e.Declare("c", PT_INT);
  // a = 1, then a missing variable, then the rest is skipped.
  TBuildKestParser bp;
  bp.Compile("a = 1");
  bp.Compile("b = missing + 1");
  bp.Compile("c = 3");
  TMemoryStream m;
  bp.WriteTo(m);
  m.SetPosition(0);
  TKestParser p;
  p.LoadFromStream(m);
  p.SetPrivateTemporaries(priv);
  p.Execute(e.funcs);
  EXPECT_EQ(e.V("a").GetInt(), 1);
  EXPECT_EQ(e.V("b").GetInt(), 0);
  EXPECT_EQ(e.V("c").GetInt(), 0);
  EXPECT_EQ(p.LastError(), FormatMessage(script_msg::kNoVariable, "missing"));
  // A failed run leaves no result.
  EXPECT_EQ(p.Result(), nullptr);
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 3);
  // Division by zero, integer and float alike.
  for (const char* t : {"a = 1 / 0", "a = 1 % 0", "a = 1.5 / 0"}) {
    auto q = e.Run(t);
    EXPECT_EQ(q->LastError(), script_msg::kDivByZero) << t;
  }
  // A target that does not exist.
  EXPECT_EQ(e.Run("nothere = 1")->LastError(), FormatMessage(script_msg::kNoVariable, "nothere"));
  // A result of no value kind: the copy fails after the temporaries are gone.
  EXPECT_THROW(e.Run("@Temp"), EKest);
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 3);
  EXPECT_EQ(e.Run("a = 5")->Result(), nullptr);  // an assignment has no result
  }
}

TEST(Evaluator, FunctionsThroughTheDispatcher) {
  Env e;
  e.Declare("s", PT_STR);
  e.Declare("n", PT_INT);
  // A function without a body says so, and stops the run.
  auto p = e.Run("s = IntToStr(5)");
  // A registered name without a body fails the run and leaves s as it was.
  EXPECT_EQ(p->LastError(), FormatMessage(script_msg::kNotAvailable, "IntToStr"));
  EXPECT_EQ(e.V("s").GetStr(), "");
  std::vector<int32_t> kinds;
  e.funcs.Register(F_IntToStr, [&](TSysFuncCall& c) {
    kinds.push_back(c.result.GetKind());
    c.result.SetStr(IntToText(c.Arg(0).GetInt()) + "!");
  });
  e.Run("s = IntToStr(5 + 1)");
  EXPECT_EQ(e.V("s").GetStr(), "6!");
  // The result temporary has the function's result kind.
  e.funcs.Register(F_Length, [](TSysFuncCall& c) { c.result.SetStr("12"); });  // an integer function
  e.Run("n = Length(\"x\") + 1");
  EXPECT_EQ(e.V("n").GetInt(), 13);
  // GetProp takes the kind of the property (PR_LEFT 3 is an integer, PR_NAME 0 a string).
  std::vector<int32_t> propKinds;
  e.funcs.Register(F_GetProp, [&](TSysFuncCall& c) { propKinds.push_back(c.result.GetKind()); });
  e.Run("GetProp(\"obj\", 3)");
  e.Run("GetProp(\"obj\", 0)");
  EXPECT_EQ(propKinds, (std::vector<int32_t>{PT_INT, PT_STR}));
  // Property indexes outside 0 to 164 are refused before the body runs.
  EXPECT_EQ(e.Run("GetProp(\"obj\", 165)")->LastError(), script_msg::kGetPropArg);
  EXPECT_EQ(e.Run("GetProp(\"obj\", -1)")->LastError(), script_msg::kGetPropArg);
  // A var argument is written back through its reference.
  e.funcs.Register(F_Delete, [](TSysFuncCall& c) { c.Arg(0).SetStr("written"); });
  e.Run("Delete(s, 1)");
  EXPECT_EQ(e.V("s").GetStr(), "written");
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 2);
  // The dispatcher checks the argument count of records it did not compile itself.
  TParamInt r;
  TParamInt one;
  std::vector<TCustomParam*> none;
  // Id 0 is IntToStr, which needs at least one argument, so an empty list throws; id 200 lies
  // beyond the table and does nothing.
  EXPECT_THROW(e.funcs.CallFunction(r, 0, none), EKest);
  EXPECT_NO_THROW(e.funcs.CallFunction(r, 200, none));  // beyond the table: nothing
}

TEST(Evaluator, NestedRunTimeCompilesKeepTheirOwnTemporaries) {
  Env e;
  e.Declare("x", PT_STR);
  e.Declare("b", PT_INT);
  // Calc as a function body: runs its text at run time and stores TRUE.
  e.funcs.Register(F_Calc, [](TSysFuncCall& c) {
    if (RunText(c.funcs, c.Arg(0).GetStr())) c.result.SetBool(true);
  });
  e.Run("x = \"p\" ++ Calc(\"b = 1 + 1\")");
  EXPECT_EQ(e.V("x").GetStr(), "pTRUE");
  EXPECT_EQ(e.V("b").GetInt(), 2);
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 2);
  // A text that runs itself: the nesting is bounded.
  e.Declare("a", PT_STR);
  e.V("a").SetStr("Calc(a)");
  auto p = e.Run("x = Calc(a)");
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 3);
  // Every level unwound, and the count above shows no temporary left behind.
  EXPECT_EQ(e.funcs.Nesting(), 0);
}

TEST(Evaluator, RunTextAndQuotedValues) {
  Env e;
  e.Declare("a", PT_STR);
  TParamCollectionItem* arr = e.Declare("arr", PT_STR);
  arr->Value()->SetDims({3});
  // RunText answers false for blank or uncompilable text and true once the text ran.
  EXPECT_FALSE(RunText(e.funcs, "   "));
  EXPECT_FALSE(RunText(e.funcs, "a = (1"));
  EXPECT_TRUE(RunText(e.funcs, "arr[2] = \"x\""));
  EXPECT_EQ(arr->Value()->GetStrAt(2), "x");
  // A value pasted into a statement comes back exactly, quotes, backslashes, 表 and a
  // lone lead byte at the end included.
  for (const std::string v : {"plain", "q\"uote", "back\\slash\\", "\\\"", "\x95\x5C\\n", "end\x81"}) {
    // QuoteLiteral escapes quotes and backslashes so the compiled literal gives back the value
    // byte for byte.
    EXPECT_TRUE(RunText(e.funcs, "a = " + QuoteLiteral(v))) << v;
    EXPECT_EQ(e.V("a").GetStr(), v);
  }
  EXPECT_EQ(e.vars.Count(), SV_COUNT + 2);
}

TEST(Evaluator, ATemporaryThatAlreadyExistsIsUsedAsItIs) {
  for (bool priv : {true, false}) {
    Env e(priv);
    e.Declare("x", PT_INT);
    // A variable already named like the first temporary, as an enclosing run would leave it.
    TParamCollectionItem* outer = e.Declare("____0", PT_STR);  // an enclosing run's
    e.Run("x = 1 + 2");
    EXPECT_EQ(e.V("x").GetInt(), 3);
    EXPECT_EQ(e.vars.FindItem("____0"), outer);  // not freed by the inner run
    // The inner run wrote its sum into the existing string item instead of making a new temporary.
    EXPECT_EQ(outer->Value()->GetStr(), "3");
  }
}

TEST(SystemFunctionTable, RowsAndLookup) {
  std::set<std::string> names;
  // Each id from 0 to kSysFuncCount - 1 has a row with a unique name, and FindSysFunc maps that
  // name back to the id.
  for (int32_t id = 0; id < kSysFuncCount; ++id) {
    const TSysFuncInfo* f = SysFuncInfo(id);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(names.insert(f->name).second) << f->name;
    EXPECT_EQ(FindSysFunc(f->name), id);
    EXPECT_GE(f->minArgs, 0);
    // maxArgs of -1 means no upper limit, as PushVar and SetArray show.
    EXPECT_TRUE(f->maxArgs == -1 || f->maxArgs >= f->minArgs) << f->name;
  }
  EXPECT_EQ(SysFuncInfo(kSysFuncCount), nullptr);
  EXPECT_EQ(SysFuncInfo(-1), nullptr);
  // Lookup is case-sensitive.
  EXPECT_EQ(FindSysFunc("intToStr"), -1);
  struct Row { int32_t id; const char* name; int32_t min, max, kind; };
  const Row rows[] = {
      {0, "IntToStr", 1, 2, PT_STR},      {2, "GetProp", 2, 2, PT_NONE},
      {21, "SetArray", 2, -1, PT_INT},    {38, "Float", 1, 1, PT_FLOAT},
      {91, "DBInsert", 0, -1, PT_BOOL},   {116, "DBCopyTable", 1, 5, PT_BOOL},
      {136, "Calc", 1, 1, PT_STR},        {155, "PushVar", 1, -1, PT_BOOL},
      {156, "PopVar", 0, 0, PT_BOOL},     {158, "CopyFile", 2, 2, PT_BOOL},
  };
  for (const Row& r : rows) {
    const TSysFuncInfo* f = SysFuncInfo(r.id);
    EXPECT_STREQ(f->name, r.name);
    EXPECT_EQ(f->minArgs, r.min) << r.name;
    EXPECT_EQ(f->maxArgs, r.max) << r.name;
    EXPECT_EQ(f->kind, r.kind) << r.name;
  }
  EXPECT_STREQ(PropertyInfo(0)->name, "PR_NAME");
  EXPECT_EQ(PropertyInfo(3)->kind, PT_INT);
  EXPECT_STREQ(PropertyInfo(33)->name, "PR_ONNOTIFY");
  EXPECT_STREQ(PropertyInfo(164)->name, "PR_BLURDELAY");
  // Property indexes run from 0 to 164; 165 has no row.
  EXPECT_EQ(PropertyInfo(165), nullptr);
}
