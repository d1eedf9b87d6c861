// The preview menu (kind 25): a menu of picture items laid out by a preview-menu file.
// Each item is a picture or animation at its place in the menu, with pictures of its own
// for the hovered, left, clicked, disabled and selected states, an overlay animation shown
// beside it, a capture mask and a cursor. Items may form groups: a positive group number
// makes a radio group, a negative one a group whose selected item a click unselects.
//
// A choice runs through three states: idle; animating (the one-shot click animations and
// overlays of the choice are still running: the hover stays, a left press on an item skips
// to the end); finished (the play-end event, or with auto scrap the menu goes).
//
// Positive groups: the item chosen last counts as selected, or, when none of the group was
// chosen (or the chosen one is hidden), the first visible item of the group; right after a
// menu file is loaded that item shows its selected picture.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "objects/contsels.h"
#include "objects/litemex_images.h"

namespace kest {

class TKestPrevMenu;
class TZarnItem;

// The item pictures and overlays of a preview menu: pictures whose source change resets
// their look, and which tell their menu when a one-shot animation has run out.
class TKestPrevImages : public TKestImages {
 public:
  TKestPrevImages(TKestBaseList* owner, TKestPrevMenu* menu);
  void SetProp(int32_t id, const TPropValue& value) override;
  bool Update() override;
  // Whether the picture rests at its end: not repeating, on its last frame, its time (or
  // its motion) run out.
  bool RunOut() const;

 private:
  TObjectRef menu_;
  // The end was told to the menu: once for each showing (a new source or repeat setting).
  bool reported_ = false;
};

// What an item is made of (TKestPrevMenuData): its names resolved against the menu file's
// folder (the cursor too), its overlay place, its name, index and group.
struct TKestPrevMenuData {
  std::string Files[PM_ROLECOUNT];
  int32_t OverlayX = 0, OverlayY = 0;
  std::string Name;
  int32_t Index = 0;
  int32_t Group = 0;
  const std::string& operator[](int32_t role) const { return Files[role]; }
};

class TKestPrevMenu : public TKestControl {
 public:
  explicit TKestPrevMenu(TKestBaseList* owner);
  ~TKestPrevMenu() override;
  int32_t Kind() const override { return LT_PREVMENU; }
  void Registered() override;

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // A different name: the items go; the file, when there, is read and its items made
  // (enabled, visible, not selected). A file of another format or version raises after
  // the menu is left empty.
  void SetSource(const std::string& name);

  int32_t ItemCount() const { return int32_t(items_.size()); }
  const TKestPrevMenuData& ItemData(int32_t i) const { return items_[size_t(i)].Data; }
  TKestPrevImages* ItemPicture(int32_t i) const;
  TKestPrevImages* ItemOverlay(int32_t i) const;
  int32_t HoverIndex() const { return hover_; }
  int32_t Pending() const { return pending_; }
  // The image-cache names held for the menu (upper-cased).
  const std::vector<std::string>& PreloadedNames() const { return preloadNames_; }

  // Hovers item a (-1: none): the item left shows its leave state, the one entered its
  // hover state; refused while a choice is animating.
  void SetHover(int32_t a);
  // The choice of the hovered item.
  void Select();
  // A picture of the menu (item or overlay) has run out its one-shot animation.
  void AnimationEnded(TKestPrevImages* p);

  bool ItemEnabled(int32_t i) const override;
  void SetItemEnabled(int32_t i, bool f) override;
  bool ItemVisible(int32_t i) const override;
  void SetItemVisible(int32_t i, bool f) override;
  bool ItemSelected(int32_t i) const override;
  void SetItemSelected(int32_t i, bool f) override;
  int32_t ItemGroup(int32_t i) const override;
  int32_t ItemIndexOfName(const std::string& name) const override;

  bool IsClosing() const override { return IsScrapped(); }
  bool CancelByRightClick() override;
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;
  void MouseMove() override;
  void MouseOut(TKestControl* next) override;
  void MouseLeftDown() override;
  void MouseLeftUp() override;
  void MouseRightDown() override;
  void KeyRepeat() override;
  std::string GetCursor() const override;
  // The menu itself does nothing at an update: its pictures animate themselves.
  bool Update() override { return false; }

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  struct TItem {
    TKestPrevMenuData Data;
    TObjectRef Picture;
    TObjectRef Overlay;
  };
  void ClearItems();
  void LoadMenu(const std::string& name);
  void PreloadImage(const std::string& name);
  // Shows a name on item i's picture, looping or once.
  void Show(int32_t i, const std::string& name, bool looping);
  // The picture an idle item i shows: its selected picture while it counts as selected,
  // else the normal one when enabled (or without a disabled one), else the disabled one.
  const std::string& RestPicture(int32_t i) const;
  // Item i's overlay object, made when missing.
  TKestPrevImages* EnsureOverlay(int32_t i);
  void DropOverlay(int32_t i);
  void SetOverlay(int32_t i, const std::string& name, bool repeat, int32_t priority);
  void Finish();
  // The first item whose picture the pointer is over, -1 none.
  int32_t ItemAtPointer() const;
  void SetSelection(const std::string& name, int32_t index);
  bool Valid(int32_t i) const { return i >= 0 && size_t(i) < items_.size(); }
  // The item a positive group's selection falls on (see the header), -1 none.
  int32_t GroupChoice(int32_t group) const;
  TArrayString ItemArgs(int32_t i) const;

  std::string source_;
  bool autoScrap_ = false, rclickScrap_ = false, paused_ = false;
  std::string onSelect_, onMapIn_, onMapOut_, onPlayEnd_;
  std::vector<TItem> items_;  // TPrevMenuList
  std::unordered_map<uint64_t, int32_t> itemOfSerial_;  // item pictures by serial
  std::vector<std::string> preloadNames_;
  std::vector<TZarnItem*> preloaded_;
  std::vector<uint8_t> enabled_, visible_, selected_;
  int32_t hover_ = -1;
  int32_t pressed_ = 0;
  int32_t pending_ = 0;
};

// Registers the preview menu with the kind factory (kind 25).
void RegisterPrevMenuKind();

}  // namespace kest
