/*
 * Turns marked-up text lines into glyphs, lays them out into pages of rows and reveals them over
 * time. SetText joins the lines with CR, TPreprocessor splits the result into text, tag and
 * ignored-block tokens, and Parse walks the tokens with stacks of font state, emitting character,
 * image and control glyphs whose decorations are shared, reference-counted entries in decor_.
 * ExpandVars inserts the characters of Var glyphs from recorded values or the evaluators, and
 * Layout must run afterwards to place glyphs into rows and pages using the kinsoku rules. Step,
 * RevealAll and the fade-out methods then drive each page's alpha, caret and events, collecting
 * dirty rectangles that TakeChanged hands out in screen coordinates.
 */
#include "text/tpwords.h"

#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "text/fontpixels.h"

namespace kest {

// Message of the EKest that Parse throws for an A tag with no HREF attribute.
const char* const kMsgNoHref =
    "<A>\x83\x5E\x83\x4F\x82\xC9" "HREF\x92\x6C\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1";

// --- decorations -----------------------------------------------------------------------

TDecorate* TDecorateList::Acquire(const TDecorate& values) {
  // Decorations with equal values are shared: a match only gains a reference, so N characters in
  // one style hold one entry with RefCount N.
  for (auto& d : items_)
    if (d->SameValues(values)) {
      ++d->RefCount;
      return d.get();
    }
  // No match: a new entry starts with one reference. items_ owns it through a unique_ptr, so the
  // returned pointer stays valid when the vector grows.
  auto d = std::make_unique<TDecorate>(values);
  d->RefCount = 1;
  items_.push_back(std::move(d));
  return items_.back().get();
}

// A null pointer is ignored. The entry is destroyed only when its last reference goes, and that
// invalidates every pointer still held to it.
void TDecorateList::Release(TDecorate* d) {
  if (!d || --d->RefCount > 0) return;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == d) {
      items_.erase(items_.begin() + long(i));
      return;
    }
}

// Points d at an entry with the given values and keeps the counts balanced. If d already has those
// values, nothing happens. If another entry has them, d's reference moves there. If d is held only
// here, it is rewritten in place. Otherwise d is released and a shared or new entry is acquired.
void TDecorateList::Change(TDecorate*& d, const TDecorate& values) {
  if (d && d->SameValues(values)) return;
  for (auto& e : items_)
    if (e.get() != d && e->SameValues(values)) {
      Release(d);
      ++e->RefCount;
      d = e.get();
      return;
    }
  // Rewriting in place is allowed only when no other holder would see the change. The assignment
  // copies RefCount from values too, so the count is saved and restored.
  if (d && d->RefCount == 1) {
    const int32_t n = d->RefCount;
    *d = values;
    d->RefCount = n;
    return;
  }
  Release(d);
  d = Acquire(values);
}

// Returns the position of d in items_, or -1 when d is not listed. Positions shift when an earlier
// entry is released.
int32_t TDecorateList::IndexOf(const TDecorate* d) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == d) return int32_t(i);
  return -1;
}

// --- preprocessing -----------------------------------------------------------------------

namespace {

// One preprocessor output unit: plain text, a whole tag from '<' to its matching '>', or an
// ignored block.
struct Token {
  std::string Text;
  bool Tag = false;
  bool Block = false;  // a comment, script or style block: ignored
};

// what must be given in upper case, because only the letters of s are folded; e.g. "<pre" at 0
// matches "<PRE". Returns false when fewer than strlen(what) bytes remain.
bool StartsNoCase(const std::string& s, size_t at, const char* what) {
  const size_t n = std::strlen(what);
  if (at + n > s.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != what[i]) return false;
  }
  return true;
}

// Splits the joined text into tokens and folds whitespace on the way. Outside PRE and TEXTAREA,
// spaces collapse to one, CR becomes a space and tabs vanish. Inside them, CR ends the text token
// (and adds a BR tag in PRE) and a tab becomes eight spaces. Run moves out_ away, so an instance
// serves one call.
class TPreprocessor {
 public:
  std::vector<Token> Run(const std::string& s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
      const uint8_t c = uint8_t(s[i]);
      if (c == '<' && OpensBlock(s, i)) {
        EndText();
        i = Block(s, i);
        continue;
      }
      if (c == '<') {
        i = Tag(s, i);
        continue;
      }
      // A lead byte takes its trail byte with it, so a trail byte equal to '<', '\\' or '"' is
      // never read as markup.
      if (IsLeadByte(c) && i + 1 < n) {
        cur_.append(s, i, 2);
        i += 2;
        continue;
      }
      if (c == '\\' && i + 1 < n && std::strchr("%<>\\{}", s[i + 1]) && s[i + 1] != 0) {
        cur_ += s[i + 1];
        i += 2;
        continue;
      }
      // A double-quoted run is copied with its quotes. CR, LF and tab are dropped but spaces are
      // not collapsed. An unclosed quote runs to the end of the text.
      if (c == '"') {
        cur_ += '"';
        ++i;
        while (i < n && s[i] != '"') {
          if (IsLeadByte(uint8_t(s[i])) && i + 1 < n) {
            cur_.append(s, i, 2);
            i += 2;
            continue;
          }
          if (s[i] != '\r' && s[i] != '\n' && s[i] != '\t') cur_ += s[i];
          ++i;
        }
        if (i < n) cur_ += '"', ++i;
        continue;
      }
      ++i;
      const bool raw = pre_ || textarea_;
      // CR is the line joint from SetText. In PRE it closes the text and adds a BR tag token. In
      // TEXTAREA it only splits the text. Elsewhere it becomes one space, and none when a space
      // precedes it.
      if (c == '\r') {
        if (raw) {
          EndText();
          if (pre_) out_.push_back({"<BR>", true});
        } else if (!cur_.empty() && cur_.back() != ' ') {
          cur_ += ' ';
        }
      } else if (c == 0x14) {
        // Byte 0x14 follows the same folding as a space.
        if (raw || cur_.empty() || cur_.back() != ' ') cur_ += ' ';
      } else if (c == '\t') {
        if (raw) cur_.append(8, ' ');
      } else if (c == '\n') {
        // lines are joined with CR; a stray LF is no character
      } else if (c == ' ') {
        // Outside raw sections a space after a space is dropped, but one at the start of a text
        // token is kept because cur_ is then empty; e.g. "a   b" gives "a b".
        if (raw || cur_.empty() || cur_.back() != ' ') cur_ += ' ';
      } else {
        cur_ += char(c);
      }
    }
    // Flushes any trailing text; an empty input gives no tokens.
    EndText();
    return std::move(out_);
  }

 private:
  static bool OpensBlock(const std::string& s, size_t i) {
    return StartsNoCase(s, i, "<!--") || StartsNoCase(s, i, "<SCRIPT") || StartsNoCase(s, i, "<STYLE");
  }
  // Returns the length of the closing marker at i, or 0 if there is none. Any of the three closers
  // ends any open block; e.g. "--> " or "</STYLE>" both close a comment.
  static size_t Closes(const std::string& s, size_t i) {
    if (StartsNoCase(s, i, "-->")) return 3;
    if (StartsNoCase(s, i, "</SCRIPT>")) return 9;
    if (StartsNoCase(s, i, "</STYLE>")) return 8;
    return 0;
  }
  // Nested blocks make one token; an unterminated block swallows the rest of the text.
  size_t Block(const std::string& s, size_t i) {
    // depth counts openers, so "<!-- <!-- a --> b -->" is one token. Only the '<' of an opener is
    // consumed per step; the rest of the opener is copied as ordinary characters.
    int depth = 0;
    Token t{"", false, true};
    while (i < s.size()) {
      if (s[i] == '<' && OpensBlock(s, i)) {
        ++depth;
        t.Text += s[i++];
        continue;
      }
      if (const size_t k = Closes(s, i)) {
        t.Text.append(s, i, k);
        i += k;
        if (--depth == 0) break;
        continue;
      }
      t.Text += s[i];
      if (s[i] == '\r') t.Text += '\n';
      ++i;
    }
    out_.push_back(std::move(t));
    return i;
  }
  // Collects a tag up to the '>' that balances its '<', so "<A HREF=<x>>" is one tag. CR, LF and
  // tab outside quotes become spaces.
  size_t Tag(const std::string& s, size_t i) {
    EndText();
    std::string t;
    int depth = 0;
    size_t j = i;
    bool closed = false;
    while (j < s.size()) {
      const char c = s[j];
      if (IsLeadByte(uint8_t(c)) && j + 1 < s.size()) {
        t.append(s, j, 2);
        j += 2;
        continue;
      }
      if (c == '"' || c == '\'') {  // a quoted value may hold '>'
        const size_t e = s.find(c, j + 1);
        // An unclosed quote takes the rest of the text into the tag, which then never closes.
        const size_t stop = e == std::string::npos ? s.size() : e + 1;
        for (size_t k = j; k < stop; ++k)
          if (s[k] != '\r' && s[k] != '\n' && s[k] != '\t') t += s[k];
        j = stop;
        continue;
      }
      if (c == '\r' || c == '\n' || c == '\t') {
        t += ' ';
        ++j;
        continue;
      }
      t += c;
      ++j;
      if (c == '<') ++depth;
      if (c == '>' && --depth == 0) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      // An unterminated tag is shown as the text it is.
      cur_ += t;
      return j;
    }
    const bool raw = pre_ || textarea_;
    // An opening PRE is pushed at once, and a CR right after it is skipped so the block's first
    // line break adds no BR. PRE is not recognised inside TEXTAREA, nor TEXTAREA inside PRE.
    if (StartsNoCase(t, 0, "<PRE") && !textarea_) {
      pre_ = true;
      out_.push_back({t, true});
      if (j < s.size() && s[j] == '\r') ++j;
      return j;
    }
    if (StartsNoCase(t, 0, "</PRE") && !textarea_) {
      pre_ = false;
      // A BR just before the closing PRE comes from the block's last CR. It is dropped so the
      // block does not end with an empty row.
      if (!out_.empty() && out_.back().Tag && out_.back().Text == "<BR>") out_.pop_back();
    } else if (StartsNoCase(t, 0, "<TEXTAREA") && !pre_) {
      textarea_ = true;
      out_.push_back({t, true});
      if (j < s.size() && s[j] == '\r') ++j;
      return j;
    } else if (StartsNoCase(t, 0, "</TEXTAREA") && !pre_) {
      textarea_ = false;
      if (!out_.empty() && out_.back().Tag && out_.back().Text == "<BR>") out_.pop_back();
    }
    (void)raw;
    // "<>" is pushed as a non-tag token, so Parse turns it into two characters. ParseTag relies on
    // tags being longer than two bytes.
    out_.push_back({t, t.size() > 2});
    return j;
  }
  // The clear is needed because a moved-from string is left in an unspecified state.
  void EndText() {
    if (!cur_.empty()) out_.push_back({std::move(cur_), false});
    cur_.clear();
  }
  std::vector<Token> out_;
  std::string cur_;
  bool pre_ = false, textarea_ = false;
};

// A parsed tag. Has and Get find the first attribute with an upper-case name, so a repeated
// attribute is ignored.
struct TagInfo {
  std::string Name;  // upper case
  std::vector<std::pair<std::string, std::string>> Attrs;  // names upper case
  bool Has(const char* n) const {
    for (auto& a : Attrs)
      if (a.first == n) return true;
    return false;
  }
  const std::string* Get(const char* n) const {
    for (auto& a : Attrs)
      if (a.first == n) return &a.second;
    return nullptr;
  }
};

// Folds ASCII letters but skips the byte after each lead byte, so a trail byte in 'a'..'z' keeps
// its value.
std::string Upper(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(uint8_t(s[i]))) {
      ++i;
      continue;
    }
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = char(s[i] - 32);
  }
  return s;
}

// Drops the '<' and '>' and splits on spaces. The first word is the name (with the '/' of a
// closer), then come NAME, NAME=value, NAME="value" or NAME='value'; e.g. "<font size=3
// color='#FF0000'>" gives FONT with SIZE "3" and COLOR "#FF0000".
TagInfo ParseTag(const std::string& t) {
  TagInfo r;
  const std::string body = t.substr(1, t.size() - 2);
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < body.size() && body[i] == ' ') ++i;
  };
  auto word = [&](bool stopAtEq) {
    std::string w;
    while (i < body.size() && body[i] != ' ' && !(stopAtEq && body[i] == '=')) {
      if (IsLeadByte(uint8_t(body[i])) && i + 1 < body.size()) w += body[i++];
      w += body[i++];
    }
    return w;
  };
  skipSpace();
  r.Name = Upper(word(true));
  while (true) {
    skipSpace();
    if (i >= body.size()) break;
    std::string name = Upper(word(true));
    std::string value;
    skipSpace();
    if (i < body.size() && body[i] == '=') {
      ++i;
      skipSpace();
      if (i < body.size() && (body[i] == '"' || body[i] == '\'')) {
        const char q = body[i++];
        const size_t e = body.find(q, i);
        // An unclosed quote makes the rest of the body the value.
        value = body.substr(i, e == std::string::npos ? std::string::npos : e - i);
        i = e == std::string::npos ? body.size() : e + 1;
      } else {
        value = word(false);
      }
    }
    // An empty name skips one character, so the loop always advances.
    if (name.empty()) {
      ++i;
      continue;
    }
    r.Attrs.emplace_back(std::move(name), std::move(value));
  }
  return r;
}

// Accepts an optional sign and decimal digits only. The magnitude is capped at 2^40 while reading,
// so long digit strings cannot overflow, and the result is clamped to int32; e.g. "99999999999"
// gives INT32_MAX. Empty, sign-only or non-digit input returns false and leaves v unchanged.
bool ParseInt(const std::string& s, int32_t& v) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') neg = s[0] == '-', i = 1;
  if (i >= s.size()) return false;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = std::min<int64_t>(n * 10 + (s[i] - '0'), int64_t(1) << 40);
  }
  n = neg ? -n : n;
  v = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  return true;
}

// "#RRGGBB" as a colour reference (red in the lowest byte).
bool ParseColour(const std::string& s, TColorRef& c) {
  // e.g. "#FF8000" builds v = 0xFF8000, which is split into 0xFF, 0x80 and 0x00 for red, green and
  // blue.
  if (s.size() != 7 || s[0] != '#') return false;
  uint32_t v = 0;
  for (size_t i = 1; i < 7; ++i) {
    const char h = s[i];
    int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | uint32_t(d);
  }
  c = MakeColorRef(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
  return true;
}

// An attribute stack: Top falls back to Default when empty, so an unmatched closing tag never
// underflows and leaves the default in force.
template <class T>
struct Stack {
  T Default;
  std::vector<T> Items;
  const T& Top() const { return Items.empty() ? Default : Items.back(); }
  void Push(const T& v) { Items.push_back(v); }
  void Pop() {
    if (!Items.empty()) Items.pop_back();  // an empty stack keeps its default
  }
};

}  // namespace

// --- the typesetter ----------------------------------------------------------------------

TTpWord::TTpWord() = default;
TTpWord::~TTpWord() = default;

// Glyphs are dropped before the decorations they point at. Recorded values are cleared too, so
// they do not outlive the text.
void TTpWord::ClearGlyphs() {
  glyphs_.clear();
  spaces_.clear();
  decor_.Clear();
  ValueList.clear();
}

int32_t TTpWord::SizeOf(const TDecorate* d) const {
  // A size of 0 or less means S.FontSize. Either way the result lies in 1..kMaxFontSize.
  const int32_t s = d && d->Size > 0 ? d->Size : S.FontSize;
  return std::clamp(s, 1, kMaxFontSize);
}
int32_t TTpWord::BorderOf(const TDecorate* d) const {
  // A negative width in the decoration defers to the setting; the result lies in
  // 0..kMaxBorderWidth.
  return std::clamp(d && d->BorderWidth >= 0 ? d->BorderWidth : S.BorderWidth, 0, kMaxBorderWidth);
}
int32_t TTpWord::ShadowOf(const TDecorate* d) const {
  return std::clamp(d && d->ShadowWidth >= 0 ? d->ShadowWidth : S.ShadowWidth, 0, kMaxBorderWidth);
}

void TTpWord::SetText(const std::vector<std::string>& lines) {
  ClearGlyphs();
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // CR joins the lines. The preprocessor turns it into a space, or into a BR inside PRE.
    if (i) text += '\r';
    text += lines[i];
  }
  try {
    // Parse throws, for example, on an A tag without HREF. Parse only appends, hence the
    // ClearGlyphs before it.
    Parse(text);
  } catch (...) {
    ClearGlyphs();  // a failed text leaves nothing half-built
    throw;
  }
}

void TTpWord::Parse(const std::string& text) {
  TPreprocessor pre;
  const std::vector<Token> tokens = pre.Run(text);
  // Size 0 and widths of -1 defer to S through SizeOf, BorderOf and ShadowOf. wait starts at
  // DefaultWait.
  Stack<int32_t> size{0, {}}, border{-1, {}}, shadow{-1, {}}, wait{DefaultWait, {}};
  Stack<TColorRef> colour{-1, {}}, bcolour{-1, {}}, scolour{-1, {}};
  Stack<std::string> face{"", {}};
  Stack<uint8_t> align{1, {}};
  uint8_t style = 0, nobr = 0;
  std::string ruby, link;
  // Snapshot of the open state. A text token acquires it once per character, and all of them share
  // one entry.
  auto current = [&] {
    TDecorate d;
    d.Color = colour.Top();
    d.BorderColor = bcolour.Top();
    d.ShadowColor = scolour.Top();
    d.Size = size.Top();
    d.Style = style;
    d.FontName = face.Top();
    d.NoBreak = nobr;
    d.Ruby = ruby;
    d.BorderWidth = border.Top();
    d.ShadowWidth = shadow.Top();
    return d;
  };
  // Appends a control glyph and returns it so the caller can set its fields; glyphs_ owns it.
  auto ope = [&](TWdKind k) {
    auto g = std::make_unique<TWdOpe>(k);
    TWdOpe* p = g.get();
    glyphs_.push_back(std::move(g));
    return p;
  };
  for (const Token& t : tokens) {
    if (t.Block) continue;
    if (!t.Tag) {
      const TDecorate d = current();
      const std::string& s = t.Text;
      for (size_t i = 0; i < s.size();) {
        const size_t n = CharLen(s, i);
        auto c = std::make_unique<TWdChar>();
        // A two-byte character is stored as lead << 8 | trail; e.g. bytes 0x82 0xA0 give 0x82A0.
        // CharLen decides the length.
        c->Code = n == 2 ? uint16_t(uint8_t(s[i]) << 8 | uint8_t(s[i + 1])) : uint8_t(s[i]);
        c->Decor = decor_.Acquire(d);
        c->Link = link;
        c->Wait = wait.Top();
        // WaitFromDelay marks glyphs outside any WAIT tag, so SetCharDelay can later rewrite their
        // wait.
        c->WaitFromDelay = wait.Items.empty();
        MeasureGlyph(*c);
        glyphs_.push_back(std::move(c));
        i += n;
      }
      continue;
    }
    const TagInfo tag = ParseTag(t.Text);
    const std::string& n = tag.Name;
    auto attrInt = [&](const char* a, int32_t& v) {
      const std::string* s = tag.Get(a);
      return s && ParseInt(*s, v);
    };
    if (n == "A") {
      const std::string* h = tag.Get("HREF");
      if (!h) throw EKest(kMsgNoHref);
      link = *h;
    } else if (n == "/A") {
      link.clear();
    } else if (n == "B" || n == "/B" || n == "I" || n == "/I" || n == "U" || n == "/U" || n == "S" || n == "/S") {
      // The bits are B=1, I=2, U=4 and S=8. A closer clears the bit whatever the nesting, so in
      // <B><B>x</B>y the y is plain.
      const bool off = n[0] == '/';
      const char k = off ? n[1] : n[0];
      const uint8_t bit = k == 'B' ? 1 : k == 'I' ? 2 : k == 'U' ? 4 : 8;
      style = off ? uint8_t(style & ~bit) : uint8_t(style | bit);
    } else if (n == "FONT") {
      int32_t v;
      // FONT pushes every stack, repeating the current top for an attribute that is absent or
      // unparsable, so each /FONT pops all of them in step.
      size.Push(attrInt("SIZE", v) ? std::clamp(v, 0, kMaxFontSize) : size.Top());
      TColorRef c;
      const std::string* s;
      colour.Push((s = tag.Get("COLOR")) && ParseColour(*s, c) ? c : colour.Top());
      bcolour.Push((s = tag.Get("BCOLOR")) && ParseColour(*s, c) ? c : bcolour.Top());
      scolour.Push((s = tag.Get("SCOLOR")) && ParseColour(*s, c) ? c : scolour.Top());
      face.Push((s = tag.Get("NAME")) ? *s : face.Top());
      // BORDER with no value means 1, BORDER=3 gives 3, and an unparsable value keeps the current
      // width. A missing attribute repeats the top.
      auto width = [&](const char* a, Stack<int32_t>& st) {
        const std::string* w = tag.Get(a);
        if (!w) return st.Push(st.Top());
        int32_t x = 1;
        if (!w->empty() && !ParseInt(*w, x)) x = st.Top();
        st.Push(std::clamp(x, 0, kMaxBorderWidth));
      };
      width("BORDER", border);
      width("SHADOW", shadow);
    } else if (n == "/FONT") {
      size.Pop(), colour.Pop(), bcolour.Pop(), scolour.Pop(), face.Pop(), border.Pop(), shadow.Pop();
    } else if (n == "NOBR") {
      // NOBR does not nest: one /NOBR ends any number of NOBR tags.
      nobr = 1;
    } else if (n == "/NOBR") {
      nobr = 0;
    } else if (n == "RUBY") {
      // RUBY does not nest either: a second RUBY replaces the text, and characters with equal ruby
      // form one group for layout and drawing.
      const std::string* v = tag.Get("VALUE");
      ruby = v ? *v : std::string();
    } else if (n == "/RUBY") {
      ruby.clear();
    } else if (n == "DIV") {
      const std::string* a = tag.Get("ALIGN");
      const std::string u = a ? Upper(*a) : "";
      // 1 is left, 2 right and 3 centre, as ArrangeRow places them. An Align glyph carries the new
      // top, so Layout needs no stack.
      align.Push(u == "RIGHT" ? 2 : u == "CENTER" ? 3 : 1);
      ope(TWdKind::Align)->Align = align.Top();
    } else if (n == "/DIV") {
      align.Pop();
      // /DIV emits the alignment it returns to; unmatched, that is the default of 1.
      ope(TWdKind::Align)->Align = align.Top();
    } else if (n == "INDENT") {
      ope(TWdKind::Indent);
    } else if (n == "UNDENT") {
      ope(TWdKind::Undent);
    } else if (n == "BR") {
      // Clear on a return makes Layout start a new page after it.
      ope(TWdKind::Return)->Clear = tag.Has("CLEAR") ? 1 : 0;
    } else if (n == "CLEAR") {
      ope(TWdKind::Return)->Clear = 1;
    } else if (n == "EVENT") {
      const std::string* v = tag.Get("VALUE");
      TWdOpe* e = ope(TWdKind::Event);
      e->Value = v ? *v : std::string();
      // Step prefixes the value of an END event with "\x01".
      e->End = tag.Has("END");
    } else if (n == "WAIT") {
      int32_t v;
      // An unparsable VALUE repeats the current wait, so /WAIT still pops one level.
      wait.Push(attrInt("VALUE", v) ? v : wait.Top());
    } else if (n == "/WAIT") {
      wait.Pop();
    } else if (n == "VAR" || n == "HISTCHAR") {
      // Var and HistChar keep their text plus the style, wait and link that ExpandVars gives the
      // characters it inserts after them.
      const std::string* v = tag.Get(n == "VAR" ? "NAME" : "VALUE");
      TWdOpe* e = ope(n == "VAR" ? TWdKind::Var : TWdKind::HistChar);
      e->Value = v ? *v : std::string();
      e->Decor = decor_.Acquire(current());
      e->Wait = wait.Top();
      e->WaitFromDelay = wait.Items.empty();
      e->Link = link;
    } else if (n == "IMG") {
      auto g = std::make_unique<TWdImg>();
      const std::string* src = tag.Get("SRC");
      g->FileName = src ? *src : std::string();
      const std::string* a = tag.Get("ALIGN");
      const std::string u = a ? Upper(*a) : "";
      // CENTER gives 3 (centred on the row base), TOP gives 4 (top of the row) and anything else 5
      // (standing on the base line).
      g->VAlign = u == "CENTER" ? 3 : u == "TOP" ? 4 : 5;
      g->NoBreak = nobr;
      g->Ruby = ruby;
      g->Link = link;
      g->Wait = wait.Top();
      g->WaitFromDelay = wait.Items.empty();
      MeasureGlyph(*g);
      glyphs_.push_back(std::move(g));
    }
    // any other tag is ignored
  }
}

void TTpWord::MeasureGlyph(TWdGlyph& g) const {
  // A character is a square of the font size. Italic adds a fifth to the width, ruby adds half the
  // size (at least 1) to the height, and border and shadow add 2*b+d to both; e.g. size 20,
  // italic, border 1, shadow 2 gives 28 by 24.
  if (g.Kind == TWdKind::Char || g.Kind == TWdKind::VarChar) {
    const auto& c = static_cast<const TWdChar&>(g);
    const int32_t s = SizeOf(c.Decor);
    int32_t w = s, h = s;
    if (c.Decor && (c.Decor->Style & 2)) w += s / 5;
    if (c.Decor && !c.Decor->Ruby.empty()) h += std::max(1, s / 2);
    const int32_t b = BorderOf(c.Decor), d = ShadowOf(c.Decor);
    g.Width = w + 2 * b + d;
    g.Height = h + 2 * b + d;
  } else if (g.Kind == TWdKind::Img) {
    auto& im = static_cast<TWdImg&>(g);
    // An image is loaded once, through LoadImage. Without a loader or image it has size 0 and so
    // counts as a zero-size glyph in layout.
    if (!im.Image && LoadImage && !im.FileName.empty()) im.Image = LoadImage(im.FileName);
    g.Width = im.Image ? im.Image->Width() : 0;
    g.Height = im.Image ? im.Image->Height() : 0;
  } else if (g.Kind != TWdKind::Space) {
    g.Width = g.Height = 0;
  }
}

// Returns the index of the n-th countable glyph (0-based), or glyphs_.size() when there are fewer.
int32_t TTpWord::GlyphIndexOfCount(int32_t n) const {
  int32_t count = 0;
  for (size_t i = 0; i < glyphs_.size(); ++i) {
    if (!glyphs_[i]->Countable()) continue;
    if (count == n) return int32_t(i);
    ++count;
  }
  return int32_t(glyphs_.size());
}

// Counts the countable glyphs before index; an index past the end counts all of them.
int32_t TTpWord::CountBeforeGlyph(int32_t index) const {
  int32_t count = 0;
  for (int32_t i = 0; i < index && i < int32_t(glyphs_.size()); ++i)
    if (glyphs_[size_t(i)]->Countable()) ++count;
  return count;
}

// Clones src glyphs first..last (a negative or too large last means to the end) onto this list.
// Decorations are re-acquired here so no pointer into src's list survives, and Row is cleared
// because rows belong to src's layout.
void TTpWord::CopyGlyphs(const TTpWord& src, int32_t first, int32_t last) {
  const int32_t n = src.GlyphCount();
  if (last < 0 || last >= n) last = n - 1;
  for (int32_t i = std::max(0, first); i <= last; ++i) {
    auto g = src.Glyph(i)->Clone();
    g->Row = nullptr;
    if (auto* c = dynamic_cast<TWdChar*>(g.get())) c->Decor = c->Decor ? decor_.Acquire(*c->Decor) : nullptr;
    if (auto* o = dynamic_cast<TWdOpe*>(g.get())) o->Decor = o->Decor ? decor_.Acquire(*o->Decor) : nullptr;
    MeasureGlyph(*g);
    glyphs_.push_back(std::move(g));
  }
}

void TTpWord::Insert(size_t at, std::unique_ptr<TWdGlyph> g) {
  // at may equal the size, which appends.
  glyphs_.insert(glyphs_.begin() + long(at), std::move(g));
}

// --- expressions ---------------------------------------------------------------------------

void TTpWord::ExpandVars(int32_t first, int32_t last, bool history) {
  // Collapsing first keeps a repeat call from doubling the inserted characters.
  CollapseVars(first, last);
  int32_t n = GlyphCount();
  if (last < 0 || last >= n) last = n - 1;
  for (int32_t i = std::max(0, first); i <= last && i < GlyphCount(); ++i) {
    auto* v = dynamic_cast<TWdOpe*>(Glyph(i));
    if (!v || !(v->Kind == TWdKind::Var || (history && v->Kind == TWdKind::HistChar))) continue;
    std::string value;
    bool found = false;
    // Recorded values first ("expression=value"; the expression itself may hold "="). An
    // expression known only compiled has no text to look up.
    const std::string key = v->Value + "=";
    for (const std::string& line : ValueList)
      if (v->HasText() && line.compare(0, key.size(), key) == 0) {
        // "\x01" is how RecordValues stores a line break, so it is turned back into CR here.
        value = line.substr(key.size());
        for (char& c : value)
          if (c == '\x01') c = '\r';
        found = true;
        break;
      }
    if (!found) {
      bool ok = false;
      // With no evaluator set, or on failure, the value is empty and nothing is inserted.
      if (v->Compiled) ok = EvaluateCompiled && EvaluateCompiled(*v->Compiled, value);
      else ok = Evaluate && Evaluate(v->Value, value);
      if (!ok) value.clear();  // errors give nothing
    }
    size_t at = size_t(i) + 1;
    for (size_t k = 0; k < value.size();) {
      const size_t len = CharLen(value, k);
      const uint8_t b = uint8_t(value[k]);
      // CR becomes a VarReturn, and other single bytes below 32 are dropped; e.g. "ab\rc" inserts
      // a, b, VarReturn, c.
      if (b == '\r') {
        Insert(at++, std::make_unique<TWdOpe>(TWdKind::VarReturn));
      } else if (b >= 32 || len == 2) {
        auto c = std::make_unique<TWdChar>(TWdKind::VarChar);
        c->Code = len == 2 ? uint16_t(b << 8 | uint8_t(value[k + 1])) : b;
        // Each inserted character takes its own reference, which CollapseVars releases.
        c->Decor = v->Decor ? decor_.Acquire(*v->Decor) : nullptr;
        c->Wait = v->Wait;
        c->WaitFromDelay = v->WaitFromDelay;
        c->Link = v->Link;
        MeasureGlyph(*c);
        Insert(at++, std::move(c));
      }
      k += len;
    }
    v->Expanded = true;
    // i and last move past the inserted glyphs, so they are not reread and the range still ends at
    // the same glyph; e.g. a Var at 5 with three characters adds 3, and the next i is 9.
    const int32_t added = int32_t(at - size_t(i) - 1);
    last += added;
    i += added;
  }
}

// Removes inserted VarChar and VarReturn glyphs, releasing character decorations, and marks the
// remaining controls unexpanded. last shrinks with each erase, so the range keeps covering the
// same glyphs.
void TTpWord::CollapseVars(int32_t first, int32_t last) {
  int32_t n = GlyphCount();
  if (last < 0 || last >= n) last = n - 1;
  for (int32_t i = std::max(0, first); i <= last && i < GlyphCount();) {
    TWdGlyph* g = Glyph(i);
    if (g->Kind == TWdKind::VarChar || g->Kind == TWdKind::VarReturn) {
      if (auto* c = dynamic_cast<TWdChar*>(g)) decor_.Release(c->Decor);
      glyphs_.erase(glyphs_.begin() + i);
      --last;
      continue;
    }
    if (auto* o = dynamic_cast<TWdOpe*>(g)) o->Expanded = false;
    ++i;
  }
}

// Stores current values as "expression=value" lines and replaces an existing line for the same
// expression. CR is saved as "\x01" so each value stays one line.
void TTpWord::RecordValues() {
  for (auto& gp : glyphs_) {
    auto* v = dynamic_cast<TWdOpe*>(gp.get());
    if (!v || (v->Kind != TWdKind::Var && v->Kind != TWdKind::HistChar)) continue;
    std::string value;
    // Expressions known only compiled, and failed evaluations, are not recorded.
    if (!v->HasText() || !Evaluate || !Evaluate(v->Value, value)) continue;
    std::string line = v->Value + "=";
    for (char c : value) {
      if (c == '\n') continue;  // would break the line structure; dropped on expansion anyway
      line += c == '\r' ? '\x01' : c;
    }
    const std::string key = v->Value + "=";
    auto it = std::find_if(ValueList.begin(), ValueList.end(),
                           [&](const std::string& l) { return l.compare(0, key.size(), key) == 0; });
    if (it != ValueList.end()) *it = line;
    else ValueList.push_back(line);
  }
}

// --- kinsoku and layout ----------------------------------------------------------------------

namespace {
// Only an ASCII space counts, not a double-byte one.
bool IsSpace(const TWdGlyph* g) {
  return (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) && static_cast<const TWdChar*>(g)->Code == 32;
}
uint16_t CodeOf(const TWdGlyph* g) {
  return g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar ? static_cast<const TWdChar*>(g)->Code : 0;
}
bool IsReturn(const TWdGlyph* g) { return g->Kind == TWdKind::Return || g->Kind == TWdKind::VarReturn; }
// May not begin a line: 。、｣」』)）､｡!?！？】
bool NoBegin(uint16_t c) {
  static const uint16_t set[] = {0x8142, 0x8141, 0xA3, 0x8176, 0x8178, 0x29, 0x816A,
                                 0xA4,   0xA1,   0x21, 0x3F,   0x8149, 0x8148, 0x817A};
  // Code 0, which CodeOf gives every non-character, never matches.
  return c && std::find(std::begin(set), std::end(set), c) != std::end(set);
}
// May not end a line: ｢「『（([<【
bool NoEnd(uint16_t c) {
  static const uint16_t set[] = {0xA2, 0x8175, 0x8177, 0x8169, 0x28, 0x5B, 0x3C, 0x8179};
  return c && std::find(std::begin(set), std::end(set), c) != std::end(set);
}
uint8_t NoBreakOf(const TWdGlyph* g) {
  if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
    auto* d = static_cast<const TWdChar*>(g)->Decor;
    return d ? d->NoBreak : 0;
  }
  if (g->Kind == TWdKind::Img) return static_cast<const TWdImg*>(g)->NoBreak;
  return 0;
}
// Returns null for controls, so they never join a ruby group.
const std::string* RubyOf(const TWdGlyph* g) {
  if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
    auto* d = static_cast<const TWdChar*>(g)->Decor;
    return d ? &d->Ruby : nullptr;
  }
  if (g->Kind == TWdKind::Img) return &static_cast<const TWdImg*>(g)->Ruby;
  return nullptr;
}
}  // namespace

// Tells whether a line may not break between p and c. It may not when both are NOBR, share a
// non-empty ruby, or are both single-byte codes 33..255, which keeps such words whole. It also may
// not when c is a space after a non-space, so spaces hang at the line end, or when c may not begin
// a line.
bool TTpWord::BreakForbidden(const TWdGlyph* p, const TWdGlyph* c) const {
  if (NoBreakOf(p) && NoBreakOf(c)) return true;
  const std::string* rc = RubyOf(c);
  const std::string* rp = RubyOf(p);
  if (rc && rp && !rc->empty() && *rc == *rp) return true;
  const uint16_t pc = CodeOf(p), cc = CodeOf(c);
  if (pc >= 33 && pc <= 255 && cc >= 33 && cc <= 255) return true;
  if (IsSpace(c) && !IsSpace(p) && c->Kind != TWdKind::Img) return true;
  if (NoBegin(cc)) return true;
  return false;
}

// The end (exclusive) of the breakable unit starting at list[i].
size_t TTpWord::UnitEnd(const std::vector<TWdGlyph*>& list, size_t i) const {
  // Extends while neither side is a return, the next glyph has a size and BreakForbidden holds;
  // e.g. from a in "abc def" the unit is a, b, c and the space.
  size_t j = i + 1;
  auto extend = [&] {
    while (j < list.size() && !IsReturn(list[j - 1]) && !IsReturn(list[j]) && list[j]->Width + list[j]->Height > 0 &&
           BreakForbidden(list[j - 1], list[j]))
      ++j;
  };
  extend();
  // An opening bracket alone takes the next glyph (and what cannot be split from it) along.
  while (j == i + 1 && NoEnd(CodeOf(list[i])) && j < list.size() && !IsReturn(list[j]) &&
         list[j]->Width + list[j]->Height > 0) {
    const size_t start = j;
    ++j;
    extend();
    if (!NoEnd(CodeOf(list[start])) || j != start + 1) break;
    i = start;  // a run of opening brackets
  }
  return j;
}

void TTpWord::ArrangeRow(TWdRow& row) const {
  // base is the tallest glyph, leaving out images aligned 3 or 4. Centred images add equally above
  // and below, top images only below; e.g. base 20 with a centred image 30 high gives 5 above, 5
  // below and a row height of 30.
  int32_t width = 0, base = 0;
  for (auto* g : row.Glyphs) {
    width += g->Width;
    if (!(g->Kind == TWdKind::Img && static_cast<TWdImg*>(g)->VAlign != 5)) base = std::max(base, g->Height);
  }
  int32_t above = 0, below = 0;
  for (auto* g : row.Glyphs) {
    if (g->Kind != TWdKind::Img) continue;
    const int32_t h = g->Height, va = static_cast<TWdImg*>(g)->VAlign;
    if (va == 3) {
      const int32_t e = std::max(0, (h - base + 1) / 2);
      above = std::max(above, e), below = std::max(below, e);
    } else if (va == 4) {
      below = std::max(below, h - base);
    }
  }
  // A row holding nothing visible (an empty line) is one default character high.
  if (!row.HasSized()) base = std::clamp(S.FontSize, 1, kMaxFontSize);
  row.Width = width;
  row.Base = base, row.Above = above, row.Below = below;
  row.Height = above + base + below;
  int32_t x = row.LeftBound;
  // 2 right-aligns against RightBound and 3 centres; e.g. bounds 0..100 and width 40 start a
  // centred row at 30.
  if (row.Align == 2) x = row.RightBound - width;
  else if (row.Align == 3) x = row.LeftBound + (row.RightBound - row.LeftBound - width) / 2;
  row.X = 0;
  for (auto* g : row.Glyphs) {
    g->X = x;
    x += g->Width;
    const bool img = g->Kind == TWdKind::Img;
    const int32_t va = img ? static_cast<TWdImg*>(g)->VAlign : 5;
    // Zero-size glyphs sit at the top, centred images mid-base, top images at the top, and the
    // rest stand on the base line.
    if (g->Height == 0) g->Y = above;
    else if (img && va == 3) g->Y = above + (base - g->Height) / 2;
    else if (img && va == 4) g->Y = above;
    else g->Y = row.Height - below - g->Height;
  }
}

// Places glyphs first..last into new rows and pages appended to pages. S.Width <= 0 means the
// width is taken from the widest row and written back to S.Width.
void TTpWord::Layout(int32_t first, int32_t last, std::vector<std::unique_ptr<TWdPage>>& pages) {
  constexpr int64_t kMaxRowY = int64_t(1) << 30;
  const int32_t n = GlyphCount();
  if (last < 0 || last >= n) last = n - 1;
  first = std::max(0, first);
  std::vector<TWdGlyph*> list;
  for (int32_t i = first; i <= last; ++i) {
    // Every glyph is measured again so that changed decorations or images apply.
    MeasureGlyph(*glyphs_[size_t(i)]);
    list.push_back(glyphs_[size_t(i)].get());
  }
  const bool autoWidth = S.Width <= 0;
  int32_t widest = 0;
  TWdPage* page = nullptr;
  TWdRow* row = nullptr;
  int32_t y = 0, indent = 0;
  uint8_t align = 1;
  size_t rowFirst = 0;  // index in list of the row's first glyph
  const size_t pagesBefore = pages.size();
  // The page grows to the row's bottom, and y advances by the row height plus S.LineSpacing.
  auto closeRow = [&] {
    ArrangeRow(*row);
    widest = std::max(widest, row->Width);
    page->Height = std::max(page->Height, row->Y + row->Height);
    // The line spacing comes from a script or a save and may be any int32: rows stand at
    // most kMaxRowY from the page's top either way.
    y = int32_t(std::clamp<int64_t>(int64_t(y) + row->Height + S.LineSpacing, -kMaxRowY, kMaxRowY));
    row = nullptr;
  };
  auto newPage = [&](size_t index) {
    pages.push_back(std::make_unique<TWdPage>());
    page = pages.back().get();
    // FirstIndex is a glyphs_ index, not a position in list.
    page->FirstIndex = first + int32_t(index);
    y = 0;
  };
  auto openRow = [&](size_t index) {
    if (!page) newPage(index);
    page->Rows.push_back(std::make_unique<TWdRow>());
    row = page->Rows.back().get();
    row->Y = y;
    row->Align = align;
    row->LeftBound = 0;
    row->RightBound = autoWidth ? 0 : S.Width;
    rowFirst = index;
    // Indent space glyphs are owned by spaces_, not glyphs_, so they take no glyph index and are
    // not counted.
    if (indent > 0) {
      auto sp = std::make_unique<TWdOpe>(TWdKind::Space);
      sp->Width = indent;
      sp->Row = row;
      row->Glyphs.push_back(sp.get());
      spaces_.push_back(std::move(sp));
    }
  };
  auto add = [&](TWdGlyph* g) {
    g->Row = row;
    row->Glyphs.push_back(g);
  };
  size_t i = 0;
  // A row just moved to a new page starts it whatever its width: closing it there too (a
  // row of nothing but an indent as wide as the window) would move it again, page after
  // page, for ever.
  bool moved = false;
  while (i < list.size()) {
    TWdGlyph* g = list[i];
    if (!row) openRow(i);
    // Changes the alignment of rows opened later, and of the current row while it holds nothing
    // sized.
    if (g->Kind == TWdKind::Align) {
      align = static_cast<TWdOpe*>(g)->Align;
      if (!row->HasSized()) row->Align = align;
      add(g);
      ++i;
      continue;
    }
    // Indent sets the left indent of later rows to the width so far in this row; Undent resets it
    // to 0.
    if (g->Kind == TWdKind::Indent || g->Kind == TWdKind::Undent) {
      int32_t w = 0;
      for (auto* r : row->Glyphs) w += r->Width;
      indent = g->Kind == TWdKind::Indent ? w : 0;
      add(g);
      ++i;
      continue;
    }
    // A zero-size glyph is a unit of its own.
    size_t j = g->Width + g->Height > 0 ? UnitEnd(list, i) : i + 1;
    int32_t unitWidth = 0;
    for (size_t k = i; k < j; ++k) unitWidth += list[k]->Width;
    int32_t rowWidth = 0;
    for (auto* r : row->Glyphs) rowWidth += r->Width;
    // A unit that would overflow closes the row unless the row holds nothing sized, so a unit
    // wider than the window still gets a row.
    if (!moved && row->HasSized() && !autoWidth && row->RightBound - row->LeftBound < rowWidth + unitWidth) {
      closeRow();
      openRow(i);
    }
    bool restarted = false;
    for (size_t k = i; k < j; ++k) {
      add(list[k]);
      // This applies only with paging on, a fixed height and an earlier row on the page. A row
      // whose tallest glyph would cross S.Height is removed and replayed from rowFirst on a new
      // page.
      if (S.Paging && page->Rows.size() > 1 && S.Height > 0) {
        int32_t h = 0;
        for (auto* r : row->Glyphs) h = std::max(h, r->Height);
        if (row->Y + h > S.Height) {
          // The row moves to a new page.
          for (auto* r : row->Glyphs) r->Row = nullptr;
          page->Rows.pop_back();
          row = nullptr;
          newPage(rowFirst);
          i = rowFirst;
          restarted = true;
          moved = true;
          break;
        }
      }
    }
    if (restarted) continue;
    moved = false;
    i = j;
    if (IsReturn(g) && j == i) {
    }
    // A return is always a unit by itself, because it has no size and extend stops at returns. A
    // BR CLEAR also forces the next row onto a new page.
    TWdGlyph* lastAdded = list[j - 1];
    if (IsReturn(lastAdded)) {
      const bool clear = lastAdded->Kind == TWdKind::Return && static_cast<TWdOpe*>(lastAdded)->Clear;
      closeRow();
      if (clear) page = nullptr;
    }
  }
  if (row) closeRow();
  // Rows are arranged again against the widest row, so right and centre alignment use it.
  if (autoWidth) {
    S.Width = widest;
    for (size_t p = pagesBefore; p < pages.size(); ++p)
      for (auto& r : pages[p]->Rows) {
        r->RightBound = widest;
        ArrangeRow(*r);
      }
  }
  // Pages list their glyphs in text order; the last page ends at the last glyph.
  for (size_t p = pagesBefore; p < pages.size(); ++p) {
    TWdPage& pg = *pages[p];
    pg.Width = S.Width;
    for (auto& r : pg.Rows)
      for (auto* gl : r->Glyphs) pg.Glyphs.push_back(gl);
    // Each page ends just before the next one starts; e.g. a next page starting at 40 gives
    // LastIndex 39.
    pg.LastIndex = p + 1 < pages.size() ? pages[p + 1]->FirstIndex - 1 : last;
  }
}

// Appends from's rows to into, shifted down by dy, and merges the index range, height and width.
// It then empties from and resets its reveal position. Rows move as unique_ptrs, so glyphs' Row
// pointers stay valid. Returns the bottom of the last moved row, or dy when from has no rows.
int32_t TTpWord::MoveRows(TWdPage& from, TWdPage& into, int32_t dy) {
  int32_t bottom = dy;
  if (from.Rows.empty()) return bottom;
  if (into.Rows.empty()) {
    into.FirstIndex = from.FirstIndex;
    into.LastIndex = from.LastIndex;
  } else {
    into.FirstIndex = std::min(into.FirstIndex, from.FirstIndex);
    into.LastIndex = std::max(into.LastIndex, from.LastIndex);
  }
  for (auto& r : from.Rows) {
    r->Y += dy;
    bottom = r->Y + r->Height;
    into.Height = std::max(into.Height, bottom);
    into.Rows.push_back(std::move(r));
  }
  into.Width = std::max(into.Width, from.Width);
  into.Glyphs.insert(into.Glyphs.end(), from.Glyphs.begin(), from.Glyphs.end());
  from.Rows.clear();
  from.Glyphs.clear();
  from.Fading.clear();
  from.Next = 0;
  from.Height = 0;
  return bottom;
}

// --- reveal ------------------------------------------------------------------------------

namespace {
// Page positions stay far inside int32 whatever a layout or a save holds; boxes are made in
// 64 bits and clamped.
constexpr int64_t kBoxLimit = int64_t(1) << 30;
int32_t BoxCoord(int64_t v) { return int32_t(std::clamp<int64_t>(v, -kBoxLimit, kBoxLimit)); }
}  // namespace

// The box a glyph's drawing may cover: its cell widened by InkMargin for its size, and for a
// character carrying ruby also by the reach of the ruby over the group.
TRect TTpWord::InkBox(const TWdRow& row, size_t gi) const {
  const TWdGlyph* g = row.Glyphs[gi];
  const TDecorate* d = nullptr;
  int32_t size = S.FontSize;
  if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
    d = static_cast<const TWdChar*>(g)->Decor;
    size = SizeOf(d);
  }
  const int64_t m = InkMargin(std::clamp(size, 1, kMaxFontSize));
  const int64_t x = int64_t(row.X) + g->X, y = int64_t(row.Y) + g->Y;
  int64_t left = x - m, right = x + g->Width + m;
  if (d && !d->Ruby.empty() && !(gi > 0 && RubyOfGroupStart(row, gi))) {
    // The ruby of the group is drawn with its first glyph, across the whole group.
    int64_t gw = 0;
    // The group is the following characters with the same ruby text; gw is their total width.
    for (size_t k = gi; k < row.Glyphs.size(); ++k) {
      const TWdGlyph* o = row.Glyphs[k];
      if ((o->Kind != TWdKind::Char && o->Kind != TWdKind::VarChar) || !static_cast<const TWdChar*>(o)->Decor ||
          static_cast<const TWdChar*>(o)->Decor->Ruby != d->Ruby)
        break;
      gw += o->Width;
    }
    // Ruby is drawn at half the font size, at least 1.
    const int32_t rs = std::max(1, size / 2);
    const int64_t reach = int64_t(rs) + 2 * BorderOf(d) + ShadowOf(d) + InkMargin(rs);
    left = std::min(left, x - reach);
    right = std::max(right, x + gw + reach);
  }
  return TRect{BoxCoord(left), BoxCoord(y - m), BoxCoord(right), BoxCoord(y + g->Height + m)};
}

void TTpWord::MarkChanged(TWdPage& page, const TWdGlyph* g) const {
  // Unplaced and zero-size glyphs add no rectangle.
  if (!g->Row || g->Width + g->Height <= 0) return;
  const TWdRow& row = *g->Row;
  const auto it = std::find(row.Glyphs.begin(), row.Glyphs.end(), g);
  if (it == row.Glyphs.end()) return;
  TRect r = InkBox(row, size_t(it - row.Glyphs.begin()));
  // Across the row's height and the row's reach (the ink margin of its tallest glyph at
  // least), so neighbours in one row (the usual reveal) grow one rectangle.
  const int64_t reach = RowReach(row);
  r.Top = BoxCoord(int64_t(row.Y) - reach);
  r.Bottom = BoxCoord(int64_t(row.Y) + row.Height + reach);
  if (!page.Changed.empty()) {
    TRect& last = page.Changed.back();
    // A rectangle merges only with the last one, when they share the vertical span and overlap or
    // touch; e.g. 10..30 and 30..50 become 10..50.
    if (last.Top == r.Top && last.Bottom == r.Bottom && r.Left <= last.Right && r.Right >= last.Left) {
      last.Left = std::min(last.Left, r.Left);
      last.Right = std::max(last.Right, r.Right);
      return;
    }
  }
  page.Changed.push_back(r);
}

void TTpWord::MarkAllChanged(TWdPage& page) const {
  // Earlier rectangles are discarded first, since the whole page is covered again.
  page.Changed.clear();
  for (auto& row : page.Rows)
    for (const TWdGlyph* g : row->Glyphs) MarkChanged(page, g);
}

// Hands over the page's rectangles and empties its list. x is shifted by OriginX, and y by OriginY
// minus the scroll.
std::vector<TRect> TTpWord::TakeChanged(TWdPage& page) {
  std::vector<TRect> out;
  out.swap(page.Changed);
  // The origin and the scroll come from scripts and saves: any int32, so the sums are
  // held to the coordinate range.
  const auto moved = [](int32_t v, int64_t d) { return int32_t(std::clamp<int64_t>(v + d, INT32_MIN, INT32_MAX)); };
  const int64_t dy = int64_t(S.OriginY) - page.ScrollOffset;
  for (TRect& r : out) r = TRect{moved(r.Left, S.OriginX), moved(r.Top, dy), moved(r.Right, S.OriginX), moved(r.Bottom, dy)};
  return out;
}

void TTpWord::SetCharDelay(int32_t ms) {
  // A negative delay becomes 0. Only glyphs whose wait came from the default follow the change.
  DefaultWait = std::max(0, ms);
  for (auto& g : glyphs_) {
    if (auto* r = dynamic_cast<TWdReal*>(g.get()); r && r->WaitFromDelay) r->Wait = DefaultWait;
    if (auto* o = dynamic_cast<TWdOpe*>(g.get()); o && o->WaitFromDelay) o->Wait = DefaultWait;
  }
}

// The caret after the glyph just revealed: after a sized glyph, at its top right and as high
// as it; after a line break, at the next glyph of the page; after other control glyphs, at
// their place, as high as the row's base.
void TTpWord::MoveCaret(TWdPage& page, size_t revealed) {
  // revealed must be a valid index into page.Glyphs.
  const TWdGlyph* g = page.Glyphs[revealed];
  if (!g->Row) return;
  if (IsReturn(g)) {
    if (revealed + 1 >= page.Glyphs.size() || !page.Glyphs[revealed + 1]->Row) return;
    const TWdGlyph* n = page.Glyphs[revealed + 1];
    page.CaretX = n->Row->X + n->X;
    page.CaretY = n->Row->Y + n->Y;
    page.CaretHeight = n->Height > 0 ? n->Height : n->Row->Base;
  } else {
    page.CaretX = g->Row->X + g->X + g->Width;
    page.CaretY = g->Row->Y + g->Y;
    page.CaretHeight = g->Height > 0 ? g->Height : g->Row->Base;
  }
  // The caret is mirrored into S.
  S.CaretX = page.CaretX;
  S.CaretY = page.CaretY;
}

// Advances the reveal by elapsed ms. Glyphs start fading while the budget allows, fades
// accumulate, events are delivered after fades end, and completion is reported once. Returns the
// text of the glyphs started in this call.
std::string TTpWord::Step(TWdPage& page, int32_t elapsed) {
  std::string text, reached;
  elapsed = std::max(0, elapsed);
  if (!S.Paused && page.PendingEvents.empty() && page.Next < page.Glyphs.size()) {
    // The first call reveals without spending elapsed, so the first glyph shows at once.
    if (!page.Started) {
      page.Started = true;
      page.Budget = 0;
      page.FadeAcc = 0;
    } else {
      page.Budget -= elapsed;
    }
    while (page.Budget <= 0 && page.Next < page.Glyphs.size()) {
      TWdGlyph* g = page.Glyphs[page.Next];
      // Reveal stops at a row below the visible height until the scroll moves.
      if (g->Row && S.Height > 0 && g->Row->Y - page.ScrollOffset >= S.Height) break;  // the owner scrolls
      const size_t at = page.Next++;
      int32_t w = 0;
      if (g->IsReal()) {
        auto* r = static_cast<TWdReal*>(g);
        r->Alpha = 0;
        page.Fading.push_back(r);
        w = r->Wait;
      } else if (g->Kind == TWdKind::Var || g->Kind == TWdKind::HistChar) {
        w = static_cast<TWdOpe*>(g)->Wait;
      }
      // The budget grows by each glyph's wait scaled by S.Speed/256, while a negative wait counts
      // as its magnitude whatever the speed; e.g. 40 at speed 128 adds 20 and -40 adds 40. With
      // Speed below 0 nothing is added, so the rest shows in one call.
      if (S.Speed >= 0) page.Budget += w < 0 ? -int64_t(w) : int64_t(w) * S.Speed / 256;
      MoveCaret(page, at);
      if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
        const uint16_t c = static_cast<TWdChar*>(g)->Code;
        if (c >= 256) text += char(c >> 8);
        text += char(c);
      } else if (g->Kind == TWdKind::Img) {
        text += '*';
      } else if (g->Kind == TWdKind::Event && S.EventsOn) {
        auto* e = static_cast<TWdOpe*>(g);
        const std::string v = e->End ? "\x01" + e->Value : e->Value;
        if (!page.PendingEvents.empty()) page.PendingEvents += '\t';
        page.PendingEvents += v;
        if (!reached.empty()) reached += '\t';
        reached += v;
        const bool nextIsEvent =
            page.Next < page.Glyphs.size() && page.Glyphs[page.Next]->Kind == TWdKind::Event;
        // Reveal stops after an event unless the budget is spent and the next glyph is another
        // event. The pending events then block reveal until the fades end.
        if (page.Budget > 0 || !nextIsEvent) break;
      }
    }
  }
  if (!reached.empty() && Events) Events->OnPlaying(reached);
  // Fade-in.
  page.FadeAcc += int64_t(elapsed) * 256;
  if (!page.Fading.empty()) {
    // 256 alpha per FadeTime ms; e.g. FadeTime 100 and elapsed 30 give FadeAcc 7680, a step of 76
    // and a remainder of 80 kept for the next call. A FadeTime of 0 or less makes glyphs opaque at
    // once.
    const int64_t step = S.FadeTime > 0 ? page.FadeAcc / S.FadeTime : 255;
    if (S.FadeTime > 0) page.FadeAcc %= S.FadeTime;
    for (auto* r : page.Fading) {
      const int32_t a = int32_t(std::min<int64_t>(255, r->Alpha + step));
      if (a != r->Alpha) MarkChanged(page, r);
      r->Alpha = a;
    }
    // Fully opaque glyphs leave the fading list.
    page.Fading.erase(std::remove_if(page.Fading.begin(), page.Fading.end(), [](TWdReal* r) { return r->Alpha > 254; }),
                      page.Fading.end());
  } else {
    page.FadeAcc = 0;
  }
  // Events are notified one by one, split at tabs, only after every fade has ended.
  if (!page.PendingEvents.empty() && page.Fading.empty()) {
    const std::string all = std::move(page.PendingEvents);
    page.PendingEvents.clear();
    size_t s = 0;
    while (true) {
      const size_t e = all.find('\t', s);
      if (Events) Events->OnNotify(all.substr(s, e == std::string::npos ? std::string::npos : e - s));
      if (e == std::string::npos) break;
      s = e + 1;
    }
  }
  // OnComplete fires once until RestartReveal clears Completed.
  if (!page.Completed && IsDone(page)) {
    page.Completed = true;
    if (Events) Events->OnComplete();
  }
  return text;
}

bool TTpWord::IsDone(const TWdPage& page) const {
  return page.Next >= page.Glyphs.size() && page.Fading.empty() && page.PendingEvents.empty();
}

void TTpWord::RevealAll(TWdPage& page) {
  page.Started = true;
  for (auto* g : page.Glyphs)
    if (g->IsReal() && static_cast<TWdReal*>(g)->Alpha != 255) {
      static_cast<TWdReal*>(g)->Alpha = 255;
      MarkChanged(page, g);
    }
  // The caret moves to the last glyph only if something was still unrevealed.
  if (page.Next < page.Glyphs.size()) MoveCaret(page, page.Glyphs.size() - 1);
  page.Next = page.Glyphs.size();
  page.Fading.clear();
  page.Budget = 0;
}

// With first false, current fades finish at once and reveal goes on from Next. With first true,
// every glyph is hidden and the reveal rewinds.
void TTpWord::RestartReveal(TWdPage& page, bool first) {
  page.Started = false;
  page.Completed = false;
  page.Budget = page.FadeAcc = 0;
  if (!first) {
    for (TWdReal* r : page.Fading) {
      r->Alpha = 255;
      MarkChanged(page, r);
    }
    page.Fading.clear();
    return;
  }
  for (auto* g : page.Glyphs)
    if (g->IsReal() && static_cast<TWdReal*>(g)->Alpha != 0) {
      static_cast<TWdReal*>(g)->Alpha = 0;
      MarkChanged(page, g);
    }
  page.Next = 0;
  page.Fading.clear();
  page.PendingEvents.clear();
  page.FadingOut = false;
  page.CaretX = page.CaretY = 0;
  page.CaretHeight = page.Glyphs.empty() ? 0 : page.Glyphs[0]->Height;
  S.CaretX = S.CaretY = 0;
}

// Only fully opaque glyphs can be hit, and the first one in page order wins. Coordinates are
// converted from screen to page by undoing TakeChanged's shift.
TWdReal* TTpWord::HitTest(TWdPage& page, int32_t x, int32_t y) const {
  x -= S.OriginX;
  y -= S.OriginY - page.ScrollOffset;
  for (auto* g : page.Glyphs) {
    if (!g->IsReal() || !g->Row) continue;
    auto* r = static_cast<TWdReal*>(g);
    if (r->Alpha <= 254) continue;
    const int32_t gx = g->Row->X + g->X, gy = g->Row->Y + g->Y;
    if (x >= gx && x < gx + g->Width && y >= gy && y < gy + g->Height) return r;
  }
  return nullptr;
}

TWdReal* TTpWord::LinkAt(TWdPage& page, int32_t x, int32_t y) const {
  TWdReal* r = HitTest(page, x, y);
  return r && !r->Link.empty() ? r : nullptr;
}

// Hovers the contiguous run of glyphs around the hit that share its link, and clears hover
// elsewhere. Returns whether any glyph changed.
bool TTpWord::SetHover(TWdPage& page, int32_t x, int32_t y) {
  TWdReal* hit = HitTest(page, x, y);
  std::vector<bool> want(page.Glyphs.size(), false);
  if (hit && !hit->Link.empty()) {
    size_t at = 0;
    while (page.Glyphs[at] != hit) ++at;
    auto same = [&](size_t k) {
      return page.Glyphs[k]->IsReal() && static_cast<TWdReal*>(page.Glyphs[k])->Link == hit->Link;
    };
    for (size_t k = at; k < page.Glyphs.size() && same(k); ++k) want[k] = true;
    // k-- > 0 walks back from at - 1 down to 0 without unsigned wrap-around.
    for (size_t k = at; k-- > 0 && same(k);) want[k] = true;
  }
  bool changed = false;
  for (size_t k = 0; k < page.Glyphs.size(); ++k)
    if (page.Glyphs[k]->IsReal()) {
      auto* r = static_cast<TWdReal*>(page.Glyphs[k]);
      if (r->Hovered != want[k]) {
        r->Hovered = want[k], changed = true;
        MarkChanged(page, r);
      }
    }
  return changed;
}

// Each glyph fades from its current alpha, so partly revealed glyphs never brighten.
void TTpWord::StartFadeOut(TWdPage& page, int32_t ms) {
  page.FadingOut = true;
  page.FadeOutTime = std::max(0, ms);
  page.FadeOutElapsed = 0;
  for (auto* g : page.Glyphs)
    if (g->IsReal()) static_cast<TWdReal*>(g)->FadeFrom = static_cast<TWdReal*>(g)->Alpha;
}

// Fades linearly as FadeFrom*(T-t)/T; e.g. FadeFrom 255, T 200 and t 50 give 191. A T of 0 is done
// at once, which keeps the division away. Returns true when no fade-out is running.
bool TTpWord::StepFadeOut(TWdPage& page, int32_t elapsed) {
  if (!page.FadingOut) return true;
  page.FadeOutElapsed = int32_t(std::min<int64_t>(int64_t(page.FadeOutElapsed) + std::max(0, elapsed), INT32_MAX));
  const bool done = page.FadeOutElapsed >= page.FadeOutTime;
  for (auto* g : page.Glyphs)
    if (g->IsReal()) {
      auto* r = static_cast<TWdReal*>(g);
      const int32_t a =
          done ? 0 : int32_t(int64_t(r->FadeFrom) * (page.FadeOutTime - page.FadeOutElapsed) / page.FadeOutTime);
      if (a != r->Alpha) MarkChanged(page, r);
      r->Alpha = a;
    }
  return done;
}

// Uses the same byte form as Step, plus CR for each line break.
std::string TTpWord::PageText(const TWdPage& page) const {
  std::string s;
  for (auto* g : page.Glyphs) {
    if (g->Kind == TWdKind::Char || g->Kind == TWdKind::VarChar) {
      const uint16_t c = static_cast<const TWdChar*>(g)->Code;
      if (c >= 256) s += char(c >> 8);
      s += char(c);
    } else if (g->Kind == TWdKind::Img) {
      s += '*';
    } else if (IsReturn(g)) {
      s += '\r';
    }
  }
  return s;
}

}  // namespace kest
