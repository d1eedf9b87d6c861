/*
 * Maps message-box button sets and answers between their Windows values, their left-to-right
 * button order and their upper-case names. MsgDefaultAnswer builds on MsgButtonAnswers, and
 * MsgAnswerFromName tries each answer of a fixed list through MsgAnswerName, so a new answer has
 * to join that list as well as the switch to be read back by name.
 */
#include "platform/message_box.h"

#include "common/sjis.h"

namespace kest {

std::vector<int> MsgButtonAnswers(TMsgButtons b) {
  switch (b) {
    case TMsgButtons::Ok: return {IDOK};
    case TMsgButtons::OkCancel: return {IDOK, IDCANCEL};
    case TMsgButtons::YesNoCancel: return {IDYES, IDNO, IDCANCEL};
    case TMsgButtons::YesNo: return {IDYES, IDNO};
    case TMsgButtons::RetryCancel: return {IDRETRY, IDCANCEL};
    case TMsgButtons::YesNoCancelAll: return {IDYES, IDNO, IDCANCEL, IDNOTOALL, IDYESTOALL};
  }
  // An int cast to TMsgButtons that matches no case ends here, as a single OK button.
  return {IDOK};
}

int MsgDefaultAnswer(TMsgButtons b, int defaultButton) {
  const std::vector<int> a = MsgButtonAnswers(b);
  // An index outside the set falls back to the first button: YesNo with defaultButton 2 gives
  // IDYES.
  if (defaultButton < 0 || size_t(defaultButton) >= a.size()) defaultButton = 0;
  return a[size_t(defaultButton)];
}

int MsgEscapeAnswer(TMsgButtons b) {
  switch (b) {
    case TMsgButtons::Ok: return IDOK;
    case TMsgButtons::YesNo: return IDNO;
    // Every other set (OkCancel, YesNoCancel, RetryCancel, YesNoCancelAll) has a Cancel button.
    default: return IDCANCEL;
  }
}

const char* MsgAnswerName(int a) {
  switch (a) {
    case IDOK: return "OK";
    case IDCANCEL: return "CANCEL";
    case IDRETRY: return "RETRY";
    case IDYES: return "YES";
    case IDNO: return "NO";
    case IDNOTOALL: return "NOTOALL";
    case IDYESTOALL: return "YESTOALL";
  }
  return "?";
}

int MsgAnswerFromName(std::string_view name) {
  // Names are compared after UpperCase, so "yes" gives IDYES; the 0 for an unknown name is no
  // answer's value.
  const std::string u = UpperCase(name);
  for (int a : {IDOK, IDCANCEL, IDRETRY, IDYES, IDNO, IDNOTOALL, IDYESTOALL})
    if (u == MsgAnswerName(a)) return a;
  return 0;
}

const char* MsgButtonsName(TMsgButtons b) {
  switch (b) {
    case TMsgButtons::Ok: return "OK";
    case TMsgButtons::OkCancel: return "OKCANCEL";
    case TMsgButtons::YesNoCancel: return "YESNOCANCEL";
    case TMsgButtons::YesNo: return "YESNO";
    case TMsgButtons::RetryCancel: return "RETRYCANCEL";
    case TMsgButtons::YesNoCancelAll: return "YESNOCANCELALL";
  }
  return "?";
}

const char* MsgIconName(TMsgIcon i) {
  switch (i) {
    case TMsgIcon::None: return "none";
    case TMsgIcon::Error: return "error";
    case TMsgIcon::Question: return "question";
    case TMsgIcon::Warning: return "warning";
    case TMsgIcon::Information: return "information";
  }
  return "?";
}

}  // namespace kest
