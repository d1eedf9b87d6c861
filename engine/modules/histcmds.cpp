/*
 * Runs the history and read-list commands and gives the history views the text of scenario pages.
 * Execute dispatches by code: clearing the read marks, clearing the histories, showing a range of
 * one history format in a message window, or taking a format's settings from an object.
 * TScenarioPages finds a page in the interpreter's cache through one reused view, or loads it from
 * the file manager into a view that owns it. PrepareTypesetter wires expression evaluation and
 * image loading into a typesetter.
 */
#include "engine/modules/histcmds.h"

#include <algorithm>

#include "common/sjis.h"
#include "engine/callman.h"
#include "engine/page.h"
#include "history/readlist.h"
#include "objects/litems.h"
#include "script/params.h"
#include "script/parser.h"
#include "text/tpwords.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {


// The text of an expression, "" when it yields nothing.
std::string TextOf(TCallMan& cm, const TExpr& e) {
  // Evaluate may answer null, and the text is then empty.
  const TCustomParam* v = cm.Evaluate(e);
  return v ? v->GetStr() : std::string();
}

}  // namespace

// --- the commands --------------------------------------------------------------------------

void THistoryCommands::Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) {
  (void)next;
  // The counter moves on before every early return, so an unavailable command or one that fails
  // its checks still lets the script continue.
  pc += 1;
  if (c.Code() == CMD_CLRREAD) {
    if (cm.ReadList) cm.ReadList->ClearRead();
    else cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no read list)");
    return;
  }
  // Every code past this point needs the history formats.
  if (!cm.HistoryFormats) {
    cm.NoteOnce(std::string(c.Spec().name) + ": command not available (no message history)");
    return;
  }
  switch (c.Code()) {
    case CMD_CLRHIST: cm.HistoryFormats->ClearHistories(); return;
    case CMD_CALLHIST: Show(cm, c); return;
    case CMD_ENTRYHIST: TakeFormat(cm, c); return;
    default: return;
  }
}

void THistoryCommands::Show(TCallMan& cm, TCommand& c) {
  const auto& f = c.Fields;
  if (!cm.Objects) return;
  // Only a message window shows history; it answers for the history's window.
  TKestControl* control = cm.Objects->FindContainer(TextOf(cm, f[0].expr));
  auto* window = dynamic_cast<THistoryWindow*>(control);
  if (!window) return;
  const TCustomParam* firstValue = cm.Evaluate(f[1].expr);
  if (!firstValue) return;
  // A negative first entry is taken as 0.
  const int32_t first = std::max(0, firstValue->GetInt());
  const TCustomParam* countValue = cm.Evaluate(f[2].expr);
  // Without a count value, one entry is shown.
  int64_t count = countValue ? countValue->GetInt() : 1;
  const std::string formatName = f.size() > 4 && f[4].present ? TextOf(cm, f[4].expr) : std::string();
  TKestHistoryFormat* format = cm.HistoryFormats->FindFormat(formatName);
  if (!format) return;
  const bool flag = cm.IsTrueExpr(f[3].expr);
  TKestNewHistory& history = format->History();
  const int64_t held = history.HistoryCount();
  // The count is clipped to the entries held: with 10 held, first 8 and count 5 it becomes 2; with
  // first 12 it becomes -2 and nothing is shown.
  if (held < int64_t(first) + count) count = held - first;
  if (count <= 0) return;
  // The view flag changes only when something will be shown.
  window->SetHistoryViewFlag(flag);
  history.ShowRange(first, int32_t(count), window);
}

void THistoryCommands::TakeFormat(TCallMan& cm, TCommand& c) {
  const auto& f = c.Fields;
  const std::string formatName = f.size() > 1 && f[1].present ? TextOf(cm, f[1].expr) : std::string();
  const std::string objectName = TextOf(cm, f[0].expr);
  // The format is created when it is absent, so even a missing object leaves a format, with
  // default settings.
  TKestHistoryFormat& format = cm.HistoryFormats->FindOrAddFormat(formatName);
  const TKestObject* o = cm.Objects ? cm.Objects->FindObject(objectName) : nullptr;
  if (!o) {
    format.Settings = THistorySettings{};
    return;
  }
  // The settings take, in order, the font height, border, shadow, width, height and line space.
  format.Settings = THistorySettings{o->IntProp(PR_FONTHEIGHT), o->IntProp(PR_FONTBORDER), o->IntProp(PR_FONTSHADOW),
                                     o->IntProp(PR_WIDTH),      o->IntProp(PR_HEIGHT),     o->IntProp(PR_LINESPACE)};
}

// --- the pages -----------------------------------------------------------------------------

class TScenarioPages::TPageText : public THistPageText {
 public:
  // A page loaded from a file is held in owned, so page stays valid; for a cached page owned stays
  // empty and page points into the interpreter's cache.
  const TPage* page = nullptr;
  std::unique_ptr<TPage> owned;
  int32_t CommandCount() const override { return page ? page->Count() : 0; }
  const std::string* TextGlyphs(int32_t index) const override {
    const TCommand* c = page ? page->At(index) : nullptr;
    // Only a text-insertion command whose first field is text gives glyphs; every other command
    // gives null.
    if (!c || c->Code() != CMD_TEXTINS || c->Fields.empty() || c->Fields[0].kind != TFieldKind::Text) return nullptr;
    return &c->Fields[0].str;
  }
};

TScenarioPages::TScenarioPages(TVrFileManager& files, TSysFuncMan* funcs)
    : files_(files), funcs_(funcs), view_(std::make_unique<TPageText>()) {}

TScenarioPages::~TScenarioPages() = default;

bool TScenarioPages::Exists(const std::string& name) { return !name.empty() && files_.Exists(name); }

std::unique_ptr<THistPageText> TScenarioPages::LoadPage(const std::string& name) {
  auto text = std::make_unique<TPageText>();
  text->owned = std::make_unique<TPage>(name);
  TMemoryStream m;
  files_.ReadFile(m, name);
  m.SetPosition(0);
  // A page of a version outside the readable ones holds no commands: nothing to show.
  if (text->owned->LoadFromStream(m) != TPage::TLoadResult::Loaded) text->owned->Commands.clear();
  text->page = text->owned.get();
  return text;
}

const THistPageText* TScenarioPages::CachedPage(const std::string& name) {
  if (!Interpreter) return nullptr;
  // The single view is repointed on each hit, so a pointer from an earlier call then shows the
  // latest page found.
  for (const auto& p : Interpreter->Cache())
    if (SameText(p->Name, name)) {
      view_->page = p.get();
      return view_.get();
    }
  return nullptr;
}

void TScenarioPages::PrepareTypesetter(TTpWord& t) {
  // Without the function manager the typesetter's evaluators are left as they were.
  if (funcs_) {
    TSysFuncMan* funcs = funcs_;
    t.Evaluate = ExpressionEvaluator(*funcs);
    t.EvaluateCompiled = [funcs](TKestParser& p, std::string& v) { return RunCompiled(*funcs, p, v); };
  }
  // ImageCode is read at each load, 0 when unset; the lambda holds this object, which must outlive
  // the typesetter.
  t.LoadImage = [this](const std::string& file) { return FileImageLoader(files_, ImageCode ? ImageCode() : 0)(file); };
}

}  // namespace kest
