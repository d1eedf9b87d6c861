// The wide row loop of the YUV to 32-bit conversion: 32 pixels a step, the arithmetic of
// the reference lane for lane. This file alone is compiled for AVX2 and is entered only
// after the processor has been asked.
#if defined(__x86_64__)
#include <immintrin.h>

#include "media/yuvrgb.h"

namespace kest::yuvrgb {

int32_t RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int32_t width) {
  const __m256i luma = _mm256_set1_epi16(kLuma), lumaOffset = _mm256_set1_epi16(kLumaOffset);
  const __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
  const __m256i blueU = _mm256_set1_epi16(kBlueU), greenU = _mm256_set1_epi16(kGreenU);
  const __m256i greenV = _mm256_set1_epi16(kGreenV), redV = _mm256_set1_epi16(kRedV);
  const __m256i alpha = _mm256_set1_epi8(-1);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // Luma of pixels 0-15 and 16-31, 16 bits a lane.
    const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m256i y1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16)));
    const __m256i l0 = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(y0, 3), lumaOffset), luma);
    const __m256i l1 = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(y1, 3), lumaOffset), luma);
    // The 16 chroma samples of the step, their quarters ordered 0, 2, 1, 3 so that
    // doubling each lane within the halves gives pixels 0-15, then 16-31.
    __m256i cu = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
    __m256i cv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
    cu = _mm256_permute4x64_epi64(_mm256_subs_epi16(_mm256_slli_epi16(cu, 3), chromaOffset), 0xD8);
    cv = _mm256_permute4x64_epi64(_mm256_subs_epi16(_mm256_slli_epi16(cv, 3), chromaOffset), 0xD8);
    const __m256i tb = _mm256_mulhi_epi16(cu, blueU);
    const __m256i tg = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, greenU), _mm256_mulhi_epi16(cv, greenV));
    const __m256i tr = _mm256_mulhi_epi16(cv, redV);
    // Saturated to bytes; packing interleaves the halves (0-7, 16-23 | 8-15, 24-31).
    const __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(l0, _mm256_unpacklo_epi16(tb, tb)),
                                          _mm256_adds_epi16(l1, _mm256_unpackhi_epi16(tb, tb)));
    const __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(l0, _mm256_unpacklo_epi16(tg, tg)),
                                          _mm256_adds_epi16(l1, _mm256_unpackhi_epi16(tg, tg)));
    const __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(l0, _mm256_unpacklo_epi16(tr, tr)),
                                          _mm256_adds_epi16(l1, _mm256_unpackhi_epi16(tr, tr)));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);  // 0-7|8-15, 16-23|24-31
    const __m256i raLo = _mm256_unpacklo_epi8(r, alpha), raHi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo), p1 = _mm256_unpackhi_epi16(bgLo, raLo);  // 0-3|8-11, 4-7|12-15
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi), p3 = _mm256_unpackhi_epi16(bgHi, raHi);
    auto* o = reinterpret_cast<__m256i*>(out + x);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  return x;
}

}  // namespace kest::yuvrgb
#endif
