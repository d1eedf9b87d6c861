/*
 * Writes a typesetter's glyph list back out as markup. TMarkupWriter walks the glyphs in order and
 * keeps the elements it has left open: a FONT stack, a DIV alignment stack, the B/I/U/S bits, NOBR
 * and RUBY, the link and the wait. For each glyph it closes and opens only what differs from the
 * glyph's own state, and Run closes whatever is still open at the end. CommonGlyphWait picks the
 * base wait that needs the fewest WAIT elements. MarkupToGlyphStream typesets markup afresh, and
 * MarkupGivesGlyphs compares that stream byte for byte with the original to check the round trip.
 */
#include "text/tpmarkup.h"

#include <cstdio>
#include <map>

#include "common/sjis.h"
#include "text/fontpixels.h"
#include "text/tpwords.h"

namespace kest {

namespace {

// What one FONT element sets: the seven style stacks.
struct TFontState {
  // -1 marks a colour or width as unset and 0 an unset size. The default state is the bottom of
  // the FONT stack, standing for no FONT element at all.
  TColorRef Color = -1, BorderColor = -1, ShadowColor = -1;
  int32_t Size = 0;
  std::string Face;
  int32_t Border = -1, Shadow = -1;
  bool operator==(const TFontState&) const = default;
};

TFontState FontOf(const TDecorate* d) {
  TFontState f;
  // A glyph without decoration carries the default state, so every FONT element is closed for it.
  if (!d) return f;
  f.Color = d->Color;
  f.BorderColor = d->BorderColor;
  f.ShadowColor = d->ShadowColor;
  f.Size = d->Size;
  f.Face = d->FontName;
  f.Border = d->BorderWidth;
  f.Shadow = d->ShadowWidth;
  return f;
}

// A colour a FONT element can write: #RRGGBB, nothing in the top byte.
bool Writable(TColorRef c) { return c >= 0 && (uint32_t(c) >> 24) == 0; }
bool WritableWidth(int32_t w) { return w >= 0 && w <= kMaxBorderWidth; }

std::string ColourText(TColorRef c) {
  const uint32_t v = uint32_t(c);
  char b[8];
  // The low byte is written first as RR; for example, the value 0x0000FF is written as "#FF0000".
  std::snprintf(b, sizeof b, "#%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
  return b;
}

// An attribute value in quotes that the tag reader gives back unchanged.
std::string Quoted(const std::string& v) {
  // Single quotes are used only when the value itself holds a double quote.
  const char q = v.find('"') == std::string::npos ? '"' : '\'';
  return q + v + q;
}

class TMarkupWriter {
 public:
  TMarkupWriter(const TTpWord& w, int32_t baseWait) : w_(w), baseWait_(baseWait), wait_(baseWait) {}

  std::string Run() {
    fonts_.push_back(TFontState{});
    aligns_.push_back(1);
    for (int32_t i = 0; i < w_.GlyphCount(); ++i) Glyph(*w_.Glyph(i));
    // Everything still open is closed, so that the text reads as a whole.
    SetWait(baseWait_);
    SetLink("");
    SetNobrRuby(0, "");
    SetStyle(0);
    while (fonts_.size() > 1) Close("</FONT>"), fonts_.pop_back();
    return out_;
  }

 private:
  void Close(const char* tag) { out_ += tag; }

  void SetFont(const TFontState& t) {
    if (fonts_.back() == t) return;
    // When the state wanted is the one just below the top, closing one element is enough.
    if (fonts_.size() >= 2 && fonts_[fonts_.size() - 2] == t) {
      out_ += "</FONT>";
      fonts_.pop_back();
      return;
    }
    // Pop while the state on top cannot reach the one wanted (an unset value comes back only
    // by closing the element that set it).
    auto reaches = [&](const TFontState& f) {
      // A field is reachable if it already matches, or if the FONT tag can write the value wanted.
      // For example, a set colour over an unset wanted colour is not reachable, so that element is
      // closed. The face is not checked because any name can be written.
      return (f.Color == t.Color || Writable(t.Color)) && (f.BorderColor == t.BorderColor || Writable(t.BorderColor)) &&
             (f.ShadowColor == t.ShadowColor || Writable(t.ShadowColor)) &&
             (f.Size == t.Size || (t.Size >= 0 && t.Size <= kMaxFontSize)) && (f.Border == t.Border || WritableWidth(t.Border)) &&
             (f.Shadow == t.Shadow || WritableWidth(t.Shadow));
    };
    while (fonts_.size() > 1 && !reaches(fonts_.back())) {
      out_ += "</FONT>";
      fonts_.pop_back();
    }
    // After the pops the top may already equal the state wanted; otherwise one FONT element writes
    // only the attributes that differ from the top.
    const TFontState& f = fonts_.back();
    if (f == t) return;
    std::string tag = "<FONT";
    if (t.Size != f.Size) tag += " SIZE=" + std::to_string(t.Size);
    if (t.Color != f.Color) tag += " COLOR=" + ColourText(t.Color);
    if (t.BorderColor != f.BorderColor) tag += " BCOLOR=" + ColourText(t.BorderColor);
    if (t.ShadowColor != f.ShadowColor) tag += " SCOLOR=" + ColourText(t.ShadowColor);
    if (t.Face != f.Face) tag += " NAME=" + Quoted(t.Face);
    if (t.Border != f.Border) tag += " BORDER=" + std::to_string(t.Border);
    if (t.Shadow != f.Shadow) tag += " SHADOW=" + std::to_string(t.Shadow);
    out_ += tag + ">";
    fonts_.push_back(t);
  }

  void SetStyle(uint8_t s) {
    static const struct {
      uint8_t bit;
      const char* on;
      const char* off;
    } kBits[] = {{1, "<B>", "</B>"}, {2, "<I>", "</I>"}, {4, "<U>", "</U>"}, {8, "<S>", "</S>"}};
    // All the bits being turned off are closed before any new ones are opened, each in the order
    // B, I, U, S.
    for (const auto& b : kBits)
      if ((style_ & b.bit) && !(s & b.bit)) out_ += b.off;
    for (const auto& b : kBits)
      if (!(style_ & b.bit) && (s & b.bit)) out_ += b.on;
    style_ = s;
  }

  void SetNobrRuby(uint8_t nobr, const std::string& ruby) {
    // An old RUBY is closed before NOBR changes, and a new one is opened after, so RUBY sits
    // inside NOBR.
    if (ruby != ruby_ && !ruby_.empty()) out_ += "</RUBY>";
    if (nobr != nobr_) out_ += nobr ? "<NOBR>" : "</NOBR>";
    if (ruby != ruby_ && !ruby.empty()) out_ += "<RUBY VALUE=" + Quoted(ruby) + ">";
    nobr_ = nobr;
    ruby_ = ruby;
  }

  void SetLink(const std::string& link) {
    if (link == link_) return;
    if (!link_.empty()) out_ += "</A>";
    if (!link.empty()) out_ += "<A HREF=" + Quoted(link) + ">";
    link_ = link;
  }

  void SetWait(int32_t wait) {
    if (wait == wait_) return;
    // A WAIT element is open only while the wait differs from the base. Changing from one non-base
    // wait to another closes the first and opens the second.
    if (wait_ != baseWait_) out_ += "</WAIT>";
    if (wait != baseWait_) out_ += "<WAIT VALUE=" + std::to_string(wait) + ">";
    wait_ = wait;
  }

  // The state a character or an expression carries.
  void Carry(const TDecorate* d, const std::string& link, int32_t wait) {
    // The link is set first, then the wait, NOBR and RUBY, the style and the font.
    SetLink(link);
    SetWait(wait);
    SetNobrRuby(d ? d->NoBreak : 0, d ? d->Ruby : std::string());
    SetStyle(d ? d->Style : 0);
    SetFont(FontOf(d));
  }

  void Char(uint16_t code) {
    // Each double quote toggles the quoted run, and the quote character itself is written out.
    if (code == '"') quoted_ = !quoted_;
    if (code == ' ') {
      ++spaces_;
      return;
    }
    Spaces();
    // A double-byte code is written as its lead byte, then its trail byte.
    if (code > 0xFF) {
      out_ += char(code >> 8);
      out_ += char(code & 0xFF);
      return;
    }
    // Outside a quoted run, '<' and '\' get a backslash so that the tag reader takes them as text.
    if (!quoted_ && code != '"' && (code == '<' || code == '\\')) out_ += '\\';
    out_ += char(code);
  }

  // Spaces fold to one outside a pre-formatted run, and inside a quoted run are kept.
  void Spaces() {
    // For example, three spaces outside quotes become "<PRE>   </PRE>".
    if (spaces_ == 1 || (spaces_ > 1 && quoted_)) out_.append(size_t(spaces_), ' ');
    else if (spaces_ > 1) out_ += "<PRE>" + std::string(size_t(spaces_), ' ') + "</PRE>";
    spaces_ = 0;
  }

  void Glyph(const TWdGlyph& g) {
    // Any glyph other than a character first writes out the spaces counted before it, under the
    // state that is still open.
    if (g.Kind != TWdKind::Char) Spaces();
    switch (g.Kind) {
      case TWdKind::Char: {
        const auto& c = static_cast<const TWdChar&>(g);
        if (c.Code != ' ' || spaces_ == 0) {
          // A run of spaces takes the state of its first space.
          if (spaces_) Spaces();
          Carry(c.Decor, c.Link, c.Wait);
        }
        Char(c.Code);
        break;
      }
      case TWdKind::Img: {
        const auto& m = static_cast<const TWdImg&>(g);
        SetLink(m.Link);
        SetWait(m.Wait);
        SetNobrRuby(m.NoBreak, m.Ruby);
        out_ += "<IMG SRC=" + Quoted(m.FileName);
        // Only VAlign 3 and 4 write an ALIGN attribute; any other value writes none.
        if (m.VAlign == 3) out_ += " ALIGN=CENTER";
        else if (m.VAlign == 4) out_ += " ALIGN=TOP";
        out_ += ">";
        break;
      }
      case TWdKind::Align: {
        const uint8_t a = static_cast<const TWdOpe&>(g).Align;
        // The bottom entry 1 stands for the base alignment. An alignment equal to the one below
        // the top closes the innermost DIV; any other value opens a new one, and values other than
        // 2 and 3 are written as LEFT.
        const uint8_t below = aligns_.size() >= 2 ? aligns_[aligns_.size() - 2] : 1;
        if (aligns_.size() >= 2 && a == below) {
          out_ += "</DIV>";
          aligns_.pop_back();
        } else {
          out_ += a == 2 ? "<DIV ALIGN=RIGHT>" : a == 3 ? "<DIV ALIGN=CENTER>" : "<DIV ALIGN=LEFT>";
          aligns_.push_back(a);
        }
        break;
      }
      case TWdKind::Return: out_ += static_cast<const TWdOpe&>(g).Clear ? "<CLEAR>" : "<BR>"; break;
      case TWdKind::Indent: out_ += "<INDENT>"; break;
      case TWdKind::Undent: out_ += "<UNDENT>"; break;
      case TWdKind::Event: {
        const auto& e = static_cast<const TWdOpe&>(g);
        out_ += "<EVENT VALUE=" + Quoted(e.Value) + (e.End ? " END>" : ">");
        break;
      }
      case TWdKind::Var:
      case TWdKind::HistChar: {
        const auto& e = static_cast<const TWdOpe&>(g);
        // Expressions carry their decoration, link and wait just as characters do.
        Carry(e.Decor, e.Link, e.Wait);
        out_ += g.Kind == TWdKind::Var ? "<VAR NAME=" : "<HISTCHAR VALUE=";
        out_ += Quoted(e.Value) + ">";
        break;
      }
      default: break;  // glyphs made by expanding or laying out are not part of the text
    }
  }

  const TTpWord& w_;
  const int32_t baseWait_;
  std::string out_;
  std::vector<TFontState> fonts_;
  std::vector<uint8_t> aligns_;
  uint8_t style_ = 0, nobr_ = 0;
  std::string ruby_, link_;
  int32_t wait_;
  int spaces_ = 0;
  bool quoted_ = false;
};

}  // namespace

int32_t CommonGlyphWait(const TTpWord& w) {
  std::map<int32_t, int32_t> counts;
  for (int32_t i = 0; i < w.GlyphCount(); ++i) {
    const TWdGlyph* g = w.Glyph(i);
    if (g->Kind == TWdKind::Char || g->Kind == TWdKind::Img) ++counts[static_cast<const TWdReal*>(g)->Wait];
    else if (g->Kind == TWdKind::Var || g->Kind == TWdKind::HistChar) ++counts[static_cast<const TWdOpe*>(g)->Wait];
  }
  int32_t best = 0, most = 0;
  // The map is iterated in ascending order and only a strictly larger count replaces best, so ties
  // go to the smallest wait. For example, counts {0: 3, 5: 3, 10: 1} give 0.
  for (const auto& [wait, n] : counts)
    if (n > most) best = wait, most = n;
  return best;
}

std::string GlyphsToMarkup(const TTpWord& w, int32_t baseWait) { return TMarkupWriter(w, baseWait).Run(); }

std::vector<uint8_t> MarkupToGlyphStream(const std::string& markup, int32_t baseWait) {
  TTpWord t;
  t.DefaultWait = baseWait;
  t.SetText(markup);
  return t.SaveGlyphs();
}

bool MarkupGivesGlyphs(const std::string& markup, int32_t baseWait, const TTpWord& w) {
  try {
    // The markup is typeset afresh and its saved glyph stream is compared byte for byte with w's.
    // Any EKest raised while typesetting counts as a mismatch.
    return MarkupToGlyphStream(markup, baseWait) == w.SaveGlyphs();
  } catch (const EKest&) {
    return false;
  }
}

}  // namespace kest
