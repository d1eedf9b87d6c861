// The interpreter's part of a game save from untrusted bytes, over a page whose commands
// keep a state (a screen flip, a wait): loading either succeeds or raises a clean error,
// and a loaded script then runs some frames without hanging or touching freed objects.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/callman.h"
#include "objects/litems.h"
#include "script/paramcoll.h"
#include "tests/engine/script_env.h"
#include "vfs/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  static const std::vector<uint8_t> kMain =
      test::PageBytes("Flip {1} {150} {} {0} [ {\"a\"} ] {1} {} {} {} {1}\nWait {} {30} {1}\nCalc {x = 1}\n");
  TParamCollection vars;
  vars.SetItemName(vars.AddItem(PT_INT), "x");
  TSysFuncMan funcs(vars);
  test::Host host;
  host.files["main.ksb"] = kMain;
  TKestBaseList objects;
  objects.SetWidth(16);
  objects.SetHeight(8);
  auto* a = objects.Create<TKestCabinet>();
  a->SetName("a");
  a->SetParent(objects.ActiveScreen());
  TTimerList queue;
  TCallMan cm(funcs, host, &queue, &objects.Senders());
  cm.Objects = &objects;
  cm.MaxPassesPerStep = 1000;
  TMemoryStream m;
  m.Assign(std::vector<uint8_t>(data, data + size));
  m.SetPosition(0);
  // The tools' reading of the same bytes, without the title's pages.
  try {
    (void)ReadSavedInterpreter(m, 140);
  } catch (const EKest&) {
  }
  m.SetPosition(0);
  try {
    cm.LoadState(m, 140);
  } catch (const EKest&) {
    return 0;
  }
  for (int i = 0; i < 16; ++i) {
    host.clock += 15;
    cm.Step();
    objects.Update();
    objects.Draw();
    objects.ClearDirty();
  }
  return 0;
}
