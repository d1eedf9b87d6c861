// The widest row loop of the YUV to 32-bit conversion: 64 pixels a step with AVX-512BW, two
// rows at a time (the two rows a chroma row serves share its terms). The arithmetic is the
// reference's lane for lane; the loop is bound by its shuffles, so they are kept few:
//
// - Lane k (16 bits) of a luma load holds pixels 2k and 2k+1, the pair chroma sample k
//   serves; even and odd pixels are worked apart, each pair in one lane.
// - The pairs are first put in the order in which the in-lane interleaving at the end
//   leaves whole 16-pixel blocks (one vpermw each), so that no transposition of 128-bit
//   blocks is needed before the stores.
// - packuswb saturates to 0 ... 255, as the reference clamps.
//
// This file alone is compiled for AVX-512 (and PREFETCHW, which every such processor has) and
// is entered only after the processor has been asked.
#if defined(__x86_64__)
#include <immintrin.h>

#include "media/yuvrgb.h"

namespace kest::yuvrgb {

namespace {

// Pair p of the step (pixels 2p, 2p+1) goes to lane 8j + 2i + t when p = 8i + 2j + t
// (i, j < 4, t < 2): after the in-lane interleaving, 128-bit block j of output vector i
// then holds pixels 16i + 4j to 16i + 4j + 3. The order is its own inverse.
inline __m512i PairOrder() {
  alignas(64) uint16_t idx[32];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int t = 0; t < 2; ++t) idx[8 * j + 2 * i + t] = uint16_t(8 * i + 2 * j + t);
  return _mm512_load_si512(idx);
}

// unpack{lo,hi}_epi32 through their all-lanes mask forms (the plain ones trip GCC 12's
// "may be used uninitialized" on their undefined pass-through).
inline __m512i Low32(__m512i a, __m512i b) { return _mm512_maskz_unpacklo_epi32(0xFFFF, a, b); }
inline __m512i High32(__m512i a, __m512i b) { return _mm512_maskz_unpackhi_epi32(0xFFFF, a, b); }

struct TTerms {
  __m512i b, g, r;  // chroma's share of blue, green and red, one lane per pair
};

struct TConstants {
  __m512i order = PairOrder();
  __m512i luma = _mm512_set1_epi16(kLuma), lumaOffset = _mm512_set1_epi16(kLumaOffset);
  __m512i chromaOffset = _mm512_set1_epi16(kChromaOffset);
  __m512i blueU = _mm512_set1_epi16(kBlueU), greenU = _mm512_set1_epi16(kGreenU);
  __m512i greenV = _mm512_set1_epi16(kGreenV), redV = _mm512_set1_epi16(kRedV);
  __m512i lowByte = _mm512_set1_epi16(0x00FF), eights = _mm512_set1_epi16(0x07F8);
  __m512i alpha = _mm512_set1_epi8(-1);
};

inline TTerms Chroma(const TConstants& k, const uint8_t* u, const uint8_t* v) {
  auto load = [&](const uint8_t* c) {
    const __m512i w = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)));
    return _mm512_permutexvar_epi16(k.order, _mm512_subs_epi16(_mm512_slli_epi16(w, 3), k.chromaOffset));
  };
  const __m512i cu = load(u), cv = load(v);
  TTerms t;
  t.b = _mm512_mulhi_epi16(cu, k.blueU);
  t.g = _mm512_adds_epi16(_mm512_mulhi_epi16(cu, k.greenU), _mm512_mulhi_epi16(cv, k.greenV));
  t.r = _mm512_mulhi_epi16(cv, k.redV);
  return t;
}

inline void Step(const TConstants& k, const TTerms& t, const uint8_t* y, uint32_t* out) {
  const __m512i yy = _mm512_permutexvar_epi16(k.order, _mm512_loadu_si512(y));
  const __m512i ye = _mm512_slli_epi16(_mm512_and_si512(yy, k.lowByte), 3);  // luma x 8
  const __m512i yo = _mm512_and_si512(_mm512_srli_epi16(yy, 5), k.eights);
  const __m512i le = _mm512_mulhi_epi16(_mm512_sub_epi16(ye, k.lumaOffset), k.luma);
  const __m512i lo = _mm512_mulhi_epi16(_mm512_sub_epi16(yo, k.lumaOffset), k.luma);
  // Per 128-bit block: the eight even pixels' bytes, then the eight odd ones'.
  auto channel = [&](__m512i c) { return _mm512_packus_epi16(_mm512_adds_epi16(le, c), _mm512_adds_epi16(lo, c)); };
  const __m512i b = channel(t.b), g = channel(t.g), r = channel(t.r);
  const __m512i bgEven = _mm512_unpacklo_epi8(b, g), bgOdd = _mm512_unpackhi_epi8(b, g);
  const __m512i raEven = _mm512_unpacklo_epi8(r, k.alpha), raOdd = _mm512_unpackhi_epi8(r, k.alpha);
  const __m512i even0 = _mm512_unpacklo_epi16(bgEven, raEven), even1 = _mm512_unpackhi_epi16(bgEven, raEven);
  const __m512i odd0 = _mm512_unpacklo_epi16(bgOdd, raOdd), odd1 = _mm512_unpackhi_epi16(bgOdd, raOdd);
  _mm512_storeu_si512(out, Low32(even0, odd0));
  _mm512_storeu_si512(out + 16, High32(even0, odd0));
  _mm512_storeu_si512(out + 32, Low32(even1, odd1));
  _mm512_storeu_si512(out + 48, High32(even1, odd1));
}

}  // namespace

int32_t RowsAvx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint32_t* out0,
                   uint32_t* out1, int32_t width, ptrdiff_t ahead) {
  const TConstants k;
  int32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    if (ahead) {
      for (int line = 0; line < 64; line += 16) {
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
