// Movies and Windows Media sound through FFmpeg, on the headless sound path: the movies are
// made by our own writer at test time with FFmpeg's encoders; picture k of a movie is a
// flat grey that tells k.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "gfx/dibx.h"
#include "gfx/overlays.h"
#include "media/kestmovie.h"
#include "media/movie.h"
#include "media/movieitems.h"
#include "media/moviewriter.h"
#include "tests/media/media_rig.h"

namespace kest {
namespace {

using testing_support::TMediaRig;
using testing_support::TSoundRig;

struct TKind {
  const char* name;
  const char* container;
  const char* video;
  const char* audio;
};

// The kinds titles of the era shipped: MPEG-1 with MP2 in an MPEG stream, MPEG-4 Part 2
// in AVI, WMV2 with WMA2 in ASF.
const TKind kKinds[] = {
    {"mpeg", "mpeg", "mpeg1video", "mp2"},
    {"avi", "avi", "mpeg4", "mp2"},
    {"asf", "asf", "wmv2", "wmav2"},
};

std::vector<uint8_t> Movie(const TKind& k, int frames = 10) {
  TMovieSpec s;
  s.container = k.container;
  s.videoCodec = k.video;
  s.audioCodec = k.audio;
  s.frames = frames;
  return MakeMovie(s);
}

// The index of the picture on show (from its grey at the centre).
int IndexOf(const TMovieFrame* f) {
  if (!f) return -1;
  const uint32_t p = f->pixels[size_t(f->height / 2) * size_t(f->width) + size_t(f->width / 2)];
  return FrameOfGrey(int((p >> 8) & 0xFF));
}

double Rms(const std::vector<TStereoFrame>& out, size_t from, size_t to) {
  double sum = 0;
  to = std::min(to, out.size());
  if (to <= from) return 0;
  for (size_t i = from; i < to; ++i) sum += double(out[i].l) * out[i].l;
  return std::sqrt(sum / double(to - from));
}

struct TMovieRig : TSoundRig {
  TOverlayLayer overlays;
  std::unique_ptr<TKestMovieLib> lib;
  TMovieRig() {
    lib = std::make_unique<TKestMovieLib>(sound->Bus(), clock, nullptr, false, TKestStreams::Callbacks());
    lib->SetOverlays(&overlays);
  }
  ~TMovieRig() { lib.reset(); }
  int32_t Open(std::vector<uint8_t> bytes, bool grab = true) { return lib->kestVidmanAdd("m", Stream(std::move(bytes)), grab); }
  // A frame step as the player makes it: the movies move on after the frame, then the sound.
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(15);
      lib->kestVidmanUpdate();
      device.Advance();
    }
  }
};

TEST(Movie, EachKindShowsItsPicturesOnTimeAndEndsAfterTheLast) {
  for (const TKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    TMovieRig rig;
    const int32_t m = rig.Open(Movie(k));
    ASSERT_NE(m, 0);
    EXPECT_EQ(rig.lib->kestVideoGetSourceWidth(m), 160);
    EXPECT_EQ(rig.lib->kestVideoGetSourceHeight(m), 120);
    const int32_t len = rig.lib->kestVideoGetLen(m);
    EXPECT_NEAR(len, 400, 60);
    // Before it plays the first picture is there.
    EXPECT_EQ(IndexOf(rig.lib->Movie(m)->Current()), 0);
    rig.lib->kestVideoPlay(m);
    int step = 0;
    while (!rig.lib->kestVideoIsEnd(m) && step < 100) {
      rig.Frame();
      ++step;
      const int64_t t = int64_t(step) * 15;
      const int want = int(std::min<int64_t>(t * 25 / 1000, 9));
      const int got = IndexOf(rig.lib->Movie(m)->Current());
      // Within one step of the time its timestamp says.
      const int early = int(std::min<int64_t>((t - 15) * 25 / 1000, 9));
      EXPECT_TRUE(got == want || got == early) << "t=" << t << " got " << got << " want " << want;
    }
    EXPECT_TRUE(rig.lib->kestVideoIsEnd(m));
    EXPECT_NEAR(step * 15, len, 16);
    // At the end the position is the length (a file whose data ends before the length its
    // header declares ends where the data does, and its length becomes that).
    EXPECT_EQ(rig.lib->kestVideoGetPosition(m), rig.lib->kestVideoGetLen(m));
    EXPECT_NEAR(rig.lib->kestVideoGetLen(m), 400, 20);
    EXPECT_FALSE(rig.lib->kestVideoIsPlaying(m));
    EXPECT_EQ(IndexOf(rig.lib->Movie(m)->Current()), 9);
    // Its sound was heard while it played (the tone of the writer), and then silence.
    EXPECT_GT(Rms(rig.Out(), 4410, 13230), 4000.0);
    rig.Frame(10);
    EXPECT_LT(Rms(rig.Out(), rig.Out().size() - 4410, rig.Out().size()), 1.0);
  }
}

TEST(Movie, RepeatPauseAndSeek) {
  TMovieRig rig;
  const int32_t m = rig.Open(Movie(kKinds[0]));
  ASSERT_NE(m, 0);
  const int32_t len = rig.lib->kestVideoGetLen(m);
  rig.lib->kestVideoSetAutoRepeat(m, true);
  rig.lib->kestVideoPlay(m);
  // 600 ms: the second pass, 600 - len in. Every picture of the first pass showed, the
  // last one too, and the sound went on over the loop without a gap.
  std::vector<bool> seen(10);
  for (int i = 0; i < 40; ++i) {
    rig.Frame();
    if (i < 25) seen[size_t(std::clamp(IndexOf(rig.lib->Movie(m)->Current()), 0, 9))] = true;
  }
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(seen[size_t(k)]) << k;
  const size_t loopAt = AudioFramesAfterMs(uint64_t(len));
  EXPECT_GT(Rms(rig.Out(), loopAt - 2205, loopAt + 2205), 6000.0);
  EXPECT_FALSE(rig.lib->kestVideoIsEnd(m));
  EXPECT_NEAR(rig.lib->kestVideoGetPosition(m), 600 - len, 16);
  EXPECT_NEAR(IndexOf(rig.lib->Movie(m)->Current()), (600 - len) * 25 / 1000, 1);
  // Paused: the clock and the picture stand.
  rig.lib->kestVideoPause(m);
  const int32_t at = rig.lib->kestVideoGetPosition(m);
  const int shown = IndexOf(rig.lib->Movie(m)->Current());
  rig.Frame(20);
  EXPECT_EQ(rig.lib->kestVideoGetPosition(m), at);
  EXPECT_EQ(IndexOf(rig.lib->Movie(m)->Current()), shown);
  EXPECT_TRUE(rig.lib->kestVideoIsPaused(m));
  // A seek shows the picture of that time at once, paused or not.
  rig.lib->kestVideoSetPosition(m, 200);
  EXPECT_EQ(rig.lib->kestVideoGetPosition(m), 200);
  EXPECT_EQ(IndexOf(rig.lib->Movie(m)->Current()), 5);
  EXPECT_TRUE(rig.lib->kestVideoNeedPaint(m));
  // Without repeat it ends; a seek to 0 at the end plays again at once.
  rig.lib->kestVideoSetAutoRepeat(m, false);
  rig.lib->kestVideoPlay(m);
  rig.Frame(30);
  EXPECT_TRUE(rig.lib->kestVideoIsEnd(m));
  EXPECT_FALSE(rig.lib->kestVideoIsPaused(m));
  rig.lib->kestVideoSetPosition(m, 0);
  EXPECT_FALSE(rig.lib->kestVideoIsEnd(m));
  rig.Frame(4);
  EXPECT_NEAR(rig.lib->kestVideoGetPosition(m), 60, 1);
}

// The device's thread, played here: once the decode thread has the sound ready, `chunks`
// calls of `asked` frames each.
void DeviceTakes(TMoviePlayer& m, TAudioBus& bus, int chunks, int asked) {
  std::vector<TStereoFrame> out(static_cast<size_t>(asked));
  for (int c = 0; c < chunks; ++c) {
    for (int tries = 0; tries < 5000 && m.SoundQueued() < asked; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bus.Render(out.data(), asked);
  }
}

// Ticks until picture k is on show (the decode thread is waited for); answers the picture.
int WaitForPicture(TMoviePlayer& m, int k) {
  int got = -1;
  for (int tries = 0; tries < 2000 && got != k; ++tries) {
    m.Tick();
    got = IndexOf(m.Current());
    if (got != k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

// With a real device a thread of the movie decodes ahead: the pictures still come at their
// times (the clock here only moves when the test moves it, so the thread is waited for;
// the device takes the sound as fast as the clock goes), a seek and a pause work against
// the running thread, and the movie goes with it.
TEST(Movie, TheDecodeThreadKeepsThePicturesComing) {
  TVirtualClock clock;
  TAudioBus bus;
  std::vector<uint8_t> bytes = Movie(kKinds[2], 10);
  TMoviePlayer m(std::make_unique<TBlobStream>(bytes.data(), int64_t(bytes.size())), clock, &bus, true);
  m.Play();
  for (int k = 1; k < 10; ++k) {
    clock.Advance(40);
    DeviceTakes(m, bus, 7, 252);  // 40 ms of sound
    EXPECT_EQ(WaitForPicture(m, k), k);
  }
  m.SetPosition(80);
  m.Pause();
  EXPECT_EQ(WaitForPicture(m, 2), 2);
  EXPECT_EQ(m.Position(), 80);
}

// A device that plays the sound at half the clock's pace (a slow or stalling device): the
// pictures keep with the sound the device has taken, not with the clock; when the device
// stops taking sound altogether the clock goes on alone.
TEST(Movie, PicturesFollowTheSoundTheDevicePlays) {
  TVirtualClock clock;
  TAudioBus bus;
  std::vector<uint8_t> bytes = Movie(kKinds[0], 50);
  TMoviePlayer m(std::make_unique<TBlobStream>(bytes.data(), int64_t(bytes.size())), clock, &bus, true);
  m.Play();
  int64_t heardMs = 0;
  for (int step = 1; step <= 30; ++step) {
    clock.Advance(40);
    DeviceTakes(m, bus, 3, 294);  // 20 ms of sound
    heardMs += 20;
    m.Tick();
    // What is playing lags what was taken by about one call's worth.
    const int64_t playing = heardMs - 294 * 1000 / 44100;
    EXPECT_LE(std::abs(m.Position() - playing), TMoviePlayer::kFollowMs + 1) << "step " << step;
  }
  const int due = int(m.Position() / 40) % 10;  // the greys tell pictures modulo 10
  EXPECT_EQ(WaitForPicture(m, due), due);
  EXPECT_LT(m.Position(), 700);  // 1,200 ms of clock
  // The device stops: after a while the clock alone moves the movie on.
  const int64_t stopped = m.Position();
  clock.Advance(TMoviePlayer::kStaleMs + 100);
  m.Tick();
  EXPECT_GE(m.Position(), stopped + TMoviePlayer::kStaleMs + 100 - TMoviePlayer::kFollowMs);
}

TEST(Movie, OverlayShowsTheMovieStretchedOverTheFrame) {
  TMovieRig rig;
  const int32_t m = rig.Open(Movie(kKinds[0]), false);
  ASSERT_NE(m, 0);
  rig.lib->kestVideoSetRect(m, TRect{0, 0, 160, 120}, TRect{10, 20, 90, 80});  // shrunk to half
  rig.lib->kestVideoSetVisible(m, true);
  std::vector<TRect> changed;
  rig.overlays.TakeChanges(changed);
  ASSERT_FALSE(changed.empty());
  EXPECT_EQ(changed.back(), (TRect{10, 20, 90, 80}));
  std::vector<uint32_t> frame(200 * 100, 0xFF0000FFu);
  rig.overlays.Paint(frame.data(), 200, 100, 200);
  EXPECT_EQ(frame[0], 0xFF0000FFu);                           // outside: the composition
  EXPECT_EQ(FrameOfGrey(int(frame[size_t(50) * 200 + 50] & 0xFF)), 0);  // inside: picture 0
  EXPECT_EQ(frame[size_t(80) * 200 + 50], 0xFF0000FFu);       // just below it
  // Hidden: the rectangle it covered is to be shown again, nothing is painted.
  rig.lib->kestVideoSetVisible(m, false);
  changed.clear();
  rig.overlays.TakeChanges(changed);
  EXPECT_EQ(changed.size(), 1u);
  std::vector<uint32_t> again(200 * 100, 0xFF0000FFu);
  rig.overlays.Paint(again.data(), 200, 100, 200);
  EXPECT_EQ(again[size_t(50) * 200 + 50], 0xFF0000FFu);
  rig.lib->kestVidmanDel(m);
  EXPECT_EQ(rig.overlays.Count(), 0);
}

TEST(Movie, GrabbedPicturesGoIntoSurfacesOfEveryLayout) {
  TMovieFrame f;
  f.width = 3;
  f.height = 2;
  f.pixels = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u};
  for (int bits : {32, 24, 16, 15}) {
    SCOPED_TRACE(bits);
    TDIBX s(4, 2, bits);  // wider than the picture: the rest stays
    ASSERT_TRUE(CopyMovieFrame(f, s));
    TPixelView v;
    ASSERT_TRUE(s.View(v));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const TColorRef c = s.Image().PixelToColor(s.GetPixel(x, y));
        const uint32_t p = f.pixels[size_t(y * 3 + x)];
        const int tol = bits >= 24 ? 0 : 8;
        EXPECT_NEAR(ColorRefR(c), int((p >> 16) & 0xFF), tol);
        EXPECT_NEAR(ColorRefG(c), int((p >> 8) & 0xFF), tol);
        EXPECT_NEAR(ColorRefB(c), int(p & 0xFF), tol);
      }
    EXPECT_EQ(s.GetPixel(3, 0), 0u);
  }
}

TEST(Movie, DamagedOrForeignDataFailsCleanly) {
  TMovieRig rig;
  std::vector<uint8_t> good = Movie(kKinds[2]);
  EXPECT_EQ(rig.Open(std::vector<uint8_t>(4096, 0x5A)), 0);
  EXPECT_EQ(rig.Open({}), 0);
  // Cut short, or scribbled over: it opens or not, plays to an end, and never hangs.
  for (size_t cut : {good.size() / 2, good.size() / 5}) {
    std::vector<uint8_t> part(good.begin(), good.begin() + ptrdiff_t(cut));
    for (size_t i = 600; i < part.size(); i += 97) part[i] ^= 0x55;
    const int32_t m = rig.Open(part);
    if (!m) continue;
    rig.lib->kestVideoPlay(m);
    for (int i = 0; i < 400 && !rig.lib->kestVideoIsEnd(m); ++i) rig.Frame();
    EXPECT_TRUE(rig.lib->kestVideoIsEnd(m));
    rig.lib->kestVidmanDel(m);
  }
  // A damaged AVI file that gives no length, its first picture's time over a minute after
  // its start (the fuzz target's finding): the gap is closed and the movie ends in seconds.
  std::ifstream in(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_movie/found-first-picture-long-after-start",
                   std::ios::binary);
  const int32_t m = rig.Open(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  ASSERT_NE(m, 0);
  rig.lib->kestVideoPlay(m);
  for (int i = 0; i < 400 && !rig.lib->kestVideoIsEnd(m); ++i) rig.Frame();
  EXPECT_TRUE(rig.lib->kestVideoIsEnd(m));
  rig.lib->kestVidmanDel(m);
}

TEST(WindowsMediaSound, WmaPlaysThroughTheBusWithItsLevelsLengthAndEnd) {
  TMediaRig rig;
  InstallMovieManagers(*rig.media, nullptr);
  TMovieSpec s;
  s.container = "asf";
  s.videoCodec = "";
  s.audioCodec = "wmav2";
  s.audioMs = 500;
  s.amplitude = 16000;
  rig.Put("voice.wma", MakeMovie(s));
  TDMediaItem* item = rig.media->ManagerFor(TMediaManagers::TKind::Wmp)->Add("voice.wma");
  ASSERT_NE(item, nullptr);
  EXPECT_NEAR(item->GetLength(), 500, 60);
  item->Play();
  rig.Step(20);  // 300 ms
  EXPECT_NEAR(Rms(rig.Out(), 4410, 13000), 16000 / std::sqrt(2.0), 1500);
  EXPECT_NEAR(item->GetPosition(), 300, 30);
  item->SetVolume(-600);  // 6 dB down: half the amplitude
  const size_t from = rig.Out().size();
  rig.Step(4);
  EXPECT_NEAR(Rms(rig.Out(), from + 200, rig.Out().size()), 8000 / std::sqrt(2.0) * 1.0024, 600);
  rig.Step(40);
  EXPECT_TRUE(item->IsEnd());
  rig.media->Wmp()->Remove(item);
  // A WAV file of ADPCM data plays through the same decoder, as a sound of the Ogg manager.
  TMovieSpec w;
  w.container = "wav";
  w.videoCodec = "";
  w.audioCodec = "adpcm_ms";
  w.audioMs = 300;
  rig.Put("click.wav", MakeMovie(w));
  TDMediaItem* wav = rig.Ogg().Add("click.wav");
  ASSERT_NE(wav, nullptr);
  EXPECT_NEAR(wav->GetLength(), 300, 30);
  wav->SetVolume(0);
  wav->Play();
  const size_t at = rig.Out().size();
  rig.Step(10);
  EXPECT_GT(Rms(rig.Out(), at + 1000, rig.Out().size()), 6000.0);
}

}  // namespace
}  // namespace kest
