/*
 * Plays motion films. TFilmManager reads a motion file, makes one frame list per stored track
 * through MakeTrack, links the tracks into predecessor chains, resolves their files and gives each
 * continuing track its predecessor's end as start time. Each film tick calls Tick on every track,
 * which makes, updates or removes the object the track drives, or, when the film is a control's
 * motion, writes into that control. Sound and effect chains share one object held by the chain's
 * first track, while wipe tracks make nothing and decide which of the owner's two screens is
 * active. TKestMotion turns a control's elapsed milliseconds into film ticks, handling repeat and
 * the loop point.
 */
#include "objects/films.h"

#include <algorithm>
#include <climits>

#include "common/numeric.h"
#include "gfx/wipes.h"
#include "gfx/zarnman.h"
#include "objects/litemex_effects.h"
#include "objects/litemex_images.h"
#include "objects/litemex_prevmenu.h"
#include "vfs/streams.h"
#include "vfs/vrfiles.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {

// Sums and products of int32 values go through int64 and this clamp, so an overflowing result
// sticks at INT32_MIN or INT32_MAX instead of wrapping.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A property written by number, in the property's own kind.
void PutInt(TKestObject& o, int32_t id, int32_t v) {
  // A bool property gets v != 0 (so 2 becomes true), and a float property gets the same number as
  // a float; every other kind gets an int.
  switch (PropInfo(id).Kind) {
    case PT_BOOL: o.SetProp(id, TPropValue::OfBool(v != 0)); break;
    case PT_FLOAT: o.SetProp(id, TPropValue::OfFloat(v)); break;
    default: o.SetProp(id, TPropValue::OfInt(v)); break;
  }
}

// Returns null for a null pointer or a non-control, so the control-only setters below are skipped
// for such objects.
TKestControl* AsControl(TKestObject* o) { return o && o->IsControl() ? static_cast<TKestControl*>(o) : nullptr; }

void PutClip(TKestObject& o, const TTrackClip& c) {
  // Only controls take a clip; for other objects the clip is dropped.
  if (TKestControl* k = AsControl(&o)) k->SetClip(c.Left, c.Top, c.Width, c.Height);
}

// The volume scaled by the film's master volume (per mille).
int32_t Scaled(int32_t volume, int32_t master) { return Sat(int64_t(volume) * master / 1000); }

}  // namespace

// --- tracks ----------------------------------------------------------------------------------

TCustomFrameList::~TCustomFrameList() = default;

// Follows the predecessor links to the chain's first track. Link removes cycles before any link is
// set, so the walk ends.
TCustomFrameList* TCustomFrameList::ChainFirst() const {
  const TCustomFrameList* t = this;
  while (t->predecessor_) t = t->predecessor_;  // the links form no cycle
  return const_cast<TCustomFrameList*>(t);
}

// The track covers the half-open span [startTime_, EndTime()), so Tick treats t == EndTime() as
// outside.
int32_t TCustomFrameList::EndTime() const { return Sat(int64_t(startTime_) + v_.Length); }

// Gives the step count for the alpha, angle, clip, trail and color interpolations. A Length of 30
// gives 30 alone and 31 when a successor follows.
int32_t TCustomFrameList::Span() const { return Sat(int64_t(v_.Length) + (successor_ ? 1 : 0)); }

void TCustomFrameList::RemoveObject() {
  // The reference is cleared before the object is deleted, so no later call resolves it. Picture
  // objects lose their surfaces first.
  TKestObject* o = object_.Resolve();
  object_ = TObjectRef{};
  if (!o) return;
  if (auto* img = dynamic_cast<TKestCustomImage*>(o)) {
    img->Invalidate();
    img->SetPictureSurface(nullptr);
    img->SetMaskSurface(nullptr);
  }
  if (TKestBaseList* owner = o->Owner()) owner->Delete(o);
}

const std::string& TCustomFrameList::Source() const {
  // Kinds without a file share this empty string, so a reference can always be returned.
  static const std::string kNone;
  return kNone;
}

void TCustomFrameList::StartEndPositions(TMotionPoint& s, TMotionPoint& e) const {
  s = v_.StartPos;
  e = v_.EndPos;
  // Only a control's motion with OriginFlag moves the track, by MotionOrigin minus OriginOffset.
  // For example, origin (100, 50) and offset (10, 10) turn a start of (0, 0) into (90, 40).
  if (film_.IsMotion && film_.OriginFlag) {
    const int64_t dx = int64_t(film_.MotionOrigin.X) - film_.OriginOffset.X;
    const int64_t dy = int64_t(film_.MotionOrigin.Y) - film_.OriginOffset.Y;
    s = TMotionPoint{Sat(s.X + dx), Sat(s.Y + dy)};
    e = TMotionPoint{Sat(e.X + dx), Sat(e.Y + dy)};
  }
}

template <class T>
T* TCustomFrameList::EnsureObject(int32_t kind) {
  // An existing object is returned as T, or as null when it is of another type; nothing new is
  // made in that case.
  if (TKestObject* o = object_.Resolve()) return dynamic_cast<T*>(o);
  TKestBaseList* owner = film_.Owner();
  if (!owner) return nullptr;
  TKestObject* made = nullptr;
  // The generic case creates by kind number; a concrete T is created by type, and kind goes
  // unused.
  if constexpr (std::is_same_v<T, TKestObject>) made = owner->CreateByKind(kind);
  else made = owner->Create<T>();
  if (!made) {
    film_.Note(std::string("motion tracks of kind ") + TrackKindName(Kind()) + " cannot be shown in this player");
    return nullptr;
  }
  // The name comes from the owner's UniqueName with the film's prefix, so objects of films in
  // different cinemas get different prefixes.
  made->SetName(owner->UniqueName(film_.ObjectPrefix()));
  object_ = made->Ref();
  return dynamic_cast<T*>(made);
}

TKestControl* TCustomFrameList::FilmParent() const {
  // A cinema holds every track directly. Otherwise the screen is chosen by how many wipes have
  // ended by the track's start: parity 1 gives screen 1, or screen 0 with OtherScreen.
  if (film_.Cinema) return film_.Cinema;
  TKestBaseList* owner = film_.Owner();
  if (!owner) return nullptr;
  const int32_t s = film_.ScreenParity(startTime_);
  return owner->Screen(v_.OtherScreen ? 1 - s : s);
}

// In a control's motion the control itself is driven; otherwise the target is the track's own
// object, if that still exists.
TKestObject* TCustomFrameList::Target() const { return film_.IsMotion ? film_.Control : object_.Resolve(); }

// --- picture frames --------------------------------------------------------------------------

TPictureFrames::~TPictureFrames() { Clear(); }

void TPictureFrames::Clear() {
  // Both pointers are nulled after the release, so Clear can run repeatedly and the destructor
  // releases at most once.
  if (cache_ && item_) cache_->ReleaseItem(item_, this);
  item_ = nullptr;
  cache_ = nullptr;
  durations_.clear();
  total_ = 0;
}

void TPictureFrames::Load(TFilmManager& film, const std::string& file) {
  Clear();
  TKestBaseList* owner = film.Owner();
  TZarnCollection* cache = owner ? owner->ImageCache() : nullptr;
  if (!cache || file.empty()) return;
  try {
    // As picture objects take their pictures: no mask made from the key, not trimmed (so
    // every frame offset is 0, 0). A missing file gives the cache's invisible placeholder.
    item_ = cache->Acquire(this, file, false, false);
  } catch (const EKest& e) {
    film.Note(file + ": " + e.what());
    return;
  }
  cache_ = cache;
  int64_t total = 0;
  // Each frame's milliseconds become film ticks, at least 1, so a zero-duration frame still shows
  // for one tick. total_ is the saturated sum, the length of one cycle.
  for (int32_t i = 0; i < item_->FrameCount(); ++i) {
    // Display times in milliseconds as film ticks, at least 1.
    const int32_t d = Sat(std::max<int64_t>(1, FilmTicksOfMs(item_->Frame(i)->DisplayTime)));
    durations_.push_back(d);
    total += d;
  }
  total_ = Sat(total);
}

int32_t TPictureFrames::FrameIndexAt(int32_t tau, int32_t period) const {
  if (durations_.empty()) return -1;
  // A period of 0 or less counts as 1, and a negative tau wraps into range. With durations {3, 5}
  // and period 8, tau 10 leaves 2, giving frame 0; tau 13 leaves 5, and since 5 - 3 = 2 and 2 - 5
  // < 0, it gives frame 1. A period longer than the total gives the last frame for the excess.
  int64_t left = int64_t(tau) % std::max(1, period);
  if (left < 0) left += std::max(1, period);
  for (size_t i = 0; i < durations_.size(); ++i) {
    left -= durations_[i];
    if (left < 0) return int32_t(i);
  }
  return int32_t(durations_.size()) - 1;
}

const TZarnItemFrame* TPictureFrames::Frame(int32_t i) const { return item_ ? item_->Frame(i) : nullptr; }
// Returns 0 when there are no frames or the first frame has no picture.
int32_t TPictureFrames::FirstWidth() const {
  const TZarnItemFrame* f = Frame(0);
  return f && f->Picture ? f->Picture->Width() : 0;
}
int32_t TPictureFrames::FirstHeight() const {
  const TZarnItemFrame* f = Frame(0);
  return f && f->Picture ? f->Picture->Height() : 0;
}

namespace {

// --- the kinds -------------------------------------------------------------------------------

// What pictures, labels and tiles compute alike at one tick.
struct TPlacement {
  int32_t X = 0, Y = 0;
  // 256 is a zoom of one, since a width is zoom * picture width / 256.
  int32_t ZoomX = 256, ZoomY = 256;
  int32_t Angle = 0, Alpha = 255;
  TTrackClip Clip;
  int32_t TrailSpan = 0, TrailDelay = 0;
};

class TImageFrameList : public TCustomFrameList {
 public:
  using TCustomFrameList::TCustomFrameList;

  // Removes the object so the next tick makes a fresh one for the new picture. Period always
  // becomes the animation's total, while Length keeps a nonzero stored value and otherwise takes
  // the total.
  void ReloadSource() override {
    RemoveObject();
    const int32_t length = v_.Length;
    frames_.Load(film_, resolved_);
    v_.Period = frames_.Total();
    v_.Length = length != 0 ? length : frames_.Total();
  }
  const std::string& Source() const override { return resolved_; }
  void SetResolved(std::string name) { resolved_ = std::move(name); }

  bool Tick(int32_t t) override {
    // Outside its time a standalone track deletes its object, while a motion leaves the control
    // alone. Returning false means the track is not showing.
    if (t < startTime_ || t >= EndTime()) {
      if (!film_.IsMotion) RemoveObject();
      return false;
    }
    TKestObject* o = film_.IsMotion ? film_.Control : EnsurePicture();
    // With no object (creation failed) or no frame, nothing is shown, but the track still counts
    // as active.
    if (!o) return true;
    const int32_t tau = t - startTime_;
    const TZarnItemFrame* f = frames_.Frame(frames_.FrameIndexAt(tau, v_.Period));
    if (!f) return true;
    const TPlacement p = Place(tau);
    auto* img = dynamic_cast<TKestCustomImage*>(o);
    if (img) ShowFrame(*img, *f);
    TKestControl* c = AsControl(o);
    // The offset is the anchor minus the frame's offset, and the frame's offset is 0, 0 for
    // untrimmed pictures.
    const int32_t offX = Sat(int64_t(v_.Anchor.X) - f->FrameOffset.X);
    const int32_t offY = Sat(int64_t(v_.Anchor.Y) - f->FrameOffset.Y);
    // For a standalone track, zoom is written before UpdateAutoSize so that the new size uses this
    // tick's zoom.
    if (!film_.IsMotion) {
      if (c) c->SetParent(FilmParent());
      PutInt(*o, PR_ZOOMX, p.ZoomX);
      PutInt(*o, PR_ZOOMY, p.ZoomY);
      // The picture object's size follows the picture and the zoom now.
      if (img) img->UpdateAutoSize();
      o->SetPriority(v_.Priority);
      PutInt(*o, PR_FLIPH, v_.FlipH);
      PutInt(*o, PR_FLIPV, v_.FlipV);
      if (c) {
        c->SetOffsetX(offX);
        c->SetOffsetY(offY);
        c->SetLeft(p.X);
        c->SetTop(p.Y);
      }
    } else {
      // In a motion the control's size is computed here: zoom 512 on a 100-pixel picture gives
      // 200.
      const int32_t pw = f->Picture ? f->Picture->Width() : 0, ph = f->Picture ? f->Picture->Height() : 0;
      if (c) {
        c->SetWidth(Sat(int64_t(p.ZoomX) * pw / 256));
        c->SetHeight(Sat(int64_t(p.ZoomY) * ph / 256));
      }
      o->SetPriorityOffset(v_.Priority);
      PutInt(*o, PR_FLIPH, v_.FlipH);
      PutInt(*o, PR_FLIPV, v_.FlipV);
      if (c) {
        c->SetMotionX(p.X);
        c->SetMotionY(p.Y);
        c->SetOffsetX(offX);
        c->SetOffsetY(offY);
      }
      PutInt(*o, PR_ZOOMX, p.ZoomX);
      PutInt(*o, PR_ZOOMY, p.ZoomY);
    }
    PutInt(*o, PR_ANGLE, p.Angle);
    PutInt(*o, PR_ALPHA, p.Alpha);
    PutInt(*o, PR_BLURSPAN, p.TrailSpan);
    PutInt(*o, PR_BLURDELAY, p.TrailDelay);
    PutClip(*o, p.Clip);
    // A preview menu's item keeps the capture mask its menu file gives it.
    if (!dynamic_cast<TKestPrevImages*>(o)) PutInt(*o, PR_CAPTUREMASK, 1);
    return true;
  }


 protected:
  TKestObject* EnsurePicture() { return EnsureObject<TKestImage>(LT_NONE); }

  // The frame's picture, mask and drawn areas, handed over only when the picture is not
  // the one shown already (so that a steady tick copies nothing).
  static void ShowFrame(TKestCustomImage& img, const TZarnItemFrame& f) {
    // Compares pointers: the same shared picture means the surfaces are already set.
    if (img.Picture().get() == f.Picture.get()) return;
    img.SetPictureSurface(f.Picture);
    img.SetMaskSurface(f.Mask);
    img.SetDrawAreas(f.DrawAreas);
  }

  TPlacement Place(int32_t tau) const {
    // Position and zoom use the track's own ease over tau; clip, angle, alpha and trails are
    // interpolated over Span().
    TPlacement p;
    TMotionPoint s, e;
    StartEndPositions(s, e);
    p.X = Ip(v_.EaseX, s.X, e.X, tau);
    p.Y = Ip(v_.EaseY, s.Y, e.Y, tau);
    p.ZoomX = Ip(v_.EaseZoomX, ZoomUnits(v_.StartZoomX), ZoomUnits(v_.EndZoomX), tau);
    p.ZoomY = Ip(v_.EaseZoomY, ZoomUnits(v_.StartZoomY), ZoomUnits(v_.EndZoomY), tau);
    p.Clip = TrackClip(v_.EaseClipX, v_.EaseClipY, v_.ClipStartOrigin, v_.ClipStartSize, v_.ClipEndOrigin,
                       v_.ClipEndSize, Span(), tau);
    p.Angle = TrackAngle(v_.EaseAngle, v_.StartAngle, v_.EndAngle, Span(), tau);
    p.Alpha = TrackAlpha(v_.StartAlpha, v_.EndAlpha, Span(), tau);
    p.TrailSpan = TrackTrail(v_.StartTrailSpan, v_.EndTrailSpan, Span(), tau);
    p.TrailDelay = TrackTrail(v_.StartTrailDelay, v_.EndTrailDelay, Span(), tau);
    return p;
  }

  TPictureFrames frames_;
  std::string resolved_;
};

class TTileFrameList : public TImageFrameList {
 public:
  using TImageFrameList::TImageFrameList;

  void ReloadSource() override {
    // After the base reload the frames are known. TakeOver, run later by Link, replaces StartWidth
    // and StartHeight again for a continuing tile.
    TImageFrameList::ReloadSource();
    // Sizes left at 0 take the first frame's.
    const int32_t w = frames_.FirstWidth(), h = frames_.FirstHeight();
    // For example, a start width of 0 with a 64-pixel first frame becomes 64.
    for (int32_t* x : {&v_.StartWidth, &v_.EndWidth})
      if (*x == 0) *x = w;
    for (int32_t* y : {&v_.StartHeight, &v_.EndHeight})
      if (*y == 0) *y = h;
  }

  bool Tick(int32_t t) override {
    if (t < startTime_ || t >= EndTime()) {
      if (!film_.IsMotion) RemoveObject();
      return false;
    }
    TKestObject* o = film_.IsMotion ? static_cast<TKestObject*>(film_.Control) : EnsureObject<TKestTile>(LT_TILE);
    if (!o) return true;
    const int32_t tau = t - startTime_;
    const TZarnItemFrame* f = frames_.Frame(frames_.FrameIndexAt(tau, v_.Period));
    if (!f) return true;
    const TPlacement p = Place(tau);
    TMotionPoint s, e;
    StartEndPositions(s, e);
    // The right edge is interpolated, not the width. A start width of 100 at x 10 gives 109, and
    // SetWidth below turns right - x + 1 back into 100.
    const int32_t right = Ip(v_.EaseX, Sat(int64_t(v_.StartWidth) + s.X - 1), Sat(int64_t(v_.EndWidth) + e.X - 1), tau);
    const int32_t bottom =
        Ip(v_.EaseY, Sat(int64_t(v_.StartHeight) + s.Y - 1), Sat(int64_t(v_.EndHeight) + e.Y - 1), tau);
    const int32_t scrollX = Ip(v_.EaseScrollX, v_.StartScrollX, v_.EndScrollX, tau);
    const int32_t scrollY = Ip(v_.EaseScrollY, v_.StartScrollY, v_.EndScrollY, tau);
    if (auto* img = dynamic_cast<TKestCustomImage*>(o)) ShowFrame(*img, *f);
    TKestControl* c = AsControl(o);
    if (c && !film_.IsMotion) c->SetParent(FilmParent());
    // In a motion the priority is the control's base priority plus the track's own.
    if (film_.IsMotion) o->SetPriority(Sat(int64_t(film_.BasePriority) + v_.Priority));
    else o->SetPriority(v_.Priority);
    PutInt(*o, PR_DISTANCEX, v_.DistanceX);
    PutInt(*o, PR_DISTANCEY, v_.DistanceY);
    PutInt(*o, PR_FLIPH, v_.FlipH);
    PutInt(*o, PR_FLIPV, v_.FlipV);
    if (c) {
      if (film_.IsMotion) {
        c->SetMotionX(p.X);
        c->SetMotionY(p.Y);
      } else {
        c->SetLeft(p.X);
        c->SetTop(p.Y);
      }
      c->SetWidth(Sat(int64_t(right) - p.X + 1));
      c->SetHeight(Sat(int64_t(bottom) - p.Y + 1));
      c->SetOffsetX(Sat(int64_t(v_.Anchor.X) - f->FrameOffset.X));
      c->SetOffsetY(Sat(int64_t(v_.Anchor.Y) - f->FrameOffset.Y));
    }
    PutInt(*o, PR_ZOOMX, p.ZoomX);
    PutInt(*o, PR_ZOOMY, p.ZoomY);
    PutInt(*o, PR_ALPHA, p.Alpha);
    PutInt(*o, PR_SCROLLX, scrollX);
    PutInt(*o, PR_SCROLLY, scrollY);
    if (!film_.IsMotion) {
      PutInt(*o, PR_BLURSPAN, p.TrailSpan);
      PutInt(*o, PR_BLURDELAY, p.TrailDelay);
    }
    PutClip(*o, p.Clip);
    PutInt(*o, PR_CAPTUREMASK, 1);
    return true;
  }
};

class TLabelFrameList : public TImageFrameList {
 public:
  TLabelFrameList(TFilmManager& film, const TTrackRecord& values)
      : TImageFrameList(film, values),
        text_(TPropValue::OfStr(values.Text)),
        font_(TPropValue::OfStr(values.FontName)) {}

  // Labels have no file, so reloading changes nothing and Source stays empty.
  void ReloadSource() override {}
  const std::string& Source() const override { return TCustomFrameList::Source(); }

  bool Tick(int32_t t) override {
    if (t < startTime_ || t >= EndTime()) {
      if (!film_.IsMotion) RemoveObject();
      return false;
    }
    TKestObject* o = film_.Control;
    if (!film_.IsMotion) {
      const bool fresh = !object_.Resolve();
      o = EnsureObject<TKestObject>(LT_LABEL);
      // A label made this tick is parented at once to the cinema or to the owner's active screen
      // (the other one with OtherScreen). The FilmParent call below then sets the parent on every
      // tick.
      if (o && fresh)
        if (TKestControl* c = AsControl(o); c && film_.Owner()) {
          const int32_t a = film_.Owner()->ActiveIndex();
          c->SetParent(film_.Cinema ? film_.Cinema : film_.Owner()->Screen(v_.OtherScreen ? 1 - a : a));
        }
    }
    if (!o) return true;
    const int32_t tau = t - startTime_;
    const TPlacement p = Place(tau);
    TKestControl* c = AsControl(o);
    if (c && !film_.IsMotion) c->SetParent(FilmParent());
    o->SetProp(PR_FONTNAME, font_);
    PutInt(*o, PR_FONTHEIGHT, v_.FontHeight);
    PutInt(*o, PR_LINESPACE, v_.LineSpace);
    PutInt(*o, PR_FONTCOLOR, v_.FontColor);
    PutInt(*o, PR_FONTSTYLE, v_.FontStyle);
    PutInt(*o, PR_ANTIALIAS, v_.Antialias);
    PutInt(*o, PR_HALIGN, v_.HAlign);
    PutInt(*o, PR_FLIPH, v_.FlipH);
    PutInt(*o, PR_FLIPV, v_.FlipV);
    o->SetProp(PR_TEXT, text_);
    if (film_.IsMotion) o->SetPriority(Sat(int64_t(film_.BasePriority) + v_.Priority));
    else o->SetPriority(v_.Priority);
    if (c) {
      if (film_.IsMotion) {
        c->SetMotionX(p.X);
        c->SetMotionY(p.Y);
      } else {
        c->SetLeft(p.X);
        c->SetTop(p.Y);
      }
      // Labels have no frame offset, so the anchor itself is the offset.
      c->SetOffsetX(v_.Anchor.X);
      c->SetOffsetY(v_.Anchor.Y);
    }
    PutInt(*o, PR_ALPHA, p.Alpha);
    PutInt(*o, PR_ANGLE, p.Angle);
    PutInt(*o, PR_ZOOMX, p.ZoomX);
    PutInt(*o, PR_ZOOMY, p.ZoomY);
    PutClip(*o, p.Clip);
    return true;
  }

 private:
  // Kept as property values so that a tick copies no text.
  TPropValue text_, font_;
};

class TBoxFrameList : public TCustomFrameList {
 public:
  using TCustomFrameList::TCustomFrameList;

  bool Tick(int32_t t) override {
    if (t < startTime_ || t >= EndTime()) {
      if (!film_.IsMotion) RemoveObject();
      return false;
    }
    TKestObject* o = film_.IsMotion ? static_cast<TKestObject*>(film_.Control) : EnsureObject<TKestBox>(LT_BOX);
    if (!o) return true;
    const int32_t tau = t - startTime_;
    TMotionPoint s, e;
    StartEndPositions(s, e);
    // Boxes interpolate position and the right and bottom edges as tiles do; width and height are
    // recovered from the edges.
    const int32_t x = Ip(v_.EaseX, s.X, e.X, tau), y = Ip(v_.EaseY, s.Y, e.Y, tau);
    const int32_t right = Ip(v_.EaseX, Sat(int64_t(v_.StartWidth) + s.X - 1), Sat(int64_t(v_.EndWidth) + e.X - 1), tau);
    const int32_t bottom =
        Ip(v_.EaseY, Sat(int64_t(v_.StartHeight) + s.Y - 1), Sat(int64_t(v_.EndHeight) + e.Y - 1), tau);
    const int32_t w = Sat(int64_t(right) - x + 1), h = Sat(int64_t(bottom) - y + 1);
    TKestControl* c = AsControl(o);
    if (film_.IsMotion) {
      if (c) {
        c->SetMotionX(x);
        c->SetMotionY(y);
        c->SetWidth(w);
        c->SetHeight(h);
      }
      o->SetPriority(Sat(int64_t(film_.BasePriority) + v_.Priority));
    } else {
      if (c) {
        c->SetParent(FilmParent());
        c->SetBounds(x, y, w, h);
      }
      o->SetPriority(v_.Priority);
    }
    const int32_t n = Span();
    PutInt(*o, PR_ALPHA, TrackAlpha(v_.StartAlpha, v_.EndAlpha, n, tau));
    if (c) c->SetColor(TrackColor(v_.StartColor, v_.EndColor, n, tau));
    // Equal ends skip the interpolation. Otherwise the border width moves with ease 0 over tau
    // rather than over Span.
    PutInt(*o, PR_BORDERWIDTH, v_.StartBorderWidth == v_.EndBorderWidth
                                   ? v_.StartBorderWidth
                                   : Ip(0, v_.StartBorderWidth, v_.EndBorderWidth, tau));
    PutInt(*o, PR_BORDERCOLOR, TrackColor(v_.StartBorderColor, v_.EndBorderColor, n, tau));
    PutInt(*o, PR_BLURSPAN, TrackTrail(v_.StartTrailSpan, v_.EndTrailSpan, n, tau));
    PutInt(*o, PR_BLURDELAY, TrackTrail(v_.StartTrailDelay, v_.EndTrailDelay, n, tau));
    PutClip(*o, TrackClip(v_.EaseClipX, v_.EaseClipY, v_.ClipStartOrigin, v_.ClipStartSize, v_.ClipEndOrigin,
                          v_.ClipEndSize, n, tau));
    return true;
  }
};

// A screen transition: it makes nothing; the film runs it on the owner's screens.
class TWipeFrameList : public TCustomFrameList {
 public:
  using TCustomFrameList::TCustomFrameList;
  // True while the wipe covers t; the film, not the track, acts on it.
  bool Tick(int32_t t) override { return t >= startTime_ && t < EndTime(); }
  const std::string& ParamFile() const { return paramFile_; }
  void SetParamFile(std::string name) { paramFile_ = std::move(name); }

 private:
  std::string paramFile_;
};

// A sound: one sound object serves a chain of sound tracks; the first track of the chain
// makes it (in the film's sound list) and holds it.
class TSoundFrameList : public TCustomFrameList {
 public:
  using TCustomFrameList::TCustomFrameList;

  const std::string& Source() const override { return resolved_; }
  void SetResolved(std::string name) { resolved_ = std::move(name); }
  // The first track of the chain of sound tracks this one ends (itself when it continues
  // no sound track).
  TSoundFrameList* Head() const { return head_; }
  void SetHead(TSoundFrameList* head) { head_ = head; }

  // The sound of the chain, made when there is none.
  TKestObject* EnsureSound() {
    // Only the head holds the sound; every other track forwards to it.
    if (head_ != this) {
      RemoveObject();  // a sound of its own from before it continued another goes
      return head_->EnsureSound();
    }
    if (TKestObject* s = object_.Resolve()) return s;
    TKestBaseList* list = film_.SoundOwner();
    TKestObject* s = list ? list->CreateByKind(LT_SOUND) : nullptr;
    if (!s) {
      film_.Note("motion tracks of kind sound cannot be played in this player");
      return nullptr;
    }
    s->SetName(list->UniqueName(film_.ObjectPrefix()));
    object_ = s->Ref();
    s->SetProp(PR_SOURCE, TPropValue::OfStr(resolved_));
    // Scaled multiplies by the master volume in thousandths, so volume 800 at master 500 gives
    // 400.
    PutInt(*s, PR_VOLUME, Scaled(v_.StartVolume, film_.MasterVolume));
    // It loops when it is shorter than the track, or when the track runs through the
    // film's loop point.
    const int64_t trackMs = MsOfFilmTicksTrunc(v_.Length);
    const int64_t end = EndTime(), filmEnd = film_.EndTime(), loop = film_.LoopStart;
    // For example, a track from tick 0 to 600 in a film ending at 600 with LoopStart 120 repeats
    // even when the sound is long enough. A LoopStart of 0 never counts.
    const bool repeat = s->IntProp(PR_COUNT) < trackMs ||
                        (end >= filmEnd && loop >= startTime_ && loop < end && loop < filmEnd - 1 && loop > 0);
    PutInt(*s, PR_REPEAT, repeat);
    PutInt(*s, PR_BALANCE, v_.StartBalance);
    // The sound is made paused and in play state 0; Tick starts it.
    PutInt(*s, PR_PAUSED, 1);
    s->SetPlayState(0);
    return s;
  }

  bool Tick(int32_t t) override {
    // Runs on every tick, whether or not the tick is inside the track's time.
    TKestObject* s = EnsureSound();
    // When time goes back (a loop or a restart), the head's sound is paused, so the next tick in
    // range replays it rather than letting it run on.
    if (t < lastTick_ && film_.SoundOn() && head_ == this && s) PutInt(*s, PR_PAUSED, 1);
    lastTick_ = t;
    // The track stops one tick before the film's end, even when its own end is later.
    const int64_t hi = std::min<int64_t>(EndTime(), int64_t(film_.EndTime()) - 1);
    if (t >= startTime_ && t < hi) {
      if (!s) return true;
      const int32_t tau = t - startTime_;
      PutInt(*s, PR_VOLUME, Scaled(Ip(v_.EaseVolume, v_.StartVolume, v_.EndVolume, tau), film_.MasterVolume));
      PutInt(*s, PR_BALANCE, Ip(v_.EaseBalance, v_.StartBalance, v_.EndBalance, tau));
      if (!film_.SoundOn()) {
        PutInt(*s, PR_PAUSED, 1);
        return true;
      }
      // While the sound is playing and its media state is not 2, only drift is corrected.
      // Otherwise (paused, or state 2) Replay restarts it.
      if (!s->BoolProp(PR_PAUSED) && s->MediaState() != 2) {
        // Where the sound should be; moved only when it is 3 s or more away.
        const int64_t p = (int64_t(t) - head_->StartTime()) * 1000 / 60;
        // Ticks become milliseconds at 60 per second, counted from the head's start. 120 ticks
        // after it gives 2000 ms; a sound at 4500 ms would be moved there, one at 3500 ms would
        // not.
        const int64_t at = s->IntProp(PR_INDEX);
        if (at - p >= 3000 || p - at >= 3000) PutInt(*s, PR_INDEX, Sat(p));
        return true;
      }
      s->Replay();
      return true;
    }
    // Past the track, a continued sound is left to the successor.
    if (!s || successor_) return false;
    // Before this track but after the head's start, an earlier track of the chain owns playback,
    // so the sound is not paused.
    if (t >= head_->StartTime() && t < hi) return false;
    PutInt(*s, PR_PAUSED, 1);
    return false;
  }

  void SetPaused(bool paused) override {
    // Every track records the state, but only the head pauses or resumes the shared sound.
    paused_ = paused;
    if (head_ != this) return;
    if (TKestObject* s = object_.Resolve()) PutInt(*s, PR_PAUSED, paused);
  }

  void PauseSound() {
    if (TKestObject* s = object_.Resolve()) PutInt(*s, PR_PAUSED, 1);
  }

 private:
  std::string resolved_;
  TSoundFrameList* head_ = this;
  int32_t lastTick_ = INT32_MIN;
  bool paused_ = false;
};

// A particle emitter or a fire: one object serves a chain of tracks of the kind; the first
// track of the chain makes it and holds it.
class TEffectFrameList : public TCustomFrameList {
 public:
  using TCustomFrameList::TCustomFrameList;
  const std::string& Source() const override { return resolved_; }
  void SetResolved(std::string name) { resolved_ = std::move(name); }

  bool Tick(int32_t t) override {
    TEffectFrameList* head = Head();
    if (t < startTime_ || t >= EndTime()) {
      // A motion never removes the control, and a track with a successor leaves the shared object
      // to it.
      if (film_.IsMotion || successor_) return false;
      // Within the chain, from the head's start to this track's end, another track of the chain is
      // current.
      if (t >= head->startTime_ && t < EndTime()) return false;
      head->RemoveObject();
      return false;
    }
    TKestObject* o = film_.IsMotion ? static_cast<TKestObject*>(film_.Control) : head->Shared(Kind());
    // Effect objects belong to the head, so every track of the chain drives the same one.
    if (!o) return true;
    if (Kind() == TK_PARTICLE) TickParticle(*o, t - startTime_);
    else TickFire(*o, t - startTime_);
    return true;
  }

 private:
  // The first track of the chain of this kind that this track ends.
  TEffectFrameList* Head() {
    // Walks back only while the predecessor has the same kind, so a fire after a particle starts a
    // chain of its own.
    TEffectFrameList* h = this;
    while (h->predecessor_ && h->predecessor_->Kind() == Kind()) h = static_cast<TEffectFrameList*>(h->predecessor_);
    return h;
  }
  TKestObject* Shared(int32_t kind) { return EnsureObject<TKestObject>(kind == TK_PARTICLE ? LT_PARTICLE : LT_FIRE); }

  void TickParticle(TKestObject& o, int32_t tau) {
    TMotionPoint s, e;
    StartEndPositions(s, e);
    const int32_t x = Ip(v_.EaseX, s.X, e.X, tau), y = Ip(v_.EaseY, s.Y, e.Y, tau);
    const int32_t right = Ip(v_.EaseX, Sat(int64_t(v_.StartWidth) + s.X - 1), Sat(int64_t(v_.EndWidth) + e.X - 1), tau);
    const int32_t bottom =
        Ip(v_.EaseY, Sat(int64_t(v_.StartHeight) + s.Y - 1), Sat(int64_t(v_.EndHeight) + e.Y - 1), tau);
    const int32_t w = Sat(int64_t(right) - x + 1), h = Sat(int64_t(bottom) - y + 1);
    const int32_t n = Span();
    const int32_t alpha = TrackAlpha(v_.StartAlpha, v_.EndAlpha, n, tau);
    const TTrackClip clip = TrackClip(v_.EaseClipX, v_.EaseClipY, v_.ClipStartOrigin, v_.ClipStartSize,
                                      v_.ClipEndOrigin, v_.ClipEndSize, n, tau);
    TKestControl* c = AsControl(&o);
    if (film_.IsMotion) {
      if (c) {
        c->SetMotionX(x);
        c->SetMotionY(y);
        c->SetWidth(w);
        c->SetHeight(h);
      }
      o.SetPriority(Sat(int64_t(film_.BasePriority) + v_.Priority));
      PutInt(o, PR_ALPHA, alpha);
      PutClip(o, clip);
      return;
    }
    if (c) {
      c->SetParent(FilmParent());
      c->SetBounds(x, y, w, h);
    }
    o.SetPriority(v_.Priority);
    PutInt(o, PR_ALPHA, alpha);
    o.SetProp(PR_SOURCE, TPropValue::OfStr(resolved_));
    // Objects that are not particles keep only bounds, priority, alpha, source and clip.
    if (auto* p = dynamic_cast<TKestParticle*>(&o)) {
      p->SetEmitting(v_.Emitting != 0);
      PutInt(o, PR_INDEX, v_.Index);
      o.SetProp(PR_PARAM1, TPropValue::OfFloat(InterpolateFloat(0, v_.StartMotion1, v_.EndMotion1, n, tau)));
      o.SetProp(PR_PARAM2, TPropValue::OfFloat(InterpolateFloat(0, v_.StartMotion2, v_.EndMotion2, n, tau)));
      o.SetProp(PR_PARAM3, TPropValue::OfFloat(InterpolateFloat(0, v_.StartMotion3, v_.EndMotion3, n, tau)));
      // The base is the interval less half the range: interval 100 and range 40 give base 80 and
      // range 40.
      const int32_t interval = Ip(0, v_.StartInterval, v_.EndInterval, tau);
      const int32_t range = Ip(0, v_.StartIntervalRange, v_.EndIntervalRange, tau);
      TKestParticleParam q;
      q.IntervalBase = Sat(int64_t(interval) - range / 2);
      q.IntervalRange = range;
      q.XBase = Ip(v_.EaseEmitterX, v_.StartEmitterX, v_.EndEmitterX, tau);
      q.YBase = Ip(v_.EaseEmitterY, v_.StartEmitterY, v_.EndEmitterY, tau);
      q.XRange = Ip(0, v_.StartRangeX, v_.EndRangeX, tau);
      q.YRange = Ip(0, v_.StartRangeY, v_.EndRangeY, tau);
      p->SetParam(&q);
    }
    PutClip(o, clip);
  }

  void TickFire(TKestObject& o, int32_t tau) {
    TMotionPoint s, e;
    StartEndPositions(s, e);
    const int32_t x = Ip(v_.EaseX, s.X, e.X, tau), y = Ip(v_.EaseY, s.Y, e.Y, tau);
    // Fire sizes are interpolated directly, not through right and bottom edges.
    const int32_t w = Ip(v_.EaseX, v_.StartWidth, v_.EndWidth, tau);
    const int32_t h = Ip(v_.EaseY, v_.StartHeight, v_.EndHeight, tau);
    const int32_t zx = Ip(v_.EaseZoomX, ZoomUnits(v_.StartZoomX), ZoomUnits(v_.EndZoomX), tau);
    const int32_t zy = Ip(v_.EaseZoomY, ZoomUnits(v_.StartZoomY), ZoomUnits(v_.EndZoomY), tau);
    const TTrackClip clip = TrackClip(v_.EaseClipX, v_.EaseClipY, v_.ClipStartOrigin, v_.ClipStartSize,
                                      v_.ClipEndOrigin, v_.ClipEndSize, Span(), tau);
    TKestControl* c = AsControl(&o);
    if (film_.IsMotion) {
      o.SetPriority(Sat(int64_t(film_.BasePriority) + v_.Priority));
      if (c) {
        c->SetMotionX(x);
        c->SetMotionY(y);
      }
    } else {
      if (c) c->SetParent(FilmParent());
      o.SetPriority(v_.Priority);
      PutInt(o, PR_LEFT, x);
      PutInt(o, PR_TOP, y);
    }
    PutInt(o, PR_ORIGWIDTH, w);
    PutInt(o, PR_ORIGHEIGHT, h);
    PutInt(o, PR_ZOOMX, zx);
    PutInt(o, PR_ZOOMY, zy);
    PutInt(o, PR_POWER, v_.Power);
    PutClip(o, clip);
  }

  std::string resolved_;
};

std::unique_ptr<TCustomFrameList> MakeTrack(TFilmManager& film, const TTrackRecord& v) {
  // Kinds not named here, particle and fire among them, get an effect list.
  switch (v.Kind()) {
    case TK_IMAGE: return std::make_unique<TImageFrameList>(film, v);
    case TK_TILE: return std::make_unique<TTileFrameList>(film, v);
    case TK_LABEL: return std::make_unique<TLabelFrameList>(film, v);
    case TK_BOX: return std::make_unique<TBoxFrameList>(film, v);
    case TK_WIPE: return std::make_unique<TWipeFrameList>(film, v);
    case TK_SOUND: return std::make_unique<TSoundFrameList>(film, v);
    default: return std::make_unique<TEffectFrameList>(film, v);
  }
}

// --- what a continuing track takes over --------------------------------------------------------

enum TGroup : uint32_t {
  G_POS = 1u << 0,
  G_ANGLE = 1u << 1,
  G_ZOOM = 1u << 2,
  G_ALPHA = 1u << 3,
  G_CLIP = 1u << 4,
  G_TRAIL = 1u << 5,
  G_SIZE = 1u << 6,
  G_SCROLL = 1u << 7,
  G_COLOR = 1u << 8,
  G_EMIT = 1u << 9,
  G_SOUND = 1u << 10,
};

// The interpolated properties each kind holds.
uint32_t GroupsOf(int32_t kind) {
  // Kinds not listed carry no group, so TakeOver changes nothing for them and gives tracks after
  // them only neutral start values.
  switch (kind) {
    case TK_IMAGE:
    case TK_LABEL: return G_POS | G_ANGLE | G_ZOOM | G_ALPHA | G_CLIP | G_TRAIL;
    case TK_TILE: return G_POS | G_ANGLE | G_ZOOM | G_ALPHA | G_CLIP | G_TRAIL | G_SIZE | G_SCROLL;
    case TK_BOX: return G_POS | G_ALPHA | G_CLIP | G_TRAIL | G_SIZE | G_COLOR;
    case TK_PARTICLE: return G_POS | G_ALPHA | G_CLIP | G_SIZE | G_EMIT;
    case TK_FIRE: return G_POS | G_ZOOM | G_CLIP | G_SIZE;
    case TK_SOUND: return G_SOUND;
    default: return 0;
  }
}

// Every start value of a continued property becomes the predecessor's end value (the
// neutral value when the predecessor's kind has no such property: 0, or 1.0 for zooms).
void TakeOver(TTrackRecord& t, const TTrackRecord& p) {
  // For example, a box after an image takes the image's end position, alpha, clip and trails, but
  // starts its size and colors at 0. An image after a sound starts at zoom 1.0 and alpha 0.
  const uint32_t mine = GroupsOf(t.Kind()), theirs = GroupsOf(p.Kind());
  auto has = [&](uint32_t g) { return (theirs & g) != 0; };
  if (mine & G_POS) t.StartPos = has(G_POS) ? p.EndPos : TMotionPoint{};
  if (mine & G_ANGLE) t.StartAngle = has(G_ANGLE) ? p.EndAngle : 0;
  if (mine & G_ZOOM) {
    t.StartZoomX = has(G_ZOOM) ? p.EndZoomX : 1.0;
    t.StartZoomY = has(G_ZOOM) ? p.EndZoomY : 1.0;
  }
  if (mine & G_ALPHA) t.StartAlpha = has(G_ALPHA) ? p.EndAlpha : 0;
  if (mine & G_CLIP) {
    t.ClipStartOrigin = has(G_CLIP) ? p.ClipEndOrigin : TMotionPoint{};
    t.ClipStartSize = has(G_CLIP) ? p.ClipEndSize : TMotionPoint{};
  }
  if (mine & G_TRAIL) {
    t.StartTrailSpan = has(G_TRAIL) ? p.EndTrailSpan : 0;
    t.StartTrailDelay = has(G_TRAIL) ? p.EndTrailDelay : 0;
  }
  if (mine & G_SIZE) {
    t.StartWidth = has(G_SIZE) ? p.EndWidth : 0;
    t.StartHeight = has(G_SIZE) ? p.EndHeight : 0;
  }
  if (mine & G_SCROLL) {
    t.StartScrollX = has(G_SCROLL) ? p.EndScrollX : 0;
    t.StartScrollY = has(G_SCROLL) ? p.EndScrollY : 0;
  }
  if (mine & G_COLOR) {
    t.StartColor = has(G_COLOR) ? p.EndColor : 0;
    t.StartBorderWidth = has(G_COLOR) ? p.EndBorderWidth : 0;
    t.StartBorderColor = has(G_COLOR) ? p.EndBorderColor : 0;
  }
  if (mine & G_EMIT) {
    const bool h = has(G_EMIT);
    t.StartInterval = h ? p.EndInterval : 0;
    t.StartIntervalRange = h ? p.EndIntervalRange : 0;
    t.StartEmitterX = h ? p.EndEmitterX : 0;
    t.StartEmitterY = h ? p.EndEmitterY : 0;
    t.StartRangeX = h ? p.EndRangeX : 0;
    t.StartRangeY = h ? p.EndRangeY : 0;
    t.StartMotion1 = h ? p.EndMotion1 : 0;
    t.StartMotion2 = h ? p.EndMotion2 : 0;
    t.StartMotion3 = h ? p.EndMotion3 : 0;
  }
  if (mine & G_SOUND) {
    t.StartVolume = has(G_SOUND) ? p.EndVolume : 0;
    t.StartBalance = has(G_SOUND) ? p.EndBalance : 0;
  }
}

// A transition's parameter file: absolute when it begins with "\" or has ":" second, else
// the motion file's folder in front. An empty name stays empty (the folder alone names no
// picture).
std::string ParamFileName(const std::string& name, const std::string& folder) {
  if (name.empty()) return name;
  // Names such as "C:x.bmp", or ones starting with a backslash, are kept as given. "x.bmp" becomes
  // folder + "x.bmp" by plain concatenation.
  if (name[0] == '\\' || (name.size() >= 2 && name[1] == ':')) return name;
  return folder + name;
}

}  // namespace

// --- the film --------------------------------------------------------------------------------

TFilmManager::TFilmManager(TKestBaseList* owner) : owner_(owner) {}

TFilmManager::~TFilmManager() { Clear(); }

void TFilmManager::Clear() {
  // Later tracks first: a track's object may be the chain's of an earlier one.
  while (!tracks_.empty()) {
    tracks_.back()->RemoveObject();
    tracks_.pop_back();
  }
  wipeEnds_.clear();
  // Only the file-dependent state is reset; IsMotion, Cinema, fileName_ and the pause and sound
  // flags stay.
  OriginFlag = 0;
  OriginOffset = TMotionPoint{};
  LoopStart = 0;
  endTime_ = 0;
  currentTransition_ = nullptr;
}

void TFilmManager::Note(const std::string& text) const {
  if (owner_) owner_->NoteOnce(text);
}

std::string TFilmManager::ObjectPrefix() const {
  // Starts with kSystemNameByte, then, for a cinema, adds its name and the byte again, so names
  // made by different cinemas do not share a prefix.
  std::string p(1, kSystemNameByte);
  if (Cinema) {
    p += Cinema->Name();
    p += kSystemNameByte;
  }
  return p;
}

void TFilmManager::LoadFromFile(const std::string& name) {
  // Without a file manager the file counts as not found; errors from ReadFile pass through.
  TVrFileManager* files = owner_ ? owner_->Files() : nullptr;
  if (!files) throw EVrFileNotFound(name);
  TMemoryStream m;
  files->ReadFile(m, name);
  std::vector<uint8_t> bytes = m.TakeBytes();
  LoadFromBytes(bytes, name);
}

void TFilmManager::LoadFromBytes(const std::vector<uint8_t>& bytes, const std::string& name) {
  // The film is cleared first, so bytes that are not a motion file leave an empty film, with
  // fileName_ already set.
  Clear();
  fileName_ = name;
  TMotionFile f;
  const TMotionReadResult r = ReadMotionFile(bytes, f);
  if (!r.IsMotion) return;
  if (!r.Damage.empty()) Note(name + ": " + r.Damage);
  FilmWidth = f.FilmWidth;
  FilmHeight = f.FilmHeight;
  BackgroundColor = f.BackgroundColor;
  OriginFlag = f.OriginFlag;
  OriginOffset = f.OriginOffset;
  LoopStart = PlayLoopStart(f);
  Link(f.Tracks, f.Version);
}

void TFilmManager::Link(const std::vector<TTrackRecord>& stored, int32_t version) {
  // The stages depend on their order: tracks, checked predecessor links, successor links, file
  // names, sound heads, then ReloadSource (which needs the names), TakeOver, start times (which
  // need the lengths ReloadSource may set) and finally the film's end.
  const size_t n = stored.size();
  const std::string folder = FolderOf(fileName_);
  tracks_.reserve(n);
  // Each stored record goes through PlayValues with the file's version before MakeTrack picks the
  // kind.
  for (const TTrackRecord& s : stored) tracks_.push_back(MakeTrack(*this, PlayValues(s, version)));
  // Predecessors: an index outside the tracks is none; a link that would close a cycle
  // (the first found walking back from each track in file order) is dropped.
  std::vector<int64_t> pred(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t p = stored[i].Predecessor;
    if (p >= 0 && size_t(p) < n) pred[i] = p;
  }
  std::vector<uint8_t> state(n, 0);  // 0 not seen, 1 on the walk, 2 done
  std::vector<size_t> walk;
  for (size_t i = 0; i < n; ++i) {
    walk.clear();
    int64_t j = int64_t(i);
    while (j >= 0 && state[size_t(j)] == 0) {
      state[size_t(j)] = 1;
      walk.push_back(size_t(j));
      j = pred[size_t(j)];
    }
    // A walk that reaches a track of its own walk has found a cycle. For example, 0 to 1, 1 to 2
    // and 2 to 0, walked from 0, meets 0 again, and the link from 2 is dropped.
    if (j >= 0 && state[size_t(j)] == 1) pred[walk.back()] = -1;
    for (size_t k : walk) state[k] = 2;
  }
  for (size_t i = 0; i < n; ++i) {
    if (pred[i] < 0) continue;
    TCustomFrameList* p = tracks_[size_t(pred[i])].get();
    tracks_[i]->predecessor_ = p;
    // A track continued by several tracks keeps the first of them, in file order, as its
    // successor.
    if (!p->successor_) p->successor_ = tracks_[i].get();
  }
  // Files, relative to the motion file's folder; a sound that continues another plays its
  // predecessor's file. Pictures are loaded (an image keeps its length, or takes the
  // animation's when it has none).
  for (size_t i = 0; i < n; ++i) {
    TCustomFrameList* t = tracks_[i].get();
    const std::string& file = t->v_.File;
    switch (t->Kind()) {
      case TK_IMAGE:
      case TK_TILE: static_cast<TImageFrameList*>(t)->SetResolved(ResolvePath(file, folder)); break;
      case TK_PARTICLE:
      case TK_FIRE: static_cast<TEffectFrameList*>(t)->SetResolved(ResolvePath(file, folder)); break;
      case TK_WIPE: static_cast<TWipeFrameList*>(t)->SetParamFile(ParamFileName(file, folder)); break;
      case TK_SOUND: static_cast<TSoundFrameList*>(t)->SetResolved(ResolvePath(file, folder)); break;
      default: break;
    }
  }
  // Sound chains: a sound track that continues another sound track plays the sound of the
  // chain's first sound track (its head), and that sound's file. Each walk stops at a track
  // already settled, so every link is walked once.
  std::vector<uint8_t> settled(n, 0);
  std::vector<size_t> chain;
  for (size_t i = 0; i < n; ++i) {
    if (tracks_[i]->Kind() != TK_SOUND || settled[i]) continue;
    chain.clear();
    size_t j = i;
    // Walks back over sound tracks whose predecessor is also a sound, stopping at a settled track
    // or at a head.
    while (!settled[j] && tracks_[j]->Kind() == TK_SOUND && pred[j] >= 0 &&
           tracks_[size_t(pred[j])]->Kind() == TK_SOUND) {
      chain.push_back(j);
      j = size_t(pred[j]);
    }
    auto* head = static_cast<TSoundFrameList*>(tracks_[j].get());
    if (!settled[j]) {
      // A head: it continues no sound track. Continuing another kind, it plays that
      // track's file.
      if (pred[j] >= 0) head->SetResolved(tracks_[size_t(pred[j])]->Source());
      settled[j] = 1;
    } else {
      // The walk stopped at a settled track, so that track's head, which is already set, serves
      // this chain too.
      head = head->Head();
    }
    for (size_t k : chain) {
      auto* c = static_cast<TSoundFrameList*>(tracks_[k].get());
      c->SetHead(head);
      // Every chain member takes the head's file, whatever its own File said.
      c->SetResolved(head->Source());
      settled[k] = 1;
    }
  }
  // Pictures load only after every name is final, and a track's Length may change here.
  for (auto& t : tracks_) t->ReloadSource();
  // Continued properties start where the predecessor ends.
  for (auto& t : tracks_)
    if (t->predecessor_) TakeOver(t->v_, t->predecessor_->v_);
  // Start times along the chains (each track settled once).
  std::vector<uint8_t> timed(n, 0);
  // Roots start at their stored Start, and the others at their predecessor's EndTime. For example,
  // if A starts at 10 with length 30, B continues A with length 20, and C continues B, then B
  // starts at 40 and C at 60.
  std::vector<size_t> up;
  for (size_t i = 0; i < n; ++i) {
    up.clear();
    size_t j = i;
    while (!timed[j] && pred[j] >= 0) {
      up.push_back(j);
      j = size_t(pred[j]);
    }
    if (!timed[j]) {
      tracks_[j]->startTime_ = tracks_[j]->v_.Start;
      timed[j] = 1;
    }
    // Runs back down the collected walk, so each predecessor is timed before its successor.
    for (size_t k = up.size(); k-- > 0;) {
      const TCustomFrameList* p = tracks_[size_t(pred[up[k]])].get();
      tracks_[up[k]]->startTime_ = p->EndTime();
      timed[up[k]] = 1;
    }
  }
  // An empty film ends at 0.
  int64_t end = n ? INT64_MIN : 0;
  for (auto& t : tracks_) {
    end = std::max<int64_t>(end, t->EndTime());
    // The tick on which the wipe's last frame shows.
    if (t->Kind() == TK_WIPE) wipeEnds_.push_back(Sat(int64_t(t->StartTime()) + t->Length() - 1));
  }
  std::sort(wipeEnds_.begin(), wipeEnds_.end());
  endTime_ = Sat(end);
}

void TFilmManager::Start() {
  if (!IsMotion && !Cinema && owner_) {
    owner_->SetWidth(FilmWidth);
    owner_->SetHeight(FilmHeight);
    owner_->SetColor(BackgroundColor);
  }
  for (auto& t : tracks_)
    if (t->Kind() == TK_SOUND) static_cast<TSoundFrameList*>(t.get())->EnsureSound();
}

int32_t TFilmManager::ScreenParity(int32_t t) const {
  // Counts the wipe ends at or before t. Ends {29, 89} give 0 at t 28, 1 at t 29 (screen 1) and 2
  // at t 90 (screen 0).
  const size_t ended = size_t(std::upper_bound(wipeEnds_.begin(), wipeEnds_.end(), t) - wipeEnds_.begin());
  return int32_t(ended & 1);
}

void TFilmManager::Tick(int32_t t) {
  // Every track ticks first. Then a film that owns its screens (no motion, no cinema) picks the
  // active screen and the transition.
  for (auto& track : tracks_) track->Tick(t);
  if (!IsMotion && !Cinema && owner_) {
    // The transition covering t (the last of several), and the screen the others have
    // reached.
    TCustomFrameList* w = nullptr;
    int32_t parity = 0;
    for (auto& track : tracks_) {
      if (track->Kind() != TK_WIPE) continue;
      const int64_t s = track->StartTime(), e = int64_t(s) + track->Length();
      // A later covering wipe replaces an earlier one, and each wipe already past flips the
      // parity.
      if (t >= s && t < e) w = track.get();
      else if (t >= e - 1) parity ^= 1;
    }
    if (w) {
      const TTrackRecord& v = w->Values();
      // The restart flag is set when the covering wipe differs from the one on the last tick, and
      // the elapsed time within the wipe is t minus its start.
      TCustomWipe* tr = owner_->SetActiveScreen(parity, v.WipeKind, v.Reverse, w != currentTransition_,
                                                Sat(int64_t(t) - w->StartTime()), v.Length);
      if (tr) {
        tr->SetParam(0, v.P0);
        tr->SetParam(1, v.P1);
        const std::string& file = static_cast<TWipeFrameList*>(w)->ParamFile();
        if (tr->ParamFile != file) tr->SetParamFile(file);
        tr->Setup();
      }
    } else {
      // With no wipe, the switch to the parity screen is plain, flagged when a transition was
      // running.
      owner_->SetActiveScreen(parity, 0, 0, currentTransition_ != nullptr, 0, 0);
    }
    // The priorities the tracks wrote take effect through this sort.
    owner_->ActiveScreen()->SortChildren();
    currentTransition_ = w;
  }
  // TKestMotion compares against this to skip ticks that would change nothing.
  lastTime_ = t;
}

bool TFilmManager::HasScreenTracks() const {
  for (auto& t : tracks_)
    if (t->Kind() == TK_WIPE || t->Values().OtherScreen) return true;
  return false;
}

TCustomFrameList* TFilmManager::FirstTrackAtZero() const {
  // Returns the first such track in file order, or null when none starts at 0.
  for (auto& t : tracks_)
    if (t->StartTime() == 0) return t.get();
  return nullptr;
}

void TFilmManager::SetPaused(bool paused) {
  // Only a change reaches the tracks.
  if (paused == paused_) return;
  paused_ = paused;
  for (auto& t : tracks_) t->SetPaused(paused);
}

void TFilmManager::SetSoundOn(bool on) {
  soundOn_ = on;
  // Turning sound off pauses every sound at once. Turning it on leaves them to the next tick,
  // which replays paused ones.
  if (on) return;
  for (auto& t : tracks_)
    if (t->Kind() == TK_SOUND) static_cast<TSoundFrameList*>(t.get())->PauseSound();
}

// --- the motion of a control -----------------------------------------------------------------

TKestMotion::TKestMotion(TKestControl& control) : control_(control), film_(control.Owner()) {
  // The film plays into this control and builds its objects in the control's owner.
  film_.IsMotion = true;
  film_.Control = &control;
}

TKestMotion::~TKestMotion() = default;

void TKestMotion::Restart() {
  // A countdown_ of 2 makes the next Update take the origin and show tick 0 unconditionally. Time
  // starts running only on the third Update, so the first two both show tick 0.
  elapsed_ = 0;
  countdown_ = 2;
  finished_ = false;
}

bool TKestMotion::Update() {
  TKestControl& c = control_;
  bool moved = false;
  // After start-up, if others move the control under OriginFlag, the film's origin moves with it,
  // and a finished motion is woken so the new place is drawn.
  if (countdown_ <= 0 && film_.OriginFlag && (c.Left() != lastLeft_ || c.Top() != lastTop_)) {
    film_.MotionOrigin = TMotionPoint{c.Left(), c.Top()};
    finished_ = false;
    moved = true;
  }
  if (finished_) return false;
  if (countdown_ == 2) {
    film_.MotionOrigin = film_.OriginFlag ? TMotionPoint{c.Left(), c.Top()} : TMotionPoint{};
    // The control's priority is taken once, at the first start: the tracks write priority
    // := base + their own, so taking it again at a restart would add it once more.
    if (!baseTaken_) {
      film_.BasePriority = c.Priority();
      baseTaken_ = true;
    }
    // Remembering the position here keeps the move check above from counting the start as a move.
    lastLeft_ = c.Left();
    lastTop_ = c.Top();
  }
  // The owner's FrameTime is added to the elapsed milliseconds; a paused animation or an ownerless
  // control adds nothing.
  if (countdown_ < 1 && !c.BoolProp(PR_ANIPAUSED) && c.Owner()) elapsed_ += c.Owner()->FrameTime();
  elapsed_ = std::clamp<int64_t>(elapsed_, INT32_MIN, INT32_MAX);
  int64_t frame = FilmTicksOfMs(elapsed_);
  bool ended = false;
  const int32_t count = film_.EndTime();
  if (frame >= count) {
    if (c.BoolProp(PR_REPEAT)) {
      if (count > 0) {
        // For example, with count 120 and LoopStart 30, frame 130 becomes 40, and frame 230 would
        // become 140, so it is held at 119. Elapsed is reset from the frame, so time continues
        // from there.
        frame = frame % count + film_.LoopStart;
        if (frame >= count) frame = count - 1;
      } else {
        frame = 0;
      }
      elapsed_ = MsOfFilmTicks(frame);
    } else {
      // Without repeat, the last tick is held and the end is reported once; later calls return
      // false through finished_.
      frame = int64_t(count) - 1;
      finished_ = true;
      ended = true;
    }
  }
  frame_ = Sat(frame);
  // Ticking only on the first update, on a changed tick or after a move keeps a steady motion from
  // rewriting its control.
  if (countdown_ == 2 || film_.LastTime() != frame_ || moved) film_.Tick(frame_);
  if (countdown_ > 0) --countdown_;
  lastLeft_ = c.Left();
  lastTop_ = c.Top();
  return ended;
}

void TKestMotion::RestoreSurfaces() {
  const int32_t t = film_.LastTime();
  // Repeats the last tick, when it lies inside the film, so every track sets its object again.
  if (t >= 0 && t < film_.EndTime()) film_.Tick(t);
}

void AttachMotionFile(TKestControl& control, const std::string& name,
                      const std::function<void(std::unique_ptr<TControlMotion>)>& attach) {
  // The motion is handed to attach before loading, so if LoadFromFile throws, the control keeps a
  // restarted motion with an empty film.
  auto motion = std::make_unique<TKestMotion>(control);
  TKestMotion* m = motion.get();
  attach(std::move(motion));
  m->Restart();
  m->Film().LoadFromFile(name);
}

void AttachMotionFile(TKestControl& control, const std::string& name) {
  AttachMotionFile(control, name, [&](std::unique_ptr<TControlMotion> m) { control.AttachMotion(std::move(m)); });
}

}  // namespace kest
