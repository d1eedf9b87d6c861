// Writes the demo title's MIDI music: a short nocturne for the walk to the lighthouse, eight
// bars at 84 quarter notes a minute that loop without a seam (every note ends inside the
// piece and the end of the track lies on the last bar line). A music box sings the tune
// over a harp's broken chords, strings hold the harmony and a bass gives the roots; the
// player's own sequencer plays it on the built-in General MIDI synthesiser.
//
//   make_midi OUTDIR      writes OUTDIR/bgm_lighthouse.mid
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/midiv.h"

namespace {

constexpr int kDivision = 96;  // ticks a quarter note
constexpr int kBar = 4 * kDivision;

struct Note {
  int at;  // ticks from the start
  int channel, key, velocity, length;
};

// The events of every note, gathered in time order into one track (format 0).
struct Score {
  std::vector<Note> notes;
  void Add(int at, int channel, int key, int velocity, int length) { notes.push_back({at, channel, key, velocity, length}); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_midi OUTDIR\n");
    return 2;
  }
  enum { kBox = 0, kHarp = 1, kStrings = 2, kBass = 3 };
  // C, A minor, F, G, C, E minor, F, G: the roots and the chords (MIDI keys).
  const int roots[8] = {36, 33, 41, 43, 36, 40, 41, 43};
  const std::vector<std::vector<int>> chords = {{60, 64, 67}, {57, 60, 64}, {57, 60, 65}, {59, 62, 67},
                                                {60, 64, 67}, {59, 64, 67}, {57, 60, 65}, {59, 62, 65}};
  // The tune: (beat in eighths, key, eighths long) for each bar.
  const std::vector<std::vector<std::array<int, 3>>> tune = {
      {{0, 76, 3}, {3, 74, 1}, {4, 72, 2}, {6, 67, 2}},
      {{0, 69, 2}, {2, 72, 2}, {4, 76, 4}},
      {{0, 77, 3}, {3, 76, 1}, {4, 74, 2}, {6, 72, 2}},
      {{0, 71, 4}, {4, 74, 2}, {6, 79, 2}},
      {{0, 79, 3}, {3, 77, 1}, {4, 76, 2}, {6, 72, 2}},
      {{0, 71, 2}, {2, 76, 2}, {4, 79, 4}},
      {{0, 81, 2}, {2, 77, 2}, {4, 76, 2}, {6, 74, 2}},
      {{0, 74, 4}, {4, 71, 2}, {6, 67, 2}},
  };
  Score s;
  for (int bar = 0; bar < 8; ++bar) {
    const int t0 = bar * kBar;
    s.Add(t0, kBass, roots[bar], 92, kBar - 8);
    for (int k : chords[size_t(bar)]) s.Add(t0, kStrings, k, 58, kBar - 4);
    // The harp: the chord broken upwards in eighths and back.
    const std::vector<int>& c = chords[size_t(bar)];
    const int run[8] = {c[0] - 12, c[1] - 12, c[2] - 12, c[0], c[1], c[2], c[0], c[2] - 12};
    for (int i = 0; i < 8; ++i) s.Add(t0 + i * kDivision / 2, kHarp, run[i], 64 + (i == 0 ? 14 : 0), kDivision / 2 - 2);
    for (const auto& [eighth, key, len] : tune[size_t(bar)])
      s.Add(t0 + eighth * kDivision / 2, kBox, key, eighth == 0 ? 104 : 92, len * kDivision / 2 - 4);
  }

  // Every note on and off by tick; at one tick the offs go first.
  std::multimap<std::pair<int, int>, std::vector<uint8_t>> events;
  for (const Note& n : s.notes) {
    events.insert({{n.at, 1}, {uint8_t(0x90 | n.channel), uint8_t(n.key), uint8_t(n.velocity)}});
    events.insert({{n.at + n.length, 0}, {uint8_t(0x80 | n.channel), uint8_t(n.key), 0}});
  }
  kest::TMidiFileWriter w(0, kDivision);
  w.Track();
  w.Meta(0, 0x03, {'L', 'i', 'g', 'h', 't', 'h', 'o', 'u', 's', 'e'});
  w.Tempo(0, 60000000 / 84);
  w.Meta(0, 0x58, {4, 2, 24, 8});
  // Music box, harp, strings, acoustic bass; a little room on each, the strings further back.
  const int programs[4] = {10, 46, 48, 32};
  const int volumes[4] = {104, 92, 78, 96};
  const int pans[4] = {72, 44, 64, 60};
  for (int c = 0; c < 4; ++c) {
    w.Program(0, c, programs[c]);
    w.Control(0, c, 7, volumes[c]);
    w.Control(0, c, 10, pans[c]);
    w.Control(0, c, 91, c == kStrings ? 70 : 48);
  }
  int last = 0;
  for (const auto& [key, bytes] : events) {
    w.Event(uint32_t(key.first - last), bytes);
    last = key.first;
  }
  w.EndOfTrack(uint32_t(8 * kBar - last));
  const std::vector<uint8_t> file = w.Finish();
  const std::string path = std::string(argv[1]) + "/bgm_lighthouse.mid";
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  if (!out) {
    std::fprintf(stderr, "make_midi: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
