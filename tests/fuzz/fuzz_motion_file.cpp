// Any bytes read as a motion file either read (perhaps only their first tracks) or raise
// the version's error; what reads is written back and read again to the same file, its
// listing assembles to the same bytes, and a film of it links its tracks (no cycle of
// continued tracks) and ticks through its whole time as the motion of no control.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/types.h"
#include "gfx/frms.h"
#include "gfx/frmtext.h"
#include "objects/films.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  const std::vector<uint8_t> bytes(data, data + size);
  TMotionFile file;
  TMotionReadResult r;
  try {
    r = ReadMotionFile(bytes, file);
  } catch (const EKest&) {
    return 0;
  }
  if (!r.IsMotion) return 0;
  const std::vector<uint8_t> written = WriteMotionFile(file);
  TMotionFile again;
  if (!ReadMotionFile(written, again).Damage.empty()) std::abort();
  if (WriteMotionFile(again) != written) std::abort();
  try {
    if (WriteMotionFile(AssembleMotion(DisassembleMotion(file))) != written) std::abort();
  } catch (const EKest&) {
    std::abort();  // a listing always assembles
  }
  TFilmManager film(nullptr);
  film.IsMotion = true;
  film.LoadFromBytes(bytes, "fuzz\\a.kmt");
  for (int32_t i = 0; i < film.TrackCount(); ++i) {
    // Walking back along the predecessors ends within the tracks.
    int32_t steps = 0;
    for (TCustomFrameList* t = film.Track(i); t; t = t->Predecessor())
      if (++steps > film.TrackCount()) std::abort();
  }
  const int64_t end = film.EndTime();
  for (int64_t t : {int64_t(0), int64_t(1), end / 3, end / 2, end - 1, end, end + 1}) {
    const int32_t at = int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
    film.Tick(at);
    (void)film.ScreenParity(at);
  }
  return 0;
}
