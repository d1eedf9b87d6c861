// The media commands run from pages: the sound command at full volume when its record
// carries none, the stop with and without a fade (waiting for the faded sound to go), the
// replay, and the stop's saved state.
#include <gtest/gtest.h>

#include "engine/callman.h"
#include "engine/modules/mediacmds.h"
#include "objects/litemex_media.h"
#include "script/params.h"
#include "tests/engine/script_env.h"
#include "tests/media/media_rig.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {
namespace {

using namespace testing_support;

struct Env : TMediaRig {
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  test::Host host;
  TTimerList queue;
  test::Senders senders;
  TPlayerClock clock2;
  TKestBaseList objects;
  std::unique_ptr<TCallMan> cm = std::make_unique<TCallMan>(funcs, host, &queue, &senders);
  Env() {
    RegisterMediaKinds();
    cm->Objects = &objects;
    cm->MaxPassesPerStep = 1000;
    objects.SetMedia(media.get());
    objects.SetClock(&clock2);
    Put("bgm.wav", Wav16(1, 44100, Samples(44100 * 4, 9000)));
  }
  ~Env() {
    cm.reset();
    objects.DestroyAll();
  }
  void Start(const std::string& page) {
    host.Add("main.ksb", page);
    cm->Start("main.ksb");
  }
  // One frame of the player: the clock, the script, the objects, the sound.
  void Frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      host.clock += 15;
      clock.Advance(15);
      clock2.AcceptTick(15);
      cm->Step();
      objects.UpdateObjects();
      device.Advance();
    }
  }
  TKestSound* Snd(const std::string& name) { return dynamic_cast<TKestSound*>(objects.FindObject(name)); }
};

TEST(MediaCommands, SoundStopWithAFadeWaitsUntilTheSoundHasGone) {
  Env e;
  e.Start("chain on\n"
          // No Sound line carries PR_VOLUME (the mask has no bit for it): full volume all the same.
          "Sound PR_NAME={\"bgm\"} PR_SOURCE={\"bgm.wav\"} PR_REPEAT={1}\n"
          "Wait nochain {} {60}\n"
          "MovieStop {\"bgm\"} {300} {1} {}\n"
          "Sound PR_NAME={\"se\"} PR_SOURCE={\"bgm.wav\"} PR_DELAY={0}\n"
          "MovieStop {\"se\"} {0} {1} {}\n"
          "MovieStop {\"nothing\"} {100} {1} {}\n"
          "Sound PR_NAME={\"late\"} PR_SOURCE={\"missing.wav\"}\n"
          "MovieStop {\"late\"} {100} {1} {}\n"
          "Wait nochain {} {1000000}\n");
  e.Frame();
  TKestSound* bgm = e.Snd("bgm");
  ASSERT_NE(bgm, nullptr);
  EXPECT_EQ(bgm->IntProp(PR_VOLUME), 1000);
  EXPECT_EQ(bgm->MediaState(), 0);
  EXPECT_EQ(e.Out()[100].l, 9000);
  for (int i = 0; i < 20 && bgm->MediaState() != 3; ++i) e.Frame();
  // The stop fades "bgm" over 300 ms and waits while it is there.
  const uint64_t serial = bgm->Serial();
  EXPECT_EQ(bgm->MediaState(), 3);
  EXPECT_EQ(bgm->Name(), "\x01SCRAP_bgm");
  EXPECT_EQ(bgm->IntProp(PR_DELAY), 300);
  const int32_t pc = e.cm->PC;
  e.Frame(10);
  EXPECT_EQ(e.cm->PC, pc);
  EXPECT_NE(e.objects.FindBySerial(serial), nullptr);
  e.Frame(12);
  EXPECT_EQ(e.objects.FindBySerial(serial), nullptr);
  e.Frame(2);
  // The stop without a fade stopped and scrapped "se" at once and did not wait; a name that
  // finds nothing, and a sound whose file the title does not hold, are passed over.
  EXPECT_EQ(e.Snd("se"), nullptr);
  TKestSound* late = e.Snd("late");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->MediaState(), 0);
  EXPECT_EQ(late->Name(), "late");
  EXPECT_GT(e.cm->PC, pc + 5);
  EXPECT_EQ(e.media->ItemCount(), 0);
}

TEST(MediaCommands, MediaPlayReplaysFromTheStart) {
  Env e;
  e.Start("chain on\n"
          "Sound PR_NAME={\"v\"} PR_SOURCE={\"bgm.wav\"}\n"
          "Wait nochain {} {300}\n"
          "MediaPlay {\"v\"}\n"
          "MediaPlay {\"nobody\"}\n"
          "Wait nochain {} {1000000}\n");
  e.Frame(10);
  TKestSound* v = e.Snd("v");
  ASSERT_NE(v, nullptr);
  int32_t at = v->IntProp(PR_INDEX);
  EXPECT_GT(at, 100);
  bool restarted = false;
  for (int i = 0; i < 40 && !restarted; ++i) {
    e.Frame();
    const int32_t now = v->IntProp(PR_INDEX);
    restarted = now < at;
    at = now;
  }
  EXPECT_TRUE(restarted);
  EXPECT_LE(at, 15);
  EXPECT_TRUE(v->BoolProp(PR_PLAYING));
}

TEST(MediaCommands, TheStopsStateNamesTheSoundItWaitsFor) {
  Env e;
  e.Start("chain on\n"
          "Sound PR_NAME={\"bgm\"} PR_SOURCE={\"bgm.wav\"}\n"
          "MovieStop {\"bgm\"} {2000} {1} {1}\n"
          "Wait nochain {} {1000000}\n");
  e.Frame(3);
  TCommand& stop = *e.cm->Page->At(e.cm->PC);
  ASSERT_EQ(stop.Code(), 21);
  TMediaCommands family;
  EXPECT_TRUE(family.IsWaiting(stop));
  EXPECT_TRUE(family.BlocksEvents(stop));
  TMemoryStream m;
  family.SaveState(*e.cm, stop, m);
  m.SetPosition(0);
  std::string tag(7, '\0');
  m.ReadBuffer(tag.data(), 7);
  EXPECT_EQ(tag, "kest100");
  EXPECT_EQ(ReadString(m), "\x01SCRAP_bgm");
  EXPECT_TRUE(ReadBool(m));
  EXPECT_TRUE(ReadBool(m));
  // Read back where the sound is gone: the stop waits no more.
  e.objects.DestroyAll();
  m.SetPosition(0);
  family.LoadState(*e.cm, stop, m, true);
  TPage* next = nullptr;
  int32_t pc = 5;
  family.Execute(*e.cm, stop, next, pc);
  EXPECT_EQ(pc, 6);
}

}  // namespace
}  // namespace kest
