/*
 * Draws and drives three picture-based controls (sliders, scroll bars and gauges) and holds the
 * tiling helpers they share. A slider's three sources (track, thumb and buttons) load into picture
 * lists whose sizes give the part sizes. Resize turns those sizes into the control's size, and
 * UpdateThumb maps the clamped value to a thumb offset. A left press sets dragMode_ to a thumb
 * drag, a button step or track paging; MouseMove and MouseHold carry it on, and MouseLeftUp ends
 * it. A gauge animates each change of value in Update, holding a lost part before it shrinks. On
 * load, both kinds rebuild their sizes and drop any drag or animation.
 */
#include "objects/litemex_slider.h"

#include <algorithm>
#include <cmath>

#include "common/numeric.h"
#include "gfx/dibx.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Clamps a 64-bit result into int32 range, so sums of large coordinates saturate instead of
// wrapping: INT32_MAX + 10 gives INT32_MAX.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// a mod b in 0 ... b - 1 (b > 0).
int64_t Wrap(int64_t a, int64_t b) {
  // The C++ remainder keeps the sign of a, so a negative result is shifted up: Wrap(-3, 5) gives
  // -3 + 5 = 2.
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// Only an 8-bit, non-empty mask counts; any other mask is treated as absent, so hit tests fall
// back to the whole rectangle and drawing passes no mask.
const TCustomDIBX* FrameMask(const TKestImageData& f) {
  return f.Mask && f.Mask->BitCount() == 8 && !f.Mask->IsEmpty() ? f.Mask.get() : nullptr;
}

// The mask of a frame at (x, y) above half: a hit. Outside the mask is a miss.
bool MaskAt(const TCustomDIBX& m, int64_t x, int64_t y) {
  // Points off the mask image are misses rather than reads out of bounds; with the 127 threshold,
  // values 128 to 255 hit.
  if (x < 0 || y < 0 || x >= m.Width() || y >= m.Height()) return false;
  return m.GetPixel(int32_t(x), int32_t(y)) > 127;
}

// An object without an owner counts zero elapsed time, so its timers and animations stand still.
int32_t FrameTimeOf(const TKestObject& o) { return o.Owner() ? o.Owner()->FrameTime() : 0; }

// The test is half-open: the right and bottom edges lie outside, which matches the widths of
// TRect.
bool PointIn(TKestPoint p, const TRect& r) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

// Each corner saturates on its own, so a rectangle near the int32 limits is shortened rather than
// wrapped to a negative size.
TRect RectAt(int64_t x, int64_t y, int64_t w, int64_t h) {
  return TRect{Sat(x), Sat(y), Sat(x + w), Sat(y + h)};
}

// The visible stretch [from, to) of a run of `length` pixels laid from one edge: which logical
// distances from the start edge the clip leaves.
void VisibleRun(int64_t lo, int64_t hi, int64_t clipLo, int64_t clipHi, bool fromHigh, int64_t& from, int64_t& to) {
  // Example: run 10..30 and clip 15..100 give a = 15 and b = 30, so distances 5..20 stay visible
  // when laid from the low edge, or 0..15 when laid from the high edge.
  const int64_t a = std::max(lo, clipLo), b = std::min(hi, clipHi);
  if (b <= a) {
    from = to = 0;
    return;
  }
  // Runs mirrored from the high edge count their distances from hi, so the two ends swap places.
  if (fromHigh) {
    from = hi - b;
    to = hi - a;
  } else {
    from = a - lo;
    to = b - lo;
  }
}

}  // namespace

// --- frame drawing ---------------------------------------------------------------------------

void DrawFrame(TCustomDIBX& s, const TKestImageData& frame, int32_t x, int32_t y, const TRect& srcRect,
               int32_t alpha, bool mirrorX, bool mirrorY) {
  // Nothing is drawn without a picture or at zero or negative alpha; the source part and both
  // mirror flags go on to DrawPictureAt, together with the frame's usable mask.
  if (!frame.Picture || alpha <= 0) return;
  DrawPictureAt(s, x, y, srcRect, *frame.Picture, FrameMask(frame), alpha, mirrorX, mirrorY);
}

// Fills dst by repeating the srcRect part of the frame, with the pattern starting offsetX and
// offsetY pixels into a copy, and walks only the copies that meet the surface clip. Mirrored axes
// lay their copies from the right or bottom edge. Unlike DrawFrame, this function takes its Y flag
// and Y offset before the X ones.
void TileFrame(TCustomDIBX& s, const TRect& dst, const TKestImageData& frame, int32_t alpha, bool mirrorY,
               bool mirrorX, int32_t offsetY, int32_t offsetX, const TRect& srcRect) {
  if (!frame.Picture || alpha <= 0 || dst.IsEmpty()) return;
  // The source part is clipped to the picture; a srcRect wholly outside the picture leaves nothing
  // to tile.
  const TRect src = IntersectRect(srcRect, frame.Picture->BoundsRect());
  const int64_t pw = src.Width(), ph = src.Height();
  if (pw < 1 || ph < 1) return;
  const TRect clip = s.ClipArea();
  // The logical distances from the start edge (left or top, right or bottom when mirrored)
  // that the clip leaves visible.
  int64_t u0 = 0, u1 = 0, v0 = 0, v1 = 0;
  VisibleRun(dst.Left, dst.Right, clip.Left, clip.Right, mirrorX, u0, u1);
  VisibleRun(dst.Top, dst.Bottom, clip.Top, clip.Bottom, mirrorY, v0, v1);
  // If either axis has no visible stretch, nothing shows.
  if (u1 <= u0 || v1 <= v0) return;
  // Offsets are reduced into one copy's size, so any offset works, whether negative or larger than
  // the picture.
  const int64_t ox = Wrap(offsetX, pw), oy = Wrap(offsetY, ph);
  const int64_t dw = dst.Width(), dh = dst.Height();
  // Copy k of a run starts at k * size - offset; the first visible one holds distance u0.
  const int64_t firstX = (u0 + ox) / pw * pw - ox, firstY = (v0 + oy) / ph * ph - oy;
  for (int64_t ty = firstY; ty < v1; ty += ph) {
    // Each copy is cut to the destination run [0, dh); a and b are the distances it keeps, and
    // they choose both its place on the screen (counted from the bottom when mirrored) and its
    // source rows.
    const int64_t a = std::max<int64_t>(ty, 0), b = std::min<int64_t>(ty + ph, dh);
    const int32_t y = Sat(mirrorY ? int64_t(dst.Bottom) - b : int64_t(dst.Top) + a);
    for (int64_t tx = firstX; tx < u1; tx += pw) {
      const int64_t l = std::max<int64_t>(tx, 0), r = std::min<int64_t>(tx + pw, dw);
      const int32_t x = Sat(mirrorX ? int64_t(dst.Right) - r : int64_t(dst.Left) + l);
      // The source part drops as many pixels as the cut removed from the start of the copy.
      const TRect part{Sat(src.Left + (l - tx)), Sat(src.Top + (a - ty)), Sat(src.Left + (r - tx)),
                       Sat(src.Top + (b - ty))};
      DrawFrame(s, frame, x, y, part, alpha, mirrorX, mirrorY);
    }
  }
}

// --- sliders and scroll bars -----------------------------------------------------------------

TKestSlider::TKestSlider(TKestBaseList* owner) : TKestControl(owner) {}

// PR_VALUE reports the value clamped to min..max, not the stored one; unknown ids go to the base
// control.
bool TKestSlider::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(sources_[kTrack]); return true;
    case PR_THUMBSOURCE: out = TPropValue::OfStr(sources_[kThumbPart]); return true;
    case PR_BUTTONSOURCE: out = TPropValue::OfStr(sources_[kButtons]); return true;
    case PR_MIN: out = TPropValue::OfInt(min_); return true;
    case PR_MAX: out = TPropValue::OfInt(max_); return true;
    case PR_VALUE: out = TPropValue::OfInt(Value()); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_ORIENTATION: out = TPropValue::OfInt(orientation_); return true;
    case PR_ONNOTIFY: out = TPropValue::OfStr(onNotify_); return true;
    case PR_ONHOLD: out = TPropValue::OfStr(onHold_); return true;
    case PR_ONRELEASE: out = TPropValue::OfStr(onRelease_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_SMALLCHANGE: out = TPropValue::OfInt(smallChange_); return true;
    case PR_CAPTUREMASK: out = TPropValue::OfBool(captureMask_); return true;
    case PR_BARSIZE: out = TPropValue::OfInt(barSize_); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

// Min, max and value are stored as given, even when out of order or out of range; the clamp
// happens on reading, and each change re-places the thumb. A change of orientation or bar size
// re-derives the track size and then the control size.
void TKestSlider::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetPartSource(kTrack, v.Str); break;
    case PR_THUMBSOURCE: SetPartSource(kThumbPart, v.Str); break;
    case PR_BUTTONSOURCE: SetPartSource(kButtons, v.Str); break;
    case PR_MIN: SetStored(min_, v.Int); break;
    case PR_MAX: SetStored(max_, v.Int); break;
    case PR_VALUE: SetStored(value_, v.Int); break;
    case PR_ALPHA:
      if (v.Int == alpha_) break;
      alpha_ = v.Int;
      Invalidate();
      break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_ORIENTATION:
      // The comparison is made after truncation to a byte, so values that differ only above the
      // low byte count as no change.
      if (uint8_t(v.Int) == orientation_) break;
      orientation_ = uint8_t(v.Int);
      TrackSizeFromPicture();
      Resize();
      break;
    case PR_ONNOTIFY: onNotify_ = v.Str; break;
    case PR_ONHOLD: onHold_ = v.Str; break;
    case PR_ONRELEASE: onRelease_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_SMALLCHANGE: smallChange_ = v.Int; break;
    case PR_CAPTUREMASK: captureMask_ = v.Flag; break;
    case PR_BARSIZE:
      if (v.Int == barSize_) break;
      barSize_ = v.Int;
      TrackSizeFromPicture();
      Resize();
      break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// With min_ > max_, a value below min_ gives min_ and every other value gives max_.
int32_t TKestSlider::Limit(int64_t v) const {
  return int32_t(v < min_ ? min_ : v > max_ ? max_ : v);
}

int32_t TKestSlider::Value() const { return Limit(value_); }

void TKestSlider::SetStored(int32_t& field, int32_t v) {
  field = v;
  UpdateThumb();
}

// The same name does nothing. Otherwise the part's frames reload (none for an empty name) and the
// part sizes follow from the strip: the thumb strip holds three states side by side, and the
// button strip holds six cells, three states for each of the two buttons.
void TKestSlider::SetPartSource(int32_t part, const std::string& name) {
  if (name == sources_[size_t(part)]) return;
  sources_[size_t(part)] = name;
  TKestImageList& list = pictures_[size_t(part)];
  list.Clear();
  if (!name.empty()) list.LoadFrames(name, *this);
  const int32_t w = list.IsEmpty() ? 0 : list.Width(), h = list.IsEmpty() ? 0 : list.Height();
  switch (part) {
    case kTrack: TrackSizeFromPicture(); break;
    case kThumbPart:
      thumbW_ = w / 3;
      thumbH_ = h;
      break;
    default:
      buttonW_ = w / 6;
      buttonH_ = h;
      break;
  }
  Resize();
}

// The track picture holds two halves side by side, so its width is halved; a positive bar size
// overrides only the length along the orientation and leaves the cross size as the picture gives
// it.
void TKestSlider::TrackSizeFromPicture() {
  const TKestImageList& list = pictures_[kTrack];
  trackW_ = list.IsEmpty() ? 0 : list.Width() / 2;
  trackH_ = list.IsEmpty() ? 0 : list.Height();
  if (barSize_ > 0) (Vertical() ? trackH_ : trackW_) = barSize_;
}

// Without a track picture the control shrinks to 0 x 0, whatever the thumb and buttons are. Along
// the orientation the size is the track plus two buttons, plus the thumb on a slider, whose thumb
// centre travels the whole track; across it, the size is that of the largest part. Example: a
// horizontal slider with track 100, thumb 12x20 and buttons 16x18 is 100 + 12 + 32 = 144 wide and
// 20 high.
void TKestSlider::Resize() {
  int64_t w = 0, h = 0;
  if (trackW_ > 0 && trackH_ > 0) {
    const int64_t thumbW = IsScrollbar() ? 0 : thumbW_, thumbH = IsScrollbar() ? 0 : thumbH_;
    if (!Vertical()) {
      w = int64_t(trackW_) + thumbW + 2 * int64_t(buttonW_);
      h = std::max({trackH_, thumbH_, buttonH_});
    } else {
      w = std::max({trackW_, thumbW_, buttonW_});
      h = int64_t(trackH_) + thumbH + 2 * int64_t(buttonH_);
    }
  }
  SetWidth(Sat(w));
  SetHeight(Sat(h));
  UpdateThumb();
}

// Maps the clamped value to a pixel offset: (value - min) / Range() times the travel. The travel
// is the whole track on a slider, and the track minus the thumb on a scroll bar, whose thumb must
// fit inside the track. Example: value - min 25, range 50 and travel 100 give offset 50. A range
// of zero or less puts the thumb at 0.
void TKestSlider::UpdateThumb() {
  const int64_t r = Range();
  int32_t pos = 0;
  if (r > 0) {
    const long double length =
        IsScrollbar() ? (long double)TrackLength() - ThumbLength() : (long double)TrackLength();
    pos = Sat(RoundOr((long double)(int64_t(Value()) - min_) / r * length, 0));
  }
  if (pos == thumbPos_) return;
  Invalidate();
  thumbPos_ = pos;
  Invalidate();
}

// --- geometry --------------------------------------------------------------------------------

int32_t TKestSlider::CrossCentre(int32_t size) const {
  // Across the orientation: the part centred in the control, truncated toward zero.
  return Vertical() ? Sat(DrawX() + (int64_t(Width()) - size) / 2) : Sat(DrawY() + (int64_t(Height()) - size) / 2);
}

// The track starts after the first button and, on a slider, half a thumb further, so the thumb's
// centre can reach both track ends; across the control it is centred.
TRect TKestSlider::TrackRect() const {
  const int64_t lead = Vertical() ? int64_t(buttonH_) + (IsScrollbar() ? 0 : thumbH_ / 2)
                                  : int64_t(buttonW_) + (IsScrollbar() ? 0 : thumbW_ / 2);
  if (!Vertical()) return RectAt(DrawX() + lead, CrossCentre(trackH_), trackW_, trackH_);
  return RectAt(CrossCentre(trackW_), DrawY() + lead, trackW_, trackH_);
}

// A horizontal thumb, or a scroll bar's, starts after the first button plus the offset. A vertical
// slider's thumb is placed from the bottom with its top at buttonH + trackH - offset, so at offset
// 0 its centre sits on the track's bottom edge and a larger value sits higher.
TRect TKestSlider::ThumbRect() const {
  if (!Vertical()) return RectAt(int64_t(DrawX()) + buttonW_ + thumbPos_, CrossCentre(thumbH_), thumbW_, thumbH_);
  const int64_t y = IsScrollbar() ? int64_t(DrawY()) + buttonH_ + thumbPos_
                                  : int64_t(DrawY()) + buttonH_ + trackH_ - thumbPos_;
  return RectAt(CrossCentre(thumbW_), y, thumbW_, thumbH_);
}

// Button 0 sits at the start edge (left or top) and button 1 at the control's far edge.
TRect TKestSlider::ButtonRect(int32_t i) const {
  if (!Vertical()) {
    const int64_t x = i == 0 ? int64_t(DrawX()) : int64_t(DrawX()) + Width() - buttonW_;
    return RectAt(x, CrossCentre(buttonH_), buttonW_, buttonH_);
  }
  const int64_t y = i == 0 ? int64_t(DrawY()) : int64_t(DrawY()) + Height() - buttonH_;
  return RectAt(CrossCentre(buttonW_), y, buttonW_, buttonH_);
}

const TKestImageData* TKestSlider::PartFrame(int32_t part) const { return pictures_[size_t(part)].Frame(0); }

// Inside the track rectangle, a usable mask narrows the hit; without one, the whole rectangle
// counts.
bool TKestSlider::TrackHit(TKestPoint p) const {
  const TRect t = TrackRect();
  if (!PointIn(p, t)) return false;
  const TKestImageData* f = PartFrame(kTrack);
  const TCustomDIBX* m = f ? FrameMask(*f) : nullptr;
  if (!m) return true;
  // A track stretched by the bar size repeats its picture: the mask repeats with it.
  const int64_t half = std::max(m->Width() / 2, 1), h = std::max(m->Height(), 1);
  // Example: with half 20, a point 45 pixels into the track reads mask column 45 mod 20 = 5. The
  // max(..., 1) keeps Wrap's divisor positive.
  return MaskAt(*m, Wrap(int64_t(p.X) - t.Left, half), Wrap(int64_t(p.Y) - t.Top, h));
}

// The thumb's mask is consulted only when captureMask_ is set, and its coordinates start at the
// strip's left edge, whichever state cell is being drawn.
bool TKestSlider::ThumbHit(TKestPoint p) const {
  const TRect t = ThumbRect();
  if (!PointIn(p, t)) return false;
  const TKestImageData* f = PartFrame(kThumbPart);
  const TCustomDIBX* m = f ? FrameMask(*f) : nullptr;
  if (!m || !captureMask_) return true;
  return MaskAt(*m, int64_t(p.X) - t.Left, int64_t(p.Y) - t.Top);
}

// Button i's cells start at column 3 * i * buttonW in the strip, so the test reads that button's
// first cell: for button 1 with buttonW 16, a point 4 pixels in reads column 52.
bool TKestSlider::ButtonHit(int32_t i, TKestPoint p) const {
  const TRect b = ButtonRect(i);
  if (!PointIn(p, b)) return false;
  const TKestImageData* f = PartFrame(kButtons);
  const TCustomDIBX* m = f ? FrameMask(*f) : nullptr;
  if (!m) return true;
  return MaskAt(*m, int64_t(p.X) - b.Left + int64_t(i) * 3 * buttonW_, int64_t(p.Y) - b.Top);
}

// --- input -----------------------------------------------------------------------------------

void TKestSlider::SetValueNotify(int32_t v) {
  // A value equal to the current clamped one is dropped without an event. Otherwise the event
  // carries the new clamped value as text, and it is posted only when a handler name is set.
  if (v == Value()) return;
  SetStored(value_, v);
  if (!onNotify_.empty()) PostEvent(PR_ONNOTIFY, TArrayString{std::to_string(Value())});
}

// Without an owner, the pointer is reported at the lowest coordinates, so ordinary part rectangles
// do not contain it.
TKestPoint TKestSlider::Pointer() const {
  TKestBaseList* owner = Owner();
  if (!owner) return TKestPoint{INT32_MIN, INT32_MIN};
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  return TKestPoint{m.X, m.Y};
}

// Part states are 0, 1 (set by UpdateHover for the part under the pointer) and 2 (set on a press);
// Draw uses them as cell indices. A repaint happens only when a state changes.
void TKestSlider::SetStates(int32_t thumb, int32_t b0, int32_t b1) {
  if (thumb == thumbState_ && b0 == buttonState_[0] && b1 == buttonState_[1]) return;
  thumbState_ = thumb;
  buttonState_ = {b0, b1};
  Invalidate();
}

// The lit flag is read by DrawTrack to show the side being paged.
void TKestSlider::SetLit(bool lit) {
  if (lit == trackLit_) return;
  trackLit_ = lit;
  Invalidate();
}

// With no range there is nothing to move, so every part shows state 0. Otherwise a part under the
// pointer gets state 1, unless all mouse input is ignored or the control is paused.
void TKestSlider::UpdateHover() {
  if (Range() <= 0) {
    SetStates(0, 0, 0);
    return;
  }
  const TKestPoint p = Pointer();
  const bool live = IgnoreMouse() != IM_ALL && !paused_;
  SetStates(live && ThumbHit(p) ? 1 : 0, live && ButtonHit(0, p) ? 1 : 0, live && ButtonHit(1, p) ? 1 : 0);
}

// Sets the left-button capture bit on the active screen's mouse and leaves its other capture bits
// as they are.
void TKestSlider::Capture() {
  if (TKestBaseList* owner = Owner()) owner->ActiveScreen()->Mouse.Capture |= TScreenMouse::kCaptureLeft;
}

// Button 0 steps down and button 1 steps up by the small change, the other way round when
// IsReversed holds; the sum is taken in 64 bits and then clamped.
void TKestSlider::StepButton(int32_t button) {
  int64_t s = button == 0 ? -1 : 1;
  if (IsReversed()) s = -s;
  SetValueNotify(Limit(int64_t(Value()) + int64_t(smallChange_) * s));
}

// Turns the pointer's place along the track into a value. On a scroll bar the thumb's travel is
// mapped, measured from the track start less the grab offset; on a slider the track length is
// mapped, and a vertical slider counts from the bottom row. Example: horizontal slider, track left
// 20, width 100, range 50, pointer 70, offset 0: min + 50 / 100 * 50 = min + 25. A zero-length
// mapping, or a value TryRound refuses, leaves the value unchanged.
void TKestSlider::Drag(TKestPoint p) {
  const TRect t = TrackRect();
  const long double r = (long double)Range();
  const int64_t q = Along(p);
  long double v = 0;
  if (IsScrollbar()) {
    const int64_t d = int64_t(TrackLength()) - ThumbLength();
    if (d == 0) return;
    v = min_ + r / d * (long double)(q - (Vertical() ? t.Top : t.Left) - grabOffset_);
  } else if (!Vertical()) {
    if (t.Width() == 0) return;
    v = min_ + r / t.Width() * (long double)(q - t.Left - grabOffset_);
  } else {
    if (t.Height() == 0) return;
    v = min_ + r / t.Height() * (long double)(int64_t(t.Height()) - 1 - (q - t.Top - grabOffset_));
  }
  const std::optional<int64_t> rounded = TryRound(v);
  if (!rounded) return;
  SetValueNotify(Limit(*rounded));
}

// The press is refused while paused, during a drag, when mouse input is ignored beyond right
// clicks, or with no range; after that, the thumb is tested first, then the buttons, then the
// track.
void TKestSlider::MouseLeftDown() {
  TKestControl::MouseLeftDown();
  const int32_t im = IgnoreMouse();
  if (paused_ || dragMode_ != kNoDrag || (im != IM_NONE && im != IM_RCLICK) || Range() < 1) return;
  // What lies under the pointer now: it may have moved and pressed within one frame.
  UpdateHover();
  const TKestPoint p = Pointer();
  if (thumbState_ == 1) {
    if (!onHold_.empty()) PostEvent(PR_ONHOLD);
    Capture();
    const TRect t = ThumbRect();
    // The grab offset keeps the pointer's distance from the thumb's start edge on a scroll bar, or
    // from its centre on a slider, so that Drag gives back the current value and the thumb does
    // not jump when the drag begins.
    grabOffset_ = Sat(int64_t(Along(p)) - (Vertical() ? t.Top : t.Left) - (IsScrollbar() ? 0 : ThumbLength() / 2));
    SetStates(2, buttonState_[0], buttonState_[1]);
    dragMode_ = kThumb;
    return;
  }
  for (int32_t i = 0; i < 2; ++i) {
    if (buttonState_[size_t(i)] != 1) continue;
    StepButton(i);
    Capture();
    SetStates(thumbState_, i == 0 ? 2 : buttonState_[0], i == 1 ? 2 : buttonState_[1]);
    // A held button repeats after a first wait of 300 frame-time units, then every 50 through
    // MouseHold.
    repeatTimer_ = 300;
    dragMode_ = kButton0 + i;
    return;
  }
  // On a slider, a track press jumps the thumb's centre to the pointer (grab offset 0) and
  // continues as a thumb drag. On a scroll bar it pages by the large change toward the pointer's
  // side of the thumb, where a pointer exactly at the thumb's start pages back, and it starts
  // repeating.
  if (!TrackHit(p)) return;
  if (!IsScrollbar()) {
    if (!onHold_.empty()) PostEvent(PR_ONHOLD);
    SetStates(2, buttonState_[0], buttonState_[1]);
    dragMode_ = kThumb;
    grabOffset_ = 0;
    Drag(p);
  } else {
    SetLit(true);
    repeatTimer_ = 300;
    const TRect t = ThumbRect();
    dragMode_ = Along(p) > (Vertical() ? t.Top : t.Left) ? kPageOn : kPageBack;
    const int64_t step = dragMode_ == kPageOn ? int64_t(largeChange_) : -int64_t(largeChange_);
    SetValueNotify(Limit(int64_t(Value()) + step));
  }
  Capture();
}

// Hover is tracked and the base handler runs only when no drag is under way; a thumb drag re-reads
// the pointer on each move, while button and page holds ignore moves and wait for MouseHold.
void TKestSlider::MouseMove() {
  if (dragMode_ == kNoDrag) {
    UpdateHover();
    TKestControl::MouseMove();
  } else if (dragMode_ == kThumb) {
    Drag(Pointer());
  }
}

// During a drag the pressed states are left as they are.
void TKestSlider::MouseOut(TKestControl* next) {
  if (dragMode_ == kNoDrag) SetStates(0, 0, 0);
  TKestControl::MouseOut(next);
}

// Every mode ordered before kButton0 is skipped here, which includes the thumb drag that MouseMove
// follows. The timer counts down by the frame time and rearms by adding 50 to what is left: timer
// 10 with a frame of 30 gives -20, then 30.
void TKestSlider::MouseHold() {
  if (dragMode_ < kButton0) return;
  repeatTimer_ = Sat(int64_t(repeatTimer_) - FrameTimeOf(*this));
  if (repeatTimer_ > 0) return;
  repeatTimer_ = Sat(int64_t(repeatTimer_) + 50);
  const TKestPoint p = Pointer();
  if (dragMode_ == kButton0 || dragMode_ == kButton1) {
    const int32_t i = dragMode_ - kButton0;
    // A held button steps only while the pointer is on it; moving off shows it in state 0 and
    // pauses the stepping without ending the hold.
    const int32_t state = ButtonHit(i, p) ? 2 : 0;
    SetStates(thumbState_, i == 0 ? state : buttonState_[0], i == 1 ? state : buttonState_[1]);
    if (state == 2) StepButton(i);
    return;
  }
  // Paging goes on while the pointer stays on the track on the paged side of the thumb.
  const TRect t = ThumbRect();
  const int32_t q = Along(p);
  const bool on = TrackHit(p) && (dragMode_ == kPageBack ? q < (Vertical() ? t.Top : t.Left)
                                                         : q >= (Vertical() ? t.Bottom : t.Right));
  if (on) {
    const int64_t step = dragMode_ == kPageOn ? int64_t(largeChange_) : -int64_t(largeChange_);
    SetValueNotify(Limit(int64_t(Value()) + step));
  }
  // The lit flag follows whether this tick paged, so once the thumb has reached the pointer the
  // track stops showing the paged side.
  SetLit(on);
}

// Only a thumb drag posts the release event; hover is then re-read so that the part under the
// pointer shows state 1 again.
void TKestSlider::MouseLeftUp() {
  if (dragMode_ != kNoDrag) {
    if (dragMode_ == kThumb && !onRelease_.empty()) PostEvent(PR_ONRELEASE);
    dragMode_ = kNoDrag;
    UpdateHover();
    SetLit(false);
  }
  TKestControl::MouseLeftUp();
}

void TKestSlider::KeyRepeat() {
  TKestBaseList* owner = Owner();
  // A paused control, or one without an owner, ignores keys, but the base handler still runs.
  if (owner && !paused_) {
    // Right and Left step a horizontal control; Up increases a vertical slider, Down a
    // vertical scroll bar.
    int32_t up = 39, down = 37;
    if (Vertical()) {
      up = IsScrollbar() ? 40 : 38;
      down = IsScrollbar() ? 38 : 40;
    }
    const int32_t v = Value();
    // Up takes precedence when both keys repeat; each step is capped at the bound in 64 bits, so a
    // large small change cannot overflow.
    if (owner->Input().IsKeyRepeated(up) && v < max_)
      SetValueNotify(int32_t(std::min<int64_t>(max_, int64_t(v) + smallChange_)));
    else if (owner->Input().IsKeyRepeated(down) && v > min_)
      SetValueNotify(int32_t(std::max<int64_t>(min_, int64_t(v) - smallChange_)));
  }
  TKestControl::KeyRepeat();
}

// --- drawing ---------------------------------------------------------------------------------

void TKestSlider::DrawTrack(TCustomDIBX& s, int32_t alpha) {
  // The track's first stretch uses the right half of the picture and the rest uses the left half.
  const TKestImageData* f = PartFrame(kTrack);
  if (!f || !f->Picture) return;
  const int32_t half = f->Picture->Width() / 2, ph = f->Picture->Height();
  // A half narrower than one pixel, or a picture with no height, leaves nothing to tile.
  if (half < 1 || ph < 1) return;
  const TRect left{0, 0, half, ph}, right{half, 0, 2 * half, ph};
  const TRect t = TrackRect();
  const int64_t length = Vertical() ? t.Height() : t.Width();
  // The first stretch (from the start, or the bottom of a vertical slider), then the rest;
  // the pattern runs on across both.
  int64_t first = 0;
  TRect firstSrc = right, restSrc = left;
  if (!IsScrollbar()) {
    // On a slider the right half runs from the start up to the thumb offset: with offset 40 and
    // track 100, the right half covers 0..40 and the left half 40..100.
    first = std::clamp<int64_t>(thumbPos_, 0, length);
  } else if ((dragMode_ == kPageBack || dragMode_ == kPageOn) && trackLit_) {
    first = std::clamp<int64_t>(int64_t(ThumbLength()) / 2 + thumbPos_, 0, length);
    if (dragMode_ == kPageOn) std::swap(firstSrc, restSrc);
  }
  if (!Vertical()) {
    TileFrame(s, RectAt(t.Left, t.Top, first, t.Height()), *f, alpha, false, false, 0, 0, firstSrc);
    // The rest takes the first stretch's length as its offset, so the pattern runs on across the
    // seam instead of starting again.
    TileFrame(s, RectAt(t.Left + first, t.Top, length - first, t.Height()), *f, alpha, false, false, 0,
              Sat(first), restSrc);
  } else if (IsScrollbar()) {
    TileFrame(s, RectAt(t.Left, t.Top, t.Width(), first), *f, alpha, false, false, 0, 0, firstSrc);
    TileFrame(s, RectAt(t.Left, t.Top + first, t.Width(), length - first), *f, alpha, false, false, Sat(first), 0,
              restSrc);
  } else {
    // From the bottom upwards, the pattern ending with a whole copy at the bottom.
    const int64_t off = Wrap(-length, ph);
    TileFrame(s, RectAt(t.Left, t.Bottom - first, t.Width(), first), *f, alpha, false, false,
              Sat(Wrap(length - first + off, ph)), 0, firstSrc);
    TileFrame(s, RectAt(t.Left, t.Top, t.Width(), length - first), *f, alpha, false, false, Sat(off), 0, restSrc);
  }
}

// A zero-size or fully clipped control returns before the base Draw, while without a target
// surface only the base Draw runs. The thumb is drawn only when there is a range, in the cell
// given by its state clamped to 0..2; button i uses cell state + 3 * i.
void TKestSlider::Draw() {
  if (Width() == 0 || Height() == 0) return;
  if (TCustomDIBX* s = GetTargetSurface()) {
    if (IntersectRect(GetDrawRect(), s->ClipArea()).IsEmpty()) return;
    DrawTrack(*s, alpha_);
    const TKestImageData* thumb = PartFrame(kThumbPart);
    if (thumb && thumbW_ > 0 && thumbH_ > 0 && Range() > 0) {
      const TRect r = ThumbRect();
      const int32_t c = std::clamp(thumbState_, 0, 2);
      DrawFrame(*s, *thumb, r.Left, r.Top, TRect{c * thumbW_, 0, (c + 1) * thumbW_, thumbH_}, alpha_, false, false);
    }
    const TKestImageData* buttons = PartFrame(kButtons);
    if (buttons && buttonW_ >= 1 && buttonH_ >= 1) {
      for (int32_t i = 0; i < 2; ++i) {
        const TRect r = ButtonRect(i);
        const int32_t c = std::clamp(buttonState_[size_t(i)], 0, 2) + 3 * i;
        DrawFrame(*s, *buttons, r.Left, r.Top, TRect{c * buttonW_, 0, (c + 1) * buttonW_, buttonH_}, alpha_, false,
                  false);
      }
    }
  }
  TKestControl::Draw();
}

// Every part list refreshes its pictures, then the control repaints.
void TKestSlider::RestoreSurfaces() {
  for (TKestImageList& l : pictures_) l.Refresh();
  Invalidate();
}

// --- stream ----------------------------------------------------------------------------------

void TKestSlider::SaveToStream(TStream& s) const {
  // The fields are written in the order LoadFromStream reads them: the three source names, then
  // numbers, flags and handler names, with the capture mask and the bar size last.
  TKestControl::SaveToStream(s);
  for (const std::string& name : sources_) WriteString(s, name);
  WriteInt(s, min_);
  WriteInt(s, max_);
  WriteInt(s, value_);
  WriteInt(s, smallChange_);
  WriteInt(s, alpha_);
  WriteBool(s, paused_);
  WriteByte(s, orientation_);
  WriteString(s, onNotify_);
  WriteString(s, onHold_);
  WriteString(s, onRelease_);
  WriteString(s, onIdle_);
  WriteBool(s, captureMask_);
  WriteInt(s, barSize_);
}

void TKestSlider::LoadFromStream(TStream& s, int32_t version) {
  // Sources go through SetPartSource so that pictures reload. The capture mask is read only for
  // versions above 118 and the bar size only above 127; older streams keep the current values.
  // Drag and hover state is reset, then the sizes are rebuilt, since orientation and bar size
  // arrive after the sources.
  TKestControl::LoadFromStream(s, version);
  for (int32_t part = kTrack; part <= kButtons; ++part) SetPartSource(part, ReadString(s));
  min_ = ReadInt(s);
  max_ = ReadInt(s);
  value_ = ReadInt(s);
  smallChange_ = ReadInt(s);
  alpha_ = ReadInt(s);
  paused_ = ReadBool(s);
  orientation_ = ReadByte(s);
  onNotify_ = ReadString(s);
  onHold_ = ReadString(s);
  onRelease_ = ReadString(s);
  onIdle_ = ReadString(s);
  if (version > 118) captureMask_ = ReadBool(s);
  if (version > 127) barSize_ = ReadInt(s);
  dragMode_ = kNoDrag;
  thumbState_ = 0;
  buttonState_ = {0, 0};
  trackLit_ = false;
  TrackSizeFromPicture();
  Resize();
}

// Adds only the large change; every other property belongs to the slider.
bool TKestScrollbar::GetProp(int32_t id, TPropValue& out) const {
  if (id == PR_LARGECHANGE) {
    out = TPropValue::OfInt(largeChange_);
    return true;
  }
  return TKestSlider::GetProp(id, out);
}

void TKestScrollbar::SetProp(int32_t id, const TPropValue& v) {
  if (id == PR_LARGECHANGE) largeChange_ = v.Int;
  else TKestSlider::SetProp(id, v);
}

// The large change follows every slider field and is read back whatever the version, so it is the
// last item of a scroll bar's record.
void TKestScrollbar::SaveToStream(TStream& s) const {
  TKestSlider::SaveToStream(s);
  WriteInt(s, largeChange_);
}

void TKestScrollbar::LoadFromStream(TStream& s, int32_t version) {
  TKestSlider::LoadFromStream(s, version);
  largeChange_ = ReadInt(s);
}

// --- gauges ----------------------------------------------------------------------------------

TKestGauge::TKestGauge(TKestBaseList* owner) : TKestControl(owner) {}

// PR_DELAY carries the sweep time and PR_DURATION the hold time; PR_PLAYING is true while any
// animation is under way.
bool TKestGauge::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_MIN: out = TPropValue::OfInt(min_); return true;
    case PR_MAX: out = TPropValue::OfInt(max_); return true;
    case PR_VALUE: out = TPropValue::OfInt(Value()); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_ORIENTATION: out = TPropValue::OfInt(orientation_); return true;
    case PR_DELAY: out = TPropValue::OfInt(sweepTime_); return true;
    case PR_DURATION: out = TPropValue::OfInt(holdTime_); return true;
    case PR_REVERSE: out = TPropValue::OfBool(reverse_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_BARSIZE: out = TPropValue::OfInt(barLength_); return true;
    case PR_PLAYING: out = TPropValue::OfBool(animation_ != kIdle); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

// Unlike the slider's, orientation and bar size recompute even when they are unchanged, and min
// and max go through SetBound, which ends any animation.
void TKestGauge::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_MIN: SetBound(min_, v.Int); break;
    case PR_MAX: SetBound(max_, v.Int); break;
    case PR_VALUE: SetValue(v.Int); break;
    case PR_ALPHA:
      if (v.Int == alpha_) break;
      alpha_ = v.Int;
      Invalidate();
      break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_ORIENTATION:
      orientation_ = uint8_t(v.Int);
      BarSizeFromPicture();
      break;
    case PR_DELAY: sweepTime_ = v.Int; break;
    case PR_DURATION: holdTime_ = v.Int; break;
    case PR_REVERSE:
      if (v.Flag == reverse_) break;
      reverse_ = v.Flag;
      Invalidate();
      break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_BARSIZE:
      barLength_ = v.Int;
      BarSizeFromPicture();
      break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// This is the same clamp as the slider's Limit: below min gives min, and anything else above max
// gives max.
int32_t TKestGauge::Value() const { return int32_t(value_ < min_ ? min_ : value_ > max_ ? max_ : value_); }

// The same name does nothing; otherwise the picture reloads (none for an empty name) and the bar
// size follows it.
void TKestGauge::SetSource(const std::string& name) {
  if (name == source_) return;
  source_ = name;
  picture_.Clear();
  if (!name.empty()) picture_.LoadFrames(name, *this);
  BarSizeFromPicture();
  Invalidate();
}

// The gauge picture holds two halves, the fill pattern and the lost pattern, so the bar width is
// half the picture. A positive bar length overrides the size along the orientation, and the
// control takes the bar's size.
void TKestGauge::BarSizeFromPicture() {
  barW_ = picture_.IsEmpty() ? 0 : picture_.Width() / 2;
  barH_ = picture_.IsEmpty() ? 0 : picture_.Height();
  if (barLength_ > 0) (Vertical() ? barH_ : barW_) = barLength_;
  SetWidth(barW_);
  SetHeight(barH_);
  Invalidate();
}

// The new value is compared with the stored value rather than the clamped one. A drop starts
// kDecreasing: the bar shows the new value at once, plus a lost part of the difference that is
// held for holdTime_ before it shrinks (80 to 50 gives shown 50, loss 30, accumulator 30).
// Anything else starts kIncreasing from what is shown and clears any lost part.
void TKestGauge::SetValue(int32_t v) {
  if (v == value_) return;
  const int32_t old = Value();
  value_ = v;
  const int32_t now = Value();
  if (now < old) {
    // The lost part shows for the hold time, then shrinks.
    shown_ = now;
    loss_ = Sat(int64_t(old) - now);
    accumulator_ = loss_;
    holdCountdown_ = holdTime_;
    animation_ = kDecreasing;
  } else {
    loss_ = 0;
    accumulator_ = shown_;
    animation_ = kIncreasing;
  }
  Invalidate();
}

void TKestGauge::SetBound(int32_t& field, int32_t v) {
  if (v == field) return;
  field = v;
  // A new range shows the value at once; an animation under way would bring back a lost
  // part measured in the old range, so it ends.
  loss_ = 0;
  shown_ = Value();
  animation_ = kIdle;
  Invalidate();
}

// Ends any animation with the bar showing exactly the clamped value.
void TKestGauge::Finish() {
  shown_ = Value();
  loss_ = 0;
  animation_ = kIdle;
  Invalidate();
}

// Advances the animation by the frame time unless the base Update returned true. Each frame moves
// by range / sweepTime * dt: range 100, sweep 1000 and dt 20 give 2 per frame, so a loss of 30
// shrinks in 15 frames after the hold. A zero sweep time or range finishes at once. The result is
// false unless the base returned true.
bool TKestGauge::Update() {
  if (TKestControl::Update()) return true;
  const int32_t dt = FrameTimeOf(*this);
  const int64_t r = Range();
  if (animation_ == kDecreasing) {
    if (holdCountdown_ > 0) {
      holdCountdown_ = Sat(int64_t(holdCountdown_) - dt);
      return false;
    }
    if (sweepTime_ > 0 && r > 0) {
      accumulator_ -= double(r) / sweepTime_ * dt;
      loss_ = int32_t(std::clamp<double>(std::trunc(accumulator_), INT32_MIN, INT32_MAX));
      if (loss_ < 1) Finish();
      else Invalidate();
    } else {
      Finish();
    }
  } else if (animation_ == kIncreasing) {
    if (sweepTime_ > 0 && r > 0) {
      accumulator_ += double(r) / sweepTime_ * dt;
      shown_ = int32_t(std::clamp<double>(std::trunc(accumulator_), INT32_MIN, INT32_MAX));
      if (shown_ >= Value()) Finish();
      else Invalidate();
    } else {
      Finish();
    }
  }
  return false;
}

// Fill is the shown value's share of the length and lost is the loss's share, both rounded, with
// lost clamped to the room left after fill. Example: range 100, shown - min 50, loss 30, width 200
// give fill 100 and lost 60. The fill uses the picture's left half and the lost part its right
// half.
void TKestGauge::Draw() {
  if (Width() == 0 || Height() == 0) return;
  const TKestImageData* f = picture_.Frame(0);
  if (!f || !f->Picture) return;
  if (TCustomDIBX* s = GetTargetSurface()) {
    if (IntersectRect(GetDrawRect(), s->ClipArea()).IsEmpty()) return;
    const int64_t r = Range();
    const int64_t length = Vertical() ? Height() : Width();
    int64_t fill = 0, lost = 0;
    if (r > 0) {
      fill = RoundOr((long double)(int64_t(shown_) - min_) / r * length, 0);
      lost = RoundOr((long double)loss_ / r * length, 0);
    }
    fill = std::clamp<int64_t>(fill, 0, length);
    lost = std::clamp<int64_t>(lost, 0, length - fill);
    const int32_t half = f->Picture->Width() / 2, ph = f->Picture->Height();
    const TRect fillSrc{0, 0, half, ph}, lostSrc{half, 0, 2 * half, ph};
    const int64_t x = DrawX(), y = DrawY(), w = Width(), h = Height();
    if (!Vertical()) {
      // Reversed, the bar grows from the right edge, its copies mirrored.
      const int64_t fillX = reverse_ ? x + w - fill : x, lostX = reverse_ ? x + w - fill - lost : x + fill;
      TileFrame(*s, RectAt(fillX, y, fill, h), *f, alpha_, false, reverse_, 0, 0, fillSrc);
      // The lost part takes fill as its offset, so it continues the fill's pattern.
      TileFrame(*s, RectAt(lostX, y, lost, h), *f, alpha_, false, reverse_, 0, Sat(fill), lostSrc);
    } else if (ph > 0) {
      // From the bottom upwards (reversed: the mirror image, from the top down); the
      // pattern ends with a whole copy at the bottom and runs on across both parts.
      const int64_t off = Wrap(-length, ph);
      // The ph > 0 guard above keeps Wrap's divisor positive.
      const int32_t fillOff = Sat(Wrap(length - fill + off, ph)), lostOff = Sat(Wrap(length - fill - lost + off, ph));
      const int64_t fillY = reverse_ ? y : y + h - fill, lostY = reverse_ ? y + fill : y + h - fill - lost;
      TileFrame(*s, RectAt(x, fillY, w, fill), *f, alpha_, reverse_, false, fillOff, 0, fillSrc);
      TileFrame(*s, RectAt(x, lostY, w, lost), *f, alpha_, reverse_, false, lostOff, 0, lostSrc);
    }
  }
  TKestControl::Draw();
}

void TKestGauge::RestoreSurfaces() {
  picture_.Refresh();
  Invalidate();
}

// The fields are written in the order LoadFromStream reads them, with onIdle and the bar length
// last, since only newer versions read them.
void TKestGauge::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteString(s, source_);
  WriteInt(s, min_);
  WriteInt(s, max_);
  WriteInt(s, value_);
  WriteInt(s, alpha_);
  WriteBool(s, paused_);
  WriteByte(s, orientation_);
  WriteInt(s, sweepTime_);
  WriteInt(s, holdTime_);
  WriteBool(s, reverse_);
  WriteString(s, onIdle_);
  WriteInt(s, barLength_);
}

void TKestGauge::LoadFromStream(TStream& s, int32_t version) {
  // The source goes through SetSource so the picture reloads, while min and max are set directly
  // without SetBound. onIdle is read only above version 124 and the bar length only above 127, and
  // the size is rebuilt after both.
  TKestControl::LoadFromStream(s, version);
  SetSource(ReadString(s));
  min_ = ReadInt(s);
  max_ = ReadInt(s);
  value_ = ReadInt(s);
  alpha_ = ReadInt(s);
  paused_ = ReadBool(s);
  orientation_ = ReadByte(s);
  sweepTime_ = ReadInt(s);
  holdTime_ = ReadInt(s);
  reverse_ = ReadBool(s);
  if (version > 124) onIdle_ = ReadString(s);
  if (version > 127) barLength_ = ReadInt(s);
  BarSizeFromPicture();
  // No animation resumes: the value shows as it stands.
  shown_ = Value();
  loss_ = 0;
  accumulator_ = 0;
  holdCountdown_ = 0;
  animation_ = kIdle;
}

void RegisterSliderKinds() {
  // Each kind maps to a factory that makes its object for the given owner list.
  RegisterKind(LT_SLIDER,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestSlider>(o); });
  RegisterKind(LT_SCROLLBAR,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestScrollbar>(o); });
  RegisterKind(LT_GAUGE,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestGauge>(o); });
}

}  // namespace kest
