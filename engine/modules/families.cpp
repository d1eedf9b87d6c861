#include "engine/cmdfamily.h"
#include "engine/modules/objcmds.h"
#include "engine/modules/screencmds.h"

namespace kest {

TCommandFamily* CommandFamily(int32_t code) {
  static TObjectCommands objects;
  static TScreenCommands screens;
  if (code == 13) return &screens;
  if (code == 17 || code == 18 || code == 19 || code == 26 || code == 57 || code == 59 || code == 60 || CreationKindOf(code)) return &objects;
  return nullptr;
}

}  // namespace kest
