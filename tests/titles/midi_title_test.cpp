// A title that plays a MIDI file (tests/titles/midi), built with `kesttool title build`, run
// headless by kestplay with --audio-out: the sound starts at the tick that sends each note,
// is silent before the first, and is the same to the sample on a second run.
//
// tune.mid is made here with our MIDI writer: a piano's A4 at 0, 500 and 1000 ms, each held
// 200 ms, the end at 1500 ms.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/midisynth.h"
#include "media/midiv.h"
#include "media/wavefile.h"
#include "platform/audio.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"

namespace {

namespace fs = std::filesystem;
using namespace kest;
using kest::testing_support::RunProgram;

std::vector<TStereoFrame> ReadWave(const fs::path& p) {
  TMemoryStream file;
  file.LoadFromFile(p.string());
  const TWaveInfo info = ParseWave(file);
  EXPECT_EQ(info.format, PcmFormat(2, 44100, 16));
  std::vector<TStereoFrame> out(size_t(info.dataBytes / 4));
  file.SetPosition(info.dataOffset);
  file.ReadBuffer(out.data(), int64_t(out.size()) * 4);
  return out;
}

double Rms(const std::vector<TStereoFrame>& v, size_t from, size_t to) {
  double s = 0;
  for (size_t i = from; i < to; ++i) s += double(v[i].l) * v[i].l + double(v[i].r) * v[i].r;
  return to > from ? std::sqrt(s / double(2 * (to - from))) : 0;
}

TEST(MidiTitle, NotesSoundFromTheTicksThatSendThemAndRunsRepeatExactly) {
  if (FindSoundFont(SoundFontCandidates()).empty()) GTEST_SKIP() << "no General MIDI soundfont installed";
  const kest::test::TempDir folder("kest midi title");
  const fs::path& work = folder.Path();
  const fs::path src = work / "src";
  fs::copy(fs::path(KEST_SOURCE_DIR) / "tests/titles/midi", src, fs::copy_options::recursive);
  TMidiFileWriter w(0, 96);  // 120 a minute: 96 ticks are 500 ms
  w.Program(0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    w.NoteOn(i == 0 ? 0 : 58, 0, 69, 110);
    w.NoteOff(38, 0, 69);  // 200 ms
  }
  w.EndOfTrack(58);
  const std::vector<uint8_t> tune = w.Finish();
  std::ofstream(src / "tune.mid", std::ios::binary).write(reinterpret_cast<const char*>(tune.data()), std::streamsize(tune.size()));

  const fs::path title = work / "title";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  std::vector<TStereoFrame> runs[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path wav = work / ("out" + std::to_string(run) + ".wav");
    ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", "140", "--audio-out", wav.string()}), 0);
    runs[run] = ReadWave(wav);
  }
  const std::vector<TStereoFrame>& out = runs[0];
  ASSERT_EQ(out.size(), AudioFramesAfterMs(140 * 15));
  EXPECT_TRUE(runs[0] == runs[1]);
  // Asked for in step 1, before any sound was made: the sequencer's clock is the sound's,
  // so the note at t ms goes out at the tick at t + 10 ms, frame 441 (t / 10 + 1). The
  // piano's sample rises within 8 ms of that (its own attack, a block of 64 frames of the
  // synthesiser): the first window of 64 frames louder than five times what rang before
  // lies in that span, and a strong note follows.
  for (size_t i = 0; i < 441; ++i) ASSERT_EQ(out[i], TStereoFrame{}) << i;
  for (int t : {0, 500, 1000}) {
    const size_t tick = size_t(441 * (t / 10 + 1));
    const size_t from = tick > 2205 ? tick - 2205 : 0;
    const double before = Rms(out, from, tick);
    size_t rise = from;
    while (rise < tick + 4410 && Rms(out, rise, rise + 64) <= 5 * before + 20) rise += 64;
    EXPECT_GE(rise, tick) << "note at " << t;
    EXPECT_LE(rise, tick + 353) << "note at " << t;
    EXPECT_GT(Rms(out, tick + 353, tick + 353 + 4410), 400.0) << "note at " << t;
  }
  // The music ended (1.5 s) and its echo died away before the run did.
  EXPECT_LT(Rms(out, out.size() - 4410, out.size()), 2.0);
}

}  // namespace
