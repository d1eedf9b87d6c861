/*
 * Carries out the stop and replay commands for sound and movie objects. Begin runs the stop once:
 * it finds the named object and either starts a fade-out, by setting its delay to the fade length
 * and its play state to 3, or stops and scraps it at once. Execute moves the program counter on,
 * except that a waiting stop holds it while the fading object still resolves. SaveState and
 * LoadState carry that object by name, with the wait and hold flags, under tag 100.
 */
#include "engine/modules/mediacmds.h"

#include "engine/callman.h"
#include "media/mediaitems.h"
#include "objects/litems.h"
#include "script/params.h"
#include "vfs/records.h"

namespace kest {

namespace {

// The stop command's state: the object it waits for (until it is gone) and its flags.
class TStopState : public TCommandState {
 public:
  TObjectRef Target;
  bool Waiting = false;
  bool Hold = false;
};

// Any state of another type is replaced by a fresh TStopState, so callers can rely on getting one.
TStopState& StateOf(TCommand& c) {
  if (auto* st = dynamic_cast<TStopState*>(c.State.get())) return *st;
  auto st = std::make_unique<TStopState>();
  TStopState& ref = *st;
  c.State = std::move(st);
  return ref;
}

const TStopState* StateOf(const TCommand& c) { return dynamic_cast<const TStopState*>(c.State.get()); }

std::string TextOf(TCallMan& cm, const TExpr& e) {
  const TCustomParam* v = cm.Evaluate(e);
  return v ? v->GetStr() : std::string();
}

// The object waited for while it is still registered (scrapped or not).
TKestObject* Alive(const TStopState& st) { return st.Target.Resolve(); }

}  // namespace

void TMediaCommands::Begin(TCallMan& cm, TCommand& c) {
  if (c.Code() != CMD_MOVIESTOP) return;
  // A fresh state on every Begin drops the target and flags left by an earlier run of the same
  // command.
  c.State = std::make_unique<TStopState>();
  TStopState& st = StateOf(c);
  const auto& f = c.Fields;
  st.Hold = f[3].present && cm.IsTrueExpr(f[3].expr);
  TKestBaseList* owner = cm.Objects;
  const std::string name = TextOf(cm, f[0].expr);
  if (name.empty() || !owner) return;
  TKestObject* target = owner->FindObject(name);
  if (!target) return;
  const TCustomParam* fadeValue = cm.Evaluate(f[1].expr);
  // A fade expression that yields nothing counts as 0, so the object is stopped at once.
  const int32_t fade = fadeValue ? fadeValue->GetInt() : 0;
  if (fade > 0) {
    // Only a CD track or a file the title holds fades; anything else is left as it is.
    const std::string source = target->ReadProp(PR_SOURCE).Str;
    TMediaManagers* media = owner->Media();
    // For example, a source of "CD_03" fades; a file name fades only when the media managers find
    // it.
    const bool fades = source.compare(0, 3, "CD_") == 0 || (media && media->FileExists(source));
    const int32_t state = target->MediaState();
    // Only media states 0 and 1 start the fade; otherwise Target stays empty and a waiting stop
    // passes at its next Execute.
    if (fades && (state == 0 || state == 1)) {
      target->SetProp(PR_DELAY, TPropValue::OfInt(fade));
      target->SetPlayState(3);
      st.Target = target->Ref();
    }
  } else {
    target->SetPlayState(2);
    target->Scrap();
  }
  if (const TCustomParam* wait = cm.Evaluate(f[2].expr)) st.Waiting = wait->GetBool();
}

void TMediaCommands::Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) {
  (void)next;
  if (c.Code() == CMD_MEDIAPLAY) {
    pc += 1;
    const std::string name = TextOf(cm, c.Fields[0].expr);
    if (name.empty() || !cm.Objects) return;
    if (TKestObject* o = cm.Objects->FindObject(name)) o->Replay();
    return;
  }
  // The stop waits, when asked to, until the fading object has gone.
  const TStopState& st = StateOf(c);
  // Returning without moving pc makes the same stop run again on the next pass.
  if (st.Waiting && Alive(st)) return;
  pc += 1;
}

bool TMediaCommands::IsWaiting(const TCommand& c) const {
  const TStopState* st = StateOf(c);
  return st && st->Waiting;
}

bool TMediaCommands::BlocksEvents(const TCommand& c) const {
  const TStopState* st = StateOf(c);
  return st && st->Hold;
}

void TMediaCommands::SaveState(TCallMan& cm, const TCommand& c, TStream& s) const {
  (void)cm;
  const TStopState* st = StateOf(c);
  const TKestObject* target = st ? Alive(*st) : nullptr;
  WriteStateTag(s, 100);
  WriteString(s, target ? target->Name() : std::string());
  WriteBool(s, st && st->Waiting);
  WriteBool(s, st && st->Hold);
}

void TMediaCommands::LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) {
  (void)fromSave;
  TStopState& st = StateOf(c);
  // A tag below 100 leaves the state as it was.
  if (ReadStateTag(s) < 100) return;
  const std::string name = ReadString(s);
  st.Waiting = ReadBool(s);
  st.Hold = ReadBool(s);
  // The target is found again by name; an empty name, written when nothing was alive at save time,
  // leaves no target.
  TKestObject* target = name.empty() || !cm.Objects ? nullptr : cm.Objects->FindObject(name);
  st.Target = target ? target->Ref() : TObjectRef{};
}

}  // namespace kest
