// What the text boxes of a page ask of the window: the desktop's input method switched on
// while a box takes typed text (off otherwise, so that keys stay keys), where the caret is
// (the input method's candidate list opens beside it), and the clipboard.
#pragma once
#include <string>

namespace kest {

// A rectangle in frame coordinates.
struct TTextInputRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const TTextInputRect&) const = default;
};

class TTextInputHost {
 public:
  virtual ~TTextInputHost() = default;
  virtual void StartTextInput() { active_ = true; }
  virtual void StopTextInput() { active_ = false; }
  bool TextInputActive() const { return active_; }
  virtual void SetTextInputRect(const TTextInputRect& r) { rect_ = r; }
  const TTextInputRect& TextInputRect() const { return rect_; }
  // The clipboard's text in CP932 (empty when it holds none). Without a desktop clipboard
  // the host keeps one of its own.
  virtual std::string ClipboardText() { return clipboard_; }
  virtual void SetClipboardText(const std::string& cp932) { clipboard_ = cp932; }

 private:
  bool active_ = false;
  TTextInputRect rect_;
  std::string clipboard_;
};

}  // namespace kest
