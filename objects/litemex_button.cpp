#include "objects/litemex_button.h"

#include <algorithm>

#include "gfx/dibx.h"
#include "objects/films.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

bool EndsWithNoCase(const std::string& name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = name[name.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

// A caption beyond this is damage (a button's caption is a word or two).
constexpr int32_t kMaxCaptionBytes = 1 << 20;

// The look of a label list (not its labels, nor the fonts it renders with).
void CopyLook(const TTpLabelList& from, TTpLabelList& to) {
  to.FontName = from.FontName;
  to.FontSize = from.FontSize;
  to.Style = from.Style;
  to.Color = from.Color;
  to.BorderColor = from.BorderColor;
  to.ShadowColor = from.ShadowColor;
  to.BorderWidth = from.BorderWidth;
  to.ShadowWidth = from.ShadowWidth;
  to.Quality = from.Quality;
  to.Opacity = from.Opacity;
}

}  // namespace

TKestButton::TKestButton(TKestBaseList* owner) : TKestImages(owner) {
  SetListCount(4);
  caption_.Add(std::string());
}

// --- properties ------------------------------------------------------------------------------

bool TKestButton::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_HOVERSOURCE: out = TPropValue::OfStr(sources_[kHover]); return true;
    case PR_PRESSEDSOURCE: out = TPropValue::OfStr(sources_[kPressed]); return true;
    case PR_CLICKEDSOURCE: out = TPropValue::OfStr(sources_[kClicked]); return true;
    case PR_GROUPINDEX: out = TPropValue::OfInt(groupIndex_); return true;
    case PR_SELECTED: out = TPropValue::OfBool(selected_); return true;
    case PR_ALLOWALLUP: out = TPropValue::OfBool(allowAllUp_); return true;
    case PR_ONNOTIFY: out = TPropValue::OfStr(onNotify_); return true;
    case PR_REPEAT: out = TPropValue::OfBool(state_ != kClicked); return true;
    case PR_TEXT: out = TPropValue::OfStr(captionText_); return true;
    case PR_FONTNAME: out = TPropValue::OfStr(caption_.FontName); return true;
    case PR_FONTHEIGHT: out = TPropValue::OfInt(caption_.FontSize); return true;
    case PR_FONTSTYLE: out = TPropValue::OfInt(caption_.Style); return true;
    case PR_FONTCOLOR: out = TPropValue::OfInt(caption_.Color); return true;
    case PR_ANTIALIAS: out = TPropValue::OfBool(caption_.Quality > 0); return true;
    default: return TKestImages::GetProp(id, out);
  }
}

// A caption setting: the caption is laid out again only when it changes.
template <class T, class V>
void TKestButton::SetCaptionField(T& field, const V& value) {
  if (T(value) == field) return;
  field = T(value);
  CaptionChanged();
}

void TKestButton::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_HOVERSOURCE: SetStateSource(kHover, v.Str); break;
    case PR_PRESSEDSOURCE: SetStateSource(kPressed, v.Str); break;
    case PR_CLICKEDSOURCE: SetStateSource(kClicked, v.Str); break;
    case PR_GROUPINDEX: SetGroupIndex(v.Int); break;
    case PR_SELECTED: SetSelected(v.Flag); break;
    case PR_ALLOWALLUP: SetAllowAllUp(v.Flag); break;
    case PR_ONNOTIFY: onNotify_ = v.Str; break;
    case PR_TEXT: SetCaptionText(v.Str); break;
    case PR_FONTNAME: SetCaptionField(caption_.FontName, v.Str); break;
    case PR_FONTHEIGHT: SetCaptionField(caption_.FontSize, v.Int); break;
    case PR_FONTSTYLE: SetCaptionField(caption_.Style, uint8_t(v.Int)); break;
    case PR_FONTCOLOR: SetCaptionField(caption_.Color, v.Int); break;
    case PR_ANTIALIAS: SetCaptionField(caption_.Quality, v.Flag ? 3 : 0); break;
    case PR_PAUSED:
      TKestImages::SetProp(id, v);
      if (!v.Flag) SetState(kNormal);
      break;
    default: TKestImages::SetProp(id, v); break;
  }
}

void TKestButton::CaptionChanged() {
  caption_.Invalidate();
  if (!captionText_.empty()) Invalidate();
}

void TKestButton::SetCaptionText(const std::string& text) {
  if (text == captionText_) return;
  Invalidate();
  captionText_ = text;
  caption_.Clear();
  caption_.Add(text);
  Invalidate();
}

const std::string& TKestButton::StateSource(int32_t s) const {
  if (s == kNormal) return Source();
  return sources_[size_t(std::clamp(s, 1, 3))];
}

void TKestButton::SetStateSource(int32_t s, const std::string& name) {
  if (s <= kNormal || s > kClicked) {
    // The normal look is the picture object's own source; it applies to list 0 whatever
    // list shows.
    SetSource(name);
    return;
  }
  if (name == sources_[size_t(s)]) return;
  Invalidate();
  sources_[size_t(s)] = name;
  TKestImageList& list = Frames(s);
  list.Clear();
  const bool shown = state_ == s;
  if (shown) {
    ClearPicture();
    remaining_ = 0;
  }
  FreeLookMotion(s);
  if (EndsWithNoCase(name, ".zar")) list.LoadFrames(name, *this);
  if (shown && !list.IsEmpty()) SetIndex(0);
  UpdateAutoSize();
  Invalidate();
  // A look made of a motion file plays it while the look shows (started afresh each time
  // the look comes). Attached last: a file that cannot be read raises, and leaves the look
  // an empty motion.
  if (EndsWithNoCase(name, ".kmt")) {
    AttachMotionFile(*this, name, [&](std::unique_ptr<TControlMotion> m) { lookMotions_[size_t(s)] = std::move(m); });
  }
}

void TKestButton::FreeLookMotion(int32_t s) {
  if (!lookMotions_[size_t(s)]) return;
  lookMotions_[size_t(s)].reset();
  // What the motion placed goes back.
  SetMotionX(0);
  SetMotionY(0);
  SetPriorityOffset(0);
}

TControlMotion* TKestButton::GetMotion() const {
  if (state_ >= kHover && state_ <= kClicked) return lookMotions_[size_t(state_)].get();
  return OwnMotion();
}

// --- looks -----------------------------------------------------------------------------------

bool TKestButton::HasLook(int32_t s) {
  if (s < 0 || s >= ListCount()) return false;
  if (s == kNormal ? OwnMotion() != nullptr : lookMotions_[size_t(s)] != nullptr) return true;
  return !Frames(s).IsEmpty();
}

void TKestButton::SetState(int32_t s) {
  if (state_ == kClicked) {
    returnState_ = s;
    return;
  }
  if (s == state_ || !(s <= kNormal || HasLook(s))) return;
  Invalidate();
  state_ = s;
  if (s == kClicked) returnState_ = kNormal;
  // The new look from its first frame, its timing started afresh.
  ShowList(std::clamp(s, 0, 3));
  if (TControlMotion* m = GetMotion()) m->Restart();
  else SetPriorityOffset(0);  // a look without a motion is ordered by the button's priority
  Invalidate();
}

void TKestButton::Click() {
  PostEvent(PR_ONNOTIFY);
  if (groupIndex_ == 0) {
    SetState(kClicked);
    if (state_ == kClicked && BoolProp(PR_AUTOSCRAP)) pressState_ = -1;
  } else if (allowAllUp_ || !selected_) {
    SetSelected(!selected_);
  }
}

// --- groups ----------------------------------------------------------------------------------

void TKestButton::SetSelected(bool b) {
  if (b == selected_ || (b && groupIndex_ == 0)) return;
  selected_ = b;
  SetState(b ? kPressed : kNormal);
  if (Parent()) ApplyGroup();
}

void TKestButton::SetSelectedSilently(bool b) {
  selected_ = b;
  SetState(b ? kPressed : kNormal);
}

void TKestButton::SetGroupIndex(int32_t g) {
  groupIndex_ = g;
  if (Parent()) ApplyGroup();
}

void TKestButton::SetAllowAllUp(bool b) {
  TKestControl* parent = Parent();
  if (!parent) return;
  if (groupIndex_ != 0)
    for (TKestControl* c : std::vector<TKestControl*>(parent->Children()))
      if (c->Kind() == LT_BUTTON && static_cast<TKestButton*>(c)->groupIndex_ == groupIndex_)
        c->SetAllowAllUpSilently(b);
  ApplyGroup();
}

void TKestButton::ApplyGroup() {
  TKestControl* parent = Parent();
  if (!parent || groupIndex_ == 0) return;
  std::vector<TKestButton*> group;
  for (TKestControl* c : parent->Children())
    if (c->Kind() == LT_BUTTON && static_cast<TKestButton*>(c)->groupIndex_ == groupIndex_)
      group.push_back(static_cast<TKestButton*>(c));
  TKestButton* chosen = selected_ ? this : nullptr;
  for (TKestButton* b : group)
    if (!chosen && b->selected_) chosen = b;
  if (!chosen && !allowAllUp_ && !group.empty()) chosen = group.front();
  for (TKestButton* b : group)
    if (b->selected_ != (b == chosen)) b->SetSelectedSilently(b == chosen);
}

// --- input -----------------------------------------------------------------------------------

bool TKestButton::UnderPointer() {
  TKestBaseList* owner = Owner();
  if (!owner) return false;
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  return owner->ActiveScreen()->HitTest(TKestPoint{m.X, m.Y}, kHitLeft) == this;
}

void TKestButton::MouseLeftDown() {
  const int32_t im = IgnoreMouse();
  if (im != IM_NONE && im != IM_RCLICK) {
    TKestControl::MouseLeftDown();
    return;
  }
  TKestBaseList* owner = Owner();
  if (!owner) return;
  TScreenMouse& m = owner->ActiveScreen()->Mouse;
  if (!IsPaused() && state_ != kClicked && pressState_ == 0) {
    m.Capture |= TScreenMouse::kCaptureLeft;
    SetState(kPressed);
    pressState_ = 1;
  }
  m.SeenLeft = false;  // consumed either way; no left-down event
}

void TKestButton::MouseMove() {
  if (pressState_ == 0) {
    if (IsPaused() || selected_) SetState(selected_ ? kPressed : kNormal);
    else SetState(kHover);
    TKestControl::MouseMove();
  } else if (pressState_ == 1) {
    // Dragged off the button the press shows no more; dragged back it shows again.
    if (!selected_ && !UnderPointer()) {
      SetState(kNormal);
      return;
    }
    SetState(kPressed);
  }
}

void TKestButton::MouseOut(TKestControl* next) {
  if (state_ != kClicked) SetState(selected_ ? kPressed : kNormal);
  TKestControl::MouseOut(next);
}

void TKestButton::MouseLeftUp() {
  TKestBaseList* owner = Owner();
  if (owner) owner->ActiveScreen()->Mouse.Capture &= uint8_t(~TScreenMouse::kCaptureLeft);
  if (pressState_ == 1 && UnderPointer()) {
    Click();
    if (pressState_ == -1) return;
  }
  if (pressState_ == -1) return;
  pressState_ = 0;
  if (groupIndex_ == 0 && state_ != kClicked) SetState(kNormal);
  // No left-up event: the button's click is its notify event.
}

void TKestButton::KeyRepeat() {
  TKestBaseList* owner = Owner();
  if (owner && pressState_ != -1 && (owner->Input().IsKeyRepeated(13) || owner->Input().IsKeyRepeated(32))) Click();
  TKestControl::KeyRepeat();
}

// --- update and drawing ----------------------------------------------------------------------

bool TKestButton::UpdatePicture() {
  // The clicked animation of an auto-scrapping button plays to its end before the button
  // goes (see Update below): a finished button that shows no clicked animation goes now.
  if (pressState_ == -1 && state_ != kClicked) return true;
  bool finished = false;
  if (TControlMotion* m = GetMotion()) finished = m->Update();
  else finished = StepFrames(Repeats()) == TFrameStep::Ended;
  if (!finished) return false;
  if (BoolProp(PR_AUTOSCRAP)) return true;
  RaiseEventOnce(*this, PR_ONPLAYEND);
  state_ = -1;
  SetState(returnState_);
  return false;
}

void TKestButton::AfterDraw() {
  if (captionText_.empty()) return;
  TCustomDIBX* s = GetTargetSurface();
  if (!s) return;
  const int32_t w = caption_.Width(0), h = caption_.Height();
  // Halves truncated toward zero; a pressed or clicked button's caption sinks one pixel.
  int32_t x = int32_t(int64_t(DrawX()) + (int64_t(Width()) - w) / 2);
  int32_t y = int32_t(int64_t(DrawY()) + (int64_t(Height()) - h) / 2);
  if (state_ == kPressed || state_ == kClicked) ++x, ++y;
  caption_.Draw(0, *s, x, y);
}

// --- stream ----------------------------------------------------------------------------------

void TKestButton::SaveToStream(TStream& s) const {
  TKestImages::SaveToStream(s);
  WriteString(s, sources_[kHover]);
  WriteString(s, sources_[kPressed]);
  WriteInt(s, groupIndex_);
  WriteBool(s, selected_);
  WriteBool(s, allowAllUp_);
  WriteString(s, onNotify_);
  WriteString(s, onIdle_);
  WriteString(s, sources_[kClicked]);
  // The caption's text and look, as the label list stores them, behind their length.
  TTpLabelList label;
  CopyLook(caption_, label);
  label.Add(captionText_);
  std::vector<uint8_t> bytes;
  label.Save(bytes);
  WriteInt(s, int32_t(bytes.size()));
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TKestButton::LoadFromStream(TStream& s, int32_t version) {
  TKestImages::LoadFromStream(s, version);
  const int32_t index = GetIndex();
  SetStateSource(kHover, ReadString(s));
  SetStateSource(kPressed, ReadString(s));
  groupIndex_ = ReadInt(s);
  const bool selected = ReadBool(s);
  allowAllUp_ = ReadBool(s);
  onNotify_ = ReadString(s);
  if (version > 103) {
    onIdle_ = ReadString(s);
    SetStateSource(kClicked, ReadString(s));
  }
  if (version > 136) {
    const int32_t n = ReadInt(s);
    if (n < 0 || n > kMaxCaptionBytes || n > s.Remaining()) throw EKestBadData(object_msg::kBadObjectData);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    s.ReadBuffer(bytes.data(), n);
    TTpLabelList label;
    if (label.Load(bytes.data(), bytes.size()) != bytes.size() || label.Count() > 1)
      throw EKestBadData(object_msg::kBadObjectData);
    CopyLook(label, caption_);
    captionText_ = label.Count() ? label.Text(0) : std::string();
    caption_.Clear();
    caption_.Add(captionText_);
  }
  pressState_ = 0;
  selected_ = false;
  SetSelected(selected);
  // The saved frame of the look shown.
  if (index >= 0 && index != GetIndex()) SetIndex(index);
  // A look without pictures gives the button no size: showing one keeps the size the button
  // had, so the size a save holds for it is the one it shows again (not the nothing its
  // source's setter left).
  if (state_ == kNormal && !HasLook(kNormal) && (Width() != streamWidth_ || Height() != streamHeight_))
    SetBounds(Left(), Top(), streamWidth_, streamHeight_);
}

void RegisterButtonKind() {
  RegisterKind(LT_BUTTON,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestButton>(o); });
}

}  // namespace kest
