// The widest row loop of the YUV to 32-bit conversion: 64 pixels a step with AVX-512BW, the
// same lanes as the AVX2 loop, four 128-bit blocks at a time. This file alone is compiled
// for AVX-512 and is entered only after the processor has been asked.
#if defined(__x86_64__)
#include <immintrin.h>

#include "media/yuvrgb.h"

namespace kest::yuvrgb {

namespace {

// _mm512_shuffle_i64x2 through its all-lanes mask form (the plain one trips GCC 12's
// "may be used uninitialized" on its undefined pass-through).
template <int Order>
inline __m512i Blocks(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i64x2(0xFF, a, b, Order);
}

}  // namespace

int32_t RowAvx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int32_t width) {
  const __m512i luma = _mm512_set1_epi16(kLuma), lumaOffset = _mm512_set1_epi16(kLumaOffset);
  const __m512i chromaOffset = _mm512_set1_epi16(kChromaOffset);
  const __m512i blueU = _mm512_set1_epi16(kBlueU), greenU = _mm512_set1_epi16(kGreenU);
  const __m512i greenV = _mm512_set1_epi16(kGreenV), redV = _mm512_set1_epi16(kRedV);
  const __m512i lowByte = _mm512_set1_epi16(0x00FF), eights = _mm512_set1_epi16(0x07F8);
  const __m512i zero = _mm512_setzero_si512(), alpha = _mm512_set1_epi8(-1);
  auto clamp = [&](__m512i a) { return _mm512_min_epi16(_mm512_max_epi16(a, zero), lowByte); };
  int32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    // Lane k (16 bits) holds pixels 2k and 2k+1; block i (128 bits) pixels 16i to 16i+15.
    const __m512i yy = _mm512_loadu_si512(y + x);
    const __m512i ye = _mm512_slli_epi16(_mm512_and_si512(yy, lowByte), 3);
    const __m512i yo = _mm512_and_si512(_mm512_srli_epi16(yy, 5), eights);
    const __m512i le = _mm512_mulhi_epi16(_mm512_sub_epi16(ye, lumaOffset), luma);
    const __m512i lo = _mm512_mulhi_epi16(_mm512_sub_epi16(yo, lumaOffset), luma);
    const __m512i cu = _mm512_subs_epi16(
        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x / 2))), 3),
        chromaOffset);
    const __m512i cv = _mm512_subs_epi16(
        _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x / 2))), 3),
        chromaOffset);
    const __m512i tb = _mm512_mulhi_epi16(cu, blueU);
    const __m512i tg = _mm512_adds_epi16(_mm512_mulhi_epi16(cu, greenU), _mm512_mulhi_epi16(cv, greenV));
    const __m512i tr = _mm512_mulhi_epi16(cv, redV);
    auto channel = [&](__m512i t) {
      return _mm512_or_si512(clamp(_mm512_adds_epi16(le, t)), _mm512_slli_epi16(clamp(_mm512_adds_epi16(lo, t)), 8));
    };
    const __m512i b = channel(tb), g = channel(tg), r = channel(tr);
    const __m512i bgLo = _mm512_unpacklo_epi8(b, g), bgHi = _mm512_unpackhi_epi8(b, g);
    const __m512i raLo = _mm512_unpacklo_epi8(r, alpha), raHi = _mm512_unpackhi_epi8(r, alpha);
    // Block i of p0 ... p3: pixels 16i to 16i+3, +4 to +7, +8 to +11, +12 to +15.
    const __m512i p0 = _mm512_unpacklo_epi16(bgLo, raLo), p1 = _mm512_unpackhi_epi16(bgLo, raLo);
    const __m512i p2 = _mm512_unpacklo_epi16(bgHi, raHi), p3 = _mm512_unpackhi_epi16(bgHi, raHi);
    // Transposed so that output j holds block j of p0 ... p3.
    const __m512i t0 = Blocks<_MM_SHUFFLE(1, 0, 1, 0)>(p0, p1);
    const __m512i t1 = Blocks<_MM_SHUFFLE(1, 0, 1, 0)>(p2, p3);
    const __m512i t2 = Blocks<_MM_SHUFFLE(3, 2, 3, 2)>(p0, p1);
    const __m512i t3 = Blocks<_MM_SHUFFLE(3, 2, 3, 2)>(p2, p3);
    uint32_t* o = out + x;
    _mm512_storeu_si512(o, Blocks<_MM_SHUFFLE(2, 0, 2, 0)>(t0, t1));
    _mm512_storeu_si512(o + 16, Blocks<_MM_SHUFFLE(3, 1, 3, 1)>(t0, t1));
    _mm512_storeu_si512(o + 32, Blocks<_MM_SHUFFLE(2, 0, 2, 0)>(t2, t3));
    _mm512_storeu_si512(o + 48, Blocks<_MM_SHUFFLE(3, 1, 3, 1)>(t2, t3));
  }
  return x;
}

}  // namespace kest::yuvrgb
#endif
