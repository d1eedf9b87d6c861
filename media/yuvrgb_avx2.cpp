// The wide row loop of the YUV to 32-bit conversion: 32 pixels a step, two rows at a time
// (the two rows a chroma row serves share its terms), the arithmetic of the reference lane
// for lane. As in the AVX-512 loop, even and odd pixels are worked apart (lane k holds the
// pair chroma sample k serves), the pairs are first put in the order the in-lane
// interleaving at the end needs to leave whole 8-pixel blocks (one vpermd: a pair is one
// 32-bit lane), and packuswb saturates to 0 ... 255. This file alone is compiled for AVX2
// and is entered only after the processor has been asked.
#if defined(__x86_64__)
#include <immintrin.h>

#include "media/yuvrgb.h"

namespace kest::yuvrgb {

namespace {

// Pairs 4i + 2j and 4i + 2j + 1 of the step (pixels 8i + 4j to 8i + 4j + 3, one 32-bit lane)
// go to 32-bit lane 4j + i (i < 4, j < 2): after the in-lane interleaving, 128-bit block j
// of output vector i then holds those four pixels.
inline __m256i PairOrder() { return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7); }

struct TTerms {
  __m256i b, g, r;  // chroma's share of blue, green and red, one lane per pair
};

struct TConstants {
  __m256i order = PairOrder();
  __m256i luma = _mm256_set1_epi16(kLuma), lumaOffset = _mm256_set1_epi16(kLumaOffset);
  __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
  __m256i blueU = _mm256_set1_epi16(kBlueU), greenU = _mm256_set1_epi16(kGreenU);
  __m256i greenV = _mm256_set1_epi16(kGreenV), redV = _mm256_set1_epi16(kRedV);
  __m256i lowByte = _mm256_set1_epi16(0x00FF), eights = _mm256_set1_epi16(0x07F8);
  __m256i alpha = _mm256_set1_epi8(-1);
};

inline TTerms Chroma(const TConstants& k, const uint8_t* u, const uint8_t* v) {
  auto load = [&](const uint8_t* c) {
    const __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    return _mm256_permutevar8x32_epi32(_mm256_subs_epi16(_mm256_slli_epi16(w, 3), k.chromaOffset), k.order);
  };
  const __m256i cu = load(u), cv = load(v);
  TTerms t;
  t.b = _mm256_mulhi_epi16(cu, k.blueU);
  t.g = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, k.greenU), _mm256_mulhi_epi16(cv, k.greenV));
  t.r = _mm256_mulhi_epi16(cv, k.redV);
  return t;
}

inline void Step(const TConstants& k, const TTerms& t, const uint8_t* y, uint32_t* out) {
  const __m256i yy =
      _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y)), k.order);
  const __m256i ye = _mm256_slli_epi16(_mm256_and_si256(yy, k.lowByte), 3);  // luma x 8
  const __m256i yo = _mm256_and_si256(_mm256_srli_epi16(yy, 5), k.eights);
  const __m256i le = _mm256_mulhi_epi16(_mm256_sub_epi16(ye, k.lumaOffset), k.luma);
  const __m256i lo = _mm256_mulhi_epi16(_mm256_sub_epi16(yo, k.lumaOffset), k.luma);
  // Per 128-bit block: the eight even pixels' bytes, then the eight odd ones'.
  auto channel = [&](__m256i c) { return _mm256_packus_epi16(_mm256_adds_epi16(le, c), _mm256_adds_epi16(lo, c)); };
  const __m256i b = channel(t.b), g = channel(t.g), r = channel(t.r);
  const __m256i bgEven = _mm256_unpacklo_epi8(b, g), bgOdd = _mm256_unpackhi_epi8(b, g);
  const __m256i raEven = _mm256_unpacklo_epi8(r, k.alpha), raOdd = _mm256_unpackhi_epi8(r, k.alpha);
  const __m256i even0 = _mm256_unpacklo_epi16(bgEven, raEven), even1 = _mm256_unpackhi_epi16(bgEven, raEven);
  const __m256i odd0 = _mm256_unpacklo_epi16(bgOdd, raOdd), odd1 = _mm256_unpackhi_epi16(bgOdd, raOdd);
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_unpacklo_epi32(even0, odd0));
  _mm256_storeu_si256(o + 1, _mm256_unpackhi_epi32(even0, odd0));
  _mm256_storeu_si256(o + 2, _mm256_unpacklo_epi32(even1, odd1));
  _mm256_storeu_si256(o + 3, _mm256_unpackhi_epi32(even1, odd1));
}

}  // namespace

int32_t RowsAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                 uint32_t* out1, int32_t width, ptrdiff_t ahead) {
  const TConstants k;
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    if (ahead) {
      for (int line = 0; line < 32; line += 16) {
        __builtin_prefetch(out0 + ahead + x + line, 1);
        if (out1) __builtin_prefetch(out1 + ahead + x + line, 1);
      }
    }
    const TTerms t = Chroma(k, u + x / 2, v + x / 2);
    Step(k, t, y0 + x, out0 + x);
    if (y1) Step(k, t, y1 + x, out1 + x);
  }
  return x;
}

}  // namespace kest::yuvrgb
#endif
