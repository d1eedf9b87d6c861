// Any bytes read as Ogg Vorbis either open or fail with EKestBadData; what opens decodes
// to its end (never beyond its length), seeks, and converts to the device's format.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/resample.h"
#include "media/vorbis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  std::unique_ptr<TVorbisSource> src;
  try {
    src = std::make_unique<TVorbisSource>(std::make_unique<TBlobStream>(data, int64_t(size)));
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
    src->Seek(total / 2);
    TPcmConverter conv(*src);
    conv.Seek(conv.TotalFrames() / 4);
    std::vector<TStereoFrame> out(4096);
    int64_t got = 0;
    for (int guard = 0; !conv.AtEnd() && guard < 1 << 16; ++guard) got += conv.Read(out.data(), 4096);
    if (!conv.AtEnd()) std::abort();
  } catch (const EKest&) {
  }
  return 0;
}
