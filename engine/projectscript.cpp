/*
 * Adapts the call manager to the project. The constructor sends trace lines to the log while it is
 * active, sends diagnostics to the project's note hook, and binds three system variables to live
 * project fields; the destructor unbinds them. Host callbacks turn script requests into project
 * state: a save or load request only records pending fields on the project, and terminating sets
 * the clock's Terminating flag.
 */
#include "engine/projectscript.h"

#include "platform/message_box.h"

namespace kest {

TCallManScript::TCallManScript(TProject& project, TSysFuncMan& funcs, TKestLog* log, TTimerList* queue,
                               TSenderDirectory* senders)
    : project_(project), clock_(project.Env().clock), callMan_(funcs, *this, queue, senders) {
  if (log)
    callMan_.Trace = [log](const std::string& line) {
      if (log->Active()) log->Write(line);
    };
  callMan_.Diagnostic = [this](const std::string& line) {
    // Call manager lines are CP932 and note takes UTF-8 lines, so each diagnostic is converted
    // first.
    if (project_.Env().note) project_.Env().note(Cp932ToUtf8(line));
  };
  // The project's own values among the system variables.
  TParamCollection& vars = funcs.Vars();
  // The getters read the project each time they are asked, so later changes to Width, Height or
  // Title need no rebinding; they capture this, which is why the destructor unbinds them.
  vars.BindSystem(SV_SCRWIDTH, {.getInt = [this] { return project_.Width; }});
  vars.BindSystem(SV_SCRHEIGHT, {.getInt = [this] { return project_.Height; }});
  vars.BindSystem(SV_TITLE, {.getStr = [this] { return project_.Title; }});
}

TCallManScript::~TCallManScript() {
  TParamCollection& vars = callMan_.Vars();
  for (int32_t id : {SV_SCRWIDTH, SV_SCRHEIGHT, SV_TITLE}) vars.UnbindSystem(id);
}

void TCallManScript::Start(const std::string& page) {
  // A page that fails to start is reported as "page: reason" through note and the exception goes
  // no further than Start.
  try {
    callMan_.Start(page);
  } catch (const std::exception& e) {
    if (project_.Env().note) project_.Env().note(Cp932ToUtf8(page + ": " + e.what()));
  }
}

void TCallManScript::PageTooOld(const std::string& name) {
  if (clock_) clock_->Terminating = true;
  if (TMessageBoxes* boxes = project_.Env().boxes)
    boxes->Show(kMsgWarning, name + "\r\n" + kMsgRebuild, TMsgButtons::Ok, TMsgIcon::Warning);
}

void TCallManScript::RequestSave(int32_t slot, const std::string& page, int32_t index, const std::string& title) {
  project_.PendingSave = slot;
  project_.PendingSavePage = page;
  project_.PendingSaveIndex = index;
  project_.PendingSaveTitle = title;
}

void TCallManScript::Terminate() {
  if (clock_) clock_->Terminating = true;
}

}  // namespace kest
