// Single-line labels (buttons, list boxes): each string rendered once into its own colour
// and coverage surfaces with one face, border and shadow.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "gfx/dibx.h"

namespace kest {

class TFontPixelManager;

class TTpLabelList {
 public:
  // "ＭＳ Ｐゴシック"
  std::string FontName = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
  int32_t FontSize = 12;
  uint8_t Style = 0;
  TColorRef Color = MakeColorRef(255, 255, 255);
  TColorRef BorderColor = MakeColorRef(128, 128, 128);
  TColorRef ShadowColor = 0;
  int32_t BorderWidth = 0, ShadowWidth = 0;
  int32_t Quality = 3;
  int32_t Opacity = 255;
  int32_t BitCount = 32;  // of the colour surfaces
  TFontPixelManager* Fonts = nullptr;  // the process-wide cache when null

  void Add(const std::string& text);
  void Clear() { items_.clear(); }
  size_t Count() const { return items_.size(); }
  const std::string& Text(size_t i) const { return items_[i].Text; }
  // Width of a label: the sum of its characters' advances (A + B + C, plus twice the border
  // and the shadow). Measuring renders nothing: a label's surfaces are made when it is
  // first drawn (or its surfaces asked for).
  int32_t Width(size_t i) { return Measured(i).Width; }
  // The height of every label's surfaces: size + 2 x border + shadow. Buttons centre labels
  // by it. (A list box row, "2 x border + label height + shadow", takes TextHeight as the
  // label height, so that a row is exactly as high as the surfaces.)
  int32_t Height() const;
  // The height of the characters alone: the size.
  int32_t TextHeight() const;
  const TDIBX& ColourSurface(size_t i) { return *Item(i).Colour; }
  const TDIBX& CoverageSurface(size_t i) { return *Item(i).Coverage; }
  // Draws a label onto a target at (x, y) through its coverage: the opacity 0..255 blends,
  // 256..511 adds with strength opacity - 256. Labels are rendered again when the target's
  // pixel layout differs from theirs. Answers the rectangle drawn.
  TRect Draw(size_t i, TCustomDIBX& target, int32_t x, int32_t y);
  // Settings changed: every label is rendered again when next asked for.
  void Invalidate();

  // The stored form (buttons and list boxes keep their labels' look in it):
  //   int32 layout version (1); string face (int32 length + bytes); int32 size; byte style;
  //   int32 colour, border colour, shadow colour, border width, shadow width, quality,
  //   opacity; int32 count, then each text as a string.
  void Save(std::vector<uint8_t>& out) const;
  // Replaces the settings and the list; every count and length is checked against what
  // remains, values are clamped to their ranges, and a damaged form raises EKestBadData
  // and changes nothing. Answers the bytes read.
  size_t Load(const uint8_t* data, size_t size);

 private:
  struct Label {
    std::string Text;
    bool Ready = false;     // the surfaces are made
    bool Measured = false;  // the width and the advances are known
    int32_t Width = 0;
    std::vector<uint16_t> Codes;
    std::vector<int32_t> Advances;
    std::unique_ptr<TDIBX> Colour, Coverage;
  };
  Label& Item(size_t i);
  Label& Measured(size_t i);
  void Measure(Label& l);
  void Render(Label& l);
  std::vector<Label> items_;
};

}  // namespace kest
