// Composes the demo title's music and its button sound with a small synthesiser of its own:
// three short pieces that loop without a seam (the title screen, the sea at dusk, the room
// at night) and a soft click. Every note is written down here; the instruments are sums of
// sines, frequency modulation and a plucked string; a small reverb gives the room. The
// sound is the same on every machine: no randomness beyond a fixed generator.
//
//   make_music OUTDIR      writes OUTDIR/bgm_title.ogg, bgm_sea.ogg, bgm_room.ogg and
//                          se_click.ogg (Ogg Vorbis, 44,100 Hz, stereo)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ogg_writer.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// A stereo buffer of floats; when `loop` is set, writes past the end wrap to the start, so
// a note that rings over the end of the piece is heard at its start when it loops.
struct Track {
  std::vector<float> l, r;
  bool loop = true;
  explicit Track(size_t frames, bool looping = true) : l(frames), r(frames), loop(looping) {}
  size_t Size() const { return l.size(); }
  void Add(size_t at, float vl, float vr) {
    if (loop) at %= l.size();
    else if (at >= l.size()) return;
    l[at] += vl;
    r[at] += vr;
  }
};

// The fixed generator (the same numbers everywhere).
struct Lcg {
  uint32_t s = 12345;
  float Next() {  // -1 ... 1
    s = s * 1664525u + 1013904223u;
    return float(int32_t(s >> 8) - (1 << 23)) / float(1 << 23);
  }
};

double Hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Left and right gains of a place from -1 (left) to 1 (right), at equal power.
void Pan(float place, float& gl, float& gr) {
  const double a = (place + 1) * kPi / 4;
  gl = float(std::cos(a));
  gr = float(std::sin(a));
}

// ---- instruments: each adds one note at `start` seconds lasting `len` seconds ----

// A soft pad: a few harmonics falling off, slightly detuned between the sides, a slow
// swell and a long release.
void Pad(Track& t, double start, double len, int midi, float vol) {
  const double f = Hz(midi), attack = 0.6, release = 1.2;
  const size_t n = size_t((len + release) * kRate), at = size_t(start * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double s = double(i) / kRate;
    double env = s < attack ? s / attack : 1.0;
    if (s > len) env *= std::exp(-(s - len) * 4.0);
    double vl = 0, vr = 0;
    for (int h = 1; h <= 5; ++h) {
      const double a = 1.0 / (h * h);
      vl += a * std::sin(2 * kPi * f * h * s * 1.0017);
      vr += a * std::sin(2 * kPi * f * h * s * 0.9983 + 0.7);
    }
    t.Add(at + i, float(vl * env * vol), float(vr * env * vol));
  }
}

// An electric piano: a carrier with a modulator at twice its frequency, the brightness
// dying faster than the note.
void Piano(Track& t, double start, double len, int midi, float vol, float place) {
  const double f = Hz(midi);
  const size_t n = size_t((len + 1.5) * kRate), at = size_t(start * kRate);
  float gl, gr;
  Pan(place, gl, gr);
  for (size_t i = 0; i < n; ++i) {
    const double s = double(i) / kRate;
    double env = std::min(1.0, s / 0.004) * std::exp(-s * 1.6);
    if (s > len) env *= std::exp(-(s - len) * 8.0);
    const double index = 1.8 * std::exp(-s * 5.0);
    const double v = std::sin(2 * kPi * f * s + index * std::sin(2 * kPi * 2 * f * s)) * env * vol;
    t.Add(at + i, float(v * gl), float(v * gr));
  }
}

// A bell or a music box: a modulator at 3.5 times the carrier gives the metal.
void Bell(Track& t, double start, int midi, float vol, float place, double decay = 2.2) {
  const double f = Hz(midi);
  const size_t n = size_t(decay * 2.5 * kRate), at = size_t(start * kRate);
  float gl, gr;
  Pan(place, gl, gr);
  for (size_t i = 0; i < n; ++i) {
    const double s = double(i) / kRate;
    const double env = std::min(1.0, s / 0.002) * std::exp(-s * 3.0 / decay);
    const double index = 2.5 * std::exp(-s * 6.0);
    const double v = (std::sin(2 * kPi * f * s + index * std::sin(2 * kPi * 3.5 * f * s)) +
                      0.25 * std::sin(2 * kPi * 2 * f * s)) * env * vol;
    t.Add(at + i, float(v * gl), float(v * gr));
  }
}

// A plucked string (a harp): a burst of noise in a delay line that averages itself out.
void Pluck(Track& t, double start, int midi, float vol, float place, Lcg& rnd) {
  const double f = Hz(midi);
  const size_t period = size_t(std::lround(kRate / f));
  std::vector<float> line(period);
  for (float& x : line) x = rnd.Next();
  // Soften the burst once, so the string starts round.
  for (size_t i = 1; i < period; ++i) line[i] = 0.5f * (line[i] + line[i - 1]);
  const size_t n = size_t(2.5 * kRate), at = size_t(start * kRate);
  float gl, gr;
  Pan(place, gl, gr);
  size_t p = 0;
  for (size_t i = 0; i < n; ++i) {
    const float v = line[p];
    const size_t q = (p + 1) % period;
    line[p] = 0.4985f * (line[p] + line[q]);
    p = q;
    const float env = i < 64 ? float(i) / 64 : 1.0f;
    t.Add(at + i, v * vol * env * gl, v * vol * env * gr);
  }
}

// A flute: a sine with a little second harmonic, a breath of noise and a slow vibrato.
void Flute(Track& t, double start, double len, int midi, float vol, Lcg& rnd) {
  const double f = Hz(midi), attack = 0.08;
  const size_t n = size_t((len + 0.3) * kRate), at = size_t(start * kRate);
  double phase = 0, breath = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = double(i) / kRate;
    double env = s < attack ? s / attack : 1.0;
    if (s > len) env *= std::exp(-(s - len) * 14.0);
    const double vib = 1.0 + 0.004 * std::sin(2 * kPi * 5.0 * s) * std::min(1.0, s / 0.5);
    phase += 2 * kPi * f * vib / kRate;
    breath = 0.97 * breath + 0.03 * rnd.Next();
    const double v = (std::sin(phase) + 0.2 * std::sin(2 * phase) + 0.6 * breath) * env * vol;
    t.Add(at + i, float(v * 0.95), float(v));
  }
}

// A round bass: a sine and a little of its octave.
void Bass(Track& t, double start, double len, int midi, float vol) {
  const double f = Hz(midi);
  const size_t n = size_t((len + 0.4) * kRate), at = size_t(start * kRate);
  for (size_t i = 0; i < n; ++i) {
    const double s = double(i) / kRate;
    double env = std::min(1.0, s / 0.01) * (0.6 + 0.4 * std::exp(-s * 3.0));
    if (s > len) env *= std::exp(-(s - len) * 12.0);
    const double v = (std::sin(2 * kPi * f * s) + 0.3 * std::sin(4 * kPi * f * s)) * env * vol;
    t.Add(at + i, float(v), float(v));
  }
}

// Waves on a shore: noise through a gentle low-pass, swelling and falling every `period`
// seconds, drifting from one side to the other.
void Waves(Track& t, double period, float vol, Lcg& rnd) {
  double lo1 = 0, lo2 = 0;
  for (size_t i = 0; i < t.Size() * 2; ++i) {  // twice round: the filter is settled at the seam
    const double s = double(i % t.Size()) / kRate;
    const double swell = std::pow(0.5 - 0.5 * std::cos(2 * kPi * s / period), 2.0);
    lo1 += 0.05 * (rnd.Next() - lo1);
    lo2 += 0.05 * (lo1 - lo2);
    if (i < t.Size()) continue;
    const float place = float(std::sin(2 * kPi * s / (period * 2)));
    float gl, gr;
    Pan(place * 0.6f, gl, gr);
    const float v = float(lo2 * swell * vol * 6.0);
    t.Add(i, v * gl, v * gr);
  }
}

// ---- the reverb: four combs and two all-passes a side (Schroeder's), run twice round the
// loop so that the tail of its end is heard at its start ----

struct Comb {
  std::vector<float> buf;
  size_t p = 0;
  float fb, damp, store = 0;
  Comb(size_t n, float feedback, float d) : buf(n), fb(feedback), damp(d) {}
  float Run(float x) {
    const float y = buf[p];
    store = y * (1 - damp) + store * damp;
    buf[p] = x + store * fb;
    p = (p + 1) % buf.size();
    return y;
  }
};

struct AllPass {
  std::vector<float> buf;
  size_t p = 0;
  explicit AllPass(size_t n) : buf(n) {}
  float Run(float x) {
    const float b = buf[p];
    const float y = -x + b;
    buf[p] = x + b * 0.5f;
    p = (p + 1) % buf.size();
    return y;
  }
};

void Reverb(Track& t, float wet, float size) {
  const size_t combsL[] = {1116, 1188, 1277, 1356}, combsR[] = {1139, 1211, 1300, 1379};
  std::vector<Comb> cl, cr;
  for (size_t n : combsL) cl.emplace_back(n, size, 0.3f);
  for (size_t n : combsR) cr.emplace_back(n, size, 0.3f);
  AllPass al1(556), al2(441), ar1(579), ar2(464);
  const size_t n = t.Size();
  Track out(n);
  const int rounds = t.loop ? 2 : 1;
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < n; ++i) {
      const float in = (t.l[i] + t.r[i]) * 0.5f;
      float yl = 0, yr = 0;
      for (Comb& c : cl) yl += c.Run(in);
      for (Comb& c : cr) yr += c.Run(in);
      yl = al2.Run(al1.Run(yl * 0.25f));
      yr = ar2.Run(ar1.Run(yr * 0.25f));
      if (round == rounds - 1) {
        out.l[i] = t.l[i] + wet * yl;
        out.r[i] = t.r[i] + wet * yr;
      }
    }
  t.l.swap(out.l);
  t.r.swap(out.r);
}

// Scales the piece so that its loudest sample is `peak` of full scale, and writes it.
bool Write(const std::string& path, const Track& t, float peak, float quality) {
  float top = 1e-6f;
  for (size_t i = 0; i < t.Size(); ++i) top = std::max({top, std::fabs(t.l[i]), std::fabs(t.r[i])});
  const float k = peak * 32767.0f / top;
  std::vector<int16_t> pcm(t.Size() * 2);
  for (size_t i = 0; i < t.Size(); ++i) {
    pcm[2 * i] = int16_t(std::lround(std::clamp(t.l[i] * k, -32767.0f, 32767.0f)));
    pcm[2 * i + 1] = int16_t(std::lround(std::clamp(t.r[i] * k, -32767.0f, 32767.0f)));
  }
  const std::vector<uint8_t> ogg = kest::testing_support::EncodeOggVorbis(pcm.data(), t.Size(), 2, kRate, quality);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || ogg.empty()) {
    if (f) std::fclose(f);
    std::fprintf(stderr, "make_music: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(ogg.data(), 1, ogg.size(), f) == ogg.size();
  return std::fclose(f) == 0 && ok;
}

// Note names as MIDI numbers: C4 = 60.
enum : int { F2 = 41, G2 = 43, A2 = 45, Bb2 = 46, B2 = 47,
             C3 = 48, D3 = 50, E3 = 52, F3 = 53, Fs3 = 54, G3 = 55, A3 = 57, Bb3 = 58, B3 = 59,
             C4 = 60, Cs4 = 61, D4 = 62, E4 = 64, F4 = 65, Fs4 = 66, G4 = 67, A4 = 69, B4 = 71,
             C5 = 72, D5 = 74, E5 = 76, F5 = 77, Fs5 = 78, G5 = 79, A5 = 81, Bb5 = 82, B5 = 83,
             C6 = 84, D6 = 86, E6 = 88, F6 = 89, REST = 0 };

// The title screen: a lighthouse town in the morning. C major at 84 beats a minute, eight
// bars: an electric piano rocking in eighths, a pad, a bass and a bell tune.
bool Title(const std::string& dir) {
  const double beat = 60.0 / 84;
  const int bars = 8;
  Track t(size_t(std::lround(bars * 4 * beat * kRate)));
  // chord tones (bass, then three of the chord) for each bar
  const int chords[bars][4] = {{C3, C4, E4, G4}, {A2, A3, C4, E4}, {F2, A3, C4, F4}, {G2, G3, B3, D4},
                               {C3, C4, E4, G4}, {E3, G3, B3, E4}, {F2, A3, C4, F4}, {C3, C4, E4, G4}};
  for (int b = 0; b < bars; ++b) {
    const double at = b * 4 * beat;
    for (int k = 1; k < 4; ++k) Pad(t, at, 4 * beat - 0.2, chords[b][k], 0.05f);
    Bass(t, at, 2 * beat - 0.1, chords[b][0], 0.22f);
    Bass(t, at + 2 * beat, 2 * beat - 0.1, chords[b][0] + (b % 2 ? 7 : 0), 0.18f);
    // the piano rocks between the chord's notes, an octave up
    const int order[8] = {1, 2, 3, 2, 1, 2, 3, 2};
    for (int e = 0; e < 8; ++e)
      Piano(t, at + e * beat / 2, beat / 2, chords[b][order[e]] + 12, e % 2 ? 0.05f : 0.07f, e % 2 ? 0.4f : -0.3f);
  }
  // the tune: one note a beat (REST holds the note before)
  const int tune[bars * 4] = {E5, G5, C6, B5, A5, REST, G5, E5, F5, A5, C6, A5, G5, REST, REST, D5,
                              E5, G5, C6, D6, B5, REST, G5, E5, F5, A5, G5, B5, C6, REST, REST, REST};
  for (int i = 0; i < bars * 4; ++i) {
    if (tune[i] == REST) continue;
    int held = 1;
    while (i + held < bars * 4 && tune[i + held] == REST && held < 3) ++held;
    Bell(t, i * beat, tune[i], 0.16f, 0.1f, 1.2 + 0.5 * held);
  }
  Reverb(t, 0.35f, 0.82f);
  return Write(dir + "/bgm_title.ogg", t, 0.45f, 0.3f);
}

// The sea at dusk: D major at 72 beats a minute, eight bars: a harp rising and falling,
// waves, a pad and a flute that answers them.
bool Sea(const std::string& dir) {
  const double beat = 60.0 / 72;
  const int bars = 8;
  Track t(size_t(std::lround(bars * 4 * beat * kRate)));
  Lcg rnd;
  // Dmaj7, Bm7, Gmaj7, A(sus4 to A) twice; the harp's eight notes of each bar
  const int harp[4][8] = {{D3, A3, D4, Fs4, A4, Fs4, D4, A3},
                          {B2, Fs3, B3, D4, A4, D4, B3, Fs3},
                          {G2, D3, G3, B3, Fs4, B3, G3, D3},
                          {A2, E3, A3, Cs4, E4, Cs4, A3, E3}};
  const int pads[4][3] = {{Fs3, A3, Cs4}, {Fs3, A3, D4}, {Fs3, B3, D4}, {E3, A3, Cs4}};
  for (int b = 0; b < bars; ++b) {
    const double at = b * 4 * beat;
    for (int e = 0; e < 8; ++e) Pluck(t, at + e * beat / 2, harp[b % 4][e] + 12, 0.22f, e % 2 ? 0.35f : -0.35f, rnd);
    for (int k = 0; k < 3; ++k) Pad(t, at, 4 * beat - 0.3, pads[b % 4][k], 0.035f);
    Bass(t, at, 3 * beat, harp[b % 4][0], 0.16f);
  }
  Waves(t, 4 * beat * 2, 0.12f, rnd);
  // the flute: a phrase in the second half of each four bars (start beat, length, note)
  struct N {
    double beat, len;
    int note;
  };
  const N flute[] = {{4, 1.5, A5}, {5.5, 0.5, Fs5}, {6, 2, E5}, {8, 1, D5}, {9, 1, E5}, {10, 2, Fs5},
                     {12, 3, E5}, {20, 1.5, Fs5}, {21.5, 0.5, A5}, {22, 2, B5},
                     {24, 1, A5}, {25, 1, Fs5}, {26, 2, E5}, {28, 3.5, D5}};
  for (const N& n : flute) Flute(t, n.beat * beat, n.len * beat - 0.05, n.note, 0.07f, rnd);
  Reverb(t, 0.4f, 0.86f);
  return Write(dir + "/bgm_sea.ogg", t, 0.45f, 0.3f);
}

// The room at night: F major at 66 beats a minute, eight bars: a music box over a warm
// pad and a slow bass.
bool Room(const std::string& dir) {
  const double beat = 60.0 / 66;
  const int bars = 8;
  Track t(size_t(std::lround(bars * 4 * beat * kRate)));
  const int chords[bars][4] = {{F2, A3, C4, F4}, {D3, A3, D4, F4}, {Bb2, Bb3, D4, F4}, {C3, G3, C4, E4},
                               {F2, A3, C4, F4}, {A2, A3, C4, E4}, {Bb2, Bb3, D4, F4}, {F2, A3, C4, F4}};
  for (int b = 0; b < bars; ++b) {
    const double at = b * 4 * beat;
    for (int k = 1; k < 4; ++k) Pad(t, at, 4 * beat - 0.2, chords[b][k], 0.045f);
    Bass(t, at, 4 * beat - 0.3, chords[b][0], 0.2f);
  }
  // the music box: eighth notes (REST holds)
  const int box[bars * 8] = {
      C6, A5, F5, A5, C6, REST, A5, C6,   D6, REST, A5, F5, D5, REST, F5, A5,
      Bb5, REST, F5, D5, Bb5, A5, G5, F5, E5, REST, G5, C6, E6, REST, D6, C6,
      A5, C6, F6, E6, D6, C6, A5, F5,     E5, REST, A5, C6, E6, REST, C6, A5,
      D6, REST, Bb5, F5, D6, C6, Bb5, A5, F5, REST, A5, C6, F5, REST, REST, REST};
  for (int i = 0; i < bars * 8; ++i)
    if (box[i] != REST) Bell(t, i * beat / 2, box[i], 0.09f, i % 2 ? 0.25f : -0.15f, 1.0);
  Reverb(t, 0.45f, 0.84f);
  return Write(dir + "/bgm_room.ogg", t, 0.42f, 0.3f);
}

// The buttons' sound: a soft wooden tap, 90 ms.
bool Click(const std::string& dir) {
  Track t(size_t(0.09 * kRate), false);
  for (size_t i = 0; i < t.Size(); ++i) {
    const double s = double(i) / kRate;
    const double env = std::min(1.0, s / 0.001) * std::exp(-s * 55.0);
    const double v = (std::sin(2 * kPi * 880 * s + 1.2 * std::exp(-s * 80) * std::sin(2 * kPi * 1320 * s)) +
                      0.4 * std::sin(2 * kPi * 1760 * s)) * env;
    t.l[i] = t.r[i] = float(v);
  }
  return Write(dir + "/se_click.ogg", t, 0.35f, 0.4f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_music OUTDIR\n");
    return 2;
  }
  const std::string d = argv[1];
  return Title(d) && Sea(d) && Room(d) && Click(d) ? 0 : 1;
}
