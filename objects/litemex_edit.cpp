/*
 * Single-line edit boxes and multi-line memos drawn by the engine itself on the page surface. A
 * TTextBoxModel holds the text, caret and selection. The control adds an input-method composition,
 * shown inserted at the caret, and lays the shown text out into lines_ (memos wrap at the box
 * width). It keeps topLine_ or scrollX_ so that the caret stays in view and paints glyphs from the
 * shared font pixel manager. Nearly every change funnels through Changed, which lays out again,
 * scrolls to the caret and restarts the blink. Keys arrive through KeyRepeat and Key, and text
 * through TextTyped and CompositionChanged. A box counts as shown only while nothing covers its
 * centre, and Ctrl+Z swaps the text with one saved state.
 */
#include "objects/litemex_edit.h"

#include <algorithm>
#include <cstdlib>

#include "common/sjis.h"
#include "gfx/dibx.h"
#include "text/fontpixels.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Virtual-key codes the boxes act on.
constexpr int32_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11;
constexpr int32_t kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24;
constexpr int32_t kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;
constexpr int32_t kVkInsert = 0x2D, kVkDelete = 0x2E;
// The code the platform reports for a key its input method takes.
constexpr int32_t kVkProcessKey = 229;

constexpr int32_t kPadding = 2;       // between the box's edge and its text
constexpr int32_t kScrollBarWidth = 12;
constexpr int32_t kBlinkMs = 500;     // the caret's half period
constexpr int32_t kWheelLines = 3;

// "ＭＳ Ｐゴシック", the platform's own face for text boxes.
const char* const kBoxFace = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";

// Reads one character at i (which must be inside s) and steps past it. A two-byte character is
// packed high byte first, so bytes 0x82 0xA0 give 0x82A0; a single byte is returned as is.
uint16_t CodeAt(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (CharLen(s, i) == 2) {
    const uint16_t code = uint16_t(c << 8 | static_cast<unsigned char>(s[i + 1]));
    i += 2;
    return code;
  }
  ++i;
  return c;
}

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// A colour reference as a pixel of the surface.
uint32_t Pixel(const TCustomDIBX& s, int32_t color) { return s.MapColor(TColorRef(color & 0xFFFFFF)); }

}  // namespace

// The multiLine flag goes to the model; the face starts as kBoxFace.
TKestEdit::TKestEdit(TKestBaseList* owner, bool multiLine) : TKestControl(owner), model_(multiLine), fontName_(kBoxFace) {}

// --- properties ------------------------------------------------------------------------------

bool TKestEdit::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_TEXT: out = TPropValue::OfStr(model_.Text()); return true;
    case PR_FONTNAME: out = TPropValue::OfStr(fontName_); return true;
    // Height is reported as a positive size. INT32_MIN, whose magnitude does not fit in 32 bits,
    // reports INT32_MAX.
    case PR_FONTHEIGHT: out = TPropValue::OfInt(fontHeight_ == INT32_MIN ? INT32_MAX : std::abs(fontHeight_)); return true;
    case PR_FONTSTYLE: out = TPropValue::OfInt(fontStyle_); return true;
    case PR_FONTCOLOR: out = TPropValue::OfInt(fontColor_); return true;
    case PR_COLOR: out = TPropValue::OfInt(background_); return true;
    case PR_READONLY: out = TPropValue::OfBool(readOnly_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_HANDLEKEY: out = TPropValue::OfBool(true); return true;
    case PR_ONNOTIFY: out = TPropValue::OfStr(onNotify_); return true;
    case PR_HALIGN:
      // Alignment exists only for memos; an edit falls through to the base control.
      if (!MultiLine()) break;
      out = TPropValue::OfInt(align_);
      return true;
  }
  return TKestControl::GetProp(id, out);
}

void TKestEdit::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_TEXT:
      // A script's text is no step to undo.
      canUndo_ = false;
      composition_.clear();
      model_.SetText(v.Str);
      // An edit's new text is selected whole; a memo's caret stands at its start.
      if (!MultiLine()) model_.SelectAll();
      topLine_ = 0;
      scrollX_ = 0;
      Changed(true);
      return;
    case PR_FONTNAME:
      if (v.Str == fontName_) return;
      fontName_ = v.Str;
      Changed(false);
      return;
    case PR_FONTHEIGHT: SetFontHeight(v.Int); return;
    case PR_FONTSTYLE:
      // Only the low 4 bits are kept, so 0x15 stores 5. Bit value 4 draws the line under glyphs in
      // Draw.
      if (uint8_t(v.Int & 15) == fontStyle_) return;
      fontStyle_ = uint8_t(v.Int & 15);
      Changed(false);
      return;
    case PR_FONTCOLOR:
      if (v.Int == fontColor_) return;
      fontColor_ = v.Int;
      Invalidate();
      return;
    case PR_COLOR:
      if (v.Int == background_) return;
      background_ = v.Int;
      Invalidate();
      return;
    case PR_READONLY: readOnly_ = v.Flag; return;
    case PR_PAUSED:
      if (v.Flag == paused_) return;
      paused_ = v.Flag;
      Invalidate();
      // A disabled box lets the focus go.
      if (paused_ && Owner() && Owner()->Input().IsFocused(*this)) Owner()->Input().SetFocus(nullptr);
      return;
    case PR_HANDLEKEY: return;  // a box always takes keys
    case PR_ONNOTIFY: onNotify_ = v.Str; return;
    case PR_HALIGN:
      if (!MultiLine()) break;
      // Values 0..2 only. Through the uint8_t cast, -1 becomes 255 and is ignored.
      if (uint8_t(v.Int) > 2 || uint8_t(v.Int) == align_) return;
      align_ = uint8_t(v.Int);
      Invalidate();
      return;
    case PR_VISIBLE:
      TKestControl::SetProp(id, v);
      // Showing or hiding the box makes it work out again whether it is shown.
      PlaceNative();
      return;
  }
  TKestControl::SetProp(id, v);
}

void TKestEdit::SetFontHeight(int32_t h) {
  if (h == fontHeight_) return;
  fontHeight_ = h;
  Changed(false);
}

// --- layout ----------------------------------------------------------------------------------

int32_t TKestEdit::FontSize() const {
  // Widened so that the magnitude of INT32_MIN fits. Height -16 gives 16, 0 gives 12, and results
  // stay within 1..kMaxFontSize.
  const int64_t h = std::abs(int64_t(fontHeight_));
  return int32_t(std::clamp<int64_t>(h == 0 ? 12 : h, 1, kMaxFontSize));
}

// Each row is the font size plus 2 pixels.
int32_t TKestEdit::LineHeight() const { return FontSize() + 2; }

TRect TKestEdit::BoxRect() const {
  // Far beyond any screen, near enough to zero that no sum of two coordinates overflows.
  static constexpr int64_t kLimit = int64_t(1) << 29;
  auto c = [](int64_t v) { return int32_t(std::clamp(v, -kLimit, kLimit)); };
  const int64_t x = DrawX(), y = DrawY(), w = std::max(0, Width()), h = std::max(0, Height());
  return TRect{c(x), c(y), c(x + w), c(y + h)};
}

TRect TKestEdit::TextArea() const {
  const TRect r = BoxRect();
  // Sides are always padded; top and bottom only in a memo, which also loses the scroll bar's
  // width. A 100x50 memo gives a text area 84 wide and 46 high; a 100x20 edit gives 96x20.
  TRect a{r.Left + kPadding, r.Top + (MultiLine() ? kPadding : 0), r.Right - kPadding, r.Bottom - (MultiLine() ? kPadding : 0)};
  if (MultiLine()) a.Right -= kScrollBarWidth;
  // The area never gets a negative size, even in a box narrower than its padding.
  if (a.Right < a.Left) a.Right = a.Left;
  if (a.Bottom < a.Top) a.Bottom = a.Top;
  return a;
}

TRect TKestEdit::ScrollBarRect() const {
  if (!MultiLine()) return TRect{};
  const TRect r = BoxRect();
  // The bar sits at the right edge and is never wider than the box.
  return TRect{std::max(r.Left, r.Right - kScrollBarWidth), r.Top, r.Right, r.Bottom};
}

int32_t TKestEdit::VisibleLines() const {
  // Rows that fully fit, at least 1. An area 46 high with 14-pixel rows gives 3.
  return MultiLine() ? std::max(1, TextArea().Height() / LineHeight()) : 1;
}

std::string TKestEdit::Shown_Text() const {
  if (composition_.empty()) return model_.Text();
  std::string s = model_.Text();
  s.insert(model_.Caret(), composition_);
  return s;
}

// Model positions at or after the caret move past the composition. With the caret at 3 and 4
// composed bytes, position 5 shows at 9.
size_t TKestEdit::ToShown(size_t pos) const {
  return !composition_.empty() && pos >= model_.Caret() ? pos + composition_.size() : pos;
}

size_t TKestEdit::ShownCaret() const {
  // The caret inside the composition is clamped to its length.
  return model_.Caret() + size_t(std::clamp<int32_t>(compositionCaret_, 0, int32_t(composition_.size())));
}

int32_t TKestEdit::Advance(uint16_t code) const {
  TFontPixelManager& fonts = TFontPixelManager::Instance();
  // The quality is set before each lookup on the shared singleton.
  fonts.SetQuality(3);
  return fonts.GetGlyph(code, fontName_, fontStyle_, FontSize())->Advance();
}

void TKestEdit::Layout() {
  // Each line keeps start, end (where its shown bytes stop), next (where the following line
  // begins, past any break bytes) and its pixel width. An edit never breaks or wraps, so it always
  // has one line.
  lines_.clear();
  const std::string text = Shown_Text();
  const int64_t room = TextArea().Width();
  TLine line;
  int64_t x = 0;
  size_t lastSpace = std::string::npos;  // the byte after the last blank of the line
  int64_t widthAtSpace = 0;
  for (size_t i = 0; i < text.size();) {
    if (MultiLine() && IsBreak(text[i])) {
      line.end = i;
      line.width = int32_t(std::min<int64_t>(x, INT32_MAX));
      // CR LF counts as one break; a lone CR or LF also breaks.
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      line.next = i;
      lines_.push_back(line);
      line = TLine{i, i, i, 0};
      x = 0;
      lastSpace = std::string::npos;
      continue;
    }
    const size_t at = i;
    const int32_t adv = Advance(CodeAt(text, i));
    // A line wraps only when it already holds something, so a single character wider than the box
    // stays on its own line.
    if (MultiLine() && x + adv > room && at > line.start) {
      // A memo wraps at the box's width: after the line's last blank, else before the
      // character that does not fit.
      const bool atBlank = lastSpace != std::string::npos && lastSpace > line.start;
      // lastSpace is the byte after the blank, so the blank ends the earlier line. For "ab cd"
      // where 'd' does not fit, the line is "ab " and the next starts at 'c'. The characters
      // carried over are measured again into x.
      const size_t cut = atBlank ? lastSpace : at;
      line.end = line.next = cut;
      line.width = int32_t(atBlank ? widthAtSpace : x);
      lines_.push_back(line);
      line = TLine{cut, cut, cut, 0};
      x = 0;
      for (size_t j = cut; j < at;) x += Advance(CodeAt(text, j));
      lastSpace = std::string::npos;
    }
    x += adv;
    if (text[at] == ' ') {
      lastSpace = i;
      widthAtSpace = x;
    }
  }
  line.end = line.next = text.size();
  line.width = int32_t(std::min<int64_t>(x, INT32_MAX));
  lines_.push_back(line);
  const int32_t maxTop = std::max(0, LineCount() - VisibleLines());
  // Keeps the top row within range when the text shrinks.
  topLine_ = std::clamp(topLine_, 0, maxTop);
}

int32_t TKestEdit::LineOf(size_t pos) const {
  // The last line that starts at or before pos (a wrapped line's end is the next one's
  // start).
  int32_t n = 0;
  for (int32_t i = 0; i < LineCount(); ++i)
    if (lines_[size_t(i)].start <= pos) n = i;
  return n;
}

int32_t TKestEdit::LineLeft(const TLine& line) const {
  const TRect a = TextArea();
  int64_t x = a.Left;
  // An edit shifts by its horizontal scroll. A memo aligns right (1) or centre (2): a 50-pixel
  // line in an 80-pixel area starts 15 pixels in when centred.
  if (!MultiLine()) x = int64_t(a.Left) - scrollX_;
  else if (align_ == 1) x = int64_t(a.Right) - line.width;
  else if (align_ == 2) x = a.Left + (int64_t(a.Width()) - line.width) / 2;
  return int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

int32_t TKestEdit::XOf(const TLine& line, size_t pos) const {
  const std::string text = Shown_Text();
  int64_t x = LineLeft(line);
  // Sums glyph advances from the line's start up to pos, never past the line's end.
  for (size_t i = line.start; i < pos && i < line.end;) x += Advance(CodeAt(text, i));
  return int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX));
}

size_t TKestEdit::PositionAt(TKestPoint p) const {
  if (lines_.empty()) return 0;
  const TRect a = TextArea();
  int32_t n = MultiLine() ? topLine_ + (p.Y - a.Top) / LineHeight() : 0;
  // A point above the area selects the row before the top; rows are then clamped to the text.
  if (MultiLine() && p.Y < a.Top) n = topLine_ - 1;
  n = std::clamp(n, 0, LineCount() - 1);
  const TLine& line = lines_[size_t(n)];
  // The model's text: the composition (if any) is not clicked into.
  const std::string& text = model_.Text();
  int64_t x = LineLeft(line);
  size_t i = std::min(line.start, text.size());
  const size_t end = std::min(line.end, text.size());
  while (i < end) {
    size_t j = i;
    const int32_t adv = Advance(CodeAt(text, j));
    // Rounds to the nearer boundary. With a 10-pixel glyph at x 0, a click at 4 lands before it
    // and a click at 5 after it.
    if (p.X < x + adv / 2) break;
    x += adv;
    i = j;
  }
  return i;
}

void TKestEdit::KeepCaretInView() {
  if (lines_.empty()) return;
  const size_t caret = ShownCaret();
  const int32_t n = LineOf(caret);
  if (MultiLine()) {
    // A memo scrolls by the fewest rows that bring the caret's row into view.
    if (n < topLine_) topLine_ = n;
    else if (n >= topLine_ + VisibleLines()) topLine_ = n - VisibleLines() + 1;
    return;
  }
  const TRect a = TextArea();
  // x is the caret's offset in pixels from the text start. When it passes the right edge, the view
  // scrolls until the caret sits at the edge (room 99, caret 150: scroll 51). When it falls left
  // of the view, the caret is placed a third of the room from the left.
  const int32_t x = int32_t(std::clamp<int64_t>(int64_t(XOf(lines_[0], caret)) + scrollX_ - a.Left, 0, INT32_MAX / 2));
  const int32_t room = std::max(1, a.Width() - 1);
  if (x - scrollX_ > room) scrollX_ = x - room;
  if (x < scrollX_) scrollX_ = std::max(0, x - room / 3);
  // No empty room at the right while the text is longer than the box.
  const int32_t total = lines_[0].width;
  scrollX_ = std::clamp(scrollX_, 0, std::max(0, total - room));
}

void TKestEdit::ScrollTo(int32_t line) {
  // The top row stays between 0 and the last full page. Nothing is invalidated when it does not
  // change.
  const int32_t top = std::clamp(line, 0, std::max(0, LineCount() - VisibleLines()));
  if (top == topLine_) return;
  topLine_ = top;
  Invalidate();
}

void TKestEdit::Changed(bool textChanged) {
  (void)textChanged;
  Layout();
  KeepCaretInView();
  // Every change shows the caret and restarts its blink.
  caretOn_ = true;
  blinkMs_ = 0;
  Invalidate();
}

void TKestEdit::SizeChanged() { Changed(false); }

// --- the box on the page ---------------------------------------------------------------------

bool TKestEdit::ComputeShown(bool reallyVisible) const {
  TKestBaseList* owner = Owner();
  if (!owner || !Parent() || Name().empty() || IsScrapped()) return false;
  // Update asks the full visibility check. PlaceNative asks whether the box and its parent are
  // visible on the active screen.
  if (reallyVisible) {
    if (!IsReallyVisible()) return false;
  } else if (!IsVisible() || !Parent()->IsVisible() || GetScreen() != owner->ActiveScreen()) {
    return false;
  }
  // Nothing covers the box's centre: the screen's hit test there, whatever each object's
  // mouse setting, answers the object itself.
  TKestBase* screen = GetScreen();
  const TKestPoint centre{int32_t(int64_t(DrawX()) + Width() / 2), int32_t(int64_t(DrawY()) + Height() / 2)};
  // Every eligibility bit is passed, so objects that ignore the mouse still count as covering.
  return screen && screen->HitTest(centre, 0xFFFFFFFFu) == this;
}

void TKestEdit::SetShown(bool shown) {
  if (shown == shown_) return;
  if (!shown) {
    Invalidate();
    shown_ = false;
    // Hiding a box also ends any drag.
    dragging_ = false;
  } else {
    shown_ = true;
    Invalidate();
  }
}

void TKestEdit::PlaceNative() {
  SetShown(ComputeShown(false));
  Layout();
  KeepCaretInView();
}

void TKestEdit::PositionChanged() {
  PlaceNative();
  TKestControl::PositionChanged();
}

bool TKestEdit::Update() {
  const bool done = TKestControl::Update();
  // Shown state is checked every frame, since other objects may cover or uncover the box.
  if (ComputeShown(true) != shown_) PlaceNative();
  const bool focused = HasTextFocus();
  if (focused != drawnFocused_) {
    // The caret and the selection come or go with the keyboard.
    drawnFocused_ = focused;
    caretOn_ = true;
    blinkMs_ = 0;
    Invalidate();
  } else if (focused) {
    // Frame times add up, and every 500 ms the caret toggles, keeping the remainder. At 16-ms
    // frames the 32nd frame reaches 512, toggles and keeps 12.
    blinkMs_ += Owner() ? Owner()->FrameTime() : 0;
    if (blinkMs_ >= kBlinkMs) {
      blinkMs_ %= kBlinkMs;
      caretOn_ = !caretOn_;
      Invalidate();
    }
  }
  return done;
}

bool TKestEdit::HasTextFocus() const {
  return shown_ && !paused_ && Owner() && Owner()->Input().IsFocused(*this);
}

void TKestEdit::FocusGained() {
  TKestBaseList* owner = Owner();
  if (!owner || !shown_ || paused_) return;
  // The box takes the keyboard: what the page held is let go.
  owner->Input().ResetKeyboard();
  caretOn_ = true;
  blinkMs_ = 0;
  Invalidate();
}

TRect TKestEdit::TextInputRect() const {
  if (lines_.empty()) return BoxRect();
  const size_t caret = ShownCaret();
  const int32_t n = LineOf(caret);
  const TRect a = TextArea();
  const int32_t x = XOf(lines_[size_t(n)], caret);
  // A rectangle one pixel wide at the caret, as tall as the font. In an edit it is centred
  // vertically. It is used to draw the caret and as the column for Up and Down.
  const int32_t y = MultiLine() ? a.Top + (n - topLine_) * LineHeight() : a.Top + (a.Height() - FontSize()) / 2;
  return TRect{x, y, x + 1, y + FontSize()};
}

// --- drawing ---------------------------------------------------------------------------------

void TKestEdit::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (s && shown_) {
    // The surface's clip is saved and restored at the end, after the box changes it.
    const TRect saved = s->ClipRect;
    const TRect box = IntersectRect(BoxRect(), s->ClipArea());
    if (!box.IsEmpty()) {
      s->ResetClip();
      s->AddClip(box);
      const bool focused = HasTextFocus();
      const uint32_t back = Pixel(*s, background_);
      // A disabled box draws its text in grey.
      const uint32_t ink = Pixel(*s, paused_ ? int32_t(MakeColorRef(128, 128, 128)) : fontColor_);
      const uint32_t selBack = Pixel(*s, MakeColorRef(0, 120, 215));
      const uint32_t selInk = Pixel(*s, MakeColorRef(255, 255, 255));
      s->FillRect(box, back);

      const TRect area = TextArea();
      const std::string text = Shown_Text();
      const size_t selFrom = ToShown(model_.SelStart()), selTo = ToShown(model_.SelEnd());
      // The composition's shown bytes start at the model caret.
      const size_t compFrom = model_.Caret(), compTo = compFrom + composition_.size();
      const int32_t size = FontSize();
      TFontPixelManager& fonts = TFontPixelManager::Instance();
      fonts.SetQuality(3);
      // The text keeps to its area: a memo's lines do not run under the scroll bar.
      s->ResetClip();
      // An edit's text is clipped horizontally to the text area but vertically only to the box.
      s->AddClip(IntersectRect(box, MultiLine() ? area : TRect{area.Left, box.Top, area.Right, box.Bottom}));
      const int32_t first = MultiLine() ? topLine_ : 0;
      // One extra row is drawn so that a partly visible bottom row appears.
      const int32_t count = MultiLine() ? VisibleLines() + 1 : 1;
      for (int32_t n = first; n < LineCount() && n < first + count; ++n) {
        const TLine& line = lines_[size_t(n)];
        const int32_t top = MultiLine() ? area.Top + (n - first) * LineHeight() : area.Top + (area.Height() - size) / 2;
        int64_t x = LineLeft(line);
        // A row stops at the first glyph past the area's right edge.
        for (size_t i = line.start; i < line.end && x < area.Right;) {
          const size_t at = i;
          const TFontPixelPtr g = fonts.GetGlyph(CodeAt(text, i), fontName_, fontStyle_, size);
          const int32_t adv = g->Advance();
          // Selection is shown only while the box has the keyboard and nothing is being composed.
          const bool selected = focused && at >= selFrom && at < selTo && composition_.empty();
          // Glyphs scrolled wholly left of the area are skipped but still advance x.
          if (x + adv > area.Left) {
            const int32_t cx = int32_t(x);
            if (selected) s->FillRect(TRect{cx, top, cx + adv, top + size + 1}, selBack);
            glyphops::DrawTwoTone(*g, *s, cx + g->LeftOffset, top + g->TopOffset, selected ? selBack : back,
                                  selected ? selInk : ink);
            // The composition is underlined.
            if (at >= compFrom && at < compTo) s->FillRect(TRect{cx, top + size, cx + adv, top + size + 1}, ink);
            if (fontStyle_ & 4) s->FillRect(TRect{cx, top + size - 1, cx + adv, top + size}, ink);
          }
          x += adv;
        }
      }
      // The caret, blinking while the box has the keyboard.
      if (focused && caretOn_) {
        const TRect c = TextInputRect();
        s->FillRect(TRect{c.Left, c.Top, c.Left + 1, c.Bottom}, ink);
      }
      // A memo's scroll bar: the track, and a thumb as long as the part shown.
      if (MultiLine()) {
        s->ResetClip();
        s->AddClip(box);
        const TRect bar = ScrollBarRect();
        s->FillRect(bar, Pixel(*s, MakeColorRef(236, 236, 236)));
        s->FillRect(TRect{bar.Left, bar.Top, bar.Left + 1, bar.Bottom}, Pixel(*s, MakeColorRef(200, 200, 200)));
        const int64_t total = std::max(LineCount(), VisibleLines()), track = bar.Height() - 4;
        if (track > 0 && LineCount() > VisibleLines()) {
          // The thumb is proportional and at least 8 pixels long. With a 100-pixel track, 30 lines
          // and 10 visible, it is 33 long; at top row 10 of 20 it starts 33 pixels down the track.
          const int64_t len = std::max<int64_t>(8, track * VisibleLines() / total);
          const int64_t maxTop = std::max(1, LineCount() - VisibleLines());
          const int64_t y = bar.Top + 2 + (track - len) * topLine_ / maxTop;
          s->FillRect(TRect{bar.Left + 3, int32_t(y), bar.Right - 2, int32_t(y + len)},
                      Pixel(*s, MakeColorRef(160, 160, 160)));
        }
      }
    }
    s->ClipRect = saved;
  }
  TKestControl::Draw();
}

// --- mouse -----------------------------------------------------------------------------------

void TKestEdit::MouseLeftDown() {
  TKestControl::MouseLeftDown();
  TKestBaseList* owner = Owner();
  if (!owner || !shown_ || paused_) return;
  TScreenMouse& m = owner->ActiveScreen()->Mouse;
  const TKestPoint p{m.X, m.Y};
  const TRect bar = ScrollBarRect();
  if (MultiLine() && p.X >= bar.Left && p.X < bar.Right && p.Y >= bar.Top && p.Y < bar.Bottom) {
    // The track pages towards the point.
    const int64_t maxTop = std::max(1, LineCount() - VisibleLines());
    // A click in the bar pages one screen up or down, depending on whether it is above or below
    // the thumb's computed position.
    const int64_t thumbY = bar.Top + 2 + int64_t(bar.Height() - 4) * topLine_ / (maxTop + VisibleLines());
    ScrollTo(topLine_ + (p.Y < thumbY ? -VisibleLines() : VisibleLines()));
  } else {
    // Shift extends the selection only when the box already had the focus.
    const bool extend = owner->Input().IsKeyHeld(kVkShift) && owner->Input().IsFocused(*this);
    model_.MoveTo(PositionAt(p), extend);
    dragging_ = true;
    Changed(false);
  }
  // The left button is captured for the box.
  m.Capture |= TScreenMouse::kCaptureLeft;
  m.SeenLeft = false;
}

void TKestEdit::MouseMove() {
  TKestControl::MouseMove();
  TKestBaseList* owner = Owner();
  if (!owner || !dragging_) return;
  const TScreenMouse& m = owner->ActiveScreen()->Mouse;
  if (!m.LeftHeld) return;
  const TKestPoint p{m.X, m.Y};
  const size_t at = PositionAt(p);
  // A drag that stays on the same position changes nothing.
  if (at == model_.Caret()) return;
  model_.MoveTo(at, true);
  Changed(false);
}

void TKestEdit::MouseLeftUp() {
  dragging_ = false;
  TKestControl::MouseLeftUp();
}

void TKestEdit::MouseWheel(bool down) {
  TKestControl::MouseWheel(down);
  if (MultiLine() && shown_) ScrollTo(topLine_ + (down ? kWheelLines : -kWheelLines));
}

// --- keys and text ---------------------------------------------------------------------------

void TKestEdit::KeyRepeat() {
  TKestControl::KeyRepeat();
  TKestBaseList* owner = Owner();
  if (!owner || !HasTextFocus()) return;
  // Each press (and each repeat of a held key) is told with the text before it acts. A
  // key may move the focus away, which ends the loop.
  const std::vector<int32_t> keys = owner->Input().Keyboard().RepeatList();
  const TObjectRef self = Ref();
  for (int32_t vk : keys) {
    if (!onNotify_.empty())
      PostEvent(PR_ONNOTIFY, TArrayString{std::to_string(composition_.empty() ? vk : kVkProcessKey), model_.Text()});
    if (!composition_.empty()) continue;  // the input method has the keys
    Key(vk);
    // A key's action can delete the box or move the focus, so the box checks its own reference and
    // its focus before going on.
    if (self.Resolve() != this || !HasTextFocus()) return;
  }
}

void TKestEdit::Remember() {
  undoText_ = model_.Text();
  undoCaret_ = model_.Caret();
  canUndo_ = true;
}

void TKestEdit::Key(int32_t vk) {
  TSceneInput& in = Owner()->Input();
  const bool shift = in.IsKeyHeld(kVkShift), ctrl = in.IsKeyHeld(kVkControl);
  TTextBoxModel& m = model_;
  auto move = [&](size_t to, bool collapseTo, size_t collapsed) {
    // Without Shift, a selection collapses to the edge given instead of moving: Left with a
    // selection lands on its start.
    m.MoveTo(collapseTo && !shift ? collapsed : to, shift);
    Changed(false);
  };
  auto edit = [&](auto op) {
    // A read-only box ignores edits. Undo state is saved only when the operation reports a change.
    if (readOnly_) return;
    const std::string before = m.Text();
    const size_t caret = m.Caret();
    if (op()) {
      undoText_ = before;
      undoCaret_ = caret;
      canUndo_ = true;
      Changed(true);
    }
  };
  auto copy = [&] {
    if (m.HasSelection()) in.TextHost().SetClipboardText(m.SelectedText());
  };
  const size_t caret = m.Caret();
  switch (vk) {
    case kVkLeft: move(m.Prev(caret), m.HasSelection(), m.SelStart()); return;
    case kVkRight: move(m.Next(caret), m.HasSelection(), m.SelEnd()); return;
    case kVkHome:
      // Ctrl+Home and Ctrl+End go to the whole text's ends; otherwise to the current line's ends.
      move(ctrl || lines_.empty() ? 0 : lines_[size_t(LineOf(caret))].start, false, 0);
      return;
    case kVkEnd:
      move(ctrl || lines_.empty() ? m.Text().size() : lines_[size_t(LineOf(caret))].end, false, 0);
      return;
    case kVkUp:
    case kVkDown:
    case kVkPrior:
    case kVkNext: {
      if (!MultiLine() || lines_.empty()) return;
      const int32_t step = vk == kVkUp ? -1 : vk == kVkDown ? 1 : vk == kVkPrior ? -VisibleLines() : VisibleLines();
      const int32_t n = LineOf(caret);
      const int32_t to = std::clamp(n + step, 0, LineCount() - 1);
      const TRect r = TextInputRect();
      // Page Up and Page Down scroll the view first, so that the target row's position is measured
      // in the new view.
      if (vk == kVkPrior || vk == kVkNext) topLine_ = std::clamp(topLine_ + step, 0, std::max(0, LineCount() - VisibleLines()));
      const TRect a = TextArea();
      const TKestPoint p{r.Left, a.Top + (to - topLine_) * LineHeight() + LineHeight() / 2};
      if (to == n && step != 0) {
        move(step < 0 ? 0 : m.Text().size(), false, 0);
        return;
      }
      // The caret's column and the middle of the target row pick the position on the target line.
      move(PositionAt(p), false, 0);
      return;
    }
    case kVkBack: edit([&] { return m.Backspace(); }); return;
    case kVkDelete:
      // Shift+Delete cuts, Ctrl+Insert copies and Shift+Insert pastes.
      if (shift) {  // cut
        if (readOnly_) return;
        copy();
        edit([&] { return m.DeleteSelection(); });
        return;
      }
      edit([&] { return m.Delete(); });
      return;
    case kVkInsert:
      if (ctrl) copy();
      else if (shift) edit([&] { return m.Insert(in.TextHost().ClipboardText()); });
      return;
    case kVkReturn:
      // A memo breaks the line; an edit swallows the key.
      if (MultiLine()) edit([&] { return m.Insert("\r\n"); });
      return;
    case kVkTab: FocusNextBox(shift); return;
  }
  // Letter shortcuts act only with Ctrl held.
  if (!ctrl) return;
  switch (vk) {
    case 'A':
      m.SelectAll();
      Changed(false);
      return;
    case 'C': copy(); return;
    case 'X':
      if (readOnly_) return;
      copy();
      edit([&] { return m.DeleteSelection(); });
      return;
    case 'V': edit([&] { return m.Insert(in.TextHost().ClipboardText()); }); return;
    case 'Z':
      if (readOnly_ || !canUndo_) return;
      {
        const std::string now = m.Text();
        const size_t at = m.Caret();
        m.SetText(undoText_);
        m.MoveTo(undoCaret_, false);
        // The current state is swapped in, so a second Ctrl+Z redoes.
        undoText_ = now;
        undoCaret_ = at;
        Changed(true);
      }
      return;
  }
}

void TKestEdit::FocusNextBox(bool backwards) {
  // The next shown, enabled edit or memo of the same screen in the order they were made
  // (the previous one with Shift), round to the first.
  TKestBaseList* owner = Owner();
  std::vector<TKestEdit*> boxes;
  for (int32_t i = 0; i < owner->GetObjectCount(); ++i) {
    TKestObject* o = owner->GetObject(i);
    if (!o || o->IsScrapped() || (o->Kind() != LT_EDIT && o->Kind() != LT_MEMO)) continue;
    auto* e = static_cast<TKestEdit*>(o);
    // The box itself is always a candidate; the others must be shown, enabled and on the same
    // screen.
    if (e == this || (e->shown_ && !e->paused_ && e->GetScreen() == GetScreen())) boxes.push_back(e);
  }
  const auto it = std::find(boxes.begin(), boxes.end(), this);
  if (boxes.size() < 2 || it == boxes.end()) return;
  const size_t i = size_t(it - boxes.begin());
  // The order wraps around: backwards from the first of 3 boxes goes to the third.
  const size_t next = backwards ? (i + boxes.size() - 1) % boxes.size() : (i + 1) % boxes.size();
  owner->Input().SetFocus(boxes[next]);
}

void TKestEdit::TextTyped(const std::string& text) {
  if (!HasTextFocus()) return;
  // A commit ends the composition.
  composition_.clear();
  compositionCaret_ = 0;
  if (readOnly_) {
    // A read-only box only loses its composition.
    Changed(false);
    return;
  }
  Remember();
  // An insert that changes nothing leaves no undo step.
  if (!model_.Insert(text)) canUndo_ = false;
  Changed(true);
}

void TKestEdit::CompositionChanged(const std::string& text, int32_t caret) {
  if (!HasTextFocus() || readOnly_) return;
  if (text == composition_ && caret == compositionCaret_) return;
  // A composition replaces the selection once it begins, as typing would.
  if (composition_.empty() && !text.empty() && model_.HasSelection()) {
    Remember();
    model_.DeleteSelection();
  }
  // The composition is capped at the model's byte limit, and its caret is kept within it.
  composition_ = text.substr(0, TTextBoxModel::kMaxBytes);
  compositionCaret_ = std::clamp<int32_t>(caret, 0, int32_t(composition_.size()));
  Changed(false);
}

// --- streams ---------------------------------------------------------------------------------

void TKestEdit::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  // The field order must match LoadFromStream; alignment is written only for memos.
  WriteBool(s, paused_);
  WriteString(s, model_.Text());
  WriteString(s, fontName_);
  WriteInt(s, fontHeight_);
  WriteByte(s, fontStyle_);
  WriteInt(s, fontColor_);
  WriteInt(s, background_);
  WriteBool(s, readOnly_);
  if (MultiLine()) WriteByte(s, align_);
  WriteString(s, onNotify_);
}

void TKestEdit::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  // Each field goes through SetProp so that it takes effect. Setting the text clears undo and
  // selects an edit's text whole.
  SetProp(PR_PAUSED, TPropValue::OfBool(ReadBool(s)));
  SetProp(PR_TEXT, TPropValue::OfStr(ReadString(s)));
  SetProp(PR_FONTNAME, TPropValue::OfStr(ReadString(s)));
  SetProp(PR_FONTHEIGHT, TPropValue::OfInt(ReadInt(s)));
  SetProp(PR_FONTSTYLE, TPropValue::OfInt(ReadByte(s)));
  SetProp(PR_FONTCOLOR, TPropValue::OfInt(ReadInt(s)));
  SetProp(PR_COLOR, TPropValue::OfInt(ReadInt(s)));
  SetProp(PR_READONLY, TPropValue::OfBool(ReadBool(s)));
  if (MultiLine()) SetProp(PR_HALIGN, TPropValue::OfInt(ReadByte(s)));
  onNotify_ = ReadString(s);
  // Undo is cleared again so that a loaded box starts without an undo step.
  canUndo_ = false;
  // The loaded box works out whether it is shown and lays itself out.
  PlaceNative();
}

// Makes LT_EDIT objects be created as TKestEdit and LT_MEMO objects as TKestMemo.
void RegisterEditKinds() {
  RegisterKind(LT_EDIT, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestEdit>(o); });
  RegisterKind(LT_MEMO, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestMemo>(o); });
}

}  // namespace kest
