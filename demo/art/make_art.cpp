// Draws the demo title's pictures: backgrounds, two characters, buttons, a menu frame, a
// sparkle animation, the pieces of a cut-in and the gallery's scenes and cards, every one
// of them made here from shapes, so the demo carries no picture whose origin is unclear. The pictures are the same on every machine: no randomness beyond a
// fixed generator, no fonts.
//
//   make_art OUTDIR      writes OUTDIR/*.png (32-bit RGBA)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/png.h"

namespace {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;  // straight colour, 0..1
};

Rgba Hex(uint32_t rgb, float a = 1.0f) {
  return Rgba{float((rgb >> 16) & 255) / 255.0f, float((rgb >> 8) & 255) / 255.0f,
              float(rgb & 255) / 255.0f, a};
}

Rgba Mix(const Rgba& x, const Rgba& y, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return Rgba{x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

// A signed distance: negative inside, in pixels.
using Sdf = std::function<float(float, float)>;

float Len(float x, float y) { return std::sqrt(x * x + y * y); }

Sdf Circle(float cx, float cy, float r) {
  return [=](float x, float y) { return Len(x - cx, y - cy) - r; };
}
// An ellipse; the distance is approximate but smooth enough for one-pixel edges.
Sdf Ellipse(float cx, float cy, float rx, float ry) {
  return [=](float x, float y) {
    float dx = (x - cx) / rx, dy = (y - cy) / ry;
    float k = Len(dx, dy);
    return (k - 1.0f) * std::min(rx, ry);
  };
}
Sdf RoundBox(float x0, float y0, float x1, float y1, float radius) {
  return [=](float x, float y) {
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    return Len(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - radius;
  };
}
// A closed polygon (even-odd inside test, distance to the nearest edge).
Sdf Polygon(std::vector<std::pair<float, float>> pts) {
  return [pts](float x, float y) {
    float best = 1e9f;
    bool inside = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      float ax = pts[j].first, ay = pts[j].second, bx = pts[i].first, by = pts[i].second;
      float ex = bx - ax, ey = by - ay, wx = x - ax, wy = y - ay;
      float t = std::clamp((wx * ex + wy * ey) / std::max(ex * ex + ey * ey, 1e-6f), 0.0f, 1.0f);
      best = std::min(best, Len(wx - ex * t, wy - ey * t));
      if ((ay > y) != (by > y) && x < ax + (y - ay) * ex / ey) inside = !inside;
    }
    return inside ? -best : best;
  };
}
Sdf Union(Sdf a, Sdf b) {
  return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}
Sdf Subtract(Sdf a, Sdf b) {
  return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * size_t(h)) {}
  int W() const { return w_; }
  int H() const { return h_; }

  // Paints every pixel with a colour that depends on its position.
  void Shade(const std::function<Rgba(float, float)>& f) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) Over(x, y, f(x + 0.5f, y + 0.5f), 1.0f);
  }
  // Fills a shape, antialiased over one pixel, with a colour that may depend on position.
  void Fill(const Sdf& s, const std::function<Rgba(float, float)>& colour, float x0 = 0, float y0 = 0,
            float x1 = 1e9f, float y1 = 1e9f) {
    int ix0 = std::max(0, int(x0)), iy0 = std::max(0, int(y0));
    int ix1 = std::min(w_, int(std::min(x1, 1e8f)) + 1), iy1 = std::min(h_, int(std::min(y1, 1e8f)) + 1);
    for (int y = iy0; y < iy1; ++y)
      for (int x = ix0; x < ix1; ++x) {
        float cx = x + 0.5f, cy = y + 0.5f;
        float cover = std::clamp(0.5f - s(cx, cy), 0.0f, 1.0f);
        if (cover > 0) Over(x, y, colour(cx, cy), cover);
      }
  }
  void Fill(const Sdf& s, Rgba c) {
    Fill(s, [c](float, float) { return c; });
  }
  void Fill(const Sdf& s, Rgba c, float x0, float y0, float x1, float y1) {
    Fill(s, [c](float, float) { return c; }, x0, y0, x1, y1);
  }
  // A soft glow: colour with alpha falling off from the centre.
  void Glow(float cx, float cy, float r, Rgba c) {
    for (int y = std::max(0, int(cy - r)); y < std::min(h_, int(cy + r) + 1); ++y)
      for (int x = std::max(0, int(cx - r)); x < std::min(w_, int(cx + r) + 1); ++x) {
        float d = Len(x + 0.5f - cx, y + 0.5f - cy) / r;
        if (d < 1) Over(x, y, c, (1 - d) * (1 - d));
      }
  }

  // Another picture laid over this one with its top left corner at (x, y).
  void Draw(const Canvas& src, int x, int y) {
    for (int j = 0; j < src.h_; ++j)
      for (int i = 0; i < src.w_; ++i) {
        int dx = x + i, dy = y + j;
        if (dx < 0 || dy < 0 || dx >= w_ || dy >= h_) continue;
        const Rgba& s = src.px_[size_t(j) * size_t(src.w_) + size_t(i)];
        Rgba& d = px_[size_t(dy) * size_t(w_) + size_t(dx)];
        d = Rgba{s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), s.a + d.a * (1 - s.a)};
      }
  }
  // The picture made k times smaller, every pixel the mean of the k x k it stands for.
  Canvas Shrink(int k) const {
    Canvas c(w_ / k, h_ / k);
    for (int y = 0; y < c.h_; ++y)
      for (int x = 0; x < c.w_; ++x) {
        Rgba sum;
        for (int j = 0; j < k; ++j)
          for (int i = 0; i < k; ++i) {
            const Rgba& p = px_[size_t(y * k + j) * size_t(w_) + size_t(x * k + i)];
            sum.r += p.r, sum.g += p.g, sum.b += p.b, sum.a += p.a;
          }
        const float n = float(k * k);
        c.px_[size_t(y) * size_t(c.w_) + size_t(x)] = Rgba{sum.r / n, sum.g / n, sum.b / n, sum.a / n};
      }
    return c;
  }

  // A copy of the part w x h at (x, y).
  Canvas Crop(int x, int y, int w, int h) const {
    Canvas c(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        c.px_[size_t(j) * size_t(w) + size_t(i)] = px_[size_t(y + j) * size_t(w_) + size_t(x + i)];
    return c;
  }

  bool Save(const std::string& path) const {
    kest::TFrame f;
    f.width = w_;
    f.height = h_;
    f.pixels.resize(px_.size());
    for (size_t i = 0; i < px_.size(); ++i) {
      const Rgba& p = px_[i];
      auto q = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
      float a = p.a;
      Rgba s = a > 0 ? Rgba{p.r / a, p.g / a, p.b / a, a} : Rgba{};
      f.pixels[i] = (q(s.a) << 24) | (q(s.r) << 16) | (q(s.g) << 8) | q(s.b);
    }
    std::string error;
    if (!kest::WritePng(path, f.View(), false, &error)) {
      std::fprintf(stderr, "make_art: %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    return true;
  }

 private:
  // Premultiplied "over".
  void Over(int x, int y, const Rgba& c, float cover) {
    Rgba& d = px_[size_t(y) * size_t(w_) + size_t(x)];
    float a = c.a * cover;
    d.r = c.r * a + d.r * (1 - a);
    d.g = c.g * a + d.g * (1 - a);
    d.b = c.b * a + d.b * (1 - a);
    d.a = a + d.a * (1 - a);
  }
  int w_, h_;
  std::vector<Rgba> px_;  // premultiplied
};

// A fixed generator so stars and leaves land in the same places on every machine.
struct Lcg {
  uint32_t s;
  float Next() {
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / float(1 << 24);
  }
};

std::function<Rgba(float, float)> VGradient(std::vector<std::pair<float, Rgba>> stops) {
  return [stops](float, float y) {
    if (y <= stops.front().first) return stops.front().second;
    for (size_t i = 1; i < stops.size(); ++i)
      if (y <= stops[i].first)
        return Mix(stops[i - 1].second, stops[i].second,
                   (y - stops[i - 1].first) / (stops[i].first - stops[i - 1].first));
    return stops.back().second;
  };
}

// Rolling hills: a polygon along a sum of sines.
Sdf Hills(int w, int h, float base, float amp, float f1, float f2, float phase) {
  std::vector<std::pair<float, float>> pts;
  for (int x = -10; x <= w + 10; x += 8)
    pts.push_back({float(x), base - amp * (std::sin(x * f1 + phase) * 0.6f + std::sin(x * f2 + phase * 2) * 0.4f)});
  pts.push_back({float(w + 10), float(h + 10)});
  pts.push_back({-10.0f, float(h + 10)});
  return Polygon(pts);
}

Canvas TitleBackground() {
  Canvas c(800, 600);
  c.Shade(VGradient({{0, Hex(0x0b1030)}, {260, Hex(0x2a2a6a)}, {420, Hex(0xb0607a)}, {520, Hex(0xf0a070)}}));
  Lcg rng{7};
  for (int i = 0; i < 180; ++i) {
    float x = rng.Next() * 800, y = rng.Next() * 330, r = 0.6f + rng.Next() * 1.3f;
    c.Fill(Circle(x, y, r), Hex(0xfff8e0, 0.5f + 0.5f * rng.Next()), x - 3, y - 3, x + 3, y + 3);
  }
  c.Glow(620, 120, 90, Hex(0xfff0c0, 0.35f));
  c.Fill(Subtract(Circle(620, 120, 42), Circle(640, 108, 38)), Hex(0xfff4d0));
  c.Fill(Hills(800, 600, 470, 40, 0.008f, 0.019f, 0.3f), Hex(0x3a2a50));
  c.Fill(Hills(800, 600, 520, 30, 0.011f, 0.027f, 1.7f), Hex(0x241a38));
  c.Fill(Hills(800, 600, 565, 18, 0.015f, 0.035f, 2.9f), Hex(0x140e22));
  // A lighthouse on the far hill, its lamp lit.
  c.Fill(Polygon({{140, 470}, {150, 380}, {166, 380}, {176, 470}}), Hex(0xe8e0f0));
  c.Fill(RoundBox(146, 366, 170, 382, 3), Hex(0x402838));
  c.Glow(158, 374, 60, Hex(0xfff0a0, 0.6f));
  c.Fill(Circle(158, 374, 6), Hex(0xfffbe0));
  return c;
}

Canvas SeaBackground() {
  Canvas c(800, 600);
  c.Shade(VGradient({{0, Hex(0x3868b0)}, {200, Hex(0x78a0d8)}, {330, Hex(0xf8c890)}, {360, Hex(0xf8b070)}}));
  c.Glow(560, 330, 160, Hex(0xfff0b0, 0.5f));
  c.Fill(Circle(560, 330, 40), Hex(0xfff4d8));
  // The sea below the horizon, with bands of light under the sun.
  c.Fill(Polygon({{0, 360}, {800, 360}, {800, 600}, {0, 600}}),
         VGradient({{360, Hex(0x4070a0)}, {600, Hex(0x183058)}}));
  Lcg rng{11};
  for (int i = 0; i < 70; ++i) {
    float y = 366 + rng.Next() * 160, w = 10 + rng.Next() * 50 * (1 + (y - 360) / 120);
    float x = 560 + (rng.Next() - 0.5f) * (40 + (y - 360) * 1.2f);
    c.Fill(RoundBox(x - w / 2, y, x + w / 2, y + 2.5f, 1.2f), Hex(0xffe8b0, 0.55f));
  }
  // Clouds.
  for (auto [x, y, s] : {std::tuple{150.0f, 110.0f, 1.0f}, {420.0f, 70.0f, 0.7f}, {690.0f, 150.0f, 0.8f}}) {
    Sdf cloud = Union(Union(Ellipse(x, y, 70 * s, 22 * s), Ellipse(x - 40 * s, y + 6 * s, 45 * s, 16 * s)),
                      Ellipse(x + 30 * s, y - 12 * s, 40 * s, 20 * s));
    c.Fill(cloud, Hex(0xfff6f0, 0.85f));
  }
  // A sandy shore in front.
  c.Fill(Hills(800, 600, 545, 14, 0.006f, 0.021f, 0.9f), VGradient({{520, Hex(0xe8d0a0)}, {600, Hex(0xc8a878)}}));
  return c;
}

Canvas RoomBackground() {
  Canvas c(800, 600);
  c.Shade(VGradient({{0, Hex(0xe8dcc8)}, {430, Hex(0xd0bca0)}}));
  // Floor boards.
  c.Fill(Polygon({{0, 430}, {800, 430}, {800, 600}, {0, 600}}), VGradient({{430, Hex(0x9a6a44)}, {600, Hex(0x6a4428)}}));
  for (int i = 0; i < 9; ++i) {
    float y = 430 + i * 20.0f + i * i * 0.8f;
    c.Fill(RoundBox(0, y, 800, y + 1.5f, 0.5f), Hex(0x4a2c18, 0.5f));
  }
  // A window with the evening outside.
  c.Fill(RoundBox(470, 80, 730, 330, 6), Hex(0x6a4a30));
  c.Fill(RoundBox(482, 92, 718, 318, 2), VGradient({{92, Hex(0x404890)}, {318, Hex(0xf0a070)}}));
  c.Fill(RoundBox(596, 92, 604, 318, 1), Hex(0x6a4a30));
  c.Fill(RoundBox(482, 201, 718, 209, 1), Hex(0x6a4a30));
  c.Glow(660, 270, 40, Hex(0xfff0c0, 0.6f));
  // A shelf with books, and a lamp.
  c.Fill(RoundBox(70, 190, 330, 204, 2), Hex(0x7a5234));
  uint32_t books[] = {0xb04040, 0x4060a0, 0x40805a, 0xc09040, 0x705090, 0x3a7080, 0xa05a3a};
  float bx = 84;
  for (int i = 0; i < 7; ++i) {
    float w = 16 + (i % 3) * 6, h = 62 + (i % 4) * 8;
    c.Fill(RoundBox(bx, 190 - h, bx + w, 190, 2), Hex(books[i]));
    bx += w + 4;
  }
  c.Fill(Polygon({{360, 380}, {392, 300}, {428, 300}, {460, 380}}), Hex(0xf8e8b0));
  c.Glow(410, 340, 120, Hex(0xfff0c0, 0.35f));
  c.Fill(RoundBox(404, 380, 416, 430, 2), Hex(0x5a4030));
  return c;
}

// The lighthouse at night, seen from the foot of its cliff: its beam sweeps over the sea.
Canvas LighthouseBackground() {
  Canvas c(800, 600);
  c.Shade(VGradient({{0, Hex(0x060a24)}, {300, Hex(0x1c2458)}, {420, Hex(0x3a3a78)}}));
  Lcg rng{23};
  for (int i = 0; i < 160; ++i) {
    float x = rng.Next() * 800, y = rng.Next() * 380, r = 0.6f + rng.Next() * 1.2f;
    c.Fill(Circle(x, y, r), Hex(0xfff8e0, 0.4f + 0.6f * rng.Next()), x - 3, y - 3, x + 3, y + 3);
  }
  // The sea, with the beam's light on it.
  c.Fill(Polygon({{0, 420}, {800, 420}, {800, 600}, {0, 600}}),
         VGradient({{420, Hex(0x202a60)}, {600, Hex(0x0a1030)}}));
  for (int i = 0; i < 40; ++i) {
    float y = 426 + rng.Next() * 150, w = 20 + rng.Next() * 60;
    float x = 180 + rng.Next() * 520;
    c.Fill(RoundBox(x - w / 2, y, x + w / 2, y + 2, 1), Hex(0xb0c0ff, 0.25f));
  }
  // The beam: a wedge of light from the lamp to the right, fading with the distance.
  auto beam = [](float strength) {
    return [strength](float x, float) { return Hex(0xfff0b0, strength * (1.0f - (x - 560) / 300)); };
  };
  c.Fill(Polygon({{560, 118}, {800, 40}, {800, 230}}), beam(0.3f));
  c.Fill(Polygon({{560, 118}, {800, 80}, {800, 170}}), beam(0.35f));
  // The cliff, and the tower on it with its lamp room.
  c.Fill(Hills(800, 600, 470, 50, 0.006f, 0.017f, 2.2f), Hex(0x1a1430));
  c.Fill(Union(Ellipse(600, 420, 230, 70), Ellipse(700, 400, 140, 60)), Hex(0x140e26));
  c.Fill(Polygon({{520, 370}, {536, 150}, {584, 150}, {600, 370}}),
         VGradient({{150, Hex(0xf0e8f8)}, {370, Hex(0x9890b8)}}));
  for (float y : {200.0f, 260.0f, 320.0f})
    c.Fill(Polygon({{530 - (y - 150) * 0.07f, y}, {590 + (y - 150) * 0.07f, y}, {590 + (y - 130) * 0.07f, y + 20},
                    {530 - (y - 130) * 0.07f, y + 20}}),
           Hex(0xb04050));
  c.Fill(RoundBox(528, 138, 592, 152, 3), Hex(0x30283c));
  c.Glow(560, 118, 90, Hex(0xfff0a0, 0.7f));
  c.Fill(RoundBox(540, 100, 580, 138, 4), Hex(0xfffbe0));
  c.Fill(Polygon({{534, 100}, {560, 78}, {586, 100}}), Hex(0x30283c));
  return c;
}

// The frame of the demo's menus, as nine pictures of 16 x 16 cut from one rounded panel:
// the corners, the edges (repeated along their side) and the middle (repeated behind the
// items), DIR/menu_tl.png ... menu_br.png.
bool MenuFrame(const std::string& dir) {
  Canvas c(48, 48);
  c.Fill(RoundBox(0, 0, 48, 48, 14), Hex(0x141c44, 0.86f));
  c.Fill(Subtract(RoundBox(0, 0, 48, 48, 14), RoundBox(3, 3, 45, 45, 11)), Hex(0xd8e0ff, 0.9f));
  c.Fill(Subtract(RoundBox(5, 5, 43, 43, 9), RoundBox(6, 6, 42, 42, 8)), Hex(0xf0d890, 0.7f));
  const char* names[] = {"tl", "tc", "tr", "cl", "cc", "cr", "bl", "bc", "br"};
  for (int k = 0; k < 9; ++k)
    if (!c.Crop(16 * (k % 3), 16 * (k / 3), 16, 16).Save(dir + "/menu_" + names[k] + ".png")) return false;
  return true;
}

// A standing character, drawn from simple shapes; hair and dress colours differ.
Canvas Character(uint32_t hair, uint32_t dress, bool ponytail) {
  Canvas c(320, 560);
  const Rgba skin = Hex(0xf8dcc8), line = Hex(0x3a2830);
  Rgba hairc = Hex(hair), dressc = Hex(dress);
  Rgba hairDark = Mix(hairc, Hex(0x000000), 0.35f);
  // Back hair.
  if (ponytail)
    c.Fill(Union(Ellipse(220, 150, 40, 90), Ellipse(160, 120, 88, 92)), hairDark);
  else
    c.Fill(Union(RoundBox(72, 110, 248, 330, 60), Ellipse(160, 120, 92, 96)), hairDark);
  // Body: dress as a trapezoid with rounded shoulders, arms, legs.
  c.Fill(RoundBox(136, 470, 152, 560, 6), skin);
  c.Fill(RoundBox(168, 470, 184, 560, 6), skin);
  c.Fill(Union(Polygon({{112, 250}, {208, 250}, {252, 490}, {68, 490}}), RoundBox(104, 226, 216, 280, 26)),
         VGradient({{226, dressc}, {490, Mix(dressc, Hex(0x000000), 0.3f)}}));
  c.Fill(Polygon({{140, 228}, {180, 228}, {160, 262}}), Hex(0xffffff));
  c.Fill(RoundBox(86, 240, 112, 420, 13), skin);
  c.Fill(RoundBox(208, 240, 234, 420, 13), skin);
  c.Fill(RoundBox(84, 236, 114, 300, 15), dressc);
  c.Fill(RoundBox(206, 236, 236, 300, 15), dressc);
  c.Fill(RoundBox(148, 196, 172, 236, 8), skin);
  // Head.
  c.Fill(Ellipse(160, 140, 70, 78), skin);
  c.Fill(Ellipse(132, 154, 9, 12), line);
  c.Fill(Ellipse(188, 154, 9, 12), line);
  c.Fill(Circle(135, 150, 3), Hex(0xffffff));
  c.Fill(Circle(191, 150, 3), Hex(0xffffff));
  c.Fill(Ellipse(120, 178, 10, 5), Hex(0xf0a0a0, 0.6f));
  c.Fill(Ellipse(200, 178, 10, 5), Hex(0xf0a0a0, 0.6f));
  c.Fill(Subtract(Ellipse(160, 184, 12, 7), Ellipse(160, 179, 14, 7)), Hex(0xa04848));
  // Fringe.
  c.Fill(Union(Union(Ellipse(160, 92, 84, 46), Polygon({{84, 100}, {120, 100}, {96, 170}})),
               Polygon({{200, 100}, {238, 100}, {226, 170}})),
         VGradient({{50, Mix(hairc, Hex(0xffffff), 0.15f)}, {170, hairc}}));
  c.Fill(Polygon({{118, 110}, {150, 104}, {132, 136}}), hairc);
  c.Fill(Polygon({{152, 104}, {190, 106}, {170, 134}}), hairc);
  c.Fill(Ellipse(130, 78, 26, 8), Hex(0xffffff, 0.25f));
  if (ponytail) c.Fill(Circle(222, 74, 12), Hex(0xe05070));
  return c;
}

// Button faces: idle, hover, pressed and disabled, one picture each, w x h with a drop
// shadow of 3 pixels below.
bool Button(const std::string& path, const Rgba& base, int state, float w = 240, float h = 56) {
  Canvas c{int(w), int(h)};
  const float r = std::min(14.0f, (h - 4) / 2);
  Rgba top = Mix(base, Hex(0xffffff), state == 1 ? 0.45f : 0.25f);
  Rgba bottom = Mix(base, Hex(0x000000), state == 2 ? 0.05f : 0.25f);
  if (state == 2) std::swap(top, bottom);
  if (state == 3) top = bottom = Hex(0x808080);
  c.Fill(RoundBox(1, 3, w - 1, h - 1, r), Hex(0x000000, 0.35f));
  c.Fill(RoundBox(0, 0, w - 2, h - 4, r), VGradient({{0, top}, {h - 4, bottom}}));
  c.Fill(Subtract(RoundBox(0, 0, w - 2, h - 4, r), RoundBox(2, 2, w - 4, h - 6, r - 2)),
         Hex(0xffffff, state == 1 ? 0.9f : 0.6f));
  c.Fill(RoundBox(10, 5, w - 12, 5 + (h - 4) / 3, std::min(8.0f, (h - 4) / 6)), Hex(0xffffff, 0.18f));
  return c.Save(path);
}

// A sparkle that grows, turns and fades over eight frames, one picture each
// (DIR/fx_sparkle0.png ... fx_sparkle7.png).
bool Sparkle(const std::string& dir) {
  const int n = 8, s = 64;
  for (int i = 0; i < n; ++i) {
    Canvas c(s, s);
    float t = float(i) / (n - 1), cx = s / 2.0f, cy = s / 2.0f;
    float r = 8 + 20 * std::sin(t * 3.14159f), a = std::sin(t * 3.14159f) * 0.9f + 0.1f;
    float turn = t * 1.2f;
    std::vector<std::pair<float, float>> star;
    for (int k = 0; k < 8; ++k) {
      float ang = turn + k * 3.14159f / 4, rr = (k % 2) ? r * 0.28f : r;
      star.push_back({cx + rr * std::cos(ang), cy + rr * std::sin(ang)});
    }
    c.Glow(cx, cy, r * 1.1f, Hex(0xfff0a0, 0.5f * a));
    c.Fill(Polygon(star), Hex(0xfffbe8, a));
    if (!c.Save(dir + "/fx_sparkle" + std::to_string(i) + ".png")) return false;
  }
  return true;
}

// A snowflake: a soft white dot with a bright core.
bool Flake(const std::string& path) {
  Canvas c(10, 10);
  c.Glow(5, 5, 5, Hex(0xf4f8ff, 0.95f));
  c.Glow(5, 5, 2.5f, Hex(0xffffff, 1.0f));
  return c.Save(path);
}

// A translucent panel for captions.
bool Panel(const std::string& path) {
  Canvas c(760, 150);
  c.Fill(RoundBox(0, 0, 760, 150, 16), VGradient({{0, Hex(0x182040, 0.78f)}, {150, Hex(0x0a1028, 0.86f)}}));
  c.Fill(Subtract(RoundBox(0, 0, 760, 150, 16), RoundBox(3, 3, 757, 147, 13)), Hex(0xd0d8ff, 0.8f));
  return c.Save(path);
}


// The cut-in of the falling star, pictures for a film of 800 x 220 (demo/motions/star.txt):
// a band of night sky with soft edges and gold lines (cut_band.png), the star that crosses
// it with its tail (cut_star.png) and the flash where it goes out (cut_flash.png).
bool CutIn(const std::string& dir) {
  Canvas band(800, 220);
  band.Shade([](float, float y) {
    Rgba c = Mix(Hex(0x081038), Hex(0x2a2060), y / 220);
    c.a = std::clamp(std::min(y, 220 - y) / 14.0f, 0.0f, 1.0f);
    return c;
  });
  Lcg rng{31};
  for (int i = 0; i < 140; ++i) {
    float x = rng.Next() * 800, y = 16 + rng.Next() * 188, r = 0.5f + rng.Next() * 1.2f;
    band.Fill(Circle(x, y, r), Hex(0xfff8e0, 0.35f + 0.6f * rng.Next()), x - 3, y - 3, x + 3, y + 3);
  }
  for (float y : {14.0f, 204.0f}) band.Fill(RoundBox(0, y, 800, y + 2, 1), Hex(0xf0d890, 0.85f));
  // The star at (30, 46), its tail streaming back up to the right, the way it came.
  Canvas star(240, 60);
  star.Fill(Polygon({{226, 8}, {32, 51}, {28, 41}}), [](float x, float) {
    return Hex(0xfff8e0, std::clamp((226 - x) / 150, 0.0f, 1.0f));
  });
  star.Glow(30, 46, 14, Hex(0xfff0b0, 0.7f));
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k < 8; ++k) {
    float ang = k * 3.14159f / 4, rr = (k % 2) ? 3.5f : 13.0f;
    points.push_back({30 + rr * std::cos(ang), 46 + rr * std::sin(ang)});
  }
  star.Fill(Polygon(points), Hex(0xfffbe8));
  star.Fill(Circle(30, 46, 3.5f), Hex(0xffffff));
  Canvas flash(128, 128);
  flash.Glow(64, 64, 64, Hex(0xfff4d0, 0.95f));
  flash.Glow(64, 64, 24, Hex(0xffffff, 1.0f));
  return band.Save(dir + "/cut_band.png") && star.Save(dir + "/cut_star.png") && flash.Save(dir + "/cut_flash.png");
}

// A shooting star over the town: the title's night with a streak of light across it.
Canvas FallingStar() {
  Canvas c = TitleBackground();
  c.Fill(Polygon({{500, 40}, {262, 212}, {258, 207}}), [](float x, float) {
    return Hex(0xfff4d0, std::clamp((500 - x) / 240, 0.0f, 1.0f) * 0.9f);
  });
  c.Glow(260, 210, 40, Hex(0xfff0b0, 0.8f));
  c.Fill(Circle(260, 210, 4), Hex(0xffffff));
  return c;
}

// The gallery: the demo's scenes whole (cg0.png ... cg3.png: the sea, the lighthouse, the
// room, the falling star) and as cards of 208 x 158 for its preview menu: each scene at a
// quarter of its size in a pale frame (card0.png ...), in a gold frame and lighter while
// the pointer is on it (card0_h.png ...), flashing white when chosen (card0_c0.png ...
// card0_c2.png), and a locked card (card_locked.png) for a scene not seen yet.
bool Gallery(const std::string& dir, const Canvas& aoi, const Canvas& hina) {
  std::vector<Canvas> scenes;
  scenes.push_back(SeaBackground());
  scenes.back().Draw(aoi, 90, 60);
  scenes.back().Draw(hina, 400, 60);
  scenes.push_back(LighthouseBackground());
  scenes.back().Draw(aoi, 30, 60);
  scenes.back().Draw(hina, 220, 60);
  Lcg rng{41};
  for (int i = 0; i < 120; ++i) {
    float x = rng.Next() * 800, y = rng.Next() * 600;
    scenes.back().Glow(x, y, 4, Hex(0xf4f8ff, 0.9f));
  }
  scenes.push_back(RoomBackground());
  scenes.back().Draw(hina, 130, 60);
  scenes.push_back(FallingStar());
  constexpr int kW = 208, kH = 158;
  auto card = [&](const Canvas& thumb, Rgba frame, float light) {
    Canvas c(kW, kH);
    c.Fill(RoundBox(0, 0, kW, kH, 6), frame);
    c.Draw(thumb, 4, 4);
    if (light > 0) c.Fill(RoundBox(4, 4, kW - 4, kH - 4, 1), Hex(0xffffff, light));
    return c;
  };
  for (size_t i = 0; i < scenes.size(); ++i) {
    const std::string n = std::to_string(i);
    Canvas thumb = scenes[i].Shrink(4);
    if (!scenes[i].Save(dir + "/cg" + n + ".png") || !card(thumb, Hex(0xd8dcf0), 0).Save(dir + "/card" + n + ".png") ||
        !card(thumb, Hex(0xf0c860), 0.12f).Save(dir + "/card" + n + "_h.png"))
      return false;
    const float flashes[] = {0.75f, 0.4f, 0.12f};
    for (int f = 0; f < 3; ++f)
      if (!card(thumb, Hex(0xf0c860), flashes[f]).Save(dir + "/card" + n + "_c" + std::to_string(f) + ".png"))
        return false;
  }
  Canvas locked(kW, kH);
  locked.Fill(RoundBox(0, 0, kW, kH, 6), Hex(0x8088a0));
  locked.Fill(RoundBox(4, 4, kW - 4, kH - 4, 1), VGradient({{4, Hex(0x303850)}, {kH, Hex(0x1c2034)}}));
  locked.Fill(Subtract(RoundBox(88, 48, 120, 88, 16), RoundBox(95, 55, 113, 88, 9)), Hex(0xa0a8c0));
  locked.Fill(RoundBox(80, 74, 128, 112, 5), Hex(0xa0a8c0));
  locked.Fill(Union(Circle(104, 88, 5), RoundBox(102, 88, 106, 102, 1)), Hex(0x303850));
  return locked.Save(dir + "/card_locked.png");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_art OUTDIR\n");
    return 2;
  }
  std::string d = argv[1];
  const Canvas aoi = Character(0x3a4a8a, 0xf0f0f8, false), hina = Character(0xa05a30, 0x70a0d0, true);
  bool ok = TitleBackground().Save(d + "/bg_title.png") && SeaBackground().Save(d + "/bg_sea.png") &&
            RoomBackground().Save(d + "/bg_room.png") && LighthouseBackground().Save(d + "/bg_lighthouse.png") &&
            MenuFrame(d) && aoi.Save(d + "/chara_aoi.png") && hina.Save(d + "/chara_hina.png") && Sparkle(d) &&
            Flake(d + "/fx_flake.png") && Panel(d + "/panel.png") && CutIn(d) && Gallery(d, aoi, hina);
  for (int st = 0; st < 4 && ok; ++st) {
    const char* names[] = {"idle", "hover", "down", "off"};
    ok = Button(d + "/btn_" + names[st] + ".png", Hex(0x4058a8), st) &&
         Button(d + "/btn_small_" + names[st] + ".png", Hex(0x5a4890), st, 120, 40);
  }
  return ok ? 0 : 1;
}
