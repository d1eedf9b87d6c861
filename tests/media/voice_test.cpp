// The companion library's sound entries played on the headless device: exact lengths,
// the decibel rules of volume and pan, loops, sums, timing, positions, Ogg Vorbis.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "media/kestmedia.h"
#include "media/voice.h"
#include "tests/media/sound_rig.h"
#include "tests/support/ogg_writer.h"

using namespace kest;
using namespace kest::testing_support;

namespace {

// Frames [from, to) that are not silent.
size_t Sounding(const std::vector<TStereoFrame>& v, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) n += (v[i].l != 0 || v[i].r != 0);
  return n;
}

}  // namespace

// Half a second of a constant at any rate gives exactly its length in frames of the device
// (44,100 Hz passes sample for sample, other rates through the resampler), then silence
// and the end.
TEST(Voices, AWavPlaysForItsExactLengthAtAnyRate) {
  for (int rate : {44100, 22050, 11025, 48000, 32000}) {
    SCOPED_TRACE(rate);
    TSoundRig rig;
    const int32_t h = rig.Add(Wav16(1, rate, std::vector<int16_t>(size_t(rate / 2), 8000)));
    ASSERT_NE(h, 0);
    EXPECT_EQ(rig.Lib().kestOggGetLen(h), 500);
    rig.Lib().kestOggPlay(h);
    rig.Step(40);  // 600 ms
    const auto& out = rig.Out();
    ASSERT_EQ(out.size(), FramesBy(40));
    const size_t frames = size_t(RoundDiv(int64_t(rate / 2) * 44100, rate));  // 22,048 at 11,025 Hz
    EXPECT_EQ(Sounding(out, 0, frames), frames);
    EXPECT_EQ(Sounding(out, frames, out.size()), 0u);
    if (rate == 44100)
      for (size_t i = 0; i < 22050; ++i) ASSERT_EQ(out[i], (TStereoFrame{8000, 8000})) << i;
    else
      for (size_t i = 2000; i < 20000; ++i) ASSERT_NEAR(out[i].l, 8000, 8) << i;
    EXPECT_TRUE(rig.Lib().kestOggIsEnd(h));
    EXPECT_FALSE(rig.Lib().kestOggIsPlaying(h));
    EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 500);
  }
}

// Volume and pan in hundredths of a decibel: each side's amplitude is the sample times
// 10^(level / 2000), where a pan lowers the other side by its amount; -10000 is silence.
TEST(Voices, VolumeAndPanGiveTheDecibelAmplitudes) {
  struct TCase {
    int32_t vol, pan;
  } cases[] = {{0, 0}, {-600, 0}, {-2000, 0}, {-10000, 0}, {0, -2000}, {0, 10000},
               {-300, 600}, {-5000, -4999}, {500, 0}, {-12000, 20000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vol << " " << c.pan);
    TSoundRig rig;
    std::vector<int16_t> s(4410 * 2);
    for (size_t i = 0; i < s.size(); i += 2) s[i] = 20000, s[i + 1] = -12000;
    const int32_t h = rig.Add(Wav16(2, 44100, s));
    rig.Lib().kestOggSetVol(h, c.vol);
    rig.Lib().kestOggSetPan(h, c.pan);
    rig.Lib().kestOggPlay(h);
    rig.Step(7);
    const double vol = std::clamp(c.vol, -10000, 0), pan = std::clamp(c.pan, -10000, 10000);
    auto amp = [](double s, double db) { return db <= -10000 ? 0.0 : std::round(s * std::pow(10.0, db / 2000)); };
    const double l = amp(20000, vol - std::max(pan, 0.0)), r = amp(-12000, vol + std::min(pan, 0.0));
    for (size_t i = 0; i < 4410; ++i) {
      ASSERT_NEAR(rig.Out()[i].l, l, 1) << i;
      ASSERT_NEAR(rig.Out()[i].r, r, 1) << i;
    }
    EXPECT_EQ(rig.Lib().kestOggGetVol(h), std::clamp(c.vol, -10000, 0));
    EXPECT_EQ(rig.Lib().kestOggGetPan(h), std::clamp(c.pan, -10000, 10000));
  }
}

// A repeating sound goes on at its repeat position, sample for sample; without a repeat
// position it starts over.
TEST(Voices, RepeatGoesOnAtTheRepeatPosition) {
  for (int32_t repeatMs : {10, 0, 5000}) {  // 5000 lies beyond the end: from the start
    SCOPED_TRACE(repeatMs);
    TSoundRig rig;
    std::vector<int16_t> s(1000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i + 1);
    const int32_t h = rig.Add(Wav16(1, 44100, s));
    rig.Lib().kestOggSetAutoRepeat(h, true);
    rig.Lib().kestOggSetRepeatPos(h, repeatMs);
    EXPECT_EQ(rig.Lib().kestOggGetRepeatPos(h), repeatMs);
    rig.Lib().kestOggPlay(h);
    rig.Step(10);
    const size_t loop = repeatMs == 10 ? 441 : 0;  // 10 ms at 44,100 Hz
    size_t at = 0;
    for (size_t i = 0; i < rig.Out().size(); ++i) {
      ASSERT_EQ(rig.Out()[i].l, int16_t(at + 1)) << i;
      at = at + 1 == 1000 ? loop : at + 1;
    }
    EXPECT_FALSE(rig.Lib().kestOggIsEnd(h));
    EXPECT_TRUE(rig.Lib().kestOggIsPlaying(h));
  }
}

// Voices sum, and the sum is held within 16 bits instead of wrapping.
TEST(Voices, TwoVoicesSumWithSaturation) {
  struct TCase {
    int16_t a, b, sum;
  } cases[] = {{1000, 2000, 3000}, {30000, 30000, 32767}, {-30000, -30000, -32768}, {32767, -32768, -1}};
  for (const TCase& c : cases) {
    TSoundRig rig;
    const int32_t x = rig.Add(Wav16(1, 44100, std::vector<int16_t>(2000, c.a)));
    const int32_t y = rig.Add(Wav16(1, 44100, std::vector<int16_t>(2000, c.b)));
    rig.Lib().kestOggPlay(x);
    rig.Lib().kestOggPlay(y);
    rig.Step(2);
    EXPECT_EQ(rig.Out()[100], (TStereoFrame{c.sum, c.sum})) << c.a << " + " << c.b;
  }
}

// A sound started during step k is heard from the first frame of step k; one paused
// during step k is silent from that frame on, and continues where it was.
TEST(Voices, StartAndStopFollowTheFrameSteps) {
  TSoundRig rig;
  std::vector<int16_t> s(44100);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(1 + i % 20000);
  const int32_t h = rig.Add(Wav16(1, 44100, s));
  rig.Step(3);
  rig.Lib().kestOggPlay(h);  // during step 4
  rig.Step(2);
  EXPECT_EQ(Sounding(rig.Out(), 0, FramesBy(3)), 0u);
  EXPECT_EQ(rig.Out()[FramesBy(3)].l, 1);
  rig.Lib().kestOggPause(h);  // during step 6
  EXPECT_TRUE(rig.Lib().kestOggIsPaused(h));
  EXPECT_FALSE(rig.Lib().kestOggIsPlaying(h));
  rig.Step(2);
  EXPECT_EQ(Sounding(rig.Out(), FramesBy(5), FramesBy(7)), 0u);
  EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 30);  // 2 steps heard: 1323 frames
  rig.Lib().kestOggPlay(h);
  rig.Step(1);
  EXPECT_EQ(rig.Out()[FramesBy(7)].l, int16_t(1 + FramesBy(5) - FramesBy(3)));
}

// Positions in milliseconds land on whole frames; a seek is heard at once and reported
// at once; a voice at its end plays again from the start.
TEST(Voices, PositionsSeekAndReplay) {
  TSoundRig rig;
  std::vector<int16_t> s(22050 * 2);  // 22,050 Hz stereo: a frame is 4 bytes
  for (size_t i = 0; i < s.size(); i += 2) s[i] = s[i + 1] = int16_t(i / 2);
  const int32_t h = rig.Add(Wav16(2, 22050, s));
  EXPECT_EQ(rig.Lib().kestOggGetLen(h), 1000);
  rig.Lib().kestOggSetPosition(h, 250);
  EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 250);
  rig.Lib().kestOggPlay(h);
  rig.Step(10);
  EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 400);
  EXPECT_NEAR(rig.Out()[1000].l, 5512 + 500, 2);  // source frame 5512.5 + 500 device frames / 2
  rig.Lib().kestOggSetPosition(h, -50);            // negative positions become 0
  EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 0);
  rig.Lib().kestOggSetPosition(h, 99999);  // beyond the end: the end
  rig.Step(1);
  EXPECT_TRUE(rig.Lib().kestOggIsEnd(h));
  EXPECT_EQ(rig.Lib().kestOggGetPosition(h), 1000);
  const size_t before = rig.Out().size();
  rig.Lib().kestOggPlay(h);
  EXPECT_FALSE(rig.Lib().kestOggIsEnd(h));
  rig.Step(1);
  EXPECT_NEAR(rig.Out()[before + 100].l, 50, 2);
}

// Ogg Vorbis comes out within the encoder's error of the samples it was made from, and
// exactly as long, at its own rate or resampled.
TEST(Voices, OggDecodesToItsSource) {
  for (int rate : {44100, 22050}) {
    SCOPED_TRACE(rate);
    const std::vector<int16_t> src = Sine(size_t(rate), 2, rate, 440, 12000);
    const std::vector<uint8_t> ogg = EncodeOggVorbis(src.data(), size_t(rate), 2, rate);
    ASSERT_FALSE(ogg.empty());
    TSoundRig rig;
    const int32_t h = rig.Add(ogg, true);
    ASSERT_NE(h, 0);
    EXPECT_EQ(rig.Lib().kestOggGetLen(h), 1000);
    rig.Lib().kestOggPlay(h);
    rig.Step(70);
    const auto& out = rig.Out();
    EXPECT_EQ(Sounding(out, 44100, out.size()), 0u);
    EXPECT_TRUE(rig.Lib().kestOggIsEnd(h));
    // Compare with the sine at the device's rate, away from the edges.
    double err = 0, sig = 0;
    for (size_t i = 1000; i < 43000; ++i) {
      const double t = double(i) / 44100;
      const double l = 12000 * std::sin(2 * M_PI * 440 * t), r = 12000 * std::sin(2 * M_PI * 440 * t + M_PI / 2);
      err += (out[i].l - l) * (out[i].l - l) + (out[i].r - r) * (out[i].r - r);
      sig += l * l + r * r;
    }
    EXPECT_LT(10 * std::log10(err / sig), -30.0);  // the error at least 30 dB below the sound
  }
}

// What is no sound we play gives no item; a sound cut short plays what it has and ends.
TEST(Voices, DamagedDataFailsOrEndsCleanly) {
  TSoundRig rig;
  EXPECT_EQ(rig.Add({'R', 'I', 'F', 'F', 1, 2}), 0);
  EXPECT_EQ(rig.Add(std::vector<uint8_t>(1000, 0x55), true), 0);
  EXPECT_EQ(rig.Lib().kestOggmanAdd(0, true), 0);
  const std::vector<int16_t> src = Sine(44100, 1, 44100, 300, 9000);
  std::vector<uint8_t> ogg = EncodeOggVorbis(src.data(), src.size(), 1, 44100);
  ogg.resize(ogg.size() / 2);
  const int32_t h = rig.Add(ogg, true);
  if (h != 0) {  // without its last page the length may be unknown: then it does not open
    rig.Lib().kestOggPlay(h);
    rig.Step(80);
    EXPECT_TRUE(rig.Lib().kestOggIsEnd(h));
  }
  // Unknown items read as nothing.
  EXPECT_FALSE(rig.Lib().kestOggIsPlaying(999));
  EXPECT_EQ(rig.Lib().kestOggGetLen(999), 0);
  rig.Lib().kestOggPlay(999);
}

// The same run gives the same sound to the sample.
TEST(Voices, HeadlessRunsRepeatToTheSample) {
  auto run = [] {
    TSoundRig rig;
    const std::vector<int16_t> src = Sine(48000, 2, 48000, 523, 10000);
    const int32_t a = rig.Add(EncodeOggVorbis(src.data(), 48000, 2, 48000), true);
    const int32_t b = rig.Add(Wav16(1, 22050, Sine(22050, 1, 22050, 200, 7000)));
    rig.Lib().kestOggSetAutoRepeat(a, true);
    rig.Lib().kestOggPlay(a);
    rig.Step(5);
    rig.Lib().kestOggPlay(b);
    for (int i = 0; i < 40; ++i) {
      rig.Lib().kestOggSetVol(a, -100 * i);
      rig.Step(1);
    }
    rig.Lib().kestOggSetPosition(a, 900);
    rig.Lib().kestOggSetPan(b, 3000);
    rig.Step(30);
    return rig.Out();
  };
  const auto x = run(), y = run();
  ASSERT_EQ(x.size(), y.size());
  EXPECT_TRUE(x == y);
}

// A device with a thread of its own: the decoder thread keeps the voices fed; sounds play
// to their end while the main thread changes them.
TEST(Voices, ADecoderThreadFeedsARealTimeDevice) {
  class TThreadDevice : public TAudioDevice {
   public:
    void Start(TAudioSource* s) override { source = s; }
    void Stop() override { source = nullptr; }
    bool PulledByCaller() const override { return false; }
    void Advance() override {}
    std::string Describe() const override { return "test thread"; }
    TAudioSource* source = nullptr;
  } device;
  TVirtualClock clock;
  {
    TSoundSystem sound(device, clock, {}, TKestStreams::Callbacks());
    const TKestStreamHandle s = TKestStreams::Open(std::make_unique<TMemoryStream>(
        Wav16(1, 22050, std::vector<int16_t>(22050 / 5, 5000))));
    const int32_t h = sound.Library().kestOggmanAdd(s, false);
    ASSERT_NE(h, 0);
    sound.Library().kestOggPlay(h);
    std::atomic<bool> stop{false};
    std::atomic<size_t> loud{0};
    std::thread callback([&] {
      std::vector<TStereoFrame> buf(512);
      while (!stop) {
        device.source->Render(buf.data(), 512);
        for (auto& f : buf) loud += f.l != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    for (int i = 0; i < 10000 && !sound.Library().kestOggIsEnd(h); ++i) {
      sound.Library().kestOggSetVol(h, -(i % 10));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sound.Library().kestOggIsEnd(h));
    stop = true;
    callback.join();
    EXPECT_EQ(loud.load(), 8820u);  // 200 ms of sound: a late decoder delays it, nothing is lost
    sound.Library().kestOggmanDel(h);
    TKestStreams::Close(s);
  }
}

TEST(Voices, GainsOfLevels) {
  EXPECT_EQ(GainQ16(0), 65536);
  EXPECT_EQ(GainQ16(100), 65536);
  EXPECT_EQ(GainQ16(-10000), 0);
  EXPECT_EQ(GainQ16(-2000), 6554);  // -20 dB: a tenth
  int32_t l, r;
  PanGainsQ16(-600, -10000, l, r);
  EXPECT_EQ(l, GainQ16(-600));
  EXPECT_EQ(r, 0);
}
