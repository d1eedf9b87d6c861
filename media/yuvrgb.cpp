#include "media/yuvrgb.h"

#include <algorithm>

namespace kest {

namespace yuvrgb {

namespace {

// pmulhw: the high half of the signed 32-bit product.
inline int32_t MulHigh(int32_t a, int32_t b) { return (a * b) >> 16; }
inline uint32_t Clamp8(int32_t x) { return uint32_t(std::clamp(x, 0, 255)); }

}  // namespace

void RowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t l = MulHigh(int32_t(y[x]) * 8 - kLumaOffset, kLuma);
    const int32_t cu = int32_t(u[x >> 1]) * 8 - kChromaOffset, cv = int32_t(v[x >> 1]) * 8 - kChromaOffset;
    const int32_t b = l + MulHigh(cu, kBlueU);
    const int32_t g = l + (MulHigh(cu, kGreenU) + MulHigh(cv, kGreenV));
    const int32_t r = l + MulHigh(cv, kRedV);
    out[x] = 0xFF000000u | Clamp8(r) << 16 | Clamp8(g) << 8 | Clamp8(b);
  }
}

TLoop Best() {
#if defined(__x86_64__)
  static const TLoop best = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f")) return TLoop::Avx512;
    return __builtin_cpu_supports("avx2") ? TLoop::Avx2 : TLoop::Plain;
  }();
  return best;
#else
  return TLoop::Plain;
#endif
}

#if !defined(__x86_64__)
int32_t RowsAvx2(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, int32_t,
                 ptrdiff_t) {
  return 0;
}
int32_t RowsAvx512(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint32_t*, uint32_t*, int32_t,
                   ptrdiff_t) {
  return 0;
}
#endif

}  // namespace yuvrgb

namespace {

// Pictures from this size (a quarter of 640 x 480) fetch their output ahead.
constexpr int64_t kFetchPixels = 320 * 240;

}  // namespace

void YuvToBgra(const TYuvPicture& pic, uint32_t* out, ptrdiff_t outPitch, yuvrgb::TLoop widest) {
  using yuvrgb::TLoop;
  const TLoop loop = std::min(widest, yuvrgb::Best());
  // Two rows at a time: the two a chroma row serves. A large picture's output has mostly
  // left the cache since it was last written (a decoder works in between): its lines are
  // fetched for writing a few rows ahead, so that the loop does not wait for each one.
  constexpr int32_t kAheadRows = 4;
  const bool fetch = int64_t(pic.width) * pic.height >= kFetchPixels;
  for (int32_t row = 0; row < pic.height; row += 2) {
    const bool two = row + 1 < pic.height;
    const uint8_t* y0 = pic.y + row * pic.yPitch;
    const uint8_t* y1 = two ? y0 + pic.yPitch : nullptr;
    const uint8_t* u = pic.u + (row >> 1) * pic.uPitch;
    const uint8_t* v = pic.v + (row >> 1) * pic.vPitch;
    uint32_t* o0 = out + row * outPitch;
    uint32_t* o1 = two ? o0 + outPitch : nullptr;
    // Each loop stops at a whole step, an even count: the next starts on a chroma sample
    // of its own.
    const ptrdiff_t ahead = fetch && row + kAheadRows + 1 < pic.height ? kAheadRows * outPitch : 0;
    int32_t done = loop == TLoop::Avx512 ? yuvrgb::RowsAvx512(y0, y1, u, v, o0, o1, pic.width, ahead) : 0;
    if (loop >= TLoop::Avx2)
      done += yuvrgb::RowsAvx2(y0 + done, two ? y1 + done : nullptr, u + done / 2, v + done / 2, o0 + done,
                               two ? o1 + done : nullptr, pic.width - done, ahead);
    yuvrgb::RowScalar(y0 + done, u + done / 2, v + done / 2, o0 + done, pic.width - done);
    if (two) yuvrgb::RowScalar(y1 + done, u + done / 2, v + done / 2, o1 + done, pic.width - done);
  }
}

}  // namespace kest
