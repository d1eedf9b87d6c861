/*
 * Lays out, draws and drives a list box and the menu built on it. The box's text is split into
 * items, and each item is kept twice: in a normal-look label list and in a hover-look label list.
 * Around the rows sit a border, a 3×3 grid of frame pictures, a scroll-bar strip of seven parts
 * and a check-mark strip of two parts. Setters only request a layout, and Update carries it out.
 * Geometry recomputes every rectangle from the draw rectangle on each call, and the mouse, key,
 * draw and hit code all go through it. The menu adds an open and close sequence, run step by step
 * in Update by phase_ and posted as events.
 */
#include "objects/litemex_listbox.h"

#include <algorithm>
#include <cmath>

#include "common/clock.h"
#include "common/sjis.h"
#include "gfx/dibx.h"
#include "script/paramcoll.h"
#include "script/strfuncs.h"
#include "script/sysfuncs.h"
#include "text/fontpixels.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Sizes a box lays itself out to stay below (far above any screen, small enough that the
// pixel arithmetic of its parts stays in 32 bits).
constexpr int64_t kMaxBoxSide = int64_t(1) << 20;
// A label list stored in a scene beyond this is damage.
constexpr int32_t kMaxLabelBytes = 1 << 24;
// Repeats of a held arrow or track in one update at most (a long frame catches up, but a
// clock that jumped does not loop).
constexpr int32_t kMaxRepeatSteps = 64;

// Keys read by KeyRepeat and ChoiceKeys: Enter, Esc, Space, Page Up, Page Down, Up and Down.
constexpr int32_t kKeyEnter = 13, kKeyEsc = 27, kKeySpace = 32;
constexpr int32_t kKeyPageUp = 33, kKeyPageDown = 34, kKeyUp = 38, kKeyDown = 40;

// Saturates instead of wrapping: a value of 3,000,000,000 becomes INT32_MAX.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// A negative size becomes 0, and a size above 2^20 becomes 2^20.
int32_t Side(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, kMaxBoxSide)); }

// Each side is clamped on its own, so a rectangle lying wholly beyond the 32-bit range collapses
// to an empty one.
TRect MakeRect(int64_t l, int64_t t, int64_t r, int64_t b) {
  return TRect{Clamp32(l), Clamp32(t), Clamp32(r), Clamp32(b)};
}

// Half-open on the right and bottom. An empty rectangle holds no point, so a scroll-bar part that
// was not laid out never takes a press.
bool Contains(const TRect& r, TKestPoint p) {
  return !r.IsEmpty() && p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

// Only a non-empty 8-bit mask counts. Any other mask is ignored, and the picture is drawn with its
// key colour or opaquely.
const TCustomDIBX* UsableMask(const std::shared_ptr<TDIBX>& m) {
  return m && m->BitCount() == 8 && !m->IsEmpty() ? m.get() : nullptr;
}

// The text of the items: the control characters (below 32) at the start go byte by byte,
// those at the end character by character, so that the trail byte of a double-byte
// character is never taken for one.
std::string TrimControls(const std::string& text) {
  // Leading control bytes are skipped one byte at a time; for example "\r\nItem\r\n" becomes
  // "Item".
  size_t start = 0;
  while (start < text.size() && uint8_t(text[start]) < 32) ++start;
  std::string_view rest(text.data() + start, text.size() - start);
  std::vector<size_t> starts;
  // Records the first byte of every character, so that a double-byte character is one entry.
  for (size_t i = 0; i < rest.size(); i = NextChar(rest, i)) starts.push_back(i);
  size_t end = rest.size();
  while (!starts.empty()) {
    const size_t last = starts.back();
    // Trailing characters are dropped only while they are single bytes below 32; a multi-byte
    // character ends the trim.
    if (end - last != 1 || uint8_t(rest[last]) >= 32) break;
    end = last;
    starts.pop_back();
  }
  return std::string(rest.substr(0, end));
}

// Where the pattern of an edge or the middle starts along a span S for a picture of size w:
// at the start, centred (tiles centred with the leftover split, or the picture's middle), or
// at the end (tiles flush with the end, or the picture's end).
int32_t AlignOffset(uint8_t align, int64_t span, int64_t w) {
  // A picture or span of zero or less gives no offset.
  if (w <= 0 || span <= 0) return 0;
  // Centred. For span 100 and w 30, the leftover is 100 % 30 = 10, and the offset is −5. For w
  // 120, the offset is (120 − 100) / 2 = 10, which starts 10 px into the picture and shows its
  // middle.
  if (align == 1) return Clamp32(w < span ? -((span % w) / 2) : (w - span) / 2);
  // At the end. For span 100 and w 30 the offset is −10, so the last tile ends flush. For w 120
  // the offset is 20, so the picture's end meets the span's end.
  if (align == 2) return Clamp32(w < span ? -(span % w) : w - span);
  return 0;
}

// Fills or frames in the alpha modes of boxes.
void FillByAlpha(TCustomDIBX& s, const TRect& r, int32_t color, int32_t alpha) {
  // A negative colour means no fill. The box's alpha-mode rules decide whether the rectangle is
  // filled opaquely, blended or added.
  const TAlphaMode mode = BoxAlphaMode(alpha);
  if (mode == TAlphaMode::None || color < 0 || r.IsEmpty()) return;
  // In the add mode the colour is first scaled by alpha − 256.
  const TColorRef c = mode == TAlphaMode::Add ? ScaleColor(TColorRef(color), alpha - 256) : TColorRef(color);
  const uint32_t px = s.MapColor(c);
  switch (mode) {
    case TAlphaMode::Opaque: s.FillRect(r, px); break;
    case TAlphaMode::Blend: s.FillRectAlpha(r, px, alpha); break;
    default: s.FillRectAdd(r, px); break;
  }
}

// The same choice of mode as FillByAlpha, for a frame of the given thickness; an empty rectangle
// is left to the frame calls.
void FrameByAlpha(TCustomDIBX& s, const TRect& r, int32_t thickness, int32_t color, int32_t alpha) {
  const TAlphaMode mode = BoxAlphaMode(alpha);
  if (mode == TAlphaMode::None || color < 0) return;
  const TColorRef c = mode == TAlphaMode::Add ? ScaleColor(TColorRef(color), alpha - 256) : TColorRef(color);
  const uint32_t px = s.MapColor(c);
  switch (mode) {
    case TAlphaMode::Opaque: s.FrameRect(r, thickness, px); break;
    case TAlphaMode::Blend: s.FrameRectAlpha(r, thickness, px, alpha); break;
    default: s.FrameRectAdd(r, thickness, px); break;
  }
}

// A part of a strip repeated over r from its top-left corner (the first row `offsetY` into
// the part), in the mode of the alpha, through the mask or with the key.
void TilePart(TCustomDIBX& s, const TRect& r, const TRect& part, const TKestImageData& f, int32_t alpha,
              int32_t offsetY) {
  // Nothing is drawn without a picture or with an empty target or part.
  if (r.IsEmpty() || part.IsEmpty() || !f.Picture) return;
  const TCustomDIBX& pic = *f.Picture;
  const TCustomDIBX* mask = UsableMask(f.Mask);
  switch (PictureAlphaMode(alpha)) {
    case TAlphaMode::None: return;
    case TAlphaMode::Opaque:
      if (mask) s.TileDrawMask(r, part, pic, *mask, 0, offsetY, 0, 0);
      else s.TileDraw(r, part, pic, 0, offsetY, 0, 0, true);
      return;
    case TAlphaMode::Blend:
      if (mask) s.TileDrawMaskAlpha(r, part, pic, *mask, 0, offsetY, 0, 0, alpha);
      else s.TileDrawAlpha(r, part, pic, 0, offsetY, 0, 0, alpha, true);
      return;
    case TAlphaMode::Add:
      if (mask) s.TileDrawMaskAdd(r, part, pic, *mask, 0, offsetY, 0, 0, AddWeight(alpha));
      else if (pic.TransparentColor == -1) s.TileDrawAdd(r, part, pic, 0, offsetY, 0, 0, AddWeight(alpha));
      else s.TileStretchDraw(r, part, pic, part.Width(), part.Height(), 0, offsetY, 0, 0, std::min(alpha, 511), true);
      return;
  }
}

// A length-prefixed blob, which ReadLabels expects in the same form.
void WriteLabels(TStream& s, const TTpLabelList& labels) {
  std::vector<uint8_t> bytes;
  labels.Save(bytes);
  WriteInt(s, int32_t(bytes.size()));
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void ReadLabels(TStream& s, TTpLabelList& labels) {
  const int32_t n = ReadInt(s);
  // A negative size, a size above 16 MiB or a size longer than the rest of the stream is rejected
  // before anything is allocated.
  if (n < 0 || n > kMaxLabelBytes || n > s.Remaining()) throw EKestBadData(object_msg::kBadObjectData);
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  s.ReadBuffer(bytes.data(), n);
  // The label list must take up exactly the bytes stored, no more and no fewer.
  if (labels.Load(bytes.data(), bytes.size()) != bytes.size()) throw EKestBadData(object_msg::kBadObjectData);
}

// The phases TKestMenu::Update acts on. A loaded phase outside this set is reset to 0.
constexpr bool IsKnownPhase(int32_t p) {
  return p == 0 || p == 10 || p == 100 || p == 101 || p == 102 || p == 200 || p == 201 || p == 300 || p == 301 ||
         p == 302;
}

}  // namespace

// --- the list box ------------------------------------------------------------------------------

TKestCustomListBox::TKestCustomListBox(TKestBaseList* owner) : TKestControl(owner) {}

TKestCustomListBox::~TKestCustomListBox() = default;

bool TKestCustomListBox::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_TEXT: out = TPropValue::OfStr(text_); return true;
    case PR_COUNT: out = TPropValue::OfInt(int32_t(normal_.Count())); return true;
    case PR_INDEX: out = TPropValue::OfInt(selection_); return true;
    case PR_LINESPACE: out = TPropValue::OfInt(lineSpace_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_MARGINX: out = TPropValue::OfInt(marginX_); return true;
    case PR_MARGINY: out = TPropValue::OfInt(marginY_); return true;
    case PR_BORDERWIDTH: out = TPropValue::OfInt(borderWidth_); return true;
    case PR_BORDERCOLOR: out = TPropValue::OfInt(borderColor_); return true;
    case PR_ROWCOUNT: out = TPropValue::OfInt(rowCount_); return true;
    case PR_TOPINDEX: out = TPropValue::OfInt(topIndex_); return true;
    case PR_HALIGN: out = TPropValue::OfInt(rowAlign_); return true;
    case PR_SCROLLSOURCE: out = TPropValue::OfStr(scroll_.Source); return true;
    case PR_CHECKSOURCE: out = TPropValue::OfStr(check_.Source); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_ONMAPIN: out = TPropValue::OfStr(onMapIn_); return true;
    case PR_ONMAPOUT: out = TPropValue::OfStr(onMapOut_); return true;
    case PR_ONSELECT: out = TPropValue::OfStr(onSelect_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    // Frame cells are numbered row by row from 0 to 8. Cells 1, 4 and 7 form the middle column,
    // and cells 3, 4 and 5 form the middle row.
    case PR_BORDERHALIGNT: out = TPropValue::OfInt(frames_[1].HAlign); return true;
    case PR_BORDERHALIGNC: out = TPropValue::OfInt(frames_[4].HAlign); return true;
    case PR_BORDERHALIGNB: out = TPropValue::OfInt(frames_[7].HAlign); return true;
    case PR_BORDERVALIGNL: out = TPropValue::OfInt(frames_[3].VAlign); return true;
    case PR_BORDERVALIGNC: out = TPropValue::OfInt(frames_[4].VAlign); return true;
    case PR_BORDERVALIGNR: out = TPropValue::OfInt(frames_[5].VAlign); return true;
    // The fonts: face, size and smoothing are the two looks'; the rest the normal look's
    // or, for the hover properties, the hover look's.
    case PR_FONTNAME: out = TPropValue::OfStr(normal_.FontName); return true;
    case PR_FONTHEIGHT: out = TPropValue::OfInt(normal_.FontSize); return true;
    case PR_ANTIALIAS: out = TPropValue::OfBool(normal_.Quality > 0); return true;
    case PR_FONTSTYLE: out = TPropValue::OfInt(normal_.Style); return true;
    case PR_FONTCOLOR: out = TPropValue::OfInt(int32_t(normal_.Color)); return true;
    case PR_FONTBORDER: out = TPropValue::OfInt(normal_.BorderWidth); return true;
    case PR_FONTBORDERCOLOR: out = TPropValue::OfInt(int32_t(normal_.BorderColor)); return true;
    case PR_FONTSHADOW: out = TPropValue::OfInt(normal_.ShadowWidth); return true;
    case PR_FONTSHADOWCOLOR: out = TPropValue::OfInt(int32_t(normal_.ShadowColor)); return true;
    case PR_FONTHOVERCOLOR: out = TPropValue::OfInt(int32_t(hover_.Color)); return true;
    case PR_FONTHOVERSTYLE: out = TPropValue::OfInt(hover_.Style); return true;
    case PR_FONTHOVERBORDER: out = TPropValue::OfInt(hover_.BorderWidth); return true;
    case PR_FONTHOVERBORDERCOLOR: out = TPropValue::OfInt(int32_t(hover_.BorderColor)); return true;
    case PR_FONTHOVERSHADOW: out = TPropValue::OfInt(hover_.ShadowWidth); return true;
    case PR_FONTHOVERSHADOWCOLOR: out = TPropValue::OfInt(int32_t(hover_.ShadowColor)); return true;
    default:
      // The border-source ids run from top-left to bottom-right, and the offset from
      // PR_BORDERSOURCETL is the cell index.
      if (id >= PR_BORDERSOURCETL && id <= PR_BORDERSOURCEBR) {
        out = TPropValue::OfStr(frames_[size_t(id - PR_BORDERSOURCETL)].Source);
        return true;
      }
      return TKestControl::GetProp(id, out);
  }
}

// A setting of the labels' look: they are rendered and the box laid out again when it
// changes.
template <class T, class V>
void TKestCustomListBox::SetLook(T& field, const V& value) {
  // The value is converted to the field's type before the comparison, so a style given as an int
  // compares as a byte.
  if (T(value) == field) return;
  field = T(value);
  FontsChanged();
}

// Both looks must be rendered again. The size is recomputed at the next update, because the
// labels' widths and heights may have changed.
void TKestCustomListBox::FontsChanged() {
  normal_.Invalidate();
  hover_.Invalidate();
  RequestLayout();
  Invalidate();
}

void TKestCustomListBox::SetProp(int32_t id, const TPropValue& v) {
  // A value that changes the size: the box is laid out again at the next update.
  auto sized = [this](int32_t& field, int32_t value) {
    if (value == field) return;
    Invalidate();
    field = value;
    RequestLayout();
    Invalidate();
  };
  // Both clamps are worked out for every id, but only the font height and the font border and
  // shadow widths use them. For example, a font height of 0 becomes 1.
  const int32_t size = std::clamp(v.Int, 1, kMaxFontSize);
  const int32_t width = std::clamp(v.Int, 0, kMaxBorderWidth);
  switch (id) {
    case PR_TEXT: SetText(v.Str); break;
    // Stored as given, with no range check.
    case PR_INDEX: selection_ = v.Int; break;
    case PR_LINESPACE: sized(lineSpace_, v.Int); break;
    case PR_ALPHA:
      if (v.Int == alpha_) break;
      alpha_ = v.Int;
      // alpha_ keeps the raw value, while the labels get it clamped to 0..511.
      normal_.Opacity = hover_.Opacity = std::clamp(v.Int, 0, 511);
      Invalidate();
      break;
    case PR_MARGINX: sized(marginX_, v.Int); break;
    case PR_MARGINY: sized(marginY_, v.Int); break;
    case PR_BORDERWIDTH: sized(borderWidth_, v.Int); break;
    case PR_BORDERCOLOR:
      if (v.Int == borderColor_) break;
      borderColor_ = v.Int;
      Invalidate();
      break;
    case PR_ROWCOUNT:
      // The highest allowed top index depends on the row count, so the current top is clamped
      // again.
      sized(rowCount_, v.Int);
      SetTopIndex(topIndex_);
      break;
    case PR_TOPINDEX: SetTopIndex(v.Int); break;
    case PR_HALIGN:
      if (uint8_t(v.Int) == rowAlign_) break;
      rowAlign_ = uint8_t(v.Int);
      Invalidate();
      break;
    case PR_SCROLLSOURCE: SetScrollSource(v.Str); break;
    case PR_CHECKSOURCE: SetCheckSource(v.Str); break;
    case PR_PAUSED: SetPaused(v.Flag); break;
    case PR_ONMAPIN: onMapIn_ = v.Str; break;
    case PR_ONMAPOUT: onMapOut_ = v.Str; break;
    case PR_ONSELECT: onSelect_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_BORDERHALIGNT: SetFrameHAlign(1, v.Int); break;
    case PR_BORDERHALIGNC: SetFrameHAlign(4, v.Int); break;
    case PR_BORDERHALIGNB: SetFrameHAlign(7, v.Int); break;
    case PR_BORDERVALIGNL: SetFrameVAlign(3, v.Int); break;
    case PR_BORDERVALIGNC: SetFrameVAlign(4, v.Int); break;
    case PR_BORDERVALIGNR: SetFrameVAlign(5, v.Int); break;
    case PR_FONTNAME:
      // Face, size and smoothing are shared by both looks. The change is skipped only when both
      // looks already hold the value.
      if (v.Str == normal_.FontName && v.Str == hover_.FontName) break;
      normal_.FontName = hover_.FontName = v.Str;
      FontsChanged();
      break;
    case PR_FONTHEIGHT:
      if (size == normal_.FontSize && size == hover_.FontSize) break;
      normal_.FontSize = hover_.FontSize = size;
      FontsChanged();
      break;
    case PR_ANTIALIAS:
      // Smoothing is stored as quality 3 and its absence as 0.
      if ((v.Flag ? 3 : 0) == normal_.Quality && normal_.Quality == hover_.Quality) break;
      normal_.Quality = hover_.Quality = v.Flag ? 3 : 0;
      FontsChanged();
      break;
    // Only the low four bits of the style are kept.
    case PR_FONTSTYLE: SetLook(normal_.Style, uint8_t(v.Int & 15)); break;
    case PR_FONTCOLOR: SetLook(normal_.Color, TColorRef(v.Int)); break;
    case PR_FONTBORDER: SetLook(normal_.BorderWidth, width); break;
    case PR_FONTBORDERCOLOR: SetLook(normal_.BorderColor, TColorRef(v.Int)); break;
    case PR_FONTSHADOW: SetLook(normal_.ShadowWidth, width); break;
    case PR_FONTSHADOWCOLOR: SetLook(normal_.ShadowColor, TColorRef(v.Int)); break;
    case PR_FONTHOVERCOLOR: SetLook(hover_.Color, TColorRef(v.Int)); break;
    case PR_FONTHOVERSTYLE: SetLook(hover_.Style, uint8_t(v.Int & 15)); break;
    case PR_FONTHOVERBORDER: SetLook(hover_.BorderWidth, width); break;
    case PR_FONTHOVERBORDERCOLOR: SetLook(hover_.BorderColor, TColorRef(v.Int)); break;
    case PR_FONTHOVERSHADOW: SetLook(hover_.ShadowWidth, width); break;
    case PR_FONTHOVERSHADOWCOLOR: SetLook(hover_.ShadowColor, TColorRef(v.Int)); break;
    default:
      if (id >= PR_BORDERSOURCETL && id <= PR_BORDERSOURCEBR) {
        SetFrameSource(id - PR_BORDERSOURCETL, v.Str);
        break;
      }
      TKestControl::SetProp(id, v);
      break;
  }
}

void TKestCustomListBox::SetPaused(bool b) {
  if (b == paused_) return;
  paused_ = b;
  TKestBaseList* owner = Owner();
  if (!owner) return;
  // A paused box gives up the keyboard; one that runs again may take it when nobody has it.
  TKestControl* f = owner->Input().FocusedControl();
  // IsAncestorOf also covers focus that is held by a child of the box.
  if ((b && f && (f == this || IsAncestorOf(*f))) || (!b && !f)) owner->Input().DropFocus();
}

// --- items ---------------------------------------------------------------------------------------

void TKestCustomListBox::SetText(const std::string& text) {
  // Text that trims to the stored text changes nothing: the checks, the hover item and the top
  // index stay.
  std::string trimmed = TrimControls(text);
  if (trimmed == text_) return;
  Invalidate();
  normal_.Clear();
  hover_.Clear();
  text_ = std::move(trimmed);
  std::vector<std::string> lines = strfn::SplitLines(text_);
  // At most kMaxListItems items are kept, and further lines are dropped.
  if (lines.size() > size_t(kMaxListItems)) lines.resize(size_t(kMaxListItems));
  for (const std::string& l : lines) {
    normal_.Add(l);
    hover_.Add(l);
  }
  // There is one check per item, and all of them start off. LoadListFields relies on this count to
  // read the stored check bytes.
  checks_.assign(lines.size(), 0);
  // The items the pointer or the keys were on are gone.
  hoverItem_ = -1;
  // The selection index is not reset here; HoverItem and the loader take care of it.
  topIndex_ = 0;
  RequestLayout();
  Invalidate();
}

bool TKestCustomListBox::GetCheck(int32_t i) const {
  // An index out of range reads as unchecked.
  return i >= 0 && size_t(i) < checks_.size() && checks_[size_t(i)] != 0;
}

void TKestCustomListBox::SetCheck(int32_t i, bool on) {
  // An index out of range and a value that is already set are both ignored.
  if (i < 0 || size_t(i) >= checks_.size() || (checks_[size_t(i)] != 0) == on) return;
  checks_[size_t(i)] = on ? 1 : 0;
  Invalidate();
}

// --- frames and strips ---------------------------------------------------------------------------

void TKestCustomListBox::SetFrameSource(int32_t cell, const std::string& name) {
  // Cells outside 0..8 are ignored.
  if (cell < 0 || cell >= kCells) return;
  TFrameCell& c = frames_[size_t(cell)];
  if (name == c.Source) return;
  Invalidate();
  c.Source = name;
  // The cell's size comes from the picture of frame 0. A cell without a picture stays 0×0 and adds
  // nothing to the frame widths in Geometry.
  c.Width = c.Height = 0;
  c.Frames.Clear();
  c.Frames.LoadFrames(name, *this);
  if (const TKestImageData* f = c.Frames.Frame(0); f && f->Picture) {
    c.Width = f->Picture->Width();
    c.Height = f->Picture->Height();
  }
  RequestLayout();
  Invalidate();
}

// Callers pass fixed cells. Any alignment other than 1 (centre) or 2 (end) draws from the start,
// as in AlignOffset.
void TKestCustomListBox::SetFrameHAlign(int32_t cell, int32_t a) {
  TFrameCell& c = frames_[size_t(cell)];
  if (uint8_t(a) == c.HAlign) return;
  c.HAlign = uint8_t(a);
  Invalidate();
}

void TKestCustomListBox::SetFrameVAlign(int32_t cell, int32_t a) {
  TFrameCell& c = frames_[size_t(cell)];
  if (uint8_t(a) == c.VAlign) return;
  c.VAlign = uint8_t(a);
  Invalidate();
}

void TKestCustomListBox::LoadStrip(TStrip& strip, const std::string& name, int32_t parts) {
  if (name == strip.Source) return;
  Invalidate();
  strip.Source = name;
  strip.PartWidth = strip.PartHeight = 0;
  strip.Frames.Clear();
  strip.Frames.LoadFrames(name, *this);
  if (const TKestImageData* f = strip.Frames.Frame(0); f && f->Picture) {
    // The picture is split into equal parts across its width. A 140-px scroll picture gives 20-px
    // parts; a 6-px picture gives 0-px parts and is cleared below.
    strip.PartWidth = f->Picture->Width() / parts;
    strip.PartHeight = f->Picture->Height();
  }
  // A strip narrower than its parts has no parts: it is not drawn.
  if (strip.PartWidth <= 0 || strip.PartHeight <= 0) strip.Frames.Clear();
  RequestLayout();
  Invalidate();
}

// Parts 0 to 6 of the scroll strip are: up, up lit, down, down lit, track, track lit and thumb, as
// DrawScrollBar picks them.
void TKestCustomListBox::SetScrollSource(const std::string& name) { LoadStrip(scroll_, name, 7); }
// Part 0 of the check strip is a check on a plain row, and part 1 is a check on the hovered row.
void TKestCustomListBox::SetCheckSource(const std::string& name) { LoadStrip(check_, name, 2); }

void TKestCustomListBox::RestoreSurfaces() {
  // The pictures are loaded again, and the labels are invalidated so that they are rendered anew
  // at the next draw.
  for (TFrameCell& c : frames_) c.Frames.Refresh();
  scroll_.Frames.Refresh();
  check_.Frames.Refresh();
  normal_.Invalidate();
  hover_.Invalidate();
  TKestControl::RestoreSurfaces();
}

// --- layout --------------------------------------------------------------------------------------

int32_t TKestCustomListBox::RowHeight() {
  // A label's surfaces are as high as its characters with their border and shadow.
  return std::max(normal_.Height(), hover_.Height());
}

void TKestCustomListBox::Layout() {
  // The flag is cleared first, so only a request made after this layout leads to another one.
  layoutNeeded_ = false;
  int64_t widest = 0;
  // Both looks are measured, because the hover look (bold, a border or a shadow) may be wider than
  // the normal one.
  for (size_t i = 0; i < normal_.Count(); ++i) {
    widest = std::max<int64_t>(widest, normal_.Width(i));
    widest = std::max<int64_t>(widest, hover_.Width(i));
  }
  const TGeometry g = Geometry();
  const int64_t bw = std::max(borderWidth_, 0);
  // For example, text 100 px wide, a 1-px border, 8-px side frames, a 4-px margin and a 16-px
  // check column give 100 + 2 + 16 + 8 + 16 = 142 px. The scroll column is added when the box
  // scrolls.
  int64_t w = widest + 2 * bw + g.LeftFrame + g.RightFrame + 2 * int64_t(marginX_) + CheckPartWidth();
  if (Scrolls()) w += ScrollPartWidth();
  // The box is as high as its visible rows: the lesser of the row count and the item count, never
  // negative.
  const int64_t rows = std::clamp<int64_t>(std::min<int64_t>(rowCount_, ItemCount()), 0, kMaxListItems);
  // For example, 3 rows of 20 px, line space 4, a 1-px border, 8-px top and bottom frames and a
  // 2-px margin give 60 + 2 + 16 + 4 + 8 = 90.
  int64_t h = rows * RowHeight() + 2 * bw + g.TopFrame + g.BottomFrame + 2 * int64_t(marginY_);
  if (rows > 0) h += (rows - 1) * lineSpace_;
  SetWidth(Side(w));
  SetHeight(Side(h));
}

void TKestCustomListBox::SetTopIndex(int32_t i) {
  // The top index can go up to the item count minus the row count, and never below 0. With 10
  // items and 4 rows it ranges over 0..6. A negative row count counts as 0.
  const int32_t most = std::max(0, ItemCount() - std::max(rowCount_, 0));
  i = std::clamp(i, 0, most);
  if (i == topIndex_) return;
  topIndex_ = i;
  Invalidate();
}

TKestCustomListBox::TGeometry TKestCustomListBox::Geometry() {
  TGeometry g;
  // Each side's frame thickness is the largest among the three cells on that side.
  for (int32_t c : {0, 3, 6}) g.LeftFrame = std::max(g.LeftFrame, frames_[size_t(c)].Width);
  for (int32_t c : {2, 5, 8}) g.RightFrame = std::max(g.RightFrame, frames_[size_t(c)].Width);
  for (int32_t c : {0, 1, 2}) g.TopFrame = std::max(g.TopFrame, frames_[size_t(c)].Height);
  for (int32_t c : {6, 7, 8}) g.BottomFrame = std::max(g.BottomFrame, frames_[size_t(c)].Height);
  g.Box = GetDrawRect();
  const int64_t bw = std::max(borderWidth_, 0);
  // The inner rectangle is the draw rectangle inset by the border on every side.
  const int64_t l = int64_t(g.Box.Left) + bw, t = int64_t(g.Box.Top) + bw;
  const int64_t r = int64_t(g.Box.Right) - bw, b = int64_t(g.Box.Bottom) - bw;
  g.Inner = MakeRect(l, t, r, b);
  // Columns and rows of the grid; each cell is cut to the inside of the border from top to
  // bottom, and the bottom row is left out while the box is lower than the top row.
  const int64_t xs[4] = {l, l + g.LeftFrame, r - g.RightFrame, r};
  const int64_t ys[4] = {t, t + g.TopFrame, b - g.BottomFrame, b};
  for (int32_t c = 0; c < kCells; ++c) {
    if (frames_[size_t(c)].Frames.IsEmpty()) continue;
    const int32_t col = c % 3, row = c / 3;
    // The bottom row of cells is not drawn while the box is lower than the top frame. This happens
    // while a menu grows from height 0.
    if (row == 2 && b - t < g.TopFrame) continue;
    // Rows are clamped to the inside, so that on a short box the top and bottom frames never reach
    // out of it.
    const int64_t top = std::clamp(ys[row], t, b), bottom = std::clamp(ys[row + 1], t, b);
    g.Cells[c] = MakeRect(xs[col], top, xs[col + 1], bottom);
  }
  g.ColumnTop = Clamp32(t + g.TopFrame);
  g.ColumnLength = Clamp32(std::max<int64_t>(0, (b - g.BottomFrame) - (t + g.TopFrame)));
  const int64_t pw = ScrollPartWidth(), ph = scroll_.PartHeight;
  if (ScrollBarShown() && pw > 0 && ph > 0) {
    const int64_t x = r - g.RightFrame - pw;
    const int64_t top = t + g.TopFrame, bottom = b - g.BottomFrame;
    // The thumb travels over the column minus three part heights: the two arrows and the thumb
    // itself.
    const int64_t range = std::max<int64_t>(0, (bottom - top) - 3 * ph);
    // The number of scroll positions is at least 1, which keeps the division below defined when
    // every item fits.
    const int64_t n = std::max<int64_t>(1, ItemCount() - std::max(rowCount_, 0));
    // For example, a column of 200 px with 20-px parts gives a range of 140. With 10 items and 4
    // rows, n is 6, and top index 3 puts the thumb 20 + 140 × 3 / 6 = 90 px below the column top.
    const int64_t thumb = top + ph + range * topIndex_ / n;
    g.Up = MakeRect(x, top, x + pw, top + ph);
    g.Down = MakeRect(x, bottom - ph, x + pw, bottom);
    g.Thumb = MakeRect(x, thumb, x + pw, thumb + ph);
    g.TrackAbove = MakeRect(x, top + ph, x + pw, thumb);
    g.TrackBelow = MakeRect(x, thumb + ph, x + pw, bottom - ph);
  }
  return g;
}

// --- interaction ---------------------------------------------------------------------------------

int32_t TKestCustomListBox::ItemAt(TKestPoint p) {
  const int32_t n = ItemCount();
  // With no items, no point hits an item.
  if (n == 0) return -1;
  const TGeometry g = Geometry();
  const int64_t left = int64_t(g.Inner.Left) + g.LeftFrame + marginX_;
  int64_t right = int64_t(g.Inner.Right) - g.RightFrame - marginX_;
  // Items span across the check column but not across the frames, the margins or the scroll
  // column.
  if (Scrolls()) right -= ScrollPartWidth();
  // Half the line space above the first row and below the last belongs to them.
  const int64_t half = std::clamp(lineSpace_ / 2, 0, std::max(marginY_, 0));
  const int64_t top = int64_t(g.Inner.Top) + g.TopFrame + marginY_ - half;
  const int64_t bottom = int64_t(g.Inner.Bottom) - g.BottomFrame - marginY_ + half;
  if (p.X < left || p.X >= right || p.Y < top || p.Y >= bottom) return -1;
  const int64_t pitch = int64_t(RowHeight()) + lineSpace_;
  // For example, with the rows starting at y 10 and a pitch of 20 + 4 = 24, a point at y 60 falls
  // in row (60 − 10) / 24 = 2. A pitch of zero or less always gives row 0.
  const int64_t row = pitch > 0 ? (p.Y - top) / pitch : 0;
  // A point below the last row still hits the last item.
  return int32_t(std::min<int64_t>(topIndex_ + row, n - 1));
}

void TKestCustomListBox::HoverItem(int32_t i) {
  // Any index outside the items means no item is hovered.
  if (i < 0 || i >= ItemCount()) i = -1;
  if (i == hoverItem_) return;
  const int32_t old = hoverItem_;
  // The map-out event is posted only when the pointer leaves the items altogether, not when it
  // moves from one item to another. It is not posted while one is already queued.
  if (i < 0 && old >= 0 && !onMapOut_.empty() && !IsEventQueued(PR_ONMAPOUT))
    PostEvent(PR_ONMAPOUT, TArrayString{ItemText(old), std::to_string(old)});
  hoverItem_ = i;
  // Every change of the hover item clears the selection index.
  selection_ = -1;
  Invalidate();
  if (i >= 0 && !onMapIn_.empty() && !IsEventQueued(PR_ONMAPIN))
    PostEvent(PR_ONMAPIN, TArrayString{ItemText(i), std::to_string(i)});
}

void TKestCustomListBox::SetSelectionVariables(const std::string& text, int32_t index) {
  TKestBaseList* owner = Owner();
  if (!owner || !owner->Funcs()) return;
  // The chosen text and index go to the owner's script variables. Without an owner or functions,
  // nothing is written.
  TParamCollection& vars = owner->Funcs()->Vars();
  vars.SelStr = text;
  vars.SelIndex = index;
}

void TKestCustomListBox::Select() {
  const int32_t i = hoverItem_;
  // Only a hovered item can be selected.
  if (i < 0 || i >= ItemCount()) return;
  selection_ = i;
  SetSelectionVariables(ItemText(i), i);
  if (!onSelect_.empty() && !IsEventQueued(PR_ONSELECT))
    PostEvent(PR_ONSELECT, TArrayString{ItemText(i), std::to_string(i)});
  // A hook for subclasses; TKestMenu starts closing here when auto-scrap is on.
  Selected();
}

void TKestCustomListBox::PostOwnEvent(int32_t id) {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  // The handler's name is read from the box's own property, and an empty handler posts nothing.
  // The property id travels with the event as a byte.
  const std::string handler = ReadProp(id).Str;
  if (handler.empty()) return;
  owner->EventQueue().Post(owner->SenderOf(*this), handler, {}, uint8_t(id));
}

void TKestCustomListBox::MouseLeftDown() {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  // A paused box handles the press as a plain control. pressMode_ stays kPressNone, so MouseLeftUp
  // hands the release to the base as well.
  if (paused_) {
    TKestControl::MouseLeftDown();
    return;
  }
  TScreenMouse& m = owner->ActiveScreen()->Mouse;
  const TKestPoint p{m.X, m.Y};
  const TGeometry g = Geometry();
  if (Contains(g.Thumb, p)) {
    pressMode_ = kPressThumb;
    // The offset is the pointer's distance from the thumb's middle. MouseMove subtracts it, so the
    // thumb does not jump to centre on the pointer.
    grabOffset_ = Clamp32(int64_t(p.Y) - g.Thumb.Top - scroll_.PartHeight / 2);
  } else if (Contains(g.Up, p)) {
    pressMode_ = kPressUp;
  } else if (Contains(g.Down, p)) {
    pressMode_ = kPressDown;
  } else if (Contains(g.TrackAbove, p)) {
    pressMode_ = kPressTrackAbove;
  } else if (Contains(g.TrackBelow, p)) {
    pressMode_ = kPressTrackBelow;
  } else {
    pressMode_ = kPressItems;
  }
  if (pressMode_ >= kPressUp && pressMode_ <= kPressTrackBelow) {
    // One step at once; the next after the key-repeat delay, then one each interval.
    repeatClock_ = owner->Clock() ? owner->Clock()->ClockTime : 0;
    repeatBudget_ = 0;
    MouseHold();
    repeatBudget_ = kKeyRepeatDelayMs;
  }
  // The press is the box's: it holds the button until it is let go (and the release
  // chooses), and raises no left-button event.
  m.Capture |= TScreenMouse::kCaptureLeft;
  m.SeenLeft = false;
}

void TKestCustomListBox::RepeatStep() {
  switch (pressMode_) {
    case kPressUp: SetTopIndex(topIndex_ - 1); break;
    case kPressDown: SetTopIndex(topIndex_ + 1); break;
    // Track presses page by the row count, and by at least one row.
    case kPressTrackAbove: SetTopIndex(Clamp32(int64_t(topIndex_) - std::max(rowCount_, 1))); break;
    case kPressTrackBelow: SetTopIndex(Clamp32(int64_t(topIndex_) + std::max(rowCount_, 1))); break;
    default: break;
  }
}

void TKestCustomListBox::MouseHold() {
  // Only arrow and track presses repeat.
  if (pressMode_ < kPressUp || pressMode_ > kPressTrackBelow) return;
  TKestBaseList* owner = Owner();
  if (!owner) return;
  const uint32_t now = owner->Clock() ? owner->Clock()->ClockTime : 0;
  // The elapsed time is an unsigned difference, so it stays right when the clock wraps around.
  const int64_t elapsed = int64_t(uint32_t(now - repeatClock_));
  repeatClock_ = now;
  repeatBudget_ = Clamp32(int64_t(repeatBudget_) - elapsed);
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  const TKestPoint p{m.X, m.Y};
  auto partOf = [this](const TGeometry& g) {
    switch (pressMode_) {
      case kPressUp: return g.Up;
      case kPressDown: return g.Down;
      case kPressTrackAbove: return g.TrackAbove;
      default: return g.TrackBelow;
    }
  };
  const bool arrow = pressMode_ == kPressUp || pressMode_ == kPressDown;
  // Geometry is read again on every step, because each step moves the thumb and with it the track
  // parts. With an interval of 50 ms, a budget of −120 steps at −120, −70 and −20 and ends at 30,
  // so three steps are taken.
  for (int32_t steps = 0;; ++steps) {
    const TGeometry g = Geometry();
    // A track press stops paging once the thumb has moved past the pointer, because the pointer
    // then lies outside the pressed part.
    const bool lit = Contains(partOf(g), p);
    bool& flag = arrow ? arrowLit_ : trackLit_;
    if (flag != lit) {
      flag = lit;
      Invalidate();
    }
    // Away from the part nothing repeats, and no time is saved up for when it comes back.
    if (!lit) {
      repeatBudget_ = std::max(repeatBudget_, 0);
      return;
    }
    // At most kMaxRepeatSteps steps are taken in one call, whatever the budget.
    if (repeatBudget_ > 0 || steps >= kMaxRepeatSteps) return;
    RepeatStep();
    repeatBudget_ += kKeyRepeatIntervalMs;
  }
}

void TKestCustomListBox::MouseLeftUp() {
  // A press a paused box took as a plain control ends as one.
  if (pressMode_ == kPressNone) {
    TKestControl::MouseLeftUp();
    return;
  }
  // Only an item press chooses on release, and only if an item is hovered and the box is not
  // closing.
  if (!IsClosing() && pressMode_ == kPressItems && hoverItem_ >= 0) Select();
  pressMode_ = kPressNone;
  arrowLit_ = trackLit_ = false;
  Invalidate();
  // The left-button capture taken at the press is let go.
  if (TKestBaseList* owner = Owner()) owner->ActiveScreen()->Mouse.Capture &= uint8_t(~TScreenMouse::kCaptureLeft);
}

void TKestCustomListBox::MouseMove() {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  if (pressMode_ == kPressThumb) {
    // The thumb follows the pointer: the place of its middle along the track gives the top
    // index (the point it was taken by stays under the pointer).
    const TGeometry g = Geometry();
    const int64_t ph = scroll_.PartHeight;
    // For example, with a range of 140, n 6, the column top at 100, 20-px parts and no grab
    // offset, a pointer at y 200 gives at = 100 − 30 = 70, and 6 × 70 / 140 = 3.
    const int64_t range = int64_t(g.ColumnLength) - 3 * ph;
    const int64_t n = int64_t(ItemCount()) - std::max(rowCount_, 0);
    // There is nothing to drag when the thumb has no room or every item fits.
    if (range <= 0 || n <= 0) return;
    const Float at = Float(int64_t(m.Y) - grabOffset_ - g.ColumnTop) - Float(3 * ph) / 2;
    const Float v = std::nearbyint(Float(n) * at / Float(range));
    SetTopIndex(int32_t(std::clamp<Float>(v, 0, Float(n))));
    return;
  }
  // While an arrow or a track is held, moving the pointer changes neither the hover item nor goes
  // to the base handler.
  if (pressMode_ == kPressNone || pressMode_ == kPressItems) {
    if (!paused_) HoverItem(ItemAt(TKestPoint{m.X, m.Y}));
    TKestControl::MouseMove();
  }
}

void TKestCustomListBox::MouseOut(TKestControl* next) {
  // The hover item is kept when the box is paused or ignores the mouse entirely.
  if (!paused_ && IgnoreMouse() != IM_ALL) HoverItem(-1);
  TKestControl::MouseOut(next);
}

void TKestCustomListBox::MouseWheel(bool down) {
  // A notch of the wheel scrolls one row; the item under the pointer is hovered then.
  if (!paused_ && Scrolls()) {
    const int32_t before = topIndex_;
    SetTopIndex(down ? topIndex_ + 1 : topIndex_ - 1);
    // The item under the pointer is hovered only when the top index actually moved.
    if (topIndex_ != before)
      if (TKestBaseList* owner = Owner()) {
        const TScreenMouse& m = owner->ActiveScreen()->Mouse;
        if (const int32_t i = ItemAt(TKestPoint{m.X, m.Y}); i >= 0) HoverItem(i);
      }
  }
  TKestControl::MouseWheel(down);
}

void TKestCustomListBox::KeyRepeat() {
  TKestBaseList* owner = Owner();
  if (owner && !paused_) {
    auto repeated = [owner](int32_t k) { return owner->Input().IsKeyRepeated(k); };
    const int32_t n = ItemCount(), h = hoverItem_, rows = rowCount_;
    int32_t next = h;
    // Up from the first item, or down from the last, leaves the items; the next press comes
    // in at the other end.
    if (repeated(kKeyUp)) next = h < 0 ? n - 1 : h - 1;
    else if (repeated(kKeyDown)) next = h < 0 ? 0 : h + 1 < n ? h + 1 : -1;
    else if (repeated(kKeyPageUp)) next = h < 0 ? n - 1 : std::max(0, Clamp32(int64_t(h) - rows));
    else if (repeated(kKeyPageDown)) next = h < 0 ? 0 : std::min(n - 1, Clamp32(int64_t(h) + rows));
    // With no items, nothing can be hovered.
    if (n == 0) next = -1;
    if (next != h) {
      HoverItem(next);
      // The top index follows so that the hovered item is shown.
      if (hoverItem_ >= 0 && hoverItem_ < topIndex_) SetTopIndex(hoverItem_);
      else if (hoverItem_ >= 0 && rows > 0 && int64_t(hoverItem_) >= int64_t(topIndex_) + rows)
        SetTopIndex(Clamp32(int64_t(hoverItem_) - rows + 1));
    }
    // A hook for subclasses; TKestMenu reads Enter, Space and Esc here.
    ChoiceKeys();
  }
  TKestControl::KeyRepeat();
}

// --- update and drawing --------------------------------------------------------------------------

void TKestCustomListBox::AnimateCells() {
  TKestBaseList* owner = Owner();
  const int32_t frameTime = owner ? owner->FrameTime() : 0;
  bool changed = false;
  // Only cells with more than one frame animate, by the owner's frame time. The box is redrawn
  // only if some frame changed.
  for (TFrameCell& c : frames_)
    if (c.Frames.Count() > 1 && c.Frames.Animate(frameTime)) changed = true;
  if (changed) Invalidate();
}

bool TKestCustomListBox::Update() {
  // When the control's own update returns true, nothing else runs and the true is passed on.
  if (TKestControl::Update()) return true;
  AnimateCells();
  // Layout is deferred to here, so many setters in one frame cost a single layout.
  if (layoutNeeded_) Layout();
  return false;
}

void TKestCustomListBox::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (!s) return;
  const TGeometry g = Geometry();
  const TRect clip = IntersectRect(g.Box, s->ClipArea());
  // Nothing is drawn at alpha 0 or below, at zero size or outside the clip, and the base Draw is
  // skipped too.
  if (alpha_ <= 0 || Width() <= 0 || Height() <= 0 || clip.IsEmpty()) return;
  // What the box draws stays inside it (while a menu grows or shrinks its rows reach
  // beyond its height).
  const TRect saved = s->ClipRect;
  s->ClipRect = clip;
  const int32_t bw = std::max(borderWidth_, 0);
  // The border is drawn only when it has a colour and fits in the box's height.
  if (bw > 0 && borderColor_ != -1 && int64_t(g.Box.Bottom) - g.Box.Top >= bw) FrameByAlpha(*s, g.Box, bw, borderColor_, alpha_);
  if (!g.Inner.IsEmpty()) {
    // Drawing order: fill, frame cells, scroll bar, then rows, each painted over the one before.
    if (Color() != -1) FillByAlpha(*s, g.Inner, Color(), alpha_);
    DrawFrameCells(*s, g);
    DrawScrollBar(*s, g);
    DrawRows(*s, g);
  }
  // The clip is restored before the base draw, so that it is not limited to the box.
  s->ClipRect = saved;
  TKestControl::Draw();
}

void TKestCustomListBox::DrawFrameCells(TCustomDIBX& s, const TGeometry& g) {
  // Alpha is capped at 511 for the picture modes.
  const int32_t alpha = std::min(alpha_, 511);
  if (PictureAlphaMode(alpha) == TAlphaMode::None) return;
  for (int32_t c = 0; c < kCells; ++c) {
    TFrameCell& cell = frames_[size_t(c)];
    TRect r = g.Cells[c];
    // The middle leaves the scroll bar's column free.
    if (c == 4 && ScrollBarShown()) r.Right = Clamp32(int64_t(r.Right) - ScrollPartWidth());
    if (r.IsEmpty()) continue;
    // A frame index of −1 counts as frame 0.
    const TKestImageData* f = cell.Frames.Frame(std::max(cell.Frames.Index(), 0));
    if (!f || !f->Picture || f->Picture->IsEmpty()) continue;
    const TCustomDIBX& pic = *f->Picture;
    const TCustomDIBX* mask = UsableMask(f->Mask);
    // Only the middle column is aligned across and only the middle row down; the corners always
    // start at their top-left.
    const int32_t ox = (c == 1 || c == 4 || c == 7) ? AlignOffset(cell.HAlign, int64_t(r.Right) - r.Left, pic.Width()) : 0;
    const int32_t oy = (c == 3 || c == 4 || c == 5) ? AlignOffset(cell.VAlign, int64_t(r.Bottom) - r.Top, pic.Height()) : 0;
    // The plain pattern fill is used only at full opacity with no key colour and no mask.
    if (alpha == 255 && pic.TransparentColor == -1 && !mask) s.PatternFill(r, pic, ox, oy);
    else if (mask) s.PatternFillScaledMask(r, pic, *mask, ox, oy, 256, 256, alpha);
    else s.PatternFillScaled(r, pic, ox, oy, 256, 256, alpha, true);
  }
}

void TKestCustomListBox::DrawScrollBar(TCustomDIBX& s, const TGeometry& g) {
  const TKestImageData* f = scroll_.Frames.Frame(0);
  // An empty up-arrow rectangle means Geometry laid out no scroll bar.
  if (g.Up.IsEmpty() || !f || !f->Picture) return;
  const int32_t pw = scroll_.PartWidth, ph = scroll_.PartHeight;
  auto part = [pw, ph](int32_t k) { return TRect{k * pw, 0, (k + 1) * pw, ph}; };
  const bool lit = arrowLit_, trackLit = trackLit_;
  // A part shows lit only while it is the one pressed and the pointer is on it.
  TilePart(s, g.Up, part(pressMode_ == kPressUp && lit ? 1 : 0), *f, alpha_, 0);
  TilePart(s, g.Down, part(pressMode_ == kPressDown && lit ? 3 : 2), *f, alpha_, 0);
  TilePart(s, g.TrackAbove, part(pressMode_ == kPressTrackAbove && trackLit ? 5 : 4), *f, alpha_, 0);
  // Blended without a mask, the track below goes on with the pattern of the track above
  // as if it ran on behind the thumb.
  int32_t below = 0;
  if (!UsableMask(f->Mask) && alpha_ != 255 && ph > 0)
    below = Clamp32((int64_t(g.TrackBelow.Top) - g.TrackAbove.Top) % ph);
  TilePart(s, g.TrackBelow, part(pressMode_ == kPressTrackBelow && trackLit ? 5 : 4), *f, alpha_, below);
  // The thumb is drawn last, over the track.
  TilePart(s, g.Thumb, part(6), *f, alpha_, 0);
}

void TKestCustomListBox::DrawRows(TCustomDIBX& s, const TGeometry& g) {
  const int64_t cpw = CheckPartWidth(), spw = Scrolls() ? ScrollPartWidth() : 0;
  // x0 is where the item text starts, after the check column. avail is the width left for the text
  // before the scroll column.
  const int64_t x0 = int64_t(g.Inner.Left) + g.LeftFrame + marginX_ + cpw;
  const int64_t avail = int64_t(g.Inner.Right) - g.RightFrame - marginX_ - x0 - spw;
  const int64_t rh = RowHeight(), pitch = rh + lineSpace_;
  const int32_t fill = HoverFillColor();
  const TKestImageData* checks = check_.Frames.Frame(0);
  const TRect clip = s.ClipArea();
  int64_t y = int64_t(g.Inner.Top) + g.TopFrame + marginY_;
  const int32_t n = ItemCount();
  for (int32_t k = 0, i = topIndex_; k < rowCount_ && i < n; ++k, ++i, y += pitch) {
    // With a pitch of zero or less, y never moves down, so only the row limit ends the loop.
    if (pitch > 0 && y >= clip.Bottom) break;
    // Rows that end above the clip are skipped without being drawn.
    if (y + rh < clip.Top) continue;
    const bool hovered = i == hoverItem_;
    if (hovered && fill != -1) {
      const int64_t h = std::clamp(lineSpace_ / 2, 0, std::max(marginY_, 0));
      const int64_t left = int64_t(g.Inner.Left) + g.LeftFrame + 1;
      // The hover fill starts 1 px inside the left frame and reaches across the margins, the check
      // column and the text width, less 2 px. It grows vertically by the same half line space that
      // ItemAt uses.
      const int64_t w = 2 * int64_t(marginX_) + avail + cpw - 2;
      FillByAlpha(s, MakeRect(left, y - h, left + w, y + rh + h), fill, alpha_);
    }
    TTpLabelList& labels = hovered ? hover_ : normal_;
    const int64_t lw = labels.Width(size_t(i));
    int64_t x = x0;
    // Alignment 1 centres the text: with avail 100 and a width of 60, x is x0 + 20. Any other
    // non-zero value puts the text flush right.
    if (rowAlign_ == 1) x = x0 + (avail - lw) / 2;
    else if (rowAlign_ != 0) x = x0 + avail - lw;
    // What lies wholly outside the clip is not drawn (nor placed at far-off coordinates).
    auto shows = [&clip](int64_t left, int64_t top, int64_t w, int64_t h) {
      return left < clip.Right && left + w > clip.Left && top < clip.Bottom && top + h > clip.Top;
    };
    if (shows(x, y, lw, rh)) labels.Draw(size_t(i), s, int32_t(x), int32_t(y));
    if (checks_[size_t(i)] && checks && checks->Picture) {
      const int32_t ph = check_.PartHeight, pw = check_.PartWidth;
      const TRect src{hovered ? pw : 0, 0, hovered ? 2 * pw : pw, ph};
      // The check sits in the column just left of x0 and is centred on the row's height.
      const int64_t cx = x0 - cpw, cy = y + (rh - ph) / 2;
      if (shows(cx, cy, pw, ph))
        DrawPictureAt(s, int32_t(cx), int32_t(cy), src, *checks->Picture, UsableMask(checks->Mask), alpha_, false,
                      false);
    }
  }
}

// --- stream --------------------------------------------------------------------------------------

void TKestCustomListBox::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  SaveListFields(s);
}

void TKestCustomListBox::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  LoadListFields(s, version);
}

// The order here is the order LoadListFields reads in.
void TKestCustomListBox::SaveListFields(TStream& s) const {
  WriteLabels(s, normal_);
  WriteLabels(s, hover_);
  WriteString(s, text_);
  // Seven ints: line space, alpha, margins X and Y, border width, border colour and row count.
  for (int32_t v : {lineSpace_, alpha_, marginX_, marginY_, borderWidth_, borderColor_, rowCount_}) WriteInt(s, v);
  for (const TFrameCell& c : frames_) {
    WriteString(s, c.Source);
    WriteByte(s, c.HAlign);
    WriteByte(s, c.VAlign);
  }
  WriteString(s, scroll_.Source);
  WriteString(s, check_.Source);
  WriteInt(s, topIndex_);
  WriteByte(s, rowAlign_);
  // The check bytes carry no count. The loader reads as many as the stored text makes items.
  s.WriteBuffer(checks_.data(), int64_t(checks_.size()));
  WriteString(s, onMapIn_);
  WriteBool(s, paused_);
  WriteInt(s, selection_);
  WriteInt(s, phase_);
  WriteString(s, onSelect_);
  WriteString(s, onMapOut_);
  WriteString(s, onIdle_);
}

void TKestCustomListBox::LoadListFields(TStream& s, int32_t version) {
  ReadLabels(s, normal_);
  ReadLabels(s, hover_);
  // The items come from the text: the labels keep only their looks.
  normal_.Clear();
  hover_.Clear();
  // Clearing the text keeps SetText from treating the stored text as unchanged, so it always
  // rebuilds the items and checks.
  text_.clear();
  checks_.clear();
  SetText(ReadString(s));
  lineSpace_ = ReadInt(s);
  alpha_ = ReadInt(s);
  // The labels' opacity is clamped to 0..511, as SetProp does it.
  normal_.Opacity = hover_.Opacity = std::clamp(alpha_, 0, 511);
  marginX_ = ReadInt(s);
  marginY_ = ReadInt(s);
  borderWidth_ = ReadInt(s);
  borderColor_ = ReadInt(s);
  rowCount_ = ReadInt(s);
  for (int32_t c = 0; c < kCells; ++c) {
    // SetFrameSource loads each picture. The alignments are read into the cells directly.
    SetFrameSource(c, ReadString(s));
    frames_[size_t(c)].HAlign = ReadByte(s);
    frames_[size_t(c)].VAlign = ReadByte(s);
  }
  SetScrollSource(ReadString(s));
  SetCheckSource(ReadString(s));
  // The top index is held back until the row count and the items are known, and it is clamped at
  // the end.
  const int32_t top = ReadInt(s);
  // Versions before 104 store an extra byte here, which is read and thrown away.
  if (version < 104) ReadByte(s);
  rowAlign_ = ReadByte(s);
  if (!checks_.empty()) s.ReadBuffer(checks_.data(), int64_t(checks_.size()));
  // Any non-zero check byte becomes 1.
  for (uint8_t& c : checks_) c = c ? 1 : 0;
  onMapIn_ = ReadString(s);
  paused_ = ReadBool(s);
  const int32_t selection = ReadInt(s);
  // A stored selection outside the items becomes −1.
  selection_ = selection >= 0 && selection < ItemCount() ? selection : -1;
  const int32_t phase = ReadInt(s);
  phase_ = IsKnownPhase(phase) ? phase : 0;
  // onSelect_ is stored only after version 130, and onMapOut_ and onIdle_ only after version 133.
  // Older scenes keep the current values.
  if (version > 130) onSelect_ = ReadString(s);
  if (version > 133) {
    onMapOut_ = ReadString(s);
    onIdle_ = ReadString(s);
  }
  // The top is set to 0 before SetTopIndex, which then always applies the clamped stored value.
  topIndex_ = 0;
  SetTopIndex(top);
  // Hover, pressing and lighting are not stored, so a loaded box starts with none of them.
  hoverItem_ = -1;
  pressMode_ = kPressNone;
  arrowLit_ = trackLit_ = false;
  RequestLayout();
}

// --- the menu ------------------------------------------------------------------------------------

void TKestMenu::Registered() {
  // Only a menu with an owner is added to the owner's input as a cancel candidate.
  if (Owner()) Owner()->Input().AddCancelCandidate(this);
}

bool TKestMenu::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_DELAY: out = TPropValue::OfInt(delay_); return true;
    case PR_HOVERCOLOR: out = TPropValue::OfInt(hoverColor_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_RCLICKSCRAP: out = TPropValue::OfBool(rightClickScrap_); return true;
    case PR_ONOPENING: out = TPropValue::OfStr(onOpening_); return true;
    case PR_ONOPENED: out = TPropValue::OfStr(onOpened_); return true;
    case PR_ONCLOSING: out = TPropValue::OfStr(onClosing_); return true;
    case PR_ONCLOSED: out = TPropValue::OfStr(onClosed_); return true;
    case PR_ORIGHEIGHT:
      // While it grows or shrinks, the height it has when open; else its height.
      if (openState_ != kOpening && openState_ != kClosing) return TKestCustomListBox::GetProp(id, out);
      out = TPropValue::OfInt(fullHeight_);
      return true;
    default: return TKestCustomListBox::GetProp(id, out);
  }
}

void TKestMenu::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_DELAY: delay_ = v.Int; break;
    case PR_HOVERCOLOR:
      if (v.Int == hoverColor_) break;
      hoverColor_ = v.Int;
      Invalidate();
      break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_RCLICKSCRAP: rightClickScrap_ = v.Flag; break;
    case PR_ONOPENING: onOpening_ = v.Str; break;
    case PR_ONOPENED: onOpened_ = v.Str; break;
    case PR_ONCLOSING: onClosing_ = v.Str; break;
    case PR_ONCLOSED: onClosed_ = v.Str; break;
    default: TKestCustomListBox::SetProp(id, v); break;
  }
}

uint32_t TKestMenu::Now() const {
  TKestBaseList* owner = Owner();
  // Reads 0 when there is no owner or no clock.
  return owner && owner->Clock() ? owner->Clock()->ClockTime : 0;
}

void TKestMenu::TakeFocus() {
  // Focus is taken only by a visible, unpaused menu that handles keys.
  if (Owner() && IsVisible() && !IsPaused() && HandleKey()) Owner()->Input().SetFocus(this);
}

void TKestMenu::LeaveFocus() {
  // The input is asked to refocus only when this menu holds the focus.
  if (Owner() && Owner()->Input().IsFocused(*this)) Owner()->Input().RequestRefocus();
}

void TKestMenu::SetPlayState(int32_t request) {
  // Requests outside the range from kOpen to kClosing are ignored.
  if (request < kOpen || request > kClosing) return;
  // Opening compares as open and closing as closed: a request for the state the menu is
  // in does nothing.
  const int32_t compared = request == kOpening ? kOpen : request == kClosing ? kClosed : request;
  if (compared == openState_) return;
  // A menu already on its way out (closing, or finishing after a choice) is not closed a
  // second time: its closing events would come twice and its close start over.
  const bool finishing = phase_ == 200 || phase_ == 201 || phase_ >= 300;
  if ((request == kClosed || request == kClosing) && finishing) return;
  openState_ = uint8_t(request);
  switch (request) {
    case kOpen:
      // An immediate open lays the menu out at full height and posts both opening events together.
      Layout();
      phase_ = 0;
      TakeFocus();
      PostOwnEvent(PR_ONOPENING);
      PostOwnEvent(PR_ONOPENED);
      break;
    case kOpening:
      // Phase 100 starts the grow at the next Update.
      phase_ = 100;
      TakeFocus();
      break;
    case kClosed:
      // An immediate close takes the height to 0 and posts both closing events together.
      SetHeight(0);
      phase_ = 0;
      LeaveFocus();
      PostOwnEvent(PR_ONCLOSING);
      PostOwnEvent(PR_ONCLOSED);
      break;
    default:
      // Phase 200 starts the shrink at the next Update.
      phase_ = 200;
      LeaveFocus();
      break;
  }
}

bool TKestMenu::CancelByRightClick() {
  // A closed menu shows nothing and takes no click (it could never finish closing).
  if (closing_ || openState_ == kClosed) return false;
  // The cancel is taken only when the menu ignores no mouse input, or ignores left clicks alone.
  if (IgnoreMouse() != IM_NONE && IgnoreMouse() != IM_LCLICK) return false;
  closing_ = true;
  // Phase 10 turns into a closing request at the next Update.
  phase_ = 10;
  // A cancelled menu chose nothing.
  SetSelectionVariables(std::string(), -1);
  return true;
}

void TKestMenu::MouseRightDown() {
  TKestBaseList* owner = Owner();
  // A menu on its way out has nothing left to cancel: a right click then must not take
  // back the choice it is closing with.
  if (!owner || !rightClickScrap_ || IsPaused() || closing_) {
    TKestCustomListBox::MouseRightDown();
    return;
  }
  // A right click cancels: the script variables get an empty choice, and the menu starts to
  // shrink.
  SetSelectionVariables(std::string(), -1);
  SetPlayState(kClosing);
  // The right press is marked as not seen, in the same way MouseLeftDown does for the left button.
  owner->ActiveScreen()->Mouse.SeenRight = false;
}

void TKestMenu::Selected() {
  if (!autoScrap_) return;
  closing_ = true;
  // Phase 300 posts both closing events at the next Update and does not shrink the menu.
  phase_ = 300;
}

void TKestMenu::ChoiceKeys() {
  TKestBaseList* owner = Owner();
  // No choice keys are read while the menu is closed, closing or already on its way out.
  if (!owner || openState_ == kClosed || openState_ == kClosing || closing_) return;
  if ((owner->Input().IsKeyClicked(kKeyEnter) || owner->Input().IsKeyClicked(kKeySpace)) && HoverIndex() >= 0) {
    Select();
  } else if (owner->Input().IsKeyClicked(kKeyEsc) && rightClickScrap_) {
    // Esc cancels as a right click does: nothing was chosen.
    SetSelectionVariables(std::string(), -1);
    phase_ = 10;
  }
}

bool TKestMenu::Update() {
  if (TKestControl::Update()) return true;
  AnimateCells();
  const uint32_t now = Now();
  // The height after t of the delay, growing or shrinking (whole pixels, truncated).
  auto part = [this](int64_t t) { return Side(t * fullHeight_ / std::max(delay_, 1)); };
  switch (phase_) {
    case 0:
      // Phases 0 and 10 run deferred layouts. The other phases set the height themselves.
      if (LayoutNeeded()) Layout();
      break;
    case 10:
      if (LayoutNeeded()) Layout();
      SetPlayState(kClosing);
      break;
    case 100:
      // Phase 100 lays the menu out to learn its full height, then collapses it to 0.
      Layout();
      PostOwnEvent(PR_ONOPENING);
      fullHeight_ = Height();
      SetHeight(0);
      phase_ = 101;
      break;
    case 101:
      // The clock starts one update after the collapse, so the grow is timed from the first frame
      // drawn at height 0.
      phaseClock_ = now;
      phase_ = 102;
      break;
    case 102: {
      // An unsigned difference, which stays right across a clock wrap.
      const int64_t t = int64_t(uint32_t(now - phaseClock_));
      if (t < delay_) {
        SetHeight(part(t));
      } else {
        SetHeight(fullHeight_);
        phase_ = 0;
        // Open from now on (a second open request does nothing).
        openState_ = kOpen;
        PostOwnEvent(PR_ONOPENED);
      }
      break;
    }
    case 200:
      closing_ = true;
      phaseClock_ = now;
      phase_ = 201;
      PostOwnEvent(PR_ONCLOSING);
      break;
    case 201: {
      closing_ = true;
      const int64_t t = int64_t(uint32_t(now - phaseClock_));
      if (t < delay_) {
        // The shrink mirrors the grow: with the numbers above, the height is 120 − 40 = 80.
        SetHeight(Side(int64_t(fullHeight_) - part(t)));
      } else {
        PostOwnEvent(PR_ONCLOSED);
        // The shrink ends in phase 302, which waits for the events to leave the queue.
        phase_ = 302;
      }
      break;
    }
    case 300:
      closing_ = true;
      PostOwnEvent(PR_ONCLOSING);
      PostOwnEvent(PR_ONCLOSED);
      phase_ = 301;
      break;
    case 301:
      // Phase 301 waits one update before phase 302.
      phase_ = 302;
      break;
    case 302:
      // Update returns true only once neither closing event is still queued.
      if (!IsEventQueued(PR_ONCLOSING) && !IsEventQueued(PR_ONCLOSED)) return true;
      break;
    default:
      break;
  }
  return false;
}

void TKestMenu::SaveToStream(TStream& s) const {
  TKestCustomListBox::SaveToStream(s);
  // The menu's fields follow the list box's fields in the stream.
  WriteInt(s, delay_);
  WriteInt(s, hoverColor_);
  WriteBool(s, autoScrap_);
  WriteBool(s, rightClickScrap_);
  WriteByte(s, openState_);
  WriteString(s, onOpening_);
  WriteString(s, onOpened_);
  WriteString(s, onClosing_);
  WriteString(s, onClosed_);
}

void TKestMenu::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomListBox::LoadFromStream(s, version);
  delay_ = ReadInt(s);
  hoverColor_ = ReadInt(s);
  autoScrap_ = ReadBool(s);
  rightClickScrap_ = ReadBool(s);
  const uint8_t state = ReadByte(s);
  // A stored open state beyond kClosing is read as open.
  openState_ = state <= kClosing ? state : uint8_t(kOpen);
  onOpening_ = ReadString(s);
  onOpened_ = ReadString(s);
  onClosing_ = ReadString(s);
  onClosed_ = ReadString(s);
  // After loading, the menu is laid out at once. The full height is taken from that layout, and a
  // grow or shrink in progress times itself from the moment of loading.
  closing_ = false;
  Layout();
  fullHeight_ = Height();
  phaseClock_ = Now();
}

void RegisterMenuKind() {
  // Each kind-9 object created by the factory is a menu owned by the given list.
  RegisterKind(LT_MENU,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestMenu>(o); });
}

// --- system functions ----------------------------------------------------------------------------

void RegisterListBoxFunctions(TSysFuncMan& funcs, TKestBaseList& objects) {
  // GetCheck (object, item): the item's check mark; FALSE for other kinds.
  funcs.Register(F_GetCheck, [&objects](TSysFuncCall& c) {
    // For a name that finds no object, the result is left as it was.
    if (TKestObject* o = objects.FindObject(c.Arg(0).GetStr())) c.result.SetBool(o->GetCheck(c.Arg(1).GetInt()));
  });
  // SetCheck (object, item, flag): stores nothing.
  funcs.Register(F_SetCheck, [&objects](TSysFuncCall& c) {
    if (TKestObject* o = objects.FindObject(c.Arg(0).GetStr())) o->SetCheck(c.Arg(1).GetInt(), c.Arg(2).GetBool());
  });
  // IndexOfMenu (object, text): the first line of the object's text equal to the text
  // without regard to case, -1 for none and for a missing object.
  funcs.Register(F_IndexOfMenu, [&objects](TSysFuncCall& c) {
    // The result is −1 until a line matches.
    c.result.SetInt(-1);
    TKestObject* o = objects.FindObject(c.Arg(0).GetStr());
    if (!o) return;
    const std::string wanted = c.Arg(1).GetStr();
    const std::string whole = o->ReadProp(PR_TEXT).Str;
    std::string_view t = whole;
    while (!t.empty() && uint8_t(t.front()) <= 0x20) t.remove_prefix(1);
    while (!t.empty() && uint8_t(t.back()) <= 0x20) t.remove_suffix(1);
    const std::vector<std::string> lines = strfn::SplitLines(t);
    // The first matching line wins, and indexes count the lines of the trimmed text.
    for (size_t i = 0; i < lines.size(); ++i)
      if (SameText(lines[i], wanted)) {
        c.result.SetInt(int32_t(i));
        return;
      }
  });
}

}  // namespace kest
