/*
 * Runs the player with no real window or device. The window records presented frames, placement
 * and cursor, and it draws input from a TInputReplay. Message boxes and choosers take scripted
 * answers the same way. Every part shares one virtual clock and one replay, and the frame step
 * computed from the clock's time decides which scripted lines have come due. MakeHeadlessHost
 * creates the clock and the replay first, then hands references to them to each part.
 */
#include "platform/headless/headless_host.h"

#include "common/clock.h"
#include "common/sjis.h"
#include "platform/scaling.h"

namespace kest {

// Integer division: with the 15 ms tick, 44 ms is step 2 and 45 ms is step 3.
int HeadlessStep(TClock& clock) { return int(clock.NowMs() / TPlayerClock::kTickMs); }

void THeadlessWindow::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
}

// The frame size changes only on a non-empty present, so an empty frame keeps the size FrameArea
// uses and is not logged. A full present is logged as a single rectangle covering the frame.
void THeadlessWindow::Present(const TFrameView& frame) {
  last_.Assign(frame);
  ++presents_;
  if (!last_.Empty()) {
    frameW_ = last_.width;
    frameH_ = last_.height;
    Logged({TFrameRect{0, 0, last_.width, last_.height}});
  }
}

// Unlike Present, this logs on every call, even when AssignRects reports no rectangles.
void THeadlessWindow::PresentRects(const TFrameView& frame, const std::vector<TFrameRect>& rects) {
  std::vector<TFrameRect> done = last_.AssignRects(frame, rects);
  ++presents_;
  if (!last_.Empty()) {
    frameW_ = last_.width;
    frameH_ = last_.height;
  }
  Logged(std::move(done));
}

// When the log reaches 4096 entries, the oldest 2048 are dropped at once, so trimming happens
// rarely instead of on every present.
void THeadlessWindow::Logged(std::vector<TFrameRect> rects) {
  if (log_.size() >= kMaxPresentLog) log_.erase(log_.begin(), log_.begin() + std::ptrdiff_t(kMaxPresentLog / 2));
  log_.push_back(std::move(rects));
}

// Only entering full screen can be refused; leaving it always succeeds.
void THeadlessWindow::SetFullScreen(bool full) {
  if (full && FailFullScreen) return;
  full_ = full;
}

bool THeadlessWindow::GetPlacement(TWindowPlacement& out) const {
  out = {x_, y_, width_, height_, full_};
  return true;
}

// The position is always taken, but a non-positive size keeps the current client size. Full screen
// goes through SetFullScreen, so FailFullScreen still applies.
void THeadlessWindow::SetPlacement(const TWindowPlacement& p) {
  x_ = p.x;
  y_ = p.y;
  if (p.width > 0 && p.height > 0) SetClientSize(p.width, p.height);
  SetFullScreen(p.fullScreen);
}

void THeadlessWindow::SetDisplayModes(std::vector<TDisplayMode> modes, TDisplayMode desktop) {
  modes_ = std::move(modes);
  desktop_ = desktop;
}

// In full screen the frame is placed within the desktop mode's size and the stage size is passed;
// in a window it is placed within the client size with a stage of 0.
TFrameRect THeadlessWindow::FrameArea() const {
  const int ww = full_ ? desktop_.width : width_, wh = full_ ? desktop_.height : height_;
  const TViewport v = PlaceFrame(ww, wh, frameW_, frameH_, full_ ? stageW_ : 0, full_ ? stageH_ : 0,
                                 scale_ == TScaleMode::Integer);
  return {v.x, v.y, v.width, v.height};
}

// Events come in batches: once every pending event has been handed out, all script events due at
// or before the current step are fetched together, and false means none are due. Mouse events
// update the remembered pointer. A wheel event takes its position from that pointer, because
// script wheel lines carry no coordinates.
bool THeadlessWindow::PollEvent(TInputEvent& event) {
  if (next_ >= pending_.size()) {
    pending_.clear();
    next_ = 0;
    if (replay_) replay_->TakeEvents(HeadlessStep(clock_), pending_);
    if (pending_.empty()) return false;
  }
  event = pending_[next_++];
  switch (event.kind) {
    case TEventKind::MouseMove:
    case TEventKind::MouseDown:
    case TEventKind::MouseUp:
      pointerX_ = event.x;
      pointerY_ = event.y;
      break;
    case TEventKind::MouseWheel:
      event.x = pointerX_;
      event.y = pointerY_;
      break;
    default:
      break;
  }
  return true;
}

// Inserting at next_ makes the move the very next event polled, ahead of the rest of the batch.
// When the batch is spent, next_ equals the size and the move is appended.
void THeadlessWindow::WarpMouse(int x, int y) {
  // Like moving the system cursor: a move event follows.
  pending_.insert(pending_.begin() + std::ptrdiff_t(next_), TInputEvent::Mouse(TEventKind::MouseMove, x, y));
}

// A null image restores the arrow (an empty image, for which Cursor answers nullptr). Every call
// is counted, even one that sets the same image again.
void THeadlessWindow::SetCursor(const TCursorImage* image) {
  cursor_ = image ? *image : TCursorImage{};
  ++cursorChanges_;
}

std::unique_ptr<TWindow> THeadlessWindowSystem::CreateWindow(int width, int height, std::string_view caption) {
  return std::make_unique<THeadlessWindow>(clock_, replay_, width, height, std::string(caption));
}

// Zero from TakeAnswer means no scripted answer is due. A scripted answer that is not among the
// box's buttons is still used up, the default is returned instead, and the log records the
// mismatch.
int THeadlessMessageBoxes::Show(std::string_view caption, std::string_view text, TMsgButtons buttons, TMsgIcon icon,
                                int defaultButton) {
  const std::vector<int> allowed = MsgButtonAnswers(buttons);
  const int scripted = replay_ ? replay_->TakeAnswer(HeadlessStep(clock_)) : 0;
  bool fits = false;
  for (int a : allowed) fits = fits || a == scripted;
  const int answer = fits ? scripted : MsgDefaultAnswer(buttons, defaultButton);
  std::string how = fits ? "scripted" : "default";
  if (scripted && !fits) how += std::string("; the scripted ") + MsgAnswerName(scripted) + " is not among its buttons";
  if (log_) {
    std::fprintf(log_, "kestplay: message box at step %d [%s] %s (%s, %s) -> %s (%s)\n", HeadlessStep(clock_),
                 Cp932ToUtf8(caption).c_str(), Cp932ToUtf8(text).c_str(), MsgButtonsName(buttons), MsgIconName(icon),
                 MsgAnswerName(answer), how.c_str());
    std::fflush(log_);
  }
  return answer;
}

// A due file line answers its path and a due nofile line cancels; with no line due the chooser
// also cancels. The log tells these cases apart. The request's title and filters play no part in
// the answer.
std::optional<std::string> THeadlessFileDialogs::Choose(const TFileDialogRequest& request) {
  const std::optional<TScriptedFile> f = replay_ ? replay_->TakeFile(HeadlessStep(clock_)) : std::nullopt;
  const bool chosen = f && f->chosen;
  if (log_) {
    const char* kind = request.kind == TFileDialogKind::Open   ? "open-file"
                       : request.kind == TFileDialogKind::Save ? "save-file"
                                                               : "folder";
    std::fprintf(log_, "kestplay: %s chooser at step %d -> %s\n", kind, HeadlessStep(clock_),
                 chosen ? f->path.c_str() : f ? "cancelled (scripted)" : "cancelled (no answer)");
    std::fflush(log_);
  }
  if (!chosen) return std::nullopt;
  return f->path;
}

// The clock object keeps its address when it moves into the host, so the references already handed
// to the window system, boxes, choosers and audio stay valid. No wallpaper service is set.
std::unique_ptr<THost> MakeHeadlessHost(THeadlessOptions options) {
  auto host = std::make_unique<THost>();
  auto clock = std::make_unique<TVirtualClock>(options.paced);
  auto replay = std::make_shared<TInputReplay>(std::move(options.script));
  host->windows = std::make_unique<THeadlessWindowSystem>(*clock, replay);
  host->messageBoxes = std::make_unique<THeadlessMessageBoxes>(*clock, replay, options.log);
  // Choosers follow the script; the desktop's wallpaper is never touched by a headless run.
  host->fileDialogs = std::make_unique<THeadlessFileDialogs>(*clock, replay, options.log);
  host->audio = std::make_unique<TPulledAudioDevice>(*clock);
  host->clock = std::move(clock);
  if (options.machineServices) {
    AddMachineServices(*host);
    // A headless run is a check or a recording beside whatever else runs: it neither
    // waits for nor shuts out a player of the same title (the one-player-per-title rule is
    // for windows a reader could confuse), so runs of one title in parallel all play.
    host->instanceLock.reset();
  }
  return host;
}

}  // namespace kest
