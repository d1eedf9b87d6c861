// The sound and movie objects on the headless device: fades heard at fixed samples,
// repeats from the repeat position, the sound switch and the inactive player, CD tracks,
// the end of a sound, and a playing sound saved and loaded again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/clock.h"
#include "media/movieitems.h"
#include "media/moviewriter.h"
#include "media/voice.h"
#include "objects/litemex_media.h"
#include "tests/media/media_rig.h"
#include "tests/vfs/temp_dir.h"
#include "vfs/streams.h"

using namespace kest;
using namespace kest::testing_support;
namespace fs = std::filesystem;

namespace {

// The media managers, an owner list and the player's clock, stepped as the player does:
// the script's work, then the update pass, then the frame's sound.
struct TScene : TMediaRig {
  TPlayerClock clock2;
  TKestBaseList list;

  explicit TScene(TSoundSettings s = {}, const std::string& cd = std::string()) : TMediaRig(s, cd) {
    RegisterMediaKinds();
    list.SetMedia(media.get());
    list.SetClock(&clock2);
  }
  ~TScene() { list.DestroyAll(); }

  TKestSound* Sound(const std::string& name, const std::string& source, int32_t volume = 1000) {
    auto* s = dynamic_cast<TKestSound*>(list.CreateByKind(LT_SOUND));
    EXPECT_NE(s, nullptr);
    s->SetName(name);
    s->SetProp(PR_SOURCE, TPropValue::OfStr(source));
    s->SetProp(PR_VOLUME, TPropValue::OfInt(volume));
    return s;
  }
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      clock.Advance(15);
      clock2.AcceptTick(15);
      list.UpdateObjects();
      device.Advance();
    }
  }
  int Steps() const { return int(clock2.ClockTime / 15); }
  // The first frame of the sound of the next frame step.
  size_t Next() const { return FramesBy(Steps()); }
};

// What the device gives for a 16-bit sample at a level in hundredths of a decibel.
int16_t AtLevel(int16_t sample, int32_t level) {
  const int32_t g = GainQ16(level);
  return int16_t((int32_t(sample) * g + 32768) >> 16);
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

TEST(SoundObject, ItemVolumeAndFadeLevels) {
  EXPECT_EQ(ItemVolume(1000, false), 0);
  EXPECT_EQ(ItemVolume(1, false), -4995);
  EXPECT_EQ(ItemVolume(0, false), -10000);
  EXPECT_EQ(ItemVolume(-5, false), -10000);
  EXPECT_EQ(ItemVolume(500, false), -2500);
  EXPECT_EQ(ItemVolume(2000, false), 0);
  EXPECT_EQ(ItemVolume(INT32_MAX, false), 0);
  EXPECT_EQ(ItemVolume(500, true), -5000);
  EXPECT_EQ(ItemVolume(0, true), -10000);
  // A fade-in of a WAV to full over 1000 ms: -5000 + elapsed x 5, full from 1000 ms on.
  TKestMixerFadein in(nullptr, 0, 1000);
  EXPECT_FALSE(in.Tick(100));
  EXPECT_EQ(in.StartLevel(), -10000);
  EXPECT_EQ(in.FadeLevel(0), -5000);
  EXPECT_EQ(in.FadeLevel(500), -2500);
  EXPECT_EQ(in.FadeLevel(999), -5);
  EXPECT_EQ(in.FadeLevel(1000), 0);
  EXPECT_FALSE(in.Tick(1099));
  EXPECT_TRUE(in.Tick(1100));
  // A negative duration is over at once (it would never end).
  TKestMixerFadein odd(nullptr, 0, -5);
  odd.Tick(0);
  EXPECT_TRUE(odd.Tick(0));
  // The base never finishes.
  TKestMixer base(nullptr, 0, 10);
  EXPECT_FALSE(base.Tick(0));
  EXPECT_FALSE(base.Tick(100000));
}

// A sound faded in over 500 ms, then faded out over 300 ms and gone: the level of every
// frame step is heard from the step's 300th sample on (after the glide between levels).
TEST(SoundObject, FadesInAndOutAtTheLevelsOfEachFrameThenGoes) {
  TScene sc;
  sc.Put("bgm.wav", Wav16(1, 44100, Samples(44100 * 10, 20000)));
  TKestSound* s = sc.Sound("bgm", "bgm.wav");
  s->SetProp(PR_DELAY, TPropValue::OfInt(500));
  s->SetPlayState(1);
  ASSERT_NE(s->Item(), nullptr);
  EXPECT_EQ(s->MediaState(), 1);
  sc.Frame();  // step 1 starts the item silent
  EXPECT_EQ(sc.Out()[300].l, 0);
  // Step k (k >= 2) sets -5000 + 15 (k - 1) x 10 until 500 ms have passed.
  for (int k = 2; k <= 40; ++k) {
    const size_t at = sc.Next() + 300;
    sc.Frame();
    const int32_t elapsed = 15 * (k - 1);
    const int32_t level = elapsed >= 500 ? 0 : -5000 + elapsed * 10;
    ASSERT_EQ(sc.Out()[at].l, AtLevel(20000, level)) << k;
    ASSERT_EQ(sc.Out()[at].r, sc.Out()[at].l);
  }
  EXPECT_EQ(s->Fader(), nullptr);  // over at step 35; the state stays "fading in"
  EXPECT_EQ(s->MediaState(), 1);

  s->SetProp(PR_DELAY, TPropValue::OfInt(300));
  s->SetPlayState(3);
  EXPECT_EQ(s->Name(), "\x01SCRAP_bgm");
  // The name is free at once for the next piece.
  TKestSound* next = sc.Sound("bgm", "bgm.wav");
  EXPECT_EQ(sc.list.FindObject("bgm"), next);
  const uint64_t serial = s->Serial();
  sc.Frame();  // the fade-out starts from the level there is: full
  // From the next step on: 0 - elapsed x 5000 / 300, and silence once 300 ms have passed.
  for (int j = 1; j <= 25; ++j) {
    const size_t at = sc.Next() + 300;
    sc.Frame();
    const int32_t elapsed = 15 * j;
    if (elapsed >= 300) {
      EXPECT_EQ(sc.list.FindBySerial(serial), nullptr);
      ASSERT_EQ(sc.Out()[at].l, 0) << j;
      continue;
    }
    ASSERT_NE(sc.list.FindBySerial(serial), nullptr);
    ASSERT_EQ(sc.Out()[at].l, AtLevel(20000, -(elapsed * 5000 / 300))) << j;
  }
  EXPECT_EQ(sc.media->ItemCount(), 0);  // the new "bgm" has not started
}

// A repeating sound goes on at its repeat position at its end, sample for sample; without
// repeat it ends, raises its end event while it stays there, and with auto scrap goes.
TEST(SoundObject, RepeatsFromTheRepeatPositionAndEnds) {
  TScene sc;
  const std::vector<int16_t> saw = Samples(22050, 0, true);  // 0.5 s
  sc.Put("loop.wav", Wav16(1, 44100, saw));
  TKestSound* s = sc.Sound("loop", "loop.wav");
  s->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  s->SetProp(PR_REPEATPOS, TPropValue::OfInt(200));
  s->SetPlayState(0);
  const size_t start = sc.Next();
  sc.Frame(60);  // 0.9 s
  const auto& out = sc.Out();
  for (size_t i = 0; i < 22050; i += 101) ASSERT_EQ(out[start + i].l, saw[i]) << i;
  // 200 ms is frame 8,820.
  for (size_t i = 0; i < 13230; i += 7) ASSERT_EQ(out[start + 22050 + i].l, saw[8820 + i]) << i;
  EXPECT_TRUE(s->Item()->IsPlaying());
  EXPECT_FALSE(s->Ended());

  TKestSound* once = sc.Sound("once", "loop.wav");
  once->SetProp(PR_ONPLAYEND, TPropValue::OfStr("p.kss"));
  once->SetPlayState(0);
  sc.Frame(36);
  EXPECT_TRUE(once->Ended());
  EXPECT_EQ(sc.list.EventQueue().Count(), 1);
  sc.Frame(3);
  EXPECT_EQ(sc.list.EventQueue().Count(), 1);  // not again while the first one waits
  // PR_REPEAT at the end starts it again.
  once->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  EXPECT_FALSE(once->Ended());
  EXPECT_TRUE(once->Item()->IsPlaying());

  TKestSound* gone = sc.Sound("gone", "loop.wav");
  gone->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  gone->SetPlayState(0);
  const uint64_t serial = gone->Serial();
  sc.Frame(36);
  EXPECT_EQ(sc.list.FindBySerial(serial), nullptr);
  // A missing file with auto scrap goes at once; without, the object stays without item.
  TKestSound* missing = sc.Sound("m", "nothing.ogg");
  missing->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  missing->SetPlayState(0);
  EXPECT_TRUE(missing->IsScrapped());
  TKestSound* quiet = sc.Sound("q", "nothing.ogg");
  quiet->SetPlayState(0);
  EXPECT_EQ(quiet->Item(), nullptr);
  EXPECT_FALSE(quiet->IsScrapped());
  EXPECT_EQ(quiet->IntProp(PR_COUNT), 0);
}

// @SoundON off silences everything (what plays pauses, what starts waits); on, everything
// plays on where it was. The inactive player does the same through the suspension.
TEST(SoundObject, SoundSwitchAndTheInactivePlayer) {
  TScene sc;
  const std::vector<int16_t> saw = Samples(44100 * 5, 0, true);
  sc.Put("a.wav", Wav16(1, 44100, saw));
  sc.Put("b.wav", Wav16(1, 44100, Samples(44100 * 5, 1000)));
  TKestSound* a = sc.Sound("a", "a.wav");
  a->SetPlayState(0);
  sc.Frame(20);
  sc.list.SetSoundOn(0);
  const int32_t at = a->Item()->GetPosition();
  TKestSound* b = sc.Sound("b", "b.wav");
  b->SetPlayState(0);
  EXPECT_FALSE(b->IntProp(PR_PLAYING));
  const size_t off = sc.Next();
  sc.Frame(10);
  for (size_t i = off; i < sc.Out().size(); ++i) ASSERT_EQ(sc.Out()[i].l, 0) << i;
  EXPECT_EQ(a->Item()->GetPosition(), at);
  sc.list.SetSoundOn(1);
  EXPECT_TRUE(b->BoolProp(PR_PLAYING));
  const size_t on = sc.Next();
  sc.Frame();
  // a goes on at the frame it had reached (20 steps: 13,230 frames); b adds its 1000.
  EXPECT_EQ(sc.Out()[on].l, saw[FramesBy(20)] + 1000);
  EXPECT_EQ(sc.Out()[on + 500].l, saw[FramesBy(20) + 500] + 1000);

  sc.media->SuspendAll();
  const size_t away = sc.Next();
  sc.Frame(5);
  for (size_t i = away; i < sc.Out().size(); ++i) ASSERT_EQ(sc.Out()[i].l, 0) << i;
  sc.media->ResumeAll();
  const size_t back = sc.Next();
  sc.Frame();
  EXPECT_EQ(sc.Out()[back].l, saw[FramesBy(21)] + 1000);
}

// "CD_n" plays track n from the CD folder; a track without a file ends at once (an auto
// scrap sound goes, another raises its end event), so a script waiting for it goes on.
TEST(SoundObject, CdTracksFromFilesAndMissingOnes) {
  const test::TempDir dir("kest cd");
  const std::vector<int16_t> saw = Samples(44100 * 4, 0, true);
  WriteFile(dir.Path() / "track05.wav", Wav16(1, 44100, saw));
  TScene sc({}, dir.Path().string());
  TKestSound* t = sc.Sound("cd", "CD_5");
  t->SetPlayState(0);
  ASSERT_NE(t->Item(), nullptr);
  EXPECT_EQ(t->IntProp(PR_COUNT), 4000);
  const size_t start = sc.Next();
  sc.Frame(100);
  for (size_t i = 0; i < 60000; i += 333) ASSERT_EQ(sc.Out()[start + i].l, saw[i]) << i;
  EXPECT_EQ(t->IntProp(PR_INDEX), 1000);  // whole seconds

  TKestSound* gone = sc.Sound("m1", "CD_6");
  gone->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
  gone->SetPlayState(0);
  const uint64_t serial = gone->Serial();
  TKestSound* told = sc.Sound("m2", "CD_7");
  told->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  told->SetPlayState(0);
  sc.Frame();
  EXPECT_EQ(sc.list.FindBySerial(serial), nullptr);
  EXPECT_TRUE(told->Ended());
  EXPECT_EQ(sc.list.EventQueue().Count(), 1);
}

// A playing sound saved with the scene plays on, after loading, from the millisecond it
// had reached; short sounds that do not repeat are kept as stopped.
TEST(SoundObject, APlayingSoundRoundTripsAndResumesAtTheSameSample) {
  const std::vector<int16_t> saw = Samples(44100 * 5, 0, true);
  TMemoryStream saved;
  int32_t position = 0;
  {
    TScene sc;
    sc.Put("voice.wav", Wav16(1, 44100, saw));
    TKestSound* s = sc.Sound("voice", "voice.wav", 1000);
    s->SetProp(PR_BALANCE, TPropValue::OfInt(-300));
    s->SetPlayState(0);
    sc.Frame(33);
    position = s->IntProp(PR_INDEX);
    EXPECT_EQ(position, int32_t(MsFromFrames(int64_t(FramesBy(33)), 44100)));
    s->SaveToStream(saved);
  }
  TScene sc;
  sc.Put("voice.wav", Wav16(1, 44100, saw));
  auto* s = dynamic_cast<TKestSound*>(sc.list.CreateByKind(LT_SOUND));
  saved.SetPosition(0);
  s->LoadFromStream(saved, kObjectStreamVersion);
  EXPECT_EQ(saved.Position(), saved.Size());
  EXPECT_EQ(s->Name(), "voice");
  EXPECT_EQ(s->MediaState(), 0);
  EXPECT_EQ(s->IntProp(PR_BALANCE), -300);
  ASSERT_NE(s->Item(), nullptr);
  const size_t start = sc.Next();
  sc.Frame(2);
  // The left side at full level (the pan lowers the right one): the same samples.
  const size_t from = size_t(FramesFromMs(position, 44100));
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(sc.Out()[start + i].l, saw[from + i]) << i;

  // 2.5 s without repeat: kept as stopped; 3 s: kept as playing.
  for (int ms : {2500, 3000}) {
    TScene one;
    one.Put("s.wav", Wav16(1, 44100, Samples(size_t(44100 * ms / 1000), 100)));
    TKestSound* x = one.Sound("s", "s.wav");
    x->SetPlayState(0);
    one.Frame();
    TMemoryStream m;
    x->SaveToStream(m);
    auto* y = dynamic_cast<TKestSound*>(one.list.CreateByKind(LT_SOUND));
    m.SetPosition(0);
    y->LoadFromStream(m, kObjectStreamVersion);
    EXPECT_EQ(y->MediaState(), ms < 3000 ? 2 : 0) << ms;
    EXPECT_EQ(y->Item() != nullptr, ms >= 3000) << ms;
  }

  // The saved-scene fuzz target's seed: over its two sounds ("s.wav" 0.1 s, "m.wav" 3.5 s),
  // music fading in and repeating from a position, and an effect that scraps itself.
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    TScene w;
    w.Put("s.wav", Wav16(1, 22050, Samples(2205, 3000)));
    w.Put("m.wav", Wav16(1, 22050, Samples(77175, 3000)));
    TKestSound* m = w.Sound("bgm", "m.wav", 800);
    m->SetProp(PR_REPEAT, TPropValue::OfBool(true));
    m->SetProp(PR_DELAY, TPropValue::OfInt(500));
    m->SetProp(PR_BALANCE, TPropValue::OfInt(1200));
    m->SetPlayState(0);
    TKestSound* e = w.Sound("se", "s.wav");
    e->SetProp(PR_AUTOSCRAP, TPropValue::OfBool(true));
    e->SetPlayState(0);
    w.Frame(4);
    TMemoryStream scene;
    w.list.SaveToStream(scene);
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), scene.Memory(), scene.Memory() + scene.Size());
    WriteFile(fs::path(KEST_SOURCE_DIR) / "tests/fuzz/seeds/fuzz_sound_kinds/scene", seed);
  }
}

// The properties: volume 0 is silent and above 1000 full, the balance is held within
// +-10000, the length of a sound without item is measured with an item made for it, the
// start position and the pause.
TEST(SoundObject, PropertiesReachTheItem) {
  TScene sc;
  sc.Put("a.wav", Wav16(1, 44100, Samples(44100 * 2, 10000)));
  TKestSound* s = sc.Sound("a", "a.wav", 0);
  EXPECT_EQ(s->IntProp(PR_COUNT), 2000);
  EXPECT_EQ(sc.media->ItemCount(), 0);
  s->SetProp(PR_BALANCE, TPropValue::OfInt(-25000));
  EXPECT_EQ(s->IntProp(PR_BALANCE), -10000);
  s->SetProp(PR_INDEX, TPropValue::OfInt(500));
  s->SetPlayState(0);
  EXPECT_EQ(s->Item()->GetPan(), -10000);
  EXPECT_EQ(s->Item()->GetVolume(), -10000);
  EXPECT_EQ(s->IntProp(PR_INDEX), 500);
  s->SetProp(PR_VOLUME, TPropValue::OfInt(5000));
  EXPECT_EQ(s->Item()->GetVolume(), 0);
  s->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(s->BoolProp(PR_PLAYING));
  EXPECT_EQ(s->Item()->GetVolume(), -10000);
  s->SetProp(PR_PAUSED, TPropValue::OfBool(false));
  EXPECT_TRUE(s->BoolProp(PR_PLAYING));
  EXPECT_EQ(s->Item()->GetVolume(), 0);
  // The second pause too.
  s->SetProp(PR_ANIPAUSED, TPropValue::OfBool(true));
  EXPECT_FALSE(s->BoolProp(PR_PLAYING));
  EXPECT_FALSE(s->BoolProp(PR_ANIPAUSED));
  s->SetProp(PR_ANIPAUSED, TPropValue::OfBool(false));
  // Fade time 0: state 1 plays at once.
  TKestSound* t = sc.Sound("t", "a.wav");
  t->SetPlayState(1);
  EXPECT_EQ(t->MediaState(), 0);
  EXPECT_TRUE(t->BoolProp(PR_PLAYING));
  // State 2 stops and scraps; a new source stops the old one.
  t->SetProp(PR_SOURCE, TPropValue::OfStr("b.wav"));
  EXPECT_EQ(t->Item(), nullptr);
  EXPECT_EQ(t->MediaState(), 2);
  s->SetPlayState(2);
  EXPECT_TRUE(s->IsScrapped());
  EXPECT_EQ(sc.media->ItemCount(), 0);
}

namespace {

// A movie of a fixed size that records what it is told.
struct TFakeMovie : TVideoItem {
  using TVideoItem::TVideoItem;
  bool visible = false, playing = false, paused = false, repeat = false;
  TRect src, dst;
  int32_t volume = 0, pan = 0, position = 0;
  int32_t GetSourceWidth() override { return 160; }
  int32_t GetSourceHeight() override { return 120; }
  bool GetVisible() override { return visible; }
  void SetVisible(bool on) override { visible = on; }
  void SetRect(const TRect& s, const TRect& d) override {
    src = s;
    dst = d;
  }
  void SetRepeat(bool on) override { repeat = on; }
  void SetVolume(int32_t v) override { volume = v; }
  int32_t GetVolume() override { return volume; }
  void SetPan(int32_t p) override { pan = p; }
  int32_t GetPosition() override { return position; }
  void SetPosition(int32_t ms) override { position = ms; }
  int32_t GetLength() override { return 10000; }
  bool IsPlaying() override { return playing && !paused; }
  bool IsPaused() override { return paused; }
  void StartPlaying() override { playing = true, paused = false; }
  void PausePlaying() override { paused = true; }
};

struct TFakeVideos : TVideoManager {
  std::vector<bool> grabs;
  std::unique_ptr<TVideoItem> OpenVideo(const std::string&, bool grab) override {
    grabs.push_back(grab);
    return std::make_unique<TFakeMovie>(*this);
  }
};

}  // namespace

// A movie without its decoder: placed over the picture where the object is, zoomed,
// clipped by its parent, handed to its fade-out, restarted in the other display mode.
TEST(VideoObject, PlacesTheMovieAndHandsItToTheFadeOut) {
  TScene sc;
  sc.list.SetWidth(640);
  sc.list.SetHeight(480);
  auto videos = std::make_unique<TFakeVideos>();
  TFakeVideos* v = videos.get();
  sc.media->SetVideo(std::move(videos));
  sc.Put("op.mpg", std::vector<uint8_t>(16, 0));
  auto* m = dynamic_cast<TKestVideo*>(sc.list.CreateByKind(LT_VIDEO));
  m->SetParent(sc.list.ActiveScreen());
  m->SetProp(PR_SOURCE, TPropValue::OfStr("op.mpg"));
  m->SetProp(PR_VOLUME, TPropValue::OfInt(1000));
  m->SetLeft(600);
  m->SetTop(20);
  m->SetPlayState(0);
  auto* item = static_cast<TFakeMovie*>(m->Item());
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(v->grabs, std::vector<bool>{false});
  EXPECT_TRUE(item->playing);
  EXPECT_EQ(m->Width(), 160);
  EXPECT_EQ(m->Height(), 120);
  // Cut by the screen's right edge: the left 40 pixels of the movie show.
  EXPECT_TRUE(item->visible);
  EXPECT_EQ(item->dst, (TRect{600, 20, 640, 140}));
  EXPECT_EQ(item->src, (TRect{0, 0, 40, 120}));
  m->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  EXPECT_EQ(m->Width(), 320);
  EXPECT_EQ(item->src, (TRect{0, 0, 20, 120}));
  m->SetLeft(0);
  EXPECT_EQ(item->dst, (TRect{0, 20, 320, 140}));
  m->SetProp(PR_VISIBLE, TPropValue::OfBool(false));
  EXPECT_FALSE(item->visible);
  m->SetProp(PR_VISIBLE, TPropValue::OfBool(true));
  EXPECT_TRUE(item->visible);
  EXPECT_TRUE(m->BoolProp(PR_PLAYING));

  // The other mode: the movie starts again where it was, grabbed into the surface.
  item->position = 4321;
  m->SetProp(PR_OVERLAY, TPropValue::OfBool(false));
  auto* grabbed = static_cast<TFakeMovie*>(m->Item());
  EXPECT_EQ(v->grabs, (std::vector<bool>{false, true}));
  EXPECT_EQ(grabbed->position, 4321);
  EXPECT_EQ(v->Count(), 1);
  ASSERT_NE(m->Picture(), nullptr);
  EXPECT_EQ(m->Picture()->Width(), 160);

  // The fade-out has the movie: the object shows nothing and goes with it.
  m->SetProp(PR_DELAY, TPropValue::OfInt(100));
  m->SetPlayState(3);
  EXPECT_EQ(m->Item(), nullptr);
  EXPECT_EQ(v->Count(), 1);
  const uint64_t serial = m->Serial();
  sc.Frame(9);
  EXPECT_EQ(sc.list.FindBySerial(serial), nullptr);
  EXPECT_EQ(v->Count(), 0);
}

// A real movie (MPEG-1 with MP2 sound, made by our writer): its length is measured without
// playing it, it plays to its end and posts the end event, repeat loops it without an end,
// a pause stops its clock, a seek shows the picture of that time, and a fade-out ends it.
TEST(VideoObject, ARealMovieEndsRepeatsPausesAndSeeks) {
  TScene sc;
  sc.list.SetWidth(320);
  sc.list.SetHeight(240);
  InstallMovieManagers(*sc.media, nullptr);
  TMovieSpec spec;
  spec.frames = 10;  // 400 ms
  sc.Put("op.mpg", MakeMovie(spec));
  // The player's step: the update pass and the sound, then the movies after the frame.
  auto frame = [&](int n) {
    for (int i = 0; i < n; ++i) {
      sc.Frame();
      sc.media->Video()->Update();
    }
  };
  auto* m = dynamic_cast<TKestVideo*>(sc.list.CreateByKind(LT_VIDEO));
  ASSERT_NE(m, nullptr);
  m->SetParent(sc.list.ActiveScreen());
  m->SetProp(PR_SOURCE, TPropValue::OfStr("op.mpg"));
  m->SetProp(PR_VOLUME, TPropValue::OfInt(1000));
  m->SetProp(PR_OVERLAY, TPropValue::OfBool(false));
  m->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  EXPECT_NEAR(m->IntProp(PR_COUNT), 400, 20);  // through a movie opened only to measure it
  EXPECT_EQ(sc.media->Video()->Count(), 0);
  m->SetPlayState(0);
  ASSERT_NE(m->Item(), nullptr);
  EXPECT_EQ(m->Width(), 160);
  frame(10);
  EXPECT_TRUE(m->BoolProp(PR_PLAYING));
  EXPECT_NEAR(m->IntProp(PR_INDEX), 150, 1);
  // Paused: the clock stands.
  m->SetProp(PR_PAUSED, TPropValue::OfBool(true));
  frame(10);
  EXPECT_NEAR(m->IntProp(PR_INDEX), 150, 1);
  EXPECT_FALSE(m->BoolProp(PR_PLAYING));
  m->SetProp(PR_PAUSED, TPropValue::OfBool(false));
  frame(25);
  EXPECT_TRUE(m->Item()->IsEnd());
  EXPECT_EQ(sc.list.EventQueue().Count(), 1);
  EXPECT_FALSE(m->BoolProp(PR_PLAYING));
  // Repeat at the end starts it again; it loops without an end.
  m->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  EXPECT_FALSE(m->Item()->IsEnd());
  frame(60);
  EXPECT_FALSE(m->Item()->IsEnd());
  EXPECT_TRUE(m->BoolProp(PR_PLAYING));
  // A seek shows the picture of that time in the object's surface.
  m->SetProp(PR_INDEX, TPropValue::OfInt(200));
  ASSERT_NE(m->Picture(), nullptr);
  ASSERT_TRUE(m->Item()->NeedPaint());
  ASSERT_TRUE(m->Item()->CopyFrame(*m->Picture()));
  const uint32_t p = m->Picture()->GetPixel(80, 60);
  EXPECT_EQ(FrameOfGrey(int(p & 0xFF)), 5);
  // The stop command's fade-out: the movie's sound goes down through its volume, and the
  // movie and its object go when the fade is over.
  m->SetProp(PR_DELAY, TPropValue::OfInt(90));
  TVideoItem* item = m->Item();
  m->SetPlayState(3);
  EXPECT_EQ(m->Item(), nullptr);
  frame(3);
  EXPECT_EQ(item->GetVolume(), -1666);  // 30 ms of 90 after the first tick, half-way fades
  const uint64_t serial = m->Serial();
  frame(6);
  EXPECT_EQ(sc.list.FindBySerial(serial), nullptr);
  EXPECT_EQ(sc.media->Video()->Count(), 0);
}

// A movie file that is there but does not decode ends at once: its end event follows (a
// script waiting for it goes on), and the player is told; a missing file plays nothing.
TEST(VideoObject, AMovieThatCannotPlayEndsAtOnce) {
  TScene sc;
  InstallMovieManagers(*sc.media, nullptr);
  sc.Put("broken.mpg", std::vector<uint8_t>(3000, 0x47));
  auto* m = dynamic_cast<TKestVideo*>(sc.list.CreateByKind(LT_VIDEO));
  ASSERT_NE(m, nullptr);
  m->SetProp(PR_SOURCE, TPropValue::OfStr("broken.mpg"));
  m->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  m->SetPlayState(0);
  ASSERT_NE(m->Item(), nullptr);
  EXPECT_EQ(m->IntProp(PR_COUNT), 0);
  sc.Frame();
  EXPECT_EQ(sc.list.EventQueue().Count(), 1);
  ASSERT_EQ(sc.notes.size(), 1u);
  EXPECT_NE(sc.notes[0].find("broken.mpg"), std::string::npos);
  auto* missing = dynamic_cast<TKestVideo*>(sc.list.CreateByKind(LT_VIDEO));
  missing->SetProp(PR_SOURCE, TPropValue::OfStr("nothing.mpg"));
  missing->SetPlayState(0);
  EXPECT_EQ(missing->Item(), nullptr);
}
