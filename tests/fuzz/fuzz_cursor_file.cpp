// Any bytes read as a cursor, icon or animated cursor either load within the size limit or
// are refused; a loaded cursor's hot spot lies inside it.
#include <cstdint>
#include <cstdlib>

#include "platform/cursor_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kest::TCursorImage c;
  if (kest::ReadCursorFile(data, size, c)) {
    if (c.width < 1 || c.height < 1 || c.width > kest::kMaxCursorSide || c.height > kest::kMaxCursorSide ||
        c.pixels.size() != size_t(c.width) * size_t(c.height) || c.hotX < 0 || c.hotX >= c.width || c.hotY < 0 ||
        c.hotY >= c.height)
      std::abort();
  }
  return 0;
}
