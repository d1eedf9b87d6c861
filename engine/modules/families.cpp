#include "engine/cmdfamily.h"
#include "engine/modules/histcmds.h"
#include "engine/modules/objcmds.h"
#include "engine/modules/screencmds.h"
#include "engine/modules/textcmds.h"

namespace kest {

TCommandFamily* CommandFamily(int32_t code) {
  static TObjectCommands objects;
  static TScreenCommands screens;
  static THistoryCommands history;
  static TTextCommands text;
  if (code == 13) return &screens;
  if (code == 20 || code == 28) return &text;
  if (code == 22 || code == 29 || code == 47 || code == 58) return &history;
  if (code == 17 || code == 18 || code == 19 || code == 57 || code == 59 || code == 60 || CreationKindOf(code)) return &objects;
  return nullptr;
}

}  // namespace kest
