// The editing model of the text boxes (edit and memo): a Shift-JIS buffer with a caret and
// a selection that never fall inside a double-byte character (nor, in a memo, between the
// CR and the LF of a line break), and the editing operations the keys and the clipboard
// call. Pure logic: no drawing, no fonts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kest {

class TTextBoxModel {
 public:
  // The most a box holds, in bytes: what goes beyond is cut off (at a character's start).
  static constexpr size_t kMaxBytes = 65534;

  explicit TTextBoxModel(bool multiLine) : multiLine_(multiLine) {}

  bool MultiLine() const { return multiLine_; }
  const std::string& Text() const { return text_; }
  // Takes a text as it stands (a script's or a save's bytes, cut to kMaxBytes); the caret
  // goes to the start, nothing is selected.
  void SetText(std::string_view text);

  size_t Caret() const { return caret_; }
  size_t Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  size_t SelStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  size_t SelEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  std::string SelectedText() const { return text_.substr(SelStart(), SelEnd() - SelStart()); }

  // Positions are moved back to the start of the character they fall in.
  size_t Snap(size_t pos) const;
  // The start of the character before / after pos (a line break is one character).
  size_t Prev(size_t pos) const;
  size_t Next(size_t pos) const;
  // The start and the end (before its break) of the line that holds pos.
  size_t LineStart(size_t pos) const;
  size_t LineEnd(size_t pos) const;

  // Moves the caret; with extend the anchor stays (the selection grows or shrinks).
  void MoveTo(size_t pos, bool extend);
  void Select(size_t anchor, size_t caret);
  void SelectAll() { Select(0, text_.size()); }

  // The editing operations: false when the text stayed as it was.
  // Replaces the selection with the text, made fit for the box first: control characters
  // go (a memo keeps its line breaks, each made CR LF; an edit takes the first line only),
  // a lead byte without its partner goes, and what would pass kMaxBytes is cut off.
  bool Insert(std::string_view s);
  bool Backspace();
  bool Delete();
  bool DeleteSelection();

 private:
  std::string Fit(std::string_view s) const;

  bool multiLine_;
  std::string text_;
  size_t caret_ = 0;
  size_t anchor_ = 0;
};

}  // namespace kest
