// The screen flip: the back screen, on which the script has built the next picture, takes
// the place of the shown one, through a transition that runs over several frames. With a
// carry mode the flip first keeps a snapshot of the shown picture on top and moves the
// shown objects to the back screen, so they stay on the page.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cmdfamily.h"
#include "objects/litems.h"

namespace kest {

class TScreenCommands : public TCommandFamily {
 public:
  void Begin(TCallMan& cm, TCommand& c) override;
  void Execute(TCallMan& cm, TCommand& c, TPage*& next, int32_t& pc) override;
  bool IsWaiting(const TCommand& c) const override;
  bool BlocksEvents(const TCommand& c) const override;
  void SaveState(TCallMan& cm, const TCommand& c, TStream& s) const override;
  void LoadState(TCallMan& cm, TCommand& c, TStream& s, bool fromSave) override;
  void FinishAtOnce(TCallMan& cm, TCommand& c) override;
};

// The lines of a list text (CR LF, LF or CR between them; a last line break ends the last
// line, it does not begin an empty one).
std::vector<std::string> SplitLines(const std::string& text);

// Whether the flip carries a child of the shown screen over to the back screen: carry mode
// 0 carries every name on no line, 1 every name on a line, other modes nothing.
bool FlipCarries(int32_t mode, const std::string& name, const std::vector<std::string>& lines);

// Takes the flip snapshot: the shown picture, with what is pending drawn first, in a still
// picture named "\x01\x01" on top of the shown screen that the mouse passes through.
TKestControl* MakeFlipSnapshot(TKestBaseList& owner);

}  // namespace kest
