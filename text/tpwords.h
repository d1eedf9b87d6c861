// The markup typesetter: message text in a small HTML-like markup becomes glyphs, laid out
// into rows and pages with Japanese line breaking, revealed glyph by glyph with waits and a
// fade-in, and drawn through the glyph cache.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "gfx/dibx.h"

namespace kest {

class TTpWord;
class TWdRow;
class TFontPixelManager;
class TSysFuncMan;
class TKestParser;
class TVrFileManager;

// An evaluator for TTpWord::Evaluate over the title's variables and system functions: the
// expression is compiled and run, its value taken as text; any error answers false.
std::function<bool(const std::string&, std::string&)> ExpressionEvaluator(TSysFuncMan& funcs);
bool RunCompiled(TSysFuncMan& funcs, TKestParser& p, std::string& value);
// An image loader for TTpWord::LoadImage: the file through the virtual file manager (a
// bitmap, PNG or Zarn picture, its first frame); nullptr when missing or damaged.
std::function<std::shared_ptr<TDIBX>(const std::string&)> FileImageLoader(TVrFileManager& files,
                                                                           int32_t identificationCode = 0);
// A compiled expression as old glyph streams hold it; `used` receives its length.
std::shared_ptr<TKestParser> LoadCompiledExpression(const uint8_t* data, size_t size, size_t& used);
// The text of a compiled expression: a statement that the compiler turns into exactly these
// bytes again, or "" with `found` false when there is none (a block that was not made from
// one text, temporaries numbered another way, literals the listing cannot show).
std::string ExpressionTextOf(const uint8_t* compiled, size_t size, bool& found);
// An expression text compiled to its stored form; a text that does not compile gives the
// empty block (no records), which shows nothing, as the text would.
std::vector<uint8_t> CompileExpressionBytes(const std::string& text);

// "<A>タグにHREF値がありません"
extern const char* const kMsgNoHref;

// A shared style record; "unset" fields fall back to the typesetter's settings.
struct TDecorate {
  int32_t RefCount = 0;
  TColorRef Color = -1;
  TColorRef BorderColor = -1;
  TColorRef ShadowColor = -1;
  int32_t Size = 0;
  uint8_t Style = 0;  // 1 bold, 2 italic, 4 underline, 8 strike-out
  std::string FontName;
  uint8_t NoBreak = 0;
  std::string Ruby;
  int32_t BorderWidth = -1;
  int32_t ShadowWidth = -1;

  bool SameValues(const TDecorate& o) const {
    return Color == o.Color && BorderColor == o.BorderColor && ShadowColor == o.ShadowColor && Size == o.Size &&
           Style == o.Style && FontName == o.FontName && NoBreak == o.NoBreak && Ruby == o.Ruby &&
           BorderWidth == o.BorderWidth && ShadowWidth == o.ShadowWidth;
  }
};

// The reference-counted records of one typesetter, shared by equal values.
class TDecorateList {
 public:
  // A record with these values (an existing equal one is shared); its count grows by one.
  TDecorate* Acquire(const TDecorate& values);
  // Drops one use; a record nobody uses is removed.
  void Release(TDecorate* d);
  // Gives a glyph's record new values: an equal record is shared, an unshared record is
  // changed in place, otherwise a new one is made.
  void Change(TDecorate*& d, const TDecorate& values);
  int32_t IndexOf(const TDecorate* d) const;
  size_t Count() const { return items_.size(); }
  TDecorate* At(size_t i) const { return items_[i].get(); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TDecorate>> items_;
};

enum class TWdKind : uint8_t {
  Char = 1, Align = 2, Return = 3, Indent = 4, Undent = 5, Event = 6, Var = 7, Img = 9, HistChar = 10,
  // not stored
  VarChar = 101, VarReturn = 102, Space = 103,
};

class TWdGlyph {
 public:
  explicit TWdGlyph(TWdKind k) : Kind(k) {}
  virtual ~TWdGlyph() = default;
  TWdKind Kind;
  int32_t X = 0, Y = 0, Width = 0, Height = 0;  // relative to the row
  TWdRow* Row = nullptr;
  // Glyphs that come from the text count 1 in glyph counts; expanded and spacing glyphs 0.
  bool Countable() const { return Kind != TWdKind::VarChar && Kind != TWdKind::VarReturn && Kind != TWdKind::Space; }
  virtual bool IsReal() const { return false; }
  virtual std::unique_ptr<TWdGlyph> Clone() const = 0;
};

class TWdReal : public TWdGlyph {
 public:
  using TWdGlyph::TWdGlyph;
  std::string Link;
  bool Hovered = false;
  int32_t Alpha = 0;  // 0 until revealed
  int32_t Wait = 0;
  bool WaitFromDelay = false;  // the wait is the character delay (parsed outside WAIT)
  int32_t FadeFrom = 0;  // alpha when the fade-out started
  bool IsReal() const override { return true; }
};

class TWdChar : public TWdReal {
 public:
  explicit TWdChar(TWdKind k = TWdKind::Char) : TWdReal(k) {}
  uint16_t Code = 0;
  TDecorate* Decor = nullptr;
  bool IsSingleByte() const { return Code < 256; }
  std::unique_ptr<TWdGlyph> Clone() const override { return std::make_unique<TWdChar>(*this); }
};

class TWdImg : public TWdReal {
 public:
  TWdImg() : TWdReal(TWdKind::Img) {}
  std::string FileName;
  uint8_t VAlign = 5;  // 3 CENTER, 4 TOP, 5 BOTTOM
  uint8_t NoBreak = 0;
  std::string Ruby;
  std::shared_ptr<TDIBX> Image;  // the first frame, when the file was found
  std::unique_ptr<TWdGlyph> Clone() const override { return std::make_unique<TWdImg>(*this); }
};

class TWdOpe : public TWdGlyph {
 public:
  using TWdGlyph::TWdGlyph;
  uint8_t Align = 1;      // alignment glyphs: 1 LEFT, 2 RIGHT, 3 CENTER
  uint8_t Clear = 0;      // line breaks: 1 starts a new page
  std::string Value;      // events: the value; VAR, HISTCHAR: the expression
  bool End = false;       // events: END
  TDecorate* Decor = nullptr;  // VAR, HISTCHAR
  int32_t Wait = 0;       // VAR, HISTCHAR
  bool WaitFromDelay = false;
  std::string Link;       // VAR, HISTCHAR
  bool Expanded = false;  // VAR, HISTCHAR: the glyphs after it are its value
  // VAR, HISTCHAR of streams older than 102 hold the expression compiled. When the compiled
  // block reads back from a text, Value holds that text and these stay empty; otherwise the
  // block is kept as it was stored (written back unchanged) and run as it is.
  std::shared_ptr<TKestParser> Compiled;
  std::vector<uint8_t> CompiledBytes;
  bool HasText() const { return !Compiled; }
  std::unique_ptr<TWdGlyph> Clone() const override { return std::make_unique<TWdOpe>(*this); }
};

class TWdRow {
 public:
  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  int32_t LeftBound = 0, RightBound = 0;
  uint8_t Align = 1;
  int32_t Base = 0, Above = 0, Below = 0;
  std::vector<TWdGlyph*> Glyphs;
  bool HasSized() const {
    for (auto* g : Glyphs)
      if (g->Width > 0 || g->Height > 0) return true;
    return false;
  }
};

// One page of laid-out rows and its reveal state. Positions are relative to the typesetter's
// origin; the scroll offset moves the page up.
class TWdPage {
 public:
  int32_t Width = 0, Height = 0;
  std::vector<std::unique_ptr<TWdRow>> Rows;
  std::vector<TWdGlyph*> Glyphs;  // every glyph of the page in text order
  int32_t FirstIndex = 0, LastIndex = -1;  // glyph indexes of the typesetter
  // reveal
  size_t Next = 0;  // the next glyph to reveal
  bool Started = false;
  bool Completed = false;  // completion has been reported for this reveal
  int64_t Budget = 0;
  int64_t FadeAcc = 0;
  std::vector<TWdReal*> Fading;  // in text order
  std::string PendingEvents;
  int32_t ScrollOffset = 0;
  // The caret: after the last revealed glyph (its top), as high as that glyph.
  int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
  // fade-out
  int32_t FadeOutTime = 0, FadeOutElapsed = 0;
  bool FadingOut = false;
  // Areas whose look changed since the owner last took them (page positions).
  std::vector<TRect> Changed;
};

// What a typesetter reports while a page reveals; its owner (the message window) implements
// the calls it routes to script events. Every call has an empty default.
class ITpWordEvents {
 public:
  virtual ~ITpWordEvents() = default;
  // EVENT elements the reveal has just reached (events on), in the step that reaches them:
  // their values joined by TAB, an END element's value with the byte 0x01 in front. The
  // message window's playing event.
  virtual void OnPlaying(const std::string& eventText) { (void)eventText; }
  // One EVENT value (0x01 in front for END), once every glyph revealed before it has faded
  // in; the reveal goes on only after these calls. The message window's notify event, one
  // argument per line.
  virtual void OnNotify(const std::string& value) { (void)value; }
  // The page has become complete: everything revealed and faded in, every event delivered.
  // Once per reveal (a restart reports it again).
  virtual void OnComplete() {}
};

struct TTpSettings {
  int32_t OriginX = 0, OriginY = 0;
  int32_t FontSize = 12;
  std::string FontName = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";  // ＭＳ ゴシック
  TColorRef TextColor = 0;
  int32_t Height = 0, Width = 0;
  int32_t Quality = 3;
  int32_t LineSpacing = 0;
  uint8_t Paging = 1;
  TColorRef LinkColor = MakeColorRef(0, 0, 255);
  TColorRef HoverColor = MakeColorRef(0, 128, 0);
  int32_t FadeTime = 1;
  TColorRef BorderColor = MakeColorRef(128, 128, 128);
  int32_t Opacity = 255;
  uint8_t Paused = 0;
  int32_t CaretX = 0, CaretY = 0;
  int32_t Speed = 0;
  uint8_t EventsOn = 0;
  TColorRef ShadowColor = 0;
  int32_t BorderWidth = 0, ShadowWidth = 0;
};

class TTpWord {
 public:
  TTpWord();
  ~TTpWord();
  TTpWord(const TTpWord&) = delete;
  TTpWord& operator=(const TTpWord&) = delete;

  TTpSettings S;
  // The wait of glyphs outside WAIT elements (the title's text delay when parsing starts).
  int32_t DefaultWait = 0;
  // The character delay and its setter (the message window's delay property): the setter
  // takes negative values as 0, and besides the text parsed later it gives the new wait to
  // every glyph parsed outside WAIT elements (glyphs from streams keep their stored waits).
  int32_t CharDelay() const { return DefaultWait; }
  void SetCharDelay(int32_t ms);
  // Receives the reveal's reports (none when null).
  ITpWordEvents* Events = nullptr;
  // Finds an image of an IMG element (nullptr: missing, drawn 0 x 0).
  std::function<std::shared_ptr<TDIBX>(const std::string&)> LoadImage;
  // The glyph cache used for drawing (the process-wide one when null).
  TFontPixelManager* Fonts = nullptr;

  // --- glyphs ---
  void SetText(const std::vector<std::string>& lines);
  void SetText(const std::string& text) { SetText(std::vector<std::string>{text}); }
  void ClearGlyphs();
  int32_t GlyphCount() const { return int32_t(glyphs_.size()); }
  TWdGlyph* Glyph(int32_t i) const { return glyphs_[size_t(i)].get(); }
  const TDecorateList& Decorations() const { return decor_; }
  int32_t GlyphIndexOfCount(int32_t n) const;
  int32_t CountBeforeGlyph(int32_t index) const;
  void CopyGlyphs(const TTpWord& src, int32_t first, int32_t last);

  // The glyph stream: appends the glyphs of a stream (checked whole; a bad stream changes
  // nothing and raises EKestBadData). SaveGlyphs writes version 110, or version 101 when an
  // expression is known only compiled (from an old stream whose block has no text): that
  // version differs from 110 only in holding every expression compiled, so the kept block is
  // written back as it was read and nothing is lost.
  void LoadGlyphs(const uint8_t* data, size_t size);
  std::vector<uint8_t> SaveGlyphs(int32_t first = 0, int32_t last = -1) const;
  static constexpr int32_t kStreamVersion = 110;
  static constexpr int32_t kCompiledStreamVersion = 101;

  void SaveSettings(std::vector<uint8_t>& out) const;
  // Reads the settings record of a version; answers the bytes read (throws when short).
  size_t LoadSettings(const uint8_t* data, size_t size, int32_t version);

  // --- expressions ---
  // Lines "expression=value" (CR stored as 0x01) recorded when the text was shown.
  std::vector<std::string> ValueList;
  // Runs an expression and answers its value as text (false: it failed). Set by the owner
  // that has the title's variables.
  std::function<bool(const std::string&, std::string&)> Evaluate;
  // Runs a compiled expression of an old stream (set with Evaluate by the owner).
  std::function<bool(TKestParser&, std::string&)> EvaluateCompiled;
  void ExpandVars(int32_t first, int32_t last, bool history);
  void CollapseVars(int32_t first, int32_t last);
  // Records every expression's current value into the value list.
  void RecordValues();

  // --- layout ---
  void Layout(int32_t first, int32_t last, std::vector<std::unique_ptr<TWdPage>>& pages);
  // Moves every row of one page to the end of another, dy lower (the history stacks the
  // pages of several texts into one tall page this way); the glyph ranges join. Answers the
  // bottom of the last row moved (dy when there was none).
  static int32_t MoveRows(TWdPage& from, TWdPage& into, int32_t dy);

  // --- per frame ---
  // Reveals and fades; answers the text revealed ("*" for images). Reports through Events.
  std::string Step(TWdPage& page, int32_t elapsed);
  // Everything revealed and faded in, every event delivered.
  bool IsDone(const TWdPage& page) const;
  // Finishes the reveal at once: every glyph shown (EVENT elements not reached are passed
  // over); events already pending are still delivered by the next step, which also reports
  // completion.
  void RevealAll(TWdPage& page);
  // Starts the reveal again. The first start of a page (new text, another page) hides every
  // glyph and reveals from the first; a later restart (settings changed, the window
  // restored) keeps what is shown, finishes what was fading, and resumes at the next glyph
  // with a fresh clock (its first step ignores the elapsed time, as a first step does).
  void RestartReveal(TWdPage& page, bool first = true);
  // The fully revealed glyph under a point of the owner's surface (origin and scroll applied).
  TWdReal* HitTest(TWdPage& page, int32_t x, int32_t y) const;
  // The fully revealed link glyph under a point, or null.
  TWdReal* LinkAt(TWdPage& page, int32_t x, int32_t y) const;
  // The parameter text of a link (the message window's link event arguments, one a line,
  // and its capture-link test): the HREF value.
  static const std::string& LinkParamText(const TWdReal& link) { return link.Link; }
  // Answers whether the hovered group changed.
  bool SetHover(TWdPage& page, int32_t x, int32_t y);
  void StartFadeOut(TWdPage& page, int32_t ms);
  bool StepFadeOut(TWdPage& page, int32_t elapsed);
  // The text of a page (characters, "*" for images, CR for line breaks).
  std::string PageText(const TWdPage& page) const;
  // The rectangles (on the owner's surface: origin and scroll applied) whose look changed
  // since the last call: glyphs revealed, fading, hovered, fading out, a restored state.
  // Each is the glyph's ink box (below) across its row's height and the row's reach.
  std::vector<TRect> TakeChanged(TWdPage& page);
  // How far a character's ink may reach beyond its cell on every side: bold faces at small
  // sizes draw a few pixels wider than the cell, and some faces reach a pixel or two below
  // it. Half the size and two pixels cover every face and style with room to spare.
  static int32_t InkMargin(int32_t size) { return size / 2 + 2; }
  // Where glyph `gi` of a row may draw, in page coordinates (no origin, no scroll): its cell
  // widened by the ink margin of its size; the first glyph of a ruby group also draws the
  // ruby over the whole group, so its box spans the group and the ruby's own reach.
  TRect InkBox(const TWdRow& row, size_t gi) const;
  // How far the ink of a row's glyphs may reach above and below the row: every glyph is at
  // most as high as its row, so the ink margin of the row's height covers them all.
  static int32_t RowReach(const TWdRow& row) { return std::max(0, row.Height) / 2 + 2; }
  // Draws the page's revealed glyphs onto a colour surface and its 8-bit coverage surface;
  // answers the changed rectangle. Only glyphs whose ink box meets the colour surface's
  // clip area are drawn (what the others would draw lies outside it).
  TRect Draw(TWdPage& page, TCustomDIBX& colour, TCustomDIBX& coverage);
  // Draws the page onto a target surface inside a visible rectangle: the glyphs are composed
  // in the typesetter's own colour and coverage surfaces, which are then blended onto the
  // target through the coverage (images carry the opacity setting, as in Draw). Answers the
  // rectangle of the target that was drawn.
  TRect DrawTo(TWdPage& page, TCustomDIBX& target, const TRect& visible);

  // --- the page state (what a game save keeps of a page being revealed) ---
  // One page: its reveal progress, clock, fading glyphs, alpha and hover of each glyph,
  // pending events, scroll, caret and fade-out, tied to the page's text. Layout:
  //   int32 length L of the rest, then L bytes:
  //   int32 layout version (1); int32 glyph count G; int32 shown-glyph count R (characters
  //   and images); uint32 text check (FNV-1a over the kinds, codes, names and links);
  //   byte flags (1 started, 2 completion reported, 4 fading out); int32 next glyph (0..G);
  //   int64 wait budget; int64 fade accumulator; int32 scroll offset; int32 caret x, y,
  //   height; int32 fade-out time, fade-out elapsed; string pending events (int32 length +
  //   bytes); then R times: byte alpha, byte alpha when the fade-out started, byte flags
  //   (1 hovered, 2 fading in).
  void SavePageState(const TWdPage& page, std::vector<uint8_t>& out) const;
  // Reads one state: every count, index and length is checked against what remains and
  // against the page; damaged bytes raise EKestBadData and leave the page as it was. A sound
  // state of another text (different glyphs) is passed over: answers false and the page
  // keeps its own state. `used` receives the bytes read.
  bool LoadPageState(TWdPage& page, const uint8_t* data, size_t size, size_t& used);
  // Every page of a list: int32 count, then each page's state.
  void SavePageStates(const std::vector<std::unique_ptr<TWdPage>>& pages, std::vector<uint8_t>& out) const;
  // Reads a whole block, checked before anything is applied (damage raises EKestBadData and
  // changes nothing); states beyond the pages are ignored, pages beyond the states keep
  // theirs. Answers the number of states applied; `used` receives the bytes read.
  size_t LoadPageStates(std::vector<std::unique_ptr<TWdPage>>& pages, const uint8_t* data, size_t size,
                        size_t& used);

  // Effective values of a glyph's style.
  int32_t SizeOf(const TDecorate* d) const;
  int32_t BorderOf(const TDecorate* d) const;
  int32_t ShadowOf(const TDecorate* d) const;

 private:
  void Parse(const std::string& text);
  void MeasureGlyph(TWdGlyph& g) const;
  size_t UnitEnd(const std::vector<TWdGlyph*>& list, size_t i) const;
  bool BreakForbidden(const TWdGlyph* p, const TWdGlyph* c) const;
  void ArrangeRow(TWdRow& row) const;
  void Insert(size_t at, std::unique_ptr<TWdGlyph> g);
  bool RubyOfGroupStart(const TWdRow& row, size_t gi) const;
  void MarkChanged(TWdPage& page, const TWdGlyph* g) const;
  void MarkAllChanged(TWdPage& page) const;
  void MoveCaret(TWdPage& page, size_t revealed);
  uint32_t TextCheck(const TWdPage& page) const;

  std::vector<std::unique_ptr<TWdGlyph>> glyphs_;
  std::vector<std::unique_ptr<TWdGlyph>> spaces_;  // indentation blanks made by layout
  TDecorateList decor_;
  std::unique_ptr<TDIBX> layerColour_, layerCoverage_;  // DrawTo's surfaces
};

}  // namespace kest
