// Movie pictures of 4:2:0 YUV (ITU-R BT.601, limited range) to 32-bit pixels of the surface
// layout (memory order B, G, R, A; alpha 255), for real-time playing.
//
// The arithmetic is 16-bit fixed point, the same as libswscale's unscaled converter on x86
// with SSSE3 (the one it takes for this conversion without SWS_ACCURATE_RND): each sample
// times 8 less its offset, multiplied by a coefficient keeping the high 16 bits, the terms
// added and saturated to 0 ... 255. Chroma is taken nearest (one sample for 2 x 2 pixels).
// So pictures look the same whichever of the two converts them; the tests hold the two to
// the same bytes. Unlike libswscale's loop, ours writes every column of any width and
// nothing past the picture. The wide loops (AVX2, AVX-512) convert 32 and 64 pixels a step,
// two rows at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kest {

struct TYuvPicture {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  ptrdiff_t yPitch = 0, uPitch = 0, vPitch = 0;  // bytes from row to row
  int32_t width = 0, height = 0;
};

namespace yuvrgb {

// The coefficients (pmulhw factors, the luma offset in eighths).
constexpr int16_t kLuma = 9539;      // 255/219 in 1/8192
constexpr int16_t kLumaOffset = 128; // 16 x 8
constexpr int16_t kChromaOffset = 1024;
constexpr int16_t kBlueU = 16525;    // 2.017 in 1/8192
constexpr int16_t kGreenU = -3209;   // -0.392
constexpr int16_t kGreenV = -6660;   // -0.813
constexpr int16_t kRedV = 13075;     // 1.596

// One row of `width` pixels, plain C++ (the reference).
void RowScalar(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int32_t width);
// The pixels at the start of two rows sharing a chroma row (`y1` and `out1` null: one
// row) that a wide loop converts (whole steps of 32 or 64); answers how many. Only after
// the processor has been asked (Best). `ahead` (pixels, 0 for none): the output lines that
// far past the two rows are fetched for writing meanwhile (the rows converted next).
int32_t RowsAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                 uint32_t* out1, int32_t width, ptrdiff_t ahead = 0);
int32_t RowsAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                   uint32_t* out1, int32_t width, ptrdiff_t ahead = 0);

enum class TLoop : uint8_t { Plain, Avx2, Avx512 };
// The widest loop this processor has.
TLoop Best();

}  // namespace yuvrgb

// The whole picture into `out` (`outPitch` pixels from row to row), with the widest loop
// the processor has, or at most `widest` (the tests run each one).
void YuvToBgra(const TYuvPicture& pic, uint32_t* out, ptrdiff_t outPitch,
               yuvrgb::TLoop widest = yuvrgb::TLoop::Avx512);

}  // namespace kest
