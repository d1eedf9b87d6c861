// Buttons (kind 3): a picture object with four looks (normal, under the pointer, pressed or
// selected, and a one-shot "clicked" animation), a caption drawn in its middle, clicks with
// the mouse held captured until the button is let go (dragging off cancels), Enter and
// Space for the focused button, radio groups among siblings, and, with auto scrap, its own
// end once the clicked animation has played.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "objects/litemex_images.h"
#include "text/labels.h"

namespace kest {

class TFontPixelManager;

class TKestButton : public TKestImages {
 public:
  // The looks, one frame list each.
  enum TState : int32_t { kNormal = 0, kHover = 1, kPressed = 2, kClicked = 3 };

  explicit TKestButton(TKestBaseList* owner);
  int32_t Kind() const override { return LT_BUTTON; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // The look shown: 0 ... 3, or -1 for a moment after the clicked animation.
  int32_t State() const { return state_; }
  // 0 idle, 1 pressed with the left button, -1 finished after a click (auto scrap).
  int32_t PressState() const { return pressState_; }
  int32_t ReturnState() const { return returnState_; }
  // Shows look s. While the clicked animation plays only the look to come back to is
  // remembered; a look without pictures is passed over (the button keeps its look).
  void SetState(int32_t s);
  // What a completed click or Enter or Space does: the notify event, then the clicked
  // animation (outside a group) or the selection (in a group).
  void Click();

  // The source of a look (0 is PR_SOURCE): a picture file, or a motion file the look plays.
  const std::string& StateSource(int32_t s) const;
  void SetStateSource(int32_t s, const std::string& name);
  // The motion of the look shown (the normal look's is the control's own), or nullptr.
  TControlMotion* GetMotion() const override;

  int32_t GroupIndex() const { return groupIndex_; }
  bool Selected() const { return selected_; }
  bool AllowAllUp() const { return allowAllUp_; }
  void SetSelected(bool b);
  void SetGroupIndex(int32_t g);
  void SetAllowAllUp(bool b);
  void SetSelectedSilently(bool b) override;
  void SetAllowAllUpSilently(bool b) override { allowAllUp_ = b; }

  // The caption.
  TTpLabelList& Caption() { return caption_; }
  const std::string& CaptionText() const { return captionText_; }
  void SetCaptionText(const std::string& text);

  bool Repeats() const override { return state_ != kClicked; }

  // Input (replacing the default mouse hooks): see the file's comment.
  void MouseLeftDown() override;
  void MouseLeftUp() override;
  void MouseMove() override;
  void MouseOut(TKestControl* next) override;
  void KeyRepeat() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  void AfterDraw() override;
  bool UpdatePicture() override;

 private:
  // Whether look s has something to show (a frame list, or a motion).
  bool HasLook(int32_t s);
  // Frees the motion of look s (1 ... 3); what it placed goes back (motion x and y, the
  // priority offset).
  void FreeLookMotion(int32_t s);
  // Whether the button is what a left click at the pointer would hit now.
  bool UnderPointer();
  // The selection of the group for this button: the selected one stays (this one first),
  // or the group's first when none is and all-up is not allowed; the others are cleared.
  void ApplyGroup();
  void CaptionChanged();
  template <class T, class V>
  void SetCaptionField(T& field, const V& value);

  int32_t pressState_ = 0;
  int32_t state_ = kNormal;
  int32_t returnState_ = kNormal;
  std::array<std::string, 4> sources_;  // [0] unused: PR_SOURCE is the image's own
  std::array<std::unique_ptr<TControlMotion>, 4> lookMotions_;  // [0] unused: the control's own
  int32_t groupIndex_ = 0;
  bool selected_ = false;
  bool allowAllUp_ = false;
  std::string onNotify_;
  std::string captionText_;
  TTpLabelList caption_;
};

// Registers the button with the kind factory (kind 3).
void RegisterButtonKind();

}  // namespace kest
