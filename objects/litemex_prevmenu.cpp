/*
 * Loads a preview-menu file into items, each a child picture control whose animation follows its
 * hover, enabled, visible and selected state, and reports the reader's choice to the script. Hover
 * and keys move the highlight, and a click or Enter plays the item's one-shot click picture and
 * overlay. Each one-shot is counted in pending_; every TKestPrevImages reports its run-out once
 * through AnimationEnded, and when the count reaches zero Finish scraps the menu or raises
 * play-end. Positive groups behave as radio groups, and negative groups as toggles. The game save
 * keeps the source, handlers and per-item flag arrays, and loading reads the file again before
 * applying the flags.
 */
#include "objects/litemex_prevmenu.h"

#include <algorithm>

#include "common/sjis.h"
#include "gfx/frms.h"
#include "gfx/zarnman.h"
#include "objects/films.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {
// Key codes tested against the scene input's repeated keys in KeyRepeat: Enter and Space select,
// and the arrow keys move the hover.
constexpr int32_t kKeyEnter = 13, kKeySpace = 32;
constexpr int32_t kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// Compares the last four characters case-insensitively, so "a.kmt" counts as a motion file and a
// name shorter than four characters never does.
bool IsMotionFile(const std::string& name) {
  return name.size() >= 4 && UpperCase(std::string_view(name).substr(name.size() - 4)) == ".KMT";
}

// Gives a unless it is empty, else b. The result refers to one of the arguments, so both must
// outlive its use.
const std::string& NonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }
}  // namespace

// --- item pictures ---------------------------------------------------------------------------

TKestPrevImages::TKestPrevImages(TKestBaseList* owner, TKestPrevMenu* menu)
    : TKestImages(owner), menu_(menu ? menu->Ref() : TObjectRef{}) {}

// Only a different source resets the look and re-arms the run-out report. Setting the same picture
// again keeps both, which is why Select clears the source before showing a rest picture. Setting
// PR_REPEAT also re-arms the report, so a new one-shot run is reported.
void TKestPrevImages::SetProp(int32_t id, const TPropValue& v) {
  if (id == PR_SOURCE && v.Str != Source()) {
    // A new picture starts from the plain look.
    SetAlpha(255);
    SetAngle(0);
    SetZoomX(256);
    SetZoomY(256);
    SetFlipH(false);
    SetFlipV(false);
    SetClip(IntProp(PR_CLIPLEFT), IntProp(PR_CLIPTOP), 0, 0);
    reported_ = false;
  }
  if (id == PR_REPEAT) reported_ = false;
  TKestImages::SetProp(id, v);
}

// A looping picture never runs out. A motion has run out when it has stopped on its last frame. A
// frame list has run out when its index has reached the last frame and no time remains. With no
// frames (n 0), any index of -1 or more qualifies.
bool TKestPrevImages::RunOut() const {
  if (repeat_) return false;
  if (const TControlMotion* m = GetMotion()) return !m->IsRunning() && m->Frame() >= m->FrameCount() - 1;
  const TKestImageList* l = CurrentFrames();
  const int32_t n = l ? l->Count() : 0;
  return index_ >= n - 1 && remaining_ <= 0;
}

// Runs the base update first so the run-out test sees this frame's position. It always returns
// false.
bool TKestPrevImages::Update() {
  TKestImages::Update();
  // Each showing is told once: told on every update, one run-out animation would count
  // for every one-shot the choice is waiting for.
  if (!reported_ && RunOut()) {
    reported_ = true;
    if (auto* menu = dynamic_cast<TKestPrevMenu*>(menu_.Resolve())) menu->AnimationEnded(this);
  }
  return false;
}

// --- the menu --------------------------------------------------------------------------------

TKestPrevMenu::TKestPrevMenu(TKestBaseList* owner) : TKestControl(owner) {}

TKestPrevMenu::~TKestPrevMenu() {
  Invalidate();
  // Deletes the item pictures and overlays and releases the preloaded pictures held for the menu.
  ClearItems();
}

void TKestPrevMenu::Registered() {
  // Makes the menu a candidate for the input's right-click cancel, which CancelByRightClick
  // answers.
  if (Owner()) Owner()->Input().AddCancelCandidate(this);
}

bool TKestPrevMenu::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_RCLICKSCRAP: out = TPropValue::OfBool(rclickScrap_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_ONSELECT: out = TPropValue::OfStr(onSelect_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_ONMAPIN: out = TPropValue::OfStr(onMapIn_); return true;
    case PR_ONMAPOUT: out = TPropValue::OfStr(onMapOut_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_COUNT: out = TPropValue::OfInt(ItemCount()); return true;
    // Joins the item names with CRLF and no trailing separator, for example "A\r\nB". The text is
    // empty when there are no items.
    case PR_TEXT: {
      std::string t;
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) t += "\r\n";
        t += items_[i].Data.Name;
      }
      out = TPropValue::OfStr(std::move(t));
      return true;
    }
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestPrevMenu::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_RCLICKSCRAP: rclickScrap_ = v.Flag; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_ONSELECT: onSelect_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_ONMAPIN: onMapIn_ = v.Str; break;
    case PR_ONMAPOUT: onMapOut_ = v.Str; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    // The count and the text are derived from the items, so writes to them are dropped and never
    // reach the base control.
    case PR_COUNT:
    case PR_TEXT: break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// --- loading ---------------------------------------------------------------------------------

void TKestPrevMenu::ClearItems() {
  // Holders are deleted through the owner only when they still resolve. The cache items are
  // released with &items_ as the holder key, the same key PreloadImage acquires them with.
  // Clearing the hover and pending count leaves no half-finished choice to finish later.
  TKestBaseList* owner = Owner();
  for (TItem& it : items_) {
    for (TObjectRef* r : {&it.Overlay, &it.Picture})
      if (TKestObject* o = r->Resolve(); o && owner) owner->Delete(o);
  }
  items_.clear();
  itemOfSerial_.clear();
  if (TZarnCollection* cache = owner ? owner->ImageCache() : nullptr)
    for (TZarnItem* item : preloaded_) cache->ReleaseItem(item, &items_);
  preloaded_.clear();
  preloadNames_.clear();
  hover_ = -1;
  pending_ = 0;
  enabled_.clear();
  visible_.clear();
  selected_.clear();
}

void TKestPrevMenu::SetSource(const std::string& name) {
  // Setting the same name again does nothing. LoadFromStream clears source_ first so that a load
  // reads the file anew.
  if (name == source_) return;
  source_ = name;
  Invalidate();
  ClearItems();
  TKestBaseList* owner = Owner();
  TZarnCollection* cache = owner ? owner->ImageCache() : nullptr;
  bool there = false;
  // The disc-asking existence test is preferred when it is set. With no name, no cache or no file
  // manager, the menu counts as missing.
  if (!name.empty() && cache && cache->Source().Files)
    there = cache->Source().ExistsOrAskDisc ? cache->Source().ExistsOrAskDisc(name) : cache->Source().Files->Exists(name);
  if (!there) {
    // A missing file leaves a zero-sized menu with no items.
    SetBounds(Left(), Top(), 0, 0);
    return;
  }
  LoadMenu(name);
  // Right after loading, the item each positive group selects by default shows it.
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (items_[size_t(i)].Data.Group > 0 && ItemSelected(i)) Show(i, RestPicture(i), true);
  Invalidate();
}

void TKestPrevMenu::LoadMenu(const std::string& name) {
  TKestBaseList* owner = Owner();
  // Owner, cache and file manager are assumed present; SetSource calls this only after finding the
  // file through them.
  TVrFileManager* files = owner->ImageCache()->Source().Files;
  TMemoryStream m;
  files->ReadFile(m, name);
  const std::string folder = FolderOf(name);
  // The whole file is read before anything is made, so a file refused or cut short never
  // leaves items without their flags.
  TContSelList list;
  list.Load(m.TakeBytes());
  if (list.Damaged) owner->NoteOnce(name + ": the preview-menu file is damaged; the items before the damage are used");
  // Negative sizes from the file are clamped to zero.
  SetBounds(Left(), Top(), std::max(list.Width, 0), std::max(list.Height, 0));
  const int32_t n = int32_t(list.Buttons.size());
  items_.reserve(size_t(n));
  // Every item starts enabled, visible and unselected. These arrays are indexed by item and must
  // stay as long as items_.
  enabled_.assign(size_t(n), 1);
  visible_.assign(size_t(n), 1);
  selected_.assign(size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const TContSelButton& b = list.Buttons[size_t(i)];
    TItem it;
    it.Data.Name = b.Name;
    it.Data.Index = i;
    it.Data.Group = b.Group;
    it.Data.OverlayX = b.OverlayX;
    it.Data.OverlayY = b.OverlayY;
    for (int32_t r = 0; r < PM_ROLECOUNT; ++r)
      if (!b.Files[r].empty()) it.Data.Files[r] = ResolvePath(b.Files[r], folder);
    auto* pic = owner->Create<TKestPrevImages>(this);
    // A system name made unique by the owner, so the picture is made again from the file and is
    // not saved on its own.
    pic->SetName(owner->UniqueName(std::string(1, kSystemNameByte) + Name() + kSystemNameByte));
    pic->SetParent(this);
    pic->SetLeft(b.X);
    pic->SetTop(b.Y);
    it.Picture = pic->Ref();
    // Maps the picture's serial to its item for HitTest and AnimationEnded.
    itemOfSerial_[pic->Serial()] = i;
    items_.push_back(std::move(it));
    const TKestPrevMenuData& d = items_.back().Data;
    // A picture that fails to load is noted and the item is still made, so item indexes match the
    // file's buttons.
    try {
      pic->SetProp(PR_SOURCE, TPropValue::OfStr(d[PM_NORMAL]));
    } catch (const EKest& e) {
      owner->NoteOnce(d[PM_NORMAL] + ": " + e.what());
    }
    pic->SetProp(PR_REPEAT, TPropValue::OfBool(true));
    pic->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(b.CaptureMask));
    pic->SetProp(PR_CURSOR, TPropValue::OfStr(b.Cursor.empty() ? std::string() : ResolvePath(b.Cursor, folder)));
    // Preloads the first kPrevMenuPreloadRoles roles' pictures into the cache.
    for (int32_t r = 0; r < kPrevMenuPreloadRoles; ++r) PreloadImage(d[r]);
  }
}

void TKestPrevMenu::PreloadImage(const std::string& name) {
  if (name.empty()) return;
  const std::string upper = UpperCase(name);
  // Names are compared uppercase, so each picture is acquired once however it is spelled.
  if (std::find(preloadNames_.begin(), preloadNames_.end(), upper) != preloadNames_.end()) return;
  TKestBaseList* owner = Owner();
  if (!IsMotionFile(name)) {
    TZarnCollection* cache = owner->ImageCache();
    // The name is recorded before Acquire, so a picture that failed is not tried again.
    preloadNames_.push_back(upper);
    try {
      preloaded_.push_back(cache->Acquire(&items_, name, false, false));
    } catch (const EKest& e) {
      // A damaged picture shows nothing where it is used; the menu still loads.
      owner->NoteOnce(name + ": " + e.what());
    }
    return;
  }
  // A motion file: the pictures of its picture tracks (tiles are not preloaded).
  try {
    // Motion names are not recorded, so each motion reference loads its film again; its picture
    // tracks are still deduplicated by the recursion.
    TFilmManager film(owner);
    film.IsMotion = true;
    film.LoadFromFile(name);
    for (int32_t i = 0; i < film.TrackCount(); ++i)
      if (film.Track(i)->Kind() == TK_IMAGE) PreloadImage(film.Track(i)->Source());
  } catch (const EKest& e) {
    owner->NoteOnce(name + ": " + e.what());
  }
}

// --- pictures of the items -------------------------------------------------------------------

TKestPrevImages* TKestPrevMenu::ItemPicture(int32_t i) const {
  // Gives nullptr for an index out of range, including a hover of -1, and for a picture that no
  // longer resolves or is of another kind.
  return Valid(i) ? dynamic_cast<TKestPrevImages*>(items_[size_t(i)].Picture.Resolve()) : nullptr;
}

TKestPrevImages* TKestPrevMenu::ItemOverlay(int32_t i) const {
  return Valid(i) ? dynamic_cast<TKestPrevImages*>(items_[size_t(i)].Overlay.Resolve()) : nullptr;
}

// A load error is noted and the repeat flag is still applied.
void TKestPrevMenu::Show(int32_t i, const std::string& name, bool looping) {
  TKestPrevImages* p = ItemPicture(i);
  if (!p) return;
  try {
    p->SetProp(PR_SOURCE, TPropValue::OfStr(name));
  } catch (const EKest& e) {
    if (Owner()) Owner()->NoteOnce(name + ": " + e.what());
  }
  p->SetProp(PR_REPEAT, TPropValue::OfBool(looping));
}

// The selected picture wins for a selected item that has one. Otherwise the normal picture is used
// when the item is enabled or has no disabled picture, else the disabled one. The index is not
// checked; callers pass valid ones.
const std::string& TKestPrevMenu::RestPicture(int32_t i) const {
  const TKestPrevMenuData& d = items_[size_t(i)].Data;
  if (ItemSelected(i) && !d[PM_SELECTED].empty()) return d[PM_SELECTED];
  if (ItemEnabled(i) || d[PM_DISABLED].empty()) return d[PM_NORMAL];
  return d[PM_DISABLED];
}

// An existing overlay is reused; a new one sits at the item's overlay offset.
TKestPrevImages* TKestPrevMenu::EnsureOverlay(int32_t i) {
  if (TKestPrevImages* o = ItemOverlay(i)) return o;
  TKestBaseList* owner = Owner();
  if (!owner || !Valid(i)) return nullptr;
  auto* o = owner->Create<TKestPrevImages>(this);
  // A system name: an overlay is made again by the menu, never saved as a picture of its own.
  o->SetName(owner->UniqueName(std::string(1, kSystemNameByte) + Name() + kSystemNameByte));
  o->SetParent(this);
  o->SetLeft(items_[size_t(i)].Data.OverlayX);
  o->SetTop(items_[size_t(i)].Data.OverlayY);
  items_[size_t(i)].Overlay = o->Ref();
  return o;
}

void TKestPrevMenu::DropOverlay(int32_t i) {
  if (!Valid(i)) return;
  if (TKestObject* o = items_[size_t(i)].Overlay.Resolve(); o && Owner()) Owner()->Delete(o);
  items_[size_t(i)].Overlay = TObjectRef{};
}

// An empty name removes the overlay. The priorities used are 0 for leave, 1 for hover and 2 for
// click.
void TKestPrevMenu::SetOverlay(int32_t i, const std::string& name, bool repeat, int32_t priority) {
  if (name.empty()) {
    DropOverlay(i);
    return;
  }
  TKestPrevImages* o = EnsureOverlay(i);
  if (!o) return;
  o->SetPriority(priority);
  try {
    o->SetProp(PR_SOURCE, TPropValue::OfStr(name));
  } catch (const EKest& e) {
    if (Owner()) Owner()->NoteOnce(name + ": " + e.what());
  }
  o->SetProp(PR_REPEAT, TPropValue::OfBool(repeat));
}

TArrayString TKestPrevMenu::ItemArgs(int32_t i) const {
  // Event arguments are the item name and the index as text. An invalid index gives an empty name
  // with its number, such as "-1".
  return {Valid(i) ? items_[size_t(i)].Data.Name : std::string(), std::to_string(i)};
}

// --- hover and choice ------------------------------------------------------------------------

void TKestPrevMenu::SetHover(int32_t a) {
  // Out-of-range values become -1. While a choice's one-shots are pending the hover is frozen,
  // which keeps AnimationEnded's item test valid.
  if (a < -1 || a >= ItemCount()) a = -1;
  if (a == hover_ || pending_ > 0) return;
  const int32_t b = hover_;
  // The item left plays its leave picture once, or falls back to a looping resting picture, and
  // its overlay changes to the leave one before ONMAPOUT is raised.
  if (b >= 0) {
    const TKestPrevMenuData& d = items_[size_t(b)].Data;
    const bool enabled = ItemEnabled(b);
    std::string overlay;
    if (ItemSelected(b)) {
      if (!d[PM_SELLEAVE].empty()) Show(b, d[PM_SELLEAVE], false);
      else if (!d[PM_SELECTED].empty()) Show(b, d[PM_SELECTED], true);
      else if (enabled || d[PM_DISLEAVE].empty()) Show(b, d[PM_NORMAL], true);
      else Show(b, d[PM_DISLEAVE], false);
      overlay = NonEmpty(d[PM_SELLEAVEOVERLAY], d[PM_LEAVEOVERLAY]);
    } else if (enabled) {
      if (!d[PM_LEAVE].empty()) Show(b, d[PM_LEAVE], false);
      else Show(b, d[PM_NORMAL], true);
      overlay = d[PM_LEAVEOVERLAY];
    } else {
      if (!d[PM_DISLEAVE].empty()) Show(b, d[PM_DISLEAVE], false);
      else Show(b, d[PM_DISABLED], true);
      overlay = d[PM_DISLEAVEOVERLAY];
    }
    SetOverlay(b, overlay, false, 0);
    PostEvent(PR_ONMAPOUT, ItemArgs(b));
  }
  hover_ = a;
  if (a < 0) return;
  const TKestPrevMenuData& d = items_[size_t(a)].Data;
  const bool enabled = ItemEnabled(a);
  std::string overlay;
  // The item entered loops its hover picture, falling back the same way, and gets its hover
  // overlay before ONMAPIN is raised.
  if (ItemSelected(a)) {
    if (!d[PM_SELHOVER].empty()) Show(a, d[PM_SELHOVER], true);
    else if (!d[PM_SELECTED].empty()) Show(a, d[PM_SELECTED], true);
    else if (enabled || d[PM_DISHOVER].empty()) Show(a, d[PM_NORMAL], true);
    else Show(a, d[PM_DISHOVER], true);
    overlay = NonEmpty(d[PM_SELHOVEROVERLAY], d[PM_HOVEROVERLAY]);
  } else if (enabled) {
    Show(a, NonEmpty(d[PM_HOVER], d[PM_NORMAL]), true);
    overlay = d[PM_HOVEROVERLAY];
  } else {
    Show(a, NonEmpty(d[PM_DISHOVER], d[PM_DISABLED]), true);
    overlay = d[PM_DISHOVEROVERLAY];
  }
  SetOverlay(a, overlay, true, 1);
  PostEvent(PR_ONMAPIN, ItemArgs(a));
}

void TKestPrevMenu::Select() {
  const int32_t h = hover_;
  if (!Valid(h)) return;
  const TKestPrevMenuData& d = items_[size_t(h)].Data;
  const int32_t g = d.Group;
  // Group 0 is a plain button. Other groups toggle flags, and a positive group keeps exactly one
  // choice.
  if (g != 0) {
    if (ItemSelected(h) || (g > 0 && selected_[size_t(h)])) {
      // A radio group's selected item stays selected: nothing happens at all.
      if (g > 0) return;
      // In a negative group, a click on the chosen item clears its flag.
      selected_[size_t(h)] = 0;
    } else {
      selected_[size_t(h)] = 1;
      // Clearing the other flagged items of the group keeps a single flag per group.
      for (int32_t j = 0; j < ItemCount(); ++j) {
        if (j == h || items_[size_t(j)].Data.Group != g || !selected_[size_t(j)]) continue;
        selected_[size_t(j)] = 0;
        const TKestPrevMenuData& o = items_[size_t(j)].Data;
        Show(j, ItemEnabled(j) || o[PM_DISABLED].empty() ? o[PM_NORMAL] : o[PM_DISABLED], true);
      }
      // In a radio group the default choice (no flag) gives way as well.
      if (g > 0)
        for (int32_t j = 0; j < ItemCount(); ++j)
          if (j != h && items_[size_t(j)].Data.Group == g && ItemVisible(j)) {
            const TKestPrevMenuData& o = items_[size_t(j)].Data;
            TKestPrevImages* p = ItemPicture(j);
            const std::string& want = ItemEnabled(j) || o[PM_DISABLED].empty() ? o[PM_NORMAL] : o[PM_DISABLED];
            if (p && p->Source() != want) Show(j, want, true);
          }
    }
    const bool sel = ItemSelected(h);
    // The empty source first makes the rest picture a new source, so its report is re-armed even
    // when that picture was already showing.
    Show(h, std::string(), false);
    Show(h, RestPicture(h), false);
    // The rest picture plays once and must run out before the choice finishes; a click overlay
    // adds a second wait.
    ++pending_;
    const std::string& click = sel ? d[PM_SELCLICKOVERLAY] : d[PM_UNSELCLICKOVERLAY];
    if (!click.empty()) {
      SetOverlay(h, click, false, 2);
      ++pending_;
    } else {
      DropOverlay(h);
    }
  } else {
    if (!d[PM_CLICK].empty()) {
      Show(h, std::string(), false);
      Show(h, d[PM_CLICK], false);
      ++pending_;
    }
    if (!d[PM_CLICKOVERLAY].empty()) {
      SetOverlay(h, d[PM_CLICKOVERLAY], false, 2);
      ++pending_;
    } else {
      DropOverlay(h);
    }
  }
  // Sets the script's selection variables. ONSELECT is not queued twice, and with nothing to wait
  // for the choice finishes at once.
  SetSelection(d.Name, h);
  if (!IsEventQueued(PR_ONSELECT)) PostEvent(PR_ONSELECT, ItemArgs(h));
  if (pending_ == 0) Finish();
}

void TKestPrevMenu::Finish() {
  // With auto-scrap the menu is scrapped instead of raising play-end.
  if (autoScrap_) {
    Scrap();
    return;
  }
  PostEvent(PR_ONPLAYEND, ItemArgs(hover_));
}

void TKestPrevMenu::AnimationEnded(TKestPrevImages* p) {
  int32_t i = -1;
  for (int32_t k = 0; k < ItemCount(); ++k) {
    // A finished overlay is scrapped and detached. Otherwise the sender is looked up as an item
    // picture.
    if (items_[size_t(k)].Overlay.Serial == p->Serial()) {
      p->Scrap();
      items_[size_t(k)].Overlay = TObjectRef{};
      i = k;
      break;
    }
  }
  if (i < 0) {
    const auto it = itemOfSerial_.find(p->Serial());
    if (it != itemOfSerial_.end()) i = it->second;
  }
  // Only the hovered item's one-shots count, and only while a choice is pending.
  if (pending_ <= 0 || i != hover_) return;
  if (--pending_ > 0) return;
  Finish();
  if (IsScrapped()) return;
  TKestBase* screen = GetScreen();
  if (!screen) return;
  // The hover was frozen during the wait, so it is cleared now if the pointer has left the menu.
  if (screen->HitTest(TKestPoint{screen->Mouse.X, screen->Mouse.Y}, kHitHover) != this) SetHover(-1);
}

void TKestPrevMenu::SetSelection(const std::string& name, int32_t index) {
  TKestBaseList* owner = Owner();
  if (!owner || !owner->Funcs()) return;
  TParamCollection& vars = owner->Funcs()->Vars();
  vars.SelStr = name;
  vars.SelIndex = index;
}

// --- item operations -------------------------------------------------------------------------

bool TKestPrevMenu::ItemEnabled(int32_t i) const { return Valid(i) && enabled_[size_t(i)]; }
bool TKestPrevMenu::ItemVisible(int32_t i) const { return Valid(i) && visible_[size_t(i)]; }
int32_t TKestPrevMenu::ItemGroup(int32_t i) const { return Valid(i) ? items_[size_t(i)].Data.Group : 0; }

// Gives the first visible flagged item of the group. A positive group falls back to its first
// visible item, and a negative one gives -1. For example, group 2 with visible items 3 and 5 and
// no flags gives 3.
int32_t TKestPrevMenu::GroupChoice(int32_t group) const {
  int32_t first = -1;
  for (int32_t j = 0; j < ItemCount(); ++j) {
    if (items_[size_t(j)].Data.Group != group || !visible_[size_t(j)]) continue;
    if (selected_[size_t(j)]) return j;
    if (first < 0 && group > 0) first = j;
  }
  return first;
}

bool TKestPrevMenu::ItemSelected(int32_t i) const {
  if (!Valid(i) || !visible_[size_t(i)]) return false;
  const int32_t g = items_[size_t(i)].Data.Group;
  if (g == 0) return false;
  // Negative groups: the first flagged visible item; positive ones fall back to their
  // first visible item.
  return GroupChoice(g) == i;
}

void TKestPrevMenu::SetItemEnabled(int32_t i, bool f) {
  // No change does nothing. The resting picture is redrawn only when the item is visible.
  if (!Valid(i) || bool(enabled_[size_t(i)]) == f) return;
  enabled_[size_t(i)] = f;
  if (visible_[size_t(i)]) Show(i, RestPicture(i), true);
}

void TKestPrevMenu::SetItemVisible(int32_t i, bool f) {
  if (!Valid(i) || bool(visible_[size_t(i)]) == f) return;
  visible_[size_t(i)] = f;
  if (TKestPrevImages* p = ItemPicture(i)) p->SetVisible(f);
  // A hidden item gets an empty source. Because GroupChoice skips hidden items, the group's choice
  // may move, so the other visible items redraw.
  Show(i, f ? RestPicture(i) : std::string(), true);
  const int32_t g = items_[size_t(i)].Data.Group;
  if (g == 0) return;
  // The group's choice may have moved.
  for (int32_t j = 0; j < ItemCount(); ++j)
    if (j != i && items_[size_t(j)].Data.Group == g && visible_[size_t(j)]) Show(j, RestPicture(j), true);
}

void TKestPrevMenu::SetItemSelected(int32_t i, bool f) {
  if (!Valid(i)) return;
  // Sets the flag without clearing the group's other flags.
  selected_[size_t(i)] = f;
  if (visible_[size_t(i)]) Show(i, RestPicture(i), true);
}

int32_t TKestPrevMenu::ItemIndexOfName(const std::string& name) const {
  // Gives the first item with that name, or -1.
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (items_[size_t(i)].Data.Name == name) return i;
  return -1;
}

// --- input -----------------------------------------------------------------------------------

TKestControl* TKestPrevMenu::HitTest(TKestPoint p, uint32_t eligible) {
  if (!IsVisible()) return nullptr;
  TRect v = VisibleRect();
  const TRect clip = GetClipRect();
  if (!clip.IsEmpty()) v = IntersectRect(v, clip);
  // The point must lie inside the visible rectangle, narrowed by the clip when there is one.
  if (p.X < v.Left || p.X >= v.Right || p.Y < v.Top || p.Y >= v.Bottom) return nullptr;
  if (!HitEligible(IgnoreMouse(), eligible)) return nullptr;
  const std::vector<TKestControl*>& kids = Children();
  auto itemOf = [&](const TKestControl* c) {
    const auto it = itemOfSerial_.find(c->Serial());
    return it == itemOfSerial_.end() ? -1 : it->second;
  };
  // Children are tried topmost first. A hit on an enabled item's picture returns the menu, so the
  // menu itself gets the mouse.
  for (size_t k = kids.size(); k-- > 0;) {
    TKestControl* c = kids[k];
    const int32_t i = itemOf(c);
    if (i < 0 || c->IsScrapped() || !ItemEnabled(i)) continue;
    if (c->HitTest(p, eligible)) return this;
  }
  // Named children that are not item pictures answer for themselves.
  for (size_t k = kids.size(); k-- > 0;) {
    TKestControl* c = kids[k];
    if (itemOf(c) >= 0 || c->IsScrapped() || c->Name().empty()) continue;
    if (TKestControl* hit = c->HitTest(p, eligible)) return hit;
  }
  return nullptr;
}

int32_t TKestPrevMenu::ItemAtPointer() const {
  const TKestBase* screen = GetScreen();
  if (!screen) return -1;
  const TKestPoint p{screen->Mouse.X, screen->Mouse.Y};
  // The lowest index whose picture is hit wins. Disabled items count, so they show their disabled
  // hover pictures.
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (TKestPrevImages* pic = ItemPicture(i); pic && pic->HitTest(p, kHitHover)) return i;
  return -1;
}

void TKestPrevMenu::MouseMove() {
  SetHover(ItemAtPointer());
  TKestControl::MouseMove();
}

void TKestPrevMenu::MouseOut(TKestControl* next) {
  SetHover(-1);
  TKestControl::MouseOut(next);
}

void TKestPrevMenu::MouseLeftDown() {
  // A press on an item during a choice ends the wait and finishes at once. With the count at zero,
  // SetHover is no longer frozen.
  if (pending_ > 0 && !autoScrap_) {
    const int32_t h = ItemAtPointer();
    if (h >= 0) {
      // A press skips the running choice to its end.
      pending_ = 0;
      Finish();
      SetHover(h);
    }
  }
  pressed_ = hover_;
  TKestControl::MouseLeftDown();
}

void TKestPrevMenu::MouseLeftUp() {
  // Selects only when released over the same enabled item that was pressed, with nothing pending
  // and the menu not closing.
  if (pressed_ >= 0 && pressed_ == hover_ && !IsClosing() && ItemEnabled(pressed_) && pending_ <= 0) Select();
  TKestControl::MouseLeftUp();
}

void TKestPrevMenu::MouseRightDown() {
  if (rclickScrap_) Scrap();
  TKestControl::MouseRightDown();
}

bool TKestPrevMenu::CancelByRightClick() {
  // Refused while closing or when the mouse is ignored beyond left clicks. Otherwise the selection
  // becomes "" and -1 and the menu is scrapped.
  if (IsClosing() || (IgnoreMouse() != IM_NONE && IgnoreMouse() != IM_LCLICK)) return false;
  SetSelection(std::string(), -1);
  Scrap();
  return true;
}

void TKestPrevMenu::KeyRepeat() {
  TKestBaseList* owner = Owner();
  if (!owner) return;
  std::vector<int32_t> shown;
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (TKestPrevImages* p = ItemPicture(i); p && p->IsVisible()) shown.push_back(i);
  if (shown.empty()) return;
  const int32_t n = int32_t(shown.size());
  const auto at = std::find(shown.begin(), shown.end(), hover_);
  const int32_t j = at == shown.end() ? -1 : int32_t(at - shown.begin());
  const TSceneInput& in = owner->Input();
  if (in.IsKeyRepeated(kKeyLeft) || in.IsKeyRepeated(kKeyUp)) {
    // Left and up step back and wrap to the last item; right and down step on and wrap. With no
    // hover, left picks the last item and right the first. For example, with n 3 and j 2, right
    // gives shown[0].
    SetHover(j > 0 ? shown[size_t(j - 1)] : shown.back());
  } else if (in.IsKeyRepeated(kKeyRight) || in.IsKeyRepeated(kKeyDown)) {
    SetHover(j < 0 ? shown[0] : shown[size_t((j + 1) % n)]);
  } else if (hover_ >= 0 && ItemEnabled(hover_) && (in.IsKeyRepeated(kKeySpace) || in.IsKeyRepeated(kKeyEnter)) &&
             !IsClosing()) {
    Select();
  }
  TKestControl::KeyRepeat();
}

std::string TKestPrevMenu::GetCursor() const {
  // The hovered item's cursor wins; otherwise the control's own cursor is used.
  if (TKestPrevImages* p = ItemPicture(hover_)) return p->GetCursor();
  return TKestControl::GetCursor();
}

// --- stream ----------------------------------------------------------------------------------

void TKestPrevMenu::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteString(s, source_);
  WriteBool(s, autoScrap_);
  WriteBool(s, rclickScrap_);
  WriteBool(s, paused_);
  for (const std::string* h : {&onMapIn_, &onMapOut_, &onIdle_, &onSelect_, &onPlayEnd_}) WriteString(s, *h);
  // Each flag array is written as its count followed by one byte per item.
  for (const std::vector<uint8_t>* f : {&enabled_, &visible_, &selected_}) {
    WriteInt(s, int32_t(f->size()));
    s.WriteBuffer(f->data(), int64_t(f->size()));
  }
}

void TKestPrevMenu::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  const std::string source = ReadString(s);
  // Clearing the source makes SetSource reload even when the name matches.
  source_.clear();
  // A menu file that cannot be read leaves the menu empty; the record goes on.
  try {
    SetSource(source);
  } catch (const EKest& e) {
    if (Owner()) Owner()->NoteOnce(source + ": " + e.what());
  }
  autoScrap_ = ReadBool(s);
  rclickScrap_ = ReadBool(s);
  paused_ = ReadBool(s);
  for (std::string* h : {&onMapIn_, &onMapOut_, &onIdle_, &onSelect_, &onPlayEnd_}) *h = ReadString(s);
  auto readFlags = [&](void (TKestPrevMenu::*apply)(int32_t, bool)) {
    const int32_t n = ReadInt(s);
    // A count that is negative or larger than the bytes left stops the load with a read error.
    if (n < 0 || n > s.Remaining()) throw EReadError();
    std::vector<uint8_t> f(static_cast<size_t>(n));
    if (n > 0) s.ReadBuffer(f.data(), n);
    // The flags go through the setters so the pictures follow. Flags beyond the item count are
    // read and dropped; for example, 5 flags over 3 items apply only the first 3.
    for (int32_t i = 0; i < std::min(n, ItemCount()); ++i) (this->*apply)(i, f[size_t(i)] != 0);
  };
  // Each flag array is present only from its own version on.
  if (version > 126) readFlags(&TKestPrevMenu::SetItemEnabled);
  if (version > 131) readFlags(&TKestPrevMenu::SetItemVisible);
  if (version > 135) readFlags(&TKestPrevMenu::SetItemSelected);
}

// Registers the preview menu with the kind factory so LT_PREVMENU makes a TKestPrevMenu.
void RegisterPrevMenuKind() {
  RegisterKind(LT_PREVMENU,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestPrevMenu>(o); });
}

}  // namespace kest
