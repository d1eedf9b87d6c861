// The drawing surface at screen sizes, 32 bits: Mpixel/s (items per second) of the hot
// blits, against memcpy of the same bytes and against pixman's OVER and ADD.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gfx/dibx.h"
#include <pixman.h>

namespace {

using kest::TDIBX;
using kest::TRect;

// A picture with smooth colours, a sprite mask (opaque disc, ramped edge, clear corners) and
// a keyed copy of the picture with the same shape.
struct TScene {
  int32_t w, h;
  TDIBX dst, src, mask, keyed, small;
  TScene(int32_t W, int32_t H)
      : w(W), h(H), dst(W, H, 32), src(W, H, 32), mask(W, H, 8), keyed(W, H, 32), small(W * 2 / 3, H * 2 / 3, 32) {
    std::mt19937 rng(5);
    const double cx = W / 2.0, cy = H / 2.0, r = std::min(W, H) * 0.45;
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // Red rises across the width and green down the height, with random blue; at x = 400 of
        // 800, red is 400 * 255 / 800 = 127.
        const uint32_t p = (uint32_t(x * 255 / W) << 16) | (uint32_t(y * 255 / H) << 8) | (rng() & 0xFF);
        src.SetPixel(x, y, p);
        dst.SetPixel(x, y, (rng() & 0x00FFFFFF));
        const double d = std::hypot(x - cx, y - cy);
        // The mask ramps from opaque to clear over 8 pixels at the disc edge; at 800 x 600, r is
        // 270, so m is 1 up to a distance of 262 and 0 from 270 on, which leaves the corners
        // clear.
        const double m = std::clamp((r - d) / 8.0, 0.0, 1.0);
        mask.SetPixel(x, y, uint32_t(m * 255));
        // The keyed copy keeps the picture where the mask is over half, so inside a distance of r
        // - 4, and fills the rest with the key colour set just below.
        keyed.SetPixel(x, y, m > 0.5 ? p : 0x00FF00FF);
      }
    keyed.TransparentColor = 0x00FF00FF;
    // The small picture is two thirds of the screen (533 x 400 at 800 x 600), drawn once here, so
    // Stretch and StretchAlpha scale it back up by about 1.5.
    small.StretchDraw(small.BoundsRect(), src.BoundsRect(), src, 255, false);
  }
};

// Only the width picks the scene: 800 gives the 800 x 600 one, any other width the 1280 x 720 one.
// Both are built on the first call and shared by every benchmark, so dst carries over whatever
// earlier runs drew.
TScene& Scene(int32_t w, int32_t) {
  static TScene a(800, 600), b(1280, 720);
  return w == 800 ? a : b;
}

template <class Fn>
void Run(benchmark::State& st, int32_t w, int32_t h, Fn fn, kest::TSimdLevel level = kest::BestSimdLevel()) {
  TScene& s = Scene(w, h);
  // The SIMD level is global, so it is set to the requested level for the timed loop and put back
  // to the best one afterwards, so the next benchmark starts from the default.
  kest::SetSimdLevel(level);
  for (auto _ : st) {
    fn(s);
    // Keeping the destination bits observed and memory clobbered stops the compiler from dropping
    // the blit as a dead store.
    benchmark::DoNotOptimize(s.dst.Image().Bits());
    benchmark::ClobberMemory();
  }
  kest::SetSimdLevel(kest::BestSimdLevel());
  // Items are pixels, so items per second reads as Mpixel/s; bytes count 4 per pixel for the
  // 32-bit destination, whatever the blit reads.
  st.SetItemsProcessed(int64_t(st.iterations()) * w * h);
  st.SetBytesProcessed(int64_t(st.iterations()) * w * h * 4);
}

// Both surfaces share size and depth, so dst's byte size covers the whole source as well.
void Memcpy(TScene& s) { std::memcpy(s.dst.Image().Bits(), s.src.Image().Bits(), s.dst.Image().ByteSize()); }
void Copy(TScene& s) { s.dst.Draw(0, 0, s.src.BoundsRect(), s.src, false); }
// Differs from Copy only in the last argument, here on a picture whose cut-out is painted in the
// transparent colour.
void Keyed(TScene& s) { s.dst.Draw(0, 0, s.keyed.BoundsRect(), s.keyed, true); }
void Alpha(TScene& s) { s.dst.DrawAlpha(0, 0, s.src.BoundsRect(), s.src, 128, false); }
void Mask(TScene& s) { s.dst.DrawMask(0, 0, s.src.BoundsRect(), s.src, s.mask); }
void MaskAlpha(TScene& s) { s.dst.DrawMaskAlpha(0, 0, s.src.BoundsRect(), s.src, s.mask, 160); }
void Add(TScene& s) { s.dst.DrawAdd(0, 0, s.src.BoundsRect(), s.src, 96); }
void FillAlpha(TScene& s) { s.dst.FillRectAlpha(s.dst.BoundsRect(), 0x00336699, 100); }
void Stretch(TScene& s) { s.dst.StretchDraw(s.dst.BoundsRect(), s.small.BoundsRect(), s.small, 255, false); }
void StretchAlpha(TScene& s) { s.dst.StretchDraw(s.dst.BoundsRect(), s.small.BoundsRect(), s.small, 128, false); }
void Rotate(TScene& s) {
  // 21/256 of a turn is 29.5 degrees; zoom 80 % keeps the turned picture about screen size.
  s.dst.DrawRotate(s.w / 2, s.h / 2, s.src.BoundsRect(), s.src, 21, s.w / 2, s.h / 2, 205, 205, 255, false);
}

// __VA_OPT__ adds the comma only when a SIMD level is given, so without one Run keeps its default;
// a level gives a name such as Blit800x600/alpha_scalar.
#define KEST_BLIT(W, H, NAME, FN, ...)                                                   \
  BENCHMARK_CAPTURE(Run, NAME, W, H, FN __VA_OPT__(, ) __VA_ARGS__)                      \
      ->Name("Blit" #W "x" #H "/" #NAME)                                                 \
      ->Unit(benchmark::kMicrosecond);

// Each size registers the same thirteen blits, with the memcpy first as the floor to read the
// others against.
#define KEST_SIZE(W, H)                                                                  \
  KEST_BLIT(W, H, baseline_memcpy, Memcpy)                                               \
  KEST_BLIT(W, H, copy, Copy)                                                            \
  KEST_BLIT(W, H, keyed_copy, Keyed)                                                     \
  KEST_BLIT(W, H, alpha, Alpha)                                                          \
  KEST_BLIT(W, H, alpha_scalar, Alpha, kest::TSimdLevel::Scalar)                         \
  KEST_BLIT(W, H, mask, Mask)                                                            \
  KEST_BLIT(W, H, mask_scalar, Mask, kest::TSimdLevel::Scalar)                           \
  KEST_BLIT(W, H, mask_alpha, MaskAlpha)                                                 \
  KEST_BLIT(W, H, add, Add)                                                              \
  KEST_BLIT(W, H, fill_alpha, FillAlpha)                                                 \
  KEST_BLIT(W, H, stretch_1_5x, Stretch)                                                 \
  KEST_BLIT(W, H, stretch_1_5x_alpha, StretchAlpha)                                      \
  KEST_BLIT(W, H, rotate_30deg, Rotate)

KEST_SIZE(800, 600)
KEST_SIZE(1280, 720)

// pixman on the same pictures: OVER of the picture premultiplied by the sprite mask, OVER through a solid alpha
// (our constant alpha), OVER through an a8 mask (our mask blit), and ADD.
struct TPixman {
  // Each pixel of premul is the source picture with the mask value as alpha and every colour
  // channel scaled by it.
  std::vector<uint32_t> premul;  // the picture with the mask as its alpha, premultiplied
  pixman_image_t *dst, *src, *srcx, *mask, *solid;
  explicit TPixman(TScene& s) : premul(size_t(s.w) * size_t(s.h)) {
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const uint32_t p = s.src.GetPixel(x, y), a = s.mask.GetPixel(x, y);
        // Premultiplying scales each channel by a / 255; a channel of 200 under a mask of 128
        // becomes 200 * 128 / 255 = 100.
        const uint32_t r = ((p >> 16) & 255) * a / 255, g = ((p >> 8) & 255) * a / 255, b = (p & 255) * a / 255;
        premul[size_t(y) * size_t(s.w) + size_t(x)] = (a << 24) | (r << 16) | (g << 8) | b;
      }
    // The pixman images wrap the scene's own pixel memory without copying, so pixman composites
    // into the same destination the blits write.
    dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, s.w, s.h, reinterpret_cast<uint32_t*>(s.dst.Image().Bits()),
                                   s.dst.Image().Pitch());
    // Only src points at premul; srcx wraps the scene picture as x8r8g8b8, so its top byte is
    // ignored.
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, s.w, s.h, premul.data(), s.w * 4);
    srcx = pixman_image_create_bits(PIXMAN_x8r8g8b8, s.w, s.h, reinterpret_cast<uint32_t*>(s.src.Image().Bits()),
                                    s.src.Image().Pitch());
    mask = pixman_image_create_bits(PIXMAN_a8, s.w, s.h, reinterpret_cast<uint32_t*>(s.mask.Image().Bits()),
                                    s.mask.Image().Pitch());
    // The colour's fields are 16 bits, so an alpha of 0x8080 is the same half as the 128 the Alpha
    // blit uses.
    pixman_color_t c{0, 0, 0, 0x8080};
    solid = pixman_image_create_solid_fill(&c);
  }
  // Releasing the images leaves the pixel memory they wrap to the scene and to premul.
  ~TPixman() {
    for (auto* i : {dst, src, srcx, mask, solid}) pixman_image_unref(i);
  }
};

TPixman& Pix(TScene& s) {
  // Building these first calls Scene for both sizes, so the pixman images always wrap the same
  // scenes the blits use; the width picks the pair.
  static TPixman a(Scene(800, 600)), b(Scene(1280, 720));
  return s.w == 800 ? a : b;
}
void PixOver(TScene& s) {
  auto& p = Pix(s);
  pixman_image_composite32(PIXMAN_OP_OVER, p.src, nullptr, p.dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
}
void PixOverSolid(TScene& s) {
  auto& p = Pix(s);
  pixman_image_composite32(PIXMAN_OP_OVER, p.srcx, p.solid, p.dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
}
void PixOverMask(TScene& s) {
  auto& p = Pix(s);
  pixman_image_composite32(PIXMAN_OP_OVER, p.srcx, p.mask, p.dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
}
void PixAdd(TScene& s) {
  auto& p = Pix(s);
  pixman_image_composite32(PIXMAN_OP_ADD, p.src, nullptr, p.dst, 0, 0, 0, 0, 0, 0, s.w, s.h);
}

#define KEST_VS(W, H, NAME, FN)                                                          \
  BENCHMARK_CAPTURE(Run, NAME, W, H, FN)->Name("VsPixman" #W "x" #H "/" #NAME)->Unit(benchmark::kMicrosecond);
// OVER and ADD are registered twice, in the Blit group beside the memcpy baseline and in the
// VsPixman group beside the blits they match.
#define KEST_PIXMAN(W, H)                                                                \
  KEST_BLIT(W, H, pixman_over, PixOver)                                                  \
  KEST_BLIT(W, H, pixman_add, PixAdd)                                                    \
  KEST_VS(W, H, baseline_pixman_over, PixOver)                                           \
  KEST_VS(W, H, pixman_over_solid_alpha, PixOverSolid)                                   \
  KEST_VS(W, H, pixman_over_a8_mask, PixOverMask)                                        \
  KEST_VS(W, H, pixman_add, PixAdd)                                                      \
  KEST_VS(W, H, alpha, Alpha)                                                            \
  KEST_VS(W, H, mask, Mask)                                                              \
  KEST_VS(W, H, mask_alpha, MaskAlpha)                                                   \
  KEST_VS(W, H, add, Add)
KEST_PIXMAN(800, 600)
KEST_PIXMAN(1280, 720)

}  // namespace
