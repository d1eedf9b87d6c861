/*
 * Connects the history formats to the script runtime. Three functions find a format by the name in
 * their first argument. Two system variables read or set the default format's history. All lambdas
 * capture a pointer to the manager, so it must outlive the registrations.
 */
#include "history/histfuncs.h"

#include "history/histories.h"
#include "script/paramcoll.h"
#include "script/params.h"
#include "script/sysfuncs.h"
#include "script/sysvars.h"

namespace kest {

void RegisterHistoryFunctions(TSysFuncMan& funcs, TKestHistoryFormatManager& formats) {
  // Each call looks its format up again, so formats added or replaced after registration are seen.
  TKestHistoryFormatManager* m = &formats;
  // GetHistoryCount (format): -1 when there is no such format.
  funcs.Register(F_GetHistoryCount, [m](TSysFuncCall& c) {
    TKestHistoryFormat* f = m->FindFormat(c.Arg(0).GetStr());
    c.result.SetInt(f ? f->History().HistoryCount() : -1);
  });
  // GetHistoryMaxCount (format).
  funcs.Register(F_GetHistoryMaxCount, [m](TSysFuncCall& c) {
    TKestHistoryFormat* f = m->FindFormat(c.Arg(0).GetStr());
    c.result.SetInt(f ? f->History().MaxCount() : -1);
  });
  // SetHistoryMaxCount (format, n): nothing is removed until the next commit.
  funcs.Register(F_SetHistoryMaxCount, [m](TSysFuncCall& c) {
    TKestHistoryFormat* f = m->FindFormat(c.Arg(0).GetStr());
    if (f) f->History().SetMaxCount(c.Arg(1).GetInt());
    c.result.SetBool(f != nullptr);
  });
  TParamCollection& vars = funcs.Vars();
  // A loaded save may lack a default format: the variables then read 0, while the functions answer
  // -1 for an unknown name.
  vars.BindSystem(SV_HISTORYCOUNT, {.getInt = [m] {
                                      TKestHistoryFormat* f = m->DefaultFormat();
                                      return f ? f->History().HistoryCount() : 0;
                                    }});
  vars.BindSystem(SV_HISTORYMAXCOUNT, {.getInt = [m] {
                                         TKestHistoryFormat* f = m->DefaultFormat();
                                         return f ? f->History().MaxCount() : 0;
                                       },
                                       .setInt = [m](int32_t n) {
                                         // Writing without a default format does nothing.
                                         if (TKestHistoryFormat* f = m->DefaultFormat()) f->History().SetMaxCount(n);
                                       }});
  // Only the format's Settings change here. Its history's typesetter takes them at the next
  // BeginEntry, and only while that history has no pages.
  vars.OldHistoryFormatSink = [m](const int32_t (&six)[6]) { m->SetDefaultSettings(six); };
}

}  // namespace kest
