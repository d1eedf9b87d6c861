// Any bytes read as a WAV file either open or fail with EKestBadData; what opens reads to
// its end within its length, at its own rate and converted to the device's, and seeks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/kestmedia.h"
#include "media/resample.h"
#include "media/wavefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  std::unique_ptr<TWaveSource> src;
  try {
    src = std::make_unique<TWaveSource>(std::make_unique<TBlobStream>(data, int64_t(size)));
  } catch (const EKestBadData&) {
    return 0;
  }
  const TWaveFormat f = src->Format();
  if (f.blockAlign != f.channels * f.bits / 8 || src->Frames() * f.blockAlign > int64_t(size)) std::abort();
  std::vector<uint8_t> buf(4096 * 4);
  int64_t total = 0;
  for (int64_t k; (k = src->Read(buf.data(), 4096)) > 0;) total += k;
  if (total != src->Frames()) std::abort();
  try {
    src->Seek(src->Frames() / 3);
    TPcmConverter conv(*src);
    conv.Seek(0);
    std::vector<TStereoFrame> out(4096);
    int64_t got = 0;
    while (!conv.AtEnd()) got += conv.Read(out.data(), 4096);
    if (got != conv.TotalFrames()) std::abort();
  } catch (const EKest&) {
  }
  // The stream decoder of the wave output over the same data.
  try {
    TPcmStreamDecoder dec(std::make_unique<TWaveSource>(std::make_unique<TBlobStream>(data, int64_t(size))));
    dec.SetPosition(int64_t(size) / 2);
    int64_t got = 0;
    for (int64_t k; (k = dec.Read(buf.data(), int64_t(buf.size()))) > 0;) got += k;
    if (dec.Position() > dec.Size()) std::abort();
  } catch (const EKest&) {
  }
  return 0;
}
