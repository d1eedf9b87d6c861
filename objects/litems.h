// The page-object framework: the root of every page object, its non-visual and visual
// branches, the owner list that registers, names, finds and destroys objects, the
// properties by number, placement and the object streams of game saves; the two screens,
// the drawing order, the dirty rectangles, the update pass and the composed frame.
//
// How a kind takes part in a frame:
//  - Update (once per frame, by the owner's update pass): answer true to be destroyed now.
//  - Invalidate when something that is seen changes (the setters of the framework already
//    do it before and after a change of place, size, clip or visibility).
//  - Draw into GetTargetSurface(): the surface's clip is already the part of a dirty
//    rectangle the object may touch, so a kind draws its whole self and the surface cuts
//    it; then it calls TKestControl::Draw() to draw its children on top. A kind whose
//    picture reaches beyond its draw rectangle (rotation, zoom) overrides VisibleRect.
//  - Pictures come from the owner's ImageCache(): Acquire in the kind, ReleaseItem when the
//    picture changes and in the destructor.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "gfx/geometry.h"
#include "objects/cliplist.h"
#include "objects/keyboard.h"
#include "objects/litems_vocab.h"
#include "objects/timerlist.h"
#include "platform/events.h"
#include "platform/text_input.h"

namespace kest {

class TStream;
class TCustomParam;
class TSysFuncMan;
struct TPlayerClock;
class TCustomDIBX;
class TDIBX;
class TCustomWipe;
class TWipeDefaults;
class TScreenManager;
class TZarnCollection;
class TVrFileManager;
class TKestObject;
class TKestControl;
class TKestBase;
class TKestBaseList;
class TSceneInput;
class TKestParser;
class TMediaManagers;
class TKestHistoryFormatManager;
class TKestReadList;

// The stream versions of saved objects: written as the newest, read from the oldest.
inline constexpr int32_t kObjectStreamVersion = 140;
inline constexpr int32_t kMinObjectStreamVersion = 107;

// The largest scene the screens make pictures for: far above any title's screen (640 x 480
// to 1280 x 720), low enough that a damaged save cannot make the three scene-sized pictures
// take gigabytes.
inline constexpr int32_t kMaxSceneSide = 8192;
inline constexpr int64_t kMaxScenePixels = int64_t(4096) * 4096;

// The deepest a control may sit: the number of its ancestors, the screen included. Titles
// nest a few levels; a saved tree deeper than this is damage, and no parent is set that
// would make one (so every scene that runs can be saved and loaded again).
inline constexpr int32_t kMaxTreeDepth = 256;

// A point in screen or client coordinates.
struct TKestPoint {
  int32_t X = 0, Y = 0;
  bool operator==(const TKestPoint&) const = default;
};

// A property value already converted to the property's declared kind.
struct TPropValue {
  TParamKind Kind = PT_INT;
  int32_t Int = 0;
  Float Real = 0;
  bool Flag = false;
  std::string Str;

  static TPropValue OfInt(int32_t v) { TPropValue p; p.Kind = PT_INT; p.Int = v; return p; }
  static TPropValue OfFloat(Float v) { TPropValue p; p.Kind = PT_FLOAT; p.Real = v; return p; }
  static TPropValue OfBool(bool v) { TPropValue p; p.Kind = PT_BOOL; p.Flag = v; return p; }
  static TPropValue OfStr(std::string v) { TPropValue p; p.Kind = PT_STR; p.Str = std::move(v); return p; }
};

// A weak handle to a registered object: its owner and the serial it got on registration.
// Whatever remembers an object across calls or frames keeps one of these and resolves it
// when it needs the object; a destroyed object never resolves again, even when a new one
// takes its memory.
struct TObjectRef {
  TKestBaseList* Owner = nullptr;
  uint64_t Serial = 0;  // 0: none

  TKestObject* Resolve() const;
  explicit operator bool() const { return Serial != 0; }
  bool operator==(const TObjectRef&) const = default;
};

// Observers of what happens to objects (tests, the inspector). The owner list does the
// work itself (the event queue forgets a destroyed object's waiting events, idle and due
// events are queued); these are told afterwards. The defaults do nothing.
class TObjectHooks {
 public:
  virtual ~TObjectHooks() = default;
  // An object is being destroyed. Only the serial identifies it.
  virtual void ObjectDestroyed(uint64_t serial) { (void)serial; }
  // The focused control lost the focus without a focus change (destroyed, hidden, moved
  // to the back screen); no focus-out event is raised for it. The control is still
  // readable as a control (its kind's own part may already be gone).
  virtual void FocusLost(TKestControl& control) { (void)control; }
  // The update pass found an object with an idle handler that is due for an idle event.
  virtual void IdleDue(TKestObject& object) { (void)object; }
  // An event of the object is due: the handler named by property `id` (its event id),
  // without arguments.
  virtual void EventDue(TKestObject& object, int32_t id) {
    (void)object;
    (void)id;
  }
};

// The mouse state of a screen. "New" edges are set by the window between frames; the
// input phase moves them to "seen", which is what the frame (objects and scripts) sees.
struct TScreenMouse {
  static constexpr uint8_t kCaptureLeft = 4;
  static constexpr uint8_t kCaptureRight = 8;

  int32_t X = 0, Y = 0;  // the pointer, relative to the picture
  bool NewLeft = false, SeenLeft = false;
  bool NewRight = false, SeenRight = false;
  bool NewWheelDown = false, SeenWheelDown = false;
  bool NewWheelUp = false, SeenWheelUp = false;
  bool LeftHeld = false, RightHeld = false;
  bool Moved = false;
  uint8_t Capture = 0;  // kCaptureLeft, kCaptureRight
  // The object under the pointer, or the one holding the capture.
  TObjectRef MouseObject;
};

// Shows the mouse cursor over the picture (the shell fills it with the window's cursor).
class TCursorHost {
 public:
  virtual ~TCursorHost() = default;
  // Shows the cursor file of that name, found through the title's files. False when it
  // cannot be found or read; the default cursor shows then.
  virtual bool ShowCustom(const std::string& name) = 0;
  virtual void ShowDefault() = 0;
};

// The frame-list motion attached to a control (built with the motion files); the control
// owns it.
class TControlMotion {
 public:
  virtual ~TControlMotion() = default;
  virtual bool IsRunning() const { return true; }
  // Advances the motion by one frame; true exactly when it has just finished.
  virtual bool Update() { return false; }
  // Starts the motion again from its beginning (a finished one runs again).
  virtual void Restart() {}
  // The frame shown (in film ticks) and the number of frames; picture kinds answer these
  // as their index and count while a motion drives them.
  virtual int32_t Frame() const { return 0; }
  virtual int32_t FrameCount() const { return 0; }
  // Moves the motion to a time (milliseconds from its start).
  virtual void SetElapsed(int32_t ms) { (void)ms; }
  // The pictures were made again (a display change): the motion shows its frame again.
  virtual void RestoreSurfaces() {}
};

// The root of all page objects.
class TKestObject {
 public:
  explicit TKestObject(TKestBaseList* owner) : owner_(owner) {}
  virtual ~TKestObject();
  TKestObject(const TKestObject&) = delete;
  TKestObject& operator=(const TKestObject&) = delete;

  TKestBaseList* Owner() const { return owner_; }
  uint64_t Serial() const { return serial_; }
  TObjectRef Ref() const { return TObjectRef{owner_, serial_}; }

  // The kind code (PR_COMPOTYPE); 0 for base classes and screens.
  virtual int32_t Kind() const { return LT_NONE; }
  virtual bool IsControl() const { return false; }
  virtual bool IsScreen() const { return false; }
  virtual bool IsCabinet() const { return false; }
  // False for the kinds that are named by whoever creates them.
  virtual bool NeedsAutoName() const { return true; }
  // Told once the owner has registered the object (it has its serial and its name):
  // kinds that the owner keeps lists of (the right-click cancel candidates) join them here.
  virtual void Registered() {}

  const std::string& Name() const { return name_; }
  // Renames by the rules of the kind (components scrap an older holder of the name,
  // controls give it a numbered name).
  virtual void SetName(const std::string& name);
  const std::string& Tag() const { return tag_; }
  void SetTag(const std::string& tag) { tag_ = tag; }
  int32_t Priority() const { return priority_; }
  int32_t PriorityOffset() const { return priorityOffset_; }
  void SetPriority(int32_t p);
  void SetPriorityOffset(int32_t o);

  // Deferred deletion: the owner destroys the object at the end of its update pass. A
  // scrapped control leaves the picture at the next drawn frame (its area is redrawn).
  void Scrap();
  bool IsScrapped() const { return scrapped_; }

  // One property by number, already in the property's kind. GetProp answers false when
  // this class does not implement the property (the caller then uses the read default);
  // SetProp ignores what it does not implement. Each class handles its own properties and
  // passes the rest to its base.
  virtual bool GetProp(int32_t id, TPropValue& out) const;
  virtual void SetProp(int32_t id, const TPropValue& value);
  // The value of a property with the read default filled in.
  TPropValue ReadProp(int32_t id) const;
  int32_t IntProp(int32_t id) const { return ReadProp(id).Int; }
  bool BoolProp(int32_t id) const { return ReadProp(id).Flag; }

  // Tree and placement; the root has neither.
  virtual TKestControl* Parent() const { return nullptr; }
  virtual TKestBase* GetScreen() const { return nullptr; }
  virtual TCustomDIBX* GetTargetSurface() const { return nullptr; }
  virtual TCustomDIBX* GetSurface() const { return nullptr; }
  virtual int32_t GetChildCount() const { return 0; }
  virtual TKestControl* GetChild(int32_t) const { return nullptr; }
  virtual int32_t DrawX() const { return 0; }
  virtual int32_t DrawY() const { return 0; }
  virtual int32_t LocalX() const { return 0; }
  virtual int32_t LocalY() const { return 0; }
  virtual TKestPoint GetOrigin() const { return TKestPoint{}; }
  virtual bool IsAncestorOf(const TKestObject&) const { return false; }
  virtual bool IsInCabinet() const { return false; }
  TRect GetBounds() const;
  TRect GetDrawRect() const;

  // Once per frame; answers true when the object has finished and is to be destroyed now.
  virtual bool Update() { return false; }
  virtual bool IsPaused() const { return BoolProp(PR_PAUSED); }
  virtual bool IsClosing() const { return false; }
  virtual bool CancelByRightClick() { return false; }
  virtual TKestPoint GetCaretPoint() const { return TKestPoint{}; }
  virtual void Invalidate() {}
  virtual void Draw() {}
  virtual void ReleaseSurfaces() {}
  virtual void RestoreSurfaces() {}

  // Operations that commands and system functions call on any object found by name.
  // The creation commands: a kind that keeps an expression of the record instead of its
  // value takes a copy here before the properties are written (an animation's last-frame
  // wait is the PR_DELAY expression; a particle's are PR_APPEARX, PR_APPEARY, PR_DELAY).
  virtual void KeepCreationExpr(int32_t id, const TKestParser& expr) {
    (void)id;
    (void)expr;
  }
  // Before the creation command places the object (PR_LEFT): a picture whose size follows
  // it takes its width and height from it now.
  virtual void FitSizeToPicture() {}
  // After the creation command has written every property it carries.
  virtual void CreationFinished() {}
  virtual void AppendText(const std::string&) {}  // the generic append operation
  // After a whole game save has been loaded (every object and the event queue are back):
  // kinds that build what they show from their loaded fields build it now.
  virtual void RestoreAfterLoad() {}
  virtual void SetPlayState(int32_t) {}
  virtual int32_t MediaState() const { return 2; }
  virtual void Replay() {}
  virtual bool ItemEnabled(int32_t) const { return true; }
  virtual void SetItemEnabled(int32_t, bool) {}
  virtual bool ItemVisible(int32_t) const { return true; }
  virtual void SetItemVisible(int32_t, bool) {}
  virtual bool ItemSelected(int32_t) const { return false; }
  virtual void SetItemSelected(int32_t, bool) {}
  virtual int32_t ItemGroup(int32_t) const { return 0; }
  // The index of the first item whose name is exactly the text, -1 when none (the item
  // functions name preview-menu items by their names).
  virtual int32_t ItemIndexOfName(const std::string&) const { return -1; }
  virtual bool GetCheck(int32_t) const { return false; }
  virtual void SetCheck(int32_t, bool) {}
  virtual void SetSelectedSilently(bool) {}
  virtual void SetAllowAllUpSilently(bool) {}
  // Drawing order queries of blur trails.
  virtual bool IsBlurTrail() const { return false; }
  virtual TKestObject* TrailSource() const { return nullptr; }
  // The bytes the object answers when another asks for its stream (a request's response);
  // false for the kinds that have none.
  virtual bool GetStream(std::string& out) const {
    (void)out;
    return false;
  }

  // The object's part of a saved stream; each class appends its fields after its base's.
  virtual void SaveToStream(TStream& s) const;
  virtual void LoadFromStream(TStream& s, int32_t version);

  // Takes a name without any renaming rule (loads, and the rename of an older holder).
  void AssignName(const std::string& name);

  // Queues event `id` (the number of its handler property) with the handler text that
  // property holds; nothing when the handler is empty or the object is closing. Answers
  // whether it was queued.
  bool PostEvent(int32_t id, const TArrayString& args = {});
  // Whether an event `id` of this object is in the queue (waiting or running).
  bool IsEventQueued(int32_t id) const;

  // The idle handler (PR_ONIDLE) of the kinds that have one; empty for the others.
  const std::string& IdleHandler() const { return onIdle_; }

 protected:
  // Held here, not by each kind that has it, so that the update pass asks every object for
  // it without a property lookup; the kinds read, write and save it as their own.
  std::string onIdle_;

 private:
  friend class TKestBaseList;
  TKestBaseList* owner_;
  uint64_t serial_ = 0;
  bool scrapped_ = false;
  std::string name_;
  std::string tag_;
  int32_t priority_ = 0;
  int32_t priorityOffset_ = 0;
};

// Non-visual objects (timers, sounds, property motions, requests) and the owner list.
class TKestComponent : public TKestObject {
 public:
  using TKestObject::TKestObject;
};

// Visual objects: geometry, children, input hooks.
class TKestControl : public TKestComponent {
 public:
  explicit TKestControl(TKestBaseList* owner);
  ~TKestControl() override;

  bool IsControl() const override { return true; }
  void SetName(const std::string& name) override;

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // Tree.
  TKestControl* Parent() const override { return parent_; }
  // Moves the control, with its children, under `parent` (none: out of the tree) and
  // answers whether it is there now. Nothing moves when the parent is the control itself
  // or one of its descendants, belongs to another owner, or would put a control of the
  // moved tree deeper than kMaxTreeDepth.
  bool SetParent(TKestControl* parent);
  // Whether the control and its children would sit within kMaxTreeDepth under `parent`
  // (which is not the control or one of its descendants). Walks the parent's ancestors and
  // the control's own tree no deeper than the cap.
  bool FitsUnder(const TKestControl& parent) const;
  int32_t GetChildCount() const override { return int32_t(children_.size()); }
  TKestControl* GetChild(int32_t i) const override;
  const std::vector<TKestControl*>& Children() const { return children_; }
  void AddChild(TKestControl* child);
  void RemoveChild(TKestControl* child);
  // Sorts all children into drawing order.
  void SortChildren();
  // Puts one child whose order key changed back into place (the others stay sorted).
  void RepositionChild(TKestControl* child);
  // Kinds call this when something the order depends on changed behind the sort's back.
  void ChildOrderChanged() { childrenSorted_ = false; }
  bool IsAncestorOf(const TKestObject& o) const override;
  TKestBase* GetScreen() const override;
  TCustomDIBX* GetTargetSurface() const override;
  bool IsInCabinet() const override;
  bool IsReallyVisible() const;

  // Geometry.
  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetLeft(int32_t v);
  void SetTop(int32_t v);
  void SetWidth(int32_t v);
  void SetHeight(int32_t v);
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
  void SetOffsetX(int32_t v);
  void SetOffsetY(int32_t v);
  void SetPlusX(int32_t v);
  void SetPlusY(int32_t v);
  void SetMotionX(int32_t v);
  void SetMotionY(int32_t v);
  int32_t MotionX() const { return motionX_; }
  int32_t MotionY() const { return motionY_; }
  void SetPosZoomed(bool v);
  void SetClip(int32_t left, int32_t top, int32_t width, int32_t height);
  virtual bool IsVisible() const { return visible_; }
  void SetVisible(bool v);
  void SetColor(int32_t c);
  int32_t Color() const { return color_; }
  void SetHandleKey(bool b);
  bool HandleKey() const { return BoolProp(PR_HANDLEKEY); }
  int32_t IgnoreMouse() const { return ignoreMouse_; }

  // Placement: the screen position of the top-left corner, and relatives.
  int32_t DrawX() const override;
  int32_t DrawY() const override;
  int32_t LocalX() const override;
  int32_t LocalY() const override;
  TKestPoint GetOrigin() const override;
  TKestPoint ClientToScreen(TKestPoint p) const { return TKestPoint{p.X + DrawX(), p.Y + DrawY()}; }
  TKestPoint ScreenToClient(TKestPoint p) const { return TKestPoint{p.X - DrawX(), p.Y - DrawY()}; }
  TRect GetClipRect() const;

  // The properties placement reads, each equal to the property of the same name. Placing
  // a control reads them for it and every ancestor several times a frame, so they skip the
  // property table: a kind that answers one of these properties itself answers it here too;
  // the others have the property's plain default.
  virtual bool PlaceFlipH() const { return PropInfo(PR_FLIPH).Default != 0; }
  virtual bool PlaceFlipV() const { return PropInfo(PR_FLIPV).Default != 0; }
  virtual int32_t PlaceZoomX() const { return PropInfo(PR_ZOOMX).Default; }
  virtual int32_t PlaceZoomY() const { return PropInfo(PR_ZOOMY).Default; }
  virtual int32_t PlaceScrollX() const { return PropInfo(PR_SCROLLX).Default; }
  virtual int32_t PlaceScrollY() const { return PropInfo(PR_SCROLLY).Default; }

  // Motions. GetMotion answers the motion that plays now (a button's look may have one of
  // its own); the control's own is OwnMotion.
  virtual TControlMotion* GetMotion() const { return motion_.get(); }
  TControlMotion* OwnMotion() const { return motion_.get(); }
  void AttachMotion(std::unique_ptr<TControlMotion> motion);
  // Frees the motion; motion x, motion y and the priority offset go back to 0.
  void DetachMotion();

  // The control under the screen point p among this control and its descendants, for a
  // mouse action whose eligible ignore-mouse codes are the set bits of `eligible` (bit
  // 1 << IM_*; kHitLeft, kHitRight, kHitHover): none when invisible or when p lies outside
  // the visible rectangle (cut to its clip rectangle); else the topmost child that answers,
  // else this control when its ignore-mouse code is eligible. Kinds refine it (pictures
  // test their mask).
  virtual TKestControl* HitTest(TKestPoint p, uint32_t eligible);

  // Hooks the kinds override.
  // Without a motion nothing happens; a motion that has just finished destroys the control
  // (auto scrap) or raises its play-end event.
  bool Update() override;
  void Invalidate() override;
  // Marks a part of the screen (screen coordinates) for redrawing, cut to the parent's
  // visible area and the control's clip like the control's own area; nothing while the
  // control is hidden or on no screen.
  void InvalidateArea(TRect r);
  // Draws the children in order, each clipped to this control's visible rectangle (and to
  // its own clip rectangle) within the clip the surface had; kinds draw themselves first
  // and then call this.
  void Draw() override;
  // The area the control's picture may cover on the screen: the draw rectangle, or more
  // for kinds that rotate or zoom their picture.
  virtual TRect VisibleRect() const { return GetDrawRect(); }
  // Cuts r to the area children may show in (the visible rectangle); false when nothing
  // remains.
  virtual bool IntersectsVisibleArea(TRect& r) const;
  virtual void AdjustDirtyRect(TRect& r) const;
  virtual void PositionChanged();
  virtual void ClipChanged();
  virtual void EnteredCabinet() {}
  virtual void LeftCabinet() {}
  virtual void FocusGained() {}
  virtual std::string GetCursor() const { return cursor_; }

  // --- input ------------------------------------------------------------------------------
  // The hooks of the input phase on the active screen. The defaults raise the mouse
  // events: a left or right press on an object that takes that button queues its event,
  // captures the button and consumes the click; the release of a captured button queues
  // the up event; moves, entering and leaving queue theirs.
  virtual void MouseLeftDown();
  virtual void MouseLeftUp();
  virtual void MouseRightDown();
  virtual void MouseRightUp();
  virtual void MouseMove();
  virtual void MouseIn(TKestControl* previous);
  virtual void MouseOut(TKestControl* next);
  virtual void MouseHold() {}
  // The wheel turned over the control (down, or up): the default queues the wheel event.
  virtual void MouseWheel(bool down);
  // The keys of this frame while the control has the focus and handles keys: the defaults
  // queue the key events with the codes as arguments.
  virtual void KeyDown();
  virtual void KeyUp();
  virtual void KeyRepeat();
  // Typed text while the control has the focus (CP932; text boxes take it), after the
  // frame's keys; and the input method's composition so far (empty: none), its caret in
  // bytes. Controls that take no text ignore both.
  virtual void TextTyped(const std::string& text) { (void)text; }
  virtual void CompositionChanged(const std::string& text, int32_t caret) {
    (void)text;
    (void)caret;
  }
  // Whether the focused control takes typed text now (the input method is on while it
  // does), and where its caret is on the screen.
  virtual bool WantsTextInput() const { return false; }
  virtual TRect TextInputRect() const { return TRect{}; }
  // The topmost visible control inside this one (itself last) that takes the focus.
  virtual TKestControl* FindFocusable();
  // The pointer of the active screen relative to this control's top-left corner.
  TKestPoint MousePoint() const;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  void ButtonDown(int32_t event, int32_t alsoTakes, uint8_t capture, bool TScreenMouse::*seen);
  void ButtonUp(int32_t event, uint8_t capture);

 protected:
  // The width or the height changed (between the invalidation of the old and the new area).
  virtual void SizeChanged() {}

 public:
  // Inspector highlight (not saved).
  bool Highlighted() const { return highlighted_; }
  void SetHighlighted(bool h) { highlighted_ = h; }

 private:
  friend class TKestBaseList;
  void DestroyChildren();
  void CheckFocusAfterMove();
  int32_t PlaceX(bool withAnchor) const;
  int32_t PlaceY(bool withAnchor) const;

  int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int32_t offsetX_ = 0, offsetY_ = 0;
  bool visible_ = true;
  TKestControl* parent_ = nullptr;
  int32_t color_ = 0;
  std::vector<TKestControl*> children_;
  bool childrenSorted_ = true;
  int32_t reserved_[4] = {0, 0, 1, 1};
  std::string mouseHandlers_[9];  // move, in, out, left down/up, right down/up, wheel down/up
  uint8_t ignoreMouse_ = IM_NONE;
  std::string cursor_;
  bool posZoomed_ = false;
  bool highlighted_ = false;
  int32_t clipLeft_ = 0, clipTop_ = 0, clipWidth_ = 0, clipHeight_ = 0;
  int32_t motionX_ = 0, motionY_ = 0;
  int32_t plusX_ = 0, plusY_ = 0;
  bool aniPaused_ = false;
  bool handleKey_ = false;
  std::string keyHandlers_[5];  // key down, up, repeat, focus in, focus out
  std::unique_ptr<TControlMotion> motion_;
};

// A screen. The owner list holds two: the active one, which is shown, and the back one, on
// which a title builds the next picture. Each keeps its own picture and its dirty list.
class TKestBase : public TKestControl {
 public:
  explicit TKestBase(TKestBaseList* owner);
  ~TKestBase() override;
  bool IsScreen() const override { return true; }
  TKestBase* GetScreen() const override { return const_cast<TKestBase*>(this); }
  // What objects of this screen draw into: the owner's output while this screen is shown
  // and no transition runs, else the screen's own picture.
  TCustomDIBX* GetSurface() const override;
  TCustomDIBX* GetTargetSurface() const override { return GetSurface(); }
  // The screen's own picture (none while the screen has no size). A size beyond the scene
  // caps is refused with EKestBadData.
  TDIBX* OwnSurface() const { return surface_.get(); }

  // Takes a changed area of the screen, clamped to the screen's bounds.
  virtual void AddDirtyRect(const TRect& r);
  // The whole screen is to be redrawn.
  void InvalidateAll();
  const TClipList& DirtyList() const { return dirty_; }
  const std::vector<TRect>& DirtyRects() const { return dirty_.Rects(); }
  void ClearDirty() { dirty_.Clear(); }

  // Redraws every dirty rectangle: the background colour (PR_COLOR, none when negative),
  // then the children.
  void Draw() override;
  // The control part keeps the screen's system name whatever the stream says.
  void LoadFromStream(TStream& s, int32_t version) override;
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;

  // The pointer, the buttons, the capture and the object under the pointer.
  TScreenMouse Mouse;

 protected:
  void SizeChanged() override;

 private:
  std::unique_ptr<TDIBX> surface_;
  TClipList dirty_;
};

// An invisible holder that parks objects: its children neither update nor take input.
class TKestCabinet : public TKestControl {
 public:
  using TKestControl::TKestControl;
  int32_t Kind() const override { return LT_CABINET; }
  bool IsCabinet() const override { return true; }
  bool IsVisible() const override { return false; }
};

// Kinds plug into the factory by registering a constructor for their code.
using TKindFactory = std::unique_ptr<TKestObject> (*)(TKestBaseList* owner);
// Registers (or with nullptr removes) the constructor of a kind code; answers the previous.
// Codes that name no creatable kind are refused (nullptr answered, nothing stored).
TKindFactory RegisterKind(int32_t code, TKindFactory factory);

// The owner of all objects, of the two screens and of the event queue. The player's main
// list presents through the screen manager; a nested list (a cinema's) composes into a
// surface of its own.
// The input of an owner list's scene: what the window feeds (buttons, pointer, wheel, keys),
// the keyboard, the focused control, the objects a right click may close and the mouse
// cursor; and the frame's input phase that turns them into the controls' hooks and queued
// script events. The list owns it; objects reach it through their owner.
class TSceneInput {
 public:
  explicit TSceneInput(TKestBaseList& list) : list_(list) {}
  TSceneInput(const TSceneInput&) = delete;
  TSceneInput& operator=(const TSceneInput&) = delete;

  // What the window feeds (only while it is active). A button press holds that button on
  // both screens and makes its edge on the active one (the middle button is not one of
  // the player's); any release lets both go. Positions are relative to the picture.
  void ButtonDown(TMouseButton button);
  void ButtonUp();
  void PointerMoved(int32_t x, int32_t y);
  void WheelDown();
  void WheelUp();
  void KeyMessageDown(int32_t code, bool autoRepeat) { keyboard_.MessageDown(code, autoRepeat); }
  void KeyMessageUp(int32_t code) { keyboard_.MessageUp(code); }
  // Typed text and the input method's composition (CP932): the focused control takes them
  // in the next input phase, after its keys.
  void TypeText(const std::string& text);
  void Compose(const std::string& text, int32_t caret);
  // The window's input method and clipboard (none: the list keeps a clipboard of its own).
  void SetTextHost(TTextInputHost* host) { textHost_ = host; }
  TTextInputHost& TextHost() { return textHost_ ? *textHost_ : ownTextHost_; }
  // The window lost the keyboard: keys are let go without events.
  void ResetKeyboard() { keyboard_.Reset(); }
  // Releases the held buttons and keys (the window was deactivated).
  void ReleaseHeld();

  // The frame's input phase, before the script runs: refocus, the mouse of the active
  // screen (right-click cancelling, hit test, capture, cursor, clicks, wheel, hover), the
  // focused control's keys, then the key repeat timers advance by the frame's time.
  void ProcessInput(int32_t frameMs);

  TKeyboardState& Keyboard() { return keyboard_; }
  const TKeyboardState& Keyboard() const { return keyboard_; }
  bool IsKeyHeld(int32_t k) const { return keyboard_.IsKeyHeld(k); }
  bool IsKeyClicked(int32_t k) const { return keyboard_.IsKeyClicked(k); }
  bool IsKeyRepeated(int32_t k) const { return keyboard_.IsKeyRepeated(k); }

  // Keyboard focus.
  TKestControl* FocusedControl() const;
  bool IsFocused(const TKestObject& o) const;
  // Gives c (or nothing) the focus: focus-out for the control that had it (when it still
  // exists), focus-in for c, and c's FocusGained.
  void SetFocus(TKestControl* c);
  // Takes the focus without events (loads).
  void SetFocusedDirect(TKestControl* c);
  // Lets the focus go without events; the input phase finds a control again.
  void DropFocus();
  void RequestRefocus() { refocusRequest_ = true; }
  void ClearRefocus() { refocusRequest_ = false; }
  bool RefocusRequested() const { return refocusRequest_; }

  // Objects that a right click may close (menus, map images, preview menus), in the order
  // they registered; the first one that takes the click consumes it.
  void AddCancelCandidate(TKestObject* o);
  void RemoveCancelCandidate(TKestObject* o);
  // An object went: it is no candidate any more.
  void ObjectGone(uint64_t serial);

  // The mouse cursor: over an object its own cursor name, else the title's global one
  // (@Cursor); no name shows the default cursor.
  void SetCursorHost(TCursorHost* host) { cursorHost_ = host; }
  std::function<std::string()> GlobalCursor;
  // The cursor name last asked for (empty: the default cursor), and whether it failed to
  // show (the default cursor shows then).
  const std::string& CursorName() const { return cursorName_; }
  bool CursorFailed() const { return cursorFailed_; }

 private:
  // The mouse part of the input phase for one screen.
  void ProcessMouse(TKestBase& screen);
  void CancelByRightClick(TKestBase& screen, TScreenMouse& m);
  void UpdateCursor(TKestControl& hovered);
  TKestControl* Alive(const TObjectRef& ref) const;

  // Hands the pending text to the focused control and switches the input method.
  void ProcessText();

  TKestBaseList& list_;
  TObjectRef focused_;
  bool refocusRequest_ = false;
  TTextInputHost* textHost_ = nullptr;
  TTextInputHost ownTextHost_;
  std::vector<std::string> typed_;
  bool composed_ = false;
  std::string composition_;
  int32_t compositionCaret_ = 0;
  TRect textRect_;
  TKeyboardState keyboard_;
  std::vector<TObjectRef> cancelCandidates_;
  TCursorHost* cursorHost_ = nullptr;
  std::string cursorName_;    // asked for last; empty while the default cursor shows
  bool cursorFailed_ = false;  // that name could not be shown (not tried again for now)
};

class TKestBaseList : public TKestComponent {
 public:
  TKestBaseList();
  ~TKestBaseList() override;

  // The observer told after the list's own work (nullptr: none).
  void SetHooks(TObjectHooks* hooks) { hooks_ = hooks ? hooks : &noHooks_; }
  // What objects report to: the event queue does its work (a destroyed object's waiting
  // events go, due and idle events are queued once), then the observer is told.
  TObjectHooks& Hooks() const { return const_cast<TQueueHooks&>(queueHooks_); }

  // Screens.
  TKestBase* Screen(int32_t i) const { return screens_[i & 1].get(); }
  int32_t ActiveIndex() const { return activeIndex_; }
  void SetActiveIndex(int32_t i) { activeIndex_ = i & 1; }
  TKestBase* ActiveScreen() const { return Screen(activeIndex_); }
  TKestBase* BackScreen() const { return Screen(1 - activeIndex_); }

  // --- output and size ------------------------------------------------------------------
  // The screen manager the main list presents through (nullptr: a nested list).
  void SetScreenManager(TScreenManager* manager);
  TScreenManager* ScreenManager() const { return screenMan_; }
  // The layout of every screen picture: the screen manager's, 32 without one.
  int32_t SurfaceBitCount() const;
  // The output: the screen manager's back buffer, or the list's own composition surface.
  TCustomDIBX* GetSurface() const override;
  // The scene size, shared by both screens (their pictures follow it).
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetWidth(int32_t w);
  void SetHeight(int32_t h);
  // The background colour of both screens.
  void SetColor(int32_t color);
  // Percent; presentation scales the presented rectangles by it.
  int32_t DisplayScale = 100;

  // --- pictures -------------------------------------------------------------------------
  // The image cache the objects take their pictures from (the player's; a nested list
  // shares its page's).
  void SetImageCache(TZarnCollection* cache) { imageCache_ = cache; }
  TZarnCollection* ImageCache() const { return imageCache_; }
  // A different image mode decodes every cached picture again and redraws both screens.
  void SetImageCacheMode(uint8_t mode);
  // The title's files, through which objects read what they play (motion files); a nested
  // list shares its page's. Without it such files cannot be read.
  void SetFiles(TVrFileManager* files) { files_ = files; }
  TVrFileManager* Files() const { return files_; }

  // --- sound ----------------------------------------------------------------------------
  // The media managers the sounds and movies play through (the player's; none: they play
  // nothing).
  void SetMedia(TMediaManagers* media) { media_ = media; }
  TMediaManagers* Media() const { return media_; }
  // The title's sound switch (@SoundON): a change switches the sound managers off or on
  // (what plays pauses, and goes on where it was when sound comes back).
  uint8_t SoundOn() const { return soundOn_; }
  void SetSoundOn(uint8_t on);

  // --- time, expressions, notes ---------------------------------------------------------
  // The player's clock: the kinds time their animations by the frame time.
  void SetClock(const TPlayerClock* clock) { clock_ = clock; }
  const TPlayerClock* Clock() const { return clock_; }
  // Milliseconds of the current frame (ClockDelta); 0 without a clock.
  int32_t FrameTime() const;
  // The system functions the kinds run their compiled expressions with (none: the
  // expressions yield no value).
  void SetFuncs(TSysFuncMan* funcs) { funcs_ = funcs; }
  TSysFuncMan* Funcs() const { return funcs_; }
  // Problems that do not stop the title; each distinct text is told once. The player
  // prints them.
  std::function<void(const std::string&)> OnNote;
  void NoteOnce(const std::string& text);
  // The transitions' default parameters (the project's); the built-in table without.
  void SetWipeDefaults(const TWipeDefaults* defaults) { wipeDefaults_ = defaults; }
  // The message history and the read list that message windows feed (none: their text is
  // remembered nowhere). Set before any message window is made; both outlive the objects.
  void SetHistory(TKestHistoryFormatManager* formats, TKestReadList* reads) {
    historyFormats_ = formats;
    readList_ = reads;
  }
  TKestHistoryFormatManager* HistoryFormats() const { return historyFormats_; }
  TKestReadList* ReadList() const { return readList_; }

  // --- the frame ------------------------------------------------------------------------
  // The update pass (UpdateObjects); never finished.
  bool Update() override;
  // Composes the frame: screen 0, then screen 1, each redrawing its dirty rectangles (the
  // active one straight into the output unless a transition runs); then the running
  // transition draws its step into the output.
  void Draw() override;
  // What the last Draw's transition changed; empty when none ran.
  const TRect& TransitionRect() const { return transitionRect_; }
  // Hands the frame to the screen manager (the transition's rectangle when there is one,
  // else the active screen's dirty rectangles) and clears both dirty lists.
  void Present();
  void ClearDirty();
  // The picture a flip keeps on top while the page changes under it: what is pending is
  // drawn first, then the shown screen's picture is copied into a new surface of the
  // scene's size (the dirty lists stay for the next presentation).
  std::unique_ptr<TDIBX> TakeSnapshot();

  // --- active screen and transitions ----------------------------------------------------
  // Makes screen `index` (1, else 0) the active one. With reset, or with a kind while no
  // transition runs: the running transition is freed, both screens are redrawn whole and,
  // for a kind, a transition from the active screen's picture to the back screen's starts
  // on the output (duration, reverse flag `arg`). The focus stays only on the active
  // screen. Then the running transition takes the position. Answers the transition.
  TCustomWipe* SetActiveScreen(int32_t index, int32_t kind, uint8_t arg, bool reset, int32_t position,
                               int32_t duration);
  TCustomWipe* Transition() const { return transition_.get(); }
  uint8_t TransitionKind() const { return transitionKind_; }
  int32_t GetTransitionDuration() const;
  void SetTransitionPosition(int32_t position);

  // --- display changes, reset, saves ----------------------------------------------------
  // Drop every picture (the output, the screens', the objects', the image cache's devices)
  // and the running transition; RestoreSurfaces makes them again at the current size and
  // layout (the main list also remakes the cached pictures) and redraws both screens.
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;
  // Empties the list: the transition, the event queue and every object go; two fresh
  // screens of the same size take the old ones' place.
  void Reset();
  // The scene: size, active index, both screens with their child trees, the components,
  // the event queue and the focused control's name.
  void SaveToStream(TStream& s) const override;
  // Reset, then the scene of a save of that version. An active index other than 0 or 1,
  // an unknown kind or counts beyond the data raise EKestBadData.
  void LoadFromStream(TStream& s, int32_t version) override;
  // Once the whole game is loaded: every object's RestoreAfterLoad, in registration order.
  void RestoreAfterLoad() override;

  // --- events ---------------------------------------------------------------------------
  TTimerList& EventQueue() { return events_; }
  // How the event queue names and finds the objects that raised events.
  TSenderDirectory& Senders() { return senders_; }
  TSenderRef SenderOf(const TKestObject& o) const;

  // Registration. Adopt names (when the kind wants it) and registers a new object, and
  // answers it; the list owns it from then on.
  TKestObject* Adopt(std::unique_ptr<TKestObject> object);
  template <class T, class... A>
  T* Create(A&&... args) {
    return static_cast<T*>(Adopt(std::make_unique<T>(this, std::forward<A>(args)...)));
  }
  // The factory of the kind table (code masked with 0x7F); nullptr for codes that create
  // nothing and for kinds not registered.
  TKestObject* CreateByKind(int32_t code);
  int32_t GetObjectCount() const { return int32_t(objects_.size()); }
  TKestObject* GetObject(int32_t i) const;
  int32_t IndexOf(const TKestObject* o) const;
  TKestObject* FindBySerial(uint64_t serial) const;

  // Lookups by exact name (case-sensitive), never answering a scrapped object.
  TKestObject* FindObject(std::string_view name) const;
  TKestControl* FindContainer(std::string_view name) const;
  // The first registered object carrying the name, or nullptr.
  TKestObject* FindRegistered(std::string_view name) const;
  // prefix + the lowest n >= 0 that no registered object carries.
  std::string UniqueName(std::string_view prefix);
  // Appends the names of registered objects of a kind (0: any) whose parent is the
  // container (unless the container is this list); answers how many were appended.
  int32_t ListNames(int32_t kind, const TKestObject* container, std::vector<std::string>& out) const;

  // Deletion: Delete destroys at once; scrapped objects go at the end of the update pass.
  void Delete(TKestObject* o);
  // Destroys every registered object and empties the scrap set (the screens stay).
  void DestroyAll();
  // The update pass: updates every object that is not paused, scrapped or parked, deletes
  // finished ones at once, then deletes the scrapped ones.
  void UpdateObjects();

  // --- input ----------------------------------------------------------------------------
  // The window's feeds, the keyboard, the focus, right-click cancelling and the cursor.
  TSceneInput& Input() { return input_; }
  const TSceneInput& Input() const { return input_; }

  // Queues an event of `sender` (see TKestObject::PostEvent).
  bool PostEvent(TKestObject& sender, int32_t id, const TArrayString& args = {});
  bool IsEventQueued(const TKestObject& sender, int32_t id) const;

 private:
  friend class TKestObject;
  friend class TKestControl;
  std::unique_ptr<TKestObject> Unregister(TKestObject* o);
  void IndexName(TKestObject* o);
  void UnindexName(TKestObject* o);
  void MarkScrapped(TKestObject* o);
  void Destroy(std::unique_ptr<TKestObject> o);
  void MakeScreens();
  void FreeScreens();
  void ResizeComposition();
  // The work behind the observers: the queue forgets, posts idle and due events.
  void ObjectGone(uint64_t serial);
  void IdleDue(TKestObject& o);
  void EventDue(TKestObject& o, int32_t id);
  void FocusDropped(TKestControl& c);

  class TQueueHooks : public TObjectHooks {
   public:
    explicit TQueueHooks(TKestBaseList& list) : list_(list) {}
    void ObjectDestroyed(uint64_t serial) override { list_.ObjectGone(serial); }
    void FocusLost(TKestControl& c) override { list_.hooks_->FocusLost(c); }
    void IdleDue(TKestObject& o) override { list_.IdleDue(o); }
    void EventDue(TKestObject& o, int32_t id) override { list_.EventDue(o, id); }

   private:
    TKestBaseList& list_;
  };

  class TSenders : public TSenderDirectory {
   public:
    explicit TSenders(TKestBaseList& list) : list_(list) {}
    bool Alive(const TSenderRef& ref) override;
    TSenderRef Find(const std::string& name) override;
    std::string NameOf(const TSenderRef& ref) override;

   private:
    TKestBaseList& list_;
  };

  TObjectHooks noHooks_;
  TObjectHooks* hooks_ = &noHooks_;
  TQueueHooks queueHooks_{*this};
  std::unique_ptr<TKestBase> screens_[2];
  int32_t activeIndex_ = 0;
  std::vector<std::unique_ptr<TKestObject>> objects_;  // registration order
  std::unordered_map<uint64_t, TKestObject*> bySerial_;
  // name -> the objects carrying it, in registration (serial) order
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::vector<TKestObject*>, TNameHash, std::equal_to<>> byName_;
  // prefix -> a number below which every prefix+n is known to be taken
  std::unordered_map<std::string, int64_t> uniqueFloor_;
  std::vector<TObjectRef> scrapSet_;
  size_t updatePos_ = 0;
  uint64_t nextSerial_ = 1;
  TSceneInput input_{*this};
  bool dying_ = false;
  int loadDepth_ = 0;  // nesting of child trees being loaded

  TScreenManager* screenMan_ = nullptr;
  std::unique_ptr<TDIBX> composition_;
  int32_t width_ = 0, height_ = 0;
  TZarnCollection* imageCache_ = nullptr;
  TMediaManagers* media_ = nullptr;
  uint8_t soundOn_ = 1;
  TVrFileManager* files_ = nullptr;
  const TPlayerClock* clock_ = nullptr;
  TSysFuncMan* funcs_ = nullptr;
  std::unordered_set<std::string> noted_;
  const TWipeDefaults* wipeDefaults_ = nullptr;
  TKestHistoryFormatManager* historyFormats_ = nullptr;
  TKestReadList* readList_ = nullptr;
  std::unique_ptr<TCustomWipe> transition_;
  uint8_t transitionKind_ = 0;
  TRect transitionRect_;
  TTimerList events_;
  TSenders senders_{*this};
};

// Property access by number, as scripts do it: the low byte of the index counts; reads
// store into the variable with its setter for the property's kind, writes read it with
// the getter for that kind. Raise "GetPropエラー"/"SetPropエラー" for numbers out of range
// (and writes of PR_APPEARX/PR_APPEARY); writes of read-only properties are ignored.
void GetProperty(const TKestObject& object, int32_t index, TCustomParam& variable);
void SetProperty(TKestObject& object, int32_t index, const TCustomParam& value);

// The drawing-order comparison of two children (negative: a draws first).
int CompareDrawOrder(const TKestControl* a, const TKestControl* b);

}  // namespace kest
