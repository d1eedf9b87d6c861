// Labels: plain text on the page, without markup.
//
// A label (kind 9) sets its lines in a system font through the glyph cache into a colour
// surface and an 8-bit coverage mask of the text's size, so that the text can be blended,
// added, stretched, mirrored and turned like a picture. Its size follows the text and the
// zoom.
//
// A picture-font label (kind 24) draws its text from a picture cut into equal glyph cells:
// the map text says which character each cell shows, a character missing from the map
// leaves a gap of one cell, and an animated picture animates every character.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/dibx.h"
#include "objects/litemex_images.h"

namespace kest {

// The largest text surface a label makes (each side, and in all): far above any title's
// screen, low enough that a script or a damaged save cannot make a label take gigabytes.
// Text beyond it is cut off.
inline constexpr int32_t kMaxLabelSide = 8192;
inline constexpr int64_t kMaxLabelPixels = int64_t(4096) * 4096;

class TKestLabel : public TKestControl {
 public:
  explicit TKestLabel(TKestBaseList* owner);
  ~TKestLabel() override;
  int32_t Kind() const override { return LT_LABEL; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines joined with CR LF, without a final one.
  std::string Text() const;
  // A text whose joined form differs is split into lines and laid out.
  void SetText(const std::string& text);

  int32_t TextWidth() const { return textWidth_; }
  int32_t TextHeight() const { return textHeight_; }
  // Per line with ink, the part of the surfaces its glyphs touched.
  const std::vector<TRect>& LineRects() const { return lineRects_; }
  const TDIBX& ColourSurface() const { return *colour_; }
  const TDIBX& Mask() const { return *mask_; }

  int32_t Alpha() const { return alpha_; }
  int32_t ZoomX() const { return zoomX_; }
  int32_t ZoomY() const { return zoomY_; }
  int32_t Angle() const { return angle_; }
  bool FlipH() const { return flipH_; }
  bool FlipV() const { return flipV_; }
  bool PlaceFlipH() const override { return flipH_; }
  bool PlaceFlipV() const override { return flipV_; }
  int32_t PlaceZoomX() const override { return zoomX_; }
  int32_t PlaceZoomY() const override { return zoomY_; }
  const std::string& Source() const { return source_; }

  // Sets the text again: the advances of every character give the text's size (and the
  // label's, through the zoom), then the glyphs are drawn line by line into the surfaces.
  void Layout();

  TRect VisibleRect() const override;
  // The label's rectangle (turned with the label) decides; only a label that is hit lets its
  // children be tested. The glyphs' shapes are not tested.
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;
  void Draw() override;
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  // Stores a setting of the text's look and lays the text out again when it changed.
  template <class T>
  void SetLook(T& field, const T& value);
  void SetZoom(int32_t& field, int32_t value);
  // Invalidates, stores, invalidates (what is seen moves or turns).
  template <class T>
  void SetSeen(T& field, const T& value);
  void SetSource(const std::string& name);
  void SetRepeat(bool b);
  // The placement of the turned text: the origin and the pivot (the offsets, mirrored by
  // the flips).
  void ImageOrigin(TKestPoint& origin, int32_t& pivotX, int32_t& pivotY) const;

  std::vector<std::string> lines_;
  std::string fontName_;
  int32_t fontHeight_ = 12;
  int32_t lineSpace_ = 0;
  uint8_t fontStyle_ = 0;
  int32_t alpha_ = 255;
  int32_t fontColor_ = 0;
  uint8_t align_ = 0;
  bool antialias_ = false;
  bool flipH_ = false, flipV_ = false;
  int32_t angle_ = 0;
  int32_t zoomX_ = 256, zoomY_ = 256;
  std::string source_, onPlayEnd_;
  bool repeat_ = false, autoScrap_ = false, paused_ = false;

  int32_t textWidth_ = 0, textHeight_ = 0;
  std::unique_ptr<TDIBX> colour_, mask_;
  // The surfaces hold the laid-out text (not after ReleaseSurfaces, nor for empty text).
  bool ready_ = false;
  std::vector<TRect> lineRects_;
  std::vector<int32_t> lineWidths_;  // of the last layout (kept to spare allocations)
};

class TKestCGLabel : public TKestControl {
 public:
  explicit TKestCGLabel(TKestBaseList* owner);
  int32_t Kind() const override { return LT_CGLABEL; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  const std::string& Text() const { return text_; }
  void SetText(const std::string& text);
  const std::string& MapText() const { return mapText_; }
  void SetMapText(const std::string& map);
  void SetSource(const std::string& name);
  void SetGlyphSize(int32_t w, int32_t h);
  int32_t GlyphWidth() const { return glyphW_; }
  int32_t GlyphHeight() const { return glyphH_; }
  int32_t Alpha() const { return alpha_; }

  // The cells of line i: the map position of each character, -1 for a character the map
  // does not hold.
  int32_t LineCount() const { return int32_t(lineEnds_.size()); }
  std::vector<int32_t> LineCells(int32_t i) const;
  TKestImageList& Frames() { return frames_; }

  void Draw() override;
  // The control's update (its motion), then the picture's frames advance unless the label
  // is animation-paused.
  bool Update() override;
  void ReleaseSurfaces() override {}
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  // The cell of every character, per line, from the text and the map.
  void RebuildCells();
  // Width: the longest line's characters times the glyph width; height: the lines' glyph
  // heights and the spaces between them.
  void Resize();
  int32_t CellOf(uint16_t code) const;

  std::string source_, text_, mapText_;
  int32_t glyphW_ = 1, glyphH_ = 1;
  int32_t lineSpace_ = 0;
  bool paused_ = false;
  uint8_t align_ = 0;
  int32_t alpha_ = 0;  // the creation command gives 255
  TKestImageList frames_;
  // The map: the cell of each single-byte code, and of the double-byte ones.
  std::vector<int32_t> byteCells_;
  std::unordered_map<uint16_t, int32_t> pairCells_;
  // Every line's cells one after another; lineEnds_[i] is where line i ends.
  std::vector<int32_t> cells_;
  std::vector<size_t> lineEnds_;
  int32_t longest_ = 0;  // characters in the longest line
};

// Registers the label and the picture-font label with the kind factory (kinds 9 and 24).
void RegisterLabelKinds();

}  // namespace kest
