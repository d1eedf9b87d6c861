// List boxes and menus: a framed box of text items, one per line of its text, that sizes
// itself from its items, fonts, frame pictures and margins. An item is hovered by the
// pointer or the arrow keys and chosen by a click, Enter or Space; the choice sets @SelStr
// and @SelIndex and raises the select event. Items may carry check marks; when there are
// more items than rows a scroll bar (arrows, track and thumb from one picture strip) shows
// and scrolls with its parts, the wheel and the keys.
//
// The menu (kind 12) adds opening and closing: it grows to its height when opened and
// shrinks when closed, each with its two events, and ends itself once closed; a right click
// or Esc cancels it when it was made to allow that.
//
// The frame is a grid of nine cells around the items, each filled with its own picture
// repeated (the corners in their corner, the edges along their edge, the middle behind the
// items); the edges and the middle may align their pattern to the start, the middle or the
// end of their span.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/litemex_images.h"
#include "text/labels.h"

namespace kest {

class TSysFuncMan;

// More items than this are not taken from a text (a menu shows a handful; each item keeps
// two rendered labels).
inline constexpr int32_t kMaxListItems = 1024;

class TKestCustomListBox : public TKestControl {
 public:
  // The nine frame cells: top left, top centre, top right, centre left, centre, centre
  // right, bottom left, bottom centre, bottom right.
  static constexpr int32_t kCells = 9;
  // What the left button grabbed.
  enum TPressMode : int32_t {
    kPressNone = -1,
    kPressThumb = 0,
    kPressUp = 1,
    kPressDown = 2,
    kPressTrackAbove = 3,
    kPressTrackBelow = 4,
    kPressItems = 5,
  };

  explicit TKestCustomListBox(TKestBaseList* owner);
  ~TKestCustomListBox() override;

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool IsPaused() const override { return paused_; }

  // --- items ------------------------------------------------------------------------------
  const std::string& Text() const { return text_; }
  // The text without the control characters at either end, one item per line; the check
  // marks go, the first item comes to the top and the box is laid out again.
  void SetText(const std::string& text);
  int32_t ItemCount() const { return int32_t(normal_.Count()); }
  const std::string& ItemText(int32_t i) const { return normal_.Text(size_t(i)); }
  // The labels of the items in the normal and in the hover look.
  TTpLabelList& NormalLabels() { return normal_; }
  TTpLabelList& HoverLabels() { return hover_; }
  bool GetCheck(int32_t i) const override;
  void SetCheck(int32_t i, bool on) override;

  // --- layout -----------------------------------------------------------------------------
  // Size and labels are made again at the next update.
  void RequestLayout() { layoutNeeded_ = true; }
  bool LayoutNeeded() const { return layoutNeeded_; }
  // Renders the labels and sizes the box: the widest label with the frames, the border,
  // the margins, the check column and the scroll bar across; the rows shown (row count,
  // at most the items) with their spacing, the frames, the border and the margins down.
  void Layout();
  int32_t RowCount() const { return rowCount_; }
  int32_t RowHeight();
  // Whether there are more items than rows (the scroll bar's column is kept then).
  bool Scrolls() const { return rowCount_ < ItemCount(); }
  int32_t TopIndex() const { return topIndex_; }
  // Clamped to 0 ... items - rows.
  void SetTopIndex(int32_t i);

  // The frame picture of a cell, and the alignment of the pattern along the span of the
  // edges and the middle (0 start, 1 middle, 2 end; cells 1, 4, 7 across, 3, 4, 5 down).
  const std::string& FrameSource(int32_t cell) const { return frames_[size_t(cell)].Source; }
  void SetFrameSource(int32_t cell, const std::string& name);
  void SetFrameHAlign(int32_t cell, int32_t a);
  void SetFrameVAlign(int32_t cell, int32_t a);
  // The scroll strip (seven equal parts: up arrow, lit up arrow, down arrow, lit down arrow,
  // track, lit track, thumb) and the check strip (two: a marked item, a marked item under
  // the pointer).
  void SetScrollSource(const std::string& name);
  void SetCheckSource(const std::string& name);

  // Where the parts of the box lie on the screen now.
  struct TGeometry {
    TRect Box;    // the draw rectangle
    TRect Inner;  // inside the border
    int32_t LeftFrame = 0, RightFrame = 0, TopFrame = 0, BottomFrame = 0;
    TRect Cells[kCells];  // empty where a cell shows nothing
    // The scroll bar: empty rectangles when none is shown.
    TRect Up, Down, Thumb, TrackAbove, TrackBelow;
    int32_t ColumnTop = 0, ColumnLength = 0;  // from the up arrow's top to the down arrow's bottom
  };
  TGeometry Geometry();

  // --- interaction ------------------------------------------------------------------------
  int32_t HoverIndex() const { return hoverItem_; }
  int32_t Selection() const { return selection_; }
  int32_t PressMode() const { return pressMode_; }
  int32_t Phase() const { return phase_; }
  // The item under a screen point, or -1.
  int32_t ItemAt(TKestPoint p);
  // Hovers item i (-1: none): the map-out event of the item left when none follows, the
  // selection cleared, the map-in event of the item entered.
  void HoverItem(int32_t i);
  // Takes the hovered item as the choice: PR_INDEX, @SelStr and @SelIndex, the select event.
  void Select();

  void MouseLeftDown() override;
  void MouseLeftUp() override;
  void MouseMove() override;
  void MouseOut(TKestControl* next) override;
  void MouseHold() override;
  void MouseWheel(bool down) override;
  void KeyRepeat() override;

  // Animated frame cells, and the layout when one is asked for.
  bool Update() override;
  void Draw() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  // After Select (menus close themselves with auto scrap).
  virtual void Selected() {}
  // The keys of a frame after the arrows (menus take Enter, Space and Esc).
  virtual void ChoiceKeys() {}
  // Whether the scroll bar shows (not while a menu opens or closes).
  bool ScrollBarShown() const { return phase_ == 0 && Scrolls(); }
  // The colour behind the hovered item, -1 for none (menus have one).
  virtual int32_t HoverFillColor() const { return -1; }
  // Every animated frame cell shows its next frame when its time has come.
  void AnimateCells();
  // The list box's own part of its stream, after the control's.
  void SaveListFields(TStream& s) const;
  void LoadListFields(TStream& s, int32_t version);
  // Writes @SelStr and @SelIndex.
  void SetSelectionVariables(const std::string& text, int32_t index);
  // Queues an event of the box (no arguments) whenever its handler is set, also while the
  // box is closing: the menu's own opening and closing events.
  void PostOwnEvent(int32_t id);

  int32_t phase_ = 0;
  int32_t selection_ = -1;

 private:
  struct TFrameCell {
    std::string Source;
    TKestImageList Frames;
    int32_t Width = 0, Height = 0;  // of the first frame
    uint8_t HAlign = 0, VAlign = 0;
  };
  struct TStrip {
    std::string Source;
    TKestImageList Frames;
    int32_t PartWidth = 0, PartHeight = 0;
  };

  void LoadStrip(TStrip& strip, const std::string& name, int32_t parts);
  void FontsChanged();
  template <class T, class V>
  void SetLook(T& field, const V& value);
  void SetPaused(bool b);
  int32_t ScrollPartWidth() const { return scroll_.Frames.IsEmpty() ? 0 : scroll_.PartWidth; }
  int32_t CheckPartWidth() const { return check_.Frames.IsEmpty() ? 0 : check_.PartWidth; }
  // Moves the top index a step while the pointer stays on the part pressed.
  void RepeatStep();
  void DrawFrameCells(TCustomDIBX& s, const TGeometry& g);
  void DrawScrollBar(TCustomDIBX& s, const TGeometry& g);
  void DrawRows(TCustomDIBX& s, const TGeometry& g);

  std::string text_;
  TTpLabelList normal_, hover_;
  std::vector<uint8_t> checks_;
  int32_t lineSpace_ = 0;
  int32_t alpha_ = 255;
  int32_t marginX_ = 0, marginY_ = 0;
  int32_t borderWidth_ = 0;
  int32_t borderColor_ = -1;
  int32_t rowCount_ = 0;
  std::array<TFrameCell, kCells> frames_;
  TStrip scroll_, check_;
  int32_t topIndex_ = 0;
  uint8_t rowAlign_ = 0;
  int32_t hoverItem_ = -1;
  int32_t pressMode_ = kPressNone;
  int32_t grabOffset_ = 0;
  uint32_t repeatClock_ = 0;
  int32_t repeatBudget_ = 0;
  bool arrowLit_ = false, trackLit_ = false;
  bool paused_ = false;
  std::string onMapIn_, onMapOut_, onSelect_;
  bool layoutNeeded_ = false;
};

// The choice menu (kind 12): a list box that opens and closes.
class TKestMenu : public TKestCustomListBox {
 public:
  // The open states.
  enum TOpenState : uint8_t { kOpen = 0, kOpening = 1, kClosed = 2, kClosing = 3 };

  explicit TKestMenu(TKestBaseList* owner) : TKestCustomListBox(owner) {}
  int32_t Kind() const override { return LT_MENU; }
  // A menu may take a right click for the whole of its life.
  void Registered() override;

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  uint8_t OpenState() const { return openState_; }
  int32_t FullHeight() const { return fullHeight_; }
  bool IsClosing() const override { return closing_; }
  // 0 open at once, 1 open growing, 2 close at once, 3 close shrinking.
  void SetPlayState(int32_t request) override;
  // A right click anywhere on the screen cancels an open menu that allows it.
  bool CancelByRightClick() override;
  void MouseRightDown() override;

  // The phases of opening, closing and cancelling; true once the menu has closed and its
  // closing events have been handled.
  bool Update() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  void Selected() override;
  void ChoiceKeys() override;

 private:
  void TakeFocus();
  void LeaveFocus();
  uint32_t Now() const;

  int32_t HoverFillColor() const override { return hoverColor_; }

  int32_t delay_ = 0;
  int32_t hoverColor_ = 0;
  bool autoScrap_ = false;
  bool rightClickScrap_ = false;
  uint8_t openState_ = kClosed;
  int32_t fullHeight_ = 0;
  uint32_t phaseClock_ = 0;
  bool closing_ = false;
  std::string onOpening_, onOpened_, onClosing_, onClosed_;
};

// Registers the menu with the kind factory (kind 12).
void RegisterMenuKind();

// The system functions of list boxes: GetCheck (24), SetCheck (25) and IndexOfMenu (47),
// which find their object by name among `objects`.
void RegisterListBoxFunctions(TSysFuncMan& funcs, TKestBaseList& objects);

}  // namespace kest
