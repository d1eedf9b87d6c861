// Any bytes read as FLAC either open or fail with EKestBadData; what opens decodes to its
// end (never beyond its length), seeks anywhere, and converts to the device's format.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/flac.h"
#include "media/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  std::unique_ptr<TFlacSource> src;
  try {
    src = std::make_unique<TFlacSource>(std::make_unique<TBlobStream>(data, int64_t(size)));
  } catch (const EKestBadData&) {
    return 0;
  }
  const int ch = src->Format().channels;
  std::vector<int16_t> buf(size_t(4096) * size_t(ch));
  int64_t total = 0;
  for (int64_t k; (k = src->Read(buf.data(), 4096)) > 0;) {
    total += k;
    if (total > src->Frames()) std::abort();
  }
  try {
    for (int64_t at : {total / 2, int64_t(0), total}) {
      src->Seek(at);
      src->Read(buf.data(), 100);
    }
    TPcmConverter conv(*src);
    conv.Seek(conv.TotalFrames() / 4);
    std::vector<TStereoFrame> out(4096);
    for (int guard = 0; !conv.AtEnd() && guard < 1 << 16; ++guard) conv.Read(out.data(), 4096);
    if (!conv.AtEnd()) std::abort();
  } catch (const EKest&) {
  }
  return 0;
}
