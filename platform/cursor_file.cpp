/*
 * Decodes Windows cursor, icon and animated cursor files into one top-down 0xAARRGGBB image with a
 * hot spot, and writes a single-image cursor. ReadCursorFile picks the reader by the RIFF/ACON
 * header. ReadAnimated walks the RIFF chunks to the frame to show and hands that frame to
 * ReadIconDirectory. ReadIconDirectory picks one directory entry and decodes it either as PNG or,
 * through ReadDib, as a bitmap with an AND mask. Every read goes through a TByteReader span, and a
 * read outside the data throws EKestBadData, which ReadCursorFile turns into a failure.
 */
#include "platform/cursor_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/lebytes.h"
#include "platform/png.h"
#include "platform/window.h"

namespace kest {

namespace {

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// "the cursor file is damaged": a read outside the file (the checks before each read name
// what is wrong more closely).
constexpr const char* kDamaged = "the cursor file is damaged";
// A span of the file; every read checks the range.
using TBytes = TByteReader;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// One bitmap of an icon directory: BITMAPINFOHEADER, palette, colour rows, AND mask rows,
// both bottom-up. The header's height covers both bitmaps.
bool ReadDib(TBytes b, int hotX, int hotY, TCursorImage& out, std::string* error) {
  // The 40 bytes cover every fixed field read below. A longer header is allowed, and the palette
  // starts after it.
  if (!b.Has(0, 40)) return Fail(error, "the cursor bitmap is cut short");
  const uint32_t headerSize = b.U32At(0);
  const int32_t width = int32_t(b.U32At(4));
  const int32_t height2 = int32_t(b.U32At(8));
  const uint16_t bits = b.U16At(14);
  const uint32_t compression = b.U32At(16);
  const uint32_t used = b.U32At(32);
  if (headerSize < 40 || !b.Has(0, headerSize)) return Fail(error, "the cursor bitmap header is damaged");
  // The stored height counts colour rows and mask rows together, so 64 means a 32-row image.
  // Negative (top-down) heights fail the same test.
  if (width < 1 || width > kMaxCursorSide || height2 < 2 || height2 / 2 > kMaxCursorSide)
    return Fail(error, "the cursor bitmap has an impossible size");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(error, "the cursor bitmap has an unknown colour depth");
  if (compression != 0) return Fail(error, "the cursor bitmap is compressed");
  const int32_t height = height2 / 2;
  uint32_t colours = 0;
  if (bits <= 8) {
    // A palette count of 0 means the full 2^bits entries, for example 16 for a 4-bit bitmap.
    colours = used ? used : (1u << bits);
    if (colours > 256) return Fail(error, "the cursor palette is too long");
  }
  const uint64_t palette = headerSize;
  // Rows are padded to 4 bytes: 32 pixels at 24 bits take (768 + 31) / 32 * 4 = 96 bytes, and
  // their 1-bit mask row takes 4.
  const uint64_t xorStride = ((uint64_t(width) * bits + 31) / 32) * 4;
  const uint64_t andStride = ((uint64_t(width) + 31) / 32) * 4;
  const uint64_t xorAt = palette + uint64_t(colours) * 4;
  const uint64_t andAt = xorAt + xorStride * uint64_t(height);
  if (!b.Has(xorAt, xorStride * uint64_t(height))) return Fail(error, "the cursor bitmap is cut short");
  // 32-bit images carry their own alpha; their AND mask may be left out.
  const bool hasMask = b.Has(andAt, andStride * uint64_t(height));
  if (!hasMask && bits != 32) return Fail(error, "the cursor mask is cut short");

  // Gives pixel x of one stored row as 0xRRGGBB, or 0xAARRGGBB at 32 bits. A palette index past
  // the palette reads as black.
  auto colourAt = [&](int x, const uint8_t* row) -> uint32_t {
    switch (bits) {
      case 32: return GetU32LE(row + size_t(x) * 4);
      case 24: {
        const uint8_t* q = row + size_t(x) * 3;
        return uint32_t(q[0]) | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16);
      }
      case 16: {
        const uint16_t v = GetU16LE(row + size_t(x) * 2);  // 5-5-5
        const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, bl = v & 31;
        // Each 5-bit channel is widened by repeating its top bits, so 31 becomes 248 | 7 = 255 and
        // 0 stays 0.
        return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (bl << 3 | bl >> 2);
      }
      default: {
        const uint32_t perByte = 8u / bits;
        const uint8_t byte = row[size_t(x) / perByte];
        // Pixels fill a byte from its high bits. At 4 bits, pixel 3 lies in byte 1 with a shift of
        // 8 - 4 * 2 = 0.
        const uint32_t shift = 8 - bits * (uint32_t(x) % perByte + 1);
        const uint32_t index = (byte >> shift) & ((1u << bits) - 1);
        if (index >= colours) return 0;
        return b.U32At(palette + uint64_t(index) * 4) & 0xFFFFFFu;
      }
    }
  };

  // A 32-bit bitmap whose alpha bytes are all 0 is treated as one without alpha, and takes its
  // transparency from the AND mask.
  bool alpha = false;
  if (bits == 32) {
    for (int32_t y = 0; y < height && !alpha; ++y) {
      const uint8_t* row = b.At(xorAt + xorStride * uint64_t(y), xorStride);
      for (int32_t x = 0; x < width; ++x)
        if (row[size_t(x) * 4 + 3] != 0) {
          alpha = true;
          break;
        }
    }
  }
  out.width = width;
  out.height = height;
  out.pixels.assign(size_t(width) * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    // Stored rows run bottom-up, so output row y comes from stored row height - 1 - y.
    const int32_t stored = height - 1 - y;
    const uint8_t* row = b.At(xorAt + xorStride * uint64_t(stored), xorStride);
    const uint8_t* mask = hasMask ? b.At(andAt + andStride * uint64_t(stored), andStride) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colourAt(x, row);
      uint32_t px;
      if (alpha) {
        px = c;
      } else {
        // A set mask bit over black is transparent. Over any other colour it would invert the
        // screen, which is drawn here as opaque black.
        const bool screen = mask && ((mask[x >> 3] >> (7 - (x & 7))) & 1);
        if (!screen) px = 0xFF000000u | (c & 0xFFFFFFu);
        else if ((c & 0xFFFFFFu) == 0) px = 0;  // the screen shows through
        else px = 0xFF000000u;                  // the screen inverted: shown black
      }
      out.pixels[size_t(y) * size_t(width) + size_t(x)] = px;
    }
  }
  // The hot spot is clamped into the image, so an entry's value past the edge still points at a
  // pixel.
  out.hotX = std::clamp(hotX, 0, width - 1);
  out.hotY = std::clamp(hotY, 0, height - 1);
  return true;
}

// A .cur or .ico file.
bool ReadIconDirectory(TBytes b, TCursorImage& out, std::string* error) {
  if (!b.Has(0, 6)) return Fail(error, "the cursor file is cut short");
  const uint16_t type = b.U16At(2);
  const uint16_t count = b.U16At(4);
  if (b.U16At(0) != 0 || (type != 1 && type != 2)) return Fail(error, "not a cursor or icon file");
  if (count == 0 || !b.Has(6, uint64_t(count) * 16)) return Fail(error, "the cursor directory is damaged");
  int best = -1;
  int bestDistance = 0, bestBits = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* e = b.At(6 + uint64_t(i) * 16, 16);
    const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const int distance = std::abs(w - 32) + std::abs(h - 32);
    // Icons name their depth in the entry; cursors keep the hot spot there instead.
    const int bits = type == 1 ? GetU16LE(e + 6) : 0;
    // The entry nearest 32 x 32 by summed differences wins. For example, 48 x 48 and 16 x 16 both
    // score 32, and the greater depth then decides. Cursor entries all have depth 0, so among
    // equals the first one stays.
    if (best < 0 || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
      best = i;
      bestDistance = distance;
      bestBits = bits;
    }
  }
  const uint8_t* e = b.At(6 + uint64_t(best) * 16, 16);
  const int w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
  // Cursor entries hold the hot spot where icon entries hold planes and depth, so icons use their
  // middle instead.
  const int hotX = type == 2 ? GetU16LE(e + 4) : w / 2;
  const int hotY = type == 2 ? GetU16LE(e + 6) : h / 2;
  const uint32_t bytes = GetU32LE(e + 8), offset = GetU32LE(e + 12);
  if (!b.Has(offset, bytes)) return Fail(error, "a cursor image lies outside the file");
  const TBytes image = b.Sub(offset, bytes);
  // An image that starts with the PNG signature is decoded as PNG, at most 256 pixels a side.
  if (image.Has(0, 8) && std::memcmp(image.At(0, 8), kPngSignature, 8) == 0) {
    TFrame f;
    std::string why;
    if (!ReadPngMemory(image.Data(), image.Size(), f, kMaxCursorSide, &why)) {
      if (error) *error = "the cursor's PNG image: " + why;
      return false;
    }
    out.width = f.width;
    out.height = f.height;
    out.pixels = std::move(f.pixels);
    out.hotX = std::clamp(hotX, 0, out.width - 1);
    out.hotY = std::clamp(hotY, 0, out.height - 1);
    return true;
  }
  return ReadDib(image, hotX, hotY, out, error);
}

// An animated cursor: the first frame in play order (the sequence, when there is one).
bool ReadAnimated(TBytes b, TCursorImage& out, std::string* error) {
  // "RIFF" size "ACON", then chunks of id, size and data padded to an even length.
  const uint64_t end = std::min<uint64_t>(b.Size(), uint64_t(b.U32At(4)) + 8);
  std::vector<TBytes> frames;
  int64_t first = -1;
  // Walks the chunks from at to stop. Depth 0 is the top level, and only a LIST of type fram there
  // is entered; its icon chunks are collected at depth 1, in file order.
  auto walk = [&](uint64_t at, uint64_t stop, auto&& self, int depth) -> bool {
    while (at + 8 <= stop) {
      const uint8_t* id = b.At(at, 8);
      const uint32_t size = b.U32At(at + 4);
      const uint64_t data = at + 8;
      // The check is written as a difference so that a huge size cannot overflow data + size.
      if (size > stop - data) return Fail(error, "an animated cursor chunk runs past its end");
      if (std::memcmp(id, "LIST", 4) == 0 && size >= 4 && depth == 0 && std::memcmp(b.At(data, 4), "fram", 4) == 0) {
        if (!self(data + 4, data + size, self, depth + 1)) return false;
      } else if (std::memcmp(id, "icon", 4) == 0 && depth == 1) {
        frames.push_back(b.Sub(data, size));
      } else if (std::memcmp(id, "seq ", 4) == 0 && depth == 0 && size >= 4) {
        // Only the sequence's first entry is needed: the index of the frame played first.
        first = b.U32At(data);
      }
      // Chunk data is padded to an even length, so an odd size skips one more byte.
      at = data + size + (size & 1);
    }
    return true;
  };
  // Top-level chunks start at 12, after RIFF, its size and ACON. end never passes the data, even
  // when the RIFF size claims more.
  if (!walk(12, end, walk, 0)) return false;
  if (frames.empty()) return Fail(error, "the animated cursor has no frames");
  // A sequence entry that names no collected frame falls back to frame 0.
  const size_t pick = first >= 0 && uint64_t(first) < frames.size() ? size_t(first) : 0;
  return ReadIconDirectory(frames[pick], out, error);
}

}  // namespace

bool ReadCursorFile(const uint8_t* data, size_t size, TCursorImage& out, std::string* error) {
  out = TCursorImage{};
  // A null pointer is read as empty data, so it fails as a short file and is never dereferenced.
  if (!data) size = 0;
  const TBytes b(data, size, kDamaged);
  bool ok;
  try {
    if (b.Has(0, 12) && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "ACON", 4) == 0)
      ok = ReadAnimated(b, out, error);
    else
      ok = ReadIconDirectory(b, out, error);
  } catch (const EKestBadData&) {
    ok = Fail(error, kDamaged);
  }
  // On failure out is reset, so callers never see a half-filled image.
  if (!ok) out = TCursorImage{};
  return ok;
}

std::vector<uint8_t> WriteCursorFile(const TCursorImage& img) {
  const int w = img.width, h = img.height;
  const size_t xorStride = size_t(w) * 4, andStride = ((size_t(w) + 31) / 32) * 4;
  const size_t dib = 40 + xorStride * size_t(h) + andStride * size_t(h);
  std::vector<uint8_t> out(6 + 16 + dib, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  // The header holds reserved 0, type 2 (cursor) and one image. Its 16-byte entry follows at
  // offset 6, and the bitmap at 22.
  put16(2, 2);
  put16(4, 1);
  out[6] = uint8_t(w == 256 ? 0 : w);
  out[7] = uint8_t(h == 256 ? 0 : h);
  put16(10, uint32_t(img.hotX));
  put16(12, uint32_t(img.hotY));
  put32(14, uint32_t(dib));
  put32(18, 22);
  const size_t d = 22;
  put32(d, 40);
  put32(d + 4, uint32_t(w));
  // The bitmap height counts the colour and mask rows together, as ReadDib expects.
  put32(d + 8, uint32_t(h * 2));
  put16(d + 12, 1);
  put16(d + 14, 32);
  for (int y = 0; y < h; ++y) {
    const size_t row = d + 40 + xorStride * size_t(h - 1 - y);
    const size_t mask = d + 40 + xorStride * size_t(h) + andStride * size_t(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = img.pixels[size_t(y) * size_t(w) + size_t(x)];
      put32(row + size_t(x) * 4, p);
      // The AND mask marks pixels with an alpha of 127 or less; 128 and above count as opaque.
      if ((p >> 24) <= 127) out[mask + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return out;
}

}  // namespace kest
