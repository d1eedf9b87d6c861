/*
 * Turns each label's CP932 text into character codes and pixel advances, then renders the
 * characters into two surfaces of the label's own: a colour surface and an 8-bit coverage surface,
 * drawn through the font cache (the caller's, or the process-wide one when Fonts is null).
 * Measuring and rendering are lazy and separate: Width needs only Measure, while Draw and the
 * surface getters need Render, which measures first. Any settings change must go through
 * Invalidate, which drops both results. Save and Load keep the settings and the texts in a
 * little-endian binary form.
 */
#include "text/labels.h"

#include <algorithm>
#include <cstdint>

#include "common/sjis.h"
#include "text/fontpixels.h"

namespace kest {

namespace {
// "ラベルの並びが壊れています" (the label list is damaged)
const char* const kMsgBadLabels = "\x83\x89\x83\x78\x83\x8B\x82\xCC\x95\xC0\x82\xD1\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB7";
}

void TTpLabelList::Add(const std::string& text) {
  items_.push_back(Label{});
  items_.back().Text = text;
}

// Every label is the same height. For example, size 12, border 2 and shadow 1 give 12 + 2 x 2 + 1
// = 17; the border appears on both sides and the shadow on one.
int32_t TTpLabelList::Height() const {
  return std::clamp(FontSize, 1, kMaxFontSize) + 2 * std::clamp(BorderWidth, 0, kMaxBorderWidth) +
         std::clamp(ShadowWidth, 0, kMaxBorderWidth);
}

// Measurement is dropped as well as the surfaces, because advances depend on the face, size,
// style, border and shadow.
void TTpLabelList::Invalidate() {
  for (auto& l : items_) {
    l.Ready = l.Measured = false;
    l.Colour.reset();
    l.Coverage.reset();
  }
}

// at() throws std::out_of_range for a bad index instead of reading past the list.
TTpLabelList::Label& TTpLabelList::Item(size_t i) {
  Label& l = items_.at(i);
  if (!l.Ready) Render(l);
  return l;
}

TTpLabelList::Label& TTpLabelList::Measured(size_t i) {
  Label& l = items_.at(i);
  if (!l.Measured) Measure(l);
  return l;
}

void TTpLabelList::Measure(Label& l) {
  TFontPixelManager& fonts = Fonts ? *Fonts : TFontPixelManager::Instance();
  fonts.SetQuality(Quality);
  const int32_t size = std::clamp(FontSize, 1, kMaxFontSize);
  const int32_t b = std::clamp(BorderWidth, 0, kMaxBorderWidth), d = std::clamp(ShadowWidth, 0, kMaxBorderWidth);
  const std::string& face = FontName.empty() ? std::string(kDefaultFaceName) : FontName;
  l.Codes.clear();
  // A character length of 2 packs the lead byte high and the trail byte low into one code; any
  // other length keeps the single byte.
  for (size_t k = 0; k < l.Text.size();) {
    const size_t n = CharLen(l.Text, k);
    l.Codes.push_back(n == 2 ? uint16_t(uint8_t(l.Text[k]) << 8 | uint8_t(l.Text[k + 1])) : uint8_t(l.Text[k]));
    k += n;
  }
  l.Advances.clear();
  int64_t width = 0;
  for (uint16_t c : l.Codes) {
    const TAbcWidths abc = fonts.AbcWidths(c, face, Style, size);
    // The outline fonts have no overhang.
    const int32_t a = std::clamp(abc.A + abc.B + abc.C, 0, 4 * kMaxFontSize) + 2 * b + d;
    l.Advances.push_back(a);
    width += a;
  }
  // The sum is taken in 64 bits and held to 16384 so that a long text cannot overflow the surface
  // width.
  l.Width = int32_t(std::min<int64_t>(width, 16384));
  l.Measured = true;
}

void TTpLabelList::Render(Label& l) {
  if (!l.Measured) Measure(l);
  TFontPixelManager& fonts = Fonts ? *Fonts : TFontPixelManager::Instance();
  fonts.SetQuality(Quality);
  const int32_t size = std::clamp(FontSize, 1, kMaxFontSize);
  const int32_t b = std::clamp(BorderWidth, 0, kMaxBorderWidth), d = std::clamp(ShadowWidth, 0, kMaxBorderWidth);
  const std::string& face = FontName.empty() ? std::string(kDefaultFaceName) : FontName;
  const std::vector<uint16_t>& codes = l.Codes;
  const std::vector<int32_t>& adv = l.Advances;
  const int32_t h = Height();
  const int32_t bits = BitCount == 15 || BitCount == 16 ? BitCount : 32;
  // Both surfaces are Width x Height and start fully transparent. A label with no characters gets
  // a 0-wide surface, which Draw then skips.
  l.Colour = std::make_unique<TDIBX>(l.Width, h, bits);
  l.Coverage = std::make_unique<TDIBX>(l.Width, h, 8);
  l.Colour->Clear(0);
  l.Coverage->Clear(0);
  int32_t x = 0;
  const uint32_t tc = l.Colour->MapColor(Color), bc = l.Colour->MapColor(BorderColor),
                 sc = l.Colour->MapColor(ShadowColor);
  // The cell of each character is its advance wide. Drawing stops once x reaches the held width,
  // so characters past 16384 pixels are never drawn. The join flags tell DrawChar whether a
  // neighbour lies on either side.
  for (size_t k = 0; k < codes.size() && x < l.Width; ++k) {
    auto g = fonts.GetGlyph(codes[k], face, Style, size);
    const TRect cell{x, 0, x + adv[k], h};
    fonts.DrawChar(*g, *l.Colour, *l.Coverage, cell, sc, bc, tc, k + 1 < codes.size(), k > 0, d, b);
    x += adv[k];
  }
  l.Ready = true;
}

int32_t TTpLabelList::TextHeight() const { return std::clamp(FontSize, 1, kMaxFontSize); }

TRect TTpLabelList::Draw(size_t i, TCustomDIBX& target, int32_t x, int32_t y) {
  // The labels are rendered in the target's pixel layout.
  const int32_t bits = target.BitCount() == 15 || target.BitCount() == 16 ? target.BitCount() : 32;
  // A layout change invalidates every label, not just this one, because BitCount is shared by all
  // of them.
  if (bits != BitCount) {
    BitCount = bits;
    Invalidate();
  }
  Label& l = Item(i);
  const TRect src = l.Colour->BoundsRect();
  // Opacity 0 draws nothing. Opacity 1..254 blends, 255 is a plain masked copy, and 256..511 adds
  // with strength 0..255.
  const int32_t op = std::clamp(Opacity, 0, 511);
  if (op == 0 || src.IsEmpty()) return TRect{};
  if (op >= 256) target.DrawMaskAdd(x, y, src, *l.Colour, *l.Coverage, op - 256);
  else if (op >= 255) target.DrawMask(x, y, src, *l.Colour, *l.Coverage);
  else target.DrawMaskAlpha(x, y, src, *l.Colour, *l.Coverage, op);
  // The far sides are held to the coordinate range: a label may stand at its end.
  const auto side = [](int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); };
  // The answer is the label's rectangle at (x, y) cut to the target's clip area.
  return IntersectRect(TRect{x, y, side(int64_t(x) + src.Right), side(int64_t(y) + src.Bottom)}, target.ClipArea());
}

namespace {
constexpr int32_t kLabelsVersion = 1;

// Little-endian: the lowest byte is written first, which matches what Load's reader assembles.
void PutInt(std::vector<uint8_t>& out, int32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void PutStr(std::vector<uint8_t>& out, const std::string& s) {
  PutInt(out, int32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
}  // namespace

void TTpLabelList::Save(std::vector<uint8_t>& out) const {
  PutInt(out, kLabelsVersion);
  PutStr(out, FontName);
  PutInt(out, FontSize);
  out.push_back(Style);
  // The colours are stored as their raw 32-bit values; the order here must stay the order Load
  // reads.
  for (int32_t v : {int32_t(Color), int32_t(BorderColor), int32_t(ShadowColor), BorderWidth, ShadowWidth, Quality,
                    Opacity})
    PutInt(out, v);
  PutInt(out, int32_t(items_.size()));
  for (const auto& l : items_) PutStr(out, l.Text);
}

size_t TTpLabelList::Load(const uint8_t* data, size_t size) {
  size_t at = 0;
  auto get = [&]() -> int32_t {
    // at never exceeds size, so size - at cannot wrap. Each read checks that four bytes remain.
    if (size - at < 4) throw EKestBadData(kMsgBadLabels);
    const uint32_t v = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                       uint32_t(data[at + 3]) << 24;
    at += 4;
    return int32_t(v);
  };
  auto str = [&]() {
    const int32_t len = get();
    if (len < 0 || size_t(len) > size - at) throw EKestBadData(kMsgBadLabels);
    std::string s(reinterpret_cast<const char*>(data + at), size_t(len));
    at += size_t(len);
    return s;
  };
  if (get() != kLabelsVersion) throw EKestBadData(kMsgBadLabels);
  std::string face = str();
  const int32_t fontSize = std::clamp(get(), 1, kMaxFontSize);
  // The style is one byte, masked to its low four bits.
  if (size - at < 1) throw EKestBadData(kMsgBadLabels);
  const uint8_t style = data[at++] & 15;
  const TColorRef colour = get(), border = get(), shadow = get();
  const int32_t bw = std::clamp(get(), 0, kMaxBorderWidth), sw = std::clamp(get(), 0, kMaxBorderWidth);
  const int32_t quality = std::clamp(get(), 0, 3), opacity = std::clamp(get(), 0, 511);
  const int32_t n = get();
  // Each text needs at least its 4-byte length, so a count above the remaining bytes / 4 is
  // rejected before any string is read.
  if (n < 0 || size_t(n) > (size - at) / 4) throw EKestBadData(kMsgBadLabels);
  std::vector<std::string> texts;
  for (int32_t i = 0; i < n; ++i) texts.push_back(str());
  // Nothing is assigned until every field has been parsed, so a throw leaves the list and its
  // settings as they were.
  FontName = std::move(face);
  FontSize = fontSize;
  Style = style;
  Color = colour, BorderColor = border, ShadowColor = shadow;
  BorderWidth = bw, ShadowWidth = sw, Quality = quality, Opacity = opacity;
  items_.clear();
  for (auto& t : texts) Add(t);
  // Bytes after the last text are not read; the caller gets the offset where the form ended.
  return at;
}

}  // namespace kest
