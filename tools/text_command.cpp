// kesttool text: typesets a markup text the way message windows show it and writes the
// page as a PNG, for authors and translators checking line breaks and fonts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/sjis.h"
#include "gfx/piccodecs.h"
#include "text/fontpixels.h"
#include "text/tpwords.h"
#include "tools/kesttool.h"

namespace kest::tool {
namespace {

// Prints the message after the family's prefix on stderr and answers status 1 for every failure of
// render.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kesttool text: %s\n", message.c_str());
  return 1;
}

// "#RRGGBB" as a colour reference.
bool ParseColour(const std::string& s, TColorRef& c) {
  // The colour needs '#' and exactly six characters, and strtoul must use all of them as
  // hexadecimal, so "#12345G" fails. "#FF8000" gives red 255, green 128 and blue 0.
  if (s.size() != 7 || s[0] != '#') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str() + 1, &end, 16);
  if (*end) return false;
  c = MakeColorRef(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
  return true;
}

// Turns a page drawn on black into colours with coverage: the page is drawn again on
// white, and each pixel's coverage is what the two backgrounds leave of themselves
// (a = 1 - (white - black)), its colour the black result divided by it. Exact for any mix
// of glyph, border and shadow colours, so the PNG lays over any picture as the text would.
void Unblend(TTpWord& w, TWdPage& p, TDIBX& onBlack) {
  // The second drawing goes onto a white page of the same size, and its differences from the black
  // one give each pixel's coverage.
  TDIBX onWhite(onBlack.Width(), onBlack.Height(), 32);
  onWhite.Clear(onWhite.MapColor(MakeColorRef(255, 255, 255)));
  w.DrawTo(p, onWhite, onWhite.BoundsRect());
  TDIBSurface& img = onBlack.Image();
  TDIBSurface& mask = img.EnsureMask();
  const TDIBSurface& white = onWhite.Image();
  for (int32_t y = 0; y < img.Height(); ++y) {
    uint8_t* b = img.Row(y);
    const uint8_t* wh = white.Row(y);
    uint8_t* m = mask.Row(y);
    for (int32_t x = 0; x < img.Width(); ++x) {
      int a = 0;
      // Coverage is taken from the channel where the two backgrounds differ most. For 50% pure
      // red, black gives (128,0,0) and white gives (255,127,127), so a = 255 - 127 = 128.
      for (int c = 0; c < 3; ++c) a = std::max(a, 255 - (int(wh[4 * x + c]) - int(b[4 * x + c])));
      // Clamped to 0 ... 255, because a pixel that comes out darker on white than on black would
      // give a value above 255.
      a = std::clamp(a, 0, 255);
      m[x] = uint8_t(a);
      // The colour is divided by the coverage with rounding (+a/2) and capped at 255: 128 * 255 /
      // 128 restores red 255. A pixel with no coverage is set to black.
      for (int c = 0; c < 3; ++c) b[4 * x + c] = a ? uint8_t(std::min(255, (int(b[4 * x + c]) * 255 + a / 2) / a)) : 0;
    }
  }
}

int Render(const std::vector<std::string>& a) {
  std::vector<std::string> pos;
  // Defaults: a width of 600, a height of 0 (the page's own height, see below), size 24, quality
  // 3, and a margin of 8 on every side.
  int32_t width = 600, height = 0, size = 24, border = 0, shadow = 0, quality = 3, spacing = 4, page = 0, margin = 8;
  TColorRef colour = MakeColorRef(255, 255, 255), bg = MakeColorRef(32, 40, 64), bcolour = 0, scolour = 0;
  std::string face;
  bool utf8 = true, transparent = false;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& o = a[i];
    // A word that does not start with "--" is positional: first IN, then OUT.
    if (o.rfind("--", 0) != 0) {
      pos.push_back(o);
      continue;
    }
    if (o == "--cp932") {
      utf8 = false;
      continue;
    }
    if (o == "--transparent") {
      transparent = true;
      continue;
    }
    // Every option other than the two flags takes the next word as its value, and that word is
    // consumed here.
    if (i + 1 >= a.size()) return Fail(o + " needs a value");
    const std::string& v = a[++i];
    bool ok = true;
    if (o == "--width") ok = ParseIntArg(v, width);
    else if (o == "--height") ok = ParseIntArg(v, height);
    else if (o == "--size") ok = ParseIntArg(v, size);
    else if (o == "--border") ok = ParseIntArg(v, border);
    else if (o == "--shadow") ok = ParseIntArg(v, shadow);
    else if (o == "--quality") ok = ParseIntArg(v, quality);
    else if (o == "--spacing") ok = ParseIntArg(v, spacing);
    else if (o == "--page") ok = ParseIntArg(v, page);
    else if (o == "--color") ok = ParseColour(v, colour);
    else if (o == "--bg") ok = ParseColour(v, bg);
    else if (o == "--bcolor") ok = ParseColour(v, bcolour);
    else if (o == "--scolor") ok = ParseColour(v, scolour);
    else if (o == "--font") face = Utf8ToCp932(v);
    else return Fail("unknown option " + o);
    if (!ok) return Fail("bad value for " + o + ": " + v);
  }
  if (pos.size() != 2) return Fail("usage: kesttool text render IN.txt OUT.png [options]");
  if (width < 0 || width > 4096 || height < 0 || height > 4096) return Fail("width and height must be 0..4096");
  try {
    const std::vector<uint8_t> bytes = ReadWholeFile(pos[0]);
    std::string text(bytes.begin(), bytes.end());
    // The input is taken as UTF-8 unless --cp932 is given, and it is converted because the
    // typesetter's text is CP932.
    if (utf8) text = Utf8ToCp932(text);
    std::vector<std::string> lines;
    size_t s = 0;
    // Looping while s <= size keeps a last line that has no newline. A final newline yields one
    // empty line, which the next loop drops along with any other trailing blank lines: "a\nb\n"
    // gives "a", "b".
    while (s <= text.size()) {
      size_t e = text.find('\n', s);
      if (e == std::string::npos) e = text.size();
      std::string line = text.substr(s, e - s);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      s = e + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    TTpWord w;
    // Font size, quality and the border and shadow widths are clamped into range rather than
    // refused; width and height were already refused above when out of range.
    w.S.FontSize = std::clamp(size, 1, kMaxFontSize);
    if (!face.empty()) w.S.FontName = face;
    w.S.TextColor = colour;
    w.S.Width = width;
    w.S.Height = height;
    w.S.Quality = std::clamp(quality, 0, 3);
    w.S.LineSpacing = spacing;
    w.S.BorderWidth = std::clamp(border, 0, kMaxBorderWidth);
    w.S.ShadowWidth = std::clamp(shadow, 0, kMaxBorderWidth);
    w.S.BorderColor = bcolour;
    w.S.ShadowColor = scolour;
    w.S.OriginX = w.S.OriginY = margin;
    w.SetText(lines);
    std::vector<std::unique_ptr<TWdPage>> pages;
    w.Layout(0, -1, pages);
    // A text with no glyphs lays out to no pages at all.
    if (pages.empty()) return Fail("the text has no glyphs");
    // --page counts from 0, and the message gives the number of pages.
    if (page < 0 || size_t(page) >= pages.size()) return Fail("the text has " + std::to_string(pages.size()) + " pages");
    TWdPage& p = *pages[size_t(page)];
    w.RevealAll(p);
    // The picture is the text width plus a margin on both sides, so 600 + 2 * 8 = 616. With no
    // --height, the height comes from the page itself.
    const int32_t outW = std::max(1, w.S.Width + 2 * margin);
    const int32_t outH = std::max(1, (height > 0 ? height : p.Height) + 2 * margin);
    TDIBX out(outW, outH, 32);
    // Transparent output is drawn on black, the background Unblend expects.
    out.Clear(out.MapColor(transparent ? MakeColorRef(0, 0, 0) : bg));
    w.DrawTo(p, out, out.BoundsRect());
    if (transparent) Unblend(w, p, out);
    WriteWholeFile(pos[1], SavePng(out.Image()));
    std::printf("%zu page(s); page %d: %zu row(s), %d x %d\n", pages.size(), page, p.Rows.size(), outW, outH);
    return 0;
  } catch (const EKest& e) {
    // EKest messages are CP932 and are converted for stderr.
    return Fail(Cp932ToUtf8(e.Message()));
  }
}

int Run(const std::vector<std::string>& args) {
  // render is the only command of this family.
  if (args.empty() || args[0] != "render") return Fail("unknown command; see kesttool help");
  return Render(std::vector<std::string>(args.begin() + 1, args.end()));
}

const RegisterFamily kRegister({"text",
                                "kesttool text render IN.txt OUT.png [--width N] [--height N] [--size N] "
                                "[--font NAME] [--color #RRGGBB] [--bg #RRGGBB] [--border N] [--bcolor #RRGGBB] "
                                "[--shadow N] [--scolor #RRGGBB] [--quality 0..3] [--spacing N] [--page N] "
                                "[--transparent] [--cp932]",
                                Run});

}  // namespace
}  // namespace kest::tool
