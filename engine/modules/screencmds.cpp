#include "engine/modules/screencmds.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine/callman.h"
#include "gfx/dibx.h"
#include "gfx/wipes.h"
#include "objects/litemex_images.h"
#include "script/params.h"
#include "vfs/records.h"

namespace kest {

namespace {

// A flip's state tags: 100 holds the hold and scrap flags; 101 adds what a loaded game needs
// to run the transition on from where it was saved.
constexpr int32_t kFlipStateTag = 101;

class TFlipState : public TCommandState {
 public:
  int32_t Phase = 0;  // 0 begun, 1 shown once, 2 timing the transition, 3 completing at once
  int64_t Start = 0;
  bool Hold = false;
  bool ScrapBack = false;
  bool Waits = false;  // the duration yielded a positive number
  TObjectRef Snapshot;
  bool SnapshotTaken = false;
  // The transition as it was started, so that a loaded game can start it again.
  bool Transition = false;
  int32_t Kind = 0;
  int32_t Duration = 1;
  uint8_t Arg = 0;
  int32_t Param0 = 0, Param1 = 0;
  std::string Text;
  // A game was loaded with the flip under way: the next pass starts the transition again at
  // this position.
  bool Resume = false;
  int32_t ResumeAt = 0;
};

TFlipState& StateOf(TCommand& c) {
  if (auto* st = dynamic_cast<TFlipState*>(c.State.get())) return *st;
  auto st = std::make_unique<TFlipState>();
  TFlipState& ref = *st;
  c.State = std::move(st);
  return ref;
}

const TFlipState* StateOf(const TCommand& c) { return dynamic_cast<const TFlipState*>(c.State.get()); }

std::optional<int32_t> IntOf(TCallMan& cm, const TExpr& e) {
  const TCustomParam* v = cm.Evaluate(e);
  if (!v) return std::nullopt;
  return v->GetInt();
}

// Starts the flip's transition from the shown screen to the back screen at `position`; the
// parameters and the text come from the record (first start) or from the state (a start
// again after a load).
void StartTransition(TCallMan& cm, TKestBaseList& owner, const TCommand& c, bool fromRecord, TFlipState& st,
                     int32_t position) {
  TCustomWipe* w = owner.SetActiveScreen(owner.ActiveIndex(), st.Kind, st.Arg, true, position, st.Duration);
  st.Transition = w != nullptr;
  // A kind this player cannot draw yet shows the new picture at once, as the plain cut does.
  if (!w && st.Kind != 0 && !WipeKindAvailable(st.Kind))
    cm.NoteOnce(std::string(c.Spec().name) + ": transition kind " + std::to_string(st.Kind) +
                " is not available yet; the new picture is shown at once");
  if (!w) return;
  if (fromRecord) {
    const auto& f = c.Fields;
    if (auto p = IntOf(cm, f[fld::FLIP_PARAM0].expr)) w->SetParam(0, *p);
    if (auto p = IntOf(cm, f[fld::FLIP_PARAM1].expr)) w->SetParam(1, *p);
    if (f[fld::FLIP_TEXT].present)
      if (const TCustomParam* t = cm.Evaluate(f[fld::FLIP_TEXT].expr)) w->SetParamFile(t->GetStr());
    st.Param0 = w->GetParam(0);
    st.Param1 = w->GetParam(1);
    st.Text = w->ParamFile;
  } else {
    w->SetParam(0, st.Param0);
    w->SetParam(1, st.Param1);
    w->SetParamFile(st.Text);
  }
  w->Setup();
}

// The end of a flip: the back screen is shown, the snapshot goes, and with scrap back the
// objects left on the screen that was shown go too (holders stay, unless the flip is
// finished at once by a reset).
void Complete(TCallMan& cm, TFlipState& st, bool atOnce) {
  st.Transition = false;
  TKestBaseList* owner = cm.Objects;
  if (!owner) return;
  owner->SetActiveScreen(1 - owner->ActiveIndex(), 0, 0, true, 0, 0);
  if (TKestObject* snap = st.Snapshot.Resolve()) snap->Scrap();
  st.Snapshot = TObjectRef{};
  if (st.ScrapBack) {
    const std::vector<TKestControl*> kids = owner->BackScreen()->Children();
    for (TKestControl* k : kids)
      if (atOnce || !k->IsCabinet()) k->Scrap();
  }
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, j - i));
    i = j + (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

bool FlipCarries(int32_t mode, const std::string& name, const std::vector<std::string>& lines) {
  if (mode != 0 && mode != 1) return false;
  const bool listed = std::find(lines.begin(), lines.end(), name) != lines.end();
  return mode == 0 ? !listed : listed;
}

TKestControl* MakeFlipSnapshot(TKestBaseList& owner) {
  // A plain picture object: kind 0 and a system name, so it is never saved; it sorts
  // above everything on its screen.
  std::shared_ptr<TDIBX> picture = owner.TakeSnapshot();
  picture->TransparentColor = -1;
  const int32_t w = picture->Width(), h = picture->Height();
  auto* snap = owner.Create<TKestCustomImage>();
  snap->SetName(std::string(kFlipSnapshotName));
  snap->SetPictureSurface(std::move(picture));
  snap->SetBounds(0, 0, w, h);
  snap->SetParent(owner.ActiveScreen());
  snap->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
  return snap;
}

void TScreenCommands::Begin(TCallMan& cm, TCommand& c) {
  c.State = std::make_unique<TFlipState>();
  TFlipState& st = StateOf(c);
  const auto& f = c.Fields;
  int32_t kind = IntOf(cm, f[fld::FLIP_KIND].expr).value_or(0);
  // Kinds outside the catalogue (negative ones too) are the plain cut, said once.
  if (kind < 0 || kind > kWipeKindCount) {
    cm.NoteOnce(std::string(c.Spec().name) + ": transition kind " + std::to_string(kind) +
                " is not one of 1 .. 38; the new picture is shown at once");
    kind = 0;
  }
  const std::optional<int32_t> time = IntOf(cm, f[fld::FLIP_TIME].expr);
  st.Kind = kind;
  st.Duration = std::max(time.value_or(1), 1);
  st.Waits = time && *time > 0;
  st.Arg = uint8_t(IntOf(cm, f[fld::FLIP_ARG].expr).value_or(0));
  st.Hold = f[fld::FLIP_HOLD].present && cm.IsTrueExpr(f[fld::FLIP_HOLD].expr);
  st.ScrapBack = cm.IsTrueExpr(f[fld::FLIP_SCRAPBACK].expr);
  const std::optional<int32_t> carry = IntOf(cm, f[fld::FLIP_CARRY].expr);
  std::vector<std::string> lines;
  for (const TExpr& e : f[fld::FLIP_LIST].list) {
    const TCustomParam* v = cm.Evaluate(e);
    for (std::string& l : SplitLines(v ? v->GetStr() : std::string())) lines.push_back(std::move(l));
  }
  TKestBaseList* owner = cm.Objects;
  if (!owner) {
    st.Phase = 3;
    cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no page objects)");
    return;
  }
  if (carry) {
    if (time && *time > 0) {
      TKestControl* snap = MakeFlipSnapshot(*owner);
      st.Snapshot = snap->Ref();
      st.SnapshotTaken = true;
    } else {
      st.Phase = 3;
    }
    // Every move changes the child list: the moves go over a copy, from the last child.
    TKestBase* shown = owner->ActiveScreen();
    const std::vector<TKestControl*> kids = shown->Children();
    TKestObject* snap = st.Snapshot.Resolve();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if (*it != snap && FlipCarries(*carry, (*it)->Name(), lines)) (*it)->SetParent(owner->BackScreen());
  }
  if (st.Phase != 3) StartTransition(cm, *owner, c, true, st, 0);
}

void TScreenCommands::Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) {
  (void)next;
  TFlipState& st = StateOf(c);
  TKestBaseList* owner = cm.Objects;
  if (st.Resume) {
    // A loaded game: the transition goes on from where it was when the game was saved.
    st.Resume = false;
    if (owner) StartTransition(cm, *owner, c, false, st, st.ResumeAt);
  }
  switch (st.Phase) {
    case 0:
      st.Phase = 1;  // the first picture of the flip is drawn before the time runs
      return;
    case 1:
      st.Start = cm.Now();
      st.Phase = 2;
      return;
    default: {
      const int64_t elapsed = cm.Now() - st.Start;
      if (st.Phase == 2 && owner && elapsed < owner->GetTransitionDuration()) {
        owner->SetTransitionPosition(int32_t(elapsed));
        return;
      }
      Complete(cm, st, false);
      pc += 1;
      return;
    }
  }
}

bool TScreenCommands::IsWaiting(const TCommand& c) const {
  const TFlipState* st = StateOf(c);
  return st && st->Waits;
}

bool TScreenCommands::BlocksEvents(const TCommand& c) const {
  const TFlipState* st = StateOf(c);
  return st && st->Hold;
}

void TScreenCommands::SaveState(TCallMan& cm, const TCommand& c, TStream& s) const {
  static const TFlipState kNone;
  const TFlipState* p = StateOf(c);
  const TFlipState& st = p ? *p : kNone;
  WriteStateTag(s, kFlipStateTag);
  WriteBool(s, st.Hold);
  WriteBool(s, st.ScrapBack);
  const int64_t elapsed = st.Phase == 2 ? std::clamp<int64_t>(cm.Now() - st.Start, 0, st.Duration) : 0;
  WriteInt(s, st.Phase);
  WriteInt(s, int32_t(elapsed));
  WriteBool(s, st.Waits);
  WriteBool(s, st.SnapshotTaken);
  WriteBool(s, st.Transition && cm.Objects && cm.Objects->Transition());
  WriteInt(s, st.Kind);
  WriteInt(s, st.Duration);
  WriteByte(s, st.Arg);
  WriteInt(s, st.Param0);
  WriteInt(s, st.Param1);
  WriteString(s, st.Text);
}

void TScreenCommands::LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) {
  (void)cm;
  TFlipState& st = StateOf(c);
  const int32_t version = ReadStateTag(s);
  if (version >= 100) {
    st.Hold = ReadBool(s);
    st.ScrapBack = ReadBool(s);
  }
  if (!fromSave) return;  // back from an event handler: the flip's own state is as it was
  // A loaded game: the scene was loaded afresh, so no snapshot and no transition of this
  // flip exist any more.
  st.Snapshot = TObjectRef{};
  st.Resume = false;
  if (version < 101) {
    // Older saves keep no more: the flip ends at its next pass, without a transition.
    st.Phase = 2;
    st.Transition = false;
    st.Start = cm.Now();
    return;
  }
  const int32_t phase = ReadInt(s);
  const int32_t elapsed = ReadInt(s);
  st.Waits = ReadBool(s);
  st.SnapshotTaken = ReadBool(s);
  const bool running = ReadBool(s);
  const int32_t kind = ReadInt(s);
  const int32_t duration = ReadInt(s);
  st.Arg = ReadByte(s);
  st.Param0 = ReadInt(s);
  st.Param1 = ReadInt(s);
  st.Text = ReadString(s);
  st.Phase = std::clamp(phase, 0, 3);
  st.Kind = kind >= 0 && kind <= kWipeKindCount ? kind : 0;
  st.Duration = std::max(duration, 1);
  st.Transition = false;
  st.Start = cm.Now();
  // The snapshot of the old picture is not part of a save: a carrying flip cannot show it
  // again and ends at its next pass instead.
  if (running && !st.SnapshotTaken) {
    st.Resume = true;
    st.ResumeAt = st.Phase == 2 ? std::clamp(elapsed, 0, st.Duration) : 0;
    st.Start = cm.Now() - st.ResumeAt;  // the time goes on from the moment of the load
  } else if (st.SnapshotTaken && st.Phase < 2) {
    st.Phase = 2;
  }
}

void TScreenCommands::FinishAtOnce(TCallMan& cm, TCommand& c) { Complete(cm, StateOf(c), true); }

}  // namespace kest
