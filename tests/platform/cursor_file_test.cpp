/*
 * Tests the cursor and icon reader by building files byte by byte with little-endian helpers.
 * Directory wraps a single image in a 6-byte header plus one 16-byte entry. Dib builds a 40-byte
 * bitmap header with its palette, colour rows and mask rows. Chunk and Animated assemble animated
 * cursors as RIFF chunks. The cases cover round trips through WriteCursorFile, monochrome and
 * paletted images, picking one entry out of two, a PNG payload, animation order, and refusal of
 * damaged bytes with an empty result.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/cursor_file.h"
#include "platform/png.h"

namespace kest {
namespace {

// Writes low byte first without growing the vector, so `at + 1` must already exist. Bits above 16
// are dropped.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
// Example: 0x12345678 becomes the bytes 78 56 34 12.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF);
  Put16(v, at + 2, x >> 16);
}

// An icon directory of one entry whose image is `image` (type 1 icon, 2 cursor).
std::vector<uint8_t> Directory(uint16_t type, int w, int h, uint16_t a, uint16_t b, const std::vector<uint8_t>& image) {
  std::vector<uint8_t> v(22, 0);
  Put16(v, 2, type);
  Put16(v, 4, 1);
  // One byte each, so a size of 256 would be stored as 0.
  v[6] = uint8_t(w), v[7] = uint8_t(h);
  // For a cursor the reader takes these two words as the hot spot. The monochrome test passes 1, 0
  // and gets hotX 1, hotY 0.
  Put16(v, 10, a);
  Put16(v, 12, b);
  Put32(v, 14, uint32_t(image.size()));
  // The image starts right after the one entry: 6 + 16 = 22.
  Put32(v, 18, 22);
  v.insert(v.end(), image.begin(), image.end());
  return v;
}

// A bitmap of w x h at `bits` with the palette given, colour rows and mask rows given
// top-down (they are stored bottom-up).
std::vector<uint8_t> Dib(int w, int h, int bits, const std::vector<uint32_t>& palette,
                         const std::vector<std::vector<uint8_t>>& rows, const std::vector<std::vector<uint8_t>>& mask) {
  std::vector<uint8_t> v(40, 0);
  Put32(v, 0, 40);
  Put32(v, 4, uint32_t(w));
  // The height counts the colour half and the mask half together.
  Put32(v, 8, uint32_t(h * 2));
  Put16(v, 12, 1);
  Put16(v, 14, uint32_t(bits));
  Put32(v, 32, uint32_t(palette.size()));
  // Each palette entry takes 4 little-endian bytes, so 0xFF0000 is stored as 00 00 FF 00.
  for (uint32_t c : palette) {
    const size_t at = v.size();
    v.resize(at + 4);
    Put32(v, at, c);
  }
  // Rows are copied as given, so the caller must already pad each row to four bytes.
  for (int y = h - 1; y >= 0; --y) v.insert(v.end(), rows[size_t(y)].begin(), rows[size_t(y)].end());
  for (int y = h - 1; y >= 0; --y) v.insert(v.end(), mask[size_t(y)].begin(), mask[size_t(y)].end());
  return v;
}

TEST(CursorFile, A32BitCursorWithAlphaRoundTrips) {
  TCursorImage img;
  img.width = 3;
  img.height = 2;
  img.hotX = 2;
  img.hotY = 1;
  // Includes partial alpha (0x80, 0x40) and a fully clear pixel to show alpha survives the round
  // trip.
  img.pixels = {0xFFFF0000u, 0x8000FF00u, 0x00000000u, 0xFF0000FFu, 0xFFFFFFFFu, 0x40102030u};
  const std::vector<uint8_t> file = WriteCursorFile(img);
  TCursorImage back;
  std::string error;
  ASSERT_TRUE(ReadCursorFile(file.data(), file.size(), back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.hotX, 2);
  EXPECT_EQ(back.hotY, 1);
  EXPECT_EQ(back.pixels, img.pixels);
}

TEST(CursorFile, AMonochromeCursorTakesItsMaskAndShowsInvertedPixelsBlack) {
  // 4 x 2, one bit a pixel, rows padded to four bytes. Colour bits 0 1 0 1 / 1 1 0 0,
  // mask bits 0 0 1 1 / 1 0 0 1.
  const std::vector<uint8_t> dib = Dib(4, 2, 1, {0x000000, 0xFFFFFF}, {{0x50, 0, 0, 0}, {0xC0, 0, 0, 0}},
                                       {{0x30, 0, 0, 0}, {0x90, 0, 0, 0}});
  const std::vector<uint8_t> file = Directory(2, 4, 2, 1, 0, dib);
  TCursorImage c;
  std::string error;
  ASSERT_TRUE(ReadCursorFile(file.data(), file.size(), c, &error)) << error;
  // Row 0: colour 0 mask 0 is black, 1/0 white, 0/1 clear, and 1/1 (inverted) black. Row 1 (1100 /
  // 1001) gives black, white, black, clear.
  const uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, clear = 0;
  EXPECT_EQ(c.pixels, (std::vector<uint32_t>{black, white, clear, black, /**/ black, white, black, clear}));
  EXPECT_EQ(c.hotX, 1);
  EXPECT_EQ(c.hotY, 0);
}

TEST(CursorFile, PalettedAndIconAndTheEntryNearest32) {
  // 8-bit, 2 x 1: palette 0 red, 1 blue; mask clear.
  const std::vector<uint8_t> dib = Dib(2, 1, 8, {0xFF0000, 0x0000FF}, {{1, 0, 0, 0}}, {{0, 0, 0, 0}});
  // Type 1 is an icon. The hot spot is not read from words 1 and 8 but taken as width/2 = 1 and
  // height/2 = 0.
  std::vector<uint8_t> ico = Directory(1, 2, 1, 1, 8, dib);
  TCursorImage c;
  ASSERT_TRUE(ReadCursorFile(ico.data(), ico.size(), c));
  EXPECT_EQ(c.pixels, (std::vector<uint32_t>{0xFF0000FFu, 0xFFFF0000u}));
  EXPECT_EQ(c.hotX, 1);  // an icon points with its middle
  EXPECT_EQ(c.hotY, 0);
  // Two cursors: 16 x 16 and 32 x 32; the second is taken.
  TCursorImage small, big;
  small.width = small.height = 16;
  small.pixels.assign(256, 0xFF112233u);
  big.width = big.height = 32;
  big.hotX = 5;
  big.pixels.assign(1024, 0xFF445566u);
  const std::vector<uint8_t> a = WriteCursorFile(small), b = WriteCursorFile(big);
  // The header plus two 16-byte entries is 38 bytes. Each single-entry file has 22 bytes before
  // its image, which gives imgA and imgB.
  std::vector<uint8_t> two(6 + 32, 0);
  Put16(two, 2, 2);
  Put16(two, 4, 2);
  const size_t imgA = a.size() - 22, imgB = b.size() - 22;
  std::memcpy(two.data() + 6, a.data() + 6, 16);
  std::memcpy(two.data() + 22, b.data() + 6, 16);
  // Offsets sit 12 bytes into each entry. The first image follows the directory, and the second
  // follows the first.
  Put32(two, 6 + 12, 38);
  Put32(two, 22 + 12, uint32_t(38 + imgA));
  two.insert(two.end(), a.begin() + 22, a.end());
  two.insert(two.end(), b.begin() + 22, b.end());
  ASSERT_EQ(two.size(), 38 + imgA + imgB);
  ASSERT_TRUE(ReadCursorFile(two.data(), two.size(), c));
  EXPECT_EQ(c.width, 32);
  EXPECT_EQ(c.hotX, 5);
  EXPECT_EQ(c.pixels[0], 0xFF445566u);
}

TEST(CursorFile, APngImageInsideTheDirectory) {
  TFrame f;
  f.width = 2;
  f.height = 2;
  f.pixels = {0xFF0000FFu, 0x80FF0000u, 0x00000000u, 0xFFFFFFFFu};
  // WritePng writes only to a path, so a unique temporary file carries the bytes and is removed
  // once read.
  char tmpl[] = "/tmp/kestcur-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(WritePng(tmpl, f.View(), false));
  std::ifstream in(tmpl, std::ios::binary);
  const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(tmpl);
  const std::vector<uint8_t> file = Directory(2, 2, 2, 1, 1, png);
  TCursorImage c;
  std::string error;
  ASSERT_TRUE(ReadCursorFile(file.data(), file.size(), c, &error)) << error;
  // The 0x80 pixel must come back unchanged, so the PNG payload keeps its alpha as it is.
  EXPECT_EQ(c.pixels, f.pixels);
  EXPECT_EQ(c.hotX, 1);
}

// The size excludes the pad byte added for odd data, so 5 data bytes make a 14-byte chunk.
std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> v(8, 0);
  std::memcpy(v.data(), id, 4);
  Put32(v, 4, uint32_t(data.size()));
  v.insert(v.end(), data.begin(), data.end());
  if (data.size() & 1) v.push_back(0);
  return v;
}

// Layout: RIFF "ACON", then a 36-byte zeroed anih, an optional "seq " of 32-bit frame indices, and
// a LIST "fram" of "icon" chunks.
std::vector<uint8_t> Animated(const std::vector<std::vector<uint8_t>>& frames, std::vector<uint32_t> seq) {
  std::vector<uint8_t> fram = {'f', 'r', 'a', 'm'};
  for (const auto& f : frames) {
    const auto c = Chunk("icon", f);
    fram.insert(fram.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> body = {'A', 'C', 'O', 'N'};
  const auto anih = Chunk("anih", std::vector<uint8_t>(36, 0));
  body.insert(body.end(), anih.begin(), anih.end());
  if (!seq.empty()) {
    std::vector<uint8_t> s(seq.size() * 4);
    for (size_t i = 0; i < seq.size(); ++i) Put32(s, i * 4, seq[i]);
    const auto c = Chunk("seq ", s);
    body.insert(body.end(), c.begin(), c.end());
  }
  const auto list = Chunk("LIST", fram);
  body.insert(body.end(), list.begin(), list.end());
  return Chunk("RIFF", body);
}

TEST(CursorFile, AnAnimatedCursorShowsItsFirstFrameInPlayOrder) {
  TCursorImage one, two;
  one.width = one.height = two.width = two.height = 1;
  one.pixels = {0xFF000001u};
  two.pixels = {0xFF000002u};
  const auto a = WriteCursorFile(one), b = WriteCursorFile(two);
  TCursorImage c;
  std::string error;
  std::vector<uint8_t> ani = Animated({a, b}, {});
  ASSERT_TRUE(ReadCursorFile(ani.data(), ani.size(), c, &error)) << error;
  EXPECT_EQ(c.pixels[0], 0xFF000001u);
  ani = Animated({a, b}, {1, 0});
  ASSERT_TRUE(ReadCursorFile(ani.data(), ani.size(), c, &error)) << error;
  EXPECT_EQ(c.pixels[0], 0xFF000002u);
  // Index 7 names no frame, so the reader falls back to frame 0.
  ani = Animated({a, b}, {7});  // a step naming no frame: the first
  ASSERT_TRUE(ReadCursorFile(ani.data(), ani.size(), c));
  EXPECT_EQ(c.pixels[0], 0xFF000001u);
  ani = Animated({}, {});
  EXPECT_FALSE(ReadCursorFile(ani.data(), ani.size(), c, &error));
}

TEST(CursorFile, DamagedFilesAreRefused) {
  TCursorImage img;
  img.width = img.height = 8;
  img.pixels.assign(64, 0xFF808080u);
  const std::vector<uint8_t> good = WriteCursorFile(img);
  TCursorImage c;
  // Every shorter prefix fails.
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ReadCursorFile(good.data(), n, c)) << n;
  // A 32-bit image may leave its mask out when its entry says so.
  std::vector<uint8_t> maskless(good.begin(), good.begin() + 22 + 40 + 8 * 8 * 4);
  Put32(maskless, 14, 40 + 8 * 8 * 4);
  EXPECT_TRUE(ReadCursorFile(maskless.data(), maskless.size(), c));
  struct TDamage {
    const char* what;
    size_t at;
    uint32_t value;
    int width;  // 2 or 4 bytes
  } damage[] = {
      {"reserved word", 0, 1, 2},      {"type", 2, 3, 2},           {"no entries", 4, 0, 2},
      {"many entries", 4, 4000, 2},    {"offset past the end", 18, 100000, 4},
      {"size past the end", 14, 0xFFFFFFF0u, 4},
      {"header size", 22, 0xFFFFFFFFu, 4}, {"header too small", 22, 12, 4},
      {"huge width", 26, 100000, 4},   {"negative height", 30, 0xFFFFFFF0u, 4},
      {"odd depth", 36, 7, 2},         {"compressed", 38, 1, 4},
  };
  // Offsets from 22 onward fall in the bitmap header: 26 is the width, 30 the height, 36 the bit
  // count and 38 the compression.
  for (const auto& d : damage) {
    std::vector<uint8_t> bad = good;
    if (d.width == 2) Put16(bad, d.at, d.value);
    else Put32(bad, d.at, d.value);
    std::string error;
    EXPECT_FALSE(ReadCursorFile(bad.data(), bad.size(), c, &error)) << d.what;
    EXPECT_FALSE(error.empty()) << d.what;
    // `c` still holds an image from the maskless read, so a failed read must clear it.
    EXPECT_TRUE(c.Empty()) << d.what;
  }
  // A paletted bitmap whose palette claims more than 256 colours.
  std::vector<uint8_t> dib = Dib(1, 1, 8, {0}, {{0, 0, 0, 0}}, {{0, 0, 0, 0}});
  Put32(dib, 32, 100000);
  const auto pal = Directory(2, 1, 1, 0, 0, dib);
  EXPECT_FALSE(ReadCursorFile(pal.data(), pal.size(), c));
  // A chunk of an animated cursor that claims more than there is.
  std::vector<uint8_t> ani = Animated({good}, {});
  // Offset 16 is the size field of the anih chunk, which follows the 12-byte RIFF header.
  Put32(ani, 12 + 4, 0x7FFFFFFF);
  EXPECT_FALSE(ReadCursorFile(ani.data(), ani.size(), c));
  EXPECT_FALSE(ReadCursorFile(nullptr, 100, c));
}

}  // namespace
}  // namespace kest
