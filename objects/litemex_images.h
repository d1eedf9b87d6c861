// The picture kinds: coloured boxes, still pictures, frame animations, scrolling tiles and
// the fading trail copies ("blur") that boxes and pictures leave behind.
//
// Every picture is held by a shared pointer, whether it comes from the image cache (the
// frames of an animation) or belongs to the object (a still picture's own copy): a trail,
// a motion track or a later kind that draws a picture keeps it alive while it draws it,
// so a picture that its object or the cache has let go is never drawn freed.
//
// One alpha value selects how every picture and box is drawn:
//   0 and below   nothing
//   1 ... 254     blended with opacity alpha / 255
//   255           opaque, honouring the key colour or the mask
//   256 ... 511   added with weight alpha - 256
//   512 and above boxes draw nothing, pictures add at full weight
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/dibx.h"
#include "objects/litems.h"

namespace kest {

class TKestParser;
class TZarnCollection;
class TZarnItem;

// --- the alpha convention ------------------------------------------------------------------

enum class TAlphaMode : uint8_t { None, Blend, Opaque, Add };
// Pictures: 512 and above add.
TAlphaMode PictureAlphaMode(int32_t alpha);
// Boxes: 512 and above draw nothing.
TAlphaMode BoxAlphaMode(int32_t alpha);
// The weight of the additive mode: alpha - 256, at most 255.
int32_t AddWeight(int32_t alpha);
// A colour for additive fills: every channel times k / 256, rounded to the nearest (halves
// to even), so white at alpha 300 (k = 44) adds grey 44.
TColorRef ScaleColor(TColorRef color, int32_t k);

// Draws a picture 1:1 at (x, y) (source rectangle srcRect) in the mode of the alpha, with the
// key of the picture or through the mask, mirrored by the flips.
void DrawPictureAt(TCustomDIBX& s, int32_t x, int32_t y, const TRect& srcRect, const TCustomDIBX& picture,
                   const TCustomDIBX* mask, int32_t alpha, bool flipH, bool flipV);
// Stretches the whole picture onto dst in the mode of the alpha.
void StretchPicture(TCustomDIBX& s, const TRect& dst, const TCustomDIBX& picture, const TCustomDIBX* mask,
                    int32_t alpha, bool flipH, bool flipV);
// A copy of a picture with every channel moved by `shift` (added when positive, taken away
// when negative, at most 255 either way). Pixels of the key colour stay the key, and no
// other pixel becomes it.
std::shared_ptr<TDIBX> BrightnessCopy(const TCustomDIBX& picture, int32_t shift);

// A picture turned by DrawRotate: `angle` in 1/256 turn about the pivot (picture
// coordinates) placed at `origin`, scaled by zoomX / 256 and zoomY / 256. The area it may
// cover is the bounding box of its turned corners widened by a pixel on every side, or
// `unturned` when that box lies beyond reach.
TRect TurnedBounds(TKestPoint origin, int32_t pivotX, int32_t pivotY, int32_t w, int32_t h, int32_t zoomX,
                   int32_t zoomY, int32_t angle, const TRect& unturned);
// Whether the point p, turned back about `origin` by -angle (each coordinate taken to the
// nearest integer, halves to even), lies in r; `at` receives the turned point when it does.
bool TurnedPointIn(TKestPoint p, TKestPoint origin, int32_t angle, const TRect& r, TKestPoint* at = nullptr);

// Raises an event of the object (the handler named by property `id`) when a handler is set
// and no identical event of it is still waiting in the owner's queue.
void RaiseEventOnce(TKestObject& object, int32_t id);

// --- frame lists ---------------------------------------------------------------------------

// One frame of a frame list.
struct TKestImageData {
  std::shared_ptr<TDIBX> Picture;
  std::shared_ptr<TDIBX> Mask;             // 8-bit opacity, or none
  TColorRef TransparentColor = CLR_NONE;   // the frame's key as a colour, -1 none
  int32_t DisplayTime = 1;                 // milliseconds, at least 1
  std::vector<TRect> DrawAreas;            // where the picture has pixels; empty: anywhere

  // The picture with a brightness offset: the frame itself for 0, else a copy made once
  // per value and kept.
  std::shared_ptr<TDIBX> PictureAt(int32_t brightness);

 private:
  std::shared_ptr<TDIBX> bright_;
  int32_t brightValue_ = 0;
};

// The frames of one picture file, taken from the image cache and held until cleared. A
// frame list keeps a current index and a remaining time of its own for the kinds that show
// frames without the animation fields of TKestCustomImages (CG labels, sliders, map images).
// A list is its own owner in the cache, so it stays where it was made.
class TKestImageList {
 public:
  TKestImageList() = default;
  ~TKestImageList();
  TKestImageList(const TKestImageList&) = delete;
  TKestImageList& operator=(const TKestImageList&) = delete;

  // Clears the list, takes the file from the cache (with a mask made from the key, or trimmed,
  // when asked), adds one entry per frame and selects index 0 with remaining time = frame 0's
  // display time + 1. Without a cache the list stays empty. A damaged picture raises (and
  // leaves the list empty).
  void LoadFrames(TZarnCollection* cache, const std::string& name, bool mask = false, bool trim = false);
  // The cache of the object's owner list.
  void LoadFrames(const std::string& name, const TKestObject& owner, bool mask = false, bool trim = false);
  // Lets the cached picture go; index -1.
  void Clear();
  // After a display change the cache made new pictures: take them again.
  void Refresh();

  int32_t Count() const { return int32_t(frames_.size()); }
  bool IsEmpty() const { return frames_.empty(); }
  // The frame at i, or nullptr outside.
  TKestImageData* Frame(int32_t i);
  const TKestImageData* Frame(int32_t i) const;
  const std::string& Name() const { return name_; }
  // The picture's size (its first frame's before trimming).
  int32_t Width() const;
  int32_t Height() const;

  int32_t Index() const { return index_; }
  int32_t Remaining() const { return remaining_; }
  // index := i, at most Count - 1; when not negative, remaining := its display time + 1.
  void SelectFrame(int32_t i);
  // Once per update with the frame time: answers whether another frame is now shown.
  bool Animate(int32_t frameTime);

 private:
  std::vector<TKestImageData> frames_;
  TZarnCollection* cache_ = nullptr;
  TZarnItem* item_ = nullptr;
  std::string name_;
  int32_t index_ = -1;
  int32_t remaining_ = 0;
};

// --- boxes ---------------------------------------------------------------------------------

class TKestBox : public TKestControl {
 public:
  explicit TKestBox(TKestBaseList* owner) : TKestControl(owner) {}
  int32_t Kind() const override { return LT_BOX; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  int32_t Alpha() const { return alpha_; }
  void SetAlpha(int32_t a);
  int32_t BorderWidth() const { return borderWidth_; }
  int32_t BorderColor() const { return borderColor_; }
  void SetSource(const std::string& name);

  // The box (border, then the inside) in the mode of its alpha, then the children. The
  // children are drawn whatever the box's alpha: the alpha is the box's own.
  void Draw() override;
  bool Update() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  // The trail generator: every span, a copy when the box moved or changed size.
  void UpdateTrail();
  void RestartTrail();

  int32_t borderWidth_ = 0;
  int32_t borderColor_ = 0;
  int32_t alpha_ = 255;
  std::string source_, onPlayEnd_;
  bool repeat_ = false, autoScrap_ = false, paused_ = false;
  int32_t blurSpan_ = 0, blurDelay_ = 0;
  int32_t trailTimer_ = 0;
  struct TSnap {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0, BorderWidth = 0;
    bool operator==(const TSnap&) const = default;
  } snap_;
  TSnap CurrentSnap() const;
};

// The life of a trail copy: it fades from its start alpha and dies after its life.
struct TTrailLife {
  TObjectRef Source;
  int32_t Elapsed = 0;
  int32_t Life = 0;
  int32_t StartAlpha = 0;
  // Adds the frame time; true when the copy has lived its life. Else `alpha` is the
  // start minus elapsed / life of (start mod 256), to the nearest (halves to even).
  bool Step(int32_t frameTime, int32_t& alpha);
};

// A fading copy of a box. It reads kind 2 (PR_COMPOTYPE) but is never saved: a copy in a save
// would come back as a box that never fades.
class TKestBlurBox : public TKestBox {
 public:
  TKestBlurBox(TKestBaseList* owner, const TKestBox& source);
  int32_t Kind() const override { return LT_NONE; }
  bool NeedsAutoName() const override { return false; }  // named after its source
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool Update() override;
  bool IsBlurTrail() const override { return true; }
  TKestObject* TrailSource() const override { return life_.Source.Resolve(); }
  const TTrailLife& Life() const { return life_; }

 private:
  TTrailLife life_;
};

// --- pictures ------------------------------------------------------------------------------

// Base of every picture object; also the plain picture object a flip's snapshot is.
class TKestCustomImage : public TKestControl {
 public:
  explicit TKestCustomImage(TKestBaseList* owner) : TKestControl(owner) {}

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // The picture drawn and its mask (8-bit opacity); the key is the picture's
  // TransparentColor. Both are shared: whoever else draws them holds them too.
  const std::shared_ptr<TCustomDIBX>& Picture() const { return picture_; }
  const std::shared_ptr<TCustomDIBX>& Mask() const { return mask_; }
  void SetPictureSurface(std::shared_ptr<TCustomDIBX> picture);
  void SetMaskSurface(std::shared_ptr<TCustomDIBX> mask);
  // Where the picture has pixels (1:1 drawing touches only these); empty: anywhere.
  void SetDrawAreas(std::vector<TRect> areas) { drawAreas_ = std::move(areas); }
  const std::vector<TRect>& DrawAreas() const { return drawAreas_; }
  TCustomDIBX* GetSurface() const override { return picture_.get(); }
  // Whether the picture belongs to this object alone (a still picture's own copy) rather
  // than to the cache.
  virtual bool OwnsPicture() const { return false; }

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
  void SetAlpha(int32_t a);
  // Zooms of 0 and below are stored as 1; the size follows at the next update.
  void SetZoomX(int32_t z);
  void SetZoomY(int32_t z);
  void SetAngle(int32_t a);
  void SetFlipH(bool b);
  void SetFlipV(bool b);

  // The screen point of the origin (left/top after the zoom and the parent, without the
  // anchor) and the pivot inside the picture (the anchor, mirrored by the flips).
  struct TImageOrigin {
    TKestPoint Origin;
    int32_t PivotX = 0, PivotY = 0;
  };
  TImageOrigin GetImageOrigin() const;
  // Whether width and height follow the picture and the zoom.
  virtual bool AutoSize() const { return true; }
  // Recomputes the size from the picture and the zoom now (the creation command does it
  // before it places a new picture); nothing for kinds that do not size themselves.
  void UpdateAutoSize();
  void FitSizeToPicture() override { UpdateAutoSize(); }
  void MarkSizeDirty() { sizeDirty_ = true; }
  bool SizeDirty() const { return sizeDirty_; }

  // Frames: the still kinds have none.
  virtual int32_t GetIndex() const { return -1; }
  virtual int32_t GetCount() const { return 0; }
  virtual void SetIndex(int32_t i) { (void)i; }

  TRect VisibleRect() const override;
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;
  void Draw() override;
  bool Update() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  // Around the picture drawing (buttons draw a caption, videos fetch a frame).
  virtual void BeforeDraw() {}
  virtual void AfterDraw() {}
  // Draws the picture (the surface is clipped already); tiles draw a pattern instead.
  virtual void DrawPicture(TCustomDIBX& s);
  // The picture part of the update (frame timing, or the motion); true to be destroyed.
  virtual bool UpdatePicture() { return TKestControl::Update(); }
  // Whether the mask lets the screen point (x, y) hit (capture mask set and a mask there).
  virtual bool MaskHit(int32_t x, int32_t y) const;
  bool SampleMask(int64_t mx, int64_t my) const;
  // The size the picture and the zoom give (with the proportional placement rule).
  virtual void ComputeAutoSize(int32_t& w, int32_t& h) const;
  // A zoom or position-zoomed change: invalidate, store, the size (and the zoomed children's)
  // follows at the next update.
  void ZoomChanged();

  // Trails: every span a copy when something seen moved.
  struct TSnap {
    int32_t Left = 0, Top = 0, Index = 0, Angle = 0, ZoomX = 0, ZoomY = 0, ScrollX = 0, ScrollY = 0;
    bool operator==(const TSnap&) const = default;
  };
  TSnap CurrentSnap() const;
  void UpdateTrail();
  void RestartTrail();
  // Makes the copy (tiles make tile copies).
  virtual void MakeTrail();
  // What a picture copy takes over from its source.
  void CopyInto(TKestCustomImage& copy) const;

  std::shared_ptr<TCustomDIBX> picture_;
  std::shared_ptr<TCustomDIBX> mask_;
  std::vector<TRect> drawAreas_;
  int32_t alpha_ = 255;
  int32_t zoomX_ = 256, zoomY_ = 256;
  int32_t angle_ = 0;
  bool flipH_ = false, flipV_ = false;
  bool captureMask_ = false;
  bool sizeDirty_ = false;
  // The width and height a stream gave, before the loaded pictures sized the object.
  int32_t streamWidth_ = 0, streamHeight_ = 0;
  int32_t blurSpan_ = 0, blurDelay_ = 0;
  int32_t trailTimer_ = 0;
  TSnap snap_;
};

// A still picture with a surface of its own: motion image tracks and internal pictures. Its
// brightness runs 0 ... 255 (255 unchanged, lower darkens).
class TKestImage : public TKestCustomImage {
 public:
  using TKestCustomImage::TKestCustomImage;
  bool OwnsPicture() const override { return true; }
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  const std::string& Source() const { return source_; }
  // Loads the picture (first frame) through the cache into a surface of its own and sizes
  // the object by the zoom; then applies the brightness.
  void SetSource(const std::string& name);
  void SetBrightness(int32_t b);
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  void Reload();
  std::string source_;
  int32_t brightness_ = 255;
};

// Frame animations: the current frame of a frame list, timed by the frames' display times.
class TKestCustomImages : public TKestCustomImage {
 public:
  explicit TKestCustomImages(TKestBaseList* owner);
  ~TKestCustomImages() override;

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // The frame list shown; nullptr when the kind has none yet.
  virtual TKestImageList* CurrentFrames() const = 0;
  // Whether the animation starts again after its last frame.
  virtual bool Repeats() const { return false; }

  int32_t GetIndex() const override;
  int32_t GetCount() const override;
  // Shows frame i (PR_INDEX). With a motion attached, moves the motion to that frame.
  void SetIndex(int32_t i) override;
  int32_t Remaining() const { return remaining_; }
  int32_t Brightness() const { return brightness_; }
  void SetBrightness(int32_t b);
  bool Paused() const { return paused_; }
  // The expression whose integer value (milliseconds) is added to the last frame's time
  // each time it is shown (copied; nullptr clears it).
  void SetLastFrameWait(const TKestParser* expr);
  // The image command hands its PR_DELAY expression over as the last-frame wait.
  void KeepCreationExpr(int32_t id, const TKestParser& expr) override {
    if (id == PR_DELAY) SetLastFrameWait(&expr);
  }
  // Whether the animation rests on its last frame with its time run out.
  bool AtEnd() const;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;
  void RestoreSurfaces() override;

 protected:
  // One update of the frame timing: frames advance by the frame time, skipped frames are
  // caught up (not in lists of two frames or fewer); at the last frame a repeating
  // animation starts again. Ended while a finished animation rests on its last frame.
  enum class TFrameStep { Idle, Running, Ended };
  TFrameStep StepFrames(bool repeat);
  // Clears the shown picture (index -1).
  void ClearPicture();
  // The picture of the current frame again (brightness, after a display change).
  void ShowCurrentFrame();
  int32_t LastFrameWait();

  int32_t remaining_ = 0;
  int32_t index_ = -1;
  int32_t brightness_ = 0;
  bool paused_ = false;
  std::unique_ptr<TKestParser> lastWait_;
  int32_t savedIndex_ = -1;      // the index a stream gave, shown once the source is loaded
  int32_t savedRemaining_ = 0;
};

// Still pictures and animations from a Zarn file (kind 8): one frame list per variant
// (buttons keep one per state).
class TKestImages : public TKestCustomImages {
 public:
  explicit TKestImages(TKestBaseList* owner);
  int32_t Kind() const override { return LT_IMAGES; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  TKestImageList* CurrentFrames() const override { return lists_[size_t(current_)].get(); }
  bool Repeats() const override { return repeat_; }
  // The variants: ListCount lists, of which CurrentList is shown.
  int32_t ListCount() const { return int32_t(lists_.size()); }
  void SetListCount(int32_t n);
  TKestImageList& Frames(int32_t i) { return *lists_[size_t(i)]; }
  int32_t CurrentList() const { return current_; }
  // Shows variant i from frame 0 (its timing restarts).
  void ShowList(int32_t i);

  const std::string& Source() const { return source_; }
  // A different name: the frames and the picture go, an attached motion is freed; a ".zar"
  // file is loaded and shown from frame 0, a ".kmt" motion file is attached as the
  // object's motion and started (its tracks draw the picture), any other name empties the
  // object (size 0 x 0).
  void SetSource(const std::string& name);
  void SetRepeat(bool b);

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;
  // Every variant takes its frames from the cache again.
  void RestoreSurfaces() override;

 protected:
  bool UpdatePicture() override;

  std::vector<std::unique_ptr<TKestImageList>> lists_;
  int32_t current_ = 0;
  bool repeat_ = false, autoScrap_ = false;
  std::string source_, onPlayEnd_;
};

// A picture repeated over the object's whole area, scrolled (kind 20). Its size is its own;
// its place ignores the anchor and the zoom.
class TKestTile : public TKestCustomImages {
 public:
  explicit TKestTile(TKestBaseList* owner) : TKestCustomImages(owner) {}
  int32_t Kind() const override { return LT_TILE; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  TKestImageList* CurrentFrames() const override { return const_cast<TKestImageList*>(&frames_); }
  // An animated tile loops.
  bool Repeats() const override { return true; }
  bool AutoSize() const override { return false; }
  const std::string& Source() const { return source_; }
  void SetSource(const std::string& name);
  int32_t ScrollX() const { return scrollX_; }
  int32_t ScrollY() const { return scrollY_; }
  void SetScroll(int32_t x, int32_t y);
  int32_t PlaceScrollX() const override { return scrollX_; }
  int32_t PlaceScrollY() const override { return scrollY_; }

  int32_t DrawX() const override;
  int32_t DrawY() const override;
  TKestPoint GetOrigin() const override;
  TRect VisibleRect() const override { return GetDrawRect(); }
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  void DrawPicture(TCustomDIBX& s) override;
  bool UpdatePicture() override;
  bool MaskHit(int32_t x, int32_t y) const override;
  void MakeTrail() override;
  // The gaps between copies: a distance counts when positive and below the tile's size.
  void Gaps(int32_t tileW, int32_t tileH, int32_t& gapX, int32_t& gapY) const;

  TKestImageList frames_;
  std::string source_;
  int32_t distanceX_ = 0, distanceY_ = 0;
  int32_t scrollX_ = 0, scrollY_ = 0;
};

// A fading copy of a picture. It shares its source's picture; when the source object is gone
// it stops drawing unless the picture was the source's own.
class TKestBlurImage : public TKestCustomImage {
 public:
  TKestBlurImage(TKestBaseList* owner, const TKestCustomImage& source);
  bool NeedsAutoName() const override { return false; }  // named after its source
  bool AutoSize() const override { return false; }
  bool Update() override;
  bool IsBlurTrail() const override { return true; }
  TKestObject* TrailSource() const override { return life_.Source.Resolve(); }
  const TTrailLife& Life() const { return life_; }

 protected:
  void DrawPicture(TCustomDIBX& s) override;

 private:
  TTrailLife life_;
  bool permanent_ = false;
};

// A fading copy of a tile. Reads kind 20 but is never saved.
class TKestBlurTile : public TKestTile {
 public:
  TKestBlurTile(TKestBaseList* owner, const TKestTile& source);
  int32_t Kind() const override { return LT_NONE; }
  bool NeedsAutoName() const override { return false; }  // named after its source
  bool GetProp(int32_t id, TPropValue& out) const override;
  bool Update() override;
  bool IsBlurTrail() const override { return true; }
  TKestObject* TrailSource() const override { return life_.Source.Resolve(); }
  const TTrailLife& Life() const { return life_; }

 protected:
  void DrawPicture(TCustomDIBX& s) override;

 private:
  TTrailLife life_;
};

// Registers the box, image and tile kinds with the kind factory.
void RegisterImageKinds();

}  // namespace kest
