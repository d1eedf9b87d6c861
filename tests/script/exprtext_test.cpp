// Compiled statements folded back into text: for each statement, the text rebuilt from the
// compiled block's listing compiles back to the very same bytes.
#include <gtest/gtest.h>

#include "script/exprtext.h"
#include "script/parser.h"
#include "vfs/streams.h"

using namespace kest;

namespace {

std::vector<uint8_t> Compile(const std::string& text, TKestParser* loaded = nullptr) {
  TBuildKestParser b;
  b.Compile(text);
  TMemoryStream m;
  b.WriteTo(m);
  std::vector<uint8_t> bytes(m.Memory(), m.Memory() + m.Size());
  if (loaded) {
    TBlobStream s(bytes.data(), int64_t(bytes.size()));
    loaded->LoadFromStream(s);
  }
  return bytes;
}

TEST(RebuildStatement, CompilesBackToTheSameBlock) {
  // Names and literals with 0x5C and letter trail bytes (表 95 5C, ソ 83 5C, ア 83 41),
  // nesting that needs parentheses, element references and calls.
  const char* cases[] = {
      "x = 1 + 2 * 3",
      "x = (1 + 2) * 3",
      "y = a[i + 1] - b[2, j]",
      "s = \"\x95\x5C\" ++ \"\x83\x5C\"",
      "\x83\x5C\x83\x41 = \x83\x5C\x83\x41 + 1",
      "flag = (x >= 3) & (y <> 2)",
      "n = Length(\"\x83\x5C\") + Abs(-5)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    TKestParser p;
    const std::vector<uint8_t> want = Compile(text, &p);
    bool matched = false;
    for (bool parens : {false, true}) {
      const std::string back = RebuildStatement(p.Listing(), parens);
      try {
        if (!back.empty() && Compile(back) == want) matched = true;
      } catch (const EKest& e) {
        ADD_FAILURE() << "rebuilt as " << back;
      }
    }
    EXPECT_TRUE(matched) << p.Listing();
  }
}

// A literal holding a double quote is listed without its escape, so no text rebuilt from
// the listing compiles back to the block: the callers keep the compiled bytes.
TEST(RebuildStatement, AQuoteInALiteralIsNotRebuilt) {
  TKestParser p;
  const std::vector<uint8_t> want = Compile("s = \"a\\\"b\"", &p);
  for (bool parens : {false, true}) {
    const std::string back = RebuildStatement(p.Listing(), parens);
    bool same = false;
    try {
      same = !back.empty() && Compile(back) == want;
    } catch (const EKest&) {
    }
    EXPECT_FALSE(same) << back;
  }
}

TEST(RebuildStatement, OtherShapesGiveNothing) {
  EXPECT_EQ(RebuildStatement("not a listing", false), "");
  EXPECT_EQ(RebuildStatement("", false), "");
}

}  // namespace
