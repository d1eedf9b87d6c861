// A title that plays music and two effects (tests/titles/sounds), built with `kesttool title
// build`, run headless by kestplay with --audio-out: the sound it made is read back and its
// onsets, levels and fades are checked against what the script asked for at which frame.
//
// The sounds are made here: bgm.wav (left: a 441 Hz sine of amplitude 8000, right silent,
// 2 s, looping), se1.wav (right: a 1 kHz cosine of 6000, 200 ms) and se2.ogg (right: a
// 630 Hz cosine of 16000, 400 ms, played at volume 500).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/wavefile.h"
#include "platform/audio.h"
#include "tests/support/ogg_writer.h"
#include "tests/support/programs.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"

namespace {

namespace fs = std::filesystem;
using namespace kest;
using kest::testing_support::RunProgram;

const fs::path kTitles = fs::path(KEST_SOURCE_DIR) / "tests" / "titles";

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stereo 16-bit samples: `left` and `right` give each frame's value.
template <class L, class R>
std::vector<int16_t> Stereo(size_t frames, L left, R right) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = int16_t(std::lround(left(i)));
    s[2 * i + 1] = int16_t(std::lround(right(i)));
  }
  return s;
}

// The first frame of the sound of frame step k (steps count from 1).
size_t Step(int k) { return size_t(AudioFramesAfterMs(uint64_t(15) * uint64_t(k - 1))); }

double Rms(const std::vector<TStereoFrame>& v, size_t from, size_t to, bool right) {
  double s = 0;
  for (size_t i = from; i < to; ++i) {
    const double x = right ? v[i].r : v[i].l;
    s += x * x;
  }
  return to > from ? std::sqrt(s / double(to - from)) : 0;
}

// The level (hundredths of a decibel) as a factor.
double Factor(int32_t level) { return level <= -10000 ? 0 : std::pow(10.0, level / 2000.0); }

TEST(SoundTitle, MusicAndEffectsStartFadeAndStopWhenTheScriptSays) {
  const kest::test::TempDir folder("kest sound title");
  const fs::path& work = folder.Path();
  const fs::path src = work / "src";
  fs::copy(kTitles / "sounds", src, fs::copy_options::recursive);
  constexpr double kPi = 3.14159265358979323846;
  const auto bgm = Stereo(88200, [&](size_t i) { return 8000 * std::sin(2 * kPi * 441 * double(i) / 44100); },
                          [](size_t) { return 0.0; });
  WriteFile(src / "bgm.wav", MakeWaveFile(PcmFormat(2, 44100, 16), bgm.data(), bgm.size() * 2));
  const auto se1 = Stereo(8820, [](size_t) { return 0.0; },
                          [&](size_t i) { return 6000 * std::cos(2 * kPi * 1000 * double(i) / 44100); });
  WriteFile(src / "se1.wav", MakeWaveFile(PcmFormat(2, 44100, 16), se1.data(), se1.size() * 2));
  const auto se2 = Stereo(17640, [](size_t) { return 0.0; },
                          [&](size_t i) { return 16000 * std::cos(2 * kPi * 630 * double(i) / 44100); });
  WriteFile(src / "se2.ogg", kest::testing_support::EncodeOggVorbis(se2.data(), 17640, 2, 44100, 0.6f));

  const fs::path title = work / "title", wav = work / "out.wav", vars = work / "vars.txt";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", "170", "--audio-out", wav.string(),
                        "--dump-vars", vars.string()}),
            0);
  // Asked for at steps 1, 62, 93 and 124 (the clock is 15 k at step k; a wait spends its
  // first step before it counts its time); the music had gone when the page went on.
  constexpr int kSe1 = 62, kSe2 = 93, kStop = 124;
  EXPECT_EQ(ReadText(vars), "musicGone\t1\t1\ntMusic\t1\t15\ntSe1\t1\t930\ntSe2\t1\t1395\ntStop\t1\t1860\n");

  TMemoryStream file;
  file.LoadFromFile(wav.string());
  const TWaveInfo info = ParseWave(file);
  ASSERT_EQ(info.format, PcmFormat(2, 44100, 16));
  std::vector<TStereoFrame> out(size_t(info.dataBytes / 4));
  file.SetPosition(info.dataOffset);
  file.ReadBuffer(out.data(), int64_t(out.size()) * 4);
  ASSERT_EQ(out.size(), AudioFramesAfterMs(170 * 15));

  // The music: silent in step 1 (it starts at -10000), then each step k its level,
  // -5000 + 10 x 15 (k - 1) until 500 ms have passed, full after; measured over five whole
  // periods after the 64-frame glide at the start of each step.
  for (size_t i = 0; i < Step(2); ++i) ASSERT_EQ(out[i].l, 0) << i;
  const double full = 8000 / std::sqrt(2.0);
  for (int k = 2; k < kStop; ++k) {
    const int32_t elapsed = 15 * (k - 1);
    const int32_t level = elapsed >= 500 ? 0 : -5000 + 10 * elapsed;
    ASSERT_NEAR(Rms(out, Step(k) + 64, Step(k) + 564, false), full * Factor(level), 0.01 * full * Factor(level) + 1.5)
        << "step " << k;
  }
  // The fade-out: asked for at step kStop, which starts it at the level there is; step
  // kStop + j sets -(15 j x 5000 / 600) until 600 ms have passed, when the music goes.
  for (int j = 1; j < 40; ++j) {
    const int32_t level = -(15 * j * 5000 / 600);
    ASSERT_NEAR(Rms(out, Step(kStop + j) + 64, Step(kStop + j) + 564, false), full * Factor(level), 0.01 * full + 1.5)
        << "fade-out step " << j;
  }
  for (size_t i = Step(kStop + 40); i < out.size(); ++i) ASSERT_EQ(out[i].l, 0) << i;

  // The first effect: from the first frame of its step, sample for sample, for 200 ms.
  const size_t on1 = Step(kSe1);
  for (size_t i = Step(2); i < on1; ++i) ASSERT_EQ(out[i].r, 0) << i;
  for (size_t i = 0; i < 8820; ++i) ASSERT_EQ(out[on1 + i].r, se1[2 * i + 1]) << i;
  // The second: from its step, at volume 500 (-2500: 5.6 % of the amplitude), for 400 ms.
  const size_t on2 = Step(kSe2);
  for (size_t i = on1 + 8820; i < on2; ++i) ASSERT_EQ(out[i].r, 0) << i;
  EXPECT_NEAR(out[on2].r, 16000 * Factor(-2500), 60);
  EXPECT_NEAR(Rms(out, on2, on2 + 17640, true), 16000 / std::sqrt(2.0) * Factor(-2500), 0.03 * 636);
  for (size_t i = on2 + 17640 + 8; i < out.size(); ++i) ASSERT_EQ(out[i].r, 0) << i;
}

// Music switched off and on by @SoundON from the script: the switch reads back what was
// set, the music is silent from the step that switched it off, and the step that switches
// it on goes on with the very sample it had reached.
TEST(SoundTitle, TheSoundSwitchSilencesAndResumesTheMusic) {
  const kest::test::TempDir folder("kest sound switch");
  const fs::path& work = folder.Path();
  const fs::path src = work / "src";
  fs::copy(kTitles / "sound_switch", src, fs::copy_options::recursive);
  // Left: a saw that tells each frame's place; right: silent. 2 s, played once.
  const auto bgm = Stereo(88200, [](size_t i) { return double(int(i % 20000) - 10000); }, [](size_t) { return 0.0; });
  WriteFile(src / "bgm.wav", MakeWaveFile(PcmFormat(2, 44100, 16), bgm.data(), bgm.size() * 2));

  const fs::path title = work / "title", wav = work / "out.wav", vars = work / "vars.txt";
  ASSERT_EQ(RunProgram({KESTTOOL, "title", "build", src.string(), title.string()}), 0);
  ASSERT_EQ(RunProgram({KESTPLAY, title.string(), "--headless", "--frames", "60", "--audio-out", wav.string(),
                        "--dump-vars", vars.string()}),
            0);
  // Asked for at steps 1, 22 and 43.
  constexpr int kOff = 22, kOn = 43;
  EXPECT_EQ(ReadText(vars), "offReads\t1\t0\nonReads\t1\t1\ntMusic\t1\t15\ntOff\t1\t330\ntOn\t1\t645\n");

  TMemoryStream file;
  file.LoadFromFile(wav.string());
  const TWaveInfo info = ParseWave(file);
  ASSERT_EQ(info.format, PcmFormat(2, 44100, 16));
  std::vector<TStereoFrame> out(size_t(info.dataBytes / 4));
  file.SetPosition(info.dataOffset);
  file.ReadBuffer(out.data(), int64_t(out.size()) * 4);
  ASSERT_EQ(out.size(), AudioFramesAfterMs(60 * 15));

  // Sample for sample from step 1 until the switch; nothing while it is off.
  const size_t played = Step(kOff);
  for (size_t i = 0; i < played; ++i) ASSERT_EQ(out[i].l, bgm[2 * i]) << i;
  for (size_t i = played; i < Step(kOn); ++i) ASSERT_EQ(out[i].l, 0) << i;
  // On again: the sample after the last one heard, then on as before.
  for (size_t i = 0; i < out.size() - Step(kOn); ++i) ASSERT_EQ(out[Step(kOn) + i].l, bgm[2 * (played + i)]) << i;
}

}  // namespace
