// The behaviour of a family of commands, as the interpreter calls it. The control-flow
// commands are the interpreter's own; every other family (objects, the screen flip, media,
// text) lives in engine/modules and answers for its type codes here.
#pragma once
#include <cstdint>

#include "engine/page.h"

namespace kest {

class TCallMan;
class TStream;

class TCommandFamily {
 public:
  virtual ~TCommandFamily() = default;
  // Once, when the command becomes current.
  virtual void Begin(TCallMan& cm, TCommand& c) {
    (void)cm;
    (void)c;
  }
  // One pass: advance `pc` (or change `next`) to go on; leaving both as they are keeps the
  // command current, and the frame step ends there.
  virtual void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) = 0;
  // The interpreter yields while the command is current (event handlers report waiting).
  virtual bool IsWaiting(const TCommand& c) const {
    (void)c;
    return false;
  }
  // No event handler may start while the command is current.
  virtual bool BlocksEvents(const TCommand& c) const {
    (void)c;
    return false;
  }
  // The state of a begun command, for a game save or for the call stack while an event
  // handler runs. `fromSave` tells a game being loaded from a handler returning.
  virtual void SaveState(TCallMan& cm, const TCommand& c, TStream& s) const {
    (void)cm;
    (void)c;
    (void)s;
  }
  virtual void LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) {
    (void)cm;
    (void)c;
    (void)s;
    (void)fromSave;
  }
  // A begun command left behind by a full reset of the program counter completes at once.
  virtual void FinishAtOnce(TCallMan& cm, TCommand& c) {
    (void)cm;
    (void)c;
  }
};

// The family that answers for a type code; nullptr for the interpreter's own commands and
// for codes whose family is not built yet.
TCommandFamily* CommandFamily(int32_t code);

// The "kestNNN" tag that begins every saved command state.
void WriteStateTag(TStream& s, int32_t number);
// The number of a tag, or 0 with the stream rewound when none is there.
int32_t ReadStateTag(TStream& s);

}  // namespace kest
