/*
 * Implements the drawable picture objects of the object list: filled and bordered boxes, still
 * pictures with a surface of their own, frame-animated pictures, tiled patterns, and the fading
 * trail copies that boxes and pictures leave behind. Free helpers turn an alpha value into a
 * drawing mode (nothing, blend, opaque, or additive above 256) and pick the matching surface blit.
 * Frame lists acquired from the owner's image cache supply each frame's picture, mask, draw areas
 * and display time. Each Update first runs the object's frames or motion, then its trail
 * generator, which has the owner adopt a copy when what is seen has changed. Every
 * SaveToStream/LoadFromStream pair must read fields in the order they are written, with later
 * fields gated on the stream version.
 */
#include "objects/litemex_images.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/sjis.h"
#include "gfx/zarnman.h"
#include "objects/films.h"
#include "script/params.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {
namespace {

// Narrows a 64-bit intermediate by clamping rather than wrapping, so sums of times, positions and
// sizes pin at INT32_MIN or INT32_MAX instead of changing sign.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// An object with no owner sees a time step of 0, so its frame timers, trail timers and trail lives
// do not advance.
int32_t FrameTimeOf(const TKestObject& o) { return o.Owner() ? o.Owner()->FrameTime() : 0; }

// Whether a file name ends with an extension (".zar"), compared without case.
bool HasExtension(const std::string& name, std::string_view ext) {
  // A name shorter than the extension cannot end with it; the check also keeps the substr start
  // below from underflowing.
  if (name.size() < ext.size()) return false;
  return FoldCase(std::string_view(name).substr(name.size() - ext.size())) == FoldCase(ext);
}

// a div b with the remainder rounded to the nearest, halves to even (b > 0).
int64_t DivRoundEven(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so q is the truncated quotient and r carries the sign of
  // a; b must be positive.
  int64_t q = a / b, r = a % b;
  const int64_t twice = 2 * (r < 0 ? -r : r);
  // Moves q one step away from zero when the remainder is more than half of b, and on an exact
  // half only when q is odd: 7/2 gives 4, 5/2 gives 2, -7/2 gives -4.
  if (twice > b || (twice == b && (q & 1) != 0)) q += a < 0 ? -1 : 1;
  return q;
}

// Returns a value in [0, b) for positive b, unlike %: FloorMod(-3, 5) is -3 + 5 = 2.
int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// Only a non-empty 8-bit mask counts; any other mask is treated as absent, so drawing and hit
// testing take their unmasked paths.
const TCustomDIBX* UsableMask(const std::shared_ptr<TCustomDIBX>& m) {
  return m && m->BitCount() == 8 && !m->IsEmpty() ? m.get() : nullptr;
}

}  // namespace

// --- the alpha convention --------------------------------------------------------------------

TAlphaMode PictureAlphaMode(int32_t alpha) {
  // Alpha scale: 0 or below draws nothing, 1..254 blends with that weight, 255 is opaque, 256
  // draws nothing, and 257 and up add with weight alpha - 256.
  if (alpha <= 0) return TAlphaMode::None;
  if (alpha < 255) return TAlphaMode::Blend;
  if (alpha == 255) return TAlphaMode::Opaque;
  return alpha == 256 ? TAlphaMode::None : TAlphaMode::Add;  // weight 0 adds nothing
}

// Boxes stop drawing at 512 and above, while pictures clamp their alpha to 511 before drawing and
// so keep adding at full weight.
TAlphaMode BoxAlphaMode(int32_t alpha) { return alpha >= 512 ? TAlphaMode::None : PictureAlphaMode(alpha); }

// The additive weight: alpha 300 gives 44, 256 or below gives 0, and 511 or above gives 255.
int32_t AddWeight(int32_t alpha) { return std::clamp(alpha - 256, 0, 255); }

// Multiplies each channel by k/256, rounding halves to even and clamping to 0..255: channel 255
// with k = 44 is 11220/256 = 43 rem 212, and 2*212 > 256 rounds it up to 44.
TColorRef ScaleColor(TColorRef color, int32_t k) {
  auto ch = [k](uint8_t v) { return uint8_t(std::clamp<int64_t>(DivRoundEven(int64_t(v) * k, 256), 0, 255)); };
  return MakeColorRef(ch(ColorRefR(color)), ch(ColorRefG(color)), ch(ColorRefB(color)));
}

// Draws srcRect of picture unscaled with its top-left at (x, y), choosing the masked or plain blit
// of the alpha mode; drawn areas of a frame and whole same-size pictures both come through here.
void DrawPictureAt(TCustomDIBX& s, int32_t x, int32_t y, const TRect& srcRect, const TCustomDIBX& picture,
                   const TCustomDIBX* mask, int32_t alpha, bool flipH, bool flipV) {
  switch (PictureAlphaMode(alpha)) {
    case TAlphaMode::None: return;
    case TAlphaMode::Opaque:
      if (mask) s.DrawMask(x, y, srcRect, picture, *mask, flipH, flipV);
      else s.Draw(x, y, srcRect, picture, true, flipH, flipV);
      return;
    case TAlphaMode::Blend:
      if (mask) s.DrawMaskAlpha(x, y, srcRect, picture, *mask, alpha, flipH, flipV);
      else s.DrawAlpha(x, y, srcRect, picture, alpha, true, flipH, flipV);
      return;
    case TAlphaMode::Add:
      if (mask) {
        s.DrawMaskAdd(x, y, srcRect, picture, *mask, AddWeight(alpha), flipH, flipV);
      } else if (picture.TransparentColor == -1) {
        s.DrawAdd(x, y, srcRect, picture, AddWeight(alpha), flipH, flipV);
      } else {
        // The positioned add knows no key; the same-size stretch adds the same pixels and
        // leaves the key out, as the zoomed and rotated adds do.
        const TRect dst{x, y, x + srcRect.Width(), y + srcRect.Height()};
        s.StretchDrawAdd(dst, srcRect, picture, AddWeight(alpha), true, flipH, flipV);
      }
      return;
  }
}

// Scales the whole picture into dst; opaque and blended drawing share one stretch call that
// receives alpha itself (255 or the blend weight), while additive drawing passes AddWeight(alpha).
void StretchPicture(TCustomDIBX& s, const TRect& dst, const TCustomDIBX& picture, const TCustomDIBX* mask,
                    int32_t alpha, bool flipH, bool flipV) {
  const TRect src = picture.BoundsRect();
  switch (PictureAlphaMode(alpha)) {
    case TAlphaMode::None: return;
    case TAlphaMode::Opaque:
    case TAlphaMode::Blend:
      if (mask) s.StretchDrawMask(dst, src, picture, *mask, alpha, flipH, flipV);
      else s.StretchDraw(dst, src, picture, alpha, true, flipH, flipV);
      return;
    case TAlphaMode::Add:
      if (mask) s.StretchDrawMaskAdd(dst, src, picture, *mask, AddWeight(alpha), flipH, flipV);
      else s.StretchDrawAdd(dst, src, picture, AddWeight(alpha), true, flipH, flipV);
      return;
  }
}

// Returns a fresh copy of the picture with a grey of level |shift| (at most 255) added when shift
// is positive or subtracted when negative; the copy is at least 1x1 so an empty picture still
// yields a surface.
std::shared_ptr<TDIBX> BrightnessCopy(const TCustomDIBX& picture, int32_t shift) {
  const int32_t w = picture.Width(), h = picture.Height();
  auto copy = std::make_shared<TDIBX>(std::max(w, 1), std::max(h, 1), picture.BitCount());
  copy->TransparentColor = picture.TransparentColor;
  // An empty picture gives back the blank copy carrying only the key, without Assign.
  if (w <= 0 || h <= 0) return copy;
  copy->Assign(picture);
  const int32_t g = std::min(shift < 0 ? -shift : shift, 255);
  // A zero shift returns the plain copy without touching its pixels.
  if (g == 0) return copy;
  // The grey is mapped into the copy's pixel format, so the add or subtract works on surface
  // values rather than colour references.
  const uint32_t grey = copy->MapColor(MakeColorRef(uint8_t(g), uint8_t(g), uint8_t(g)));
  if (shift > 0) copy->FillRectAdd(copy->BoundsRect(), grey);
  else copy->FillRectSub(copy->BoundsRect(), grey);
  if (picture.TransparentColor == -1) return copy;
  // The shift moved the key pixels too: they become the key again, and a shifted pixel
  // that landed on the key moves off it by its lowest bit.
  const uint32_t bits = copy->BitCount() == 32 ? 0xFFFFFFu : 0xFFFFFFFFu;
  const uint32_t key = uint32_t(picture.TransparentColor) & bits;
  TDIBSurface& img = copy->Image();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Key pixels are found in the unshifted source picture, so they are restored even though the
      // fill moved them away from the key.
      if ((picture.GetPixel(x, y) & bits) == key) img.SetPixel(x, y, uint32_t(picture.TransparentColor));
      else if ((img.GetPixel(x, y) & bits) == key) img.SetPixel(x, y, img.GetPixel(x, y) ^ 1u);
    }
  return copy;
}

// Queues the script event stored in property id for this object unless one is already waiting: an
// object without an owner or with empty event text raises nothing.
void RaiseEventOnce(TKestObject& object, int32_t id) {
  TKestBaseList* owner = object.Owner();
  if (!owner || object.ReadProp(id).Str.empty()) return;
  const TSenderRef me = owner->SenderOf(object);
  const TTimerList& queue = owner->EventQueue();
  // An entry at level 0 with the same event id and this object's sender serial means the event is
  // already due, so an end-of-play that holds for many updates still queues it once.
  for (int32_t i = 0; i < queue.Count(); ++i) {
    const TTimerData& e = queue.At(i);
    if (e.level == 0 && e.id == uint8_t(id) && e.sender.serial == me.serial) return;
  }
  owner->Hooks().EventDue(object, id);
}

// --- frame lists ---------------------------------------------------------------------------

std::shared_ptr<TDIBX> TKestImageData::PictureAt(int32_t brightness) {
  // Brightness 0 or no picture returns the shared frame picture; otherwise one cached shifted copy
  // per frame is kept and rebuilt only when the requested brightness differs from the cached one.
  if (brightness == 0 || !Picture) return Picture;
  if (!bright_ || brightValue_ != brightness) {
    bright_ = BrightnessCopy(*Picture, brightness);
    brightValue_ = brightness;
  }
  return bright_;
}

// Destruction goes through Clear so the cache item acquired for this list is released.
TKestImageList::~TKestImageList() { Clear(); }

// Clear runs first, so a missing cache or an empty name leaves an empty list rather than the old
// frames; a successful load selects frame 0 when there are frames.
void TKestImageList::LoadFrames(TZarnCollection* cache, const std::string& name, bool mask, bool trim) {
  Clear();
  if (!cache || name.empty()) return;
  item_ = cache->Acquire(this, name, trim, mask);
  cache_ = cache;
  name_ = name;
  Refresh();
  if (!frames_.empty()) SelectFrame(0);
}

void TKestImageList::LoadFrames(const std::string& name, const TKestObject& owner, bool mask, bool trim) {
  // The cache is the one held by the object's owner; an object without an owner loads nothing.
  LoadFrames(owner.Owner() ? owner.Owner()->ImageCache() : nullptr, name, mask, trim);
}

// The cache item is released only when both the item and its cache are known; index -1 marks that
// no frame is selected.
void TKestImageList::Clear() {
  if (item_ && cache_) cache_->ReleaseItem(item_, this);
  item_ = nullptr;
  cache_ = nullptr;
  name_.clear();
  frames_.clear();
  index_ = -1;
  remaining_ = 0;
}

// Rebuilds the frame data from the cached item without touching the selected index or remaining
// time; because the data is rebuilt, any brightness copies are dropped and are made again on
// demand.
void TKestImageList::Refresh() {
  if (!item_) return;
  frames_.clear();
  frames_.reserve(size_t(item_->FrameCount()));
  for (int32_t i = 0; i < item_->FrameCount(); ++i) {
    const TZarnItemFrame* f = item_->Frame(i);
    TKestImageData d;
    d.Picture = f->Picture;
    d.Mask = f->Mask;
    d.TransparentColor = f->TransparentColor;
    // Display times are at least 1 so Animate's catch-up loop always gains time on each step.
    d.DisplayTime = std::max(f->DisplayTime, 1);
    d.DrawAreas = f->DrawAreas;
    frames_.push_back(std::move(d));
  }
}

// An index outside the list gives null rather than an error, for both the mutable and the const
// form.
TKestImageData* TKestImageList::Frame(int32_t i) { return i >= 0 && i < Count() ? &frames_[size_t(i)] : nullptr; }
const TKestImageData* TKestImageList::Frame(int32_t i) const {
  return i >= 0 && i < Count() ? &frames_[size_t(i)] : nullptr;
}

int32_t TKestImageList::Width() const { return item_ ? item_->Width : 0; }
int32_t TKestImageList::Height() const { return item_ ? item_->Height : 0; }

// Clamps to the last frame; a negative index, or an empty list (which gives -1), sets no time. The
// extra 1 lets a frame of time 100 survive one step of 100 with 1 left.
void TKestImageList::SelectFrame(int32_t i) {
  index_ = std::min(i, Count() - 1);
  if (index_ >= 0) remaining_ = Sat(int64_t(frames_[size_t(index_)].DisplayTime) + 1);
}

// Returns true only when the shown frame changed. Times 50 and 30, frame 0 with 10 left, step 40:
// remaining is -30, frame 1 adds 30 to reach 0, so it wraps to frame 0 with a fresh 50.
bool TKestImageList::Animate(int32_t frameTime) {
  const int32_t n = Count();
  // A single frame or an empty list never animates.
  if (n <= 1) return false;
  remaining_ = Sat(int64_t(remaining_) - frameTime);
  if (remaining_ >= 1) return false;
  // Every pass either reaches a frame whose time carries the remaining time to 1 or more, or
  // wraps to frame 0 and stops there: at most n steps.
  for (;;) {
    // A negative index also restarts at frame 0.
    index_ = index_ + 1 >= n || index_ < 0 ? 0 : index_ + 1;
    if (index_ == 0) {
      // Reaching frame 0 drops any deficit still owed instead of carrying it into the new pass.
      remaining_ = frames_[0].DisplayTime;
      break;
    }
    remaining_ = Sat(int64_t(remaining_) + frames_[size_t(index_)].DisplayTime);
    if (remaining_ >= 1) break;
  }
  return true;
}

// --- trails ----------------------------------------------------------------------------------

namespace {
// The trail generator of boxes and pictures: every span (while a span and a delay are set)
// the timer starts again, and a copy is due when what is seen (`now()`) changed since the
// last copy.
template <class Snap, class Now>
bool TrailDue(const TKestObject& source, int32_t span, int32_t delay, int32_t& timer, Snap& last, Now now) {
  // Both the span and the delay must be positive; with either at 0 or below the timer does not run
  // and no copy is ever made.
  if (span <= 0 || delay <= 0) return false;
  timer = Sat(int64_t(timer) + FrameTimeOf(source));
  if (timer < span) return false;
  // The timer starts over at each span even when nothing changed, so copies come at most once per
  // span.
  timer = 0;
  const Snap seen = now();
  // An unchanged snapshot makes no copy, so an object that stands still leaves no trail.
  if (seen == last) return false;
  last = seen;
  return true;
}

// A trail copy taken in by its source's owner, named after the source, under the source's
// parent, and lying exactly where the source is drawn now, whatever placed it there.
template <class Trail>
void AdoptTrail(const TKestControl& source, std::unique_ptr<Trail> copy) {
  // Callers check that the source has an owner and a parent before calling.
  TKestBaseList* owner = source.Owner();
  // The trail takes a name the owner derives from the source's name, so several trails of one
  // source can exist together.
  copy->AssignName(owner->UniqueName(source.Name()));
  // The owner takes the copy; trail is the adopted object, whose draw position can now be
  // computed.
  auto* trail = static_cast<Trail*>(owner->Adopt(std::move(copy)));
  trail->SetParent(source.Parent());
  // Shifts the trail by the gap between the two draw positions, so offsets from motion or parent
  // scroll are kept: source at Left 10 drawn at 110, trail at Left 10 drawn at 105, so the trail's
  // Left becomes 15.
  trail->SetLeft(Sat(int64_t(trail->Left()) + source.DrawX() - trail->DrawX()));
  trail->SetTop(Sat(int64_t(trail->Top()) + source.DrawY() - trail->DrawY()));
}

// The life of a trail of `source` (its blur delay), starting at `startAlpha`.
TTrailLife LifeOf(const TKestControl& source, int32_t startAlpha) {
  // The life is the source's blur delay read when the trail is made; the source is held by
  // reference so a trail can later tell whether it is gone.
  TTrailLife life;
  life.Source = source.Ref();
  life.Life = source.IntProp(PR_BLURDELAY);
  life.StartAlpha = startAlpha;
  return life;
}

// A picture trail's first alpha: half its source's, in its source's mode (an additive
// picture leaves additive trails).
int32_t PictureTrailAlpha(int32_t a) { return (a / 256) * 256 + (a % 256) / 2; }

// A trail's update: it fades over its life, and goes (true) once the life is over.
template <class Trail>
bool FadeTrail(Trail& trail, TTrailLife& life) {
  // Returns true once the life has run out; until then the trail's alpha follows the fade.
  int32_t a = trail.Alpha();
  if (life.Step(FrameTimeOf(trail), a)) return true;
  trail.SetAlpha(a);
  return false;
}
}  // namespace

bool TTrailLife::Step(int32_t frameTime, int32_t& alpha) {
  // Negative frame times are ignored, so elapsed time never runs backwards.
  Elapsed = Sat(int64_t(Elapsed) + std::max(frameTime, 0));
  // A life of 0 or below ends the trail on its first step.
  if (Life <= 0 || Elapsed >= Life) return true;
  const int64_t part = StartAlpha % 256;  // keeps the sign of the start
  // Fades only the part below 256 toward 0, so the mode stays: start 127, life 1000, elapsed 500
  // gives 63500/1000 = 63 rem 500, an exact half on odd 63, so 64 off and alpha 63.
  alpha = Sat(int64_t(StartAlpha) - DivRoundEven(int64_t(Elapsed) * part, Life));
  return false;
}

// --- boxes -----------------------------------------------------------------------------------

bool TKestBox::GetProp(int32_t id, TPropValue& out) const {
  // Properties not handled here fall through to TKestControl, which also answers for ids a box
  // does not use.
  switch (id) {
    case PR_BORDERWIDTH: out = TPropValue::OfInt(borderWidth_); return true;
    case PR_BORDERCOLOR: out = TPropValue::OfInt(borderColor_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_BLURSPAN: out = TPropValue::OfInt(blurSpan_); return true;
    case PR_BLURDELAY: out = TPropValue::OfInt(blurDelay_); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestBox::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_BORDERWIDTH:
      // Border width and colour repaint only on a real change.
      if (v.Int != borderWidth_) {
        borderWidth_ = v.Int;
        Invalidate();
      }
      break;
    case PR_BORDERCOLOR:
      if (v.Int != borderColor_) {
        borderColor_ = v.Int;
        Invalidate();
      }
      break;
    case PR_ALPHA: SetAlpha(v.Int); break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_REPEAT:
      repeat_ = v.Flag;
      // Turning repeat on restarts an attached motion that has stopped; turning it off leaves a
      // running motion alone.
      if (repeat_ && GetMotion() && !GetMotion()->IsRunning()) GetMotion()->Restart();
      break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_BLURSPAN:
      if (v.Int != blurSpan_) {
        blurSpan_ = v.Int;
        // Only a real change restarts the trail, so the timer and snapshot begin from the new span
        // rather than making a copy for the change itself.
        RestartTrail();
      }
      break;
    // A new delay only affects trails made later; trails already made keep the life they were
    // given.
    case PR_BLURDELAY: blurDelay_ = v.Int; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// Repeating the current alpha does nothing; otherwise the box repaints.
void TKestBox::SetAlpha(int32_t a) {
  if (a == alpha_) return;
  alpha_ = a;
  Invalidate();
  // Trails are ordered among themselves by their alpha, so a trail box asks its parent to reorder
  // its children.
  if (IsBlurTrail() && Parent()) Parent()->ChildOrderChanged();
}

void TKestBox::SetSource(const std::string& name) {
  if (name == source_) return;
  source_ = name;
  // A motion the box owns is let go whatever the new name is.
  if (OwnMotion()) DetachMotion();
  // A motion file makes the box follow it (a file that cannot be read raises after the
  // box is left with an empty motion).
  if (HasExtension(name, ".kmt")) AttachMotionFile(*this, name);
}

// Children draw after the box through TKestControl::Draw even when there is no target surface or
// the alpha mode draws nothing.
void TKestBox::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  const TAlphaMode mode = BoxAlphaMode(alpha_);
  if (s && mode != TAlphaMode::None) {
    const TRect r = GetDrawRect();
    auto pixel = [&](int32_t color) {
      // Additive drawing has no weight argument, so the colour itself is scaled by alpha - 256
      // before the plain add: colour channel 200 at alpha 384 adds 100.
      return s->MapColor(mode == TAlphaMode::Add ? ScaleColor(TColorRef(color), alpha_ - 256) : TColorRef(color));
    };
    auto fill = [&](const TRect& area, int32_t color) {
      switch (mode) {
        case TAlphaMode::Opaque: s->FillRect(area, pixel(color)); break;
        case TAlphaMode::Blend: s->FillRectAlpha(area, pixel(color), alpha_); break;
        default: s->FillRectAdd(area, pixel(color)); break;
      }
    };
    if (borderWidth_ > 0) {
      // A negative border colour draws no frame, but the fill still leaves room for the border.
      if (borderColor_ >= 0) {
        switch (mode) {
          case TAlphaMode::Opaque: s->FrameRect(r, borderWidth_, pixel(borderColor_)); break;
          case TAlphaMode::Blend: s->FrameRectAlpha(r, borderWidth_, pixel(borderColor_), alpha_); break;
          default: s->FrameRectAdd(r, borderWidth_, pixel(borderColor_)); break;
        }
      }
      // The inner rectangle is computed in 64 bits so a large border width cannot overflow: box
      // (0,0,10,10) with border 3 fills (3,3,7,7), while border 5 meets in the middle and fills
      // nothing.
      const int64_t l = int64_t(r.Left) + borderWidth_, t = int64_t(r.Top) + borderWidth_;
      const int64_t rr = int64_t(r.Right) - borderWidth_, b = int64_t(r.Bottom) - borderWidth_;
      if (Color() >= 0 && l < rr && t < b) fill(TRect{int32_t(l), int32_t(t), int32_t(rr), int32_t(b)}, Color());
    } else if (Color() >= 0) {
      fill(r, Color());
    }
  }
  TKestControl::Draw();
}

bool TKestBox::Update() {
  // When the base update reports true, no trail is made.
  if (TKestControl::Update()) return true;
  UpdateTrail();
  return false;
}

TKestBox::TSnap TKestBox::CurrentSnap() const {
  TSnap s;
  // With a motion attached the motion's position is used, so movement by the motion also triggers
  // trails.
  s.Left = GetMotion() ? MotionX() : Left();
  s.Top = GetMotion() ? MotionY() : Top();
  s.Width = Width();
  s.Height = Height();
  s.BorderWidth = borderWidth_;
  return s;
}

void TKestBox::RestartTrail() {
  trailTimer_ = 0;
  snap_ = CurrentSnap();
}

void TKestBox::UpdateTrail() {
  if (!TrailDue(*this, blurSpan_, blurDelay_, trailTimer_, snap_, [&] { return CurrentSnap(); })) return;
  if (Owner() && Parent()) AdoptTrail(*this, std::make_unique<TKestBlurBox>(Owner(), *this));
}

// The field order here is the order LoadFromStream reads back.
void TKestBox::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteInt(s, borderWidth_);
  WriteInt(s, borderColor_);
  WriteInt(s, alpha_);
  WriteString(s, onIdle_);
  WriteString(s, source_);
  WriteBool(s, repeat_);
  WriteBool(s, autoScrap_);
  WriteString(s, onPlayEnd_);
  WriteBool(s, paused_);
  WriteBool(s, BoolProp(PR_ANIPAUSED));
  WriteInt(s, blurSpan_);
  WriteInt(s, blurDelay_);
}

void TKestBox::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  borderWidth_ = ReadInt(s);
  borderColor_ = ReadInt(s);
  alpha_ = ReadInt(s);
  // Streams of version 103 and below stop after the alpha; blur fields exist only above 139.
  if (version > 103) {
    onIdle_ = ReadString(s);
    // Goes through SetSource so a motion file named in the stream is attached again.
    SetSource(ReadString(s));
    repeat_ = ReadBool(s);
    autoScrap_ = ReadBool(s);
    onPlayEnd_ = ReadString(s);
    paused_ = ReadBool(s);
    // The saved animation pause is set through the base class, which holds that property.
    TKestControl::SetProp(PR_ANIPAUSED, TPropValue::OfBool(ReadBool(s)));
  }
  if (version > 139) {
    blurSpan_ = ReadInt(s);
    blurDelay_ = ReadInt(s);
  }
  // A loaded box starts its trail timer afresh, so the first span after loading does not copy
  // unless something changes.
  RestartTrail();
}

TKestBlurBox::TKestBlurBox(TKestBaseList* owner, const TKestBox& source)
    : TKestBox(owner), life_(LifeOf(source, source.Alpha() / 2)) {
  alpha_ = life_.StartAlpha;
  borderWidth_ = source.BorderWidth();
  borderColor_ = source.BorderColor();
  SetColor(source.Color());
  SetBounds(source.Left(), source.Top(), source.Width(), source.Height());
  // The trail sits one priority below its source.
  SetPriority(source.Priority() - 1);
  // A trail is a picture only: the mouse passes through it.
  TKestControl::SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
}

bool TKestBlurBox::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    // A trail box reports the box kind and exposes its remaining life setting as the delay
    // property.
    case PR_COMPOTYPE: out = TPropValue::OfInt(LT_BOX); return true;
    case PR_DELAY: out = TPropValue::OfInt(life_.Life); return true;
    default: return TKestBox::GetProp(id, out);
  }
}

void TKestBlurBox::SetProp(int32_t id, const TPropValue& v) {
  // Changing the delay sets the life of this trail directly; elapsed time is kept, so a new life
  // at or below it ends the trail on the next step.
  if (id == PR_DELAY) life_.Life = v.Int;
  else TKestBox::SetProp(id, v);
}

// Only fades: the box's own update and trail generation do not run for trails, so a trail never
// leaves trails of its own.
bool TKestBlurBox::Update() { return FadeTrail(*this, life_); }

// --- pictures --------------------------------------------------------------------------------

bool TKestCustomImage::GetProp(int32_t id, TPropValue& out) const {
  // Ids not handled here fall through to TKestControl.
  switch (id) {
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_ZOOMX: out = TPropValue::OfInt(zoomX_); return true;
    case PR_ZOOMY: out = TPropValue::OfInt(zoomY_); return true;
    case PR_ANGLE: out = TPropValue::OfInt(angle_); return true;
    case PR_FLIPH: out = TPropValue::OfBool(flipH_); return true;
    case PR_FLIPV: out = TPropValue::OfBool(flipV_); return true;
    case PR_CAPTUREMASK: out = TPropValue::OfBool(captureMask_); return true;
    case PR_BLURSPAN: out = TPropValue::OfInt(blurSpan_); return true;
    case PR_BLURDELAY: out = TPropValue::OfInt(blurDelay_); return true;
    // The original size is the unzoomed picture's, 0 when there is none.
    case PR_ORIGWIDTH: out = TPropValue::OfInt(picture_ ? picture_->Width() : 0); return true;
    case PR_ORIGHEIGHT: out = TPropValue::OfInt(picture_ ? picture_->Height() : 0); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestCustomImage::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_ALPHA: SetAlpha(v.Int); break;
    case PR_ZOOMX: SetZoomX(v.Int); break;
    case PR_ZOOMY: SetZoomY(v.Int); break;
    case PR_ANGLE: SetAngle(v.Int); break;
    case PR_FLIPH: SetFlipH(v.Flag); break;
    case PR_FLIPV: SetFlipV(v.Flag); break;
    // The flag changes only hit testing; drawing always uses the mask when it is usable.
    case PR_CAPTUREMASK: captureMask_ = v.Flag; break;
    case PR_BLURSPAN:
      if (v.Int != blurSpan_) {
        blurSpan_ = v.Int;
        RestartTrail();
      }
      break;
    case PR_BLURDELAY: blurDelay_ = v.Int; break;
    case PR_POSZOOMED:
      // Only a real change of proportional placement is stored, and then the sizes are recomputed
      // on the next update.
      if (v.Flag != BoolProp(PR_POSZOOMED)) {
        TKestControl::SetProp(id, v);
        ZoomChanged();
      }
      break;
    default: TKestControl::SetProp(id, v); break;
  }
}

void TKestCustomImage::SetPictureSurface(std::shared_ptr<TCustomDIBX> picture) {
  // The same surface again does nothing.
  if (picture == picture_) return;
  // Repainting before and after the swap covers both the old and the new picture's area.
  Invalidate();
  picture_ = std::move(picture);
  Invalidate();
}

// The mask does not change the drawn area, so one repaint after the swap suffices.
void TKestCustomImage::SetMaskSurface(std::shared_ptr<TCustomDIBX> mask) {
  if (mask == mask_) return;
  mask_ = std::move(mask);
  Invalidate();
}

void TKestCustomImage::SetAlpha(int32_t a) {
  if (a == alpha_) return;
  alpha_ = a;
  Invalidate();
  // Trails are ordered among themselves by their alpha.
  if (IsBlurTrail() && Parent()) Parent()->ChildOrderChanged();
}

// Marks this picture's size for recomputation and that of its direct picture children placed
// proportionally, since their size follows this picture's zoom; the recomputation happens in
// Update.
void TKestCustomImage::ZoomChanged() {
  sizeDirty_ = true;
  for (TKestControl* c : Children()) {
    auto* img = dynamic_cast<TKestCustomImage*>(c);
    if (img && img->BoolProp(PR_POSZOOMED)) img->MarkSizeDirty();
  }
}

void TKestCustomImage::SetZoomX(int32_t z) {
  // Zoom is in 256ths (256 is unscaled) and kept at 1 or more, so the divisions by zoom in hit
  // testing never divide by zero.
  z = std::max(z, 1);
  if (z == zoomX_) return;
  // The repaint goes before the change so the old area is covered; the new size is computed later
  // through ZoomChanged.
  Invalidate();
  zoomX_ = z;
  ZoomChanged();
}

void TKestCustomImage::SetZoomY(int32_t z) {
  z = std::max(z, 1);
  if (z == zoomY_) return;
  Invalidate();
  zoomY_ = z;
  ZoomChanged();
}

// Repainting before and after covers both the old and the new turned area.
void TKestCustomImage::SetAngle(int32_t a) {
  if (a == angle_) return;
  Invalidate();
  angle_ = a;
  Invalidate();
}

void TKestCustomImage::SetFlipH(bool b) {
  if (b == flipH_) return;
  Invalidate();
  flipH_ = b;
  Invalidate();
}

void TKestCustomImage::SetFlipV(bool b) {
  if (b == flipV_) return;
  Invalidate();
  flipV_ = b;
  Invalidate();
}

// The pivot is the offset within the picture, mirrored when flipped: width 100, offset 10, flipped
// horizontally gives pivot 89.
TKestCustomImage::TImageOrigin TKestCustomImage::GetImageOrigin() const {
  TImageOrigin o;
  o.Origin = GetOrigin();
  o.PivotX = IntProp(PR_OFFSETX);
  o.PivotY = IntProp(PR_OFFSETY);
  if (picture_) {
    if (flipH_) o.PivotX = Sat(int64_t(picture_->Width()) - 1 - o.PivotX);
    if (flipV_) o.PivotY = Sat(int64_t(picture_->Height()) - 1 - o.PivotY);
  }
  return o;
}

// The plain size is the picture size times zoom/256, truncated: width 100 at zoom 384 gives 150;
// no picture gives 0 by 0.
void TKestCustomImage::ComputeAutoSize(int32_t& w, int32_t& h) const {
  w = h = 0;
  if (!picture_) return;
  const int64_t pw = picture_->Width(), ph = picture_->Height();
  w = Sat(pw * zoomX_ / 256);
  h = Sat(ph * zoomY_ / 256);
  // Proportional placement: the picture is sized on its parent's picture scale so that
  // neighbouring pieces of one picture meet without gaps.
  const TKestControl* p = Parent();
  // Proportional sizing applies only to a picture that asks for it, under a parent that is not the
  // screen, without a motion, and whose parent has a surface.
  if (!BoolProp(PR_POSZOOMED) || !p || p->IsScreen() || GetMotion()) return;
  const TCustomDIBX* ps = p->GetSurface();
  if (!ps) return;
  auto axis = [](int64_t ppw, int64_t parentW, int64_t pictureW, int64_t left, int64_t offset, bool flip,
                 int32_t& out) {
    // A parent without a size has no scale to follow; the zoom alone sizes the picture.
    if (parentW <= 0) return;
    // q is the parent's picture pixels per displayed pixel in 16.16 fixed point, kept at least 1
    // so it can divide.
    const Float q = Float(ppw) / Float(parentW) * 65536;
    const int64_t d = std::max<int64_t>(1, int64_t(std::trunc(q)));
    // a and b are this piece's start and end within the parent's picture, measured from the right
    // edge when flipped, scaled by 65536.
    const int64_t a = flip ? (ppw + offset - left - pictureW) * 65536 : (left - offset) * 65536;
    const int64_t b = flip ? (ppw + offset - left) * 65536 : (pictureW + left - offset) * 65536;
    // The start rounds to nearest and the end rounds up. Parent picture 100 shown at 150: d =
    // 43690; a piece at 10 of width 30 starts at 655360/43690 = 15 and ends at 2621440/43690 = 60
    // rem 40, so 61, giving 46 instead of 45.
    int64_t s = a / d;
    if (a % d > 32767) ++s;
    int64_t e = b / d;
    if (b % d > 0) ++e;
    out = Sat(e - s);
  };
  // Each axis follows the parent only when its zoom equals the parent's zoom on that axis;
  // otherwise the plain zoomed size stays.
  if (zoomX_ == p->IntProp(PR_ZOOMX))
    axis(ps->Width(), p->IntProp(PR_WIDTH), pw, Left(), IntProp(PR_OFFSETX), flipH_, w);
  if (zoomY_ == p->IntProp(PR_ZOOMY))
    axis(ps->Height(), p->IntProp(PR_HEIGHT), ph, Top(), IntProp(PR_OFFSETY), flipV_, h);
}

void TKestCustomImage::UpdateAutoSize() {
  // The flag is cleared even when auto size is off, so an unsized picture does not recompute on
  // every update.
  sizeDirty_ = false;
  if (!AutoSize()) return;
  int32_t w = 0, h = 0;
  ComputeAutoSize(w, h);
  SetBounds(Left(), Top(), w, h);
}

// Angle is in 256ths of a full turn. The four corners of the zoomed picture, relative to the
// pivot, are turned about the origin, and their bounds are widened by 1 at the top-left and 2 at
// the bottom-right to cover rounding.
TRect TurnedBounds(TKestPoint origin, int32_t pivotX, int32_t pivotY, int32_t w, int32_t h, int32_t zoomX,
                   int32_t zoomY, int32_t angle, const TRect& unturned) {
  // The corners as the rotation places them.
  const double th = double(angle) * 2.0 * std::numbers::pi / 256.0;
  const double sx = zoomX / 256.0, sy = zoomY / 256.0;
  const double xs[2] = {-pivotX * sx, w * sx - pivotX * sx - 1};
  const double ys[2] = {-pivotY * sy, h * sy - pivotY * sy - 1};
  const double c = std::cos(th), s = std::sin(th);
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (double cx : xs)
    for (double cy : ys) {
      const double X = cx * c - cy * s + origin.X, Y = cx * s + cy * c + origin.Y;
      minX = std::min(minX, X), maxX = std::max(maxX, X), minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
  constexpr double kLim = 1 << 30;
  // The negated test also catches NaN; corners at or beyond 2^30 fall back to the unturned
  // rectangle so the int32 conversions below stay in range.
  if (!(minX > -kLim && maxX < kLim && minY > -kLim && maxY < kLim)) return unturned;
  return TRect{int32_t(std::floor(minX)) - 1, int32_t(std::floor(minY)) - 1, int32_t(std::ceil(maxX)) + 2,
               int32_t(std::ceil(maxY)) + 2};
}

// Turns p back by -angle about the origin and rounds to the nearest pixel, then tests it against
// the unturned rectangle; on a hit the unturned point goes to at when at is given.
bool TurnedPointIn(TKestPoint p, TKestPoint origin, int32_t angle, const TRect& r, TKestPoint* at) {
  const double th = -double(angle) * 2.0 * std::numbers::pi / 256.0;
  const double dx = double(p.X) - origin.X, dy = double(p.Y) - origin.Y;
  const double xr = std::nearbyint(dx * std::cos(th) - dy * std::sin(th) + origin.X);
  const double yr = std::nearbyint(dx * std::sin(th) + dy * std::cos(th) + origin.Y);
  if (!(xr >= r.Left && xr < r.Right && yr >= r.Top && yr < r.Bottom)) return false;
  if (at) *at = TKestPoint{int32_t(xr), int32_t(yr)};
  return true;
}

TRect TKestCustomImage::VisibleRect() const {
  // An unturned or empty picture covers just its draw rectangle.
  if (angle_ == 0 || !picture_ || picture_->IsEmpty()) return GetDrawRect();
  const TImageOrigin io = GetImageOrigin();
  return TurnedBounds(io.Origin, io.PivotX, io.PivotY, picture_->Width(), picture_->Height(), zoomX_, zoomY_, angle_,
                      GetDrawRect());
}

// Takes picture coordinates; without a usable mask every point hits, and with one a mask value
// above 127 counts as a hit.
bool TKestCustomImage::SampleMask(int64_t mx, int64_t my) const {
  const TCustomDIBX* m = UsableMask(mask_);
  if (!m) return true;
  // Flipped pictures read the mask mirrored, matching how the picture is drawn.
  if (flipH_) mx = int64_t(m->Width()) - 1 - mx;
  if (flipV_) my = int64_t(m->Height()) - 1 - my;
  // Masks of title pictures may be smaller than the picture: outside the mask is a miss.
  if (mx < 0 || my < 0 || mx >= m->Width() || my >= m->Height()) return false;
  return m->GetPixel(int32_t(mx), int32_t(my)) > 127;
}

// Screen to picture pixels: distance from the draw position times 256/zoom, so 20 pixels in at
// zoom 512 reads mask column 10.
bool TKestCustomImage::MaskHit(int32_t x, int32_t y) const {
  if (!captureMask_ || !UsableMask(mask_)) return true;
  const int64_t mx = (int64_t(x) - DrawX()) * 256 / zoomX_;
  const int64_t my = (int64_t(y) - DrawY()) * 256 / zoomY_;
  return SampleMask(mx, my);
}

TKestControl* TKestCustomImage::HitTest(TKestPoint p, uint32_t eligible) {
  // Visibility, the visible rectangle, the children (topmost first) and the eligibility.
  TKestControl* hit = TKestControl::HitTest(p, eligible);
  if (hit != this) return hit;
  if (angle_ == 0) return MaskHit(p.X, p.Y) ? this : nullptr;
  // Turn the point back about the origin and test it against the unturned picture.
  TKestPoint at;
  if (!TurnedPointIn(p, GetImageOrigin().Origin, angle_, GetDrawRect(), &at)) return nullptr;
  return MaskHit(at.X, at.Y) ? this : nullptr;
}

// BeforeDraw and AfterDraw bracket every draw that has a target surface; the picture itself is
// drawn only when non-empty, with a positive size and an alpha of at least 1.
void TKestCustomImage::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (s) {
    BeforeDraw();
    if (picture_ && !picture_->IsEmpty() && Width() > 0 && Height() > 0 && alpha_ >= 1) DrawPicture(*s);
    AfterDraw();
  }
  TKestControl::Draw();
}

// Three paths: a turned picture goes to the rotate blits, a picture drawn at its own size goes to
// the positioned blits, and any other size is stretched into the draw rectangle.
void TKestCustomImage::DrawPicture(TCustomDIBX& s) {
  const TCustomDIBX& pic = *picture_;
  const TCustomDIBX* mask = UsableMask(mask_);
  // DrawPictureAt and StretchPicture pick their mode from this clamped alpha.
  const int32_t alpha = std::min(alpha_, 511);  // above 511 pictures still add at full weight
  const int32_t pw = pic.Width(), ph = pic.Height();
  if (angle_ != 0) {
    const TImageOrigin io = GetImageOrigin();
    if (mask)
      s.DrawRotateMask(io.Origin.X, io.Origin.Y, pic.BoundsRect(), pic, *mask, angle_, io.PivotX, io.PivotY, zoomX_,
                       zoomY_, alpha, flipH_, flipV_);
    else
      s.DrawRotate(io.Origin.X, io.Origin.Y, pic.BoundsRect(), pic, angle_, io.PivotX, io.PivotY, zoomX_, zoomY_,
                   alpha, true, flipH_, flipV_);
    return;
  }
  // Same size means no zoom or auto-size stretch, so the unscaled blits can be used.
  if (Width() == pw && Height() == ph) {
    const int32_t x = DrawX(), y = DrawY();
    // Only the occupied parts of the frame, unless the target replays rows (a wave proxy).
    if (!drawAreas_.empty() && !s.Target()) {
      const TRect clip = s.ClipArea();
      for (const TRect& a : drawAreas_) {
        const TRect area = IntersectRect(a, pic.BoundsRect());
        if (area.IsEmpty()) continue;
        // A flipped picture shows each area mirrored within the frame: width 100, area 10..30
        // flipped horizontally lands 70..90.
        const int32_t ax = flipH_ ? pw - area.Right : area.Left;
        const int32_t ay = flipV_ ? ph - area.Bottom : area.Top;
        const TRect dst{x + ax, y + ay, x + ax + area.Width(), y + ay + area.Height()};
        // Areas outside the clip area are skipped before any blit.
        if (IntersectRect(dst, clip).IsEmpty()) continue;
        DrawPictureAt(s, dst.Left, dst.Top, area, pic, mask, alpha, flipH_, flipV_);
      }
      return;
    }
    DrawPictureAt(s, x, y, pic.BoundsRect(), pic, mask, alpha, flipH_, flipV_);
    return;
  }
  StretchPicture(s, GetDrawRect(), pic, mask, alpha, flipH_, flipV_);
}

bool TKestCustomImage::Update() {
  // The size is recomputed between two repaints so both the old and the new rectangle are redrawn.
  if (sizeDirty_) {
    Invalidate();
    UpdateAutoSize();
    Invalidate();
  }
  // When the picture update reports true, no trail is made.
  if (UpdatePicture()) return true;
  UpdateTrail();
  return false;
}

// The snapshot holds position, frame, turn, zoom and scroll, so a change in any of them makes the
// next due span leave a copy.
TKestCustomImage::TSnap TKestCustomImage::CurrentSnap() const {
  TSnap s;
  s.Left = GetMotion() ? MotionX() : Left();
  s.Top = GetMotion() ? MotionY() : Top();
  s.Index = GetIndex();
  s.Angle = angle_;
  s.ZoomX = zoomX_;
  s.ZoomY = zoomY_;
  s.ScrollX = IntProp(PR_SCROLLX);
  s.ScrollY = IntProp(PR_SCROLLY);
  return s;
}

void TKestCustomImage::RestartTrail() {
  trailTimer_ = 0;
  snap_ = CurrentSnap();
}

void TKestCustomImage::UpdateTrail() {
  if (!TrailDue(*this, blurSpan_, blurDelay_, trailTimer_, snap_, [&] { return CurrentSnap(); })) return;
  if (Owner() && Parent()) MakeTrail();
}

// Picture and mask pointers are shared with the copy, not duplicated, so a trail keeps them alive
// after the source changes frames.
void TKestCustomImage::CopyInto(TKestCustomImage& copy) const {
  copy.picture_ = picture_;
  copy.mask_ = mask_;
  copy.drawAreas_ = drawAreas_;
  copy.zoomX_ = zoomX_;
  copy.zoomY_ = zoomY_;
  copy.angle_ = angle_;
  copy.flipH_ = flipH_;
  copy.flipV_ = flipV_;
  copy.SetOffsetX(IntProp(PR_OFFSETX));
  copy.SetOffsetY(IntProp(PR_OFFSETY));
  copy.SetClip(IntProp(PR_CLIPLEFT), IntProp(PR_CLIPTOP), IntProp(PR_CLIPWIDTH), IntProp(PR_CLIPHEIGHT));
  copy.SetBounds(Left(), Top(), Width(), Height());
  // Trail alpha keeps the multiple of 256 and halves the rest: 300 gives 256 + 22 = 278 (still
  // additive), 200 gives 100, 255 gives 127.
  copy.alpha_ = PictureTrailAlpha(alpha_);
  copy.SetPriority(Priority() - 1);
  // Trails ignore the mouse entirely, so hit tests pass through them.
  copy.TKestControl::SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
}

// The copy is made, filled from this picture and then adopted, in that order, because AdoptTrail
// positions it by its draw position, which needs the copied offsets and bounds.
void TKestCustomImage::MakeTrail() {
  auto copy = std::make_unique<TKestBlurImage>(Owner(), *this);
  CopyInto(*copy);
  AdoptTrail(*this, std::move(copy));
}

// Note that zoomY follows captureMask; LoadFromStream reads in this same order.
void TKestCustomImage::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteInt(s, alpha_);
  WriteInt(s, zoomX_);
  WriteInt(s, angle_);
  WriteBool(s, flipH_);
  WriteBool(s, flipV_);
  WriteBool(s, captureMask_);
  WriteInt(s, zoomY_);
  WriteInt(s, blurSpan_);
  WriteInt(s, blurDelay_);
}

void TKestCustomImage::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  // Keeps the size as the base class read it, before later recomputation can change it.
  streamWidth_ = Width();
  streamHeight_ = Height();
  alpha_ = ReadInt(s);
  // Zoom read from a stream is held at 1 or more, as the setters do.
  zoomX_ = std::max(ReadInt(s), 1);
  angle_ = ReadInt(s);
  flipH_ = ReadBool(s);
  flipV_ = ReadBool(s);
  captureMask_ = ReadBool(s);
  // Version 103 and below has no separate vertical zoom, so the current value stays.
  if (version > 103) zoomY_ = std::max(ReadInt(s), 1);
  if (version >= 140) {
    blurSpan_ = ReadInt(s);
    blurDelay_ = ReadInt(s);
  }
  // Marks the size for recomputation on the next update, once the picture has been loaded by the
  // subclass.
  sizeDirty_ = true;
  RestartTrail();
}

// --- the still picture with a surface of its own ---------------------------------------------

bool TKestImage::GetProp(int32_t id, TPropValue& out) const {
  // Ids not handled here fall through to TKestCustomImage.
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_BRIGHTNESS: out = TPropValue::OfInt(brightness_); return true;
    default: return TKestCustomImage::GetProp(id, out);
  }
}

void TKestImage::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_BRIGHTNESS: SetBrightness(v.Int); break;
    default: TKestCustomImage::SetProp(id, v); break;
  }
}

// Repeating the current name does nothing; any other name reloads the picture.
void TKestImage::SetSource(const std::string& name) {
  if (name == source_) return;
  source_ = name;
  Reload();
}

void TKestImage::SetBrightness(int32_t b) {
  // Brightness here is 0..255, where 255 leaves the picture as loaded and lower values darken by
  // 255 - b: 200 subtracts 55.
  b = std::clamp(b, 0, 255);
  if (b == brightness_) return;
  brightness_ = b;
  Reload();
}

// Rebuilds the picture from source and brightness: no owner cache, an empty source, or a first
// frame without a picture leaves no picture, no mask and no areas.
void TKestImage::Reload() {
  Invalidate();
  std::shared_ptr<TDIBX> pic, mask;
  std::vector<TRect> areas;
  TZarnCollection* cache = Owner() ? Owner()->ImageCache() : nullptr;
  if (cache && !source_.empty()) {
    TZarnItem* item = cache->Acquire(this, source_, false, false);
    // The guard releases the acquired item on every way out of this block, including an exception
    // while copying.
    struct TRelease {
      TZarnCollection* c;
      TZarnItem* i;
      const void* o;
      ~TRelease() { c->ReleaseItem(i, o); }
    } release{cache, item, this};
    if (const TZarnItemFrame* f = item->Frame(0); f && f->Picture) {
      // A copy of its own: the picture stays when the cache lets the file go.
      pic = std::make_shared<TDIBX>(std::max(f->Picture->Width(), 1), std::max(f->Picture->Height(), 1),
                                    f->Picture->BitCount());
      pic->Assign(*f->Picture);
      // The key is carried over so the copy draws transparently like the cached frame.
      pic->TransparentColor = f->Picture->TransparentColor;
      if (f->Mask) {
        // The mask copy is always made 8-bit, the only depth UsableMask accepts.
        mask = std::make_shared<TDIBX>(std::max(f->Mask->Width(), 1), std::max(f->Mask->Height(), 1), 8);
        mask->Assign(*f->Mask);
      }
      areas = f->DrawAreas;
    }
  }
  // Darkening is applied to the picture's own copy, which the cache does not share.
  if (pic && brightness_ < 255) pic = BrightnessCopy(*pic, -(255 - brightness_));
  picture_ = pic;
  mask_ = mask;
  drawAreas_ = std::move(areas);
  // The size follows the new picture at once, rather than waiting for the next update.
  UpdateAutoSize();
  Invalidate();
}

void TKestImage::SaveToStream(TStream& s) const {
  TKestCustomImage::SaveToStream(s);
  WriteString(s, source_);
  WriteInt(s, brightness_);
}

void TKestImage::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomImage::LoadFromStream(s, version);
  // Clearing the name first makes SetSource reload even when the stream names the same file.
  source_.clear();
  SetSource(ReadString(s));
  // SetBrightness reloads once more only if the saved brightness differs.
  SetBrightness(ReadInt(s));
}

// --- frame animations ------------------------------------------------------------------------

TKestCustomImages::TKestCustomImages(TKestBaseList* owner) : TKestCustomImage(owner) {}
TKestCustomImages::~TKestCustomImages() = default;

bool TKestCustomImages::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_INDEX: out = TPropValue::OfInt(GetIndex()); return true;
    case PR_COUNT: out = TPropValue::OfInt(GetCount()); return true;
    case PR_BRIGHTNESS: out = TPropValue::OfInt(brightness_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_PLAYING: {
      // A picture held by either pause never reports playing.
      const bool held = paused_ || BoolProp(PR_ANIPAUSED);
      if (const TControlMotion* m = GetMotion()) out = TPropValue::OfBool(m->IsRunning() && !held);
      else out = TPropValue::OfBool(!(!Repeats() && AtEnd()) && !held);
      return true;
    }
    default: return TKestCustomImage::GetProp(id, out);
  }
}

void TKestCustomImages::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_INDEX: SetIndex(v.Int); break;
    case PR_BRIGHTNESS: SetBrightness(v.Int); break;
    case PR_PAUSED:
      if (v.Flag != paused_) {
        paused_ = v.Flag;
        // Toggling pause zeroes the remaining time, so the next step moves on to the following
        // frame at once.
        remaining_ = 0;
      }
      break;
    case PR_VISIBLE:
      // Changing visibility likewise zeroes the remaining time before the base class handles the
      // property.
      remaining_ = 0;
      TKestCustomImage::SetProp(id, v);
      break;
    default: TKestCustomImage::SetProp(id, v); break;
  }
}

int32_t TKestCustomImages::GetIndex() const {
  // With a motion attached, the index and count are the motion's, not the frame list's.
  if (const TControlMotion* m = GetMotion()) return m->Frame();
  return index_;
}

int32_t TKestCustomImages::GetCount() const {
  if (const TControlMotion* m = GetMotion()) return m->FrameCount();
  const TKestImageList* l = CurrentFrames();
  return l ? l->Count() : 0;
}

// Extra time for the last frame from the stored expression: 0 when there is none, when it is
// empty, when the owner has no functions, when it gives no result, or when evaluation raises.
int32_t TKestCustomImages::LastFrameWait() {
  if (!lastWait_ || lastWait_->Count() == 0) return 0;
  TSysFuncMan* funcs = Owner() ? Owner()->Funcs() : nullptr;
  if (!funcs) return 0;
  try {
    lastWait_->Execute(*funcs);
    const TCustomParam* r = lastWait_->Result();
    return r ? r->GetInt() : 0;
  } catch (const EKest&) {
    return 0;  // an expression that fails yields no value
  }
}

void TKestCustomImages::SetIndex(int32_t i) {
  if (TControlMotion* m = GetMotion()) {
    // Film time: a frame lasts 1000 / 60 ms; trunc(i * 16.666666666666668) exactly.
    m->SetElapsed(Sat(int64_t(i) * 50 / 3));
    return;
  }
  // Re-selecting the shown frame keeps its remaining time.
  if (i == index_) return;
  TKestImageList* list = CurrentFrames();
  const int32_t n = list ? list->Count() : 0;
  const bool oldValid = index_ >= 0 && index_ < n;
  // A valid old frame is repainted before the change; a missing one repaints after it, when there
  // is a new picture to cover, and starts with no time carried over.
  if (oldValid) Invalidate();
  else remaining_ = 0;
  index_ = i;
  // An index outside the list is stored but shows no new frame.
  if (i < 0 || i >= n) return;
  TKestImageData* f = list->Frame(i);
  picture_ = f->PictureAt(brightness_);
  mask_ = f->Mask;
  drawAreas_ = f->DrawAreas;
  // The new frame's time adds to what is left, so a deficit from the catch-up carries over: -5
  // left and a 40 frame gives 35.
  int64_t r = int64_t(remaining_) + f->DisplayTime;
  // Only the last frame of a list of two or more gets the extra wait.
  if (i == n - 1 && n > 1) r += LastFrameWait();
  remaining_ = Sat(r);
  // The size is changed only when the new frame gives a different one.
  if (AutoSize()) {
    int32_t w = 0, h = 0;
    ComputeAutoSize(w, h);
    if (w != Width() || h != Height()) SetBounds(Left(), Top(), w, h);
  }
  if (!oldValid) Invalidate();
}

// Re-reads the shown frame at the current brightness; nothing happens without a frame list or a
// valid index.
void TKestCustomImages::ShowCurrentFrame() {
  TKestImageList* list = CurrentFrames();
  TKestImageData* f = list ? list->Frame(index_) : nullptr;
  if (!f) return;
  picture_ = f->PictureAt(brightness_);
  mask_ = f->Mask;
  drawAreas_ = f->DrawAreas;
  Invalidate();
}

// Index -1 means no frame; callers set the remaining time themselves.
void TKestCustomImages::ClearPicture() {
  picture_.reset();
  mask_.reset();
  drawAreas_.clear();
  index_ = -1;
}

// Not clamped here: the value is the shift passed to PictureAt, positive to brighten and negative
// to darken, with the magnitude capped at 255 in BrightnessCopy.
void TKestCustomImages::SetBrightness(int32_t b) {
  if (b == brightness_) return;
  brightness_ = b;
  ShowCurrentFrame();
}

// A null expression removes the wait; otherwise the wait keeps its own copy.
void TKestCustomImages::SetLastFrameWait(const TKestParser* expr) {
  if (!expr) {
    lastWait_.reset();
    return;
  }
  auto copy = std::make_unique<TKestParser>();
  copy->Assign(*expr);
  lastWait_ = std::move(copy);
}

// At the end means on the last frame with its time used up; an empty list is never at the end.
bool TKestCustomImages::AtEnd() const {
  const TKestImageList* list = CurrentFrames();
  const int32_t n = list ? list->Count() : 0;
  return n > 0 && index_ == n - 1 && remaining_ < 1;
}

// Idle when hidden, paused by either flag, or without a valid frame; Ended when a non-repeating
// list has used up its last frame; otherwise Running.
TKestCustomImages::TFrameStep TKestCustomImages::StepFrames(bool repeat) {
  TKestImageList* list = CurrentFrames();
  const int32_t n = list ? list->Count() : 0;
  if (!IsVisible() || paused_ || BoolProp(PR_ANIPAUSED) || index_ < 0 || index_ >= n) return TFrameStep::Idle;
  // Time is taken off only while positive, so a zeroed remaining time advances at once without a
  // deficit.
  if (remaining_ > 0) remaining_ = Sat(int64_t(remaining_) - FrameTimeOf(*this));
  // Each frame adds its display time (at least 1 ms); the last one starts over or ends the
  // pass, so the catch-up takes at most one pass over the list.
  while (remaining_ < 1) {
    if (index_ != n - 1) {
      // Times 10, 20, 30 at frame 0 with 5 left and step 40: -35, frame 1 brings -15, frame 2
      // brings 15 and stops; lists of one or two frames start each new frame from 0 instead.
      if (n <= 2) remaining_ = 0;  // short lists do not catch up
      SetIndex(index_ + 1);
      continue;
    }
    // A non-repeating list stays on its last frame and reports Ended on every step after that.
    if (!repeat) return TFrameStep::Ended;
    // Starting over drops any deficit.
    remaining_ = 0;
    if (n == 1) {
      // A single frame starts over in place.
      remaining_ = list->Frame(0)->DisplayTime;
      break;
    }
    SetIndex(0);
    break;
  }
  return TFrameStep::Running;
}

// Rebuilds the shown list from the cache and shows the current frame again.
void TKestCustomImages::RestoreSurfaces() {
  if (TKestImageList* l = CurrentFrames()) l->Refresh();
  ShowCurrentFrame();
}

void TKestCustomImages::SaveToStream(TStream& s) const {
  TKestCustomImage::SaveToStream(s);
  WriteInt(s, remaining_);
  // The index written is the motion's when one is attached.
  WriteInt(s, GetIndex());
  WriteInt(s, brightness_);
  WriteBool(s, paused_);
  if (lastWait_) {
    lastWait_->SaveToStream(s);
  } else {
    TKestParser none;
    // An empty expression is written when there is no wait, so the loader always finds one to
    // read.
    none.SaveToStream(s);
  }
}

void TKestCustomImages::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomImage::LoadFromStream(s, version);
  // Index and time are held aside because the frames only exist after the subclass has loaded its
  // source.
  savedRemaining_ = ReadInt(s);
  savedIndex_ = ReadInt(s);
  brightness_ = ReadInt(s);
  paused_ = ReadBool(s);
  auto wait = std::make_unique<TKestParser>();
  wait->LoadFromStream(s);
  // An empty expression loads as no wait.
  if (wait->Count() > 0) lastWait_ = std::move(wait);
  else lastWait_.reset();
}

// --- images ----------------------------------------------------------------------------------

TKestImages::TKestImages(TKestBaseList* owner) : TKestCustomImages(owner) {
  // There is always at least one list; list 0 holds the source's frames.
  lists_.push_back(std::make_unique<TKestImageList>());
}

bool TKestImages::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_REPEAT: out = TPropValue::OfBool(repeat_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    default: return TKestCustomImages::GetProp(id, out);
  }
}

void TKestImages::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_REPEAT: SetRepeat(v.Flag); break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    default: TKestCustomImages::SetProp(id, v); break;
  }
}

void TKestImages::SetListCount(int32_t n) {
  // At least one list is kept; when the shown list is removed, list 0 is shown.
  n = std::max(n, 1);
  while (ListCount() < n) lists_.push_back(std::make_unique<TKestImageList>());
  while (ListCount() > n) lists_.pop_back();
  if (current_ >= n) ShowList(0);
}

void TKestImages::ShowList(int32_t i) {
  // An index outside the lists is ignored.
  if (i < 0 || i >= ListCount()) return;
  Invalidate();
  current_ = i;
  ClearPicture();
  remaining_ = 0;
  // The new list starts at frame 0 with no time owed, or shows nothing when it is empty.
  if (!lists_[size_t(i)]->IsEmpty()) SetIndex(0);
  Invalidate();
}

void TKestImages::SetRepeat(bool b) {
  if (b == repeat_) return;
  // Whether play had finished is taken before the flag changes, from the motion when one is
  // attached and from the frames otherwise.
  const bool finished = GetMotion() ? !GetMotion()->IsRunning() : AtEnd();
  repeat_ = b;
  // Only turning repeat on after play has finished starts it over.
  if (!b || !finished) return;
  if (TControlMotion* m = GetMotion()) {
    m->Restart();
    return;
  }
  remaining_ = 0;
  SetIndex(0);
}

void TKestImages::SetSource(const std::string& name) {
  if (name == source_) return;
  Invalidate();
  source_ = name;
  lists_[0]->Clear();
  // The picture is cleared only when list 0 is the one shown; other lists keep showing.
  if (current_ == 0) ClearPicture();
  remaining_ = 0;
  if (OwnMotion()) DetachMotion();
  // A .zar name loads frames into list 0, a .kmt name attaches a motion, and any other name leaves
  // no frames and a size of 0 by 0.
  if (HasExtension(name, ".zar")) {
    lists_[0]->LoadFrames(name, *this);
    if (current_ == 0 && !lists_[0]->IsEmpty()) SetIndex(0);
    UpdateAutoSize();
  } else if (HasExtension(name, ".kmt")) {
    // The motion draws the pictures; it is attached (and restarted) last, as a file that
    // cannot be read raises.
    Invalidate();
    AttachMotionFile(*this, name);
    return;
  } else {
    SetBounds(Left(), Top(), 0, 0);
  }
  Invalidate();
}

void TKestImages::RestoreSurfaces() {
  for (auto& l : lists_) l->Refresh();
  ShowCurrentFrame();
}

bool TKestImages::UpdatePicture() {
  // With a motion, the base update runs the motion and decides whether the object goes.
  if (GetMotion()) return TKestControl::Update();
  if (StepFrames(repeat_) == TFrameStep::Ended) {
    // A finished picture with auto scrap reports true on the step that ends play; otherwise it
    // raises its end-of-play event once while it waits at the end.
    if (autoScrap_) return true;
    RaiseEventOnce(*this, PR_ONPLAYEND);
  }
  return false;
}

void TKestImages::SaveToStream(TStream& s) const {
  TKestCustomImages::SaveToStream(s);
  WriteBool(s, repeat_);
  WriteBool(s, autoScrap_);
  WriteString(s, source_);
  WriteString(s, onPlayEnd_);
  WriteString(s, onIdle_);
}

void TKestImages::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomImages::LoadFromStream(s, version);
  repeat_ = ReadBool(s);
  autoScrap_ = ReadBool(s);
  const std::string source = ReadString(s);
  // Clearing the name first makes SetSource load the frames even when the stream names the same
  // file.
  source_.clear();
  SetSource(source);
  onPlayEnd_ = ReadString(s);
  if (version > 103) onIdle_ = ReadString(s);
  // The saved frame and its time (an index beyond the frames shows nothing new).
  if (savedIndex_ != index_) SetIndex(savedIndex_);
  // The saved time replaces the one SetIndex computed, unless a motion keeps time itself.
  if (!GetMotion()) remaining_ = savedRemaining_;
}

// --- tiles -----------------------------------------------------------------------------------

bool TKestTile::GetProp(int32_t id, TPropValue& out) const {
  // Ids not handled here fall through to TKestCustomImages.
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_DISTANCEX: out = TPropValue::OfInt(distanceX_); return true;
    case PR_DISTANCEY: out = TPropValue::OfInt(distanceY_); return true;
    case PR_SCROLLX: out = TPropValue::OfInt(scrollX_); return true;
    case PR_SCROLLY: out = TPropValue::OfInt(scrollY_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    // A tile always reports repeating, and setting repeat has no effect.
    case PR_REPEAT: out = TPropValue::OfBool(true); return true;
    default: return TKestCustomImages::GetProp(id, out);
  }
}

void TKestTile::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_DISTANCEX:
      if (v.Int != distanceX_) {
        distanceX_ = v.Int;
        Invalidate();
      }
      break;
    case PR_DISTANCEY:
      if (v.Int != distanceY_) {
        distanceY_ = v.Int;
        Invalidate();
      }
      break;
    case PR_SCROLLX: SetScroll(v.Int, scrollY_); break;
    case PR_SCROLLY: SetScroll(scrollX_, v.Int); break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_REPEAT: break;  // a tile always loops
    default: TKestCustomImages::SetProp(id, v); break;
  }
}

// Scroll shifts both the pattern and the draw position of children, as TKestTile::DrawX subtracts
// the parent's scroll.
void TKestTile::SetScroll(int32_t x, int32_t y) {
  if (x == scrollX_ && y == scrollY_) return;
  scrollX_ = x;
  scrollY_ = y;
  Invalidate();
  PositionChanged();  // children are placed by the scroll
}

// Like the images source, but with one frame list, no auto size, and no size reset for other
// names.
void TKestTile::SetSource(const std::string& name) {
  if (name == source_) return;
  Invalidate();
  source_ = name;
  frames_.Clear();
  ClearPicture();
  remaining_ = 0;
  if (OwnMotion()) DetachMotion();
  if (HasExtension(name, ".zar")) {
    frames_.LoadFrames(name, *this);
    if (!frames_.IsEmpty()) SetIndex(0);
  } else if (HasExtension(name, ".kmt")) {
    Invalidate();
    AttachMotionFile(*this, name);
    return;
  }
  Invalidate();
}

int32_t TKestTile::DrawX() const {
  // Own position (the motion's when attached) plus the extra offset, then the parent's draw
  // position less the parent's scroll: parent drawn at 100 scrolled by 30, tile at 10 gives 80.
  int64_t x = int64_t(GetMotion() ? MotionX() : Left()) + IntProp(PR_PLUSX);
  if (const TKestControl* p = Parent()) x += int64_t(p->DrawX()) - p->IntProp(PR_SCROLLX);
  return Sat(x);
}

int32_t TKestTile::DrawY() const {
  int64_t y = int64_t(GetMotion() ? MotionY() : Top()) + IntProp(PR_PLUSY);
  if (const TKestControl* p = Parent()) y += int64_t(p->DrawY()) - p->IntProp(PR_SCROLLY);
  return Sat(y);
}

// The tile's origin is its drawn top-left corner, so its pivot is measured from there.
TKestPoint TKestTile::GetOrigin() const { return TKestPoint{DrawX(), DrawY()}; }

// Spacing counts only when it is positive and smaller than the zoomed tile: tile 32 with distance
// 8 gives a gap of 8; distance 40 gives 0 and the copies meet.
void TKestTile::Gaps(int32_t tileW, int32_t tileH, int32_t& gapX, int32_t& gapY) const {
  gapX = distanceX_ > 0 && distanceX_ < tileW ? distanceX_ : 0;
  gapY = distanceY_ > 0 && distanceY_ < tileH ? distanceY_ : 0;
}

void TKestTile::DrawPicture(TCustomDIBX& s) {
  const TCustomDIBX& pic = *picture_;
  const TCustomDIBX* mask = UsableMask(mask_);
  const int32_t alpha = std::min(alpha_, 511);
  // Tiles check the mode up front because the pattern fills below draw regardless of mode.
  if (PictureAlphaMode(alpha) == TAlphaMode::None) return;
  const TRect r = GetDrawRect();
  // The zoomed tile size is at least 1 by 1.
  const int32_t tw = std::max(Sat(int64_t(pic.Width()) * zoomX_ / 256), 1);
  const int32_t th = std::max(Sat(int64_t(pic.Height()) * zoomY_ / 256), 1);
  int32_t gapX = 0, gapY = 0;
  Gaps(tw, th, gapX, gapY);
  const bool plainZoom = zoomX_ == 256 && zoomY_ == 256;
  const bool keyed = pic.TransparentColor != -1;
  if (gapX == 0 && gapY == 0) {
    // The plain pattern fill serves only the unzoomed, opaque, unkeyed, unmasked case; every other
    // case without spacing uses the scaled patterns, which take the alpha.
    if (plainZoom && alpha == 255 && !keyed && !mask) s.PatternFill(r, pic, scrollX_, scrollY_, flipH_, flipV_);
    else if (mask)
      s.PatternFillScaledMask(r, pic, *mask, scrollX_, scrollY_, zoomX_, zoomY_, alpha, flipH_, flipV_);
    else s.PatternFillScaled(r, pic, scrollX_, scrollY_, zoomX_, zoomY_, alpha, true, flipH_, flipV_);
    return;
  }
  // Copies apart: the patterns know no spacing, the tiled blits do.
  const TRect src = pic.BoundsRect();
  // Zoomed copies with spacing always use the tiled stretch.
  if (!plainZoom) {
    if (mask) s.TileStretchDrawMask(r, src, pic, *mask, tw, th, scrollX_, scrollY_, gapX, gapY, alpha, flipH_, flipV_);
    else s.TileStretchDraw(r, src, pic, tw, th, scrollX_, scrollY_, gapX, gapY, alpha, true, flipH_, flipV_);
    return;
  }
  switch (PictureAlphaMode(alpha)) {
    case TAlphaMode::Opaque:
      if (mask) s.TileDrawMask(r, src, pic, *mask, scrollX_, scrollY_, gapX, gapY, flipH_, flipV_);
      else s.TileDraw(r, src, pic, scrollX_, scrollY_, gapX, gapY, true, flipH_, flipV_);
      break;
    case TAlphaMode::Blend:
      if (mask) s.TileDrawMaskAlpha(r, src, pic, *mask, scrollX_, scrollY_, gapX, gapY, alpha, flipH_, flipV_);
      else s.TileDrawAlpha(r, src, pic, scrollX_, scrollY_, gapX, gapY, alpha, true, flipH_, flipV_);
      break;
    default:
      if (mask) s.TileDrawMaskAdd(r, src, pic, *mask, scrollX_, scrollY_, gapX, gapY, AddWeight(alpha), flipH_, flipV_);
      else if (!keyed) s.TileDrawAdd(r, src, pic, scrollX_, scrollY_, gapX, gapY, AddWeight(alpha), flipH_, flipV_);
      else s.TileStretchDraw(r, src, pic, tw, th, scrollX_, scrollY_, gapX, gapY, alpha, true, flipH_, flipV_);
      break;
  }
}

// Without a usable mask, capture mask off, or no picture, every point in the draw rectangle hits.
bool TKestTile::MaskHit(int32_t x, int32_t y) const {
  const TCustomDIBX* m = UsableMask(mask_);
  if (!captureMask_ || !m || !picture_ || picture_->IsEmpty()) return true;
  // The picture pixel the pattern shows at (x, y), as the drawing lays the copies out.
  const int64_t pw = picture_->Width(), ph = picture_->Height();
  const int32_t tw = std::max(Sat(pw * zoomX_ / 256), 1), th = std::max(Sat(ph * zoomY_ / 256), 1);
  int32_t gapX = 0, gapY = 0;
  Gaps(tw, th, gapX, gapY);
  auto axis = [](int64_t d, int32_t scroll, int32_t zoom, int64_t size, int32_t tile, int32_t gap, int64_t& out) {
    if (gap == 0) {
      // Without spacing the picture coordinate is computed in 16.16 fixed point: step is picture
      // pixels per screen pixel, capped at one period. Size 100 at zoom 512, d 30: 30 * 32768 =
      // 983040, within the period, >> 16 gives 15.
      const int64_t period = size << 16;
      const int64_t step = std::min<int64_t>((int64_t(256) << 16) / zoom, period);
      out = FloorMod((int64_t(scroll) + d) * step, period) >> 16;
      return true;
    }
    // With spacing, k is the position within one copy plus its gap, then scaled to picture pixels:
    // tile 32, gap 8, scroll 0, d 35 gives k 35, between copies; d 45 gives k 5.
    const int64_t k = FloorMod(d + FloorMod(scroll, tile), int64_t(tile) + gap);
    if (k >= tile) return false;  // between two copies
    out = k * size / tile;
    return true;
  };
  int64_t u = 0, v = 0;
  if (!axis(int64_t(x) - DrawX(), scrollX_, zoomX_, pw, tw, gapX, u)) return false;
  if (!axis(int64_t(y) - DrawY(), scrollY_, zoomY_, ph, th, gapY, v)) return false;
  // Mirroring happens after the pattern lookup, as the copies are drawn flipped within their own
  // area.
  if (flipH_) u = pw - 1 - u;
  if (flipV_) v = ph - 1 - v;
  if (u < 0 || v < 0 || u >= m->Width() || v >= m->Height()) return false;
  return m->GetPixel(int32_t(u), int32_t(v)) > 127;
}

TKestControl* TKestTile::HitTest(TKestPoint p, uint32_t eligible) {
  // A tile is not turned: its area is its draw rectangle.
  TKestControl* hit = TKestControl::HitTest(p, eligible);
  if (hit != this) return hit;
  return MaskHit(p.X, p.Y) ? this : nullptr;
}

// The step result is ignored: a tile always repeats and never ends or goes on its own.
bool TKestTile::UpdatePicture() {
  if (GetMotion()) return TKestControl::Update();
  StepFrames(true);
  return false;
}

// Spacing and scroll are copied after CopyInto so the trail shows the same pattern at the same
// offset.
void TKestTile::MakeTrail() {
  auto copy = std::make_unique<TKestBlurTile>(Owner(), *this);
  CopyInto(*copy);
  copy->distanceX_ = distanceX_;
  copy->distanceY_ = distanceY_;
  copy->scrollX_ = scrollX_;
  copy->scrollY_ = scrollY_;
  AdoptTrail(*this, std::move(copy));
}

// The order here is the order LoadFromStream reads back.
void TKestTile::SaveToStream(TStream& s) const {
  TKestCustomImages::SaveToStream(s);
  WriteInt(s, scrollX_);
  WriteInt(s, scrollY_);
  WriteString(s, source_);
  WriteString(s, onIdle_);
  WriteInt(s, distanceX_);
  WriteInt(s, distanceY_);
}

void TKestTile::LoadFromStream(TStream& s, int32_t version) {
  TKestCustomImages::LoadFromStream(s, version);
  scrollX_ = ReadInt(s);
  scrollY_ = ReadInt(s);
  const std::string source = ReadString(s);
  // Clearing the name first makes SetSource load the frames even when the stream names the same
  // file.
  source_.clear();
  SetSource(source);
  onIdle_ = ReadString(s);
  distanceX_ = ReadInt(s);
  distanceY_ = ReadInt(s);
  if (savedIndex_ != index_) SetIndex(savedIndex_);
  // The saved time replaces the one SetIndex computed, unless a motion keeps time itself.
  if (!GetMotion()) remaining_ = savedRemaining_;
}

// --- picture trails --------------------------------------------------------------------------

TKestBlurImage::TKestBlurImage(TKestBaseList* owner, const TKestCustomImage& source)
    : TKestCustomImage(owner), life_(LifeOf(source, PictureTrailAlpha(source.Alpha()))),
      permanent_(source.OwnsPicture()) {}

// Only fades: a picture trail runs no size recomputation, frame stepping or trail generation of
// its own, and shows the frame it was copied with.
bool TKestBlurImage::Update() { return FadeTrail(*this, life_); }

void TKestBlurImage::DrawPicture(TCustomDIBX& s) {
  // Once its source is gone a trail no longer shows the source's frames (its own picture
  // it may keep showing); the picture itself is held by the trail either way.
  if (!permanent_ && !life_.Source.Resolve()) return;
  TKestCustomImage::DrawPicture(s);
}

// The life starts at the source's alpha as the picture trails take it, keeping an additive
// source's mode.
TKestBlurTile::TKestBlurTile(TKestBaseList* owner, const TKestTile& source)
    : TKestTile(owner), life_(LifeOf(source, PictureTrailAlpha(source.Alpha()))) {}

bool TKestBlurTile::GetProp(int32_t id, TPropValue& out) const {
  // Reports the tile kind, so the trail answers like a tile; the comma sets out before returning
  // true.
  if (id == PR_COMPOTYPE) return out = TPropValue::OfInt(LT_TILE), true;
  return TKestTile::GetProp(id, out);
}

// Only fades, like the picture trails.
bool TKestBlurTile::Update() { return FadeTrail(*this, life_); }

void TKestBlurTile::DrawPicture(TCustomDIBX& s) {
  // Unlike a picture trail, a tile trail stops drawing as soon as its source can no longer be
  // found.
  if (!life_.Source.Resolve()) return;
  TKestTile::DrawPicture(s);
}

// --- registration ----------------------------------------------------------------------------

void RegisterImageKinds() {
  // Maps the box, images and tile kind ids to factories that build each object with its owner
  // list.
  RegisterKind(LT_BOX, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestBox>(o); });
  RegisterKind(LT_IMAGES,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestImages>(o); });
  RegisterKind(LT_TILE, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestTile>(o); });
}

}  // namespace kest
