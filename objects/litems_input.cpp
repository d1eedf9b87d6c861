// The input part of the object framework: hit testing, the default mouse and key hooks of
// controls, the owner list's events, and the scene's input (keyboard focus, the window's
// feeds into the screens, right-click cancelling, the cursor, and the frame's input phase
// that turns them into hooks and queued script events).
#include <string>

#include "objects/litems.h"

namespace kest {

namespace {

TArrayString PointArgs(TKestPoint p) { return TArrayString{std::to_string(p.X), std::to_string(p.Y)}; }

TArrayString KeyArgs(const std::vector<int32_t>& codes) {
  TArrayString out;
  out.reserve(codes.size());
  for (int32_t k : codes) out.push_back(std::to_string(k));
  return out;
}

// Children that are scrapped or not named yet are neither drawn nor hit.
bool Present(const TKestControl* c) { return !c->Name().empty() && !c->IsScrapped(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Controls

TKestPoint TKestControl::MousePoint() const {
  TKestBaseList* owner = Owner();
  if (!owner) return TKestPoint{};
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  return TKestPoint{int32_t(int64_t(m.X) - DrawX()), int32_t(int64_t(m.Y) - DrawY())};
}

// A press of a button (its event, the ignore-mouse value that still takes it, its capture
// bit and its consumed flag): queued, captured and consumed on an object that takes it;
// consumed without capture while the first press's event still waits.
void TKestControl::ButtonDown(int32_t event, int32_t alsoTakes, uint8_t capture, bool TScreenMouse::*seen) {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  TScreenMouse& m = owner->ActiveScreen()->Mouse;
  const bool takes = ignoreMouse_ == IM_NONE || ignoreMouse_ == alsoTakes;
  if (takes && !IsPaused() && !IsEventQueued(event) && !IsScreen() && !IsClosing()) {
    PostEvent(event, PointArgs(MousePoint()));
    m.Capture |= capture;
    m.*seen = false;
  } else if (takes && !IsScreen()) {
    m.*seen = false;
  }
}

void TKestControl::ButtonUp(int32_t event, uint8_t capture) {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  PostEvent(event, PointArgs(MousePoint()));
  owner->ActiveScreen()->Mouse.Capture &= uint8_t(~capture);
}

void TKestControl::MouseLeftDown() {
  ButtonDown(PR_ONLBTNDOWN, IM_RCLICK, TScreenMouse::kCaptureLeft, &TScreenMouse::SeenLeft);
}
void TKestControl::MouseLeftUp() { ButtonUp(PR_ONLBTNUP, TScreenMouse::kCaptureLeft); }
void TKestControl::MouseRightDown() {
  ButtonDown(PR_ONRBTNDOWN, IM_LCLICK, TScreenMouse::kCaptureRight, &TScreenMouse::SeenRight);
}
void TKestControl::MouseRightUp() { ButtonUp(PR_ONRBTNUP, TScreenMouse::kCaptureRight); }

void TKestControl::MouseMove() {
  if (!IsEventQueued(PR_ONMOUSEMOVE)) PostEvent(PR_ONMOUSEMOVE, PointArgs(MousePoint()));
}

void TKestControl::MouseWheel(bool down) {
  const int32_t id = down ? PR_ONWHEELDOWN : PR_ONWHEELUP;
  if (!IsEventQueued(id)) PostEvent(id);
}

void TKestControl::MouseIn(TKestControl*) { PostEvent(PR_ONMOUSEIN); }
void TKestControl::MouseOut(TKestControl*) { PostEvent(PR_ONMOUSEOUT); }

namespace {
void RaiseKeyEvent(TKestControl& c, int32_t id, const std::vector<int32_t>& codes) {
  if (c.IsPaused() || c.IsEventQueued(id) || c.IsScreen()) return;
  c.PostEvent(id, KeyArgs(codes));
}
}  // namespace

void TKestControl::KeyDown() {
  if (Owner()) RaiseKeyEvent(*this, PR_ONKEYDOWN, Owner()->Input().Keyboard().DownList());
}
void TKestControl::KeyUp() {
  if (Owner()) RaiseKeyEvent(*this, PR_ONKEYUP, Owner()->Input().Keyboard().UpList());
}
void TKestControl::KeyRepeat() {
  if (Owner()) RaiseKeyEvent(*this, PR_ONKEYREPEAT, Owner()->Input().Keyboard().RepeatList());
}

TKestControl* TKestControl::FindFocusable() {
  if (!childrenSorted_) SortChildren();
  for (size_t i = children_.size(); i-- > 0;) {
    TKestControl* child = children_[i];
    if (!Present(child) || !child->IsVisible()) continue;
    if (TKestControl* f = child->FindFocusable()) return f;
  }
  return HandleKey() && !IsPaused() ? this : nullptr;
}

// ---------------------------------------------------------------------------------------
// The owner list: events

bool TKestBaseList::PostEvent(TKestObject& sender, int32_t id, const TArrayString& args) {
  if (id < 0 || id >= kPropCount || PropInfo(id).Kind != PT_STR) return false;
  if (sender.IsClosing()) return false;
  const std::string handler = sender.ReadProp(id).Str;
  if (handler.empty()) return false;
  events_.Post(SenderOf(sender), handler, args, uint8_t(id));
  return true;
}

bool TKestBaseList::IsEventQueued(const TKestObject& sender, int32_t id) const {
  return id >= 0 && id < 256 && events_.FindQueued(SenderOf(sender), uint8_t(id)) >= 0;
}

void TKestBaseList::ObjectGone(uint64_t serial) {
  if (dying_) return;
  events_.RemoveWaitingOfSerial(uint32_t(serial));
  input_.ObjectGone(serial);
  hooks_->ObjectDestroyed(serial);
}

void TKestBaseList::IdleDue(TKestObject& o) {
  if (!IsEventQueued(o, PR_ONIDLE)) PostEvent(o, PR_ONIDLE);
  hooks_->IdleDue(o);
}

void TKestBaseList::EventDue(TKestObject& o, int32_t id) {
  // Not again while the same event of the object still waits.
  if (id >= 0 && id < 256 && events_.FindWaiting(SenderOf(o), uint8_t(id)) < 0) PostEvent(o, id);
  hooks_->EventDue(o, id);
}

void TKestBaseList::FocusDropped(TKestControl& c) {
  hooks_->FocusLost(c);
  input_.DropFocus();
}

// ---------------------------------------------------------------------------------------
// The scene's input: focus

TKestControl* TSceneInput::Alive(const TObjectRef& ref) const {
  TKestObject* o = ref.Serial ? list_.FindBySerial(ref.Serial) : nullptr;
  return o && o->IsControl() ? static_cast<TKestControl*>(o) : nullptr;
}

TKestControl* TSceneInput::FocusedControl() const { return Alive(focused_); }

bool TSceneInput::IsFocused(const TKestObject& o) const { return focused_.Serial == o.Serial(); }

void TSceneInput::SetFocusedDirect(TKestControl* c) { focused_ = c ? c->Ref() : TObjectRef{}; }

void TSceneInput::DropFocus() {
  focused_ = TObjectRef{};
  RequestRefocus();
}

void TSceneInput::SetFocus(TKestControl* c) {
  TKestControl* old = FocusedControl();
  if (old == c) return;
  const TObjectRef ref = c ? c->Ref() : TObjectRef{};
  if (old && !old->Name().empty()) old->PostEvent(PR_ONFOCUSOUT);
  focused_ = ref;
  if (c) c->PostEvent(PR_ONFOCUSIN);
  refocusRequest_ = false;
  if (c) c->FocusGained();
}

// ---------------------------------------------------------------------------------------
// The scene's input: what the window feeds

void TSceneInput::ButtonDown(TMouseButton button) {
  // The system took only the left and the right button.
  if (button != TMouseButton::Left && button != TMouseButton::Right) return;
  const bool left = button == TMouseButton::Left;
  for (int i = 0; i < 2; ++i) {
    list_.Screen(i)->Mouse.LeftHeld = left;
    list_.Screen(i)->Mouse.RightHeld = !left;
  }
  list_.ActiveScreen()->Mouse.NewLeft = left;
  list_.ActiveScreen()->Mouse.NewRight = !left;
}

void TSceneInput::ButtonUp() {
  for (int i = 0; i < 2; ++i) list_.Screen(i)->Mouse.LeftHeld = list_.Screen(i)->Mouse.RightHeld = false;
}

void TSceneInput::PointerMoved(int32_t x, int32_t y) {
  for (int i = 0; i < 2; ++i) {
    TScreenMouse& m = list_.Screen(i)->Mouse;
    if (m.X == x && m.Y == y) continue;
    m.X = x;
    m.Y = y;
    m.Moved = true;
  }
}

void TSceneInput::WheelDown() { list_.ActiveScreen()->Mouse.NewWheelDown = true; }
void TSceneInput::WheelUp() { list_.ActiveScreen()->Mouse.NewWheelUp = true; }

void TSceneInput::ReleaseHeld() {
  keyboard_.Reset();
  ButtonUp();
}

void TSceneInput::AddCancelCandidate(TKestObject* o) {
  if (!o || o->Owner() != &list_) return;
  for (const TObjectRef& r : cancelCandidates_)
    if (r.Serial == o->Serial()) return;
  cancelCandidates_.push_back(o->Ref());
}

void TSceneInput::RemoveCancelCandidate(TKestObject* o) {
  if (o) ObjectGone(o->Serial());
}

void TSceneInput::ObjectGone(uint64_t serial) {
  std::erase_if(cancelCandidates_, [&](const TObjectRef& r) { return r.Serial == serial; });
}

// ---------------------------------------------------------------------------------------
// The scene's input: the frame's input phase

void TSceneInput::ProcessInput(int32_t frameMs) {
  if (refocusRequest_) {
    SetFocus(list_.ActiveScreen()->FindFocusable());
    refocusRequest_ = false;
  }
  keyboard_.Latch();
  ProcessMouse(*list_.ActiveScreen());
  if (TKestControl* c = FocusedControl(); c && c->HandleKey()) {
    // A hook may take the control away (its kind may delete it); each is asked only while
    // it still exists.
    const TObjectRef ref = c->Ref();
    if (keyboard_.KeyDownHappened()) c->KeyDown();
    if (keyboard_.KeyRepeatHappened() && (c = Alive(ref))) c->KeyRepeat();
    if (keyboard_.KeyUpHappened() && (c = Alive(ref))) c->KeyUp();
  }
  keyboard_.ClearDispatch();
  keyboard_.AdvanceRepeat(frameMs);
  ProcessText();
}

void TSceneInput::TypeText(const std::string& text) {
  // A frame takes a bounded amount: what a stuck input method floods beyond it goes.
  constexpr size_t kMaxPending = 256;
  if (!text.empty() && typed_.size() < kMaxPending) typed_.push_back(text);
}

void TSceneInput::Compose(const std::string& text, int32_t caret) {
  composed_ = true;
  composition_ = text;
  compositionCaret_ = caret;
}

void TSceneInput::ProcessText() {
  TKestControl* c = FocusedControl();
  const TObjectRef ref = c ? c->Ref() : TObjectRef{};
  if (c && composed_) c->CompositionChanged(composition_, compositionCaret_);
  const std::vector<std::string> typed = std::move(typed_);
  typed_.clear();
  composed_ = false;
  for (const std::string& t : typed)
    if ((c = Alive(ref))) c->TextTyped(t);
  // The input method is on while the focused control takes text, its candidates beside
  // the caret.
  c = FocusedControl();
  TTextInputHost& host = TextHost();
  const bool wants = c && c->WantsTextInput();
  if (wants != host.TextInputActive()) {
    if (wants) host.StartTextInput();
    else host.StopTextInput();
  }
  if (wants) {
    const TRect r = c->TextInputRect();
    if (!(r == textRect_)) {
      textRect_ = r;
      host.SetTextInputRect(TTextInputRect{r.Left, r.Top, r.Width(), r.Height()});
    }
  }
}

// A right click closes the first open menu (or map image, or preview menu) that takes it.
void TSceneInput::CancelByRightClick(TKestBase& screen, TScreenMouse& m) {
  const std::vector<TObjectRef> candidates = cancelCandidates_;
  for (const TObjectRef& ref : candidates) {
    TKestControl* c = Alive(ref);
    if (!c || !c->BoolProp(PR_RCLICKSCRAP) || !c->IsVisible() || c->GetScreen() != &screen || c->IsPaused() ||
        c->IsInCabinet())
      continue;
    if (c->IgnoreMouse() != IM_NONE && c->IgnoreMouse() != IM_LCLICK) continue;
    if (c->CancelByRightClick()) {
      m.SeenRight = false;
      return;
    }
  }
}

void TSceneInput::ProcessMouse(TKestBase& screen) {
  TScreenMouse& m = screen.Mouse;
  m.SeenLeft = m.NewLeft;
  m.SeenRight = m.NewRight;
  m.SeenWheelDown = m.NewWheelDown;
  m.SeenWheelUp = m.NewWheelUp;
  m.NewLeft = m.NewRight = m.NewWheelDown = m.NewWheelUp = false;
  if (m.SeenRight) CancelByRightClick(screen, m);

  // A captured button: the object holding it follows the pointer until it is let go,
  // wherever the pointer goes.
  if (m.Capture != 0) {
    if (TKestControl* r = Alive(m.MouseObject)) {
      const TObjectRef ref = m.MouseObject;
      if ((m.Capture & TScreenMouse::kCaptureLeft) && !m.LeftHeld) {
        r->MouseLeftUp();
        m.Capture &= uint8_t(~TScreenMouse::kCaptureLeft);
      } else if ((m.Capture & TScreenMouse::kCaptureRight) && !m.RightHeld) {
        r->MouseRightUp();
        m.Capture &= uint8_t(~TScreenMouse::kCaptureRight);
      }
      if (m.Moved && (r = Alive(ref))) r->MouseMove();
      if ((r = Alive(ref))) r->MouseHold();
      m.Moved = false;
      return;
    }
  }

  const uint32_t mask = m.SeenLeft ? kHitLeft : m.SeenRight ? kHitRight : kHitHover;
  TKestControl* h = screen.HitTest(TKestPoint{m.X, m.Y}, mask);
  m.Capture = 0;
  const TObjectRef hRef = h ? h->Ref() : TObjectRef{};

  if (h) {
    UpdateCursor(*h);
    if (m.SeenLeft) {
      h->MouseLeftDown();
      if ((h = Alive(hRef)) && !h->IsPaused() && h->HandleKey()) SetFocus(h);
    } else if (m.SeenRight) {
      h->MouseRightDown();
    } else if (m.SeenWheelDown) {
      h->MouseWheel(true);
    } else if (m.SeenWheelUp) {
      h->MouseWheel(false);
    }
  }

  // Hover: the object left is told first, then the one entered, then the move.
  h = Alive(hRef);
  const TObjectRef rRef = m.MouseObject;
  TKestControl* r = Alive(rRef);
  if (r && r != h) r->MouseOut(h);
  h = Alive(hRef);
  if (h && (m.Moved || h != r)) {
    if (h != r) h->MouseIn(Alive(rRef));
    if ((h = Alive(hRef))) h->MouseMove();
  }
  m.MouseObject = Alive(hRef) ? hRef : TObjectRef{};
  m.Moved = false;
}

void TSceneInput::UpdateCursor(TKestControl& hovered) {
  std::string name = hovered.GetCursor();
  if (name.empty() && GlobalCursor) name = GlobalCursor();
  if (name.empty()) {
    if (!cursorName_.empty()) {
      cursorName_.clear();
      cursorFailed_ = false;
      if (cursorHost_) cursorHost_->ShowDefault();
    }
    return;
  }
  // The same name again: it shows already, or it could not be shown and is not tried
  // again until another cursor has shown in between. Another name is loaded.
  if (name == cursorName_) return;
  cursorName_ = name;
  cursorFailed_ = !(cursorHost_ && cursorHost_->ShowCustom(name));
}

}  // namespace kest
