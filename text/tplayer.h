// The typeset picture of a page kept between frames. A message window revealing its text
// changes a few glyphs a frame; redrawing the whole page every frame (every glyph with its
// border and shadow) would take most of the frame. The layer keeps the page composed in a
// colour surface and an 8-bit coverage surface of the window's size, redraws only the areas
// the typesetter reports as changed, and lays the part a frame needs over the target.
//
// What the layer shows is exactly what drawing the whole page afresh shows (TTpWord::DrawTo
// is the reference): an area is redrawn by clearing it and drawing every glyph whose ink can
// reach it, in page order, cut to the area.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/dibx.h"

namespace kest {

class TTpWord;
class TWdPage;

class TTpLayer {
 public:
  // An area to redraw, in layer coordinates ((0, 0) is the layer's corner, where the
  // typesetter's origin lies while the layer is drawn).
  void Invalidate(const TRect& r);
  // The whole layer is to be redrawn (another page, other settings, another scroll).
  void InvalidateAll();
  bool NeedsRedraw() const { return all_ || !stale_.empty(); }

  // Brings the layer up to date with `page` of `t`: width x height pixels, a colour layout
  // of 15, 16 or 32 bits. A new size, layout or scroll offset redraws it whole.
  void Update(TTpWord& t, TWdPage& page, int32_t width, int32_t height, int32_t bits);
  // Lays the part `part` of the layer (layer coordinates) over `target`, the layer's corner
  // at (x, y); the target's clip applies.
  void Compose(TCustomDIBX& target, int32_t x, int32_t y, const TRect& part) const;
  // Frees the surfaces (they are made again, whole, at the next update).
  void Release();

  const TDIBX* Colour() const { return colour_.get(); }
  const TDIBX* Coverage() const { return coverage_.get(); }

 private:
  void Redraw(TTpWord& t, TWdPage& page, const TRect& r);

  std::unique_ptr<TDIBX> colour_, coverage_;
  int32_t scroll_ = 0;
  bool all_ = true;
  std::vector<TRect> stale_;  // disjoint
};

}  // namespace kest
