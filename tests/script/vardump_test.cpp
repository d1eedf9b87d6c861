/*
 * Checks that DumpVariables writes each variable or array element as a line of name, kind number
 * and value joined by tabs, sorted by name without regard to letter case.
 */
#include "script/vardump.h"

#include <gtest/gtest.h>

namespace kest {
namespace {

// Returns the new item so a test can set its value in the same statement.
TParamCollectionItem* Add(TParamCollection& c, int32_t kind, const std::string& name) {
  TParamCollectionItem* item = c.AddItem(kind);
  c.SetItemName(item, name);
  return item;
}

TEST(VarDump, EveryKindSortedByNameWithoutCase) {
  TParamCollection c;
  Add(c, PT_INT, "b")->Value()->SetInt(-3);
  Add(c, PT_FLOAT, "A")->Value()->SetFloat(1.0L / 3);
  Add(c, PT_BOOL, "c")->Value()->SetBool(true);
  Add(c, PT_STR, "\x96\xBC")->Value()->SetStr("\x93\xFA\x96\x7B\ttab\\\n\x01\x82");  // 名 = "日本<TAB>tab\<LF>..."
  TCustomParam* grid = Add(c, PT_INT, "grid")->Value();
  grid->SetDims({2, 3});
  grid->SetIntAt(5, 7);
  TCustomParam* list = Add(c, PT_STR, "list")->Value();
  list->SetDims({2});
  list->SetStrAt(1, "x");
  TParamCollectionItem* ref = Add(c, PT_NONE, "ref");
  ref->Value()->AsVar()->SetTarget(c.FindItem("list"));
  ref->Value()->AsVar()->SetElementIndex(1);
  Add(c, PT_NONE, "none");
  Add(c, PT_INT, "____0");        // an evaluator's temporary
  Add(c, PT_INT, "\x01page.ksb");  // an internal name
  // Flat index 5 of the 2 by 3 grid lands on grid[1,2]. The name of four underscores and the one
  // opening with a control byte are left out. Tab, backslash, newline and stray bytes in a string
  // become escapes.
  EXPECT_EQ(DumpVariables(c),
            "A\t2\t0.333333333333333\n"
            "b\t1\t-3\n"
            "c\t3\tTRUE\n"
            "grid[0,0]\t1\t0\ngrid[0,1]\t1\t0\ngrid[0,2]\t1\t0\n"
            "grid[1,0]\t1\t0\ngrid[1,1]\t1\t0\ngrid[1,2]\t1\t7\n"
            "list[0]\t4\t\nlist[1]\t4\tx\n"
            "none\t0\t\n"
            "ref\t0\tlist[1]\n"
            "\xE5\x90\x8D\t4\t\xE6\x97\xA5\xE6\x9C\xAC\\ttab\\\\\\n\\x01\\x82\n");
}

TEST(VarDump, SystemVariablesAreLeftOut) {
  TParamCollection c;
  EXPECT_EQ(DumpVariables(c), "");
}

}  // namespace
}  // namespace kest
