// The media commands: stopping a sound or a movie (at once, or with a fade-out that the
// script may wait for) and playing one again from its start. The sound and movie commands
// themselves create objects and are the object commands' (objcmds.h).
#pragma once
#include "engine/cmdfamily.h"

namespace kest {

class TMediaCommands : public TCommandFamily {
 public:
  void Begin(TCallMan& cm, TCommand& c) override;
  void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) override;
  bool IsWaiting(const TCommand& c) const override;
  bool BlocksEvents(const TCommand& c) const override;
  void SaveState(TCallMan& cm, const TCommand& c, TStream& s) const override;
  void LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) override;
};

}  // namespace kest
