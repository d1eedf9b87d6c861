// Any bytes read as a movie, through the library's stream call-backs as the player gives
// them: either no movie opens, or one opens whose pictures have its size, whose position
// stays within its length, and which, when it gives a short length, reaches its end (or
// loops) within a bounded number of frame steps, decoding on the calling thread; the same
// bytes read as a sound of the mixer read to their length. The seeds are small movies of
// our movie writer (media/moviewriter.h): 64 x 48, three pictures, MPEG-1 + MP2 in MPEG,
// MPEG-4 + MP2 in AVI, WMV2 + WMA2 in ASF, and MS ADPCM in WAV.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/types.h"
#include "media/bus.h"
#include "media/kest_streams.h"
#include "media/movie.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kest;
  const TKestStreamCallbacks cb = TKestStreams::Callbacks();
  const TKestStreamHandle h = TKestStreams::Open(std::make_unique<TBlobStream>(data, int64_t(size)));
  TVirtualClock clock;
  TAudioBus bus;
  try {
    TMoviePlayer m(std::make_unique<TCallbackStream>(cb, h), clock, &bus, false);
    m.Play();
    std::vector<int32_t> acc(2 * 1024);
    for (int step = 0; step < 300 && !m.IsEnd(); ++step) {
      clock.Advance(40);
      m.Tick();
      m.Prepare(1764);
      m.MixInto(acc.data(), 1024);
      if (m.Position() < 0 || m.Position() > m.Length()) std::abort();
      if (const TMovieFrame* f = m.Current())
        if (f->width != m.Width() || f->height != m.Height() ||
            f->pixels.size() != size_t(f->width) * size_t(f->height))
          std::abort();
      if (step == 5) m.SetPosition(m.Length() / 2);
    }
    // A movie that declares an absurd length may still be playing; a short one has ended.
    // One that gives no length (0 until its data ends) lasts as long as its data: the gaps
    // in its pictures' and its sound's times are bounded, so several seconds of sound and
    // pictures can come from a few kilobytes.
    if (!m.IsEnd() && m.Length() > 0 && m.Length() < 5000) std::abort();
  } catch (const EKestBadData&) {
  }
  TKestStreams::Close(h);
  try {
    TFfAudioSource src(std::make_unique<TBlobStream>(data, int64_t(size)));
    if (src.Frames() < 88200 * 4) {
      std::vector<TStereoFrame> buf(4096);
      int64_t total = 0;
      for (int64_t k; (k = src.Read(buf.data(), 4096)) > 0;) total += k;
      if (total != src.Frames()) std::abort();
      src.Seek(src.Frames() / 3);
      if (src.Position() != src.Frames() / 3) std::abort();
    }
  } catch (const EKestBadData&) {
  }
  return 0;
}
