// The text commands: the text command (20) puts a text command's text into a message window
// (recorded in the history and the read marks when it asks to be) and, with its wait, holds
// the script until the window's text is done; the text-clear command (28) empties a window.
#pragma once
#include <cstdint>

#include "engine/cmdfamily.h"

namespace kest {

class TTextCommands : public TCommandFamily {
 public:
  void Begin(TCallMan& cm, TCommand& c) override;
  void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) override;
  bool IsWaiting(const TCommand& c) const override;
  bool BlocksEvents(const TCommand& c) const override;
  void SaveState(TCallMan& cm, const TCommand& c, TStream& s) const override;
  void LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) override;
};

}  // namespace kest
