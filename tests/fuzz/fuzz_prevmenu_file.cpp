// Any bytes read as a preview-menu file: the reader either refuses the file with its
// message or keeps complete items within the cap, never more than the data can hold; what
// it read is written at the same version and read back unchanged.
#include <cstdint>
#include <cstdlib>

#include "common/types.h"
#include "objects/contsels.h"
#include "vfs/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  TContSelList l;
  try {
    l.Load(std::vector<uint8_t>(data, data + size));
  } catch (const EKest&) {
    return 0;
  }
  if (l.Buttons.size() > size_t(kMaxPrevMenuItems) || l.Buttons.size() > size / 41 + 1) std::abort();
  TMemoryStream out;
  l.Save(out);
  TContSelList back;
  back.Load(out.TakeBytes());
  if (back.Damaged || back.Version != l.Version || back.Width != l.Width || back.Height != l.Height ||
      back.Buttons.size() != l.Buttons.size())
    std::abort();
  for (size_t i = 0; i < l.Buttons.size(); ++i) {
    const TContSelButton &a = l.Buttons[i], &b = back.Buttons[i];
    if (a.Name != b.Name || a.X != b.X || a.Y != b.Y || a.CaptureMask != b.CaptureMask || a.Cursor != b.Cursor ||
        a.Group != b.Group || a.OverlayX != b.OverlayX || a.OverlayY != b.OverlayY)
      std::abort();
    for (int32_t r = 0; r < PM_ROLECOUNT; ++r)
      if (a.Files[r] != b.Files[r]) std::abort();
  }
  return 0;
}
