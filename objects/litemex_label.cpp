/*
 * Two text controls are drawn here: TKestLabel renders a system font through the shared font-pixel
 * manager into its own colour surface and 8-bit mask, and TKestCGLabel copies fixed-size cells out
 * of a loaded picture, one cell per character. Both are driven by property ids through GetProp and
 * SetProp, whose setters recompute size or layout and invalidate the screen area before and after
 * the change. TKestLabel's Layout measures the lines, sets the bounds, then fills the surfaces and
 * the per-line ink rectangles that Draw reads; Draw shows nothing until a layout has set ready_.
 * TKestCGLabel turns each text character into a cell index through the map text in RebuildCells,
 * and Resize sizes the control from the longest line. Each class writes its fields to a stream in
 * the same order its loader reads them back.
 */
#include "objects/litemex_label.h"

#include <algorithm>

#include "common/sjis.h"
#include "script/strfuncs.h"
#include "text/fontpixels.h"
#include "vfs/records.h"

namespace kest {
namespace {

// Saturates a 64-bit intermediate into int32, so sizes built from products such as width times
// zoom cannot wrap; for example 3000000000 becomes INT32_MAX.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool EndsWithNoCase(const std::string& name, std::string_view ext) {
  // Only the tail is compared, case-insensitively by SameText; a name shorter than the extension
  // never matches, so "A.KMT" matches ".kmt" but "a.kmt2" does not.
  return name.size() >= ext.size() && SameText(std::string_view(name).substr(name.size() - ext.size()), ext);
}

TRect Union(const TRect& a, const TRect& b) {
  // An empty rectangle acts as the identity, so the empty rect Layout starts each line with does
  // not stretch the union towards its corner.
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
               std::max(a.Bottom, b.Bottom)};
}

// The character at i of a line (a double-byte character as lead byte x 256 + trail byte)
// and the position after it.
uint16_t CodeAt(std::string_view s, size_t& i) {
  const size_t n = CharLen(s, i);
  // Example: lead byte 0x88 with trail byte 0x9F gives 0x889F, while a single byte such as 'A'
  // gives 0x41.
  const uint16_t code = n == 2 ? uint16_t(uint8_t(s[i]) << 8 | uint8_t(s[i + 1])) : uint8_t(s[i]);
  i += n;
  return code;
}

// The screen layouts the glyphs are drawn in; any other screen gets 32-bit text surfaces.
int32_t TextBitCount(const TKestObject& o) {
  // Without an owner the depth is taken as 32; otherwise the owner's surface depth is used.
  const int32_t bits = o.Owner() ? o.Owner()->SurfaceBitCount() : 32;
  // Only 15 and 16 are kept as they are; for example a 24-bit screen gets 32-bit text surfaces.
  return bits == 15 || bits == 16 ? bits : 32;
}

// Gives 0 without an owner; the value is what TKestCGLabel::Update passes to its frame animation.
int32_t FrameTimeOf(const TKestObject& o) { return o.Owner() ? o.Owner()->FrameTime() : 0; }

void NoteMotionSource(const TKestObject& o, const std::string& name) {
  // Motion files are attached to controls by the frame-list player; until it plays them a
  // motion source leaves the object as it is.
  if (o.Owner()) o.Owner()->NoteOnce(name + ": motion files are not played yet");
}

}  // namespace

// --- labels ----------------------------------------------------------------------------------

TKestLabel::TKestLabel(TKestBaseList* owner)
    : TKestControl(owner),
      // "ＭＳ Ｐゴシック"
      fontName_("\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E"),
      colour_(std::make_unique<TDIBX>(1, 1, 32)),
      mask_(std::make_unique<TDIBX>(1, 1, 8)) {}

TKestLabel::~TKestLabel() = default;

bool TKestLabel::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    // The lines are joined with CR LF, so the lines "a" and "b" read back as "a\r\nb".
    case PR_TEXT: out = TPropValue::OfStr(Text()); return true;
    case PR_FONTNAME: out = TPropValue::OfStr(fontName_); return true;
    case PR_FONTHEIGHT: out = TPropValue::OfInt(fontHeight_); return true;
    case PR_LINESPACE: out = TPropValue::OfInt(lineSpace_); return true;
    case PR_FONTSTYLE: out = TPropValue::OfInt(fontStyle_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_FONTCOLOR: out = TPropValue::OfInt(fontColor_); return true;
    case PR_HALIGN: out = TPropValue::OfInt(align_); return true;
    case PR_ANTIALIAS: out = TPropValue::OfBool(antialias_); return true;
    case PR_FLIPH: out = TPropValue::OfBool(flipH_); return true;
    case PR_FLIPV: out = TPropValue::OfBool(flipV_); return true;
    case PR_ANGLE: out = TPropValue::OfInt(angle_); return true;
    case PR_ZOOMX: out = TPropValue::OfInt(zoomX_); return true;
    case PR_ZOOMY: out = TPropValue::OfInt(zoomY_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

// Setters are grouped by effect: SetLook for values that change glyphs or size and so need a new
// layout, SetSeen for values that only change how the surfaces are drawn, and SetZoom for scale;
// the event names and flags are only stored.
void TKestLabel::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_TEXT: SetText(v.Str); break;
    case PR_FONTNAME: SetLook(fontName_, v.Str); break;
    case PR_FONTHEIGHT: SetLook(fontHeight_, v.Int); break;
    case PR_LINESPACE: SetLook(lineSpace_, v.Int); break;
    case PR_FONTSTYLE: SetLook(fontStyle_, uint8_t(v.Int & 15)); break;  // higher bits are not styles
    case PR_FONTCOLOR: SetLook(fontColor_, v.Int); break;
    case PR_HALIGN: SetLook(align_, uint8_t(v.Int)); break;  // kept as a byte
    case PR_ANTIALIAS: SetLook(antialias_, v.Flag); break;
    case PR_ALPHA: SetSeen(alpha_, v.Int); break;
    case PR_FLIPH: SetSeen(flipH_, v.Flag); break;
    case PR_FLIPV: SetSeen(flipV_, v.Flag); break;
    case PR_ANGLE: SetSeen(angle_, v.Int); break;
    case PR_ZOOMX: SetZoom(zoomX_, v.Int); break;
    case PR_ZOOMY: SetZoom(zoomY_, v.Int); break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_REPEAT: SetRepeat(v.Flag); break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

template <class T>
void TKestLabel::SetLook(T& field, const T& value) {
  // An equal value returns before Layout, so setting a property to its current value does not
  // render the text again.
  if (field == value) return;
  field = value;
  // Layout measures again, resets the bounds, redraws both surfaces and invalidates at its end.
  Layout();
}

template <class T>
void TKestLabel::SetSeen(T& field, const T& value) {
  if (field == value) return;
  // A turn or a flip moves what is seen (the flips mirror the anchor): both areas redraw.
  Invalidate();
  field = value;
  Invalidate();
}

void TKestLabel::SetZoom(int32_t& field, int32_t value) {
  // Zoom 256 is the unscaled size; a width of 120 at zoomX 512 gives 240, and a value of 0 or
  // below becomes 1, giving 120 * 1 / 256 = 0.
  value = std::max(value, 1);
  if (field == value) return;
  Invalidate();
  field = value;
  // The bounds are computed from the text size rather than the current width, so repeated zoom
  // changes do not pile up rounding.
  SetBounds(Left(), Top(), Sat(int64_t(textWidth_) * zoomX_ / 256), Sat(int64_t(textHeight_) * zoomY_ / 256));
  Invalidate();
}

void TKestLabel::SetSource(const std::string& name) {
  // Setting the same name again returns early and leaves any attached motion in place.
  if (name == source_) return;
  source_ = name;
  // Any new source drops an attached motion; a ".kmt" name only adds a note, and no new motion is
  // attached here.
  if (GetMotion()) DetachMotion();
  if (EndsWithNoCase(name, ".kmt")) NoteMotionSource(*this, name);
}

void TKestLabel::SetRepeat(bool b) {
  // Only a change from false to true restarts a stopped motion; setting true while already true
  // leaves a finished motion stopped.
  const bool becomesSet = b && !repeat_;
  repeat_ = b;
  if (becomesSet && GetMotion() && !GetMotion()->IsRunning()) GetMotion()->Restart();
}

std::string TKestLabel::Text() const {
  std::string s;
  for (size_t i = 0; i < lines_.size(); ++i) {
    // Separators go only between lines, so the joined text has no trailing break.
    if (i) s += "\r\n";
    s += lines_[i];
  }
  return s;
}

void TKestLabel::SetText(const std::string& text) {
  // The comparison is with the CR LF join, so "a\nb" differs from the lines "a","b" and still
  // causes a new layout.
  if (text == Text()) return;
  // Lines at CR LF, CR or LF; a break at the end begins no empty line.
  lines_ = strfn::SplitLines(text);
  Layout();
}

void TKestLabel::Layout() {
  TFontPixelManager& fonts = TFontPixelManager::Instance();
  fonts.SetQuality(antialias_ ? 3 : 0);
  // Built once and kept, so the face reference stays valid whenever fontName_ is empty.
  static const std::string kDefaultFace = kDefaultFaceName;
  const std::string& face = fontName_.empty() ? kDefaultFace : fontName_;

  // The size: every character's advance, the widest line, the lines' heights.
  lineWidths_.clear();
  int64_t widest = 0;
  for (const std::string& line : lines_) {
    int64_t w = 0;
    // Measuring stops once a line passes kMaxLabelSide, bounding the work on very long lines; the
    // width is clamped below.
    for (size_t i = 0; i < line.size() && w <= kMaxLabelSide;)
      w += fonts.GetGlyph(CodeAt(line, i), face, fontStyle_, fontHeight_)->Advance();
    // Per-line widths are kept for the alignment pass that follows.
    lineWidths_.push_back(int32_t(std::min<int64_t>(w, INT32_MAX)));
    widest = std::max(widest, w);
  }
  // Each line takes fontHeight_ + lineSpace_, the last one included: 3 lines at height 16 with
  // spacing 4 give 60.
  const int64_t height = (int64_t(fontHeight_) + lineSpace_) * int64_t(lines_.size());
  textWidth_ = int32_t(std::clamp<int64_t>(widest, 0, kMaxLabelSide));
  textHeight_ = int32_t(std::clamp<int64_t>(height, 0, kMaxLabelSide));
  // Rows are cut so that width times height stays within kMaxLabelPixels; the division only
  // happens when the product exceeds the cap, which a zero width cannot do.
  if (int64_t(textWidth_) * textHeight_ > kMaxLabelPixels) textHeight_ = int32_t(kMaxLabelPixels / textWidth_);
  SetBounds(Left(), Top(), Sat(int64_t(textWidth_) * zoomX_ / 256), Sat(int64_t(textHeight_) * zoomY_ / 256));
  lineRects_.clear();
  // ready_ stays false until the glyphs are drawn, so Draw skips the surfaces while they are
  // stale.
  ready_ = false;
  // For an empty text, or one holding only empty lines, the surfaces are not touched and ready_
  // stays false.
  if (textWidth_ == 0 || textHeight_ == 0) {
    Invalidate();
    return;
  }

  // The glyphs, line by line, into the colour surface and the mask.
  const int32_t bits = TextBitCount(*this);
  // The surfaces are reallocated only when size or depth changes; the mask is always 8-bit.
  if (colour_->Width() != textWidth_ || colour_->Height() != textHeight_ || colour_->BitCount() != bits) {
    colour_->SetSize(textWidth_, textHeight_, bits);
    mask_->SetSize(textWidth_, textHeight_, 8);
  }
  // Only the mask is cleared on every layout; the colour surface is written over glyph by glyph.
  mask_->Clear(0);
  // The font colour is mapped once into the colour surface's pixel format.
  const uint32_t pixel = colour_->MapColor(TColorRef(fontColor_));
  const int64_t step = int64_t(fontHeight_) + lineSpace_;  // positive: the text has a height
  int64_t y = 0;
  // Lines below textHeight_, which the area cap can cut, are not drawn.
  for (size_t n = 0; n < lines_.size() && y < textHeight_; ++n, y += step) {
    const std::string& line = lines_[n];
    const int64_t lw = lineWidths_[n];
    // Align 1 centres and 2 right-aligns, any other value aligns left: in a width of 100, a line
    // of 60 starts at 20 or at 40.
    int64_t x = align_ == 1 ? (textWidth_ - lw) / 2 : align_ == 2 ? textWidth_ - lw : 0;
    TRect ink;
    // Characters that start at or past the right edge are not drawn.
    for (size_t i = 0; i < line.size() && x < textWidth_;) {
      const bool first = i == 0;
      const uint16_t code = CodeAt(line, i);
      const TFontPixelPtr g = fonts.GetGlyph(code, face, fontStyle_, fontHeight_);
      const int32_t advance = g->Advance();
      const TRect cell{Sat(x), Sat(y), Sat(x + advance), Sat(y + fontHeight_)};
      // Passes whether another character follows and whether one comes before; the ink rectangle
      // DrawChar returns is added to the line's union.
      ink = Union(ink, fonts.DrawChar(*g, *colour_, *mask_, cell, 0, 0, pixel, i < line.size(), !first, 0, 0));
      x += advance;
    }
    // The ink is clipped to the mask so that a stored rectangle never reaches outside the surfaces
    // Draw copies from.
    ink = IntersectRect(ink, mask_->BoundsRect());
    // Lines without ink store no rectangle, so lineRects_ is not indexed by line number.
    if (!ink.IsEmpty()) lineRects_.push_back(ink);
  }
  ready_ = true;
  Invalidate();
}

void TKestLabel::ImageOrigin(TKestPoint& origin, int32_t& pivotX, int32_t& pivotY) const {
  origin = GetOrigin();
  pivotX = IntProp(PR_OFFSETX);
  pivotY = IntProp(PR_OFFSETY);
  // Flips mirror the pivot inside the text: a width of 100 with offset 10 gives 89.
  if (flipH_) pivotX = Sat(int64_t(textWidth_) - 1 - pivotX);
  if (flipV_) pivotY = Sat(int64_t(textHeight_) - 1 - pivotY);
}

TRect TKestLabel::VisibleRect() const {
  // Unturned or empty text uses the plain draw rectangle; turned text gets the bounds of the
  // rotated, zoomed area.
  if (angle_ == 0 || textWidth_ == 0 || textHeight_ == 0) return GetDrawRect();
  TKestPoint origin;
  int32_t px = 0, py = 0;
  ImageOrigin(origin, px, py);
  return TurnedBounds(origin, px, py, textWidth_, textHeight_, zoomX_, zoomY_, angle_, GetDrawRect());
}

TKestControl* TKestLabel::HitTest(TKestPoint p, uint32_t eligible) {
  if (!IsVisible()) return nullptr;
  const TRect r = GetDrawRect();
  if (angle_ == 0) {
    // The test is half-open: points on the right and bottom edges miss.
    if (p.X < r.Left || p.X >= r.Right || p.Y < r.Top || p.Y >= r.Bottom) return nullptr;
  } else if (!TurnedPointIn(p, GetOrigin(), angle_, r)) {
    return nullptr;
  }
  // Hit: the clip, the children from the topmost, then the label's own eligibility.
  return TKestControl::HitTest(p, eligible);
}

void TKestLabel::Draw() {
  // Without text, or at alpha 0, nothing is drawn, not even the children.
  if (lines_.empty() || alpha_ == 0) return;
  // A negative alpha gets past the early return but fails alpha_ > 0, so only the children are
  // drawn.
  TCustomDIBX* target = GetTargetSurface();
  // An empty text (only empty lines) has no surfaces to show: what they held before stays
  // hidden, also turned.
  if (target && ready_ && alpha_ > 0) {
    TCustomDIBX& s = *target;
    // Alpha above 511 is clamped to 511.
    const int32_t alpha = std::min(alpha_, 511);
    // A turned label draws the whole colour surface through the mask, rotated about the pivot at
    // the origin, with zoom and flips applied.
    if (angle_ != 0) {
      TKestPoint origin;
      int32_t px = 0, py = 0;
      ImageOrigin(origin, px, py);
      s.DrawRotateMask(origin.X, origin.Y, colour_->BoundsRect(), *colour_, *mask_, angle_, px, py, zoomX_, zoomY_,
                       alpha, flipH_, flipV_);
    } else if (Width() == textWidth_ && Height() == textHeight_) {
      // At its own size only the lines' ink is drawn. The flips mirror the text in its
      // area, and an alpha above 255 adds, as they do at every other size.
      const int64_t x = DrawX(), y = DrawY();
      const uint32_t pixel = s.MapColor(TColorRef(fontColor_));
      const TRect clip = s.ClipArea();
      for (const TRect& r : lineRects_) {
        // Flipped rectangles are mirrored within the text width: ink from 10 to 40 in a width of
        // 100 is placed from 60.
        const int32_t dx = Sat(x + (flipH_ ? textWidth_ - r.Right : r.Left));
        const int32_t dy = Sat(y + (flipV_ ? textHeight_ - r.Bottom : r.Top));
        // Rectangles lying wholly outside the clip area are skipped before any drawing call.
        if (dy >= clip.Bottom || int64_t(dy) + r.Height() <= clip.Top || dx >= clip.Right ||
            int64_t(dx) + r.Width() <= clip.Left)
          continue;
        // Alpha 256 to 511 adds the colour surface with the weight from AddWeight; 1 to 255 fills
        // the mask with the font colour at that alpha.
        if (alpha > 255) s.DrawMaskAdd(dx, dy, r, *colour_, *mask_, AddWeight(alpha), flipH_, flipV_);
        else s.FillMask(dx, dy, r, *mask_, pixel, alpha, flipH_, flipV_);
      }
    } else if (Width() > 0 && Height() > 0) {
      // At any other size, such as a zoomed one, the whole text surface is stretched into the draw
      // rectangle; a zero-sized label is skipped.
      if (alpha > 255)
        s.StretchDrawMaskAdd(GetDrawRect(), colour_->BoundsRect(), *colour_, *mask_, AddWeight(alpha), flipH_,
                             flipV_);
      else
        s.StretchDrawMask(GetDrawRect(), colour_->BoundsRect(), *colour_, *mask_, alpha, flipH_, flipV_);
    }
  }
  // Children are drawn after the label's own text, so they appear over it.
  TKestControl::Draw();
}

void TKestLabel::ReleaseSurfaces() {
  // 1x1 placeholders as in the constructor; with lineRects_ cleared and ready_ false, Draw shows
  // nothing until RestoreSurfaces runs Layout.
  colour_ = std::make_unique<TDIBX>(1, 1, 32);
  mask_ = std::make_unique<TDIBX>(1, 1, 8);
  lineRects_.clear();
  ready_ = false;
}

void TKestLabel::RestoreSurfaces() { Layout(); }

// The order must match LoadFromStream exactly; the fields after the text are read only for
// versions above 103, and zoomY_ comes last.
void TKestLabel::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteString(s, fontName_);
  WriteInt(s, fontHeight_);
  WriteInt(s, lineSpace_);
  WriteByte(s, fontStyle_);
  WriteInt(s, alpha_);
  WriteInt(s, fontColor_);
  WriteByte(s, align_);
  WriteBool(s, antialias_);
  WriteBool(s, flipH_);
  WriteBool(s, flipV_);
  WriteInt(s, angle_);
  WriteInt(s, zoomX_);
  std::string text;
  // Every line gets a CR LF, the last included; the final break begins no empty line when SetText
  // splits the text on loading.
  for (const std::string& line : lines_) text += line + "\r\n";
  WriteString(s, text);
  WriteString(s, onIdle_);
  WriteString(s, source_);
  WriteBool(s, repeat_);
  WriteBool(s, autoScrap_);
  WriteString(s, onPlayEnd_);
  WriteBool(s, paused_);
  WriteInt(s, zoomY_);
}

void TKestLabel::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  fontName_ = ReadString(s);
  fontHeight_ = ReadInt(s);
  lineSpace_ = ReadInt(s);
  // The style is masked to 4 bits, as SetProp does.
  fontStyle_ = ReadByte(s) & 15;
  alpha_ = ReadInt(s);
  fontColor_ = ReadInt(s);
  align_ = ReadByte(s);
  antialias_ = ReadBool(s);
  flipH_ = ReadBool(s);
  flipV_ = ReadBool(s);
  angle_ = ReadInt(s);
  // Zoom is kept at least 1, as SetZoom enforces.
  zoomX_ = std::max(ReadInt(s), 1);
  const std::string text = ReadString(s);
  // Older streams end after the text, so these fields keep the values they held before loading.
  if (version > 103) {
    onIdle_ = ReadString(s);
    // Goes through SetSource, so an attached motion is dropped and a ".kmt" name is noted.
    SetSource(ReadString(s));
    repeat_ = ReadBool(s);
    autoScrap_ = ReadBool(s);
    onPlayEnd_ = ReadString(s);
    paused_ = ReadBool(s);
    zoomY_ = std::max(ReadInt(s), 1);
  }
  // The text last, so that its layout takes the zoom just read.
  lines_.clear();
  SetText(text);
}

// --- picture-font labels ---------------------------------------------------------------------

TKestCGLabel::TKestCGLabel(TKestBaseList* owner) : TKestControl(owner), byteCells_(256, -1) {}

bool TKestCGLabel::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_TEXT: out = TPropValue::OfStr(text_); return true;
    case PR_MAPTEXT: out = TPropValue::OfStr(mapText_); return true;
    case PR_GLYPHWIDTH: out = TPropValue::OfInt(glyphW_); return true;
    case PR_GLYPHHEIGHT: out = TPropValue::OfInt(glyphH_); return true;
    case PR_LINESPACE: out = TPropValue::OfInt(lineSpace_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_HALIGN: out = TPropValue::OfInt(align_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_ORIGWIDTH:
    case PR_ORIGHEIGHT: {
      // The picture of the current frame; the result is 0 without a frame or a picture.
      const TKestImageData* f = frames_.Frame(frames_.Index());
      const TDIBX* pic = f ? f->Picture.get() : nullptr;
      out = TPropValue::OfInt(pic ? (id == PR_ORIGWIDTH ? pic->Width() : pic->Height()) : 0);
      return true;
    }
    // Playing requires neither the label's own pause nor the object's animation pause.
    case PR_PLAYING: out = TPropValue::OfBool(!paused_ && !BoolProp(PR_ANIPAUSED)); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestCGLabel::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_TEXT: SetText(v.Str); break;
    case PR_MAPTEXT: SetMapText(v.Str); break;
    // One side changes while the other keeps its value; SetGlyphSize clamps both to at least 1.
    case PR_GLYPHWIDTH: SetGlyphSize(v.Int, glyphH_); break;
    case PR_GLYPHHEIGHT: SetGlyphSize(glyphW_, v.Int); break;
    case PR_LINESPACE:
      // The height depends on line spacing, so a change resizes the control.
      if (v.Int != lineSpace_) {
        lineSpace_ = v.Int;
        Resize();
      }
      break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_HALIGN:
      // Compared as a byte, so 257 equals a stored 1 and causes no redraw.
      if (uint8_t(v.Int) != align_) {
        align_ = uint8_t(v.Int);  // kept as a byte
        Invalidate();
      }
      break;
    case PR_ALPHA:
      if (v.Int != alpha_) {
        alpha_ = v.Int;
        Invalidate();
      }
      break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

void TKestCGLabel::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  // Cells must be rebuilt before Resize, which reads the line count and longest_.
  RebuildCells();
  Resize();
}

void TKestCGLabel::SetMapText(const std::string& map) {
  if (map == mapText_) return;
  mapText_ = map;
  // The map does not change the size, only which cells are drawn, so it invalidates without
  // resizing.
  RebuildCells();
  Invalidate();
}

void TKestCGLabel::SetSource(const std::string& name) {
  if (name == source_) return;
  // Invalidating before and after redraws both the old and the new picture area.
  Invalidate();
  source_ = name;
  frames_.Clear();
  // A picture that cannot be read leaves the label without frames.
  if (!name.empty()) frames_.LoadFrames(name, *this);
  if (!frames_.IsEmpty()) frames_.SelectFrame(0);
  Invalidate();
}

void TKestCGLabel::SetGlyphSize(int32_t w, int32_t h) {
  // Both sides are clamped to 1 so that the divisions in Draw never divide by zero.
  w = std::max(w, 1);
  h = std::max(h, 1);
  if (w == glyphW_ && h == glyphH_) return;
  glyphW_ = w;
  glyphH_ = h;
  Resize();
}

int32_t TKestCGLabel::CellOf(uint16_t code) const {
  // Byte codes use the 256-entry table and double-byte codes the map; -1 means the character is
  // unmapped.
  if (code < 256) return byteCells_[code];
  auto it = pairCells_.find(code);
  return it == pairCells_.end() ? -1 : it->second;
}

void TKestCGLabel::RebuildCells() {
  // The map: each character's position among the map's characters; the first one counts.
  std::fill(byteCells_.begin(), byteCells_.end(), -1);
  pairCells_.clear();
  int32_t pos = 0;
  // pos counts characters, not bytes, so a double-byte character takes a single cell.
  for (size_t i = 0; i < mapText_.size(); ++pos) {
    const uint16_t code = CodeAt(mapText_, i);
    if (code < 256) {
      if (byteCells_[code] < 0) byteCells_[code] = pos;
    } else {
      pairCells_.emplace(code, pos);
    }
  }
  cells_.clear();
  lineEnds_.clear();
  longest_ = 0;
  for (const std::string& line : strfn::SplitLines(text_)) {
    const size_t start = cells_.size();
    // Unmapped characters store -1 and are skipped by Draw, but still take a cell's width.
    for (size_t i = 0; i < line.size();) cells_.push_back(CellOf(CodeAt(line, i)));
    lineEnds_.push_back(cells_.size());
    // longest_ is the cell count of the longest line, which Resize uses for the width.
    longest_ = std::max(longest_, int32_t(std::min<size_t>(cells_.size() - start, INT32_MAX)));
  }
}

std::vector<int32_t> TKestCGLabel::LineCells(int32_t i) const {
  if (i < 0 || i >= LineCount()) return {};
  // Line i spans from the previous line's end to its own end in cells_.
  const size_t start = i == 0 ? 0 : lineEnds_[size_t(i - 1)];
  return std::vector<int32_t>(cells_.begin() + ptrdiff_t(start), cells_.begin() + ptrdiff_t(lineEnds_[size_t(i)]));
}

void TKestCGLabel::Resize() {
  const int64_t n = LineCount();
  // Lines are separated but not followed by spacing: 3 lines of height 20 with spacing 5 give 70,
  // while one line gives 20.
  int64_t h = int64_t(glyphH_) * n;
  if (n >= 2) h += int64_t(lineSpace_) * (n - 1);
  // Example: 7 cells at a glyph width of 16 give a width of 112.
  SetWidth(Sat(int64_t(longest_) * glyphW_));
  SetHeight(Sat(h));
  Invalidate();
}

void TKestCGLabel::Draw() {
  const TKestImageData* frame = frames_.Frame(frames_.Index());
  // With no frame selected or a zero size, nothing is drawn, not even the children.
  if (Width() == 0 || Height() == 0 || frames_.Index() < 0) return;
  TCustomDIBX* s = GetTargetSurface();
  if (s && alpha_ > 0) {
    const TDIBX* pic = frame ? frame->Picture.get() : nullptr;
    if (!pic) return;  // nothing, the children neither
    // A picture 100 wide with glyphs 16 wide gives 6 columns; a picture narrower than one glyph
    // draws nothing.
    const int32_t columns = pic->Width() / glyphW_;
    if (columns < 1) return;
    // Partial rows and columns at the picture's edges are not counted as cells.
    const int64_t cells = int64_t(pic->Height() / glyphH_) * columns;
    // The alpha: 1 ... 254 blends, 255 is opaque, 256 ... 511 adds, 512 and above draw nothing.
    if (BoxAlphaMode(alpha_) != TAlphaMode::None) {
      // The frame's mask is used only when it is 8-bit and non-empty; otherwise none is passed.
      const TCustomDIBX* mask = frame->Mask && frame->Mask->BitCount() == 8 && !frame->Mask->IsEmpty()
                                    ? frame->Mask.get()
                                    : nullptr;
      // The flips of the object (a picture-font label keeps none of its own: never mirrored).
      const bool flipH = BoolProp(PR_FLIPH), flipV = BoolProp(PR_FLIPV);
      const TRect clip = s->ClipArea();
      const int64_t left = DrawX(), width = Width();
      int64_t y = DrawY();
      size_t start = 0;
      for (size_t end : lineEnds_) {
        const int64_t n = int64_t(end - start);
        // Alignment uses each line's cell count within the control width: 3 cells of 16 in a width
        // of 112 centre at left + 32.
        int64_t x = align_ == 1 ? left + (width - n * glyphW_) / 2 : align_ == 2 ? left + width - n * glyphW_ : left;
        // Lines outside the clip vertically are skipped, but y still advances past them.
        if (y < clip.Bottom && y + glyphH_ > clip.Top) {
          for (size_t k = start; k < end && x < clip.Right; ++k, x += glyphW_) {
            const int32_t c = cells_[k];
            // Unmapped cells and cells beyond the picture are skipped, while x still advances.
            if (c < 0 || c >= cells || x + glyphW_ <= clip.Left) continue;
            // Cell 8 with 6 columns and 16x16 glyphs is column 2, row 1: the source is (32, 16,
            // 48, 32).
            const TRect src{(c % columns) * glyphW_, (c / columns) * glyphH_, (c % columns + 1) * glyphW_,
                            (c / columns + 1) * glyphH_};
            DrawPictureAt(*s, int32_t(x), int32_t(y), src, *pic, mask, alpha_, flipH, flipV);
          }
        }
        y += int64_t(glyphH_) + lineSpace_;
        start = end;
        // Stops once below the clip, but only when every following line moves further down, that
        // is with a non-negative spacing and a positive step.
        if (y >= clip.Bottom && lineSpace_ >= 0 && glyphH_ + int64_t(lineSpace_) > 0) break;
      }
    }
  }
  TKestControl::Draw();
}

bool TKestCGLabel::Update() {
  // When the base Update returns true, this returns at once without advancing the animation.
  if (TKestControl::Update()) return true;
  // Redraws only when Animate reports a change for this frame time.
  if (!BoolProp(PR_ANIPAUSED) && frames_.Animate(FrameTimeOf(*this))) Invalidate();
  return false;
}

void TKestCGLabel::RestoreSurfaces() {
  // Reloads the frames after the surfaces were lost, then redraws.
  frames_.Refresh();
  Invalidate();
}

// The order matches the loader; onIdle_ is read back only for versions above 124.
void TKestCGLabel::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteString(s, source_);
  WriteString(s, text_);
  WriteString(s, mapText_);
  WriteInt(s, glyphW_);
  WriteInt(s, glyphH_);
  WriteInt(s, lineSpace_);
  WriteBool(s, paused_);
  WriteByte(s, align_);
  WriteInt(s, alpha_);
  WriteString(s, onIdle_);
}

void TKestCGLabel::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  // SetSource loads the frames at once, before the glyph size is read.
  SetSource(ReadString(s));
  text_ = ReadString(s);
  mapText_ = ReadString(s);
  glyphW_ = std::max(ReadInt(s), 1);
  glyphH_ = std::max(ReadInt(s), 1);
  lineSpace_ = ReadInt(s);
  paused_ = ReadBool(s);
  align_ = ReadByte(s);
  alpha_ = ReadInt(s);
  if (version > 124) onIdle_ = ReadString(s);
  // text_ and mapText_ are assigned directly, so the cells and the size are computed once here,
  // after all fields are read.
  RebuildCells();
  Resize();
}

void RegisterLabelKinds() {
  // Registers a factory for each kind id, each creating its label under the given owner.
  RegisterKind(LT_LABEL,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestLabel>(o); });
  RegisterKind(LT_CGLABEL,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestCGLabel>(o); });
}

}  // namespace kest
