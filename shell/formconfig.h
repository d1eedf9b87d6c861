// The settings dialog "動作設定" (kestplay TITLE /config): whether sound goes through the
// companion library's players, and the delay of the player's own wave output when it does
// not; both kept in game.ini. The player draws the dialog into its own window (headless, the
// input script drives it and --screenshot captures it), with the look and the keyboard of a
// classic Windows dialog: Tab and Shift+Tab through the tab order, the arrows, Space,
// Enter for the default button, Esc to cancel, Alt+S and Alt+D (or S and D alone).
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/dibx.h"
#include "platform/message_box.h"
#include "shell/frame_loop.h"
#include "text/labels.h"

namespace kest {

class THost;

class TFormConfig : public TFrameLoop {
 public:
  // The client area at scale 1, in pixels.
  static constexpr int kClientWidth = 270, kClientHeight = 179;
  // The controls that take the keyboard, in tab order.
  enum TControl : int { CheckSound, btnOK, btnCancel, TrackBuff, kControlCount, None = -1 };
  enum class TResult { Open, Saved, Cancelled };

  // "動作設定"
  static const char* const kCaption;

  // FormCreate: reads the game.ini at iniPath (a missing file gives the defaults). Every
  // length is multiplied by scale (1 ... 8), the font too. Boxes (a settings file that
  // cannot be written) go to `boxes` when given.
  TFormConfig(TClock& clock, TWindow& window, TPlayerClock& state, std::string iniPath, int scale,
              TMessageBoxes* boxes = nullptr);
  ~TFormConfig() override;

  // The scale for a desktop: 2 on a full-HD desktop, more on bigger ones, 1 on small ones.
  static int ScaleForDesktop(int desktopHeight);

  // The state the dialog shows.
  bool Checked() const { return checked_; }
  int Position() const { return position_; }
  std::string InfoText() const;  // LabelBuffInfo: "500ms"
  bool Enabled(TControl c) const;  // CheckSoundClick's rule for the delay controls
  TControl Focus() const { return focus_; }
  TResult Result() const { return result_; }
  bool OpenFlag() const { return result_ == TResult::Open; }
  // Why the last OK could not write game.ini ("" when it could).
  const std::string& WriteError() const { return writeError_; }
  int Scale() const { return scale_; }
  // The controls' rectangles at scale 1 (left, top, right, bottom).
  static TRect Bounds(TControl c);
  // The middle of the track bar's thumb at a position, at scale 1.
  static TPoint ThumbCentre(int position);

  // One event from the window (public for tests) and the drawing of the whole dialog.
  void Handle(const TInputEvent& e);
  void Paint();
  const TDIBX& Surface() const { return surface_; }
  // The picture as presented (0xAARRGGBB), after Paint.
  TFrameView Frame() const { return {frame_.data(), surface_.Width(), surface_.Height(), surface_.Width()}; }

 protected:
  void HandleEvent(const TInputEvent& e) override { Handle(e); }
  void FrameStep() override;

 private:
  // The handlers of the designed form.
  void CheckSoundClick();
  void TrackBuffChange();
  void btnOKClick();
  void btnCancelClick();
  void FormClose(TResult r);

  void Click(TControl c);
  void SetFocus(TControl c);
  void SelectNext(bool forward);
  void SetPosition(int p);
  TControl HitTest(int x, int y) const;  // scaled pixels; enabled controls only
  bool OnThumb(int x, int y) const;
  int PositionAt(int x) const;  // the nearest position to a scaled x
  void MouseDown(int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(int x, int y);
  void KeyDown(const TInputEvent& e);
  void KeyUp(const TInputEvent& e);
  void PageTowardPointer();

  // Drawing at scale 1 into the base picture, then the text at full scale.
  void PaintBase(TDIBX& b);
  void PaintText();
  void DrawCaption(size_t label, int x, int y, bool enabled, int underlineFrom, int underlineTo);

  std::string iniPath_;
  int scale_;
  TMessageBoxes* boxes_;
  bool checked_ = true;
  int position_ = 5;
  TControl focus_ = CheckSound;
  TResult result_ = TResult::Open;
  std::string writeError_;

  // Input state.
  bool alt_ = false, shift_ = false, ctrl_ = false;
  TControl captured_ = None;  // the control the left button went down on
  bool pointerInside_ = false;  // the pointer is over the captured control
  bool dragging_ = false;       // the track bar's thumb follows the pointer
  int pointerX_ = 0, pointerY_ = 0;
  uint32_t nextPageMs_ = 0;     // when a held press on the track bar pages again
  TControl spaceDown_ = None;   // Space went down on this control

  bool dirty_ = true;
  TDIBX base_;     // scale 1
  TDIBX surface_;  // the presented picture
  std::vector<uint32_t> frame_;
  TTpLabelList labels_;
  // Where each label's mnemonic lies (pixels from its left at full scale; -1: none).
  std::vector<std::pair<int, int>> mnemonics_;
};

// The dialog as `kestplay TITLE /config` opens it: the game.ini of the title folder (else
// the one beside the executable; a new one goes into the title folder), in a window of its
// own scaled for the desktop. Runs until the dialog closes, the stop flag is raised or
// `frames` frame steps have run (0: no limit). Answers the window (its last frame is the
// dialog as last shown), or nothing with *error when no window could be made.
std::unique_ptr<TWindow> RunSettingsDialog(THost& host, TPlayerClock& state, const std::vector<std::string>& titles,
                                           const std::string& exePath, int frames, const std::atomic<bool>* stop,
                                           std::string* error);

}  // namespace kest
