// The player's own wave output on the headless device: block sizes, the conversion table,
// gain, saturation in the order of the sounds, repeat, the feeding rules, the end and the
// position as the queued sound is heard; and the stream decoder that feeds it.
#include <gtest/gtest.h>

#include <thread>

#include "media/oggstream.h"
#include "media/wavouts.h"
#include "tests/media/sound_rig.h"
#include "tests/support/ogg_writer.h"

using namespace kest;
using namespace kest::testing_support;

namespace {

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& s) {
  std::vector<uint8_t> b(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) b[2 * i] = uint8_t(s[i]), b[2 * i + 1] = uint8_t(uint16_t(s[i]) >> 8);
  return b;
}

// The own wave output on the headless device, with sounds from memory.
struct TWaveRig : TSoundRig {
  explicit TWaveRig(int32_t delay = 100) : TSoundRig(TSoundSettings{false, delay}) { EXPECT_TRUE(Out()->OpenDevice(true)); }
  TWavOut* Out() { return sound->WaveOut(); }
  std::vector<std::unique_ptr<TMemoryStream>> sources;
  TWavBuffer* Add(const TWaveFormat& f, std::vector<uint8_t> pcm) {
    sources.push_back(std::make_unique<TMemoryStream>(std::move(pcm)));
    return Out()->AddBuffer(f, sources.back().get());
  }
  ~TWaveRig() { sound.reset(); }
  const std::vector<TStereoFrame>& Heard() const { return tap.frames; }
};

}  // namespace

TEST(WaveOut, BlocksHoldDelayTime) {
  for (auto [delay, bytes] : {std::pair{100, 17640}, {500, 88200}, {300, 52920}, {50, 17640}, {900, 88200}}) {
    TVirtualClock clock;
    TAudioBus bus;
    EXPECT_EQ(TWavOut(bus, clock, delay, true).BlockBytes(), bytes) << delay;
  }
}

TEST(WaveOut, VolumesGainsAndPositions) {
  for (auto [v, g] : {std::pair{-6000, 0}, {-5000, 0}, {-2500, 128}, {0, 256}, {-1, 255}, {700, 256}, {-4999, 0}})
    EXPECT_EQ(WaveGainFromVolume(v), g) << v;
  // 10 ms of 22,050 Hz mono 16-bit is 220.5 frames: the nearest whole frame (220, halves to
  // even), 440 bytes; never the 441st byte inside a sample.
  struct TCase {
    TWaveFormat f;
    int64_t ms, bytes;
  } cases[] = {{PcmFormat(1, 22050, 16), 10, 440}, {PcmFormat(2, 44100, 16), 3, 528}, {PcmFormat(1, 11025, 16), 11, 242},
               {PcmFormat(2, 22050, 8), 1000, 44100}, {PcmFormat(1, 44100, 16), -5, 0}, {TWaveFormat{}, 10, 0}};
  for (const TCase& c : cases) {
    EXPECT_EQ(BytesFromMs(c.f, c.ms), c.bytes) << c.f.rate << " " << c.ms;
    if (c.f.blockAlign) {
      EXPECT_EQ(BytesFromMs(c.f, c.ms) % c.f.blockAlign, 0);
    }
  }
  EXPECT_EQ(MsFromBytes(PcmFormat(1, 22050, 16), 441), 10);
  EXPECT_EQ(MsFromBytes(PcmFormat(2, 44100, 16), 176400 * 3), 3000);
  EXPECT_EQ(MsFromBytes(TWaveFormat{}, 100), 0);
}

// Each source unit becomes output frames by repetition; 8-bit samples become
// (s - 128) x 256; any other format gives nothing.
TEST(WaveOut, ConversionTable) {
  struct TCase {
    TWaveFormat f;
    std::vector<uint8_t> in;
    std::vector<TStereoFrame> out;
  } cases[] = {
      {PcmFormat(1, 22050, 16), {1, 0, 2, 0}, {{1, 1}, {1, 1}, {2, 2}, {2, 2}}},
      {PcmFormat(2, 22050, 16), {1, 0, 0xFF, 0xFF}, {{1, -1}, {1, -1}}},
      {PcmFormat(2, 44100, 16), {0, 0x80, 0xFF, 0x7F}, {{-32768, 32767}}},
      {PcmFormat(1, 44100, 16), {5, 0, 7}, {{5, 5}}},  // a cut unit is left out
      {PcmFormat(1, 44100, 8), {0x80, 0xFF, 0x00}, {{0, 0}, {32512, 32512}, {-32768, -32768}}},
      {PcmFormat(2, 44100, 8), {0x81, 0x7F}, {{256, -256}}},
      {PcmFormat(2, 22050, 8), {0x90, 0x70}, {{4096, -4096}, {4096, -4096}}},
      {PcmFormat(1, 22050, 8), {0xC0}, {{16384, 16384}, {16384, 16384}}},
  };
  for (const TCase& c : cases) {
    std::vector<TStereoFrame> out(16);
    const int n = TWavOut::ConvertFrames(c.f, c.in.data(), int64_t(c.in.size()), out.data());
    out.resize(size_t(n));
    EXPECT_EQ(out, c.out) << c.f.rate << " " << c.f.bits << " " << c.f.channels;
  }
  std::vector<TStereoFrame> out(16);
  for (TWaveFormat f : {PcmFormat(2, 48000, 16), PcmFormat(1, 11025, 16), PcmFormat(3, 44100, 16), PcmFormat(1, 44100, 24)})
    EXPECT_EQ(TWavOut::ConvertFrames(f, nullptr, 0, out.data()), -1);
}

TEST(WaveOut, SaturatedAdditionMatchesThePlainLoop) {
  std::vector<TStereoFrame> a(1003), b(1003);
  uint32_t x = 12345;
  auto rnd = [&] { return int16_t((x = x * 1103515245u + 12345u) >> 16); };
  for (size_t i = 0; i < a.size(); ++i) a[i] = {rnd(), rnd()}, b[i] = {rnd(), rnd()};
  a[0] = {32767, -32768}, b[0] = {1, -1};
  auto c = a;
  TWavOut::AddSaturated(a.data(), b.data(), int(a.size()));
  TWavOut::AddSaturatedScalar(c.data(), b.data(), int(c.size()));
  EXPECT_EQ(a, c);
  EXPECT_EQ(a[0], (TStereoFrame{32767, -32768}));
}

// Gain below 255 scales by (s x gain) >> 8 (arithmetic); 255 and 256 leave the samples.
TEST(WaveOut, GainScalesTheSamples) {
  for (auto [gain, want] : {std::pair{128, TStereoFrame{500, -501}}, {256, {1001, -1001}}, {255, {1001, -1001}},
                            {0, {0, 0}}, {64, {250, -251}}, {999, {1001, -1001}}, {-5, {0, 0}}}) {
    TWaveRig rig;
    std::vector<int16_t> s(8000);
    for (size_t i = 0; i < s.size(); i += 2) s[i] = 1001, s[i + 1] = -1001;
    TWavBuffer* b = rig.Add(PcmFormat(2, 44100, 16), Pcm16(s));
    b->SetGain(gain);
    EXPECT_EQ(b->Gain(), std::clamp(gain, 0, 256));
    b->Play();
    rig.Step(2);
    EXPECT_EQ(rig.Heard()[10], want) << gain;
  }
}

// Sounds are added one after the other with saturation, in the order they were added:
// 30000 + 30000 holds at 32767, and a third sound of -30000 then gives 2767. A sound added
// but never played stays silent.
TEST(WaveOut, SoundsAddInOrderWithSaturation) {
  TWaveRig rig;
  const TWaveFormat f = PcmFormat(1, 44100, 16);
  TWavBuffer* a = rig.Add(f, Pcm16(std::vector<int16_t>(4000, 30000)));
  TWavBuffer* b = rig.Add(f, Pcm16(std::vector<int16_t>(4000, 30000)));
  TWavBuffer* c = rig.Add(f, Pcm16(std::vector<int16_t>(4000, -30000)));
  rig.Add(f, Pcm16(std::vector<int16_t>(4000, 1234)));  // never played
  a->Play();
  b->Play();
  c->Play();
  rig.Step(7);
  ASSERT_GT(rig.Heard().size(), 4005u);
  EXPECT_EQ(rig.Heard()[5], (TStereoFrame{2767, 2767}));
  EXPECT_EQ(rig.Heard()[4005], (TStereoFrame{0, 0}));
}

// A repeating sound at its end goes on at its repeat position within the same block; one
// that does not repeat leaves the rest of the block silent and ends, but IsEnd waits until
// the queued sound has been heard: more than 2 x DelayTime + 10 ms after the last mix.
TEST(WaveOut, RepeatAndEnd) {
  const TWaveFormat f = PcmFormat(1, 22050, 16);
  std::vector<int16_t> s(100);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i + 1);
  {
    TWaveRig rig(100);
    TWavBuffer* loop = rig.Add(f, Pcm16(s));
    loop->SetRepeat(true);
    loop->SetRepeatPos(81);  // inside a frame: it goes on at frame 40
    loop->Play();
    rig.Step(2);
    for (size_t i = 0, at = 0; i < rig.Heard().size(); ++i) {
      ASSERT_EQ(rig.Heard()[i].l, int16_t(at + 1)) << i;
      if (i % 2 == 1) at = at + 1 == 100 ? 40 : at + 1;
    }
  }
  {
    // A repeating sound exactly one block long repeats too.
    TWaveRig rig(100);
    TWavBuffer* block = rig.Add(f, Pcm16(std::vector<int16_t>(2205, 321)));
    block->SetRepeat(true);
    block->Play();
    rig.Step(40);
    EXPECT_FALSE(block->Ended());
    size_t loud = 0;
    for (auto& fr : rig.Heard()) loud += fr.l == 321;
    EXPECT_EQ(loud, rig.Heard().size());
  }
  TWaveRig rig(100);
  TWavBuffer* once = rig.Add(f, Pcm16(s));
  once->Play();
  rig.Step(1);  // the feed at 0 mixes it whole
  EXPECT_TRUE(once->Ended());
  EXPECT_EQ(once->MixPosition(), 200);
  EXPECT_EQ(rig.Heard()[199].l, 100);
  EXPECT_EQ(rig.Heard()[200].l, 0);
  while (rig.clock.NowMs() <= 210) {
    EXPECT_FALSE(once->IsEnd()) << rig.clock.NowMs();
    rig.Step(1);
  }
  EXPECT_TRUE(once->IsEnd());
}

// At most two blocks are queued; a feed whose mix has no sound writes nothing; blocks
// go back to the pool, which keeps its four entries.
TEST(WaveOut, FeedingKeepsTwoBlocksAtMost) {
  TWaveRig rig(100);
  EXPECT_EQ(rig.Out()->PoolEntries(), 4u);
  EXPECT_FALSE(rig.Out()->OpenDevice(true));  // open already
  TWavBuffer* b = rig.Add(PcmFormat(2, 44100, 16), Pcm16(std::vector<int16_t>(44100 * 2, 700)));
  b->Play();
  int most = 0;
  for (int i = 0; i < 100; ++i) {
    rig.Step(1);
    most = std::max(most, rig.Out()->QueuedBlocks());
  }
  EXPECT_EQ(most, 2);
  EXPECT_EQ(rig.Out()->PoolEntries(), 4u);
  // 1.5 s in: the sound has ended and been heard; nothing more is queued.
  EXPECT_TRUE(b->IsEnd());
  EXPECT_EQ(rig.Out()->QueuedBlocks(), 0);
  size_t loud = 0;
  for (auto& fr : rig.Heard()) loud += fr.l == 700;
  EXPECT_EQ(loud, 44100u);  // exactly its length
  rig.Out()->CloseDevice();
  EXPECT_FALSE(rig.Out()->IsOpen());
  EXPECT_TRUE(rig.Out()->OpenDevice(true));
}

// The position heard lags the mixing position by what is queued: position - d(DelayTime)
// + d(e), e the time since the last mix, held within the source and at whole frames.
TEST(WaveOut, PositionFollowsWhatIsHeard) {
  TWaveRig rig(100);
  const TWaveFormat f = PcmFormat(2, 22050, 16);  // 88.2 bytes a millisecond
  TWavBuffer* b = rig.Add(f, Pcm16(std::vector<int16_t>(22050 * 2, 100)));
  EXPECT_EQ(b->GetPosition(), 0);
  b->SetPosition(8821);  // down to a whole frame
  EXPECT_EQ(b->GetPosition(), 8820);
  b->Play();
  rig.Step(1);  // the feed at 0 mixed two blocks: the mixing position is 200 ms on
  EXPECT_EQ(b->MixPosition(), 8820 + 2 * 8820);
  // e = 15 ms: 26460 - 8820 + 1323 = 18963, down to a frame: 18960.
  EXPECT_EQ(b->GetPosition(), 18960);
}

// The stream decoder gives the wave output the source's own PCM when it takes that format,
// and else the sound at 44,100 Hz 16-bit stereo; positions at whole frames, within 0 ...
// size. A stream that is no sound fails with the system's message.
TEST(WaveOut, StreamDecoderFormatsAndPositions) {
  TSoundRig rig;
  std::vector<int16_t> s(2205);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(i);
  TOggStream wav(rig.Lib(), rig.Stream(Wav16(1, 22050, s)), false);
  EXPECT_EQ(wav.Format(), PcmFormat(1, 22050, 16));
  EXPECT_EQ(wav.Size(), 4410);
  EXPECT_EQ(wav.LengthMs(), 100);
  wav.SetPosition(101);
  EXPECT_EQ(wav.Position(), 100);
  int16_t two[2];
  EXPECT_EQ(wav.Read(two, 3), 2);
  EXPECT_EQ(two[0], 50);
  wav.SetPosition(99999);
  EXPECT_EQ(wav.Position(), 4410);
  EXPECT_EQ(wav.Read(two, 4), 0);
  EXPECT_THROW(wav.Write(two, 2), EStreamError);

  const std::vector<int16_t> sine = Sine(48000, 1, 48000, 440, 8000);
  TOggStream ogg(rig.Lib(), rig.Stream(EncodeOggVorbis(sine.data(), sine.size(), 1, 48000)), true);
  EXPECT_EQ(ogg.Format(), PcmFormat(2, 44100, 16));
  EXPECT_EQ(ogg.Size(), 44100 * 4);
  EXPECT_EQ(ogg.LengthMs(), 1000);
  std::vector<uint8_t> all(size_t(ogg.Size()) + 100);
  int64_t got = 0;
  for (int64_t k; (k = ogg.Read(all.data() + got, 5000)) > 0;) got += k;
  EXPECT_EQ(got, ogg.Size());

  try {
    TOggStream bad(rig.Lib(), rig.Stream(std::vector<uint8_t>(64, 1)), true);
    FAIL() << "a stream that is no sound opened";
  } catch (const EKestBadData& e) {
    EXPECT_STREQ(e.what(), kBadSoundData);
  }
}

// A WAV through the decoder and the wave output comes out exactly as the conversion
// table makes it, for its exact length; an Ogg of another rate plays through and ends.
TEST(WaveOut, SoundsPlayThroughTheDecoder) {
  TWaveRig rig(200);
  std::vector<int16_t> s(4410);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(3 * i + 1);
  TOggStream wav(rig.Lib(), rig.Stream(Wav16(1, 22050, s)), false);
  TWavBuffer* b = rig.Out()->AddBuffer(wav.Format(), &wav);
  b->Play();
  rig.Step(40);
  size_t at = 0;
  while (at < rig.Heard().size() && rig.Heard()[at].l == 0) ++at;
  ASSERT_LT(at + 8820, rig.Heard().size());
  for (size_t i = 0; i < 8820; ++i) ASSERT_EQ(rig.Heard()[at + i], (TStereoFrame{s[i / 2], s[i / 2]})) << i;
  EXPECT_EQ(rig.Heard()[at + 8820], (TStereoFrame{}));
  EXPECT_TRUE(b->IsEnd());
  rig.Out()->RemoveBuffer(b);

  const std::vector<int16_t> sine = Sine(16000, 2, 32000, 440, 8000);
  TOggStream ogg(rig.Lib(), rig.Stream(EncodeOggVorbis(sine.data(), 16000, 2, 32000)), true);
  TWavBuffer* o = rig.Out()->AddBuffer(ogg.Format(), &ogg);
  o->SetGain(128);
  o->Play();
  const size_t from = rig.Heard().size();
  rig.Step(80);
  EXPECT_TRUE(o->IsEnd());
  int16_t peak = 0;
  for (size_t i = from; i < rig.Heard().size(); ++i) peak = std::max(peak, rig.Heard()[i].l);
  EXPECT_NEAR(peak, 4000, 300);
  rig.Out()->RemoveBuffer(o);
}

// The feeding thread of a device with a thread of its own.
TEST(WaveOut, TheFeedingThreadFeedsARealTimeDevice) {
  class TThreadDevice : public TAudioDevice {
   public:
    void Start(TAudioSource* s) override { source = s; }
    void Stop() override { source = nullptr; }
    bool PulledByCaller() const override { return false; }
    void Advance() override {}
    std::string Describe() const override { return "test thread"; }
    TAudioSource* source = nullptr;
  } device;
  TSteadyClock clock;
  TSoundSystem sound(device, clock, TSoundSettings{false, 100}, TKestStreams::Callbacks());
  ASSERT_TRUE(sound.WaveOut()->OpenDevice(true));
  TMemoryStream pcm(Pcm16(std::vector<int16_t>(4410 * 2, 900)));
  TWavBuffer* b = sound.WaveOut()->AddBuffer(PcmFormat(2, 44100, 16), &pcm);
  b->Play();
  std::atomic<bool> stop{false};
  std::atomic<size_t> loud{0};
  std::thread callback([&] {
    std::vector<TStereoFrame> buf(441);
    while (!stop) {
      device.source->Render(buf.data(), 441);
      for (auto& f : buf) loud += f.l == 900;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  for (int i = 0; i < 5000 && !(b->IsEnd() && loud == 4410); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  callback.join();
  EXPECT_TRUE(b->IsEnd());
  EXPECT_EQ(loud.load(), 4410u);
  sound.WaveOut()->CloseDevice();  // bounded, also with blocks never played
}
