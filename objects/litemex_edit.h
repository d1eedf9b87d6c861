// Text entry on a page: the edit box (kind 5, one line) and the memo (kind 11, several
// lines with a vertical scroll bar).
//
// The player draws the box itself into the page, at the object's place in the drawing
// order, so it scales, goes full screen and shows in screenshots like everything else. The
// box shows only while the object is really visible on the active screen and nothing else
// covers the centre of its rectangle; only a shown box takes the caret, typed text and
// the editing keys, and only while it has the keyboard focus (a click in it, Tab from
// another box, or a script's choice gives it). The text is Shift-JIS; the desktop's input
// method composes Japanese, its composition shown underlined at the caret until it is
// committed. Every key pressed in a box that has the focus raises the notify event with
// the key's code and the text as it is before the key acts (229 while a composition is
// open, as the input method takes the keys then).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "objects/litems.h"
#include "objects/textbox.h"

namespace kest {

class TKestEdit : public TKestControl {
 public:
  explicit TKestEdit(TKestBaseList* owner) : TKestEdit(owner, false) {}
  int32_t Kind() const override { return LT_EDIT; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  const TTextBoxModel& Model() const { return model_; }
  // Whether the box shows (the object visible, on the active screen, not covered).
  bool Shown() const { return shown_; }
  // Whether the box takes keys and text now: shown, enabled and focused.
  bool HasTextFocus() const;
  const std::string& Composition() const { return composition_; }
  bool ReadOnly() const { return readOnly_; }
  // The first line shown (a memo scrolls), the number of lines laid out and shown whole.
  int32_t TopLine() const { return topLine_; }
  int32_t LineCount() const { return int32_t(lines_.size()); }
  int32_t VisibleLines() const;
  void ScrollTo(int32_t line);

  // Places the box on the object and decides whether it shows.
  void PlaceNative();

  bool Update() override;
  void Draw() override;
  void PositionChanged() override;
  void FocusGained() override;
  void MouseLeftDown() override;
  void MouseLeftUp() override;
  void MouseMove() override;
  void MouseWheel(bool down) override;
  void KeyRepeat() override;
  void TextTyped(const std::string& text) override;
  void CompositionChanged(const std::string& text, int32_t caret) override;
  bool WantsTextInput() const override { return HasTextFocus(); }
  TRect TextInputRect() const override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 protected:
  TKestEdit(TKestBaseList* owner, bool multiLine);
  void SizeChanged() override;

 private:
  // One line as laid out: its bytes [start, end) of the shown text, and where the next
  // one starts (after a line break, or right at end for a wrapped line).
  struct TLine {
    size_t start = 0, end = 0, next = 0;
    int32_t width = 0;
  };

  bool MultiLine() const { return model_.MultiLine(); }
  int32_t FontSize() const;
  int32_t LineHeight() const;
  // The box's rectangle on the screen, its coordinates bounded so that sums never overflow.
  TRect BoxRect() const;
  // The text area inside the box (a memo leaves room for its scroll bar).
  TRect TextArea() const;
  TRect ScrollBarRect() const;
  // The text as shown: the composition inserted at the caret.
  std::string Shown_Text() const;
  // A position of the model's text in the shown text.
  size_t ToShown(size_t pos) const;
  // The caret in the shown text: inside the composition where the input method puts it.
  size_t ShownCaret() const;
  int32_t Advance(uint16_t code) const;
  void Layout();
  int32_t LineOf(size_t shownPos) const;
  int32_t LineLeft(const TLine& line) const;
  int32_t XOf(const TLine& line, size_t shownPos) const;
  // The position nearest a point of the screen (the model's text, without composition).
  size_t PositionAt(TKestPoint p) const;
  void KeepCaretInView();
  // After an edit or a caret move: lay out again, keep the caret shown, redraw.
  void Changed(bool textChanged);
  void SetShown(bool shown);
  bool ComputeShown(bool reallyVisible) const;
  void Key(int32_t vk);
  void FocusNextBox(bool backwards);
  void Remember();
  void SetFontHeight(int32_t h);

  TTextBoxModel model_;
  bool shown_ = false;
  std::string onNotify_;
  std::string fontName_;
  int32_t fontHeight_ = -12;
  uint8_t fontStyle_ = 0;
  int32_t fontColor_ = 0;
  int32_t background_ = 0xFFFFFF;
  bool readOnly_ = false;
  bool paused_ = false;
  uint8_t align_ = 0;
  std::string composition_;
  int32_t compositionCaret_ = 0;
  std::vector<TLine> lines_;
  int32_t topLine_ = 0;
  int32_t scrollX_ = 0;  // an edit's text slides left to keep the caret shown
  bool dragging_ = false;
  int32_t blinkMs_ = 0;
  bool caretOn_ = true;
  bool drawnFocused_ = false;  // whether the box was last drawn with the keyboard
  // One step of undo, as the platform's boxes have.
  std::string undoText_;
  size_t undoCaret_ = 0;
  bool canUndo_ = false;
};

class TKestMemo : public TKestEdit {
 public:
  explicit TKestMemo(TKestBaseList* owner) : TKestEdit(owner, true) {}
  int32_t Kind() const override { return LT_MEMO; }
};

// Registers the edit and the memo with the kind factory.
void RegisterEditKinds();

}  // namespace kest
