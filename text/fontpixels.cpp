/*
 * Turns character codes into cached 8-bit coverage images and draws them onto a colour surface
 * plus an 8-bit coverage surface, with shadow, border, underline and strikeout. TFontPixelManager
 * gets faces from an IFontService. GetGlyph finds a glyph by code, face, size, style and the
 * current quality in 256 buckets keyed by the low byte of the code, while an MRU list limits the
 * cache to kCapacity entries. On a miss, Rasterise renders through SelectFont's font and maps grey
 * levels to coverage with LevelCoverage. The glyphops primitives blend such images into 15-, 16-
 * or 32-bit colour and 8-bit coverage surfaces, clipped to each clip area, and DrawChar puts them
 * together.
 */
#include "text/fontpixels.h"

#include <algorithm>
#include <cmath>

#include "platform/font/freetype_font_service.h"

namespace kest {

// "ＭＳ ゴシック"
const char* const kDefaultFaceName = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

// Highest grey level the renderer is asked for: quality 0 gives a 1-bit image, and any value above
// 2 is treated like 3.
int32_t QualityMaxLevel(int32_t quality) {
  switch (quality) {
    case 0: return 1;
    case 1: return 4;
    case 2: return 16;
    default: return 64;
  }
}

// Maps a rendered level to a coverage byte, with levels above the quality's maximum clamped.
// Example: quality 2, k = 7 gives 84 + 31 = 115, k = 8 jumps to 96 + 31 + 32 = 159, and k = 16
// gives 255; quality 3 gives 18 at k = 1 and 255 at k = 64.
uint8_t LevelCoverage(int32_t quality, int32_t k) {
  if (k <= 0) return 0;
  switch (quality) {
    case 0: return 255;
    case 1: {
      static const uint8_t t[4] = {79, 127, 207, 255};
      return t[std::min(k, 4) - 1];
    }
    case 2: {
      k = std::min(k, 16);
      return uint8_t(12 * k + 31 + (k >= 8 ? 32 : 0));
    }
    default: {
      k = std::min(k, 64);
      return uint8_t(3 * k + 15 + (k >= 8 ? 16 : 0) + (k >= 24 ? 16 : 0) + (k >= 40 ? 16 : 0));
    }
  }
}

namespace {
// A manager installed by SetInstance; while it is null, Instance builds and returns its own.
TFontPixelManager* g_instance = nullptr;
}

// The service is declared before the manager, so as a function-local static it is destroyed after
// the manager that holds a reference to it.
TFontPixelManager& TFontPixelManager::Instance() {
  if (g_instance) return *g_instance;
  // The machine's cache lives for the whole process.
  static std::unique_ptr<IFontService> service = CreateFreeTypeFontService();
  static TFontPixelManager machine(*service);
  return machine;
}

// Only the pointer is stored, so the caller keeps the manager alive while it is installed; passing
// nullptr brings back the built-in one.
void TFontPixelManager::SetInstance(TFontPixelManager* manager) { g_instance = manager; }

// fonts_ is a reference, so the service must outlive the manager.
TFontPixelManager::TFontPixelManager(IFontService& fonts) : fonts_(fonts) {}
TFontPixelManager::~TFontPixelManager() = default;

// Joins face names with CRLF and skips empty names and names starting with '@'. It returns an
// empty string when there are none.
std::string TFontPixelManager::FaceList(bool fixedPitchOnly) {
  std::string text;
  for (const std::string& name : fonts_.FaceNames(fixedPitchOnly)) {
    if (name.empty() || name[0] == '@') continue;
    if (!text.empty()) text += "\r\n";
    text += name;
  }
  return text;
}

// Takes the quality explicitly and leaves the MRU order untouched. Unlike GetGlyph it neither
// clamps size nor masks style, so only values already in range can match.
bool TFontPixelManager::IsCached(uint16_t code, const std::string& face, uint8_t style, int32_t size,
                                 int32_t quality) const {
  for (auto it : buckets_[code & 0xFF]) {
    const TFontPixel& g = **it;
    if (g.Code == code && g.Size == size && g.Style == style && g.Quality == quality && g.Face == face) return true;
  }
  return false;
}

// Falls back to kDefaultFaceName for an empty name and for any name the service does not have.
std::string TFontPixelManager::ResolveFace(const std::string& face) {
  // Exact name (letter case counts); anything else is drawn in the default face.
  if (!face.empty() && fonts_.HasFace(face)) return face;
  return kDefaultFaceName;
}

void TFontPixelManager::SelectFont(const std::string& face, int32_t size, uint8_t style) {
  // The cache key is the requested name, not the resolved one. A failed open leaves font_ null, so
  // the next call tries again.
  if (font_ && face == fontFace_ && size == fontSize_ && style == fontStyle_) return;
  font_ = fonts_.OpenFace(ResolveFace(face), size, style);
  fontFace_ = face;
  fontSize_ = size;
  fontStyle_ = style;
}

// The cache key includes quality_ as it stands now, so changing quality makes new glyphs without
// dropping the old ones.
TFontPixelPtr TFontPixelManager::GetGlyph(uint16_t code, const std::string& face, uint8_t style, int32_t size) {
  // Out-of-range sizes and style bits above the low four are normalised first, so they share cache
  // entries with in-range requests.
  size = std::clamp(size, 1, kMaxFontSize);
  style &= 15;
  auto& bucket = buckets_[code & 0xFF];
  for (auto it : bucket) {
    TFontPixel& g = **it;
    if (g.Code == code && g.Size == size && g.Style == style && g.Quality == quality_ && g.Face == face) {
      // Splicing moves the node to the front without invalidating list iterators, so the bucket's
      // stored iterator stays correct.
      mru_.splice(mru_.begin(), mru_, it);
      return *it;
    }
  }
  auto g = std::make_shared<TFontPixel>();
  g->Code = code;
  g->Face = face;
  g->Size = size;
  g->Style = style;
  g->Quality = quality_;
  Rasterise(*g);
  mru_.push_front(g);
  // The bucket stores an iterator to the list node, so a hit can move the node and eviction can
  // find it.
  bucket.push_back(mru_.begin());
  // The least recently used glyph is at the back. The new glyph is at the front, so it is not the
  // one removed.
  if (mru_.size() > kCapacity) {
    auto last = std::prev(mru_.end());
    auto& b = buckets_[(*last)->Code & 0xFF];
    b.erase(std::find(b.begin(), b.end(), last));
    mru_.erase(last);  // holders of the glyph keep it alive
  }
  return g;
}

// Fills in the glyph's image, offsets, advance and band metrics. A failure at any step leaves the
// fields as they were, which gives an empty glyph.
void TFontPixelManager::Rasterise(TFontPixel& g) {
  SelectFont(g.Face, g.Size, g.Style);
  if (!font_) return;  // no usable font on the machine: the glyph stays empty
  const TFontMetrics& m = font_->Metrics();
  TGlyphImage img;
  int32_t quality = g.Quality;
  // The first attempt uses the level count for the glyph's own quality.
  bool ok = font_->RenderGlyph(g.Code, QualityMaxLevel(quality), img);
  if (!ok && quality > 0) {
    // A grey-level failure falls back to a 1-bit bitmap for this glyph only.
    quality = 0;
    ok = font_->RenderGlyph(g.Code, 1, img);
  }
  // When both attempts fail, not even an advance width is recorded.
  if (!ok) return;
  if (g.Style & FS_UNDERLINE) g.UnderlineThickness = std::max(0, m.UnderscoreSize);
  if (g.Style & FS_STRIKEOUT) {
    // StrikeoutTop is measured from the top of the cell: ascent minus the metric's strikeout
    // position.
    g.StrikeoutTop = m.Ascent - m.StrikeoutPosition;
    g.StrikeoutThickness = std::max(0, m.StrikeoutSize);
  }
  int32_t w = img.Width, h = img.Height;
  const int64_t have = int64_t(img.Levels.size());
  if (w > 0 && h > 0 && have > 0) {
    // The data decides the rows: more rows than the box enlarge it, fewer are cut off.
    if (have / w > h) h = int32_t(std::min<int64_t>(have / w, kMaxFontSize * 4));
    if (int64_t(w) * h > have) h = int32_t(have / w);
  }
  // A glyph with nothing to draw, such as a space, keeps only its advance, taken from TextWidth.
  if (w <= 0 || h <= 0 || have == 0) {
    g.TrailingAdvance = font_->TextWidth(g.Code);
    return;
  }
  g.Image.SetSize(w, h, 8);
  TPixelView v;
  g.Image.View(v);
  uint8_t map[256];
  const int32_t maxLevel = QualityMaxLevel(quality);
  // The map uses the quality actually rendered, so after a 1-bit fallback level 1 maps to 255.
  // Levels above the maximum are clamped before the lookup.
  for (int k = 0; k < 256; ++k) map[k] = LevelCoverage(quality, std::min(k, maxLevel));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = v.Row(y);
    // Source rows are packed with a stride of exactly w bytes.
    const uint8_t* src = img.Levels.data() + int64_t(y) * w;
    for (int32_t x = 0; x < w; ++x) row[x] = map[src[x]];
  }
  g.LeftOffset = std::max(0, img.OriginX);
  g.TopOffset = std::max(0, m.Ascent - img.OriginY);
  // Whatever advance is left after the left offset and the image becomes trailing space, never
  // below zero.
  g.TrailingAdvance = std::max(0, img.CellAdvance - w - g.LeftOffset);
}

// Keeps a measuring font separate from font_, so measuring during DrawChar does not reopen the
// rasterising font. If no face can be opened, all widths are zero.
TAbcWidths TFontPixelManager::AbcWidths(uint16_t code, const std::string& face, uint8_t style, int32_t size) {
  size = std::clamp(size, 1, kMaxFontSize);
  if (!measure_ || face != measureFace_ || size != measureSize_ || style != measureStyle_) {
    measure_ = fonts_.OpenFace(ResolveFace(face), size, style);
    measureFace_ = face;
    measureSize_ = size;
    measureStyle_ = style;
  }
  if (!measure_) return {};
  return measure_->AbcWidths(code);
}

// --- primitives ----------------------------------------------------------------------

namespace glyphops {
namespace {

struct Masks {
  uint32_t r, g, b;
  int bpp;
};

// Only these three depths have masks, so every colour primitive does nothing on other surfaces.
bool ColourMasks(int32_t bits, Masks& m) {
  switch (bits) {
    case 15: m = {0x7C00, 0x03E0, 0x001F, 2}; return true;
    case 16: m = {0xF800, 0x07E0, 0x001F, 2}; return true;
    case 32: m = {0xFF0000, 0x00FF00, 0x0000FF, 4}; return true;
    default: return false;
  }
}

// Pixels are read and written little-endian, two or four bytes at a time.
inline uint32_t Load(const uint8_t* p, int bpp) {
  if (bpp == 2) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void Store(uint8_t* p, int bpp, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  if (bpp == 4) {
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  }
}
// (f * c + (255 - f) * old) / 256 in each channel; the 32-bit fourth byte stays.
inline uint32_t Mix(const Masks& m, uint32_t f, uint32_t c, uint32_t old) {
  // Dividing by 256 rather than 255 loses a little. With f = 255, c = 255 and old = 0, a channel
  // comes out as 254, which is why full coverage stores the colour directly.
  auto ch = [&](uint32_t mask) {
    return uint32_t((uint64_t(f) * (c & mask) + uint64_t(255 - f) * (old & mask)) >> 8) & mask;
  };
  const uint32_t keep = m.bpp == 4 ? old & 0xFF000000u : 0;
  return ch(m.r) | ch(m.g) | ch(m.b) | keep;
}

// The part of the glyph at (x, y) that lies inside the surface's clip area.
bool Place(const TFontPixel& g, TCustomDIBX& s, int32_t x, int32_t y, TRect& r) {
  if (g.IsEmpty()) return false;
  r = IntersectRect(TRect{x, y, x + g.Image.Width(), y + g.Image.Height()}, s.ClipArea());
  return !r.IsEmpty();
}

// Coverage surfaces must be 8-bit and non-empty, or mask operations are skipped.
bool CoverView(TCustomDIBX& s, TPixelView& v) { return s.View(v) && !v.IsEmpty() && v.BitCount == 8; }

template <class Op>
void ForColour(const TFontPixel& g, TCustomDIBX& colour, int32_t x, int32_t y, Op op) {
  TPixelView v, gv;
  Masks m;
  TRect r;
  if (!colour.View(v) || v.IsEmpty() || !ColourMasks(v.BitCount, m) || !Place(g, colour, x, y, r)) return;
  g.Image.View(gv);
  for (int32_t py = r.Top; py < r.Bottom; ++py) {
    // Shifting the row start by x lets src be indexed by surface x. Place has already limited r to
    // the glyph's box.
    const uint8_t* src = gv.Row(py - y) - x;
    uint8_t* dst = v.Row(py);
    for (int32_t px = r.Left; px < r.Right; ++px) {
      const uint32_t c = src[px];
      // Zero coverage leaves the pixel as it was.
      if (c == 0) continue;
      uint8_t* p = dst + int64_t(px) * m.bpp;
      Store(p, m.bpp, op(m, c, Load(p, m.bpp)));
    }
  }
}

template <class Op>
void ForCoverage(const TFontPixel& g, TCustomDIBX& coverage, int32_t x, int32_t y, Op op) {
  TPixelView v, gv;
  TRect r;
  if (!CoverView(coverage, v) || !Place(g, coverage, x, y, r)) return;
  g.Image.View(gv);
  for (int32_t py = r.Top; py < r.Bottom; ++py) {
    const uint8_t* src = gv.Row(py - y) - x;
    uint8_t* dst = v.Row(py);
    for (int32_t px = r.Left; px < r.Right; ++px)
      if (src[px]) dst[px] = op(src[px], dst[px]);
  }
}

}  // namespace

// Writes the colour wherever coverage is non-zero, whatever the level, so edges come out hard.
void DrawSolid(const TFontPixel& g, TCustomDIBX& colour, int32_t x, int32_t y, uint32_t c) {
  ForColour(g, colour, x, y, [c](const Masks&, uint32_t, uint32_t) { return c; });
}

// Partial coverage blends the text colour with the given background colour, not with the pixel
// already there. The 32-bit fourth byte is kept.
void DrawTwoTone(const TFontPixel& g, TCustomDIBX& colour, int32_t x, int32_t y, uint32_t background, uint32_t c) {
  ForColour(g, colour, x, y, [&](const Masks& m, uint32_t cov, uint32_t old) {
    if (cov == 255) return c;
    auto ch = [&](uint32_t mask) {
      return uint32_t((uint64_t(cov) * (c & mask) + uint64_t(255 - cov) * (background & mask)) >> 8) & mask;
    };
    return ch(m.r) | ch(m.g) | ch(m.b) | (m.bpp == 4 ? old & 0xFF000000u : 0);
  });
}

// Composites the glyph over both surfaces. Example: coverage 128 under glyph level 128 gives na =
// 128 + 128*127/255 = 191 and f = 128*255/191 = 170, so the new colour gets weight 170 of 255.
void DrawOver(const TFontPixel& g, TCustomDIBX& colour, TCustomDIBX& coverage, int32_t x, int32_t y, uint32_t c) {
  TPixelView v, a, gv;
  Masks m;
  TRect r;
  if (!colour.View(v) || v.IsEmpty() || !ColourMasks(v.BitCount, m) || !CoverView(coverage, a)) return;
  if (!Place(g, colour, x, y, r)) return;
  // The pixels touched must lie inside both surfaces' clip areas.
  r = IntersectRect(r, coverage.ClipArea());
  if (r.IsEmpty()) return;
  g.Image.View(gv);
  for (int32_t py = r.Top; py < r.Bottom; ++py) {
    const uint8_t* src = gv.Row(py - y) - x;
    uint8_t* dst = v.Row(py);
    uint8_t* cov = a.Row(py);
    for (int32_t px = r.Left; px < r.Right; ++px) {
      const uint32_t k = src[px];
      if (k == 0) continue;
      uint8_t* p = dst + int64_t(px) * m.bpp;
      if (k == 255) {
        Store(p, m.bpp, c);
        cov[px] = 255;
        continue;
      }
      const uint32_t old = cov[px];
      const uint32_t na = old + k * (255 - old) / 255;
      const uint32_t f = na == 0 ? 255 : k * 255 / na;
      cov[px] = uint8_t(na);
      Store(p, m.bpp, Mix(m, f, c, Load(p, m.bpp)));
    }
  }
}

// Stamps the glyph at every offset in a square of side 2*width+1 except the centre. A width of 2
// gives 24 stamps, and 0 gives none.
void DrawBorder(const TFontPixel& g, TCustomDIBX& colour, TCustomDIBX& coverage, uint32_t c, int32_t width, int32_t x,
                int32_t y) {
  width = std::clamp(width, 0, kMaxBorderWidth);
  for (int32_t j = -width; j <= width; ++j)
    for (int32_t i = -width; i <= width; ++i)
      if (i != 0 || j != 0) DrawOver(g, colour, coverage, x + i, y + j, c);
}

// Full coverage wherever the glyph has any level.
void MaskUnion(const TFontPixel& g, TCustomDIBX& coverage, int32_t x, int32_t y) {
  ForCoverage(g, coverage, x, y, [](uint8_t, uint8_t) { return uint8_t(255); });
}

// Keeps the larger of the glyph's and the surface's coverage.
void MaskMax(const TFontPixel& g, TCustomDIBX& coverage, int32_t x, int32_t y) {
  ForCoverage(g, coverage, x, y, [](uint8_t c, uint8_t a) { return std::max(c, a); });
}

// Overwrites the coverage with the glyph's levels where they are non-zero.
void MaskCopy(const TFontPixel& g, TCustomDIBX& coverage, int32_t x, int32_t y) {
  ForCoverage(g, coverage, x, y, [](uint8_t c, uint8_t) { return c; });
}

// The colour fill is skipped on unsupported depths, and coverage is filled with 255 only on an
// 8-bit coverage surface.
void FillBand(TCustomDIBX& colour, TCustomDIBX& coverage, const TRect& r, uint32_t c) {
  if (r.IsEmpty()) return;
  TPixelView v;
  Masks m;
  if (colour.View(v) && !v.IsEmpty() && ColourMasks(v.BitCount, m)) colour.FillRect(r, c);
  if (CoverView(coverage, v)) coverage.FillRect(r, 255);
}

}  // namespace glyphops

// --- DrawChar ------------------------------------------------------------------------

namespace {
// An empty rectangle does not widen the union.
TRect Union(const TRect& a, const TRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// n / d to the nearest integer, halves to even (d > 0).
int64_t RoundDivEven(int64_t n, int64_t d) {
  // Example: 7/2 has q = 3 and twice == d with q odd, so it becomes 4. -3/2 floors to q = -2, r =
  // 1, and stays -2 because -2 is even.
  if (d < 0) n = -n, d = -d;
  int64_t q = n / d, r = n % d;
  if (r < 0) r += d, --q;  // floor division
  const int64_t twice = 2 * r;
  if (twice > d || (twice == d && (q & 1))) ++q;
  return q;
}
}  // namespace

// Draws one character in this order: shadow, its bands, border bands, border or text, then
// strikeout. It returns the rectangle touched, which grows to cover any band drawn.
TRect TFontPixelManager::DrawChar(const TFontPixel& g, TCustomDIBX& colour, TCustomDIBX& coverage, const TRect& cell,
                                  uint32_t shadowColor, uint32_t borderColor, uint32_t textColor, bool joinsNext,
                                  bool joinsPrev, int32_t shadowWidth, int32_t borderWidth) {
  using namespace glyphops;
  // An empty glyph draws nothing and returns an empty rectangle.
  if (g.IsEmpty()) return {};
  const int32_t b = std::clamp(borderWidth, 0, kMaxBorderWidth);
  const int32_t d = std::clamp(shadowWidth, 0, kMaxBorderWidth);
  const int32_t iw = g.Image.Width(), ih = g.Image.Height();
  const int32_t W = cell.Width(), H = cell.Height();

  // Horizontal placement: a glyph narrower than its cell is centred the way its A, B and C
  // widths say.
  int32_t s = 0;
  // Free room is measured within the smaller of the cell width and the glyph size.
  const int32_t extra = std::min(W, g.Size) - iw;
  if (g.LeftOffset + g.TrailingAdvance < extra) {
    const TAbcWidths abc = AbcWidths(g.Code, g.Face, g.Style, g.Size);
    const int64_t total = int64_t(abc.A) + abc.B + abc.C;
    if (abc.A + abc.C != 0 && total != 0)
      s = int32_t(RoundDivEven((int64_t(abc.A) + abc.B / 2) * extra, total));
    else
      s = extra / 2;
    s = std::max(0, s - g.LeftOffset);
  }
  const int32_t L = cell.Left + g.LeftOffset + s, T = cell.Top + g.TopOffset;
  // The box covers the image plus the border on both sides and the shadow offset once.
  TRect result{L, T, L + iw + 2 * b + d, T + ih + 2 * b + d};
  auto band = [&](int32_t left, int32_t top, int32_t right, int32_t height, uint32_t c) {
    const TRect r{left, top, right, top + height};
    if (r.IsEmpty()) return;
    FillBand(colour, coverage, r, c);
    result = Union(result, r);
  };
  const bool under = (g.Style & FS_UNDERLINE) && g.UnderlineThickness > 0;
  const bool strike = (g.Style & FS_STRIKEOUT) && g.StrikeoutThickness > 0;

  // Without border or shadow, the coverage takes the larger of old and new levels.
  if (b == 0 && d == 0) {
    DrawSolid(g, colour, L, T, textColor);
    MaskMax(g, coverage, L, T);
    // The bands are filled in the text colour as well, so whoever draws from the colour
    // surface alone sees them right.
    if (under) band(cell.Left, cell.Bottom - g.UnderlineThickness, cell.Right, g.UnderlineThickness, textColor);
    if (strike) band(cell.Left, cell.Top + g.StrikeoutTop, cell.Right, g.StrikeoutThickness, textColor);
    return result;
  }
  if (d > 0) {
    // Unless joined to the previous character, the shadow band starts d pixels in, matching the
    // shadow's offset.
    const int32_t left = cell.Left + (joinsPrev ? 0 : d);
    if (under) {
      const int32_t h = 2 * b + g.UnderlineThickness;
      band(left, cell.Top + H - h, cell.Right, h, shadowColor);
    }
    if (b == 0) {
      // MaskCopy comes before the solid shadow fill, so coverage under the shadow holds the
      // glyph's own levels.
      MaskCopy(g, coverage, L + d, T + d);
      DrawSolid(g, colour, L + d, T + d, shadowColor);
    } else {
      // With a border, the shadow is the border's shape shifted down and right by d.
      DrawBorder(g, colour, coverage, shadowColor, b, L + b + d, T + b + d);
    }
    if (strike) band(left, cell.Top + d + g.StrikeoutTop, cell.Right, 2 * b + g.StrikeoutThickness, shadowColor);
  }
  const int32_t X = L + b, Y = T + b;
  // The text's bands stop d short of the cell's right edge unless the next character joins, so
  // they line up with a shadow drawn by that next character.
  const int32_t right = cell.Right - (joinsNext ? 0 : d);
  if (under) {
    // The underline sits above the shadow and the lower border, with border bands of width b
    // directly above and below it.
    const int32_t top = cell.Top + H - d - b - g.UnderlineThickness;
    band(cell.Left, top, right, g.UnderlineThickness, textColor);
    if (b > 0) {
      band(cell.Left, top - b, right, b, borderColor);
      band(cell.Left, top + g.UnderlineThickness, right, b, borderColor);
    }
  }
  if (b == 0) {
    DrawOver(g, colour, coverage, X, Y, textColor);
  } else {
    // The border is stamped first, MaskUnion then makes coverage solid under the glyph, and
    // DrawTwoTone blends partly covered text pixels towards the border colour.
    DrawBorder(g, colour, coverage, borderColor, b, X, Y);
    MaskUnion(g, coverage, X, Y);
    DrawTwoTone(g, colour, X, Y, borderColor, textColor);
  }
  if (strike) {
    // The strikeout moves down by b, matching the glyph drawn at T + b.
    const int32_t top = cell.Top + b + g.StrikeoutTop;
    band(cell.Left, top, right, g.StrikeoutThickness, textColor);
    if (b > 0) {
      band(cell.Left, top - b, right, b, borderColor);
      band(cell.Left, top + g.StrikeoutThickness, right, b, borderColor);
    }
  }
  (void)W;
  return result;
}

}  // namespace kest
