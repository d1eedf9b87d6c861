#include "objects/objfuncs.h"

#include <algorithm>
#include <climits>

#include "objects/litems.h"
#include "script/numtext.h"
#include "script/params.h"
#include "script/sysfuncs.h"

namespace kest {

namespace {

std::string Str(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetStr(); }
int32_t Int(const TSysFuncCall& c, int32_t i) { return c.Arg(i).GetInt(); }

// The item an item function works on. A text names a preview-menu item by number or by
// its exact name (-1 when no item has it); anything else is read as a number.
int32_t ItemArg(const TSysFuncCall& c, const TKestObject& o) {
  const TCustomParam& a = c.Arg(1);
  if (a.GetKind() == PT_STR && o.Kind() == LT_PREVMENU) {
    const std::string text = a.GetStr();
    if (auto n = ParseInt(text)) return *n;
    return o.ItemIndexOfName(text);
  }
  return a.GetInt();
}

// Coordinates of objects without a place (components, the owner) stay as they are.
TKestPoint ToClient(const TKestObject& o, TKestPoint p) {
  return o.IsControl() ? static_cast<const TKestControl&>(o).ScreenToClient(p) : p;
}
TKestPoint ToScreen(const TKestObject& o, TKestPoint p) {
  return o.IsControl() ? static_cast<const TKestControl&>(o).ClientToScreen(p) : p;
}

}  // namespace

void RegisterObjectFunctions(TSysFuncMan& f, TKestBaseList& list) {
  TKestBaseList* l = &list;
  // A missing object stops each function with its result as it was (the evaluator's
  // initial value), unless said otherwise.
  f.Register(F_GetProp, [l](TSysFuncCall& c) {
    if (TKestObject* o = l->FindObject(Str(c, 0))) GetProperty(*o, Int(c, 1), c.result);
  });
  f.Register(F_SetProp, [l](TSysFuncCall& c) {
    if (TKestObject* o = l->FindObject(Str(c, 0))) SetProperty(*o, Int(c, 1), c.Arg(2));
  });
  f.Register(F_Exists, [l](TSysFuncCall& c) { c.result.SetBool(l->FindObject(Str(c, 0)) != nullptr); });
  f.Register(F_ListCompo, [l](TSysFuncCall& c) {
    int32_t kind = c.Count() > 1 ? Int(c, 1) : 0;
    if (kind > LT_CABINET) kind = 0;  // beyond the last kind code: any kind
    std::vector<std::string> names;
    if (c.Count() > 2) {
      // A parent that does not exist lists nothing.
      if (const TKestObject* parent = l->FindObject(Str(c, 2))) l->ListNames(kind, parent, names);
    } else {
      l->ListNames(kind, l, names);
    }
    TCustomParam& a = c.Arg(0);
    const int32_t n = int32_t(std::min<size_t>(names.size(), size_t(INT32_MAX)));
    if (n == 0) {
      a.MakeScalar();
      a.SetStr("");
    } else {
      a.SetDims({n});
      for (int32_t i = 0; i < n; ++i) a.SetStrAt(i, names[size_t(i)]);
    }
    c.result.SetInt(n);
  });
  // The coordinate comes back unchanged when the object does not exist.
  auto coordinate = [l](bool toScreen, bool y) {
    return [l, toScreen, y](TSysFuncCall& c) {
      const int32_t v = Int(c, 1);
      c.result.SetInt(v);
      const TKestObject* o = l->FindObject(Str(c, 0));
      if (!o) return;
      const TKestPoint p = y ? TKestPoint{0, v} : TKestPoint{v, 0};
      const TKestPoint r = toScreen ? ToScreen(*o, p) : ToClient(*o, p);
      c.result.SetInt(y ? r.Y : r.X);
    };
  };
  f.Register(F_ToClientX, coordinate(false, false));
  f.Register(F_ToClientY, coordinate(false, true));
  f.Register(F_ToScreenX, coordinate(true, false));
  f.Register(F_ToScreenY, coordinate(true, true));
  f.Register(F_InPrimary, [l](TSysFuncCall& c) {
    const std::string name = Str(c, 0);
    const TKestControl* k = name.empty() ? nullptr : l->FindContainer(name);
    c.result.SetBool(k && k->GetScreen() == l->ActiveScreen() && !k->IsInCabinet());
  });
  f.Register(F_InCabinet, [l](TSysFuncCall& c) {
    const std::string name = Str(c, 0);
    const TKestControl* k = name.empty() ? nullptr : l->FindContainer(name);
    c.result.SetBool(k && k->IsInCabinet());
  });
  // The item operations: every object answers them, most with the defaults of the object
  // model (enabled, visible, not selected, group 0; stores ignored).
  f.Register(F_GetEnabled, [l](TSysFuncCall& c) {
    if (const TKestObject* o = l->FindObject(Str(c, 0))) c.result.SetBool(o->ItemEnabled(ItemArg(c, *o)));
  });
  f.Register(F_SetEnabled, [l](TSysFuncCall& c) {
    if (TKestObject* o = l->FindObject(Str(c, 0))) o->SetItemEnabled(ItemArg(c, *o), c.Arg(2).GetBool());
  });
  f.Register(F_GetVisible, [l](TSysFuncCall& c) {
    if (const TKestObject* o = l->FindObject(Str(c, 0))) c.result.SetBool(o->ItemVisible(ItemArg(c, *o)));
  });
  f.Register(F_SetVisible, [l](TSysFuncCall& c) {
    if (TKestObject* o = l->FindObject(Str(c, 0))) o->SetItemVisible(ItemArg(c, *o), c.Arg(2).GetBool());
  });
  f.Register(F_GetGroupIndex, [l](TSysFuncCall& c) {
    if (const TKestObject* o = l->FindObject(Str(c, 0))) c.result.SetInt(o->ItemGroup(ItemArg(c, *o)));
  });
  f.Register(F_GetSelected, [l](TSysFuncCall& c) {
    if (const TKestObject* o = l->FindObject(Str(c, 0))) c.result.SetBool(o->ItemSelected(ItemArg(c, *o)));
  });
  f.Register(F_SetSelected, [l](TSysFuncCall& c) {
    if (TKestObject* o = l->FindObject(Str(c, 0))) o->SetItemSelected(ItemArg(c, *o), c.Arg(2).GetBool());
  });
}

}  // namespace kest
