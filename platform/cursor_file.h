// Windows cursor files: .cur and .ico (an icon directory of bitmaps with an AND mask, or
// PNG images) and animated .ani cursors (RIFF "ACON" holding such files as frames). Every
// field is checked against the bytes there are; nothing is trusted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kest {

struct TCursorImage {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;        // the pointing pixel, inside the image
  std::vector<uint32_t> pixels;  // 0xAARRGGBB with straight alpha, rows top-down, packed

  bool Empty() const { return width <= 0 || height <= 0; }
};

// The largest cursor side read (the format's own limit).
inline constexpr int kMaxCursorSide = 256;

// Reads a cursor, icon or animated cursor (its first frame in play order). Of several
// images the one nearest 32 x 32 is taken, the deeper colour first among equals. An icon's
// hot spot is its middle. Colour bitmaps without alpha take transparency from the AND
// mask; pixels the mask marks for inverting the screen show black. False with a reason in
// *error when the data is no such file or is damaged.
bool ReadCursorFile(const uint8_t* data, size_t size, TCursorImage& out, std::string* error = nullptr);

// A cursor file of one 32-bit image with alpha (for tests and tools): `pixels` as in
// TCursorImage; written as a bitmap with an AND mask (opaque where alpha > 127).
std::vector<uint8_t> WriteCursorFile(const TCursorImage& image);

}  // namespace kest
