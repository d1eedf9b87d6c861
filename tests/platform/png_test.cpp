/*
 * Checks that frames of 0xAARRGGBB pixels reach a PNG with exact RGBA bytes and come back
 * unchanged. WritePng's output is read with libpng's own simplified reader, so a fault shared by
 * writer and reader can't hide itself. The opaque flag forces full alpha, and failures are
 * reported. EncodePng and DecodePng give the same bytes in memory, and DecodePng refuses images
 * over its width and pixel limits.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/png.h"

using namespace kest;

namespace {

std::string TempPath(const char* name) {
  // The process id keeps parallel test runs from sharing a file.
  return (std::filesystem::temp_directory_path() / (std::string("kest_png_") + std::to_string(getpid()) + name)).string();
}

// The file's bytes as libpng gives them in RGBA order, without our reader in the way.
std::vector<uint8_t> RawRgba(const std::string& path, unsigned& w, unsigned& h) {
  png_image img;
  // The simplified libpng API needs a zeroed struct with only the version set before begin_read.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  // Chosen after begin_read so libpng converts whatever the file stores to 8-bit RGBA.
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means tightly packed rows, matching the PNG_IMAGE_SIZE buffer.
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
  w = img.width;
  h = img.height;
  return out;
}

}  // namespace

TEST(Png, WritesRgbaExactlyAndReadsItBack) {
  // 3 x 2 pixels, rows 4 pixels apart (the fourth is no part of the frame).
  const uint32_t px[] = {0xFF102030, 0x80FF0000, 0x0000FF00, 0xDEADBEEF,
                         0x000000FF, 0xFFFFFFFF, 0x7F010203, 0xDEADBEEF};
  const std::string path = TempPath("a.png");
  std::string error;
  ASSERT_TRUE(WritePng(path, {px, 3, 2, 4}, false, &error)) << error;
  unsigned w = 0, h = 0;
  const std::vector<uint8_t> raw = RawRgba(path, w, h);
  ASSERT_EQ(w, 3u);
  ASSERT_EQ(h, 2u);
  // Each pixel's bytes come out as R, G, B, A: 0x80FF0000 gives FF 00 00 80.
  const std::vector<uint8_t> want = {0x10, 0x20, 0x30, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0xFF, 0x00, 0x00,
                                     0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x7F};
  EXPECT_EQ(raw, want);
  TFrame back;
  ASSERT_TRUE(ReadPng(path, back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  // The 0xDEADBEEF padding at the end of each row is dropped, leaving width 3 and 6 pixels.
  EXPECT_EQ(back.pixels, (std::vector<uint32_t>{0xFF102030, 0x80FF0000, 0x0000FF00, 0x000000FF, 0xFFFFFFFF,
                                                 0x7F010203}));
  // A screen shot is opaque whatever the frame's alpha bytes say.
  ASSERT_TRUE(WritePng(path, {px, 3, 2, 4}, true, &error)) << error;
  ASSERT_TRUE(ReadPng(path, back, &error));
  // Pixel 2 had alpha 0 and now reads 0xFF. Pixel 3 is px[4], where the second row starts at
  // stride 4.
  EXPECT_EQ(back.pixels[2], 0xFF00FF00u);
  EXPECT_EQ(back.pixels[3], 0xFF0000FFu);
  std::filesystem::remove(path);
}

TEST(Png, FailuresAreReported) {
  std::string error;
  const uint32_t px[] = {0};
  EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", {px, 1, 1, 1}, true, &error));
  EXPECT_NE(error.find("/nonexistent-folder/x.png"), std::string::npos);
  EXPECT_FALSE(WritePng(TempPath("b.png"), {px, 0, 1, 1}, true, &error));
  const std::string bad = TempPath("bad.png");
  if (FILE* f = std::fopen(bad.c_str(), "wb")) {
    // A valid signature followed by junk, so the failure comes from the content.
    std::fputs("\x89PNG\r\n\x1a\n not really", f);
    std::fclose(f);
  }
  TFrame out;
  EXPECT_FALSE(ReadPng(bad, out, &error));
  std::filesystem::remove(bad);
}

TEST(Png, DecodesFromMemoryWithinItsLimits) {
  const uint32_t px[] = {0xFF102030, 0x80FF0000, 0x0000FF00, 0x000000FF, 0xFFFFFFFF, 0x7F010203};
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(EncodePng({px, 3, 2, 3}, false, bytes, &error)) << error;
  TFrame f;
  bool alpha = false;
  // Limits of exactly 3 wide and 6 pixels still pass, and alpha is reported because some pixels
  // are not opaque.
  ASSERT_EQ(DecodePng(bytes.data(), bytes.size(), 3, 6, f, &alpha), TPngStatus::Ok);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(f.pixels, std::vector<uint32_t>(px, px + 6));
  // Too wide, too many pixels: refused before the pixels are decoded; cut short: damaged.
  EXPECT_EQ(DecodePng(bytes.data(), bytes.size(), 2, 6, f), TPngStatus::TooLarge);
  // Width 3 is allowed, but 3 x 2 = 6 pixels exceeds 5.
  EXPECT_EQ(DecodePng(bytes.data(), bytes.size(), 3, 5, f), TPngStatus::TooLarge);
  EXPECT_EQ(DecodePng(bytes.data(), bytes.size() / 2, 3, 6, f, nullptr, &error), TPngStatus::Damaged);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(DecodePng(nullptr, 0, 3, 6, f), TPngStatus::Damaged);
  // The memory and the file forms are the same bytes.
  const std::string path = TempPath("m.png");
  ASSERT_TRUE(WritePng(path, {px, 3, 2, 3}, false, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  // WritePng's file matches EncodePng's buffer byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
  std::filesystem::remove(path);
}
