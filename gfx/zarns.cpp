/*
 * Reads and writes the Zarn multi-frame picture format, and loads single BMP or PNG pictures into
 * the same frame list. LoadFromStream parses the magic, the header and then each frame's palette
 * and layers. TReader decodes every layer and mask block as raw rows, zlib rows, tiles or JPEG,
 * charging each byte it creates against a budget. ComposeLayer then draws the layers into the
 * frame image. Tiles may refer to an earlier tile of the same image or to the same place in an
 * earlier frame's layer, so frames are decoded in order and their surfaces collected in earlier.
 * TWriter mirrors the reader, and Trim crops a frame to its visible pixels.
 */
#include "gfx/zarns.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/sjis.h"
#include "gfx/gfxerrors.h"
#include "gfx/piccodecs.h"
#include "vfs/rands.h"
#include "vfs/records.h"
#include "vfs/zlibs.h"

namespace kest {

namespace {

// Every structural check in the reader ends here with the damaged-data error.
[[noreturn]] void Bad() { throw EKestBadData(gfxmsg::kDamagedData); }

// Row and tile permutations: stored item k is item perm[k].
std::vector<int> Permutation(int32_t code, int n) { return TTpRandom(code).DrawAll(n); }

// Tile rows are packed to whole bytes; 15-bit pixels take their 16-bit storage, as the
// rows of the image do (15 bits a pixel would leave the rows short).
int64_t TileRowBytes(int32_t tw, int32_t bitCount) { return (int64_t(tw) * StorageBits(bitCount) + 7) / 8; }

// Copies w pixels of packed bits (most significant first) into row y at x.
void PutPackedRow(TDIBSurface& img, int32_t x, int32_t y, int32_t w, const uint8_t* src) {
  const int32_t bits = img.StorageBitCount();
  // At 8 bits or more a packed row is the stored row, so whole bytes are copied; below 8 bits each
  // pixel is unpacked.
  if (bits >= 8) {
    std::memcpy(img.Row(y) + size_t(x) * size_t(bits / 8), src, size_t(w) * size_t(bits / 8));
    return;
  }
  for (int32_t i = 0; i < w; ++i) {
    // At 1 bit the pixel is bit 7 - (i mod 8) of byte i/8. Otherwise an even i takes the high
    // nibble and an odd i the low nibble; for example, i = 5 takes the low nibble of byte 2.
    const uint32_t v = bits == 1 ? (src[i >> 3] >> (7 - (i & 7))) & 1 : ((i & 1) ? src[i >> 1] & 15 : src[i >> 1] >> 4);
    img.SetPixel(x + i, y, v);
  }
}

void GetPackedRow(const TDIBSurface& img, int32_t x, int32_t y, int32_t w, uint8_t* dst) {
  const int32_t bits = img.StorageBitCount();
  if (bits >= 8) {
    std::memcpy(dst, img.Row(y) + size_t(x) * size_t(bits / 8), size_t(w) * size_t(bits / 8));
    return;
  }
  // The destination is zeroed first because pixels are ORed into it.
  std::memset(dst, 0, size_t(TileRowBytes(w, bits)));
  for (int32_t i = 0; i < w; ++i) {
    const uint32_t v = img.GetPixel(x + i, y);
    if (bits == 1) dst[i >> 3] |= uint8_t(v << (7 - (i & 7)));
    else dst[i >> 1] |= uint8_t((i & 1) ? v : v << 4);
  }
}

// Copies the rectangle r of src to the same place in dst (same layout).
void CopySameArea(TDIBSurface& dst, const TDIBSurface& src, const TRect& r) {
  // The clip is cleared so the whole rectangle lands whatever dst's current clip is, and then it
  // is restored.
  const TRect saved = dst.Clip;
  dst.Clip = TRect{};
  dst.CopyRect(r.Left, r.Top, r, src);
  dst.Clip = saved;
}

// The decoding state of one file.
struct TReader {
  TStream& s;
  TZarnFrameList& list;
  // Holds a block read from a stream that has no memory of its own; the next Block overwrites it.
  std::vector<uint8_t> scratch;
  int64_t budget;  // bytes of images this file may still make
  std::vector<uint8_t> inflated;

  // Throws the size error instead of going below zero. For example, a budget of 1,000 refuses a
  // 1,200-byte layer and stays at 1,000.
  void Spend(int64_t bytes) {
    if (bytes > budget) throw EKestBadData(gfxmsg::kBadSize);
    budget -= bytes;
  }
  // Working memory of one block (inflated bytes, a tile table and its order): taken from
  // the budget before it is allocated, given back when the block is done.
  struct THold {
    TReader& r;
    int64_t bytes;
    // If Spend throws, the constructor never completes, so the destructor cannot give back bytes
    // that were never taken.
    THold(TReader& reader, int64_t n) : r(reader), bytes(n) { r.Spend(n); }
    ~THold() { r.budget += bytes; }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;
  };

  // The next block of n bytes: in place when the stream lives in memory.
  const uint8_t* Block(int32_t n) {
    // For a memory stream the pointer returned points into the stream's own memory, with no copy.
    if (n < 0 || n > s.Remaining()) Bad();
    if (const uint8_t* m = s.Memory()) {
      const uint8_t* p = m + s.Position();
      s.SetPosition(s.Position() + n);
      return p;
    }
    scratch.resize(size_t(n));
    s.ReadBuffer(scratch.data(), n);
    return scratch.data();
  }

  // Blocks are tiled only from format version 103 and only when both tile sides are positive;
  // otherwise they hold whole rows.
  bool Tiled() const { return list.FormatVersion >= 103 && list.TileWidth > 0 && list.TileHeight > 0; }

  // Untiled rows into img (which has its size and layout).
  void PutRows(TDIBSurface& img, const uint8_t* data, size_t size) {
    const size_t pitch = size_t(img.Pitch());
    // The block must hold exactly Height rows of Pitch bytes each.
    if (size != pitch * size_t(img.Height())) Bad();
    if (!list.Scrambled) {
      std::memcpy(img.Bits(), data, size);
      return;
    }
    const std::vector<int> perm = Permutation(list.IdentificationCode, img.Height());
    // Stored row k goes to row perm[k]; with perm = {2,0,1}, the first stored row is written to
    // row 2.
    for (int32_t k = 0; k < img.Height(); ++k) std::memcpy(img.Row(perm[size_t(k)]), data + size_t(k) * pitch, pitch);
  }

  // Tiled data into img; frames/layers before this one may be referred to.
  void PutTiles(TDIBSurface& img, const uint8_t* data, size_t size, int32_t frameIndex, int32_t layerIndex,
                bool maskBlock, const std::vector<std::vector<const TDIBSurface*>>& earlier) {
    (void)layerIndex;
    const int32_t tw = list.TileWidth, th = list.TileHeight;
    // Tile counts round up. A 100 x 50 image with 32 x 32 tiles has 4 x 2 = 8 tiles; the last
    // column is 4 pixels wide and the last row 18 pixels high.
    const int64_t tx = (int64_t(img.Width()) + tw - 1) / tw, ty = (int64_t(img.Height()) + th - 1) / th;
    const int64_t n = tx * ty;  // at most kZarnMaxTiles (DecodeBlock)
    // The table holds 8 bytes per tile ahead of the pixel data.
    if (n * 8 > int64_t(size)) Bad();
    // Tile t's entry is stored entry where[t]: the stored order is shuffled when Scrambled.
    std::vector<int32_t> where;
    if (list.Scrambled) {
      const std::vector<int> perm = Permutation(list.IdentificationCode, int(n));
      where.resize(size_t(n));
      // Table entry i belongs to tile perm[i], so where[perm[i]] = i finds the entry of each tile.
      for (int64_t i = 0; i < n; ++i) where[size_t(perm[size_t(i)])] = int32_t(i);
    }
    // pos walks the pixel data after the table; only tiles stored here (a = -1) consume from it,
    // in tile order.
    size_t pos = size_t(n) * 8;
    for (int64_t t = 0; t < n; ++t) {
      // Tiles lie inside the image, so their corners fit in 32 bits.
      const int32_t cx = int32_t(t % tx), cy = int32_t(t / tx);
      const TRect r{int32_t(int64_t(cx) * tw), int32_t(int64_t(cy) * th),
                    int32_t(std::min<int64_t>(img.Width(), (int64_t(cx) + 1) * tw)),
                    int32_t(std::min<int64_t>(img.Height(), (int64_t(cy) + 1) * th))};
      const uint8_t* e = data + (list.Scrambled ? size_t(where[size_t(t)]) : size_t(t)) * 8;
      // Each entry is a pair (a, b). -1 means the tile is stored here, -2 means a copy of tile b
      // of this image, and a value of 0 or more means the same place in layer b of frame a.
      const int32_t a = GetI32LE(e), b = GetI32LE(e + 4);
      if (a == -1) {
        const size_t rowBytes = size_t(TileRowBytes(r.Width(), img.BitCount()));
        // Checked against what is left, so a short block cannot be read past its end.
        if (rowBytes * size_t(r.Height()) > size - pos) Bad();
        for (int32_t y = r.Top; y < r.Bottom; ++y, pos += rowBytes) PutPackedRow(img, r.Left, y, r.Width(), data + pos);
      } else if (a == -2) {
        if (b < 0 || b >= t) Bad();  // only tiles already placed
        const int32_t bx = int32_t(b % tx), by = int32_t(b / tx);
        const int32_t fx = int32_t(int64_t(bx) * tw), fy = int32_t(int64_t(by) * th);
        // from starts at tile b's corner with r's size, clipped to the image; only the overlap of
        // the two rectangles is copied.
        const TRect from{fx, fy, int32_t(std::min<int64_t>(img.Width(), int64_t(fx) + r.Width())),
                         int32_t(std::min<int64_t>(img.Height(), int64_t(fy) + r.Height()))};
        // Tiles never overlap: rows move straight within the image.
        const int32_t cw = std::min(r.Width(), from.Width()), ch = std::min(r.Height(), from.Height());
        for (int32_t j = 0; j < ch; ++j) {
          // Whole bytes are copied at 8 bits or more, single pixels below.
          if (img.StorageBitCount() >= 8) {
            const size_t bpp = size_t(img.BytesPerPixel());
            std::memcpy(img.Row(r.Top + j) + size_t(r.Left) * bpp, img.Row(from.Top + j) + size_t(from.Left) * bpp,
                        size_t(cw) * bpp);
          } else {
            for (int32_t i = 0; i < cw; ++i) img.SetPixel(r.Left + i, r.Top + j, img.GetPixel(from.Left + i, from.Top + j));
          }
        }
      } else if (a >= 0) {
        // Only frames already decoded may be referred to, so a must lie below the current frame
        // and inside earlier.
        if (a >= frameIndex || size_t(a) >= earlier.size()) Bad();
        const auto& layers = earlier[size_t(a)];
        if (b < 0 || size_t(b) >= layers.size()) Bad();
        const TDIBSurface* src = layers[size_t(b)];
        // A mask block refers to the earlier layer's mask, which must exist with the same size and
        // bit count.
        if (maskBlock) src = src->Mask();
        if (!src || src->Width() != img.Width() || src->Height() != img.Height() || src->BitCount() != img.BitCount())
          Bad();
        CopySameArea(img, *src, r);
      } else {
        Bad();
      }
    }
    // Bytes left over after the last stored tile are damage too.
    if (pos != size) Bad();
  }

  // Decodes one block into img (sized already). For a colour block at 8 bits or fewer the
  // palette is set. A JPEG block of another size is copied where the two overlap.
  void DecodeBlock(TDIBSurface& img, const uint8_t* data, size_t size, bool maskBlock, int32_t frameIndex,
                   int32_t layerIndex, const std::vector<std::vector<const TDIBSurface*>>& earlier) {
    // JPEG is used only for colour blocks; a JPEG file's mask blocks are zlib, as set below.
    if (!maskBlock && list.Compression == ZC_JPEG) {
      TDIBSurface decoded;
      // A picture far larger than its layer is damage, not something to allocate.
      // The decoded picture lives beside the layer until it replaces it: it takes what the
      // budget still allows (the decoder bounds its own working memory by the picture).
      DecodeJpeg(data, size, decoded, std::min(2 * PaddedRowBytes(img.Width(), 24) * img.Height() + 65536, budget));
      // The decoded picture replaces the layer only when the size matches and the layer is 24
      // bits.
      if (decoded.Width() == img.Width() && decoded.Height() == img.Height() && img.BitCount() == 24) {
        img = std::move(decoded);
      } else {
        // Palette layers take the nearest entries; other layouts convert colour by colour.
        CopySameArea(img, decoded, IntersectRect(decoded.ClientRect(), img.ClientRect()));
      }
      return;
    }
    const bool zlib = list.Compression == ZC_ZLIB || (maskBlock && list.Compression == ZC_JPEG);
    if (Tiled()) {
      const int32_t tw = list.TileWidth, th = list.TileHeight;
      // Tiles with fewer than the minimum number of pixels are refused.
      if (int64_t(tw) * th < kZarnMinTilePixels) Bad();
      const int64_t tx = (int64_t(img.Width()) + tw - 1) / tw, ty = (int64_t(img.Height()) + th - 1) / th;
      const int64_t n = tx * ty;
      if (n > kZarnMaxTiles) throw EKestBadData(gfxmsg::kBadSize);
      // The most a tiled block can hold: its table and every tile stored.
      const int64_t most = n * 8 + int64_t(img.Height()) * (TileRowBytes(img.Width(), img.BitCount()) + tx);
      // Counted before anything is allocated: the inflated block, and for a shuffled table
      // its order, the inverse and the drawing's tree (4 bytes a tile each).
      THold hold(*this, (zlib ? most + 1 : 0) + (list.Scrambled ? n * 12 : 0));
      if (zlib) {
        std::vector<uint8_t> raw;
        raw.reserve(size_t(most) + 1);  // the inflate never grows past its limit and one byte
        // The inflate stops at most plus one byte; anything beyond what the tiles use is caught by
        // PutTiles' final position check.
        InflateInto(data, int64_t(size), raw, most);
        PutTiles(img, raw.data(), raw.size(), frameIndex, layerIndex, maskBlock, earlier);
      } else {
        PutTiles(img, data, size, frameIndex, layerIndex, maskBlock, earlier);
      }
      return;
    }
    // An untiled block decodes to exactly Pitch x Height bytes.
    const size_t expect = size_t(img.Pitch()) * size_t(img.Height());
    if (!zlib) return PutRows(img, data, size);
    std::vector<uint8_t>& raw = inflated;  // reused from block to block
    InflateInto(data, int64_t(size), raw, int64_t(expect));
    // The inflated rows must come out exactly that long.
    if (raw.size() != expect) Bad();
    // Unshuffled rows go straight into the image; shuffled rows go through PutRows, which repeats
    // the size check.
    if (!list.Scrambled) {
      std::memcpy(img.Bits(), raw.data(), expect);
      return;
    }
    PutRows(img, raw.data(), raw.size());
  }

  std::vector<TRect> ReadAreas() {
    // A zero or negative count gives no areas.
    const int32_t n = ReadInt(s);
    std::vector<TRect> v;
    if (n <= 0) return v;
    // Each rectangle is four 4-byte integers, so n x 16 bytes must remain before anything is
    // reserved.
    if (int64_t(n) * 16 > s.Remaining()) Bad();
    v.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      TRect r;
      r.Left = ReadInt(s), r.Top = ReadInt(s), r.Right = ReadInt(s), r.Bottom = ReadInt(s);
      v.push_back(r);
    }
    return v;
  }
};

// Draws a layer onto the frame (one step of the composition).
void ComposeLayer(TZarnFrame& f, TZarnLayer& l, int32_t index, bool& first, bool firstLayerOpaque) {
  // A layer's mask counts only when the mask is present and the layer flags it as used.
  const bool masked = l.Image.HasMask() && l.HasMask;
  // The first layer drawn with a mask gives the frame its mask.
  if (masked && first) {
    f.Image.EnsureMask();
    f.Image.SetMaskRows(*l.Image.Mask());
  }
  if (masked && index > 0) {
    DrawMaskBlend(f.Image, l.Image, *l.Image.Mask());
  } else if ((l.TransparentPixel == -1 || (first && firstLayerOpaque)) && l.Opacity >= 255) {
    std::memcpy(f.Image.Bits(), l.Image.Bits(), f.Image.ByteSize());
  } else {
    // Opacity is clamped to the range 0 to 255 before blending.
    DrawKeyedBlend(f.Image, l.Image, l.TransparentPixel, std::clamp(l.Opacity, 0, 255));
  }
  first = false;
}

void SetMaskFromKey(TDIBSurface& img, int32_t key) {
  TDIBSurface& m = img.EnsureMask();
  const uint32_t k = uint32_t(key);
  for (int32_t y = 0; y < img.Height(); ++y) {
    uint8_t* row = m.Row(y);
    // Pixels equal to the key get 0, which is transparent, and all others get 255; the key is
    // compared as a raw pixel value, not a colour.
    for (int32_t x = 0; x < img.Width(); ++x) row[x] = img.GetPixel(x, y) == k ? 0 : 255;
  }
}

}  // namespace

TZarnFrame& TZarnFrameList::AddFrame() {
  Frames.push_back(std::make_unique<TZarnFrame>());
  return *Frames.back();
}

void TZarnFrameList::LoadFromStream(TStream& s, bool firstFrameOnly, bool keepLayers, bool convert) {
  Frames.clear();
  Blocks.clear();
  try {
    // The budget starts at MaxDecodedBytes, and each layer image, frame image and mask is charged
    // before it is allocated.
    TReader rd{s, *this, {}, MaxDecodedBytes, {}};
    const int64_t start = s.Position();
    char magic[7] = {};
    Version = 0;
    // A file shorter than 7 bytes, or one without the Zarn magic, is read as version 0 from its
    // start.
    if (s.Remaining() >= 7) {
      s.ReadBuffer(magic, 7);
      if (std::memcmp(magic, "Zarn", 4) == 0) {
        for (int i = 4; i < 7; ++i)
          if (magic[i] < '0' || magic[i] > '9') Bad();
        // For example, "Zarn105" gives version 105; any non-digit among the three is damage.
        Version = (magic[4] - '0') * 100 + (magic[5] - '0') * 10 + (magic[6] - '0');
      } else {
        s.SetPosition(start);
      }
    }
    int32_t frameCount;
    Scrambled = false, Compression = ZC_ZLIB, TileWidth = TileHeight = 0, JpegQuality = 0;
    // From version 103 the header is length-prefixed. Only its first 40 bytes are read, the rest
    // of a longer header is skipped, and a shorter one leaves the rest of h zero.
    if (Version >= 103) {
      const int32_t len = ReadInt(s);
      if (len < 0 || len > s.Remaining()) Bad();
      uint8_t h[40] = {};
      s.ReadBuffer(h, std::min(len, 40));
      s.SetPosition(s.Position() + std::max(0, len - 40));
      FormatVersion = GetI32LE(h);
      // The offsets are 0 format version, 16 frame count, 21 scrambled flag, 22 compression, 24
      // background, 28 and 32 tile sides, 36 first layer opaque and 37 JPEG quality.
      frameCount = GetI32LE(h + 16);
      Scrambled = h[21] != 0;
      Compression = h[22];
      BackgroundColor = GetI32LE(h + 24);
      TileWidth = GetI32LE(h + 28), TileHeight = GetI32LE(h + 32);
      // The first-layer-opaque byte counts only from version 105.
      FirstLayerOpaque = Version >= 105 ? h[36] != 0 : false;
      JpegQuality = h[37];
      if (Compression > ZC_JPEG || TileWidth < 0 || TileHeight < 0) Bad();  // unknown storage
    } else {
      FormatVersion = Version;
      frameCount = ReadInt(s);
      // Older files have a byte after the count that is skipped, and only version 102 carries a
      // background colour.
      ReadByte(s);
      BackgroundColor = Version == 102 ? ReadInt(s) : 0;
    }
    // A frame record takes at least 33 bytes.
    if (frameCount < 0 || frameCount > kZarnMaxFrames || int64_t(frameCount) * 33 > s.Remaining()) Bad();
    // The stored count is kept even when only the first frame is decoded.
    StoredFrameCount = frameCount;
    if (firstFrameOnly) frameCount = std::min(frameCount, 1);

    std::vector<std::vector<const TDIBSurface*>> earlier;
    for (int32_t fi = 0; fi < frameCount; ++fi) {
      auto frame = std::make_unique<TZarnFrame>();
      TZarnFrame& f = *frame;
      f.Name = ReadString(s);
      f.TransparentPixel = ReadInt(s);
      f.Duration = ReadInt(s);
      // This byte and the int after it are read and discarded; Write stores 0 for both.
      ReadByte(s);
      ReadInt(s);
      const int32_t layerCount = ReadInt(s);
      const int32_t w = ReadInt(s), h = ReadInt(s), bits = ReadInt(s);
      // The layer count is bounded by the bytes left, at 30 a layer, before any layer is
      // allocated.
      if (layerCount < 0 || layerCount > kZarnMaxLayers || int64_t(layerCount) * 30 > s.Remaining()) Bad();
      if (!ValidBitCount(bits) || w <= 0 || h <= 0) Bad();
      if (w > kMaxImageSide || h > kMaxImageSide || PaddedRowBytes(w, bits) * h > kMaxImageBytes)
        throw EKestBadData(gfxmsg::kBadSize);
      const int64_t imageBytes = PaddedRowBytes(w, bits) * h;
      std::array<uint32_t, 256> palette{};
      // A palette has 1 << bits entries of 4 bytes with the top byte dropped, so 8 bits reads 256
      // entries. Layouts above 8 bits keep a zeroed palette.
      if (bits <= 8) {
        for (int i = 0; i < (1 << bits); ++i) palette[size_t(i)] = ReadUInt(s) & 0xFFFFFF;
      }
      {
        // A 1 x 1 probe with the frame's palette turns the key pixel into a colour before any
        // layer exists.
        TDIBSurface probe;
        probe.SetSize(1, 1, bits);
        probe.Palette() = palette;
        f.TransparentColor = f.TransparentPixel == -1 ? CLR_NONE : probe.PixelToColor(uint32_t(f.TransparentPixel));
      }
      std::vector<const TDIBSurface*> mine;
      for (int32_t li = 0; li < layerCount; ++li) {
        auto layer = std::make_unique<TZarnLayer>();
        TZarnLayer& l = *layer;
        uint8_t reserved[8];
        s.ReadBuffer(reserved, 8);
        l.Visible = ReadBool(s);
        l.TransparentPixel = ReadInt(s);
        l.Opacity = ReadInt(s);
        // The mask flag byte exists only from format version 101.
        const bool hasMaskByte = FormatVersion > 100;
        if (hasMaskByte) l.HasMask = ReadBool(s);
        l.Name = ReadString(s);
        // Charged before SetSize allocates.
        rd.Spend(imageBytes);
        l.Image.SetSize(w, h, bits);
        l.Image.Palette() = palette;
        {
          const int32_t n = ReadInt(s);
          // Records each block's frame, layer, kind, stream position and size.
          Blocks.push_back({fi, li, false, s.Position(), n});
          const uint8_t* p = rd.Block(n);
          rd.DecodeBlock(l.Image, p, size_t(n), false, fi, li, earlier);
        }
        // Mask blocks exist from format version 100; a size of 0 means the layer has no mask.
        if (FormatVersion > 99) {
          const int32_t n = ReadInt(s);
          if (n > 0) {
            Blocks.push_back({fi, li, true, s.Position(), n});
            const uint8_t* p = rd.Block(n);
            rd.Spend(PaddedRowBytes(w, 8) * h);
            TDIBSurface& m = l.Image.EnsureMask();
            rd.DecodeBlock(m, p, size_t(n), true, fi, li, earlier);
            // Files without the flag byte mean their masks.
            if (!hasMaskByte) l.HasMask = true;
            // A mask in use replaces the key.
            if (l.HasMask) l.TransparentPixel = -1;
          } else if (n < 0) {
            Bad();
          }
        }
        mine.push_back(&l.Image);
        f.Layers.push_back(std::move(layer));
      }
      // A single layer copied as it stands becomes the frame's image without a copy
      // (unless the layers are kept).
      TZarnLayer* only = layerCount == 1 ? f.Layers[0].get() : nullptr;
      if (only && !keepLayers && only->Visible && only->TransparentPixel == -1 && only->Opacity >= 255 &&
          (!only->Image.HasMask() || only->HasMask)) {
        f.Image = std::move(only->Image);
        // The layer's image has been moved away, so later tile references must reach the frame
        // image instead.
        mine[0] = &f.Image;
      } else {
        // Otherwise the frame image is charged, filled with the background mapped to its layout,
        // and the visible layers are drawn over it in order.
        rd.Spend(imageBytes);
        f.Image.SetSize(w, h, bits);
        f.Image.Palette() = palette;
        f.Image.Fill(f.Image.MapColor(BackgroundColor));
        bool first = true;
        for (int32_t li = 0; li < layerCount; ++li) {
          TZarnLayer& l = *f.Layers[size_t(li)];
          if (l.Visible) ComposeLayer(f, l, li, first, FirstLayerOpaque);
        }
      }
      // Areas are stored only from format version 104.
      if (FormatVersion >= 104) {
        f.DrawAreas = rd.ReadAreas();
        f.ExtraAreas = rd.ReadAreas();
      }
      // Frames and layers are held through unique_ptr, so the pointers in earlier stay valid as
      // frames move into the list.
      earlier.push_back(std::move(mine));
      Frames.push_back(std::move(frame));
    }
    if (convert) ConvertOnLoad(keepLayers);
    if (!keepLayers)
      for (auto& f : Frames) f->Layers.clear();
  } catch (...) {
    // On any failure, no partly decoded frames are left.
    Frames.clear();
    throw;
  }
}

void TZarnFrameList::ConvertOnLoad(bool keepLayers) {
  for (auto& fp : Frames) {
    TZarnFrame& f = *fp;
    // Frames with a key and no mask get a mask from the key; kept layers use their own key, or the
    // frame's when they have none.
    if (f.TransparentPixel >= 0 && !f.Image.HasMask()) SetMaskFromKey(f.Image, f.TransparentPixel);
    if (keepLayers)
      for (auto& l : f.Layers) {
        const int32_t key = l->TransparentPixel >= 0 ? l->TransparentPixel : f.TransparentPixel;
        if (!l->Image.HasMask() && key >= 0) SetMaskFromKey(l->Image, key);
      }
    // With no target bit count, palette frames become 24-bit. The key is rewritten first, while
    // the palette still exists; for example, key 3 with entry 3 = 0x00FF00 becomes 0x00FF00.
    if (TargetBitCount == 0 && f.Image.BitCount() <= 8) {
      if (f.TransparentPixel >= 0) {
        // The converted value of a key pixel: the 24-bit value of its palette entry.
        f.TransparentPixel = int32_t(f.Image.Palette()[size_t(f.TransparentPixel) & 255] & 0xFFFFFF);
      }
      f.Image.ConvertBitCount(24);
      if (keepLayers)
        for (auto& l : f.Layers) l->Image.ConvertBitCount(24);
    } else if (TargetBitCount != 0 && (f.Image.HasMask() || f.TransparentPixel < 0)) {
      f.Image.ConvertBitCount(TargetBitCount, 256, true);
      if (keepLayers)
        for (auto& l : f.Layers) l->Image.ConvertBitCount(TargetBitCount, 256, true);
    }
  }
}

void TZarnFrameList::BuildMasks(int32_t key) {
  for (auto& f : Frames) {
    // key applies only to frames without their own transparent pixel; a negative key leaves those
    // frames alone.
    const int32_t k = f->TransparentPixel >= 0 ? f->TransparentPixel : key;
    if (k >= 0 && !f->Image.HasMask()) SetMaskFromKey(f->Image, k);
  }
}

void TZarnFrameList::LoadSingle(const uint8_t* data, size_t size, bool png) {
  Frames.clear();
  // The frame is added before decoding, and the catch removes it again on failure.
  TZarnFrame& f = AddFrame();
  try {
    if (png) {
      LoadPng(data, size, f.Image);
    } else {
      LoadBmp(data, size, f.Image);
      // In a 32-bit BMP the fourth byte of each pixel becomes the mask, and then the picture is
      // reduced to 24 bits.
      if (f.Image.BitCount() == 32) {
        TDIBSurface& m = f.Image.EnsureMask();
        for (int32_t y = 0; y < f.Image.Height(); ++y)
          for (int32_t x = 0; x < f.Image.Width(); ++x) m.Row(y)[x] = f.Image.Row(y)[x * 4 + 3];
        f.Image.ConvertBitCount(24);
      }
    }
  } catch (...) {
    Frames.clear();
    throw;
  }
}

void TZarnFrameList::LoadFromFile(const std::string& path, bool firstFrameOnly, bool keepLayers, bool convert) {
  std::string ext;
  const size_t dot = path.find_last_of('.');
  // The extension counts only when no path separator follows the last dot, so "dir.v/file" has
  // none.
  if (dot != std::string::npos && path.find_first_of("/\\", dot) == std::string::npos) ext = FoldCase(path.substr(dot));
  Frames.clear();
  // PNG, BMP and DIB files load as one frame; anything else is parsed as Zarn.
  if (ext == ".png" || ext == ".bmp" || ext == ".dib") {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    LoadSingle(bytes.data(), bytes.size(), ext == ".png");
    return;
  }
  TFileStream fs(path, TFileAccess::Read);
  TMemoryStream ms;
  // Copied into memory so the reader's Block can return pointers into it instead of copying.
  ms.LoadFromStream(fs);
  LoadFromStream(ms, firstFrameOnly, keepLayers, convert);
}

void TZarnFrameList::LoadPicture(TStream& s, bool firstFrameOnly, bool keepLayers, bool convert) {
  Frames.clear();
  const int64_t start = s.Position();
  uint8_t head[8] = {};
  const int64_t got = s.Read(head, sizeof head);
  // Up to 8 bytes are sniffed and the stream is rewound. BM starts a BMP, the eight-byte PNG
  // signature a PNG, and anything else goes to the Zarn reader.
  s.SetPosition(start);
  const bool bmp = got >= 2 && head[0] == 'B' && head[1] == 'M';
  const bool png = got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
  if (!bmp && !png) return LoadFromStream(s, firstFrameOnly, keepLayers, convert);
  std::vector<uint8_t> own;
  // A memory stream is used in place; any other stream is read into own from start to its end.
  const uint8_t* data = s.Memory() ? s.Memory() + start : nullptr;
  const int64_t size = s.Size() - start;
  if (!data) {
    own.resize(size_t(std::max<int64_t>(size, 0)));
    s.ReadBuffer(own.data(), int64_t(own.size()));
    data = own.data();
  }
  LoadSingle(data, size_t(std::max<int64_t>(size, 0)), png);
}

// --- writing ---------------------------------------------------------------------------------

namespace {

struct TWriter {
  const TZarnFrameList& list;
  const TZarnWriteOptions& o;
  int32_t compression;
  // The images of the frames written so far, by frame and layer, for shared tiles.
  std::vector<std::vector<const TDIBSurface*>> earlier;

  // The file version and the format version must both be 103 or later, and both tile sides must be
  // positive.
  bool Tiled() const { return o.Version >= 103 && o.FormatVersion >= 103 && o.TileWidth > 0 && o.TileHeight > 0; }

  std::vector<uint8_t> Rows(const TDIBSurface& img) const {
    const size_t pitch = size_t(img.Pitch());
    std::vector<uint8_t> out(pitch * size_t(img.Height()));
    if (!o.Scrambled) {
      if (!out.empty()) std::memcpy(out.data(), img.Bits(), out.size());
      return out;
    }
    const std::vector<int> perm = Permutation(list.IdentificationCode, img.Height());
    // Stored row k is image row perm[k], the inverse of PutRows.
    for (int32_t k = 0; k < img.Height(); ++k) std::memcpy(out.data() + size_t(k) * pitch, img.Row(perm[size_t(k)]), pitch);
    return out;
  }

  std::vector<uint8_t> Tiles(const TDIBSurface& img, bool maskBlock) const {
    const int32_t tw = o.TileWidth, th = o.TileHeight;
    const int64_t tx = (int64_t(img.Width()) + tw - 1) / tw, ty = (int64_t(img.Height()) + th - 1) / th;
    const int64_t n = tx * ty;
    // What the reader refuses is never written.
    if (int64_t(tw) * th < kZarnMinTilePixels || n > kZarnMaxTiles) throw EKest(gfxmsg::kBadSize);
    std::vector<std::pair<int32_t, int32_t>> table(static_cast<size_t>(n));
    std::vector<uint8_t> pixels;
    std::unordered_map<std::string, int32_t> seen;  // tile bytes (with size) -> tile number
    std::vector<uint8_t> tile;
    for (int64_t t = 0; t < n; ++t) {
      const int32_t cx = int32_t(t % tx), cy = int32_t(t / tx);
      const TRect r{cx * tw, cy * th, std::min(img.Width(), (cx + 1) * tw), std::min(img.Height(), (cy + 1) * th)};
      const size_t rowBytes = size_t(TileRowBytes(r.Width(), img.BitCount()));
      tile.assign(rowBytes * size_t(r.Height()), 0);
      // Packed the same way PutPackedRow reads it back.
      for (int32_t y = r.Top; y < r.Bottom; ++y) GetPackedRow(img, r.Left, y, r.Width(), tile.data() + size_t(y - r.Top) * rowBytes);
      if (o.ShareTiles) {
        // An earlier frame with the same pixels in the same place.
        bool found = false;
        // Every layer of every earlier frame is searched in order. The first with identical bytes
        // in the same rectangle wins and is written as (frame, layer).
        for (size_t fi = 0; fi < earlier.size() && !found; ++fi)
          for (size_t li = 0; li < earlier[fi].size() && !found; ++li) {
            const TDIBSurface* e = earlier[fi][li];
            if (maskBlock) e = e->Mask();
            if (!e || e->Width() != img.Width() || e->Height() != img.Height() || e->BitCount() != img.BitCount()) continue;
            bool same = true;
            std::vector<uint8_t> row(rowBytes);
            for (int32_t y = r.Top; y < r.Bottom && same; ++y) {
              GetPackedRow(*e, r.Left, y, r.Width(), row.data());
              same = std::memcmp(row.data(), tile.data() + size_t(y - r.Top) * rowBytes, rowBytes) == 0;
            }
            if (same) table[size_t(t)] = {int32_t(fi), int32_t(li)}, found = true;
          }
        if (found) continue;
        // The key appends the tile's width and height in two bytes each. At 8 bits a 4 x 8 tile
        // and an 8 x 4 tile with equal bytes therefore do not match.
        std::string key(tile.begin(), tile.end());
        key.push_back(char(r.Width())), key.push_back(char(r.Width() >> 8));
        key.push_back(char(r.Height())), key.push_back(char(r.Height() >> 8));
        auto it = seen.find(key);
        if (it != seen.end()) {
          // A repeat refers to the first tile with those bytes, which is always an earlier one, as
          // the reader requires.
          table[size_t(t)] = {-2, it->second};
          continue;
        }
        seen.emplace(std::move(key), int32_t(t));
      }
      table[size_t(t)] = {-1, 0};
      pixels.insert(pixels.end(), tile.begin(), tile.end());
    }
    std::vector<uint8_t> out(size_t(n) * 8);
    std::vector<int> perm;
    if (o.Scrambled) perm = Permutation(list.IdentificationCode, int(n));
    for (int64_t i = 0; i < n; ++i) {
      // Stored entry i is the entry of tile perm[i]; the reader's where[] inverts this.
      const auto& e = table[o.Scrambled ? size_t(perm[size_t(i)]) : size_t(i)];
      PutU32LE(out.data() + i * 8, uint32_t(e.first));
      PutU32LE(out.data() + i * 8 + 4, uint32_t(e.second));
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }

  void Block(TStream& s, const TDIBSurface& img, bool maskBlock) const {
    std::vector<uint8_t> data;
    // JPEG is used for colour blocks only; mask blocks of a JPEG file are deflated.
    if (!maskBlock && compression == ZC_JPEG) {
      data = EncodeJpeg(img, o.JpegQuality);
    } else {
      data = Tiled() ? Tiles(img, maskBlock) : Rows(img);
      if (compression == ZC_ZLIB || (maskBlock && compression == ZC_JPEG)) data = Deflate(data.data(), data.size());
    }
    WriteInt(s, int32_t(data.size()));
    s.WriteBuffer(data.data(), int64_t(data.size()));
  }

  // l is null for a frame without layers; its image is then written as one visible, unkeyed, fully
  // opaque layer named "Layer".
  void Layer(TStream& s, const TZarnLayer* l, const TDIBSurface& img, int32_t fmt) const {
    const uint8_t zeros[8] = {};
    s.WriteBuffer(zeros, 8);
    WriteBool(s, l ? l->Visible : true);
    WriteInt(s, l ? l->TransparentPixel : -1);
    WriteInt(s, l ? l->Opacity : 255);
    // The flag byte is written only above format 100 and the mask block only above 99, the same
    // tests the reader makes.
    if (fmt > 100) WriteBool(s, l ? l->HasMask : img.HasMask());
    WriteString(s, l ? l->Name : std::string("Layer"));
    Block(s, img, false);
    if (fmt > 99) {
      if (img.HasMask()) Block(s, *img.Mask(), true);
      else WriteInt(s, 0);
    }
  }
};

void WriteAreas(TStream& s, const std::vector<TRect>& v) {
  WriteInt(s, int32_t(v.size()));
  for (const TRect& r : v) WriteInt(s, r.Left), WriteInt(s, r.Top), WriteInt(s, r.Right), WriteInt(s, r.Bottom);
}

}  // namespace

void TZarnFrameList::Write(TStream& s, const TZarnWriteOptions& o) const {
  // Scrambling needs a nonzero identification code because the permutations are seeded from it.
  if (o.Scrambled && IdentificationCode == 0) throw EKest(gfxmsg::kSetIdentificationCode);
  // 0 writes no magic; any other version must fit the magic's three digits.
  if (o.Version != 0 && (o.Version < 0 || o.Version > 999)) throw EKest(gfxmsg::kBadDepth);
  // Files before 103 have no compression byte, so they are always zlib.
  int32_t compression = o.Version >= 103 ? o.Compression : ZC_ZLIB;
  // JPEG has no palette layouts: such files are written with zlib throughout.
  if (compression == ZC_JPEG)
    for (const auto& f : Frames) {
      // A frame with layers is judged by its layers, and one without by its own image.
      if (f->Layers.empty() && f->Image.BitCount() <= 8) compression = ZC_ZLIB;
      for (const auto& l : f->Layers)
        if (l->Image.BitCount() <= 8) compression = ZC_ZLIB;
    }
  // From 103 the stored format version is the header's own field; before that it equals the file
  // version.
  const int32_t fmt = o.Version >= 103 ? o.FormatVersion : o.Version;
  TWriter wr{*this, o, compression, {}};
  auto firstImage = [](const TZarnFrame& f) -> const TDIBSurface& {
    return f.Layers.empty() ? f.Image : f.Layers.front()->Image;
  };
  if (o.Version != 0) {
    char magic[8];
    // For example, version 105 writes "Zarn105"; only 7 bytes are written, without the terminator.
    std::snprintf(magic, sizeof magic, "Zarn%03d", o.Version);
    s.WriteBuffer(magic, 7);
  }
  if (o.Version >= 103) {
    // A header length below 40 still fills a 40-byte buffer but writes only len bytes of it, and
    // the reader then treats the rest as zero.
    const int32_t len = std::max(0, o.HeaderLength);
    std::vector<uint8_t> h(size_t(std::max(len, 40)), 0);
    PutU32LE(h.data(), uint32_t(o.FormatVersion));
    if (!Frames.empty()) {
      const TDIBSurface& img = firstImage(*Frames.front());
      PutU32LE(h.data() + 4, uint32_t(img.Width()));
      PutU32LE(h.data() + 8, uint32_t(img.Height()));
      PutU32LE(h.data() + 12, uint32_t(img.BitCount()));
    }
    PutU32LE(h.data() + 16, uint32_t(Frames.size()));
    // LoadFromStream reads neither bytes 4 to 15 nor byte 20.
    h[20] = 1;
    h[21] = o.Scrambled ? 1 : 0;
    h[22] = uint8_t(compression);
    PutU32LE(h.data() + 24, uint32_t(BackgroundColor));
    PutU32LE(h.data() + 28, uint32_t(o.TileWidth));
    PutU32LE(h.data() + 32, uint32_t(o.TileHeight));
    h[36] = FirstLayerOpaque ? 1 : 0;
    // The quality is clamped to the range 1 to 100.
    h[37] = uint8_t(std::clamp(o.JpegQuality, 1, 100));
    WriteInt(s, len);
    s.WriteBuffer(h.data(), len);
  } else {
    WriteInt(s, int32_t(Frames.size()));
    WriteByte(s, 0);
    if (o.Version == 102) WriteInt(s, BackgroundColor);
  }
  for (const auto& fp : Frames) {
    const TZarnFrame& f = *fp;
    const TDIBSurface& img = firstImage(f);
    // The frame record stores one size and bit count, so every layer must match the first image.
    for (const auto& l : f.Layers)
      if (l->Image.Width() != img.Width() || l->Image.Height() != img.Height() || l->Image.BitCount() != img.BitCount())
        throw EKest(gfxmsg::kBadSize);
    if (img.IsEmpty()) throw EKest(gfxmsg::kBadSize);
    WriteString(s, f.Name);
    WriteInt(s, f.TransparentPixel);
    WriteInt(s, f.Duration);
    WriteByte(s, 0);
    WriteInt(s, 0);
    // A frame without layers is written as one layer.
    WriteInt(s, f.Layers.empty() ? 1 : int32_t(f.Layers.size()));
    WriteInt(s, img.Width()), WriteInt(s, img.Height()), WriteInt(s, img.BitCount());
    if (img.BitCount() <= 8)
      for (int i = 0; i < (1 << img.BitCount()); ++i) WriteUInt(s, img.Palette()[size_t(i)] & 0xFFFFFF);
    std::vector<const TDIBSurface*> mine;
    if (f.Layers.empty()) {
      wr.Layer(s, nullptr, f.Image, fmt);
      mine.push_back(&f.Image);
    } else {
      for (const auto& l : f.Layers) {
        wr.Layer(s, l.get(), l->Image, fmt);
        mine.push_back(&l->Image);
      }
    }
    if (fmt >= 104) {
      WriteAreas(s, o.WriteAreas ? f.DrawAreas : std::vector<TRect>{});
      WriteAreas(s, o.WriteAreas ? f.ExtraAreas : std::vector<TRect>{});
    }
    // Recorded after the frame is written, so shared tiles refer only to frames before it, the
    // order the reader decodes them in.
    wr.earlier.push_back(std::move(mine));
  }
}

void TZarnFrameList::SaveToStream(TStream& s, int32_t compression, int32_t jpegQuality) const {
  TZarnWriteOptions o;
  // With an identification code the file is scrambled and left uncompressed, whatever compression
  // was asked for.
  o.Scrambled = IdentificationCode != 0;
  o.Compression = IdentificationCode != 0 ? ZC_NONE : compression;
  o.JpegQuality = jpegQuality;
  o.ShareTiles = false;
  Write(s, o);
}

void TZarnFrameList::SaveToFile(const std::string& path, int32_t compression, int32_t jpegQuality) const {
  TMemoryStream ms;
  SaveToStream(ms, compression, jpegQuality);
  ms.SaveToFile(path);
}

// --- frame trim --------------------------------------------------------------------------------

TRect TZarnFrame::Trim() {
  TRect box;
  if (Image.HasMask()) {
    // ContentBounds is asked with 0 for the mask, and with the key pixel when there is no mask.
    box = Image.Mask()->ContentBounds(0);
  } else {
    box = Image.ContentBounds(TransparentPixel);
  }
  // Nothing is cropped, and the areas stay as they are.
  if (box == Image.ClientRect()) return box;
  // A wholly transparent frame keeps a 1 x 1 picture at its top-left.
  if (box.IsEmpty()) box = TRect{0, 0, 1, 1};
  Image.Crop(box);
  auto cut = [&](std::vector<TRect>& v) {
    std::vector<TRect> out;
    for (const TRect& r : v) {
      // Areas are clipped to the box and moved to its origin. With box (10,10,50,50), the area
      // (0,0,20,20) becomes (0,0,10,10), and areas outside the box are dropped.
      const TRect i = IntersectRect(r, box);
      if (i.IsEmpty()) continue;
      out.push_back(TRect{i.Left - box.Left, i.Top - box.Top, i.Right - box.Left, i.Bottom - box.Top});
    }
    v = std::move(out);
  };
  cut(DrawAreas);
  cut(ExtraAreas);
  return box;
}

}  // namespace kest
