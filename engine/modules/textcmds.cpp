#include "engine/modules/textcmds.h"

#include "engine/callman.h"
#include "objects/litemex_mes.h"
#include "script/params.h"
#include "vfs/records.h"

namespace kest {

namespace {

constexpr int32_t kTextStateTag = 100;

// What a text command keeps while it waits: its window (looked up again whenever it is
// needed, so a window deleted meanwhile lets the script go on) and its two flags.
class TTextState : public TCommandState {
 public:
  TObjectRef Window;
  bool Wait = false;
  bool Hold = false;
};

TTextState& StateOf(TCommand& c) {
  if (auto* st = dynamic_cast<TTextState*>(c.State.get())) return *st;
  auto st = std::make_unique<TTextState>();
  TTextState& ref = *st;
  c.State = std::move(st);
  return ref;
}

const TTextState* StateOf(const TCommand& c) { return dynamic_cast<const TTextState*>(c.State.get()); }

std::string TextOf(TCallMan& cm, const TExpr& e) {
  const TCustomParam* v = cm.Evaluate(e);
  return v ? v->GetStr() : std::string();
}

// The message window of a name, found as containers are.
TKestMes* WindowOf(TCallMan& cm, const std::string& name) {
  if (!cm.Objects) return nullptr;
  return dynamic_cast<TKestMes*>(cm.Objects->FindContainer(name));
}

// The window a state names, while it exists and is not on its way out.
TKestMes* Live(const TObjectRef& ref) {
  TKestObject* o = ref.Resolve();
  return o && !o->IsScrapped() ? dynamic_cast<TKestMes*>(o) : nullptr;
}

}  // namespace

void TTextCommands::Begin(TCallMan& cm, TCommand& c) {
  if (c.Code() != 20) return;
  TTextState& st = StateOf(c);
  const auto& f = c.Fields;
  st.Window = TObjectRef{};
  st.Wait = false;
  st.Hold = f.size() > 4 && f[4].present && cm.IsTrueExpr(f[4].expr);
  if (!cm.Objects) {
    cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no page objects)");
    return;
  }
  if (f[0].str.empty()) return;
  TKestMes* window = WindowOf(cm, TextOf(cm, f[1].expr));
  if (!window) return;
  st.Window = window->Ref();
  const bool record = cm.IsTrueExpr(f[2].expr);
  // The page's name and this command's index: where the history and the read marks find
  // the text again.
  window->ShowScenarioText(record, c.Page() ? c.Page()->Name : std::string(), cm.PC);
  st.Wait = cm.IsTrueExpr(f[3].expr);
}

void TTextCommands::Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) {
  (void)next;
  if (c.Code() == 28) {
    pc += 1;
    if (!cm.Objects) {
      cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no page objects)");
      return;
    }
    if (TKestMes* window = WindowOf(cm, TextOf(cm, c.Fields[0].expr))) window->ClearScenarioText();
    return;
  }
  const TTextState& st = StateOf(c);
  // The script waits while the window shows text; a window gone lets it go on.
  const TKestMes* window = Live(st.Window);
  if (window && st.Wait && window->PageCount() != 0) return;
  pc += 1;
}

bool TTextCommands::IsWaiting(const TCommand& c) const {
  const TTextState* st = StateOf(c);
  return st && st->Wait;
}

bool TTextCommands::BlocksEvents(const TCommand& c) const {
  const TTextState* st = StateOf(c);
  return st && st->Hold;
}

void TTextCommands::SaveState(TCallMan& cm, const TCommand& c, TStream& s) const {
  (void)cm;
  static const TTextState kNone;
  const TTextState* p = StateOf(c);
  const TTextState& st = p ? *p : kNone;
  const TKestMes* window = Live(st.Window);
  WriteStateTag(s, kTextStateTag);
  WriteString(s, window ? window->Name() : std::string());
  WriteBool(s, st.Wait);
  WriteBool(s, st.Hold);
}

void TTextCommands::LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) {
  (void)fromSave;
  TTextState& st = StateOf(c);
  ReadStateTag(s);
  const std::string name = ReadString(s);
  st.Wait = ReadBool(s);
  st.Hold = ReadBool(s);
  TKestMes* window = name.empty() ? nullptr : WindowOf(cm, name);
  st.Window = window ? window->Ref() : TObjectRef{};
}

}  // namespace kest
