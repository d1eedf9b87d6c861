#include "shell/formconfig.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/types.h"
#include "common/sjis.h"
#include "platform/host.h"
#include "platform/vkeys.h"
#include "shell/gameini.h"

namespace kest {

const char* const TFormConfig::kCaption = "\x93\xAE\x8D\xEC\x90\xDD\x92\xE8";  // 動作設定

namespace {

// "DirectSoundを使用する(&S)"
const char* const kCheckSoundCaption = "DirectSound\x82\xF0\x8Eg\x97p\x82\xB7\x82\xE9(&S)";
// "サウンドの遅延時間(&D)："
const char* const kLabelBuffCaption = "\x83T\x83" "E\x83\x93\x83h\x82\xCC\x92x\x89\x84\x8E\x9E\x8A\xD4(&D)\x81" "F";
const char* const kOKCaption = "OK";
const char* const kCancelCaption = "\x83L\x83\x83\x83\x93\x83Z\x83\x8B";  // キャンセル
// "game.ini を書き込めませんでした" (game.ini could not be written)
const char* const kMsgCannotWrite =
    "game.ini \x82\xF0\x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD";

// The classic three-dimensional colours, 0xRRGGBB.
constexpr uint32_t kFace = 0xD4D0C8, kShadow = 0x808080, kDarkShadow = 0x404040, kHighlight = 0xFFFFFF,
                   kWindow = 0xFFFFFF, kText = 0x000000, kGrayText = 0x808080;

// The designed bounds at scale 1: left, top, width, height.
constexpr TRect Box(int l, int t, int w, int h) { return TRect{l, t, l + w, t + h}; }
constexpr TRect kBevel1 = Box(8, 8, 253, 113);
constexpr TRect kCheckSound = Box(28, 24, 217, 17);
constexpr TRect kLabelBuff = Box(28, 56, 123, 12);
constexpr TRect kLabelBuffInfo = Box(173, 56, 68, 12);
constexpr TRect kTrackBuff = Box(28, 72, 221, 25);
constexpr TRect kBtnOK = Box(100, 140, 75, 25);
constexpr TRect kBtnCancel = Box(180, 140, 75, 25);
constexpr int kFontSize = 12;

// The track bar at scale 1: positions 1 ... 5 on a channel, the thumb (16 long, pointing
// down to the ticks below it).
constexpr int kTrackMin = 1, kTrackMax = 5;
constexpr int kTickLeft = kTrackBuff.Left + 10, kTickSpacing = 50;
constexpr int kThumbHalf = 4, kThumbTop = kTrackBuff.Top + 2, kThumbLength = 16, kThumbPoint = 4;
constexpr TRect kChannel{kTickLeft - 5, kTrackBuff.Top + 8, kTickLeft + (kTrackMax - kTrackMin) * kTickSpacing + 6,
                         kTrackBuff.Top + 12};
constexpr int kTickTop = kThumbTop + kThumbLength + 1, kTickLength = 3;
// A press on the channel pages at once, again after this delay, then at the interval.
constexpr uint32_t kPageDelayMs = 300, kPageIntervalMs = 100;

int TickX(int position) { return kTickLeft + (position - kTrackMin) * kTickSpacing; }

// A caption without its "&" marks; *at and *len give the byte range of the character after
// the single "&" (the mnemonic), or -1 and 0. "&&" is an "&".
std::string StripMnemonic(const std::string& caption, int* at, int* len) {
  std::string out;
  *at = -1;
  *len = 0;
  for (size_t i = 0; i < caption.size();) {
    const size_t n = CharLen(caption, i);
    if (caption[i] == '&' && i + 1 < caption.size()) {
      ++i;
      const size_t m = CharLen(caption, i);
      if (caption[i] != '&' && *at < 0) {
        *at = int(out.size());
        *len = int(m);
      }
      out.append(caption, i, m);
      i += m;
      continue;
    }
    out.append(caption, i, n);
    i += n;
  }
  return out;
}

// The mnemonic's key: the letter or digit after the "&" (upper case), else 0.
int MnemonicKey(const std::string& caption) {
  int at = 0, len = 0;
  const std::string text = StripMnemonic(caption, &at, &len);
  if (at < 0 || len != 1) return 0;
  char c = text[size_t(at)];
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : 0;
}

void HLine(TDIBX& b, int x0, int x1, int y, uint32_t c) { b.FillRect(TRect{x0, y, x1, y + 1}, c); }
void VLine(TDIBX& b, int x, int y0, int y1, uint32_t c) { b.FillRect(TRect{x, y0, x + 1, y1}, c); }

// Top and left edges in one colour, bottom and right in another (a one-pixel frame).
void Edge(TDIBX& b, const TRect& r, uint32_t topLeft, uint32_t bottomRight) {
  HLine(b, r.Left, r.Right - 1, r.Top, topLeft);
  VLine(b, r.Left, r.Top, r.Bottom - 1, topLeft);
  HLine(b, r.Left, r.Right, r.Bottom - 1, bottomRight);
  VLine(b, r.Right - 1, r.Top, r.Bottom, bottomRight);
}

TRect Inflate(const TRect& r, int d) { return TRect{r.Left - d, r.Top - d, r.Right + d, r.Bottom + d}; }

// The dotted frame of the control that has the keyboard.
void FocusRect(TDIBX& b, const TRect& r) {
  for (int x = r.Left; x < r.Right; ++x) {
    if ((x - r.Left) % 2 == 0) {
      b.SetPixel(x, r.Top, kText);
      b.SetPixel(x, r.Bottom - 1, kText);
    }
  }
  for (int y = r.Top; y < r.Bottom; ++y) {
    if ((y - r.Top) % 2 == 0) {
      b.SetPixel(r.Left, y, kText);
      b.SetPixel(r.Right - 1, y, kText);
    }
  }
}

// The check mark, 7 x 7, rows from the top.
constexpr const char* kCheckMark[7] = {"......X", ".....XX", "X...XXX", "XX.XXX.", "XXXXX..", ".XXX...", "..X...."};

enum TLabel : size_t {
  LCheck, LBuff, LInfo1, LOK = LInfo1 + 5, LCancel, LCheckBefore, LCheckThrough, LBuffBefore, LBuffThrough,
};

}  // namespace

int TFormConfig::ScaleForDesktop(int desktopHeight) {
  if (desktopHeight <= 0) return 2;
  return std::clamp(desktopHeight / 540, 1, 4);
}

TRect TFormConfig::Bounds(TControl c) {
  switch (c) {
    case CheckSound: return kCheckSound;
    case btnOK: return kBtnOK;
    case btnCancel: return kBtnCancel;
    case TrackBuff: return kTrackBuff;
    default: return TRect{};
  }
}

TPoint TFormConfig::ThumbCentre(int position) {
  return TPoint{TickX(std::clamp(position, kTrackMin, kTrackMax)), kThumbTop + kThumbLength / 2};
}

TFormConfig::TFormConfig(TClock& clock, TWindow& window, TPlayerClock& state, std::string iniPath, int scale,
                         TMessageBoxes* boxes)
    : TFrameLoop(clock, window, state),
      iniPath_(std::move(iniPath)),
      scale_(std::clamp(scale, 1, 8)),
      boxes_(boxes),
      base_(kClientWidth, kClientHeight, 32),
      surface_(kClientWidth * scale_, kClientHeight * scale_, 32) {
  // FormCreate: the settings as game.ini has them (a missing or unreadable file gives the
  // defaults), then the handlers that set the controls from them.
  std::string text;
  if (!ReadIniFile(iniPath_, text, nullptr)) text.clear();
  const TIniText ini(text);
  checked_ = ini.ReadBool("Sound", "DirectSound", true);
  // The track bar keeps its position within its range.
  SetPosition(std::clamp(ini.ReadInteger("Sound", "DelayTime", 500) / 100, kTrackMin, kTrackMax));
  CheckSoundClick();
  TrackBuffChange();

  labels_.FontSize = kFontSize * scale_;
  labels_.Color = MakeColorRef(0, 0, 0);
  int at = 0, len = 0;
  const std::string check = StripMnemonic(kCheckSoundCaption, &at, &len);
  const std::string buff = StripMnemonic(kLabelBuffCaption, &at, &len);
  labels_.Add(check);
  labels_.Add(buff);
  for (int p = kTrackMin; p <= kTrackMax; ++p) labels_.Add(std::to_string(p * 100) + "ms");
  labels_.Add(kOKCaption);
  labels_.Add(kCancelCaption);
  for (const char* caption : {kCheckSoundCaption, kLabelBuffCaption}) {
    const std::string t = StripMnemonic(caption, &at, &len);
    labels_.Add(t.substr(0, size_t(at)));
    labels_.Add(t.substr(0, size_t(at + len)));
  }
  mnemonics_ = {{labels_.Width(LCheckBefore), labels_.Width(LCheckThrough)},
                {labels_.Width(LBuffBefore), labels_.Width(LBuffThrough)}};
}

TFormConfig::~TFormConfig() = default;

std::string TFormConfig::InfoText() const {
  char s[16];
  std::snprintf(s, sizeof s, "%dms", position_ * 100);
  return s;
}

bool TFormConfig::Enabled(TControl c) const { return c == TrackBuff ? !checked_ : c >= 0 && c < kControlCount; }

// --- the handlers of the form -------------------------------------------------------------

void TFormConfig::CheckSoundClick() {
  // The delay applies only to the player's own wave output.
  if (!Enabled(TrackBuff) && focus_ == TrackBuff) focus_ = CheckSound;
  dirty_ = true;
}

void TFormConfig::TrackBuffChange() { dirty_ = true; }

void TFormConfig::btnOKClick() {
  // Only the two keys change; everything else in the file stays as it was. A file that is
  // there but cannot be read is not replaced (its other settings would be lost).
  std::string text, why;
  bool exists = false;
  {
    std::error_code ec;
    exists = !iniPath_.empty() && std::filesystem::exists(iniPath_, ec);
  }
  bool ok = !exists || ReadIniFile(iniPath_, text, &why);
  if (ok) {
    std::string out = SetIniValue(text, "Sound", "DirectSound", checked_ ? "1" : "0");
    out = SetIniValue(out, "Sound", "DelayTime", std::to_string(position_ * 100));
    ok = (exists && out == text) || ReplaceFileAtomically(iniPath_, out, &why);
  }
  if (!ok) {
    writeError_ = why;
    std::fprintf(stderr, "kestplay: game.ini not written: %s\n", why.c_str());
    if (boxes_)
      boxes_->Show(kCaptionWarning, std::string(kMsgCannotWrite) + "\r\n" + Utf8ToCp932(why), TMsgButtons::Ok,
                   TMsgIcon::Warning);
    return;  // the dialog stays open: the reader may cancel
  }
  writeError_.clear();
  FormClose(TResult::Saved);
}

void TFormConfig::btnCancelClick() { FormClose(TResult::Cancelled); }

void TFormConfig::FormClose(TResult r) {
  result_ = r;
  RequestClose();
}

// --- keyboard and mouse -------------------------------------------------------------------

void TFormConfig::SetPosition(int p) {
  p = std::clamp(p, kTrackMin, kTrackMax);
  if (p == position_) return;
  position_ = p;
  TrackBuffChange();
}

void TFormConfig::SetFocus(TControl c) {
  if (c == None || !Enabled(c) || c == focus_) return;
  focus_ = c;
  spaceDown_ = None;
  dirty_ = true;
}

void TFormConfig::SelectNext(bool forward) {
  int c = focus_;
  for (int k = 0; k < kControlCount; ++k) {
    c = (c + (forward ? 1 : kControlCount - 1)) % kControlCount;
    if (Enabled(TControl(c))) break;
  }
  SetFocus(TControl(c));
}

void TFormConfig::Click(TControl c) {
  if (!Enabled(c) || result_ != TResult::Open) return;
  switch (c) {
    case CheckSound:
      checked_ = !checked_;
      CheckSoundClick();
      break;
    case btnOK: btnOKClick(); break;
    case btnCancel: btnCancelClick(); break;
    default: break;
  }
}

TFormConfig::TControl TFormConfig::HitTest(int x, int y) const {
  for (int c = 0; c < kControlCount; ++c) {
    const TRect r = Bounds(TControl(c));
    if (Enabled(TControl(c)) && x >= r.Left * scale_ && x < r.Right * scale_ && y >= r.Top * scale_ &&
        y < r.Bottom * scale_)
      return TControl(c);
  }
  return None;
}

bool TFormConfig::OnThumb(int x, int y) const {
  const int cx = TickX(position_);
  return x >= (cx - kThumbHalf) * scale_ && x < (cx + kThumbHalf + 1) * scale_ && y >= kThumbTop * scale_ &&
         y < (kThumbTop + kThumbLength) * scale_;
}

int TFormConfig::PositionAt(int x) const {
  // The nearest tick (halfway rounds up).
  const int rel = x - kTickLeft * scale_ + kTickSpacing * scale_ / 2;
  const int p = rel < 0 ? kTrackMin - 1 : kTrackMin + rel / (kTickSpacing * scale_);
  return std::clamp(p, kTrackMin, kTrackMax);
}

void TFormConfig::PageTowardPointer() {
  const int cx = TickX(position_);
  if (pointerX_ < (cx - kThumbHalf) * scale_) SetPosition(position_ - 1);
  else if (pointerX_ >= (cx + kThumbHalf + 1) * scale_) SetPosition(position_ + 1);
}

void TFormConfig::MouseDown(int x, int y) {
  pointerX_ = x;
  pointerY_ = y;
  const TControl c = HitTest(x, y);
  if (c == None) return;
  SetFocus(c);
  captured_ = c;
  pointerInside_ = true;
  dirty_ = true;
  if (c == TrackBuff) {
    dragging_ = OnThumb(x, y);
    if (!dragging_) {
      PageTowardPointer();
      nextPageMs_ = state_.ClockTime + kPageDelayMs;
    }
  }
}

void TFormConfig::MouseMove(int x, int y) {
  pointerX_ = x;
  pointerY_ = y;
  if (captured_ == None) return;
  if (captured_ == TrackBuff) {
    if (dragging_) SetPosition(PositionAt(x));
    return;
  }
  const bool inside = HitTest(x, y) == captured_;
  if (inside != pointerInside_) {
    pointerInside_ = inside;
    dirty_ = true;
  }
}

void TFormConfig::MouseUp(int x, int y) {
  MouseMove(x, y);
  const TControl c = captured_;
  const bool inside = pointerInside_;
  captured_ = None;
  dragging_ = false;
  dirty_ = true;
  if (c != None && c != TrackBuff && inside) Click(c);
}

void TFormConfig::KeyDown(const TInputEvent& e) {
  switch (e.vk) {
    case VK_MENU: alt_ = true; return;
    case VK_SHIFT: shift_ = true; return;
    case VK_CONTROL: ctrl_ = true; return;
    case VK_TAB: SelectNext(!shift_); return;
    case VK_ESCAPE:
      if (!e.repeat) btnCancelClick();
      return;
    case VK_RETURN:
      // A push button with the keyboard is the default one; elsewhere OK is.
      if (!e.repeat) Click(focus_ == btnCancel ? btnCancel : btnOK);
      return;
    case VK_SPACE:
      if (!e.repeat && focus_ != TrackBuff) {
        spaceDown_ = focus_;
        dirty_ = true;
      }
      return;
    case VK_F1 + 3:  // F4
      if (alt_ && !e.repeat) btnCancelClick();
      return;
    default: break;
  }
  if (focus_ == TrackBuff) {
    switch (e.vk) {
      case VK_LEFT:
      case VK_UP:
      case VK_PRIOR: SetPosition(position_ - 1); return;  // a line and a page are both 1
      case VK_RIGHT:
      case VK_DOWN:
      case VK_NEXT: SetPosition(position_ + 1); return;
      case VK_HOME: SetPosition(kTrackMin); return;
      case VK_END: SetPosition(kTrackMax); return;
      default: break;
    }
  } else if (e.vk == VK_LEFT || e.vk == VK_UP || e.vk == VK_RIGHT || e.vk == VK_DOWN) {
    // Off the track bar the arrows walk the controls in tab order.
    SelectNext(e.vk == VK_RIGHT || e.vk == VK_DOWN);
    return;
  }
  // Mnemonics, with Alt or alone (no control here takes typed characters), never with Ctrl.
  if (e.repeat || ctrl_) return;
  if (e.vk == MnemonicKey(kCheckSoundCaption)) {
    SetFocus(CheckSound);
    Click(CheckSound);
  } else if (e.vk == MnemonicKey(kLabelBuffCaption)) {
    // The label hands the keyboard to its track bar, while that can take it.
    SetFocus(TrackBuff);
  }
}

void TFormConfig::KeyUp(const TInputEvent& e) {
  if (e.vk == VK_MENU) alt_ = false;
  else if (e.vk == VK_SHIFT) shift_ = false;
  else if (e.vk == VK_CONTROL) ctrl_ = false;
  else if (e.vk == VK_SPACE && spaceDown_ != None) {
    const TControl c = spaceDown_;
    spaceDown_ = None;
    dirty_ = true;
    if (c == focus_) Click(c);
  }
}

void TFormConfig::Handle(const TInputEvent& e) {
  if (result_ != TResult::Open) return;
  switch (e.kind) {
    case TEventKind::MouseDown:
      if (e.button == TMouseButton::Left) MouseDown(e.x, e.y);
      break;
    case TEventKind::MouseUp:
      if (e.button == TMouseButton::Left) MouseUp(e.x, e.y);
      break;
    case TEventKind::MouseMove: MouseMove(e.x, e.y); break;
    case TEventKind::KeyDown: KeyDown(e); break;
    case TEventKind::KeyUp: KeyUp(e); break;
    case TEventKind::Deactivate:
      alt_ = shift_ = ctrl_ = false;
      if (spaceDown_ != None || captured_ != None) dirty_ = true;
      spaceDown_ = captured_ = None;
      dragging_ = false;
      break;
    case TEventKind::Close: btnCancelClick(); break;
    default: break;
  }
}

void TFormConfig::FrameStep() {
  ++state_.FrameCount;
  // A press held on the track bar's channel goes on paging toward the pointer.
  if (captured_ == TrackBuff && !dragging_ && int32_t(state_.ClockTime - nextPageMs_) >= 0) {
    PageTowardPointer();
    nextPageMs_ = state_.ClockTime + kPageIntervalMs;
  }
  if (!dirty_) return;
  Paint();
  window_.Present({frame_.data(), surface_.Width(), surface_.Height(), surface_.Width()});
}

// --- drawing ------------------------------------------------------------------------------

void TFormConfig::PaintBase(TDIBX& b) {
  b.Clear(kFace);
  // Bevel1: a lowered box.
  Edge(b, kBevel1, kShadow, kHighlight);

  // CheckSound: a sunken box, white inside (the face while pressed), the mark when ticked.
  const bool checkPressed = (captured_ == CheckSound && pointerInside_) || spaceDown_ == CheckSound;
  const TRect box{kCheckSound.Left, kCheckSound.Top + 2, kCheckSound.Left + 13, kCheckSound.Top + 15};
  Edge(b, box, kShadow, kHighlight);
  Edge(b, Inflate(box, -1), kDarkShadow, kFace);
  b.FillRect(Inflate(box, -2), checkPressed ? kFace : kWindow);
  if (checked_)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x)
        if (kCheckMark[y][x] == 'X') b.SetPixel(box.Left + 3 + x, box.Top + 3 + y, kText);

  // TrackBuff: the channel, the ticks below and the thumb pointing at them.
  const bool trackOn = Enabled(TrackBuff);
  Edge(b, kChannel, kShadow, kHighlight);
  Edge(b, Inflate(kChannel, -1), kDarkShadow, kFace);
  for (int p = kTrackMin; p <= kTrackMax; ++p) VLine(b, TickX(p), kTickTop, kTickTop + kTickLength, trackOn ? kText : kShadow);
  const int cx = TickX(position_), l = cx - kThumbHalf, r = cx + kThumbHalf;  // r inside
  const int bodyBottom = kThumbTop + kThumbLength - kThumbPoint;                 // exclusive
  for (int y = kThumbTop; y < kThumbTop + kThumbLength; ++y) {
    const int inset = y < bodyBottom ? 0 : y - bodyBottom + 1;
    for (int x = l + inset; x <= r - inset; ++x)
      // A disabled thumb is hatched.
      b.SetPixel(x, y, trackOn || (x + y) % 2 ? kFace : kHighlight);
  }
  HLine(b, l, r, kThumbTop, kHighlight);
  VLine(b, l, kThumbTop, bodyBottom, kHighlight);
  VLine(b, r, kThumbTop, bodyBottom, kDarkShadow);
  VLine(b, r - 1, kThumbTop + 1, bodyBottom, kShadow);
  for (int k = 0; k < kThumbPoint; ++k) {
    const int y = bodyBottom + k;
    b.SetPixel(l + k + 1, y, kHighlight);
    b.SetPixel(r - k - 1, y, kDarkShadow);
    if (r - k - 2 > l + k + 1) b.SetPixel(r - k - 2, y, kShadow);
  }
  b.SetPixel(cx, kThumbTop + kThumbLength - 1, kDarkShadow);
  if (focus_ == TrackBuff) FocusRect(b, kTrackBuff);

  // The buttons: the default one (OK, or the button with the keyboard) has a black frame.
  for (TControl c : {btnOK, btnCancel}) {
    TRect rc = Bounds(c);
    const bool isDefault = focus_ == c || (c == btnOK && focus_ != btnCancel);
    const bool pressed = (captured_ == c && pointerInside_) || spaceDown_ == c;
    if (isDefault || pressed) {
      Edge(b, rc, kText, kText);
      rc = Inflate(rc, -1);
    }
    if (pressed) {
      Edge(b, rc, kShadow, kShadow);
    } else {
      Edge(b, rc, kHighlight, kDarkShadow);
      Edge(b, Inflate(rc, -1), kFace, kShadow);
    }
    if (focus_ == c) FocusRect(b, Inflate(Bounds(c), -4));
  }

  // The check box's focus frame goes round its caption.
  if (focus_ == CheckSound) {
    const int w = (labels_.Width(LCheck) + scale_ - 1) / scale_;
    FocusRect(b, TRect{kCheckSound.Left + 16, kCheckSound.Top + 1, kCheckSound.Left + 16 + w + 3,
                       kCheckSound.Top + 1 + kFontSize + 3});
  }
}

void TFormConfig::DrawCaption(size_t label, int x, int y, bool enabled, int underlineFrom, int underlineTo) {
  const TRect src = labels_.CoverageSurface(label).BoundsRect();
  const int s = scale_;
  const auto draw = [&](int dx, int dy, uint32_t colour) {
    surface_.FillMask(x + dx, y + dy, src, labels_.CoverageSurface(label), colour, 255);
    if (underlineTo > underlineFrom)
      surface_.FillRect(TRect{x + dx + underlineFrom, y + dy + 11 * s, x + dx + underlineTo, y + dy + 12 * s}, colour);
  };
  // A disabled caption is engraved: white, and grey over it one pixel up and left.
  if (!enabled) draw(s, s, kHighlight);
  draw(0, 0, enabled ? kText : kGrayText);
}

void TFormConfig::PaintText() {
  const int s = scale_;
  const bool trackOn = Enabled(TrackBuff);
  DrawCaption(LCheck, (kCheckSound.Left + 17) * s, (kCheckSound.Top + 2) * s, true, mnemonics_[0].first,
              mnemonics_[0].second);
  DrawCaption(LBuff, kLabelBuff.Left * s, kLabelBuff.Top * s, trackOn, mnemonics_[1].first, mnemonics_[1].second);
  const size_t info = LInfo1 + size_t(position_ - kTrackMin);
  DrawCaption(info, kLabelBuffInfo.Right * s - labels_.Width(info), kLabelBuffInfo.Top * s, trackOn, 0, 0);
  for (TControl c : {btnOK, btnCancel}) {
    const TRect r = Bounds(c);
    const size_t l = c == btnOK ? LOK : LCancel;
    const bool pressed = (captured_ == c && pointerInside_) || spaceDown_ == c;
    const int x = (r.Left + r.Right) * s / 2 - labels_.Width(l) / 2 + (pressed ? s : 0);
    const int y = (r.Top + r.Bottom) * s / 2 - kFontSize * s / 2 + (pressed ? s : 0);
    DrawCaption(l, x, y, true, 0, 0);
  }
}

void TFormConfig::Paint() {
  PaintBase(base_);
  // Enlarged pixel for pixel, then the text set at the full size.
  const int s = scale_;
  for (int y = 0; y < kClientHeight; ++y)
    for (int x = 0; x < kClientWidth; ++x) surface_.FillRect(TRect{x * s, y * s, x * s + s, y * s + s}, base_.GetPixel(x, y));
  PaintText();
  frame_.resize(size_t(surface_.Width()) * size_t(surface_.Height()));
  for (int y = 0; y < surface_.Height(); ++y)
    for (int x = 0; x < surface_.Width(); ++x)
      frame_[size_t(y) * size_t(surface_.Width()) + size_t(x)] = 0xFF000000u | surface_.GetPixel(x, y);
  dirty_ = false;
}

std::unique_ptr<TWindow> RunSettingsDialog(THost& host, TPlayerClock& state, const std::vector<std::string>& titles,
                                           const std::string& exePath, int frames, const std::atomic<bool>* stop,
                                           std::string* error) {
  std::error_code ec;
  const std::string exeFolder = std::filesystem::absolute(exePath, ec).parent_path().string();
  const TGameIniPlace ini = LocateGameIni(TitleFolderOf(titles, exePath), exeFolder);
  const int scale = TFormConfig::ScaleForDesktop(host.windows->DesktopMode().height);
  std::unique_ptr<TWindow> window;
  try {
    window = host.windows->CreateWindow(TFormConfig::kClientWidth * scale, TFormConfig::kClientHeight * scale,
                                        TFormConfig::kCaption);
  } catch (const EKest& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  TFormConfig dialog(*host.clock, *window, state, ini.path, scale, host.messageBoxes.get());
  dialog.SetStopFlag(stop);
  dialog.Run(frames);
  return window;
}

}  // namespace kest
