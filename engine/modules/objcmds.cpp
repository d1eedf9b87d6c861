#include "engine/modules/objcmds.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engine/callman.h"
#include "objects/litems.h"
#include "objects/litems_timers.h"
#include "objects/propcmds.h"
#include "script/params.h"
#include "script/parser.h"

namespace kest {

namespace {

using TAfter = TCreationKind::TAfter;

using TCreationTable = std::array<std::optional<TCreationKind>, kCommandCodes>;

void AddCreation(TCreationTable& t, int32_t code, int32_t kind, std::vector<int32_t> kept = {},
                 TAfter after = TAfter::None, std::vector<int32_t> supplied = {}) {
  TCreationKind k;
  k.Kind = kind;
  k.Kept = std::move(kept);
  k.After = after;
  k.Supplied = std::move(supplied);
  t[size_t(code)] = std::move(k);
}

TCreationTable MakeCreationTable() {
  TCreationTable t;
  AddCreation(t, 8, LT_BOX);
  AddCreation(t, 9, LT_IMAGES, {PR_DELAY});  // the last-frame wait
  AddCreation(t, 10, LT_MES);
  AddCreation(t, 11, LT_TIMER);
  AddCreation(t, 12, LT_VIDEO, {}, TAfter::PlayWhenDelay);
  AddCreation(t, 23, LT_CINEMA);
  AddCreation(t, 24, LT_LABEL);
  AddCreation(t, 25, LT_MENU, {}, TAfter::Open);
  AddCreation(t, 30, LT_BUTTON);
  AddCreation(t, 36, LT_PARTICLE, {PR_APPEARX, PR_APPEARY, PR_DELAY});  // where and how often particles appear
  AddCreation(t, 37, LT_FIRE);
  AddCreation(t, 42, LT_SOUND, {}, TAfter::PlayWhenDelay);
  AddCreation(t, 43, LT_EDIT);
  AddCreation(t, 44, LT_MEMO);
  // A map image starts at alpha 0 too: its command gives 255 whether the record carries an
  // alpha or not.
  AddCreation(t, 48, LT_MAPIMG, {}, TAfter::None, {PR_ALPHA});
  AddCreation(t, 49, LT_WAVE, {}, TAfter::None, {PR_AMP, PR_WAVELEN});
  AddCreation(t, 50, LT_TILE);
  // The value controls start at alpha 0 and with no step: their commands give alpha 255
  // and steps of 1 also to a record that carries none, or they would never show or move.
  AddCreation(t, 51, LT_SLIDER, {}, TAfter::None, {PR_ALPHA, PR_SMALLCHANGE});
  AddCreation(t, 52, LT_SCROLLBAR, {}, TAfter::None, {PR_ALPHA, PR_SMALLCHANGE, PR_LARGECHANGE});
  AddCreation(t, 53, LT_GAUGE, {}, TAfter::None, {PR_ALPHA});
  // A picture-font label starts at alpha 0: its command gives 255 also to a record that
  // carries no alpha, or the label would never show.
  AddCreation(t, 54, LT_CGLABEL, {}, TAfter::None, {PR_ALPHA});
  AddCreation(t, 56, LT_PREVMENU);
  return t;
}

const TCreationTable& CreationTable() {
  static const TCreationTable table = MakeCreationTable();
  return table;
}

// The properties of a record in the order they are written, made once per command. The
// parent is always there (without an expression when the record has none): an object
// whose record names no parent goes onto the active screen at that point; so are the
// properties the kind has supplied.
class TCreationPlan : public TCommandState {
 public:
  TCreationPlan(const TCommand& c, const TCreationKind* kind) {
    std::array<const TExpr*, kPropCount> byId{};
    for (const TField& f : c.Fields)
      if (f.kind == TFieldKind::Props && f.present)
        for (const auto& [id, e] : f.props)
          if (id >= 0 && id < kPropCount) byId[size_t(id)] = &e;
    for (int32_t i = 0; i < kPropCount; ++i) {
      const int32_t id = kCreationOrder[size_t(i)];
      const bool supplied =
          kind && std::find(kind->Supplied.begin(), kind->Supplied.end(), id) != kind->Supplied.end();
      if (byId[size_t(id)] || id == PR_PARENT || supplied) Steps.emplace_back(id, byId[size_t(id)]);
    }
    for (const auto& s : Steps) Exprs[size_t(s.first)] = s.second;
  }
  std::vector<std::pair<int32_t, const TExpr*>> Steps;
  std::array<const TExpr*, kPropCount> Exprs{};
};

TCreationPlan& PlanOf(TCommand& c) {
  if (auto* p = dynamic_cast<TCreationPlan*>(c.State.get())) return *p;
  auto plan = std::make_unique<TCreationPlan>(c, CreationKindOf(c.Code()));
  TCreationPlan& ref = *plan;
  c.State = std::move(plan);
  return ref;
}

// The text of an expression, "" when it yields nothing.
std::string TextOf(TCallMan& cm, const TExpr& e) {
  const TCustomParam* v = cm.Evaluate(e);
  return v ? v->GetStr() : std::string();
}

// The children of a control that are still in play.
int32_t LiveChildren(const TKestControl& c) {
  int32_t n = 0;
  for (const TKestControl* k : c.Children())
    if (!k->IsScrapped()) ++n;
  return n;
}

// Moves the children of `from` that pass the test to `to`, from the last to the first; the
// list is copied first, since every move changes it.
void MoveChildren(TKestControl& from, TKestControl& to, const std::vector<std::string>& list, bool inverse) {
  const std::vector<TKestControl*> kids = from.Children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    TKestControl* k = *it;
    if (k == &to || k->IsScrapped()) continue;
    if (HolderMoves(k->Name(), list, inverse)) k->SetParent(&to);
  }
}

}  // namespace

const TCreationKind* CreationKindOf(int32_t code) {
  if (code < 0 || code >= kCommandCodes) return nullptr;
  const auto& k = CreationTable()[size_t(code)];
  return k ? &*k : nullptr;
}

void ApplyCreationProperty(TKestBaseList& owner, TKestObject& object, int32_t id, const TCustomParam* value) {
  if (id < 0 || id >= kPropCount) return;
  const TPropInfo& info = PropInfo(id);
  // Read-only properties (carets, playing, kind, count, appearance) and the extra
  // displacement are carried by records but never written by a creation.
  if (info.Access != TPropAccess::ReadWrite || id == PR_PLUSX || id == PR_PLUSY) return;
  TPropValue v;
  v.Kind = info.Kind;
  switch (info.Kind) {
    case PT_INT: v.Int = value ? value->GetInt() : CreationDefault(id); break;
    case PT_FLOAT: v.Real = value ? value->GetFloat() : Float(0); break;
    case PT_BOOL: v.Flag = value ? value->GetBool() : CreationDefault(id) != 0; break;
    default: v.Str = value ? value->GetStr() : std::string(); break;
  }
  switch (id) {
    case PR_NAME:
      if (!v.Str.empty()) object.SetName(v.Str);
      return;
    case PR_PARENT: {
      if (!object.IsControl()) return;
      auto& control = static_cast<TKestControl&>(object);
      TKestControl* parent = v.Str.empty() ? nullptr : owner.FindContainer(v.Str);
      // A name that finds nothing, or finds the object itself, leaves it on the active
      // screen (a control cannot hold itself, and would otherwise be nowhere); so does a
      // parent already kMaxTreeDepth deep, which could hold no child.
      if (!parent || parent == &control || control.IsAncestorOf(*parent) || !control.FitsUnder(*parent))
        parent = owner.ActiveScreen();
      control.SetParent(parent);
      return;
    }
    case PR_LEFT:
      object.FitSizeToPicture();
      break;
    case PR_FONTSTYLE:
    case PR_FONTHOVERSTYLE:
      v.Int &= 15;
      break;
    default:
      break;
  }
  object.SetProp(id, v);
}

bool HolderMoves(const std::string& name, const std::vector<std::string>& list, bool inverse) {
  bool listed = false;
  for (const std::string& l : list)
    if (l == name) {
      listed = true;
      break;
    }
  return inverse ? !listed : listed;
}

void SaveToHolder(TKestBaseList& owner, const std::string& name, const std::vector<std::string>& list, bool inverse) {
  TKestObject* found = owner.FindObject(name);
  TKestControl* holder = found && found->IsCabinet() ? static_cast<TKestControl*>(found) : nullptr;
  if (!holder) {
    TKestObject* made = owner.CreateByKind(LT_CABINET);
    if (!made || !made->IsControl()) return;
    holder = static_cast<TKestControl*>(made);
    if (!name.empty()) holder->SetName(name);
    holder->SetParent(owner.Screen(0));
  }
  MoveChildren(*owner.BackScreen(), *holder, list, inverse);
  if (LiveChildren(*holder) == 0) holder->Scrap();
}

void LoadFromHolder(TKestBaseList& owner, const std::string& name, const std::vector<std::string>& list,
                    bool inverse) {
  TKestObject* found = owner.FindObject(name);
  if (!found || !found->IsCabinet()) return;
  auto* holder = static_cast<TKestControl*>(found);
  MoveChildren(*holder, *owner.BackScreen(), list, inverse);
  if (LiveChildren(*holder) == 0) holder->Scrap();
}

void CloseMenu(TKestBaseList& owner, const std::string& name) {
  if (name.empty()) return;
  if (TKestObject* o = owner.FindObject(name)) o->SetPlayState(3);
}

void TObjectCommands::Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) {
  (void)next;
  pc += 1;
  if (!cm.Objects) {
    cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no page objects)");
    return;
  }
  switch (c.Code()) {
    case CMD_GETPROP: case CMD_SETPROP: case CMD_OBJDEL:
      Property(cm, c);
      return;
    case CMD_MENUCLOSE:
      CloseMenu(*cm.Objects, TextOf(cm, c.Fields[fld::NAME].expr));
      return;
    case CMD_PROPMOTION:
      PropMotion(cm, c);
      return;
    case CMD_CABINETSAVE: case CMD_CABINETLOAD:
      Holder(cm, c);
      return;
    default:
      if (const TCreationKind* kind = CreationKindOf(c.Code())) Create(cm, c, *kind);
      return;
  }
}

void TObjectCommands::Create(TCallMan& cm, TCommand& c, const TCreationKind& kind) {
  TKestBaseList& owner = *cm.Objects;
  TKestObject* o = owner.CreateByKind(kind.Kind);
  if (!o) {
    cm.NoteOnce(std::string(c.Spec().name) + ": objects of this kind (" + std::to_string(kind.Kind) +
                ") are not available yet; the command is passed over");
    return;
  }
  TCreationPlan& plan = PlanOf(c);
  for (int32_t id : kind.Kept) {
    const TExpr* e = plan.Exprs[size_t(id)];
    if (!e) continue;
    static const TKestParser kEmpty;
    o->KeepCreationExpr(id, e->parser ? *e->parser : kEmpty);
  }
  // A sound or movie whose record carries no volume plays at full volume, as one whose
  // volume expression yields nothing does (the object itself starts silent).
  if ((c.Code() == CMD_MOVIE || c.Code() == CMD_SOUND) && !plan.Exprs[PR_VOLUME]) ApplyCreationProperty(owner, *o, PR_VOLUME, nullptr);
  for (const auto& [id, e] : plan.Steps) ApplyCreationProperty(owner, *o, id, e ? cm.Evaluate(*e) : nullptr);
  o->CreationFinished();
  switch (kind.After) {
    case TAfter::None: break;
    case TAfter::Open: o->SetPlayState(1); break;
    case TAfter::PlayWhenDelay: o->SetPlayState(o->IntProp(PR_DELAY) != 0 ? 1 : 0); break;
  }
}

void TObjectCommands::Holder(TCallMan& cm, TCommand& c) {
  const TCreationPlan& plan = PlanOf(c);
  const std::string name = plan.Exprs[PR_NAME] ? TextOf(cm, *plan.Exprs[PR_NAME]) : std::string();
  const bool inverse = c.Fields[fld::CABINET_MODE].present && cm.IsTrueExpr(c.Fields[fld::CABINET_MODE].expr);
  std::vector<std::string> list;
  for (const TExpr& e : c.Fields[fld::CABINET_LIST].list) list.push_back(TextOf(cm, e));
  if (c.Code() == CMD_CABINETSAVE) SaveToHolder(*cm.Objects, name, list, inverse);
  else LoadFromHolder(*cm.Objects, name, list, inverse);
}

void TObjectCommands::Property(TCallMan& cm, TCommand& c) {
  auto& f = c.Fields;
  TKestBaseList& owner = *cm.Objects;
  const std::string name = TextOf(cm, f[fld::PROP_OBJECT].expr);
  if (c.Code() == CMD_OBJDEL) {
    ExecObjDel(owner, name);
    return;
  }
  const TCustomParam* indexValue = cm.Evaluate(f[fld::PROP_PROP].expr);
  std::optional<int32_t> index;
  if (indexValue) index = indexValue->GetInt();
  if (c.Code() == CMD_GETPROP) {
    // Without a variable of that name nothing is stored; the object and the index are
    // checked all the same.
    TParamCollectionItem* item = f[fld::PROP_VAR].str.empty() ? nullptr : cm.Vars().FindItem(f[fld::PROP_VAR].str);
    ExecGetProp(owner, name, index, item ? item->Value() : nullptr);
  } else {
    ExecSetProp(owner, name, index, cm.Evaluate(f[fld::PROP_VALUE].expr));
  }
}

void TObjectCommands::PropMotion(TCallMan& cm, TCommand& c) {
  auto& f = c.Fields;
  const std::string name = TextOf(cm, f[fld::MOTION_NAME].expr), target = TextOf(cm, f[fld::MOTION_TARGET].expr);
  TKestPropMotion* m = MakePropMotion(*cm.Objects, name, target);
  if (!m) {
    cm.NoteOnce(std::string(c.Spec().name) + ": property motions are not available; the command is passed over");
    return;
  }
  // Without a property number the motion stays with none, and ends at its first update.
  const TCustomParam* prop = cm.Evaluate(f[fld::MOTION_PROP].expr);
  if (!prop) throw EKest(object_msg::kBadPropIndex);
  m->SetPropIndex(prop->GetInt());
  if (const TCustomParam* v = cm.Evaluate(f[fld::MOTION_VALUE].expr)) m->SetTargetValue(v->GetFloat());
  if (const TCustomParam* v = cm.Evaluate(f[fld::MOTION_TIME].expr)) m->SetDuration(v->GetInt());
  if (const TCustomParam* v = cm.Evaluate(f[fld::MOTION_CURVE].expr)) m->SetCurve(v->GetInt());
  // Pages before version 108 have no paused expression.
  if (f[fld::MOTION_PAUSED].present)
    if (const TCustomParam* v = cm.Evaluate(f[fld::MOTION_PAUSED].expr))
      m->SetProp(PR_PAUSED, TPropValue::OfBool(v->GetBool()));
}

}  // namespace kest
