/*
 * Maps a command code to the object that runs its family of commands, or to null when no family
 * here takes it. The five family objects are function-local statics, made on the first call and
 * shared by every later caller.
 */
#include "engine/cmdfamily.h"
#include "engine/modules/histcmds.h"
#include "engine/modules/mediacmds.h"
#include "engine/modules/objcmds.h"
#include "engine/modules/screencmds.h"
#include "engine/modules/textcmds.h"

namespace kest {

TCommandFamily* CommandFamily(int32_t code) {
  static TObjectCommands objects;
  static TScreenCommands screens;
  static THistoryCommands history;
  static TMediaCommands media;
  static TTextCommands text;
  if (code == CMD_FLIP) return &screens;
  if (code == CMD_MOVIESTOP || code == CMD_MEDIAPLAY) return &media;
  if (code == CMD_TEXTINS || code == CMD_TEXTCLR) return &text;
  if (code == CMD_CLRHIST || code == CMD_CALLHIST || code == CMD_CLRREAD || code == CMD_ENTRYHIST) return &history;
  // Besides the listed codes, every code for which CreationKindOf answers true goes to the object
  // commands.
  if (code == CMD_GETPROP || code == CMD_SETPROP || code == CMD_OBJDEL || code == CMD_MENUCLOSE ||
      code == CMD_PROPMOTION || code == CMD_CABINETSAVE || code == CMD_CABINETLOAD || CreationKindOf(code))
    return &objects;
  return nullptr;
}

}  // namespace kest
