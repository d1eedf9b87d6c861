// Any text as a motion listing, as authors write them: it assembles or is refused with a
// message naming the line; what assembles is a file that reads back as written, and whose
// own listing assembles to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/types.h"
#include "gfx/frms.h"
#include "gfx/frmtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMotionFile file;
  try {
    file = AssembleMotion(text);
  } catch (const EKest&) {
    return 0;
  }
  const std::vector<uint8_t> written = WriteMotionFile(file);
  TMotionFile again;
  if (!ReadMotionFile(written, again).Damage.empty()) std::abort();
  if (WriteMotionFile(again) != written) std::abort();
  try {
    if (WriteMotionFile(AssembleMotion(DisassembleMotion(file))) != written) std::abort();
  } catch (const EKest&) {
    std::abort();  // a listing always assembles
  }
  return 0;
}
