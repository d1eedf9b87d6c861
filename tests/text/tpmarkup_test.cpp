// Glyphs back to markup: what a translator reads in place of a stored glyph stream, and
// whether typesetting it again gives the very glyphs.
#include <gtest/gtest.h>

#include "text/tpmarkup.h"
#include "text/tpwords.h"

namespace kest {
namespace {

// The glyphs of a markup typeset with a character wait.
struct Typeset {
  TTpWord w;
  Typeset(const std::string& markup, int32_t wait) {
    w.DefaultWait = wait;
    w.SetText(markup);
  }
};

TEST(TpMarkup, GivesBackTheGlyphsOfEveryElement) {
  const std::string a = "\x82\xA0", kan = "\x8A\xBF", ruby = "\x82\xA9\x82\xF1";
  // markup as written, and as it reads back from its glyphs ("" = the same)
  struct Case {
    std::string markup, shown;
  } cases[] = {
      {"plain text, one space", ""},
      {a + "<BR>" + a + "<CLEAR>" + a, ""},
      {"<b>bold</b> <I>it</I><U>u</U><S>s</S>", "<B>bold</B> <I>it</I><U>u</U><S>s</S>"},
      {"x<FONT SIZE=18 COLOR=#ffe0a0>big <font color=#102030>inner</font> back</FONT>y",
       "x<FONT SIZE=18 COLOR=#FFE0A0>big <FONT COLOR=#102030>inner</FONT> back</FONT>y"},
      {"<FONT BORDER=2 BCOLOR=#000000 SHADOW=1 SCOLOR=#FF0000 NAME='MS Mincho'>edge</FONT>",
       "<FONT BCOLOR=#000000 SCOLOR=#FF0000 NAME=\"MS Mincho\" BORDER=2 SHADOW=1>edge</FONT>"},
      {"<RUBY VALUE=\"" + ruby + "\">" + kan + "</RUBY>" + a, ""},
      {"<NOBR>keep together</NOBR> free", ""},
      {"<A HREF=\"go:1\">link</A> text", ""},
      {"<WAIT VALUE=200>slow</WAIT>fast", ""},
      // An alignment glyph back to the one below reads as a closing DIV.
      {"<DIV ALIGN=RIGHT>r</DIV><DIV ALIGN=CENTER>c<DIV ALIGN=LEFT>l</DIV></DIV>",
       "<DIV ALIGN=RIGHT>r</DIV><DIV ALIGN=CENTER>c</DIV>l<DIV ALIGN=CENTER></DIV>"},
      {"<INDENT>in<UNDENT><EVENT VALUE=\"e 1\"><EVENT VALUE=stop END>", "<INDENT>in<UNDENT><EVENT VALUE=\"e 1\"><EVENT VALUE=\"stop\" END>"},
      {"<VAR NAME=\"score * 2\"> and <HISTCHAR VALUE=name>", "<VAR NAME=\"score * 2\"> and <HISTCHAR VALUE=\"name\">"},
      {"<IMG SRC=\"icon.zar\" ALIGN=TOP><IMG SRC=x.zar>", "<IMG SRC=\"icon.zar\" ALIGN=TOP><IMG SRC=\"x.zar\">"},
      // Characters the markup gives a meaning: escaped; runs of spaces kept in PRE.
      {"a \\< b \\\\ c > d", ""},
      {"two<PRE>   </PRE>spaces", ""},
      {"a \"quoted <run>\" b", ""},
  };
  for (const Case& c : cases) {
    for (int32_t wait : {0, 50}) {
      Typeset t(c.markup, wait);
      const int32_t base = CommonGlyphWait(t.w);
      const std::string shown = GlyphsToMarkup(t.w, base);
      EXPECT_EQ(shown, c.shown.empty() ? c.markup : c.shown) << c.markup;
      EXPECT_TRUE(MarkupGivesGlyphs(shown, base, t.w)) << c.markup << " -> " << shown;
    }
  }
}

TEST(TpMarkup, TheCommonWaitNeedsNoWaitElements) {
  Typeset t("abc<WAIT VALUE=0>d</WAIT>", 30);
  EXPECT_EQ(CommonGlyphWait(t.w), 30);
  EXPECT_EQ(GlyphsToMarkup(t.w, 30), "abc<WAIT VALUE=0>d</WAIT>");
  // The same glyphs told with another character wait carry it in WAIT elements.
  EXPECT_EQ(GlyphsToMarkup(t.w, 50), "<WAIT VALUE=30>abc</WAIT><WAIT VALUE=0>d</WAIT>");
  EXPECT_TRUE(MarkupGivesGlyphs(GlyphsToMarkup(t.w, 50), 50, t.w));
}

TEST(TpMarkup, SaysWhenNoMarkupGivesTheGlyphs) {
  // A stored character no markup makes: a carriage return (text turns it into a space).
  TTpWord w;
  w.SetText("a b");
  static_cast<TWdChar*>(w.Glyph(1))->Code = '\r';
  const std::string shown = GlyphsToMarkup(w, 0);
  EXPECT_EQ(shown, "a\rb");
  EXPECT_FALSE(MarkupGivesGlyphs(shown, 0, w));
  EXPECT_TRUE(MarkupGivesGlyphs("a b", 0, Typeset("a b", 0).w));
}

}  // namespace
}  // namespace kest
