// The object functions called from compiled expressions: each case is an expression and the
// text of the value it stores (or "error" when the run stopped).
#include "objects/objfuncs.h"

#include <gtest/gtest.h>

#include <map>

#include "objects/litems.h"
#include "script/paramcoll.h"
#include "script/parser.h"
#include "script/sysfuncs.h"
#include "test_kinds.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using test::TTestComponent;
using test::TTestControl;

// A menu of named items with its own answers to the item operations, standing for the
// kinds that give them meaning.
class TItemMenu : public TKestControl {
 public:
  using TKestControl::TKestControl;
  int32_t Kind() const override { return LT_PREVMENU; }
  bool ItemEnabled(int32_t i) const override { return Valid(i) && items[size_t(i)].enabled; }
  void SetItemEnabled(int32_t i, bool b) override {
    if (Valid(i)) items[size_t(i)].enabled = b;
  }
  bool ItemVisible(int32_t i) const override { return Valid(i) && items[size_t(i)].visible; }
  void SetItemVisible(int32_t i, bool b) override {
    if (Valid(i)) items[size_t(i)].visible = b;
  }
  bool ItemSelected(int32_t i) const override { return Valid(i) && items[size_t(i)].selected; }
  void SetItemSelected(int32_t i, bool b) override {
    if (Valid(i)) items[size_t(i)].selected = b;
  }
  int32_t ItemGroup(int32_t i) const override { return Valid(i) ? items[size_t(i)].group : -99; }
  int32_t ItemIndexOfName(const std::string& name) const override {
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].name == name) return int32_t(i);
    return -1;
  }
  struct Item {
    std::string name;
    bool enabled = true, visible = true, selected = false;
    int32_t group = 0;
  };
  std::vector<Item> items{{"yes", true, true, false, 1}, {"no", false, true, true, 2}, {"12", true, false, false, 3}};

 private:
  bool Valid(int32_t i) const { return i >= 0 && size_t(i) < items.size(); }
};

class ObjectFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTestKinds();
    RegisterObjectFunctions(funcs, list);
    list.SetWidth(320);
    list.SetHeight(240);
    // a (10, 20) on the active screen holding b (5, 6); c on the back screen; d parked in a
    // holder; a timer t; the menu m.
    a = NewControl("a", list.ActiveScreen(), 10, 20);
    b = NewControl("b", a, 5, 6);
    c = NewControl("c", list.BackScreen(), 0, 0);
    auto* cab = static_cast<TKestControl*>(list.CreateByKind(LT_CABINET));
    cab->SetName("cab");
    cab->SetParent(list.ActiveScreen());
    d = NewControl("d", cab, 0, 0);
    t = static_cast<TTestComponent*>(list.CreateByKind(LT_TIMER));
    t->SetName("t");
    t->delay = 250;
    m = list.Create<TItemMenu>();
    m->SetName("m");
    m->SetParent(list.ActiveScreen());
  }
  TTestControl* NewControl(const std::string& name, TKestControl* parent, int32_t x, int32_t y) {
    auto* k = static_cast<TTestControl*>(list.CreateByKind(LT_BOX));
    k->SetName(name);
    k->SetParent(parent);
    k->SetBounds(x, y, 50, 40);
    return k;
  }
  TCustomParam& Declare(const std::string& name, int32_t kind) {
    if (TParamCollectionItem* old = vars.FindItem(name)) return *old->Value();
    TParamCollectionItem* item = vars.AddItem(kind);
    vars.SetItemName(item, name);
    return *item->Value();
  }
  // Runs the statement and answers the text of the variable it stores into.
  std::string Run(const std::string& statement, const std::string& var) {
    TBuildKestParser bp;
    bp.Compile(statement);
    TMemoryStream s;
    bp.WriteTo(s);
    s.SetPosition(0);
    TKestParser p;
    p.LoadFromStream(s);
    p.Execute(funcs);
    return p.LastError().empty() ? vars.FindItem(var)->Value()->GetStr() : "error";
  }
  // "r = <expr>" into a fresh string variable r holding "<none>".
  std::string Eval(const std::string& expr) {
    Declare("r", PT_STR).SetStr("<none>");
    return Run("r = " + expr, "r");
  }
  struct Case {
    const char* expr;
    const char* want;
  };
  void Cases(const std::vector<Case>& cases) {
    for (const Case& k : cases) EXPECT_EQ(Eval(k.expr), k.want) << k.expr;
  }

  TKestBaseList list;
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  TTestControl *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  TTestComponent* t = nullptr;
  TItemMenu* m = nullptr;
};

TEST_F(ObjectFunctions, PropertiesExistenceAndPlaces) {
  Cases({
      // GetProp answers in the property's kind; a missing object stores nothing (the
      // result temporary keeps its initial value), nor do the Set functions.
      {"GetProp(\"a\", 3)", "10"},            // PR_LEFT
      {"GetProp(\"b\", 1)", "a"},             // PR_PARENT
      {"GetProp(\"t\", 26)", "250"},          // PR_DELAY of a component
      {"GetProp(\"a\", 260)", "error"},        // no property of that number to take the kind of
      {"GetProp(\"nobody\", 3)", "0"},
      {"GetProp(\"a\", 200)", "error"},       // GetPropエラー
      {"SetProp(\"a\", 3, \"33\")", ""},  // stores no result; the value is converted
      {"GetProp(\"a\", 3)", "33"},
      {"SetProp(\"nobody\", 3, 1)", ""},
      {"SetProp(\"a\", 92, 1)", "error"},     // SetPropエラー
      // Exists: by exact name; the empty name is the active screen.
      {"Exists(\"a\")", "TRUE"},
      {"Exists(\"A\")", "FALSE"},
      {"Exists(\"\")", "TRUE"},
      {"Exists(\"nobody\")", "FALSE"},
      // Coordinates: b lies at (33 + 5, 20 + 6) on the screen; components and missing
      // objects give the coordinate back.
      {"ToScreenX(\"b\", 1)", "39"},
      {"ToScreenY(\"b\", 1)", "27"},
      {"ToClientX(\"b\", 40)", "2"},
      {"ToClientY(\"b\", 30)", "4"},
      {"ToClientX(\"t\", 40)", "40"},
      {"ToScreenY(\"nobody\", 7)", "7"},
      // On the shown screen, outside a holder.
      {"InPrimary(\"b\")", "TRUE"},
      {"InPrimary(\"c\")", "FALSE"},  // the back screen
      {"InPrimary(\"d\")", "FALSE"},  // parked
      {"InPrimary(\"t\")", "FALSE"},  // not a control
      {"InPrimary(\"\")", "FALSE"},
      {"InCabinet(\"d\")", "TRUE"},
      {"InCabinet(\"b\")", "FALSE"},
      {"InCabinet(\"\")", "FALSE"},
      {"InCabinet(\"nobody\")", "FALSE"},
  });
}

TEST_F(ObjectFunctions, ItemOperations) {
  Cases({
      // Objects without items answer the defaults and ignore stores.
      {"GetEnabled(\"a\", 0)", "TRUE"},
      {"GetVisible(\"a\", 5)", "TRUE"},
      {"GetSelected(\"a\", 0)", "FALSE"},
      {"GetGroupIndex(\"t\", 0)", "0"},
      {"SetSelected(\"a\", 0, TRUE)", "FALSE"},
      {"GetSelected(\"a\", 0)", "FALSE"},
      // A missing object stores nothing: the temporary's initial value comes out.
      {"GetEnabled(\"nobody\", 0)", "FALSE"},
      {"SetEnabled(\"nobody\", 0, FALSE)", "0"},
      // The menu: items by number, by a text that is a number, by exact name.
      {"GetEnabled(\"m\", 1)", "FALSE"},
      {"GetEnabled(\"m\", \"1\")", "FALSE"},
      {"GetSelected(\"m\", \"no\")", "TRUE"},
      {"GetGroupIndex(\"m\", \"yes\")", "1"},
      {"GetGroupIndex(\"m\", \"12\")", "-99"},   // a number first: item 12 does not exist
      {"GetGroupIndex(\"m\", \"YES\")", "-99"},  // names exactly: none, so item -1
      {"SetVisible(\"m\", \"yes\", FALSE)", "FALSE"},
      {"GetVisible(\"m\", 0)", "FALSE"},
      {"SetEnabled(\"m\", 1, TRUE)", "0"},
      {"GetEnabled(\"m\", 1)", "TRUE"},
      {"SetSelected(\"m\", 1, FALSE)", "FALSE"},
      {"GetSelected(\"m\", 1)", "FALSE"},
  });
  // A text item on any other kind reads as a number.
  EXPECT_EQ(Eval("GetEnabled(\"a\", \"yes\")"), "TRUE");
}

TEST_F(ObjectFunctions, ListCompo) {
  TCustomParam& names = Declare("names", PT_STR);
  Declare("n", PT_INT);
  auto list = [&](const std::string& args) {
    Run("n = ListCompo(" + args + ")", "n");
    std::string all;
    for (int32_t i = 0; i < names.GetCount(); ++i) all += names.GetStrAt(i) + "/";
    return vars.FindItem("n")->Value()->GetStr() + ":" + (names.DimList().empty() ? "scalar" + names.GetStr() : all);
  };
  // Registration order; a kind above the last kind code lists any kind.
  EXPECT_EQ(list("names"), "7:a/b/c/cab/d/t/m/");
  EXPECT_EQ(list("names, 28"), "7:a/b/c/cab/d/t/m/");
  EXPECT_EQ(list("names, 15"), "1:t/");  // LT_TIMER
  EXPECT_EQ(list("names, 0, \"a\""), "1:b/");
  EXPECT_EQ(list("names, 0, \"\""), "3:a/cab/m/");  // the active screen's children
  // Nothing to list: the scalar empty text and 0, also for a parent that does not exist.
  EXPECT_EQ(list("names, 0, \"nobody\""), "0:scalar");
  EXPECT_EQ(list("names, 15, \"a\""), "0:scalar");
  // A scrapped object is gone for the script at once.
  b->Scrap();
  EXPECT_EQ(list("names, 0, \"a\""), "0:scalar");
}

}  // namespace
}  // namespace kest
