// The wide row loop of the YUV to 32-bit conversion: 32 pixels a step, the arithmetic of
// the reference lane for lane. Even and odd pixels are worked apart (the two share their
// chroma sample), so that the only shuffles left are the final interleaving. This file
// alone is compiled for AVX2 and is entered only after the processor has been asked.
#if defined(__x86_64__)
#include <immintrin.h>

#include "media/yuvrgb.h"

namespace kest::yuvrgb {

int32_t RowAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int32_t width) {
  const __m256i luma = _mm256_set1_epi16(kLuma), lumaOffset = _mm256_set1_epi16(kLumaOffset);
  const __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
  const __m256i blueU = _mm256_set1_epi16(kBlueU), greenU = _mm256_set1_epi16(kGreenU);
  const __m256i greenV = _mm256_set1_epi16(kGreenV), redV = _mm256_set1_epi16(kRedV);
  const __m256i lowByte = _mm256_set1_epi16(0x00FF), eights = _mm256_set1_epi16(0x07F8);
  const __m256i zero = _mm256_setzero_si256(), alpha = _mm256_set1_epi8(-1);
  // packuswb's saturation, on 16-bit lanes.
  auto clamp = [&](__m256i a) { return _mm256_min_epi16(_mm256_max_epi16(a, zero), lowByte); };
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    // Lane k (16 bits) holds pixels 2k and 2k+1 of the step (k < 8 in the low half).
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i ye = _mm256_slli_epi16(_mm256_and_si256(yy, lowByte), 3);  // luma x 8
    const __m256i yo = _mm256_and_si256(_mm256_srli_epi16(yy, 5), eights);
    const __m256i le = _mm256_mulhi_epi16(_mm256_sub_epi16(ye, lumaOffset), luma);
    const __m256i lo = _mm256_mulhi_epi16(_mm256_sub_epi16(yo, lumaOffset), luma);
    // Chroma sample k in lane k.
    const __m256i cu = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 3),
        chromaOffset);
    const __m256i cv = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 3),
        chromaOffset);
    const __m256i tb = _mm256_mulhi_epi16(cu, blueU);
    const __m256i tg = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, greenU), _mm256_mulhi_epi16(cv, greenV));
    const __m256i tr = _mm256_mulhi_epi16(cv, redV);
    // Each channel as bytes in pixel order (0-15 | 16-31).
    auto channel = [&](__m256i t) {
      return _mm256_or_si256(clamp(_mm256_adds_epi16(le, t)), _mm256_slli_epi16(clamp(_mm256_adds_epi16(lo, t)), 8));
    };
    const __m256i b = channel(tb), g = channel(tg), r = channel(tr);
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);  // 0-7|16-23, 8-15|24-31
    const __m256i raLo = _mm256_unpacklo_epi8(r, alpha), raHi = _mm256_unpackhi_epi8(r, alpha);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLo, raLo), p1 = _mm256_unpackhi_epi16(bgLo, raLo);  // 0-3|16-19, 4-7|20-23
    const __m256i p2 = _mm256_unpacklo_epi16(bgHi, raHi), p3 = _mm256_unpackhi_epi16(bgHi, raHi);  // 8-11|24-27, 12-15|28-31
    auto* o = reinterpret_cast<__m128i*>(out + x);
    _mm_storeu_si128(o, _mm256_castsi256_si128(p0));
    _mm_storeu_si128(o + 1, _mm256_castsi256_si128(p1));
    _mm_storeu_si128(o + 2, _mm256_castsi256_si128(p2));
    _mm_storeu_si128(o + 3, _mm256_castsi256_si128(p3));
    _mm_storeu_si128(o + 4, _mm256_extracti128_si256(p0, 1));
    _mm_storeu_si128(o + 5, _mm256_extracti128_si256(p1, 1));
    _mm_storeu_si128(o + 6, _mm256_extracti128_si256(p2, 1));
    _mm_storeu_si128(o + 7, _mm256_extracti128_si256(p3, 1));
  }
  return x;
}

}  // namespace kest::yuvrgb
#endif
