/*
 * Keeps a scene's object model: a list owns every object by serial number and indexes the live
 * ones by name, while controls form trees under two screens that are drawn and hit-tested in a
 * sorted order. Changes to a control's position, size, clip or visibility invalidate its old and
 * new areas. These reach the owning screen as dirty rectangles, which TKestBase::Draw repaints
 * each frame before the list presents the active screen. A frame runs UpdateObjects, then Draw,
 * then Present. Objects scrapped during the frame are deleted at the end of UpdateObjects. Save
 * and load write each tree depth-first, with a kind byte before every object, and reject counts,
 * sizes or nesting the data cannot hold. Scripts read and write properties by number through
 * GetProperty and SetProperty.
 */
#include "objects/litems.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gfx/dibx.h"
#include "gfx/screenman.h"
#include "gfx/wipes.h"
#include "gfx/zarnman.h"
#include "media/mediaitems.h"
#include "common/clock.h"
#include "script/params.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

// Placement works in 64 bits and wraps the result to 32, as the system's own arithmetic did.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v)); }

// One factory slot per 7-bit kind code, built once on first use; the initialiser fills only the
// cabinet's slot, and RegisterKind fills the rest.
std::array<TKindFactory, 128>& Registry() {
  static std::array<TKindFactory, 128> table = [] {
    std::array<TKindFactory, 128> t{};
    t[LT_CABINET] = [](TKestBaseList* o) -> std::unique_ptr<TKestObject> {
      return std::make_unique<TKestCabinet>(o);
    };
    return t;
  }();
  return table;
}

// Every loader calls this when the stream contradicts itself; it throws, so the caller's loop
// stops at the first bad value.
[[noreturn]] void BadData() { throw EKestBadData(object_msg::kBadObjectData); }

// Parses a decimal suffix of plain digits that fits in 32 bits; -1 when it is none.
int64_t ParseCounter(std::string_view s) {
  // At most ten characters, so the int64 accumulator cannot overflow; for example "12" gives 12,
  // "" gives -1, "2147483648" gives -1 and "1a" gives -1.
  if (s.empty() || s.size() > 10) return -1;
  int64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

// The number n when `name` is exactly prefix + n as UniqueName writes it, else -1.
int64_t GeneratedNumber(std::string_view name, std::string_view prefix) {
  // The name must be strictly longer than the prefix, so "object" alone with prefix "object" gives
  // -1, while "object12" gives 12.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
  std::string_view digits = name.substr(prefix.size());
  // UniqueName writes numbers without leading zeros, so "object07" is not one of its names; a lone
  // "0" still counts.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  // Eighteen digits stay below 10^18, so v cannot overflow int64.
  if (digits.size() > 18) return -1;
  int64_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

}  // namespace

// A weak handle: it resolves only while the owner still maps the serial, so a deleted object, a
// missing owner or serial 0 all give null.
TKestObject* TObjectRef::Resolve() const { return Owner && Serial ? Owner->FindBySerial(Serial) : nullptr; }

// Returns the slot's previous factory so a caller can put it back; a code outside 0 ... 127 or not
// creatable changes nothing and gives null, as an empty slot also does.
TKindFactory RegisterKind(int32_t code, TKindFactory factory) {
  if (code < 0 || code > 127 || !IsCreatableKind(code)) return nullptr;
  TKindFactory old = Registry()[size_t(code)];
  Registry()[size_t(code)] = factory;
  return old;
}

// ---------------------------------------------------------------------------------------
// TKestObject

TKestObject::~TKestObject() {
  // Only an object that received a serial from a list reports its end to that list.
  if (owner_ && serial_) owner_->ObjectGone(serial_);
}

// An object with no owner cannot queue events; the post reports false.
bool TKestObject::PostEvent(int32_t id, const TArrayString& args) {
  return owner_ ? owner_->PostEvent(*this, id, args) : false;
}

bool TKestObject::IsEventQueued(int32_t id) const { return owner_ && owner_->IsEventQueued(*this, id); }

void TKestObject::AssignName(const std::string& name) {
  // The name index is keyed by name, so a registered object leaves it under the old name and
  // rejoins under the new one; the parent is told because draw order breaks ties by name.
  if (name == name_) return;
  // Screens are found by their system names, never through the name index.
  bool indexed = !IsScreen() && owner_ && serial_ && owner_->FindBySerial(serial_) == this;
  if (indexed) owner_->UnindexName(this);
  name_ = name;
  if (indexed) owner_->IndexName(this);
  if (TKestControl* p = Parent()) p->ChildOrderChanged();
}

// The name passes to this object: a different live object already registered under it is scrapped
// first and thereby loses the name.
void TKestObject::SetName(const std::string& name) {
  if (name == name_) return;
  if (owner_) {
    TKestObject* holder = owner_->FindRegistered(name);
    if (holder && holder != this) holder->Scrap();
  }
  AssignName(name);
}

// A new priority also drops any offset, so the sum priority + offset equals the new priority; the
// parent then moves this child to its place in draw order.
void TKestObject::SetPriority(int32_t p) {
  if (p == priority_) return;
  priority_ = p;
  priorityOffset_ = 0;
  if (TKestControl* parent = Parent()) {
    parent->RepositionChild(static_cast<TKestControl*>(this));
    Invalidate();
  }
}

void TKestObject::SetPriorityOffset(int32_t o) {
  if (o == priorityOffset_) return;
  priorityOffset_ = o;
  if (TKestControl* parent = Parent()) {
    parent->RepositionChild(static_cast<TKestControl*>(this));
    Invalidate();
  }
}

// The area is invalidated while the object still counts as drawn, so the repaint covers it; actual
// deletion waits for the end of UpdateObjects, which reads the list's scrap set.
void TKestObject::Scrap() {
  // The screens belong to the list and are never scrapped.
  if (IsScreen()) return;
  if (IsScrapped()) return;
  // Scrapped objects are no longer drawn: their area is redrawn without them.
  Invalidate();
  if (owner_ && serial_ && owner_->FindBySerial(serial_) == this) owner_->MarkScrapped(this);
  AssignName(std::string());
}

// Unknown ids answer false, and ReadProp then falls back to the property table's default.
bool TKestObject::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_NAME: out = TPropValue::OfStr(name_); return true;
    case PR_PRIORITY: out = TPropValue::OfInt(priority_); return true;
    case PR_TAG: out = TPropValue::OfStr(tag_); return true;
    case PR_COMPOTYPE: out = TPropValue::OfInt(Kind()); return true;
    default: return false;
  }
}

void TKestObject::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_NAME: SetName(v.Str); break;
    case PR_PRIORITY: SetPriority(v.Int); break;
    case PR_TAG: tag_ = v.Str; break;
    default: break;
  }
}

// Kind is set again after GetProp because the OfStr/OfInt helpers build a whole value; the table's
// kind is what callers switch on.
TPropValue TKestObject::ReadProp(int32_t id) const {
  const TPropInfo& info = PropInfo(id);
  TPropValue v;
  v.Kind = info.Kind;
  if (GetProp(id, v)) {
    v.Kind = info.Kind;
    return v;
  }
  // Width and Height defaults are taken from the object's own size, so such a property reads as
  // PR_WIDTH or PR_HEIGHT until the kind answers for it.
  switch (info.DefaultFrom) {
    case TPropDefault::Width: v.Int = IntProp(PR_WIDTH); break;
    case TPropDefault::Height: v.Int = IntProp(PR_HEIGHT); break;
    case TPropDefault::Value:
      v.Int = info.Default;
      v.Real = info.Default;
      v.Flag = info.Default != 0;
      break;
  }
  return v;
}

// Right and bottom are summed in 64 bits and wrapped, so left 2147483000 with width 1000 wraps to
// a negative right instead of overflowing.
TRect TKestObject::GetBounds() const {
  int32_t l = IntProp(PR_LEFT), t = IntProp(PR_TOP);
  return TRect{l, t, Wrap(int64_t(l) + IntProp(PR_WIDTH)), Wrap(int64_t(t) + IntProp(PR_HEIGHT))};
}

TRect TKestObject::GetDrawRect() const {
  int32_t x = DrawX(), y = DrawY();
  return TRect{x, y, Wrap(int64_t(x) + IntProp(PR_WIDTH)), Wrap(int64_t(y) + IntProp(PR_HEIGHT))};
}

// The field order here is the order LoadFromStream reads back.
void TKestObject::SaveToStream(TStream& s) const {
  WriteString(s, name_);
  WriteInt(s, priority_);
  WriteInt(s, priorityOffset_);
  WriteString(s, tag_);
}

// Older data lacks later fields: the priority offset exists after version 103 and the tag from
// version 120; AssignName keeps the name index in step.
void TKestObject::LoadFromStream(TStream& s, int32_t version) {
  AssignName(ReadString(s));
  priority_ = ReadInt(s);
  if (version > 103) priorityOffset_ = ReadInt(s);
  if (version >= 120) tag_ = ReadString(s);
}

// ---------------------------------------------------------------------------------------
// TKestControl

TKestControl::TKestControl(TKestBaseList* owner) : TKestComponent(owner) {
  // A new control may be the first that can take the focus, so the input layer is asked to look
  // for one again when none holds it.
  if (owner && !owner->Input().FocusedControl()) owner->Input().RequestRefocus();
}

// Children go first, while this control is still their parent, then the motion, the focus and both
// screens' pointer references; the control leaves its parent's list last.
TKestControl::~TKestControl() {
  DestroyChildren();
  if (motion_) DetachMotion();
  TKestBaseList* owner = Owner();
  if (owner && Serial()) {
    // A destroyed control raises no focus-out: its handler would run without its sender.
    if (owner->Input().IsFocused(*this)) owner->FocusDropped(*this);
    for (int i = 0; i < 2; ++i) {
      TKestBase* screen = owner->screens_[i].get();
      if (screen && screen->Mouse.MouseObject.Serial == Serial()) screen->Mouse.MouseObject = TObjectRef{};
    }
  }
  if (parent_) parent_->RemoveChild(this);
}

// The list is taken out of the member before the loop, and each child's parent link is cut first,
// so no child's destructor edits the vector being walked; an unregistered child makes Unregister
// answer null, and destroying null does nothing.
void TKestControl::DestroyChildren() {
  std::vector<TKestControl*> kids = std::move(children_);
  children_.clear();
  for (TKestControl* c : kids) {
    c->parent_ = nullptr;
    // A child is owned by its owner's registration; one that is not registered (any more)
    // is only detached.
    if (TKestBaseList* o = c->Owner()) o->Destroy(o->Unregister(c));
  }
}

// Unlike TKestObject::SetName, the current holder keeps living under a new numbered name; for
// example "door_3" taken tries "door_3", "door_4", ... and "door" taken gives "door_2".
void TKestControl::SetName(const std::string& name) {
  if (name == Name()) return;
  if (TKestBaseList* owner = Owner()) {
    TKestObject* holder = owner->FindRegistered(name);
    if (holder && holder != this) {
      // The holder keeps a numbered form of the name: a trailing "_n" with n > 1 is the
      // counter to continue from, otherwise the whole name gets "_2", "_3", ...
      std::string base = name;
      int64_t counter = 2;
      // The scan runs right to left and stops at index 1, so a leading '_' never splits the name;
      // "door_1" has n = 1, which is no counter, so its holder becomes "door_1_2".
      for (size_t i = name.size() - 1; i >= 1; --i) {
        if (name[i] != '_') continue;
        int64_t n = ParseCounter(std::string_view(name).substr(i + 1));
        if (n > 1) {
          base = name.substr(0, i);
          counter = n;
          break;
        }
      }
      std::string candidate;
      // Counting continues until a free name turns up, so the holder never ends up sharing a name
      // with another live object.
      for (;; ++counter) {
        candidate = base + "_" + std::to_string(counter);
        if (!owner->FindRegistered(candidate)) break;
      }
      holder->AssignName(candidate);
    }
  }
  AssignName(name);
}

bool TKestControl::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_PARENT: out = TPropValue::OfStr(parent_ ? parent_->Name() : std::string()); return true;
    case PR_LEFT: out = TPropValue::OfInt(left_); return true;
    case PR_TOP: out = TPropValue::OfInt(top_); return true;
    case PR_WIDTH: out = TPropValue::OfInt(width_); return true;
    case PR_HEIGHT: out = TPropValue::OfInt(height_); return true;
    case PR_COLOR: out = TPropValue::OfInt(color_); return true;
    case PR_OFFSETX: out = TPropValue::OfInt(offsetX_); return true;
    case PR_OFFSETY: out = TPropValue::OfInt(offsetY_); return true;
    case PR_ONMOUSEMOVE: out = TPropValue::OfStr(mouseHandlers_[0]); return true;
    case PR_ONMOUSEIN: out = TPropValue::OfStr(mouseHandlers_[1]); return true;
    case PR_ONMOUSEOUT: out = TPropValue::OfStr(mouseHandlers_[2]); return true;
    case PR_ONLBTNDOWN: out = TPropValue::OfStr(mouseHandlers_[3]); return true;
    case PR_ONLBTNUP: out = TPropValue::OfStr(mouseHandlers_[4]); return true;
    case PR_ONRBTNDOWN: out = TPropValue::OfStr(mouseHandlers_[5]); return true;
    case PR_ONRBTNUP: out = TPropValue::OfStr(mouseHandlers_[6]); return true;
    case PR_ONWHEELDOWN: out = TPropValue::OfStr(mouseHandlers_[7]); return true;
    case PR_ONWHEELUP: out = TPropValue::OfStr(mouseHandlers_[8]); return true;
    case PR_VISIBLE: out = TPropValue::OfBool(IsVisible()); return true;
    case PR_IGNOREMOUSE: out = TPropValue::OfInt(ignoreMouse_); return true;
    case PR_CURSOR: out = TPropValue::OfStr(cursor_); return true;
    case PR_POSZOOMED: out = TPropValue::OfBool(posZoomed_); return true;
    case PR_CLIPLEFT: out = TPropValue::OfInt(clipLeft_); return true;
    case PR_CLIPTOP: out = TPropValue::OfInt(clipTop_); return true;
    case PR_CLIPWIDTH: out = TPropValue::OfInt(clipWidth_); return true;
    case PR_CLIPHEIGHT: out = TPropValue::OfInt(clipHeight_); return true;
    case PR_ANIPAUSED:
      // System-named helpers (snapshots, particle images) follow their parent.
      if (IsSystemName(Name()) && parent_) return parent_->GetProp(PR_ANIPAUSED, out);
      out = TPropValue::OfBool(aniPaused_);
      return true;
    case PR_PLAYING:
      // A control plays while an attached motion runs and is not paused.
      out = TPropValue::OfBool(GetMotion() && GetMotion()->IsRunning() && !aniPaused_);
      return true;
    case PR_HANDLEKEY: out = TPropValue::OfBool(handleKey_); return true;
    case PR_ONKEYDOWN: out = TPropValue::OfStr(keyHandlers_[0]); return true;
    case PR_ONKEYUP: out = TPropValue::OfStr(keyHandlers_[1]); return true;
    case PR_ONKEYREPEAT: out = TPropValue::OfStr(keyHandlers_[2]); return true;
    case PR_ONFOCUSIN: out = TPropValue::OfStr(keyHandlers_[3]); return true;
    case PR_ONFOCUSOUT: out = TPropValue::OfStr(keyHandlers_[4]); return true;
    case PR_PLUSX: out = TPropValue::OfInt(plusX_); return true;
    case PR_PLUSY: out = TPropValue::OfInt(plusY_); return true;
    default: return TKestComponent::GetProp(id, out);
  }
}

void TKestControl::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_PARENT:
      // Screens never get a parent; an unknown container name is ignored, and a parent SetParent
      // refuses (itself, a descendant, another owner) is passed over without error.
      if (!IsScreen() && Owner()) {
        // A parent that would nest the tree too deep is refused, and the write raises; one
        // that is the control itself or below it is passed over.
        if (TKestControl* c = Owner()->FindContainer(v.Str)) {
          if (c != this && !IsAncestorOf(*c) && c->Owner() == Owner() && !FitsUnder(*c))
            throw EKest(object_msg::kTooDeep);
          SetParent(c);
        }
      }
      break;
    case PR_LEFT: SetLeft(v.Int); break;
    case PR_TOP: SetTop(v.Int); break;
    case PR_WIDTH: SetWidth(v.Int); break;
    case PR_HEIGHT: SetHeight(v.Int); break;
    case PR_COLOR: SetColor(v.Int); break;
    case PR_OFFSETX: SetOffsetX(v.Int); break;
    case PR_OFFSETY: SetOffsetY(v.Int); break;
    case PR_ONMOUSEMOVE: mouseHandlers_[0] = v.Str; break;
    case PR_ONMOUSEIN: mouseHandlers_[1] = v.Str; break;
    case PR_ONMOUSEOUT: mouseHandlers_[2] = v.Str; break;
    case PR_ONLBTNDOWN: mouseHandlers_[3] = v.Str; break;
    case PR_ONLBTNUP: mouseHandlers_[4] = v.Str; break;
    case PR_ONRBTNDOWN: mouseHandlers_[5] = v.Str; break;
    case PR_ONRBTNUP: mouseHandlers_[6] = v.Str; break;
    case PR_ONWHEELDOWN: mouseHandlers_[7] = v.Str; break;
    case PR_ONWHEELUP: mouseHandlers_[8] = v.Str; break;
    case PR_VISIBLE: SetVisible(v.Flag); break;
    case PR_IGNOREMOUSE: ignoreMouse_ = uint8_t(v.Int); break;  // stored as a byte
    case PR_CURSOR: cursor_ = v.Str; break;
    case PR_POSZOOMED: SetPosZoomed(v.Flag); break;
    case PR_CLIPLEFT: SetClip(v.Int, clipTop_, clipWidth_, clipHeight_); break;
    case PR_CLIPTOP: SetClip(clipLeft_, v.Int, clipWidth_, clipHeight_); break;
    case PR_CLIPWIDTH: SetClip(clipLeft_, clipTop_, v.Int, clipHeight_); break;
    case PR_CLIPHEIGHT: SetClip(clipLeft_, clipTop_, clipWidth_, v.Int); break;
    case PR_ANIPAUSED: aniPaused_ = v.Flag; break;
    case PR_HANDLEKEY: SetHandleKey(v.Flag); break;
    case PR_ONKEYDOWN: keyHandlers_[0] = v.Str; break;
    case PR_ONKEYUP: keyHandlers_[1] = v.Str; break;
    case PR_ONKEYREPEAT: keyHandlers_[2] = v.Str; break;
    case PR_ONFOCUSIN: keyHandlers_[3] = v.Str; break;
    case PR_ONFOCUSOUT: keyHandlers_[4] = v.Str; break;
    case PR_PLUSX: SetPlusX(v.Int); break;
    case PR_PLUSY: SetPlusY(v.Int); break;
    default: TKestComponent::SetProp(id, v); break;
  }
}

// Out-of-range indices, negative ones included, answer null.
TKestControl* TKestControl::GetChild(int32_t i) const {
  return i >= 0 && size_t(i) < children_.size() ? children_[size_t(i)] : nullptr;
}

// The walk starts at o's parent, so a control is never its own ancestor.
bool TKestControl::IsAncestorOf(const TKestObject& o) const {
  for (TKestControl* p = o.Parent(); p; p = p->parent_)
    if (p == this) return true;
  return false;
}

// A control without a parent has no screen and no target surface; otherwise each asks its parent
// in turn.
TKestBase* TKestControl::GetScreen() const { return parent_ ? parent_->GetScreen() : nullptr; }
TCustomDIBX* TKestControl::GetTargetSurface() const { return parent_ ? parent_->GetTargetSurface() : nullptr; }

bool TKestControl::IsInCabinet() const {
  for (TKestControl* p = parent_; p; p = p->parent_)
    if (p->IsCabinet()) return true;
  return false;
}

// Shown means visible itself, every ancestor visible, and sitting on the list's active screen.
bool TKestControl::IsReallyVisible() const {
  if (!IsVisible()) return false;
  TKestBase* screen = GetScreen();
  if (!screen || !Owner() || screen != Owner()->ActiveScreen()) return false;
  for (TKestControl* p = parent_; p; p = p->parent_)
    if (!p->IsVisible()) return false;
  return true;
}

void TKestControl::AddChild(TKestControl* child) { children_.push_back(child); }

void TKestControl::RemoveChild(TKestControl* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
}

// A negative answer puts a before b, and children are drawn in sorted order, so a later child
// paints over an earlier one and is hit first; for example priority 5 with offset -2 (sum 3) goes
// before priority 4.
int CompareDrawOrder(const TKestControl* a, const TKestControl* b) {
  if (a == b) return 0;
  bool ta = a->IsBlurTrail(), tb = b->IsBlurTrail();
  // Blur trails among themselves order by alpha taken modulo 256; a trail goes just before the
  // control it trails.
  if (ta && tb) {
    int32_t d = a->IntProp(PR_ALPHA) % 256 - b->IntProp(PR_ALPHA) % 256;
    return d < 0 ? -1 : d > 0 ? 1 : 0;
  }
  if (ta && a->TrailSource() == b) return -1;
  if (tb && b->TrailSource() == a) return 1;
  // The flip snapshot always goes last, so it covers every sibling; system-named helpers go before
  // ordinary controls.
  if (a->Name() == kFlipSnapshotName) return 1;
  if (b->Name() == kFlipSnapshotName) return -1;
  bool sa = IsSystemName(a->Name()), sb = IsSystemName(b->Name());
  if (sa != sb) return sa ? -1 : 1;
  // The sum is taken in 64 bits so extreme priorities cannot wrap around.
  int64_t pa = int64_t(a->Priority()) + a->PriorityOffset();
  int64_t pb = int64_t(b->Priority()) + b->PriorityOffset();
  if (pa != pb) return pa < pb ? -1 : 1;
  int c = a->Name().compare(b->Name());  // byte order, case-sensitive
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Each pass merges neighbouring runs of width 1, 2, 4, ... into tmp and swaps the vectors; the
// right element is taken only when it is strictly earlier, which keeps equal children in their
// order. A list of zero or one child skips every pass.
void TKestControl::SortChildren() {
  // A bottom-up merge sort: every index stays inside its run whatever the comparison
  // answers, and equal children keep their order.
  size_t n = children_.size();
  std::vector<TKestControl*> tmp(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        tmp[k++] = CompareDrawOrder(children_[j], children_[i]) < 0 ? children_[j++] : children_[i++];
      while (i < mid) tmp[k++] = children_[i++];
      while (j < hi) tmp[k++] = children_[j++];
    }
    children_.swap(tmp);
  }
  childrenSorted_ = true;
}

// In a sorted list the child is removed and put back after the last sibling that is not later than
// it, so equals keep insertion order; an unsorted list is fully sorted instead, and a child not in
// the list is left alone.
void TKestControl::RepositionChild(TKestControl* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  if (!childrenSorted_) {
    SortChildren();
    return;
  }
  children_.erase(it);
  size_t lo = 0, hi = children_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (CompareDrawOrder(child, children_[mid]) < 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  children_.insert(children_.begin() + ptrdiff_t(lo), child);
}

// depth is this control's level once it is placed under np: 1 under a root, plus 1 for each
// ancestor np has; the search then fails when any descendant would go past kMaxTreeDepth.
bool TKestControl::FitsUnder(const TKestControl& np) const {
  int32_t depth = 1;  // of this control under np
  for (const TKestControl* p = &np; p->parent_; p = p->parent_)
    if (++depth > kMaxTreeDepth) return false;
  // The levels below this control, without recursion: each entry is a control and its
  // depth below this one.
  const int32_t room = kMaxTreeDepth - depth;
  std::vector<std::pair<const TKestControl*, int32_t>> todo{{this, 0}};
  while (!todo.empty()) {
    const auto [c, level] = todo.back();
    todo.pop_back();
    if (c->children_.empty()) continue;
    // A control at level L with children puts them at L + 1, so with depth + room equal to the
    // limit the deepest allowed child lands exactly on the limit.
    if (level >= room) return false;
    for (const TKestControl* k : c->children_) todo.emplace_back(k, level + 1);
  }
  return true;
}

// Returns false for itself, a descendant, another owner or too deep a tree, and true when
// unchanged; invalidating before and after repaints both the old place and the new one.
bool TKestControl::SetParent(TKestControl* np) {
  if (np == parent_) return true;
  if (np == this || (np && IsAncestorOf(*np))) return false;
  // Objects never move between owners.
  if (np && (np->Owner() != Owner() || !FitsUnder(*np))) return false;
  Invalidate();
  if (TKestControl* old = parent_) {
    old->RemoveChild(this);
    parent_ = nullptr;
    // The cabinet hooks run only when the direct parent is a cabinet, once on leaving and once on
    // entering.
    if (old->IsCabinet()) LeftCabinet();
  }
  parent_ = np;
  if (np) {
    np->AddChild(this);
    np->RepositionChild(this);
    if (np->IsCabinet()) EnteredCabinet();
  }
  Invalidate();
  CheckFocusAfterMove();
  return true;
}

// Focus inside the moved subtree is dropped when the subtree has left the active screen; when
// nothing has focus and the subtree lands on the active screen, the input layer looks again.
void TKestControl::CheckFocusAfterMove() {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  TKestControl* f = owner->Input().FocusedControl();
  bool onActive = GetScreen() && GetScreen() == owner->ActiveScreen();
  if (f && (f == this || IsAncestorOf(*f))) {
    if (!onActive) owner->FocusDropped(*f);
  } else if (!f && onActive) {
    owner->Input().RequestRefocus();
  }
}

// A new left drops any motion position; PositionChanged reaches the children even when the value
// is unchanged.
void TKestControl::SetLeft(int32_t v) {
  if (v != left_) {
    Invalidate();
    left_ = v;
    motionX_ = 0;
    Invalidate();
  }
  PositionChanged();
}

void TKestControl::SetTop(int32_t v) {
  if (v != top_) {
    Invalidate();
    top_ = v;
    motionY_ = 0;
    Invalidate();
  }
  PositionChanged();
}

void TKestControl::SetOffsetX(int32_t v) {
  if (v != offsetX_) {
    Invalidate();
    offsetX_ = v;
    Invalidate();
  }
  PositionChanged();
}

void TKestControl::SetOffsetY(int32_t v) {
  if (v != offsetY_) {
    Invalidate();
    offsetY_ = v;
    Invalidate();
  }
  PositionChanged();
}

namespace {
// Invalidates before and after the store so both looks are repainted; answers whether anything
// changed.
template <class T>
bool StoreChanged(TKestControl& c, T& field, T v) {
  if (field == v) return false;
  c.Invalidate();
  field = v;
  c.Invalidate();
  return true;
}
}  // namespace

// SizeChanged runs between the two invalidations, so the second one covers whatever the resize
// made.
void TKestControl::SetWidth(int32_t v) {
  if (v == width_) return;
  Invalidate();
  width_ = v;
  SizeChanged();
  Invalidate();
}

void TKestControl::SetHeight(int32_t v) {
  if (v == height_) return;
  Invalidate();
  height_ = v;
  SizeChanged();
  Invalidate();
}
void TKestControl::SetPlusX(int32_t v) { StoreChanged(*this, plusX_, v); }
void TKestControl::SetPlusY(int32_t v) { StoreChanged(*this, plusY_, v); }
void TKestControl::SetMotionX(int32_t v) { StoreChanged(*this, motionX_, v); }
void TKestControl::SetMotionY(int32_t v) { StoreChanged(*this, motionY_, v); }
void TKestControl::SetPosZoomed(bool v) { StoreChanged(*this, posZoomed_, v); }

// SizeChanged runs only when width or height differ; a pure move skips it.
void TKestControl::SetBounds(int32_t l, int32_t t, int32_t w, int32_t h) {
  if (l == left_ && t == top_ && w == width_ && h == height_) return;
  Invalidate();
  const bool sized = w != width_ || h != height_;
  left_ = l, top_ = t, width_ = w, height_ = h;
  if (sized) SizeChanged();
  Invalidate();
}

// Children hear of the clip only after both areas are queued for repaint.
void TKestControl::SetClip(int32_t l, int32_t t, int32_t w, int32_t h) {
  if (l == clipLeft_ && t == clipTop_ && w == clipWidth_ && h == clipHeight_) return;
  Invalidate();
  clipLeft_ = l, clipTop_ = t, clipWidth_ = w, clipHeight_ = h;
  Invalidate();
  ClipChanged();
}

void TKestControl::SetColor(int32_t c) {
  if (c == color_) return;
  color_ = c;
  Invalidate();
}

// Invalidate does nothing for a hidden control, so hiding invalidates before clearing the flag and
// showing sets the flag first.
void TKestControl::SetVisible(bool v) {
  if (v == visible_) return;
  TKestBaseList* owner = Owner();
  if (!v) {
    Invalidate();
    visible_ = false;
    TKestControl* f = owner ? owner->Input().FocusedControl() : nullptr;
    // Focus held by this control or any descendant is dropped when it hides.
    if (f && (f == this || IsAncestorOf(*f))) owner->FocusDropped(*f);
  } else {
    visible_ = true;
    Invalidate();
    if (owner && !owner->Input().FocusedControl()) owner->Input().RequestRefocus();
  }
}

// Turning key handling on while nothing is focused, or off on the focused control itself, makes
// the input layer choose again.
void TKestControl::SetHandleKey(bool b) {
  handleKey_ = b;
  TKestBaseList* owner = Owner();
  if (!owner) return;
  TKestControl* f = owner->Input().FocusedControl();
  if ((b && !f) || (!b && f == this)) owner->Input().RequestRefocus();
}

// Two rules place a control. A zoomed control under a non-screen parent with surfaces, and no
// motion, converts its left into the parent's surface pixels with 16.16 fixed point. Otherwise the
// anchor offset is scaled by zoom / 256 and subtracted. Either way the parent's draw position
// minus its scroll is added, and the result is wrapped to 32 bits.
int32_t TKestControl::PlaceX(bool withAnchor) const {
  // Each property is read only where it counts: a frame step places every control several
  // times, and a property read walks the kind's whole property table.
  const bool hasMotion = GetMotion() != nullptr;
  const TKestControl* p = parent_;
  if (withAnchor && posZoomed_ && p && !p->IsScreen() && !hasMotion) {
    const int64_t z = PlaceZoomX();
    const bool flip = PlaceFlipH();
    TCustomDIBX* ps = p->GetSurface();
    TCustomDIBX* own = GetSurface();
    int32_t pw = p->IntProp(PR_WIDTH);
    // A parent without a width has no scale to place by; the plain rule applies then.
    if (ps && own && z == p->PlaceZoomX() && pw > 0) {
      // d is the parent's surface pixels per width unit in 16.16; surface 200 over width 100 gives
      // d = 131072, and left 30 gives n = 1966080 and e = 15.
      Float q = Float(ps->Width()) / Float(pw) * 65536;
      int64_t d = std::max<int64_t>(1, int64_t(std::trunc(q)));
      int64_t n = flip ? (int64_t(ps->Width()) + offsetX_ - left_ - own->Width()) * 65536
                       : (int64_t(left_) - offsetX_) * 65536;
      int64_t e = n / d;
      // A remainder above half of 65536 rounds up, so the position is rounded to the nearest pixel
      // rather than cut.
      if (n % d > 32767) ++e;
      return Wrap(e + p->DrawX() + plusX_ - p->PlaceScrollX());
    }
  }
  int64_t a = 0;
  if (withAnchor) {
    const bool flip = PlaceFlipH();
    if (flip) {
      const int64_t z = PlaceZoomX(), w = IntProp(PR_WIDTH);
      // Mirrored, the anchor counts from the right edge; width 40, offset 10 at zoom 256 gives 40
      // - 10 - 1 = 29.
      a = z == 256 ? w - offsetX_ - 1 : w - z * offsetX_ / 256 - 1;
    } else if (offsetX_ != 0) {
      const int64_t z = PlaceZoomX();
      // Unmirrored at zoom 512 an offset of 10 becomes 20; with left 100 the control lands at 80
      // plus plusX and the parent's origin.
      a = z != 256 ? z * offsetX_ / 256 : offsetX_;
    }
  }
  // A motion's position replaces left; a zoomed control scales its left by zoom / 256.
  int64_t c = hasMotion ? motionX_ : posZoomed_ ? PlaceZoomX() * int64_t(left_) / 256 : left_;
  int64_t r = c - a + plusX_;
  if (p) r += int64_t(p->DrawX()) - p->PlaceScrollX();
  return Wrap(r);
}

// The vertical twin of PlaceX: height, top, offsetY, vertical flip and zoom stand in for their
// horizontal counterparts.
int32_t TKestControl::PlaceY(bool withAnchor) const {
  // Each property is read only where it counts: a frame step places every control several
  // times, and a property read walks the kind's whole property table.
  const bool hasMotion = GetMotion() != nullptr;
  const TKestControl* p = parent_;
  if (withAnchor && posZoomed_ && p && !p->IsScreen() && !hasMotion) {
    const int64_t z = PlaceZoomY();
    const bool flip = PlaceFlipV();
    TCustomDIBX* ps = p->GetSurface();
    TCustomDIBX* own = GetSurface();
    int32_t ph = p->IntProp(PR_HEIGHT);
    if (ps && own && z == p->PlaceZoomY() && ph > 0) {
      Float q = Float(ps->Height()) / Float(ph) * 65536;
      int64_t d = std::max<int64_t>(1, int64_t(std::trunc(q)));
      int64_t n = flip ? (int64_t(ps->Height()) + offsetY_ - top_ - own->Height()) * 65536
                       : (int64_t(top_) - offsetY_) * 65536;
      int64_t e = n / d;
      if (n % d > 32767) ++e;
      return Wrap(e + p->DrawY() + plusY_ - p->PlaceScrollY());
    }
  }
  int64_t a = 0;
  if (withAnchor) {
    const bool flip = PlaceFlipV();
    if (flip) {
      const int64_t z = PlaceZoomY(), h = IntProp(PR_HEIGHT);
      a = z == 256 ? h - offsetY_ - 1 : h - z * offsetY_ / 256 - 1;
    } else if (offsetY_ != 0) {
      const int64_t z = PlaceZoomY();
      a = z != 256 ? z * offsetY_ / 256 : offsetY_;
    }
  }
  int64_t c = hasMotion ? motionY_ : posZoomed_ ? PlaceZoomY() * int64_t(top_) / 256 : top_;
  int64_t r = c - a + plusY_;
  if (p) r += int64_t(p->DrawY()) - p->PlaceScrollY();
  return Wrap(r);
}

// DrawX and DrawY place the picture by its anchor; GetOrigin is the same place without the anchor
// offset.
int32_t TKestControl::DrawX() const { return PlaceX(true); }
int32_t TKestControl::DrawY() const { return PlaceY(true); }
TKestPoint TKestControl::GetOrigin() const { return TKestPoint{PlaceX(false), PlaceY(false)}; }

// The draw position measured from the parent's content origin, its draw position minus its scroll.
int32_t TKestControl::LocalX() const {
  int64_t x = DrawX();
  if (parent_) x -= int64_t(parent_->DrawX()) - parent_->PlaceScrollX();
  return Wrap(x);
}

int32_t TKestControl::LocalY() const {
  int64_t y = DrawY();
  if (parent_) y -= int64_t(parent_->DrawY()) - parent_->PlaceScrollY();
  return Wrap(y);
}

// A clip narrower or lower than one pixel means no clip, an empty rectangle; otherwise it sits
// relative to the draw position.
TRect TKestControl::GetClipRect() const {
  if (clipWidth_ < 1 || clipHeight_ < 1) return TRect{};
  int32_t x = Wrap(int64_t(DrawX()) + clipLeft_), y = Wrap(int64_t(DrawY()) + clipTop_);
  return TRect{x, y, Wrap(int64_t(x) + clipWidth_), Wrap(int64_t(y) + clipHeight_)};
}

// Replacing a motion detaches the old one first, which zeroes the motion position and the priority
// offset.
void TKestControl::AttachMotion(std::unique_ptr<TControlMotion> motion) {
  if (motion_) DetachMotion();
  motion_ = std::move(motion);
}

void TKestControl::DetachMotion() {
  motion_.reset();
  motionX_ = motionY_ = 0;
  SetPriorityOffset(0);
}

void TKestControl::Invalidate() {
  // The whole area the picture may cover (rotated and zoomed pictures reach beyond their
  // draw rectangle).
  if (IsVisible() && GetScreen()) InvalidateArea(VisibleRect());
}

// The rectangle is cut to the parent's visible area, then to this control's clip, and the parent
// may adjust it before it joins the screen's dirty list; an empty result anywhere stops the walk.
void TKestControl::InvalidateArea(TRect r) {
  if (!IsVisible()) return;
  TKestBase* screen = GetScreen();
  if (!screen || r.IsEmpty()) return;
  if (parent_ && !parent_->IntersectsVisibleArea(r)) return;
  TRect clip = GetClipRect();
  if (!clip.IsEmpty()) {
    r = IntersectRect(r, clip);
    if (r.IsEmpty()) return;
  }
  if (parent_) parent_->AdjustDirtyRect(r);
  screen->AddDirtyRect(r);
}

// The clip test runs before the children, so a clipped control's children are hit only inside its
// clip; unnamed or scrapped children are skipped, and this control answers only when its
// ignore-mouse byte allows the eligible kinds.
TKestControl* TKestControl::HitTest(TKestPoint p, uint32_t eligible) {
  if (!IsVisible()) return nullptr;
  TRect v = VisibleRect();
  // A clipped control shows, and is hit, only inside its clip.
  const TRect clip = GetClipRect();
  if (!clip.IsEmpty()) v = IntersectRect(v, clip);
  if (p.X < v.Left || p.X >= v.Right || p.Y < v.Top || p.Y >= v.Bottom) return nullptr;
  if (!childrenSorted_) SortChildren();
  // Topmost first; a child's hit test never changes the tree.
  for (size_t i = children_.size(); i-- > 0;) {
    TKestControl* c = children_[i];
    if (c->Name().empty() || c->IsScrapped()) continue;
    if (TKestControl* hit = c->HitTest(p, eligible)) return hit;
  }
  return HitEligible(ignoreMouse_, eligible) ? this : nullptr;
}

// r is cut in place, so the caller keeps the narrowed rectangle.
bool TKestControl::IntersectsVisibleArea(TRect& r) const {
  r = IntersectRect(r, VisibleRect());
  return !r.IsEmpty();
}

// Answers true, which makes UpdateObjects delete the control, only when the motion's update
// answers true and auto-scrap is set; otherwise a set play-end handler is made due and the control
// stays.
bool TKestControl::Update() {
  TControlMotion* m = GetMotion();
  if (!m || !m->Update()) return false;
  if (BoolProp(PR_AUTOSCRAP)) return true;
  if (!ReadProp(PR_ONPLAYEND).Str.empty() && Owner()) Owner()->EventDue(*this, PR_ONPLAYEND);
  return false;
}

namespace {

// The inspector's selection pattern: a 2 x 2 tile, white at (0, 0) and (1, 1), black
// elsewhere, one per surface layout.
const TDIBX& SelectionPattern(int32_t bits) {
  // One pattern per bit depth, made on first use and kept for the program's life.
  static std::unordered_map<int32_t, std::unique_ptr<TDIBX>> made;
  std::unique_ptr<TDIBX>& p = made[bits];
  if (!p) {
    p = std::make_unique<TDIBX>(2, 2, bits);
    const uint32_t white = p->MapColor(MakeColorRef(255, 255, 255)), black = p->MapColor(0);
    p->SetPixel(0, 0, white);
    p->SetPixel(1, 0, black);
    p->SetPixel(0, 1, black);
    p->SetPixel(1, 1, white);
  }
  return *p;
}

}  // namespace

// The caller's clip is saved and restored around the children; each child draws with a clip of the
// visible area, within the surface's clip area, cut to the child's own clip.
void TKestControl::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (!s) return;
  const TRect saved = s->ClipRect;
  const TRect v = IntersectRect(VisibleRect(), s->ClipArea());
  if (!v.IsEmpty()) {
    if (!childrenSorted_) SortChildren();
    // By index: a child's drawing never changes the tree, but the vector may not be held.
    for (size_t i = 0; i < children_.size(); ++i) {
      TKestControl* child = children_[i];
      // Unnamed, scrapped and hidden children are not drawn, matching HitTest, which also skips
      // unnamed and scrapped ones.
      if (child->Name().empty() || child->IsScrapped() || !child->IsVisible()) continue;
      TRect r = v;
      const TRect clip = child->GetClipRect();
      if (!clip.IsEmpty()) {
        r = IntersectRect(r, clip);
        if (r.IsEmpty()) continue;
      }
      // r lies inside the surface, so the clip is never the whole surface by mistake.
      s->ResetClip();
      s->AddClip(r);
      child->Draw();
      s->ResetClip();
    }
  }
  s->ClipRect = saved;
  // The selection border is two pixels wide inside the visible rectangle, drawn after the children
  // so it stays on top; video controls never get one.
  if (highlighted_ && Kind() != LT_VIDEO) {
    const TRect r = VisibleRect();
    const TDIBX& pattern = SelectionPattern(s->BitCount());
    constexpr int32_t t = 2;
    s->PatternFillRects({TRect{r.Left, r.Top, r.Right, r.Top + t}, TRect{r.Left, r.Bottom - t, r.Right, r.Bottom},
                         TRect{r.Left, r.Top + t, r.Left + t, r.Bottom - t},
                         TRect{r.Right - t, r.Top + t, r.Right, r.Bottom - t}},
                        pattern, 0, 0);
  }
}

// By default the adjustment is whatever the ancestors make; the top of the chain leaves the
// rectangle as it is.
void TKestControl::AdjustDirtyRect(TRect& r) const {
  if (parent_) parent_->AdjustDirtyRect(r);
}

// Position and clip changes reach every descendant, depth first.
void TKestControl::PositionChanged() {
  for (TKestControl* c : children_) c->PositionChanged();
}

void TKestControl::ClipChanged() {
  for (TKestControl* c : children_) c->ClipChanged();
}

// Children follow as a count and then, for each, a kind byte and its own data; scrapped, kindless
// and system-named children are left out, so the count covers only what is written.
void TKestControl::SaveToStream(TStream& s) const {
  TKestComponent::SaveToStream(s);
  for (int32_t v : {left_, top_, width_, height_, offsetX_, offsetY_}) WriteInt(s, v);
  WriteBool(s, posZoomed_);
  for (int32_t v : {motionX_, motionY_, plusX_, plusY_}) WriteInt(s, v);
  for (int32_t v : {clipLeft_, clipTop_, clipWidth_, clipHeight_}) WriteInt(s, v);
  WriteBool(s, aniPaused_);
  WriteBool(s, visible_);
  WriteInt(s, color_);
  for (int32_t v : reserved_) WriteInt(s, v);
  WriteByte(s, ignoreMouse_);
  WriteString(s, cursor_);
  for (const std::string& h : mouseHandlers_) WriteString(s, h);
  WriteBool(s, handleKey_);
  for (const std::string& h : keyHandlers_) WriteString(s, h);
  std::vector<const TKestControl*> saved;
  for (const TKestControl* c : children_)
    if (!c->IsScrapped() && c->Kind() != LT_NONE && !IsSystemName(c->Name())) saved.push_back(c);
  WriteInt(s, int32_t(saved.size()));
  for (const TKestControl* c : saved) {
    WriteByte(s, uint8_t(c->Kind()));
    c->SaveToStream(s);
  }
}

// The version gates mirror SaveToStream: motion and plus values since version 130, clip and pause
// after 103, the second mouse handler after 101 and key handling after 117.
void TKestControl::LoadFromStream(TStream& s, int32_t version) {
  TKestComponent::LoadFromStream(s, version);
  left_ = ReadInt(s), top_ = ReadInt(s), width_ = ReadInt(s), height_ = ReadInt(s);
  offsetX_ = ReadInt(s), offsetY_ = ReadInt(s);
  posZoomed_ = ReadBool(s);
  if (version >= 130) motionX_ = ReadInt(s), motionY_ = ReadInt(s), plusX_ = ReadInt(s), plusY_ = ReadInt(s);
  if (version > 103) {
    clipLeft_ = ReadInt(s), clipTop_ = ReadInt(s), clipWidth_ = ReadInt(s), clipHeight_ = ReadInt(s);
    aniPaused_ = ReadBool(s);
  }
  visible_ = ReadBool(s);
  color_ = ReadInt(s);
  for (int32_t& v : reserved_) v = ReadInt(s);
  ignoreMouse_ = ReadByte(s);
  cursor_ = ReadString(s);
  mouseHandlers_[0] = ReadString(s);
  if (version > 101) mouseHandlers_[1] = ReadString(s);
  for (int i = 2; i < 9; ++i) mouseHandlers_[i] = ReadString(s);
  if (version > 117) {
    handleKey_ = ReadBool(s);
    for (std::string& h : keyHandlers_) h = ReadString(s);
  }
  int32_t n = ReadInt(s);
  // Each child takes at least its kind byte; a count beyond the data is damage.
  if (n < 0 || n > s.Remaining()) BadData();
  TKestBaseList* owner = Owner();
  if (n > 0 && !owner) BadData();
  // loadDepth_ counts nested child lists across the recursion; DepthGuard gives the level back
  // however the loop ends, a throw included.
  if (n > 0 && ++owner->loadDepth_ > kMaxTreeDepth) {
    --owner->loadDepth_;
    BadData();
  }
  struct DepthGuard {
    TKestBaseList* o;
    bool on;
    ~DepthGuard() {
      if (on) --o->loadDepth_;
    }
  } guard{owner, n > 0};
  for (int32_t i = 0; i < n; ++i) {
    uint8_t kind = ReadByte(s);
    TKestObject* o = owner->CreateByKind(kind);
    // The stream stores no length for an object's data, so nothing after a child of an
    // unknown kind can be read.
    if (!o) BadData();
    if (!o->IsControl()) {
      owner->Delete(o);
      BadData();
    }
    auto* c = static_cast<TKestControl*>(o);
    // SetParent can refuse only by owner or depth here, and the child is deleted before the stream
    // is called bad.
    if (!c->SetParent(this)) {
      owner->Delete(c);
      BadData();
    }
    c->LoadFromStream(s, version);
    // A child joins its parent in draw order under the name and priority it has before its
    // own data is read; it takes its place in the stream's order instead, which the stable
    // sort below keeps among equals (two children of one name and priority come back in
    // the order they were saved in, and so are drawn as before).
    if (c->Parent() == this) {
      RemoveChild(c);
      AddChild(c);
    }
  }
  // The children are in stream order, so the stable sort restores draw order and keeps saved order
  // among equals.
  SortChildren();
}

// ---------------------------------------------------------------------------------------
// TKestBase

TKestBase::TKestBase(TKestBaseList* owner) : TKestControl(owner) {}
TKestBase::~TKestBase() = default;

// The active screen draws straight into the list's output while no transition runs; any other time
// it draws into its own surface.
TCustomDIBX* TKestBase::GetSurface() const {
  TKestBaseList* owner = Owner();
  if (owner && owner->ActiveScreen() == this && !owner->Transition()) return owner->GetSurface();
  return surface_.get();
}

// Rectangles are cut to the screen's size, and any that end up empty are dropped.
void TKestBase::AddDirtyRect(const TRect& r) {
  TRect c = IntersectRect(r, TRect{0, 0, Width(), Height()});
  if (!c.IsEmpty()) dirty_.Add(c);
}

void TKestBase::InvalidateAll() { AddDirtyRect(TRect{0, 0, Width(), Height()}); }

void TKestBase::SizeChanged() { RestoreSurfaces(); }

void TKestBase::ReleaseSurfaces() { surface_.reset(); }

// A screen of zero or negative size keeps what it has; one beyond the scene limits counts as bad
// data; a surface of the right size and depth is kept.
void TKestBase::RestoreSurfaces() {
  if (Width() <= 0 || Height() <= 0) return;
  if (Width() > kMaxSceneSide || Height() > kMaxSceneSide || int64_t(Width()) * Height() > kMaxScenePixels)
    BadData();
  const int32_t bits = Owner() ? Owner()->SurfaceBitCount() : 32;
  if (surface_ && surface_->Width() == Width() && surface_->Height() == Height() && surface_->BitCount() == bits) return;
  auto fresh = std::make_unique<TDIBX>(Width(), Height(), bits);
  surface_ = std::move(fresh);
}

void TKestBase::Draw() {
  if (!IsVisible()) return;
  TCustomDIBX* s = GetSurface();
  if (!s || s->IsEmpty()) return;
  const TRect bounds = GetBounds();
  // A copy: nothing a child does while drawing may move the list under the loop.
  const std::vector<TRect> rects = dirty_.Rects();
  for (const TRect& d : rects) {
    s->ResetClip();
    s->AddClip(d);
    if (s->ClipRect.Right == 0) continue;  // outside the surface: nothing to draw there
    // A negative colour means no background fill; otherwise the bounds, cut to the screen's own
    // clip, are filled before the children draw over them.
    if (Color() >= 0) {
      TRect fill = bounds;
      const TRect own = GetClipRect();
      if (!own.IsEmpty()) fill = IntersectRect(fill, own);
      if (!fill.IsEmpty()) s->FillRect(fill, s->MapColor(Color()));
    }
    TKestControl::Draw();
  }
  s->ResetClip();
}

// The stream holds the saved name, but screens are found by their fixed system names, so the
// current name is put back.
void TKestBase::LoadFromStream(TStream& s, int32_t version) {
  const std::string name = Name();
  TKestControl::LoadFromStream(s, version);
  AssignName(name);
  RestoreSurfaces();
}

// ---------------------------------------------------------------------------------------
// TKestBaseList

bool TKestBaseList::TSenders::Alive(const TSenderRef& ref) {
  // Serial 0 never names an object, so it is never alive.
  return ref.serial != 0 && list_.FindBySerial(ref.serial) != nullptr;
}

std::string TKestBaseList::TSenders::NameOf(const TSenderRef& ref) {
  const TKestObject* o = ref.serial ? list_.FindBySerial(ref.serial) : nullptr;
  // A screen goes by the name that finds it again: the first screen's name stands for the
  // screen in front, the second's for the one behind, whichever of the two that is now (a
  // sender written under its own name came back as the other screen once the second was
  // in front, and a script told that name reached the other screen).
  if (o && o == list_.ActiveScreen()) return std::string(kScreen0Name);
  if (o && o == list_.BackScreen()) return std::string(kScreen1Name);
  return o ? o->Name() : std::string();
}

TSenderRef TKestBaseList::TSenders::Find(const std::string& name) {
  TKestObject* o = list_.FindObject(name);
  return o ? list_.SenderOf(*o) : TSenderRef{};
}

// Senders carry name and serial, so a later lookup can tell a renamed or replaced object apart.
TSenderRef TKestBaseList::SenderOf(const TKestObject& o) const { return TSenderRef{o.Name(), uint32_t(o.Serial())}; }

TKestBaseList::TKestBaseList() : TKestComponent(nullptr) { MakeScreens(); }

// Screens draw serials from the same counter as objects and sit in the serial map, but never in
// objects_ or the name index.
void TKestBaseList::MakeScreens() {
  for (int i = 0; i < 2; ++i) {
    // Screens answer weak handles but are not registered, so no name lookup meets them.
    screens_[i] = std::make_unique<TKestBase>(this);
    screens_[i]->AssignName(std::string(i == 0 ? kScreen0Name : kScreen1Name));
    screens_[i]->serial_ = nextSerial_++;
    bySerial_[screens_[i]->serial_] = screens_[i].get();
  }
}

// Children are destroyed while the screen still exists, then the serial entry goes, so nothing can
// resolve a freed screen.
void TKestBaseList::FreeScreens() {
  for (auto& s : screens_) {
    TKestBase* screen = s.get();
    if (!screen) continue;
    screen->DestroyChildren();
    bySerial_.erase(screen->serial_);
    s.reset();
  }
}

// Hooks are swapped for the empty set and dying_ is raised before anything is destroyed, so no
// destructor reaches the event queue or input layer.
TKestBaseList::~TKestBaseList() {
  // The event queue and the input layer go with the list; nothing is reported any more.
  dying_ = true;
  hooks_ = &noHooks_;
  transition_.reset();
  FreeScreens();
  DestroyAll();
}

// The object gets owner and serial before indexing; an automatic name comes from
// UniqueName("object"), and Registered runs last, when the object can already be found.
TKestObject* TKestBaseList::Adopt(std::unique_ptr<TKestObject> object) {
  if (!object) return nullptr;
  TKestObject* o = object.get();
  o->owner_ = this;
  o->serial_ = nextSerial_++;
  bySerial_[o->serial_] = o;
  objects_.push_back(std::move(object));
  if (!o->name_.empty()) IndexName(o);
  if (o->NeedsAutoName()) o->AssignName(UniqueName("object"));
  o->Registered();
  return o;
}

TKestObject* TKestBaseList::CreateByKind(int32_t code) {
  // Only the low seven bits select a kind, so code 0x95 creates kind 21.
  code &= 0x7F;
  if (!IsCreatableKind(code)) return nullptr;
  TKindFactory f = Registry()[size_t(code)];
  if (!f) return nullptr;
  return Adopt(f(this));
}

TKestObject* TKestBaseList::GetObject(int32_t i) const {
  return i >= 0 && size_t(i) < objects_.size() ? objects_[size_t(i)].get() : nullptr;
}

int32_t TKestBaseList::IndexOf(const TKestObject* o) const {
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i].get() == o) return int32_t(i);
  return -1;
}

TKestObject* TKestBaseList::FindBySerial(uint64_t serial) const {
  auto it = bySerial_.find(serial);
  return it == bySerial_.end() ? nullptr : it->second;
}

// Holders under one name are kept in serial order, so the oldest live holder answers.
TKestObject* TKestBaseList::FindRegistered(std::string_view name) const {
  if (name.empty()) return nullptr;
  auto it = byName_.find(name);
  if (it == byName_.end()) return nullptr;
  for (TKestObject* o : it->second)
    if (!o->scrapped_) return o;
  return nullptr;
}

TKestObject* TKestBaseList::FindObject(std::string_view name) const {
  // For lookups the empty name and the first screen's name mean the screen shown now, not screen
  // 0.
  if (name.empty() || name == kScreen0Name) return ActiveScreen();
  if (name == kBackScreenAlias || name == kScreen1Name) return BackScreen();
  return FindRegistered(name);
}

// For parenting, the screen names mean their own screens, and only the empty name and the back
// alias follow the active index; a name held only by non-controls gives null.
TKestControl* TKestBaseList::FindContainer(std::string_view name) const {
  if (name.empty()) return ActiveScreen();
  if (name == kBackScreenAlias) return BackScreen();
  if (name == kScreen0Name) return Screen(0);
  if (name == kScreen1Name) return Screen(1);
  auto it = byName_.find(name);
  if (it == byName_.end()) return nullptr;
  for (TKestObject* o : it->second)
    if (!o->scrapped_ && o->IsControl()) return static_cast<TKestControl*>(o);
  return nullptr;
}

// floor is the lowest number not yet known to be taken; with object0 and object1 in use and floor
// 0 the call returns "object2" and moves the floor to 2.
std::string TKestBaseList::UniqueName(std::string_view prefix) {
  // Every number below the floor is known to be taken; freeing a generated name lowers it.
  int64_t& floor = uniqueFloor_[std::string(prefix)];
  std::string candidate;
  for (int64_t n = floor;; ++n) {
    candidate.assign(prefix);
    candidate += std::to_string(n);
    if (byName_.find(std::string_view(candidate)) == byName_.end()) {
      floor = n;
      return candidate;
    }
  }
}

// Inserted after holders with lower serials, which keeps each name's vector in serial order for
// FindRegistered.
void TKestBaseList::IndexName(TKestObject* o) {
  if (o->name_.empty() || o->scrapped_) return;
  std::vector<TKestObject*>& v = byName_[o->name_];
  auto pos = std::upper_bound(v.begin(), v.end(), o,
                              [](const TKestObject* a, const TKestObject* b) { return a->serial_ < b->serial_; });
  v.insert(pos, o);
}

// When the last holder of a name leaves, every prefix that generated it gets its floor lowered:
// freeing "object3" with floor 7 sets floor 3.
void TKestBaseList::UnindexName(TKestObject* o) {
  if (o->name_.empty()) return;
  auto it = byName_.find(std::string_view(o->name_));
  if (it == byName_.end()) return;
  auto& v = it->second;
  auto pos = std::find(v.begin(), v.end(), o);
  if (pos == v.end()) return;
  v.erase(pos);
  if (!v.empty()) return;
  byName_.erase(it);
  for (auto& [prefix, floor] : uniqueFloor_) {
    int64_t n = GeneratedNumber(o->name_, prefix);
    if (n >= 0 && n < floor) floor = n;
  }
}

// Names are appended, not replacing what out holds; an out-of-range kind lists every kind, and
// passing the list itself as container lists objects under any parent.
int32_t TKestBaseList::ListNames(int32_t kind, const TKestObject* container, std::vector<std::string>& out) const {
  if (kind < 0 || kind >= kKindCount) kind = LT_NONE;
  int32_t count = 0;
  for (const auto& up : objects_) {
    const TKestObject* o = up.get();
    if (o->scrapped_) continue;
    if (kind != LT_NONE && o->Kind() != kind) continue;
    if (container != this && o->Parent() != container) continue;
    out.push_back(o->name_);
    ++count;
  }
  return count;
}

// An object before the update cursor moves the cursor back one, so UpdateObjects neither skips nor
// repeats; removing index 2 with the cursor at 5 leaves it at 4.
std::unique_ptr<TKestObject> TKestBaseList::Unregister(TKestObject* o) {
  for (size_t i = 0; i < objects_.size(); ++i) {
    if (objects_[i].get() != o) continue;
    std::unique_ptr<TKestObject> up = std::move(objects_[i]);
    objects_.erase(objects_.begin() + ptrdiff_t(i));
    if (i < updatePos_) --updatePos_;
    UnindexName(o);
    bySerial_.erase(o->serial_);
    return up;
  }
  return nullptr;
}

void TKestBaseList::Destroy(std::unique_ptr<TKestObject> o) { o.reset(); }

// The object leaves the name index at once, so its name is free for others, but it is deleted only
// at the end of the frame, found again by serial.
void TKestBaseList::MarkScrapped(TKestObject* o) {
  if (o->scrapped_) return;
  UnindexName(o);
  o->scrapped_ = true;
  scrapSet_.push_back(o->Ref());
}

// Screens are never deleted; a live object invalidates its area first, and the parent link is cut
// before destruction so its destructor does not reach the parent.
void TKestBaseList::Delete(TKestObject* o) {
  if (!o || o->IsScreen()) return;
  // Its area is redrawn without it.
  if (!o->IsScrapped()) o->Invalidate();
  if (TKestControl* p = o->Parent()) {
    auto* c = static_cast<TKestControl*>(o);
    p->RemoveChild(c);
    c->parent_ = nullptr;
  }
  Destroy(Unregister(o));
}

void TKestBaseList::DestroyAll() {
  // Top-down: destroying a control takes its registered children with it, so the list is
  // re-read after every destruction and nothing is destroyed twice.
  while (!objects_.empty()) {
    TKestObject* o = objects_.front().get();
    if (TKestControl* p = o->Parent()) {
      auto* c = static_cast<TKestControl*>(o);
      p->RemoveChild(c);
      c->parent_ = nullptr;
    }
    Destroy(Unregister(o));
  }
  scrapSet_.clear();
  updatePos_ = 0;
}

// Screens update first, then each object in list order through a cursor that Unregister keeps in
// step with removals.
void TKestBaseList::UpdateObjects() {
  screens_[0]->Update();
  screens_[1]->Update();
  updatePos_ = 0;
  while (updatePos_ < objects_.size()) {
    TKestObject* o = objects_[updatePos_].get();
    // The idle handler is made due before the pause check, so paused objects still get it; cabinet
    // contents, closing and scrapped objects do not.
    if (!o->scrapped_ && !o->IsInCabinet() && !o->IsClosing() && !o->IdleHandler().empty())
      IdleDue(*o);
    if (o->IsPaused() || o->scrapped_ || o->IsInCabinet()) {
      ++updatePos_;
      continue;
    }
    uint64_t serial = o->serial_;
    bool finished = o->Update();
    // The object may have deleted others (the position follows) or itself.
    if (!FindBySerial(serial)) continue;
    if (!finished) {
      ++updatePos_;
      continue;
    }
    Delete(o);
  }
  // The scrap set is taken out first, so objects scrapped while these are deleted wait for the
  // next frame.
  std::vector<TObjectRef> scrapped = std::move(scrapSet_);
  scrapSet_.clear();
  for (const TObjectRef& r : scrapped)
    if (TKestObject* o = FindBySerial(r.Serial)) Delete(o);
}


// --- output and size ---------------------------------------------------------------------

void TKestBaseList::SetScreenManager(TScreenManager* manager) {
  // A new manager changes the output and its pixel depth, so the composition and both screens'
  // surfaces are rebuilt and fully repainted.
  screenMan_ = manager;
  ResizeComposition();
  for (auto& s : screens_) s->RestoreSurfaces();
  for (auto& s : screens_) s->InvalidateAll();
}

int32_t TKestBaseList::SurfaceBitCount() const { return screenMan_ ? screenMan_->SurfaceBitCount() : 32; }

// Without a manager, a nested list composes into its own surface, which may be null.
TCustomDIBX* TKestBaseList::GetSurface() const {
  if (screenMan_) return &screenMan_->ScreenSurface();
  return composition_.get();
}

void TKestBaseList::ResizeComposition() {
  // The main list's output is the screen manager's; only a nested list composes itself.
  if (screenMan_ || width_ <= 0 || height_ <= 0 || width_ > kMaxSceneSide || height_ > kMaxSceneSide ||
      int64_t(width_) * height_ > kMaxScenePixels) {
    composition_.reset();
    return;
  }
  const int32_t bits = SurfaceBitCount();
  if (composition_ && composition_->Width() == width_ && composition_->Height() == height_ &&
      composition_->BitCount() == bits)
    return;
  composition_ = std::make_unique<TDIBX>(width_, height_, bits);
}

// Each screen follows, and SizeChanged remakes its surface when its width really changes.
void TKestBaseList::SetWidth(int32_t w) {
  width_ = w;
  ResizeComposition();
  for (auto& s : screens_) s->SetWidth(w);
}

void TKestBaseList::SetHeight(int32_t h) {
  height_ = h;
  ResizeComposition();
  for (auto& s : screens_) s->SetHeight(h);
}

void TKestBaseList::SetColor(int32_t color) {
  for (auto& s : screens_) s->SetColor(color);
}

int32_t TKestBaseList::FrameTime() const { return clock_ ? clock_->ClockDelta : 0; }

// Each distinct text reaches OnNote once for the list's life.
void TKestBaseList::NoteOnce(const std::string& text) {
  if (!noted_.insert(text).second) return;
  if (OnNote) OnNote(text);
}

// Pictures change with the cache mode, so both screens repaint fully.
void TKestBaseList::SetImageCacheMode(uint8_t mode) {
  if (!imageCache_ || imageCache_->ImageMode() == mode) return;
  imageCache_->SetMode(mode);
  for (auto& s : screens_) s->InvalidateAll();
}

void TKestBaseList::SetSoundOn(uint8_t on) {
  if (on == soundOn_) return;
  soundOn_ = on;
  if (media_) media_->SetActive(on != 0);
}

// --- the frame ---------------------------------------------------------------------------

bool TKestBaseList::Update() {
  UpdateObjects();
  return false;
}

// The transition steps after both screens have drawn; its update rectangle feeds the next Present.
void TKestBaseList::Draw() {
  transitionRect_ = TRect{};
  screens_[0]->Draw();
  screens_[1]->Draw();
  if (transition_) {
    transition_->Step();
    transitionRect_ = transition_->UpdateRect;
  }
}

// Only the active screen's dirty rectangles are presented; both screens' lists are cleared even
// without a manager.
void TKestBaseList::Present() {
  if (screenMan_) {
    TPresentRequest request;
    request.Dirty = ActiveScreen()->DirtyRects();
    request.FullRedraw = transitionRect_;
    request.Zoom = DisplayScale;
    screenMan_->Present(request);
  }
  ClearDirty();
}

// The frame is drawn first so the copy is current; a 0 x 0 scene still gives a 1 x 1 picture.
std::unique_ptr<TDIBX> TKestBaseList::TakeSnapshot() {
  Draw();
  auto snap = std::make_unique<TDIBX>(std::max(width_, 1), std::max(height_, 1), SurfaceBitCount());
  if (TCustomDIBX* shown = ActiveScreen()->GetSurface()) snap->Assign(*shown);
  return snap;
}

void TKestBaseList::ClearDirty() {
  screens_[0]->ClearDirty();
  screens_[1]->ClearDirty();
}

// --- active screen and transitions -------------------------------------------------------

TCustomWipe* TKestBaseList::SetActiveScreen(int32_t index, int32_t kind, uint8_t arg, bool reset, int32_t position,
                                            int32_t duration) {
  // Any index but 1 selects screen 0. A transition is built only on reset, or for a nonzero kind
  // while none runs, and needs both screens' own surfaces; otherwise a running transition only
  // takes the new position.
  activeIndex_ = index == 1 ? 1 : 0;
  if (reset || (kind != 0 && !transition_)) {
    transition_.reset();
    screens_[0]->InvalidateAll();
    screens_[1]->InvalidateAll();
    TKestBase* active = ActiveScreen();
    TKestBase* back = BackScreen();
    TCustomDIBX* out = GetSurface();
    if (kind != 0 && out && active->OwnSurface() && back->OwnSurface()) {
      // The shown picture was drawn straight into the output: the screen keeps a copy.
      if (active->GetSurface() != active->OwnSurface()) active->OwnSurface()->Assign(*out);
      static const TWipeDefaults builtIn;
      transition_ = CreateTransition(kind, *out, *active->OwnSurface(), *back->OwnSurface(),
                                     wipeDefaults_ ? *wipeDefaults_ : builtIn);
      if (transition_) {
        transition_->TransitionDuration = duration;
        transition_->SetReverse(arg);
        // Rule pictures come through the image cache's files (the transition belongs to
        // this list, so the list is there whenever it reads).
        transition_->ReadPicture = [this](const std::string& file, TDIBX& picture) {
          return imageCache_ && imageCache_->ReadFirstFrame(file, picture);
        };
        transition_->Setup();
      }
    }
    // The focus stays only on the screen that is shown now; elsewhere it is dropped
    // quietly and found again.
    TKestControl* f = input_.FocusedControl();
    if (!f || f->GetScreen() != active) input_.DropFocus();
  }
  // The kind is kept only while a transition exists, so it reads 0 when none could be built.
  transitionKind_ = transition_ ? uint8_t(kind) : 0;
  if (transition_) transition_->TransitionPosition = position;
  return transition_.get();
}

int32_t TKestBaseList::GetTransitionDuration() const { return transition_ ? transition_->TransitionDuration : 0; }

void TKestBaseList::SetTransitionPosition(int32_t position) {
  if (transition_) transition_->TransitionPosition = position;
}

// --- display changes, reset, saves -------------------------------------------------------

void TKestBaseList::ReleaseSurfaces() {
  transition_.reset();
  transitionKind_ = 0;
  composition_.reset();
  for (auto& s : screens_) s->ReleaseSurfaces();
  for (auto& o : objects_) o->ReleaseSurfaces();
  if (imageCache_ && screenMan_) imageCache_->FreeDevices();
}

// Screens, then the cache, then objects, then motions: each step takes pictures from the one
// before, and a full repaint follows.
void TKestBaseList::RestoreSurfaces() {
  ResizeComposition();
  for (auto& s : screens_) s->RestoreSurfaces();
  // The cached pictures first: objects take theirs from the cache again.
  if (imageCache_ && screenMan_) {
    imageCache_->SetSurfaceBitCount(SurfaceBitCount());
    imageCache_->ReloadAll(true);
  }
  for (size_t i = 0; i < objects_.size(); ++i) objects_[i]->RestoreSurfaces();
  // Motions show their frame again with the new pictures.
  for (size_t i = 0; i < objects_.size(); ++i)
    if (objects_[i]->IsControl())
      if (TControlMotion* m = static_cast<TKestControl*>(objects_[i].get())->GetMotion()) m->RestoreSurfaces();
  for (auto& s : screens_) s->InvalidateAll();
}

// Screens, events and objects are all rebuilt; pointer positions survive. Going through size 8
// first makes each fresh screen see a real size change, and so build its surface, whatever size it
// starts with and even when the new size equals the old one.
void TKestBaseList::Reset() {
  const int32_t w = width_, h = height_;
  // The fresh screens know where the pointer is.
  TScreenMouse pointer[2];
  for (int i = 0; i < 2; ++i) {
    pointer[i].X = screens_[i]->Mouse.X;
    pointer[i].Y = screens_[i]->Mouse.Y;
  }
  transition_.reset();
  transitionKind_ = 0;
  transitionRect_ = TRect{};
  FreeScreens();
  events_.Clear();
  DestroyAll();
  MakeScreens();
  for (int i = 0; i < 2; ++i) screens_[i]->Mouse = pointer[i];
  SetWidth(8);
  SetHeight(8);
  SetWidth(w);
  SetHeight(h);
}

// Controls are written inside the screens' trees, so the top-level list holds only non-controls;
// the focus is stored by name.
void TKestBaseList::SaveToStream(TStream& s) const {
  WriteInt(s, width_);
  WriteInt(s, height_);
  WriteInt(s, activeIndex_);
  screens_[0]->SaveToStream(s);
  screens_[1]->SaveToStream(s);
  std::vector<const TKestObject*> saved;
  for (const auto& up : objects_) {
    const TKestObject* o = up.get();
    if (o->IsControl() || o->IsScrapped() || o->Kind() == LT_NONE || IsSystemName(o->Name())) continue;
    saved.push_back(o);
  }
  WriteInt(s, int32_t(saved.size()));
  for (const TKestObject* o : saved) {
    WriteByte(s, uint8_t(o->Kind()));
    o->SaveToStream(s);
  }
  events_.SaveToStream(s, const_cast<TSenders*>(&senders_));
  const TKestControl* f = input_.FocusedControl();
  WriteString(s, f ? f->Name() : std::string());
}

// The list is reset and its size checked against the scene limits before anything is built;
// components must be non-controls, as SaveToStream writes them.
void TKestBaseList::LoadFromStream(TStream& s, int32_t version) {
  Reset();
  SetWidth(8);
  SetHeight(8);
  const int32_t w = ReadInt(s), h = ReadInt(s);
  if (w < 0 || h < 0 || w > kMaxSceneSide || h > kMaxSceneSide || int64_t(w) * h > kMaxScenePixels) BadData();
  SetWidth(w);
  SetHeight(h);
  const int32_t active = ReadInt(s);
  // Only the two screens exist: any other index is damage.
  if (active != 0 && active != 1) BadData();
  activeIndex_ = active;
  screens_[0]->LoadFromStream(s, version);
  screens_[1]->LoadFromStream(s, version);
  screens_[0]->InvalidateAll();
  screens_[1]->InvalidateAll();
  const int32_t m = ReadInt(s);
  // Each component takes at least its kind byte.
  if (m < 0 || m > s.Remaining()) BadData();
  for (int32_t i = 0; i < m; ++i) {
    const uint8_t kind = ReadByte(s);
    TKestObject* o = CreateByKind(kind);
    if (!o) BadData();
    if (o->IsControl()) {
      Delete(o);
      BadData();
    }
    o->LoadFromStream(s, version);
  }
  events_.LoadFromStream(s, version, &senders_);
  // Since version 119 the focus is restored directly: the control hears FocusGained, and the
  // pending search for a focus is cancelled.
  if (version > 118) {
    const std::string name = ReadString(s);
    if (!name.empty()) {
      if (TKestControl* c = FindContainer(name)) {
        input_.SetFocusedDirect(c);
        c->FocusGained();
        input_.ClearRefocus();
      }
    }
  }
}

// Serials are taken first and each is looked up again, so an object that is gone by its turn is
// skipped.
void TKestBaseList::RestoreAfterLoad() {
  // By serial: a kind's restore may not add or remove objects, but the list is not held.
  std::vector<uint64_t> serials;
  serials.reserve(objects_.size());
  for (const auto& o : objects_) serials.push_back(o->Serial());
  for (uint64_t serial : serials)
    if (TKestObject* o = FindBySerial(serial)) o->RestoreAfterLoad();
}

// ---------------------------------------------------------------------------------------
// Property access by number

void GetProperty(const TKestObject& object, int32_t index, TCustomParam& variable) {
  // Only the index's low byte names the property; ids beyond the table throw.
  int32_t id = index & 0xFF;
  if (id >= kPropCount) throw EKest(object_msg::kGetPropError);
  TPropValue v = object.ReadProp(id);
  switch (PropInfo(id).Kind) {
    case PT_INT: variable.SetInt(v.Int); break;
    case PT_FLOAT: variable.SetFloat(v.Real); break;
    case PT_BOOL: variable.SetBool(v.Flag); break;
    case PT_STR: variable.SetStr(v.Str); break;
    default: break;
  }
}

// Read-only properties ignore writes without error, while those marked WriteError throw; the value
// is converted to the table's kind before the object sees it.
void SetProperty(TKestObject& object, int32_t index, const TCustomParam& value) {
  int32_t id = index & 0xFF;
  const TPropInfo& info = PropInfo(id);
  if (id >= kPropCount || info.Access == TPropAccess::WriteError) throw EKest(object_msg::kSetPropError);
  if (info.Access == TPropAccess::ReadOnly) return;
  TPropValue v;
  v.Kind = info.Kind;
  switch (info.Kind) {
    case PT_INT: v.Int = value.GetInt(); break;
    case PT_FLOAT: v.Real = value.GetFloat(); break;
    case PT_BOOL: v.Flag = value.GetBool(); break;
    case PT_STR: v.Str = value.GetStr(); break;
    default: break;
  }
  object.SetProp(id, v);
}

}  // namespace kest
