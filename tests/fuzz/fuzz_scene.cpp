// Saved scenes (the owner list with both screens, components, events and focus): any bytes
// either load or raise a bad-data or read error; whatever loaded saves again, loads again
// to the same bytes, draws, and is destroyed without leaks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "objects/litems.h"
#include "vfs/streams.h"

using namespace kest;

namespace {
std::vector<uint8_t> Save(const TKestBaseList& list) {
  TMemoryStream m;
  list.SaveToStream(m);
  return m.Bytes();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t version = kMinObjectStreamVersion + data[0] % (kObjectStreamVersion - kMinObjectStreamVersion + 1);
  TKestBaseList list;
  TMemoryStream in{std::vector<uint8_t>(data + 1, data + size)};
  try {
    list.LoadFromStream(in, version);
  } catch (const EKest&) {
    return 0;
  }
  list.Draw();
  list.Present();
  std::vector<uint8_t> once = Save(list);
  TKestBaseList again;
  TMemoryStream in2{once};
  again.LoadFromStream(in2, kObjectStreamVersion);
  if (Save(again) != once) std::abort();
  return 0;
}
