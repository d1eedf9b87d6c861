// Value controls built from pictures: the slider (kind 21), the scroll bar (kind 22) and the
// gauge (kind 23).
//
// A slider shows a track, a thumb and two arrow buttons, each cut from its own picture:
//   track   two halves side by side: the left one for the stretch past the thumb, the right
//           one for the stretch before it (a slider) or the lit stretch while paging (a
//           scroll bar);
//   thumb   three equal columns: normal, under the pointer, pressed;
//   buttons six equal columns: the three looks of the left (top) button, then the three of
//           the right (bottom) one.
// The user drags the thumb, presses an arrow (once at once, again after 300 ms, then every
// 50 ms while the pointer stays on it), clicks the track (a slider jumps there, a scroll bar
// pages by its large change with the same repeat) or presses the arrow keys while the
// control has the focus; every change the user makes raises the notify event with the new
// value. A slider's value grows to the right or upwards and its thumb's centre sits on the
// track; a scroll bar's thumb moves inside the track and its value grows to the right or
// downwards. Only orientation 1 is vertical.
//
// A gauge is a bar that fills in proportion to its value: its picture's left half fills,
// its right half shows what a decrease lost; the lost part stays for the hold time and then
// shrinks, an increase grows the bar, both at the sweep time's pace.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "objects/litemex_images.h"

namespace kest {

// One frame of a picture at (x, y), the part srcRect of it, in the mode of the alpha, with
// the frame's mask or key, mirrored by the flips.
void DrawFrame(TCustomDIBX& s, const TKestImageData& frame, int32_t x, int32_t y, const TRect& srcRect,
               int32_t alpha, bool mirrorX, bool mirrorY);
// Covers dst with copies of the part srcRect of a frame, starting inside the pattern at
// (offsetX mod its width, offsetY mod its height): the first row and column are cut by the
// offsets, the last ones by dst's edges. Mirrored, the copies are laid from the right (the
// bottom) edge and drawn mirrored. Only the copies inside the surface's clip are drawn; an
// empty part draws nothing.
void TileFrame(TCustomDIBX& s, const TRect& dst, const TKestImageData& frame, int32_t alpha, bool mirrorY,
               bool mirrorX, int32_t offsetY, int32_t offsetX, const TRect& srcRect);

class TKestSlider : public TKestControl {
 public:
  // What a press holds: the thumb, an arrow button, or the track paging back or forth.
  enum TDragMode : int32_t { kNoDrag = 0, kThumb = 1, kButton0 = 2, kButton1 = 3, kPageBack = 4, kPageOn = 5 };

  explicit TKestSlider(TKestBaseList* owner);
  int32_t Kind() const override { return LT_SLIDER; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // The stored value limited to min ... max (the stored one stays as written).
  int32_t Value() const;
  int32_t StoredValue() const { return value_; }
  int32_t Min() const { return min_; }
  int32_t Max() const { return max_; }
  bool Vertical() const { return orientation_ == 1; }
  // The thumb's place along the track in pixels.
  int32_t ThumbPosition() const { return thumbPos_; }
  int32_t ThumbState() const { return thumbState_; }
  int32_t ButtonState(int32_t i) const { return buttonState_[size_t(i & 1)]; }
  int32_t DragMode() const { return dragMode_; }
  bool TrackLit() const { return trackLit_; }

  // Geometry on the screen.
  TRect TrackRect() const;
  TRect ThumbRect() const;
  TRect ButtonRect(int32_t i) const;
  bool TrackHit(TKestPoint p) const;
  bool ThumbHit(TKestPoint p) const;
  bool ButtonHit(int32_t i, TKestPoint p) const;

  // A change made by the user: stored and announced with the notify event when the value
  // (limited) changes.
  void SetValueNotify(int32_t v);

  void MouseLeftDown() override;
  void MouseLeftUp() override;
  void MouseMove() override;
  void MouseOut(TKestControl* next) override;
  void MouseHold() override;
  void KeyRepeat() override;

  void Draw() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  virtual bool IsScrollbar() const { return false; }
  // Whether the arrows step the other way (a vertical slider: its top arrow increases).
  virtual bool IsReversed() const { return Vertical(); }
  int32_t largeChange_ = 0;

 private:
  // The part pictures.
  enum TPart { kTrack = 0, kThumbPart = 1, kButtons = 2 };
  void SetPartSource(int32_t part, const std::string& name);
  void TrackSizeFromPicture();
  void Resize();
  void UpdateThumb();
  void SetStored(int32_t& field, int32_t v);
  // The range max - min, wide enough for any pair.
  int64_t Range() const { return int64_t(max_) - min_; }
  int32_t Limit(int64_t v) const;
  int32_t Along(TKestPoint p) const { return Vertical() ? p.Y : p.X; }
  int32_t TrackLength() const { return Vertical() ? trackH_ : trackW_; }
  int32_t ThumbLength() const { return Vertical() ? thumbH_ : thumbW_; }
  int32_t CrossCentre(int32_t size) const;
  TKestPoint Pointer() const;
  void UpdateHover();
  void SetStates(int32_t thumb, int32_t b0, int32_t b1);
  void SetLit(bool lit);
  void Capture();
  void StepButton(int32_t button);
  void Drag(TKestPoint p);
  void DrawTrack(TCustomDIBX& s, int32_t alpha);
  const TKestImageData* PartFrame(int32_t part) const;

  std::array<std::string, 3> sources_;
  std::array<TKestImageList, 3> pictures_;
  int32_t min_ = 0, max_ = 0, value_ = 0;
  int32_t alpha_ = 0;
  bool paused_ = false;
  uint8_t orientation_ = 0;
  std::string onNotify_, onHold_, onRelease_;
  int32_t trackW_ = 0, trackH_ = 0, thumbW_ = 0, thumbH_ = 0, buttonW_ = 0, buttonH_ = 0;
  int32_t thumbPos_ = 0;
  int32_t thumbState_ = 0;
  std::array<int32_t, 2> buttonState_{};
  int32_t grabOffset_ = 0;
  int32_t repeatTimer_ = 0;
  bool trackLit_ = false;
  int32_t smallChange_ = 0;
  bool captureMask_ = false;
  int32_t barSize_ = 0;
  int32_t dragMode_ = kNoDrag;
};

class TKestScrollbar : public TKestSlider {
 public:
  using TKestSlider::TKestSlider;
  int32_t Kind() const override { return LT_SCROLLBAR; }
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  int32_t LargeChange() const { return largeChange_; }
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  bool IsScrollbar() const override { return true; }
  bool IsReversed() const override { return false; }
};

class TKestGauge : public TKestControl {
 public:
  enum TAnimation : int32_t { kIdle = 0, kDecreasing = 100, kIncreasing = 200 };

  explicit TKestGauge(TKestBaseList* owner);
  int32_t Kind() const override { return LT_GAUGE; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  int32_t Value() const;
  int32_t Shown() const { return shown_; }
  int32_t Loss() const { return loss_; }
  int32_t Animation() const { return animation_; }
  bool Vertical() const { return orientation_ == 1; }

  bool Update() override;
  void Draw() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  void SetSource(const std::string& name);
  void SetValue(int32_t v);
  void SetBound(int32_t& field, int32_t v);
  void BarSizeFromPicture();
  void Finish();
  int64_t Range() const { return int64_t(max_) - min_; }

  std::string source_;
  TKestImageList picture_;
  int32_t min_ = 0, max_ = 0, value_ = 0;
  int32_t alpha_ = 0;
  bool paused_ = false;
  uint8_t orientation_ = 0;
  int32_t sweepTime_ = 0;
  int32_t holdTime_ = 0;
  int32_t barW_ = 0, barH_ = 0;
  int32_t shown_ = 0;
  int32_t loss_ = 0;
  int32_t animation_ = kIdle;
  double accumulator_ = 0;
  int32_t holdCountdown_ = 0;
  bool reverse_ = false;
  int32_t barLength_ = 0;
};

// Registers the slider, the scroll bar and the gauge with the kind factory.
void RegisterSliderKinds();

}  // namespace kest
