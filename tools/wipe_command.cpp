// kesttool wipe: the screen transitions drawn from two pictures, for authors choosing a
// transition and for the documentation's contact sheet: every kind at one moment in a
// labelled grid, or the frames of one kind side by side.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/piccodecs.h"
#include "gfx/wipes.h"
#include "tools/kesttool.h"

namespace kest::tool {
namespace {

// Prints the message after the "kesttool wipe:" prefix on standard error and answers 1, so each
// command can return its result directly as the exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "kesttool wipe: %s\n", message.c_str());
  return 1;
}

// A picture file (PNG or BMP) stretched to w x h at 32 bits.
bool LoadScaled(const std::string& path, int32_t w, int32_t h, TDIBX& out) {
  // A missing or empty file, a picture the decoder refuses, or one that decodes to nothing all
  // answer false before out is touched.
  const std::vector<uint8_t> bytes = ReadWholeFile(path);
  TDIBX pic(1, 1, 32);
  if (bytes.empty() || !pic.LoadFromBytes(bytes.data(), bytes.size(), 0) || pic.IsEmpty()) return false;
  // The picture is stretched over the whole target without keeping its proportions, so both
  // pictures of a transition match the tile size whatever their own sizes.
  out.SetSize(w, h, 32);
  out.ResetClip();
  out.StretchDraw(out.BoundsRect(), pic.BoundsRect(), pic, 255, false);
  return true;
}

// Digits of 3 x 5 dots, a row a nibble (bit 2 the left dot).
constexpr std::array<std::array<uint8_t, 5>, 10> kDigits{{{7, 5, 5, 5, 7},
                                                          {2, 6, 2, 2, 7},
                                                          {7, 1, 7, 4, 7},
                                                          {7, 1, 3, 1, 7},
                                                          {5, 5, 7, 1, 1},
                                                          {7, 4, 7, 1, 7},
                                                          {7, 4, 7, 5, 7},
                                                          {7, 1, 1, 2, 2},
                                                          {7, 5, 7, 5, 7},
                                                          {7, 5, 7, 1, 7}}};

// The number in white dots of `dot` pixels on a black box at (x, y).
void Label(TDIBX& s, int32_t x, int32_t y, int32_t number, int32_t dot) {
  // Each digit takes four dots across (three lit columns and a gap), and the box adds a one-dot
  // margin; with dot 2 the number 12 gets a box 2*4*2+2 = 18 pixels wide and 7*2 = 14 high.
  const std::string text = std::to_string(number);
  const int32_t w = int32_t(text.size()) * 4 * dot + dot, h = 7 * dot;
  s.FillRect(TRect{x, y, x + w, y + h}, s.MapColor(MakeColorRef(0, 0, 0)));
  const uint32_t white = s.MapColor(MakeColorRef(255, 255, 255));
  for (size_t i = 0; i < text.size(); ++i)
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 3; ++c)
        if (kDigits[size_t(text[i] - '0')][size_t(r)] & (4 >> c)) {
          const int32_t px = x + dot + (int32_t(i) * 4 + c) * dot, py = y + dot + r * dot;
          s.FillRect(TRect{px, py, px + dot, py + dot}, white);
        }
}

// Defaults: the middle of the course, 160 x 120 tiles, eight columns, six frames, forward, the
// kind's own parameters and no rule picture.
struct TOptions {
  std::vector<std::string> files;
  double at = 0.5;
  int32_t width = 160, height = 120, cols = 8, steps = 6;
  bool reverse = false;
  bool hasP0 = false, hasP1 = false;
  int32_t p0 = 0, p1 = 0;
  std::string rule;
};

// Splits at the first 'x'; both sides must parse and lie in 1..4096, so "160x120" passes while
// "0x120" or "160" fail.
bool ParseSize(const std::string& s, int32_t& w, int32_t& h) {
  const size_t x = s.find('x');
  return x != std::string::npos && ParseIntArg(s.substr(0, x), w) && ParseIntArg(s.substr(x + 1), h) && w > 0 &&
         h > 0 && w <= 4096 && h <= 4096;
}

// Options after the positional words; an error message, or "" when all were understood.
std::string ParseOptions(const std::vector<std::string>& a, size_t from, TOptions& o) {
  // Any word not starting with "--" is a file name, kept in order wherever it stands among the
  // options.
  for (size_t i = from; i < a.size(); ++i) {
    const std::string& w = a[i];
    if (w.rfind("--", 0) != 0) {
      o.files.push_back(w);
      continue;
    }
    if (w == "--reverse") {
      o.reverse = true;
      continue;
    }
    // Every option but --reverse consumes the next word as its value, even one that itself begins
    // with "--".
    if (i + 1 >= a.size()) return w + " needs a value";
    const std::string& v = a[++i];
    bool ok = true;
    if (w == "--at") {
      char* end = nullptr;
      o.at = std::strtod(v.c_str(), &end);
      // The whole value must be a number and 1 itself is refused, so --at takes 0 up to but not
      // including 1.
      ok = *end == 0 && o.at >= 0 && o.at < 1;
    } else if (w == "--size") {
      ok = ParseSize(v, o.width, o.height);
    } else if (w == "--cols") {
      ok = ParseIntArg(v, o.cols) && o.cols > 0 && o.cols <= 64;
    } else if (w == "--steps") {
      ok = ParseIntArg(v, o.steps) && o.steps > 0 && o.steps <= 64;
    } else if (w == "--p0") {
      // The flag takes the parse result, so a bad number both reports an error and leaves the
      // parameter unset.
      ok = o.hasP0 = ParseIntArg(v, o.p0);
    } else if (w == "--p1") {
      ok = o.hasP1 = ParseIntArg(v, o.p1);
    } else if (w == "--rule") {
      o.rule = v;
    } else {
      return "unknown option " + w;
    }
    if (!ok) return "bad value for " + w + ": " + v;
  }
  return "";
}

// Draws kind `kind` at positions of a 1000-unit course onto a tile-sized target and hands
// each frame to `take`.
template <class Take>
void Frames(int32_t kind, const TOptions& o, TDIBX& from, TDIBX& to, const std::vector<int32_t>& positions,
            Take take) {
  TDIBX target(o.width, o.height, 32);
  target.Assign(from);  // the screen shows the old picture when a transition starts
  TWipeDefaults defaults;
  defaults.SetSceneSize(o.width, o.height);
  // When CreateTransition answers null no frame reaches take, and the caller's tile keeps its
  // background colour.
  std::unique_ptr<TCustomWipe> w = CreateTransition(kind, target, from, to, defaults);
  if (!w) return;
  // With a course of 1000, the positions the callers pass are used directly as transition
  // positions.
  w->TransitionDuration = 1000;
  w->SetReverse(o.reverse ? 1 : 0);
  if (o.hasP0) w->SetParam(0, o.p0);
  if (o.hasP1) w->SetParam(1, o.p1);
  if (!o.rule.empty()) {
    const std::string rule = o.rule;
    // The reader ignores the name asked for and always loads the --rule file; it holds its own
    // copy of the path, so it does not depend on o outliving the transition.
    w->ReadPicture = [rule](const std::string&, TDIBX& pic) {
      const std::vector<uint8_t> bytes = ReadWholeFile(rule);
      return !bytes.empty() && pic.LoadFromBytes(bytes.data(), bytes.size(), 0);
    };
    w->SetParamFile(o.rule);
  }
  // Setup runs once, after every parameter and the rule file are set; each position then draws one
  // Step onto the same target.
  w->Setup();
  for (const int32_t p : positions) {
    w->TransitionPosition = p;
    w->Step();
    // take sees the same target for every frame, so it must copy the picture out before the next
    // Step overwrites it.
    take(target);
  }
}

int Write(const TDIBX& sheet, const std::string& path) {
  // The picture goes to 24 bits before saving, so the PNG carries no alpha channel.
  TDIBSurface img = sheet.ToImage();
  img.ConvertBitCount(24);
  WriteWholeFile(path, SavePng(img));
  return 0;
}

constexpr int32_t kGap = 4;

int Sheet(const std::vector<std::string>& a) {
  TOptions o;
  if (const std::string e = ParseOptions(a, 1, o); !e.empty()) return Fail(e);
  if (o.files.size() != 3) return Fail("sheet needs FROM.png TO.png OUT.png");
  TDIBX from(1, 1, 32), to(1, 1, 32);
  if (!LoadScaled(o.files[0], o.width, o.height, from)) return Fail("cannot read " + o.files[0]);
  if (!LoadScaled(o.files[1], o.width, o.height, to)) return Fail("cannot read " + o.files[1]);
  // Rows round up: 20 kinds in 8 columns would give (20 + 7) / 8 = 3 rows, the last partly empty.
  const int32_t rows = (kWipeKindCount + o.cols - 1) / o.cols;
  // Each tile takes its size plus one kGap and one more gap closes the far edge; the defaults give
  // 8 * 164 + 4 = 1316 pixels across.
  TDIBX sheet(o.cols * (o.width + kGap) + kGap, rows * (o.height + kGap) + kGap, 32);
  sheet.Clear(sheet.MapColor(MakeColorRef(48, 48, 48)));
  // Label dots grow with the tile height, one pixel per 60 rows and at least 1: 120 rows give
  // 2-pixel dots.
  const int32_t dot = std::max(1, o.height / 60);
  for (int32_t k = 1; k <= kWipeKindCount; ++k) {
    // Kinds are numbered from 1, so kind k fills cell k - 1, row by row.
    const int32_t x = kGap + ((k - 1) % o.cols) * (o.width + kGap), y = kGap + ((k - 1) / o.cols) * (o.height + kGap);
    // The single position is --at scaled to the 1000-unit course and rounded: 0.5 gives 500.
    Frames(k, o, from, to, {int32_t(std::lround(o.at * 1000))},
           [&](const TDIBX& t) { sheet.Draw(x, y, t.BoundsRect(), t, false); });
    Label(sheet, x, y, k, dot);
  }
  return Write(sheet, o.files[2]);
}

int FrameStrip(const std::vector<std::string>& a) {
  // Word 0 is "frames" and word 1 the kind, so options and files are read from word 2 on.
  if (a.size() < 2) return Fail("frames needs KIND FROM.png TO.png OUT.png");
  int32_t kind = 0;
  if (!ParseIntArg(a[1], kind) || kind < 1 || kind > kWipeKindCount) return Fail("no transition kind " + a[1]);
  TOptions o;
  if (const std::string e = ParseOptions(a, 2, o); !e.empty()) return Fail(e);
  if (o.files.size() != 3) return Fail("frames needs KIND FROM.png TO.png OUT.png");
  TDIBX from(1, 1, 32), to(1, 1, 32);
  if (!LoadScaled(o.files[0], o.width, o.height, from)) return Fail("cannot read " + o.files[0]);
  if (!LoadScaled(o.files[1], o.width, o.height, to)) return Fail("cannot read " + o.files[1]);
  // The frames at i / steps of the course, the last one step before the end.
  std::vector<int32_t> positions;
  // Integer arithmetic: 6 steps give 0, 199, 399, 599, 799 and 999; a single step gives just 0.
  for (int32_t i = 0; i < o.steps; ++i) positions.push_back(o.steps > 1 ? i * 999 / (o.steps - 1) : 0);
  TDIBX strip(o.steps * (o.width + kGap) + kGap, o.height + 2 * kGap, 32);
  strip.Clear(strip.MapColor(MakeColorRef(48, 48, 48)));
  int32_t i = 0;
  // The counter advances once per frame, placing frames left to right in the order of positions.
  Frames(kind, o, from, to, positions, [&](const TDIBX& t) {
    strip.Draw(kGap + i++ * (o.width + kGap), kGap, t.BoundsRect(), t, false);
  });
  return Write(strip, o.files[2]);
}

int Run(const std::vector<std::string>& a) {
  // The whole list is passed on with the command word still in it; each command skips its leading
  // words itself.
  if (a.empty()) return Fail("a command is needed (sheet, frames)");
  if (a[0] == "sheet") return Sheet(a);
  if (a[0] == "frames") return FrameStrip(a);
  return Fail("unknown command " + a[0]);
}

// Constructing this namespace-scope object hands the family name, its help text and Run to
// RegisterFamily before main runs.
const RegisterFamily kRegistered({"wipe",
                                  "  kesttool wipe sheet FROM.png TO.png OUT.png [--at F] [--size WxH] [--cols N]\n"
                                  "      [--rule R.png]       every transition kind at F (0 .. 1, default 0.5) of\n"
                                  "                           its course, in a grid labelled with the kinds\n"
                                  "  kesttool wipe frames KIND FROM.png TO.png OUT.png [--steps N] [--size WxH]\n"
                                  "      [--reverse] [--p0 N] [--p1 N] [--rule R.png]\n"
                                  "                           N frames of one kind from start to end",
                                  &Run});

}  // namespace
}  // namespace kest::tool
