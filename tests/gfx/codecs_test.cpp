#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "gfx/gfxerrors.h"
#include "gfx/piccodecs.h"

namespace kest {
namespace {

void Le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Le16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); }

TDIBSurface Random(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
  std::mt19937 rng(seed);
  TDIBSurface s;
  s.SetSize(w, h, bits);
  const uint32_t range = bits >= 32 ? 0xFFFFFFFFu : (1u << StorageBits(bits)) - 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) s.SetPixel(x, y, (rng() & range) & (bits == 15 ? 0x7FFF : 0xFFFFFFFF));
  for (int i = 0; i < 256; ++i) s.Palette()[size_t(i)] = rng() & 0xFFFFFF;
  return s;
}

TEST(Bmp, HandBuiltBottomUpFile) {
  // 3 x 2, 24 bits, bottom up: the first stored row is the image's lower row.
  std::vector<uint8_t> f = {'B', 'M'};
  Le32(f, 14 + 40 + 24), Le32(f, 0), Le32(f, 54);
  Le32(f, 40), Le32(f, 3), Le32(f, 2), Le16(f, 1), Le16(f, 24), Le32(f, 0), Le32(f, 24);
  Le32(f, 0), Le32(f, 0), Le32(f, 0), Le32(f, 0);
  const uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0,  // lower row, 3 padding bytes
                            10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  f.insert(f.end(), rows, rows + 24);
  TDIBSurface s;
  LoadBmp(f.data(), f.size(), s);
  ASSERT_EQ(s.BitCount(), 24);
  EXPECT_EQ(s.GetPixel(0, 0), 0x0C0B0Au);  // B=10, G=11, R=12
  EXPECT_EQ(s.GetPixel(2, 1), 0x090807u);
  // Truncated pixels, a wrong signature and run-length coding are refused.
  for (size_t cut : {f.size() - 1, size_t(30), size_t(3)}) {
    TDIBSurface t;
    EXPECT_THROW(LoadBmp(f.data(), cut, t), EKestBadData) << cut;
  }
  auto rle = f;
  rle[30] = 1;  // run-length coding of a 24-bit picture
  EXPECT_THROW(LoadBmp(rle.data(), rle.size(), s), EKestBadData);
}

// A bitmap file of 4 or 8 bits with the given pixel data and compression (1 RLE8, 2 RLE4),
// palette entry i = i * 0x010203; a negative height is stored as it stands (top down).
std::vector<uint8_t> PaletteBmp(int32_t w, int32_t h, int32_t bits, uint32_t compression,
                                const std::vector<uint8_t>& data) {
  const uint32_t colours = 1u << bits, off = 14 + 40 + 4 * colours;
  std::vector<uint8_t> f = {'B', 'M'};
  Le32(f, off + uint32_t(data.size())), Le32(f, 0), Le32(f, off);
  Le32(f, 40), Le32(f, uint32_t(w)), Le32(f, uint32_t(h)), Le16(f, 1), Le16(f, uint32_t(bits));
  Le32(f, compression), Le32(f, uint32_t(data.size())), Le32(f, 2835), Le32(f, 2835), Le32(f, 0), Le32(f, 0);
  for (uint32_t i = 0; i < colours; ++i) Le32(f, i * 0x010203);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Our own run-length writer: runs of three or more equal pixels as runs, anything else in
// absolute mode (a stretch of one or two pixels as runs of one), rows bottom first, each
// ended by an end of line, the last by the end of the bitmap. RLE4 runs repeat one index.
std::vector<uint8_t> RleEncode(const TDIBSurface& img) {
  const bool four = img.BitCount() == 4;
  std::vector<uint8_t> out;
  for (int32_t y = img.Height() - 1; y >= 0; --y) {
    const int32_t w = img.Width();
    auto px = [&](int32_t x) { return uint8_t(img.GetPixel(x, y)); };
    auto runAt = [&](int32_t x) {
      int32_t n = 1;
      while (x + n < w && n < 255 && px(x + n) == px(x)) ++n;
      return n;
    };
    for (int32_t x = 0; x < w;) {
      if (runAt(x) >= 3) {
        const int32_t n = runAt(x);
        out.push_back(uint8_t(n)), out.push_back(four ? uint8_t(px(x) << 4 | px(x)) : px(x));
        x += n;
        continue;
      }
      int32_t n = 0;
      while (x + n < w && n < 255 && runAt(x + n) < 3) ++n;
      if (n < 3) {
        for (int32_t k = 0; k < n; ++k) out.push_back(1), out.push_back(four ? uint8_t(px(x + k) << 4) : px(x + k));
      } else {
        out.push_back(0), out.push_back(uint8_t(n));
        size_t bytes = 0;
        for (int32_t k = 0; k < n; k += four ? 2 : 1, ++bytes)
          out.push_back(four ? uint8_t(px(x + k) << 4 | (k + 1 < n ? px(x + k + 1) : 0)) : px(x + k));
        if (bytes & 1) out.push_back(0);
      }
      x += n;
    }
    out.push_back(0), out.push_back(y == 0 ? 1 : 0);
  }
  return out;
}

TEST(Bmp, RunLengthCodedHandBuiltFiles) {
  // Pixel data computed by hand; the expected rows are listed top first.
  struct Case {
    const char* name;
    int32_t w, h, bits;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint32_t>> rows;
  } cases[] = {
      {"RLE8 runs, absolute mode with and without padding", 5, 2, 8,
       {2, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 4, 9, 8, 7, 6, 1, 4, 0, 1},
       {{9, 8, 7, 6, 4}, {7, 7, 1, 2, 3}}},
      {"RLE8 delta and end of line leave index 0", 4, 3, 8,
       {1, 5, 0, 2, 2, 1, 1, 6, 0, 0, 1, 7, 0, 1},
       {{7, 0, 0, 0}, {0, 0, 0, 6}, {5, 0, 0, 0}}},
      {"RLE8 a run past the right edge is cut; codes past the last row are not read", 3, 1, 8,
       {5, 2, 0, 0, 3, 9},
       {{2, 2, 2}}},
      {"RLE8 the data ends before the end of the bitmap", 2, 2, 8,
       {2, 3},
       {{0, 0}, {3, 3}}},
      {"RLE4 runs alternate their two indices", 5, 2, 4,
       {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0xEF, 0, 1},
       {{3, 4, 5, 14, 15}, {1, 2, 1, 2, 1}}},
      {"RLE4 absolute mode of five with its padding byte", 6, 1, 4,
       {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xA0, 0, 1},
       {{1, 2, 3, 4, 5, 10}}},
      {"RLE4 a delta on the same row", 5, 1, 4,
       {1, 0x70, 0, 2, 3, 0, 1, 0x80, 0, 1},
       {{7, 0, 0, 0, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> f = PaletteBmp(c.w, c.h, c.bits, c.bits == 8 ? 1 : 2, c.data);
    TDIBSurface s;
    LoadBmp(f.data(), f.size(), s);
    ASSERT_EQ(s.BitCount(), c.bits);
    ASSERT_EQ(s.Width(), c.w);
    ASSERT_EQ(s.Height(), c.h);
    EXPECT_EQ(s.Palette()[9], 9u * 0x010203);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) EXPECT_EQ(s.GetPixel(x, y), c.rows[size_t(y)][size_t(x)]) << x << "," << y;
  }
  // Damage: codes cut short, a coding that does not match the depth, a top-down picture.
  struct Bad {
    const char* name;
    int32_t h, bits;
    uint32_t compression;
    std::vector<uint8_t> data;
  } bad[] = {
      {"a code of one byte", 2, 8, 1, {2, 3, 1}},
      {"absolute pixels cut short", 2, 8, 1, {0, 4, 1, 2}},
      {"RLE4 absolute pixels cut short", 2, 4, 2, {0, 5, 0x12, 0x34}},
      {"a delta cut short", 2, 8, 1, {0, 2, 1}},
      {"RLE8 of a 4-bit picture", 2, 4, 1, {0, 1}},
      {"RLE4 of an 8-bit picture", 2, 8, 2, {0, 1}},
      {"top down", -2, 8, 1, {0, 1}},
  };
  for (const Bad& b : bad) {
    const std::vector<uint8_t> f = PaletteBmp(4, b.h, b.bits, b.compression, b.data);
    TDIBSurface s;
    EXPECT_THROW(LoadBmp(f.data(), f.size(), s), EKestBadData) << b.name;
  }
}

TEST(Bmp, RunLengthCodedPicturesFromOurWriter) {
  // Long runs (split at 255), long absolute stretches, short stretches between runs and
  // odd widths, in both codings; the pictures must come back pixel for pixel.
  std::mt19937 rng(5);
  for (int32_t bits : {8, 4})
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {300, 4}, {513, 6}}) {
      TDIBSurface a;
      a.SetSize(w, h, bits);
      const uint32_t top = (1u << bits) - 1;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w;) {
          const int32_t len = int32_t(rng() % (y % 2 ? 3 : 400)) + 1;  // odd rows: short stretches
          const uint32_t v = rng() & top;
          for (int32_t k = 0; k < len && x < w; ++k, ++x) a.SetPixel(x, y, y == 3 ? rng() & top : v);
        }
      const std::vector<uint8_t> data = RleEncode(a);
      const std::vector<uint8_t> f = PaletteBmp(w, h, bits, bits == 8 ? 1 : 2, data);
      TDIBSurface b;
      LoadBmp(f.data(), f.size(), b);
      ASSERT_EQ(b.BitCount(), bits);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) ASSERT_EQ(b.GetPixel(x, y), a.GetPixel(x, y)) << bits << " " << w << " " << x << "," << y;
    }
}

TEST(Bmp, RoundTripEveryLayout) {
  for (int32_t bits : {1, 4, 8, 15, 16, 24, 32}) {
    const TDIBSurface a = Random(17, 5, bits, uint32_t(bits));
    const std::vector<uint8_t> file = SaveBmp(a);
    TDIBSurface b;
    LoadBmp(file.data(), file.size(), b);
    ASSERT_EQ(b.BitCount(), bits);
    ASSERT_EQ(b.Width(), 17);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 17; ++x) ASSERT_EQ(b.GetPixel(x, y), a.GetPixel(x, y)) << bits;
    if (bits <= 8) {
      for (int i = 0; i < (1 << bits); ++i) EXPECT_EQ(b.Palette()[size_t(i)], a.Palette()[size_t(i)]);
    }
  }
}

TEST(Png, AlphaBecomesTheMaskAndBack) {
  TDIBSurface a = Random(9, 4, 24, 3);
  a.EnsureMask();
  for (int32_t x = 0; x < 9; ++x) a.Mask()->SetPixel(x, 1, uint32_t(x * 30));
  const std::vector<uint8_t> png = SavePng(a);
  TDIBSurface b;
  LoadPng(png.data(), png.size(), b);
  ASSERT_TRUE(b.HasMask());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 9; ++x) {
      ASSERT_EQ(b.GetPixel(x, y), a.GetPixel(x, y));
      ASSERT_EQ(b.Mask()->GetPixel(x, y), a.Mask()->GetPixel(x, y));
    }
  // A palette image is written by its colours.
  TDIBSurface p = Random(3, 1, 8, 4);
  const std::vector<uint8_t> pp = SavePng(p);
  LoadPng(pp.data(), pp.size(), b);
  EXPECT_EQ(b.GetPixel(2, 0), p.Palette()[p.GetPixel(2, 0)]);
  auto bad = png;
  bad[bad.size() / 2] ^= 0x55;
  EXPECT_THROW(LoadPng(bad.data(), bad.size(), b), EKestBadData);
  EXPECT_THROW(LoadPng(png.data(), 20, b), EKestBadData);
}

TEST(Jpeg, RoundTripWithinErrorAndDamageRaises) {
  TDIBSurface a;
  a.SetSize(40, 24, 24);
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 40; ++x) a.SetPixel(x, y, uint32_t(x * 6) << 16 | uint32_t(y * 10) << 8 | 0x80);
  const std::vector<uint8_t> j = EncodeJpeg(a, 90);
  TDIBSurface b;
  DecodeJpeg(j.data(), j.size(), b);
  ASSERT_EQ(b.Width(), 40);
  ASSERT_EQ(b.Height(), 24);
  double se = 0;
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 40; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.Row(y)[x * 3 + c]) - b.Row(y)[x * 3 + c];
        se += d * d;
      }
  const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (40 * 24 * 3)));
  EXPECT_GT(psnr, 35.0);
  // Truncated, garbled and empty streams raise instead of ending the process.
  EXPECT_THROW(DecodeJpeg(j.data(), j.size() / 2, b), EKestBadData);
  std::vector<uint8_t> junk(100, 0x42);
  EXPECT_THROW(DecodeJpeg(junk.data(), junk.size(), b), EKestBadData);
  EXPECT_THROW(DecodeJpeg(j.data(), 0, b), EKestBadData);
}

// A progressive JPEG of a 24-bit picture made with the codec's own encoder: the simple
// progression, or a scan script of one DC scan of all three components followed by AC
// scans of one component each, bands[c] of them for component c (single coefficients, the
// last band taking the rest).
std::vector<uint8_t> ProgressiveJpeg(const TDIBSurface& img, const std::vector<int>& bands = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = JDIMENSION(img.Width());
  c.image_height = JDIMENSION(img.Height());
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  std::vector<jpeg_scan_info> script;
  if (bands.empty()) {
    jpeg_simple_progression(&c);
  } else {
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int k = 0; k < 3; ++k) dc.component_index[k] = k;
    script.push_back(dc);
    for (int comp = 0; comp < 3; ++comp)
      for (int b = 1; b <= bands[size_t(comp)]; ++b) {
        jpeg_scan_info ac{};
        ac.comps_in_scan = 1;
        ac.component_index[0] = comp;
        ac.Ss = b;
        ac.Se = b == bands[size_t(comp)] ? 63 : b;
        script.push_back(ac);
      }
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.Row(int32_t(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(mem, mem + memSize);
  std::free(mem);
  return out;
}

std::string JpegError(const std::vector<uint8_t>& j, int64_t maxWork = -1) {
  TDIBSurface out;
  try {
    DecodeJpeg(j.data(), j.size(), out, kMaxImageBytes, maxWork);
  } catch (const EKest& e) {
    return e.Message();
  }
  return std::string();
}

TEST(Jpeg, ProgressiveStreamsAreBoundedInMemoryAndScans) {
  const TDIBSurface a = Random(256, 256, 24, 7);
  const std::vector<uint8_t> baseline = EncodeJpeg(a, 80), progressive = ProgressiveJpeg(a);
  // Both decode to the same picture within the default working memory.
  TDIBSurface b, p;
  DecodeJpeg(baseline.data(), baseline.size(), b);
  DecodeJpeg(progressive.data(), progressive.size(), p);
  ASSERT_EQ(p.Width(), 256);
  // A progressive stream keeps its coefficients (256 x 256 luma and two 128 x 128 chroma
  // planes of 2-byte coefficients: 192 KiB); a baseline stream decodes row by row.
  EXPECT_EQ(JpegError(progressive, 160 << 10), gfxmsg::kBadSize);
  EXPECT_EQ(JpegError(progressive, 1 << 20), "");
  EXPECT_EQ(JpegError(baseline, 160 << 10), "");
  // Scans: 1 + 33 + 33 + 33 are taken, one more is refused.
  EXPECT_EQ(JpegError(ProgressiveJpeg(a, {33, 33, 33})), "");
  EXPECT_EQ(JpegError(ProgressiveJpeg(a, {34, 33, 33})), gfxmsg::kDamagedData);
}

}  // namespace
}  // namespace kest
