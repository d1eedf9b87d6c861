// The demo's movie: the lighthouse at night seen from the sea, its beam sweeping round over
// the waves, drawn here picture by picture and encoded as MPEG-1 (no sound) by our movie
// writer on FFmpeg's encoders. Four seconds at 25 pictures a second; the title loops it.
//   kest_demo_movie OUT_FOLDER   writes OUT_FOLDER/lighthouse.mpg
#include <cmath>
#include <cstdio>
#include <string>

#include "common/types.h"
#include "media/moviewriter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kW = 240, kH = 180, kFrames = 100;

uint32_t Rgb(double r, double g, double b) {
  auto c = [](double v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
  return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
}

void Draw(int k, uint32_t* px, int w, int h) {
  const double t = double(k) / kFrames;        // 0 ... 1 over the loop
  const double beam = 2 * kPi * t;             // one turn a loop
  const double lx = 170, ly = 62;              // the lamp
  const int horizon = 104;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double r, g, b;
      if (y < horizon) {  // the night sky, lighter towards the horizon
        const double s = double(y) / horizon;
        r = 10 + 30 * s;
        g = 16 + 40 * s;
        b = 48 + 60 * s;
      } else {  // the sea: waves that roll towards the viewer
        const double d = double(y - horizon) / (h - horizon);
        const double wave = std::sin(x * 0.09 + y * 0.35 - 2 * kPi * 4 * t) * std::sin(x * 0.031 + 2 * kPi * t);
        r = 8 + 10 * d + 14 * wave;
        g = 24 + 24 * d + 18 * wave;
        b = 52 + 40 * d + 26 * wave;
      }
      // The beam: a wedge from the lamp whose brightness follows how it faces the viewer.
      const double ang = std::atan2(y - ly, x - lx);
      double diff = std::fabs(std::remainder(ang - (kPi * std::cos(beam)), 2 * kPi));
      const double facing = 0.35 + 0.65 * std::fabs(std::sin(beam));
      if (diff < 0.16) {
        const double a = (1 - diff / 0.16) * facing * std::exp(-std::hypot(x - lx, y - ly) / 140.0);
        r += 230 * a;
        g += 210 * a;
        b += 120 * a;
      }
      // The tower and its cape.
      if (x >= 164 && x <= 176 && y >= 64 && y < horizon) r = g = b = 30 + (x - 164) * 3;
      if (y >= horizon - 6 && y < horizon && x > 140 && x < 210 - (horizon - y) * 2) r = 20, g = 22, b = 26;
      // The lamp, pulsing as the beam faces the viewer.
      if (std::hypot(x - lx, y - ly) < 4) r = 255, g = 240, b = 150 + 100 * facing;
      px[size_t(y) * size_t(w) + size_t(x)] = Rgb(r, g, b);
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kest_demo_movie OUT_FOLDER\n");
    return 2;
  }
  kest::TMovieSpec spec;
  spec.width = kW;
  spec.height = kH;
  spec.frames = kFrames;
  spec.audioCodec = "";
  spec.draw = Draw;
  try {
    kest::WriteMovieFile(spec, std::string(argv[1]) + "/lighthouse.mpg");
  } catch (const kest::EKest& e) {
    std::fprintf(stderr, "kest_demo_movie: %s\n", e.what());
    return 1;
  }
  return 0;
}
