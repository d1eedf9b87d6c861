// Films and motions: the tracks of motion files on page objects, as films (objects of
// their own on the screens, transitions between the screens) and as the motion of one
// control (pictures, boxes, a button's look), with their sounds and labels.
#include <gtest/gtest.h>

#include <map>

#include "gfx/frms.h"
#include "gfx/wipes.h"
#include "objects/films.h"
#include "objects/litemex_button.h"
#include "objects/litemex_images.h"
#include "tests/objects/image_rig.h"
#include "vfs/vrfiles.h"

namespace kest::test {
namespace {

// A sound as the tracks see it: what was written, what it answers, what was done to it.
class TFakeSound : public TKestComponent {
 public:
  using TKestComponent::TKestComponent;
  int32_t Kind() const override { return LT_SOUND; }
  bool GetProp(int32_t id, TPropValue& out) const override {
    switch (id) {
      case PR_SOURCE: out = TPropValue::OfStr(source); return true;
      case PR_VOLUME: out = TPropValue::OfInt(volume); return true;
      case PR_BALANCE: out = TPropValue::OfInt(balance); return true;
      case PR_REPEAT: out = TPropValue::OfBool(repeat); return true;
      case PR_PAUSED: out = TPropValue::OfBool(paused); return true;
      case PR_INDEX: out = TPropValue::OfInt(position); return true;
      case PR_COUNT: out = TPropValue::OfInt(length); return true;
      default: return TKestComponent::GetProp(id, out);
    }
  }
  void SetProp(int32_t id, const TPropValue& v) override {
    switch (id) {
      case PR_SOURCE: source = v.Str; break;
      case PR_VOLUME: volume = v.Int; break;
      case PR_BALANCE: balance = v.Int; break;
      case PR_REPEAT: repeat = v.Flag; break;
      case PR_PAUSED: paused = v.Flag; break;
      case PR_INDEX:
        position = v.Int;
        ++seeks;
        break;
      default: TKestComponent::SetProp(id, v); break;
    }
  }
  void SetPlayState(int32_t s) override { state = s; }
  int32_t MediaState() const override { return state; }
  void Replay() override {
    paused = false;
    position = 0;
    ++replays;
  }

  static inline int32_t nextLength = 2000;
  std::string source;
  int32_t volume = 1000, balance = 0, position = 0, length = nextLength, state = 2;
  bool repeat = false, paused = false;
  int seeks = 0, replays = 0;
};

// A label as the tracks see it: the properties written to it.
class TFakeLabel : public TKestControl {
 public:
  using TKestControl::TKestControl;
  int32_t Kind() const override { return LT_LABEL; }
  bool GetProp(int32_t id, TPropValue& out) const override {
    auto it = props.find(id);
    if (it != props.end()) {
      out = it->second;
      return true;
    }
    return TKestControl::GetProp(id, out);
  }
  void SetProp(int32_t id, const TPropValue& v) override {
    switch (id) {
      case PR_TEXT:
      case PR_FONTNAME:
      case PR_FONTHEIGHT:
      case PR_FONTCOLOR:
      case PR_ALPHA:
      case PR_ZOOMX:
      case PR_ANGLE:
      case PR_HALIGN: props[id] = v; break;
      default: TKestControl::SetProp(id, v); break;
    }
  }
  std::map<int32_t, TPropValue> props;
};

struct TFilmRig : TImageRig {
  TFilmRig() : TImageRig(64, 48) {
    RegisterButtonKind();
    RegisterKind(LT_SOUND, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TFakeSound>(o); });
    RegisterKind(LT_LABEL, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TFakeLabel>(o); });
  }
  ~TFilmRig() {
    RegisterKind(LT_SOUND, nullptr);
    RegisterKind(LT_LABEL, nullptr);
  }
  void PutMotion(const std::string& name, const TMotionFile& m) { PutBytes(name, WriteMotionFile(m)); }
  // Every registered object whose name is a film's (begins with byte 1).
  std::vector<TKestObject*> FilmObjects() {
    std::vector<TKestObject*> out;
    for (int32_t i = 0; i < list.GetObjectCount(); ++i)
      if (IsSystemName(list.GetObject(i)->Name())) out.push_back(list.GetObject(i));
    return out;
  }
};

TTrackRecord Track(int32_t kind, int32_t start, int32_t length) {
  TTrackRecord t = NewTrackRecord(uint8_t(kind), 64, 48);
  t.Start = start;
  t.Length = length;
  return t;
}

TMotionFile Film(std::vector<TTrackRecord> tracks) {
  TMotionFile m;
  m.FilmWidth = 64;
  m.FilmHeight = 48;
  m.Tracks = std::move(tracks);
  return m;
}

// --- films -------------------------------------------------------------------------------------

TEST(Film, AnImageTrackLivesInItsTimeAndEasesItsValues) {
  TFilmRig rig;
  rig.Put("MOV\\pic.zar", {Solid(8, 4, 0xFF0000)});
  TTrackRecord t = Track(TK_IMAGE, 10, 11);
  t.File = "pic.zar";  // beside the motion file
  t.EndPos = {100, 50};
  t.EaseY = 2;
  t.EndZoomX = 2, t.EaseZoomX = 1;
  t.EndAlpha = 200;
  t.Anchor = {3, 2};
  t.Priority = 7;
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({t})), "MOV\\a.kmt");
  EXPECT_EQ(film.EndTime(), 21);
  film.Tick(9);
  EXPECT_TRUE(rig.FilmObjects().empty());
  film.Tick(10);
  ASSERT_EQ(rig.FilmObjects().size(), 1u);
  auto* img = dynamic_cast<TKestImage*>(rig.FilmObjects()[0]);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Parent(), rig.list.Screen(0));
  EXPECT_EQ(img->Left(), 0);
  EXPECT_EQ(img->Alpha(), 255);
  EXPECT_EQ(img->ZoomX(), 256);
  EXPECT_EQ(img->Width(), 8);
  EXPECT_EQ(img->Priority(), 7);
  EXPECT_EQ(img->IntProp(PR_OFFSETX), 3);
  EXPECT_TRUE(img->BoolProp(PR_CAPTUREMASK));
  ASSERT_NE(img->Picture(), nullptr);
  EXPECT_EQ(img->Picture()->Width(), 8);
  // Tick 15 (5 of 11): x linear 50, y decelerating 50 sin(5 pi / 22) = 32.7, zoom x
  // accelerating 512 - 256 sin(5 pi / 22) = 344, alpha 255 + (200 - 255) 5 / 10.
  film.Tick(15);
  EXPECT_EQ(img->Left(), 50);
  EXPECT_EQ(img->Top(), 33);
  EXPECT_EQ(img->ZoomX(), 344);
  EXPECT_EQ(img->ZoomY(), 256);
  EXPECT_EQ(img->Width(), 10);  // 8 x 344 / 256
  EXPECT_EQ(img->Alpha(), 228);
  film.Tick(20);  // the last tick: the end values
  EXPECT_EQ(img->Left(), 100);
  EXPECT_EQ(img->Top(), 50);
  EXPECT_EQ(img->ZoomX(), 512);
  EXPECT_EQ(img->Alpha(), 200);
  film.Tick(21);
  EXPECT_TRUE(rig.FilmObjects().empty());
  EXPECT_EQ(film.Track(0)->Object(), nullptr);
}

TEST(Film, FramesFollowTheirDisplayTimesInTicks) {
  TFilmRig rig;
  // 25 ms is one tick, 50 ms three, 100 ms six: ten ticks in all.
  rig.Put("anim.zar", {Solid(2, 2, 0x0000FF, 25), Solid(2, 2, 0x00FF80, 50), Solid(2, 2, 0xFF0000, 100)});
  TTrackRecord t = Track(TK_IMAGE, 0, 0);  // no length: the animation's
  t.File = "anim.zar";
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({t})), "a.kmt");
  EXPECT_EQ(film.Track(0)->Length(), 10);
  EXPECT_EQ(film.Track(0)->Values().Period, 10);
  const std::pair<int32_t, uint32_t> shown[] = {{0, 0x0000FF}, {1, 0x00FF80}, {3, 0x00FF80}, {4, 0xFF0000}, {9, 0xFF0000}};
  for (auto [tick, colour] : shown) {
    film.Tick(tick);
    auto* img = dynamic_cast<TKestImage*>(film.Track(0)->Object());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Picture()->GetPixel(0, 0) & 0xFFFFFF, colour) << tick;
  }
  // A longer track wraps the animation at its period.
  t.Length = 25;
  film.LoadFromBytes(WriteMotionFile(Film({t})), "a.kmt");
  film.Tick(11);
  EXPECT_EQ(dynamic_cast<TKestImage*>(film.Track(0)->Object())->Picture()->GetPixel(0, 0) & 0xFFFFFF, 0x00FF80u);
}

TEST(Film, AContinuedTrackStartsWhereItsPredecessorEnds) {
  TFilmRig rig;
  TTrackRecord a = Track(TK_BOX, 0, 3);
  a.EndPos = {10, 0};
  a.StartColor = a.EndColor = 0xFF;
  TTrackRecord b = Track(TK_BOX, 99, 3);  // its own start is not used
  b.Predecessor = 0;
  b.StartPos = {-50, -50};  // nor its start values
  b.EndPos = {20, 0};
  TTrackRecord one = Track(TK_BOX, 20, 1);  // a one-tick track shows its start value
  one.StartPos = {5, 6};
  one.EndPos = {50, 60};
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({a, b, one})), "a.kmt");
  EXPECT_EQ(film.Track(1)->StartTime(), 3);
  EXPECT_EQ(film.EndTime(), 21);
  // With a successor the span is 4: 0, 3, 6; the successor shows 10 at its first tick.
  const int32_t expected[] = {0, 3, 6, 10, 15, 20};
  for (int32_t tick = 0; tick < 6; ++tick) {
    film.Tick(tick);
    auto* box = dynamic_cast<TKestBox*>(film.Track(tick < 3 ? 0 : 1)->Object());
    ASSERT_NE(box, nullptr) << tick;
    EXPECT_EQ(box->Left(), expected[tick]) << tick;
    EXPECT_EQ(box->Width(), 100);  // the box's default size
  }
  EXPECT_EQ(rig.FilmObjects().size(), 1u);
  film.Tick(20);
  auto* box = dynamic_cast<TKestBox*>(film.Track(2)->Object());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Left(), 5);
  EXPECT_EQ(box->Top(), 6);
}

TEST(Film, ATransitionTrackSwitchesTheScreens) {
  TFilmRig rig;
  TTrackRecord wipe = Track(TK_WIPE, 100, 30);
  wipe.WipeKind = 1;
  wipe.P0 = 4, wipe.P1 = -3;
  TTrackRecord late = Track(TK_BOX, 129, 5);
  TTrackRecord other = Track(TK_BOX, 0, 200);
  other.OtherScreen = 1;
  TTrackRecord early = Track(TK_BOX, 0, 200);
  TMotionFile m = Film({wipe, late, other, early});
  m.FilmWidth = 40, m.FilmHeight = 30, m.BackgroundColor = 0x0000FF;
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(m), "a.kmt");
  EXPECT_TRUE(film.HasScreenTracks());
  EXPECT_EQ(film.FirstTrackAtZero(), film.Track(2));
  film.Start();  // the film's scene
  EXPECT_EQ(rig.list.Width(), 40);
  EXPECT_EQ(rig.list.Screen(0)->Color(), 0x0000FF);
  film.Tick(99);
  EXPECT_EQ(rig.list.Transition(), nullptr);
  EXPECT_EQ(dynamic_cast<TKestControl*>(film.Track(2)->Object())->Parent(), rig.list.Screen(1));
  EXPECT_EQ(dynamic_cast<TKestControl*>(film.Track(3)->Object())->Parent(), rig.list.Screen(0));
  film.Tick(100);
  TCustomWipe* w = rig.list.Transition();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->TransitionDuration, 30);
  EXPECT_EQ(w->Params[0], 4);
  EXPECT_EQ(film.CurrentTransition(), film.Track(0));
  film.Tick(129);  // still running: position 29 of 30
  EXPECT_EQ(rig.list.Transition(), w);
  EXPECT_EQ(w->TransitionPosition, 29);
  EXPECT_EQ(rig.list.ActiveIndex(), 0);
  // A track starting at the transition's last tick goes on the screen that comes.
  EXPECT_EQ(dynamic_cast<TKestControl*>(film.Track(1)->Object())->Parent(), rig.list.Screen(1));
  rig.Draw();  // the transition draws its step
  film.Tick(130);
  EXPECT_EQ(rig.list.ActiveIndex(), 1);
  EXPECT_EQ(rig.list.Transition(), nullptr);
  EXPECT_EQ(film.CurrentTransition(), nullptr);
  EXPECT_EQ(film.ScreenParity(128), 0);
  EXPECT_EQ(film.ScreenParity(129), 1);
  // Played backwards (a rewind) the first screen comes back.
  film.Tick(10);
  EXPECT_EQ(rig.list.ActiveIndex(), 0);
}

TEST(Film, ALabelTrackWritesItsTextThroughTheLabelKind) {
  TFilmRig rig;
  TTrackRecord t = Track(TK_LABEL, 0, 5);
  t.Text = "\x82\xA0";
  t.FontName = "MS Gothic";
  t.FontHeight = 20;
  t.FontColor = 0x123456;
  t.HAlign = 1;
  t.StartPos = {4, 5};
  t.EndPos = {8, 5};
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({t})), "a.kmt");
  film.Tick(2);
  auto* label = dynamic_cast<TFakeLabel*>(film.Track(0)->Object());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Parent(), rig.list.Screen(0));
  EXPECT_EQ(label->ReadProp(PR_TEXT).Str, "\x82\xA0");
  EXPECT_EQ(label->ReadProp(PR_FONTNAME).Str, "MS Gothic");
  EXPECT_EQ(label->IntProp(PR_FONTHEIGHT), 20);
  EXPECT_EQ(label->IntProp(PR_FONTCOLOR), 0x123456);
  EXPECT_EQ(label->IntProp(PR_HALIGN), 1);
  EXPECT_EQ(label->IntProp(PR_ALPHA), 255);
  EXPECT_EQ(label->Left(), 6);
  // Without a label kind in the player the track shows nothing, and says so once.
  film.Tick(9);
  RegisterKind(LT_LABEL, nullptr);
  film.Tick(1);
  EXPECT_EQ(film.Track(0)->Object(), nullptr);
  EXPECT_EQ(rig.notes.size(), 1u);
}

TEST(Film, ASoundTrackPlaysInItsTimeOnly) {
  TFilmRig rig;
  TTrackRecord s = Track(TK_SOUND, 10, 30);
  s.File = "se.wav";
  s.EndVolume = 0;
  s.StartBalance = -100, s.EndBalance = 100;
  TTrackRecord rest = Track(TK_BOX, 0, 100);
  TFilmManager film(&rig.list);
  film.MasterVolume = 500;
  TFakeSound::nextLength = 2000;
  film.LoadFromBytes(WriteMotionFile(Film({s, rest})), "SE\\a.kmt");
  film.Start();  // the sound is made, paused
  auto* snd = dynamic_cast<TFakeSound*>(film.Track(0)->Object());
  ASSERT_NE(snd, nullptr);
  EXPECT_EQ(snd->source, "SE\\se.wav");
  EXPECT_EQ(snd->volume, 500);
  EXPECT_FALSE(snd->repeat);  // longer than the track, and the film does not loop through it
  EXPECT_TRUE(snd->paused);
  EXPECT_EQ(snd->state, 0);
  film.Tick(5);
  EXPECT_EQ(snd->replays, 0);
  film.Tick(10);  // its first tick: it plays from the start
  EXPECT_EQ(snd->replays, 1);
  EXPECT_FALSE(snd->paused);
  EXPECT_EQ(snd->volume, 500);
  EXPECT_EQ(snd->balance, -100);
  film.Tick(11);  // 16 ms in: close enough, not moved
  EXPECT_EQ(snd->seeks, 0);
  EXPECT_EQ(snd->volume, (1000 - 1000 * 1 / 29) / 2);  // 966 at the master volume of 500
  snd->position = 5000;  // drifted 3 s or more: put back
  film.Tick(12);
  EXPECT_EQ(snd->seeks, 1);
  EXPECT_EQ(snd->position, 33);
  film.Tick(39);
  EXPECT_EQ(snd->balance, 100);
  EXPECT_FALSE(snd->paused);
  film.Tick(40);  // past its end
  EXPECT_TRUE(snd->paused);
  film.Tick(20);  // a jump back pauses it and plays it again from the start
  EXPECT_EQ(snd->replays, 2);
  EXPECT_FALSE(snd->paused);
  film.SetSoundOn(false);
  EXPECT_TRUE(snd->paused);
  film.Tick(21);
  EXPECT_TRUE(snd->paused);
  film.SetSoundOn(true);
  film.SetPaused(true);
  EXPECT_TRUE(snd->paused);
}

TEST(Film, SoundsLoopWhenShortOrThroughTheLoopPointAndNeverPlayTheLastTick) {
  TFilmRig rig;
  TFilmManager film(&rig.list);
  TFakeSound::nextLength = 100;  // shorter than 30 ticks (500 ms): it loops
  film.LoadFromBytes(WriteMotionFile(Film({Track(TK_SOUND, 0, 30)})), "a.kmt");
  film.Start();
  EXPECT_TRUE(dynamic_cast<TFakeSound*>(film.Track(0)->Object())->repeat);
  TFakeSound::nextLength = 60000;  // long, but the film loops at 5, inside it
  TMotionFile m = Film({Track(TK_SOUND, 0, 30)});
  m.LoopStart = 5;
  film.LoadFromBytes(WriteMotionFile(m), "a.kmt");
  film.Start();
  auto* snd = dynamic_cast<TFakeSound*>(film.Track(0)->Object());
  EXPECT_TRUE(snd->repeat);
  EXPECT_EQ(film.EndTime(), 30);
  film.Tick(28);
  EXPECT_EQ(snd->replays, 1);
  film.Tick(29);  // the film's last tick: never played
  EXPECT_TRUE(snd->paused);
  TFakeSound::nextLength = 2000;
}

TEST(Film, DamagedLinksAndMissingPicturesAreHarmless) {
  TFilmRig rig;
  // 0 and 1 name each other, 2 names itself, 3 names a track that is not there.
  TTrackRecord a = Track(TK_BOX, 5, 10), b = Track(TK_BOX, 7, 10), c = Track(TK_BOX, 30, 4), d = Track(TK_IMAGE, 0, 8);
  a.Predecessor = 1, b.Predecessor = 0, c.Predecessor = 2, d.Predecessor = 99;
  d.File = "nothing.zar";
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({a, b, c, d})), "a.kmt");
  EXPECT_EQ(film.Track(1)->Predecessor(), nullptr);  // the link closing the cycle went
  EXPECT_EQ(film.Track(0)->Predecessor(), film.Track(1));
  EXPECT_EQ(film.Track(0)->StartTime(), 17);
  EXPECT_EQ(film.Track(2)->Predecessor(), nullptr);
  EXPECT_EQ(film.Track(3)->Predecessor(), nullptr);
  EXPECT_EQ(film.EndTime(), 34);
  // A missing picture draws nothing.
  film.Tick(2);
  rig.Draw();
  for (int32_t y = 0; y < 48; y += 4)
    for (int32_t x = 0; x < 64; x += 4) ASSERT_EQ(rig.Px(x, y), kBackPixel);
  // Not a motion file: an empty film.
  film.LoadFromBytes({'x', 'y'}, "a.kmt");
  EXPECT_EQ(film.TrackCount(), 0);
  EXPECT_EQ(film.EndTime(), 0);
  EXPECT_TRUE(rig.FilmObjects().empty());
}

// --- motions -----------------------------------------------------------------------------------

TEST(Motion, AnImageFollowsItsMotionFileAtSixtyTicksASecond) {
  TFilmRig rig;
  rig.Put("pic.zar", {Solid(6, 4, 0x00FFFF)});
  TTrackRecord t = Track(TK_IMAGE, 0, 60);
  t.File = "pic.zar";
  t.EndPos = {59, 0};
  t.EndZoomX = t.EndZoomY = 2;
  t.StartAlpha = -100, t.EndAlpha = -100;
  rig.PutMotion("walk.kmt", Film({t}));
  TKestImages* img = rig.Image("walker", "walk.kmt", 5, 5);
  ASSERT_NE(img->GetMotion(), nullptr);
  EXPECT_EQ(img->IntProp(PR_COUNT), 60);
  rig.Step(15);  // tick 0 shows; the time does not run yet
  EXPECT_EQ(img->MotionX(), 0);
  ASSERT_NE(img->Picture(), nullptr);
  EXPECT_EQ(img->Width(), 6);
  EXPECT_EQ(img->Alpha(), 356);  // additive 100
  rig.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 0);
  rig.Step(15);  // 15 ms: tick 1
  EXPECT_EQ(img->IntProp(PR_INDEX), 1);
  EXPECT_EQ(img->MotionX(), 1);
  EXPECT_EQ(img->DrawX(), 1);  // a motion places the picture by its own x
  for (int i = 0; i < 38; ++i) rig.Step(15);  // 585 ms: tick 35
  EXPECT_EQ(img->IntProp(PR_INDEX), 35);
  EXPECT_EQ(img->MotionX(), 35);
  EXPECT_EQ(img->ZoomX(), 256 + 256 * 35 / 59);
  EXPECT_EQ(img->Width(), 6 * img->ZoomX() / 256);
  EXPECT_TRUE(img->BoolProp(PR_PLAYING));
  EXPECT_EQ(rig.hooks.posted, 0);
  for (int i = 0; i < 30; ++i) rig.Step(15);  // past the end: it rests on tick 59
  EXPECT_EQ(img->IntProp(PR_INDEX), 59);
  EXPECT_EQ(img->MotionX(), 59);
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  EXPECT_EQ(rig.hooks.posted, 0);  // no play-end handler
  // With a handler the end is raised once per finish; repeat set starts it again.
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  EXPECT_TRUE(img->BoolProp(PR_PLAYING));
  rig.Step(15);
  EXPECT_EQ(img->MotionX(), 0);
  img->SetProp(PR_REPEAT, TPropValue::OfBool(false));
  for (int i = 0; i < 70; ++i) rig.Step(15);
  EXPECT_EQ(rig.hooks.posted, 1);
  // Another source frees the motion: the picture is placed by its own position again.
  img->SetProp(PR_SOURCE, TPropValue::OfStr("pic.zar"));
  EXPECT_EQ(img->GetMotion(), nullptr);
  EXPECT_EQ(img->MotionX(), 0);
  EXPECT_EQ(img->DrawX(), 5);
}

TEST(Motion, ARepeatingMotionContinuesAtItsLoopStart) {
  TFilmRig rig;
  rig.Put("pic.zar", {Solid(2, 2, 0xFFFFFF)});
  TTrackRecord t = Track(TK_IMAGE, 0, 10);
  t.File = "pic.zar";
  t.EndPos = {9, 0};
  TMotionFile m = Film({t});
  m.LoopStart = 4;
  rig.PutMotion("loop.kmt", m);
  TKestImages* img = rig.Image("l", "loop.kmt", 0, 0);
  img->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  for (int i = 0; i < 3; ++i) rig.Step(15);
  // 183 ms (index 11) + 15 ms = 198 ms: tick 12, which is 12 mod 10 + 4 = 6.
  img->SetProp(PR_INDEX, TPropValue::OfInt(11));
  rig.Step(15);
  EXPECT_EQ(img->IntProp(PR_INDEX), 6);
  EXPECT_EQ(img->MotionX(), 6);
  rig.Step(15);  // 100 ms + 15 ms: tick 7
  EXPECT_EQ(img->IntProp(PR_INDEX), 7);
  EXPECT_TRUE(img->BoolProp(PR_PLAYING));
}

TEST(Motion, ABoxFollowsItsMotionFileRelativeToItsPlace) {
  TFilmRig rig;
  TTrackRecord t = Track(TK_BOX, 0, 3);
  t.StartPos = {10, 20};
  t.EndPos = {30, 20};
  t.StartWidth = 20, t.EndWidth = 40, t.StartHeight = t.EndHeight = 10;
  t.StartColor = 0xFF, t.EndColor = 0xFF00;
  t.StartAlpha = t.EndAlpha = 0;
  t.Priority = 3;
  TMotionFile m = Film({t});
  m.OriginFlag = 1;
  m.OriginOffset = {10, 20};  // the film's point that sits at the box's place
  rig.PutMotion("glow.kmt", m);
  TKestBox* box = rig.Box("b", Rect(100, 5, 110, 15), 0);
  box->SetPriority(5);
  box->SetProp(PR_SOURCE, TPropValue::OfStr("glow.kmt"));
  rig.Step(15);
  EXPECT_EQ(box->MotionX(), 100);
  EXPECT_EQ(box->MotionY(), 5);
  EXPECT_EQ(box->Width(), 20);
  EXPECT_EQ(box->Color(), 0xFF);
  EXPECT_EQ(box->Priority(), 8);  // its own priority and the track's
  for (int i = 0; i < 6; ++i) rig.Step(15);
  EXPECT_EQ(box->MotionX(), 120);
  EXPECT_EQ(box->Width(), 40);
  EXPECT_EQ(box->Color(), 0xFF00);
  EXPECT_FALSE(box->GetMotion()->IsRunning());
  // Moved when it has finished, it shows its last tick at the new place.
  box->SetLeft(0);
  rig.Step(15);
  EXPECT_EQ(box->MotionX(), 20);
  rig.Draw();
  EXPECT_EQ(rig.Px(25, 8), 0x00FF00u);  // colour reference 0xFF00 is green
  // Restarted, the priority is the same (the base is taken once).
  box->SetProp(PR_REPEAT, TPropValue::OfBool(true));
  rig.Step(15);
  EXPECT_EQ(box->Priority(), 8);
  EXPECT_EQ(box->MotionX(), 0);
}

// A track's trail values leave fading copies of what it moves, whether a film moves an
// object of its own or a motion moves the picture that plays it.
TEST(Motion, TracksWithTrailsLeaveCopiesOfWhatTheyMove) {
  TFilmRig rig;
  rig.Put("pic.zar", {Solid(4, 4, 0xFFFFFF)});
  TTrackRecord t = Track(TK_IMAGE, 0, 60);
  t.File = "pic.zar";
  t.EndPos = {59, 0};
  t.StartTrailSpan = t.EndTrailSpan = 30;
  t.StartTrailDelay = t.EndTrailDelay = 300;
  rig.PutMotion("streak.kmt", Film({t}));
  TKestImages* img = rig.Image("m", "streak.kmt", 0, 0);
  for (int i = 0; i < 12; ++i) rig.Step(15);
  EXPECT_GT(img->MotionX(), 5);
  EXPECT_GE(rig.Trails(), 2);
  img->SetProp(PR_SOURCE, TPropValue::OfStr(""));
  for (int i = 0; i < 30; ++i) rig.Step(15);
  ASSERT_EQ(rig.Trails(), 0);
  TFilmManager film(&rig.list);
  film.LoadFromBytes(WriteMotionFile(Film({t})), "streak.kmt");
  for (int tick = 0; tick < 12; ++tick) {
    film.Tick(tick);
    rig.Step(15);
  }
  EXPECT_GE(rig.Trails(), 2);
}

TEST(Motion, MissingOrEmptyMotionFilesEndAtOnce) {
  TFilmRig rig;
  TKestImages* img = rig.Image("i", "", 0, 0);
  img->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  EXPECT_THROW(img->SetProp(PR_SOURCE, TPropValue::OfStr("none.kmt")), EVrFileNotFound);
  ASSERT_NE(img->GetMotion(), nullptr);  // an empty motion is left
  rig.Step(15);
  EXPECT_EQ(rig.hooks.posted, 1);
  EXPECT_FALSE(img->BoolProp(PR_PLAYING));
  // A film without tracks too; with repeat it rests on tick 0.
  rig.PutMotion("empty.kmt", Film({}));
  TKestBox* box = rig.Box("b", Rect(0, 0, 4, 4), 0);
  box->SetProp(PR_ONPLAYEND, TPropValue::OfStr("end.kss"));
  box->SetProp(PR_SOURCE, TPropValue::OfStr("empty.kmt"));
  rig.Step(15);
  EXPECT_EQ(rig.hooks.posted, 2);
  // A version that is not a number raises the conversion's error.
  std::vector<uint8_t> bad = WriteMotionFile(Film({}));
  bad[12] = 'z';
  rig.PutBytes("bad.kmt", bad);
  try {
    box->SetProp(PR_SOURCE, TPropValue::OfStr("bad.kmt"));
    ADD_FAILURE();
  } catch (const EKest& e) {
    EXPECT_EQ(std::string(e.what()), "'10z' is not a valid integer value");
  }
}

TEST(Motion, AButtonsHoverLookPlaysItsOwnMotion) {
  TFilmRig rig;
  rig.Put("normal.zar", {Solid(10, 10, 0x0000FF)});
  rig.Put("glow.zar", {Solid(12, 12, 0xFFFF00)});
  TTrackRecord t = Track(TK_IMAGE, 0, 20);
  t.File = "glow.zar";
  t.StartPos = {-1, -1};
  t.EndPos = {-1, -1};
  t.StartAlpha = 100, t.EndAlpha = 255;
  TMotionFile m = Film({t});
  m.OriginFlag = 1;  // placed from the button's own position
  rig.PutMotion("glow.kmt", m);
  auto* b = rig.Make<TKestButton>(LT_BUTTON, "b");
  b->SetProp(PR_SOURCE, TPropValue::OfStr("normal.zar"));
  b->SetProp(PR_HOVERSOURCE, TPropValue::OfStr("glow.kmt"));
  b->SetLeft(20);
  b->SetTop(10);
  rig.Step(15);
  EXPECT_EQ(b->GetMotion(), nullptr);
  EXPECT_EQ(b->Width(), 10);
  b->SetState(TKestButton::kHover);
  ASSERT_NE(b->GetMotion(), nullptr);
  rig.Step(15);
  EXPECT_EQ(b->Width(), 12);
  EXPECT_EQ(b->DrawX(), 19);
  EXPECT_EQ(b->Alpha(), 100);
  for (int i = 0; i < 10; ++i) rig.Step(15);
  EXPECT_GT(b->Alpha(), 100);
  EXPECT_TRUE(b->BoolProp(PR_PLAYING));  // a look's motion repeats
  b->SetState(TKestButton::kNormal);
  rig.Step(15);
  EXPECT_EQ(b->GetMotion(), nullptr);
  EXPECT_EQ(b->Width(), 10);
  EXPECT_EQ(b->DrawX(), 20);
  // Hovered again, the look starts from its beginning.
  b->SetState(TKestButton::kHover);
  rig.Step(15);
  EXPECT_EQ(b->Alpha(), 100);
  EXPECT_EQ(b->IntProp(PR_INDEX), 0);
}

TEST(Motion, SoundTracksOfAMotionPlayAndGoWithIt) {
  TFilmRig rig;
  TTrackRecord s = Track(TK_SOUND, 0, 30);
  s.File = "se.wav";
  TTrackRecord box = Track(TK_BOX, 0, 60);
  rig.PutMotion("se.kmt", Film({s, box}));
  TKestBox* b = rig.Box("b", Rect(0, 0, 4, 4), 0);
  b->SetProp(PR_SOURCE, TPropValue::OfStr("se.kmt"));
  rig.Step(15);
  std::vector<TKestObject*> sounds = rig.FilmObjects();
  ASSERT_EQ(sounds.size(), 1u);
  auto* snd = dynamic_cast<TFakeSound*>(sounds[0]);
  ASSERT_NE(snd, nullptr);
  EXPECT_EQ(snd->replays, 1);
  b->SetProp(PR_SOURCE, TPropValue::OfStr(""));
  EXPECT_TRUE(rig.FilmObjects().empty());
}

TEST(Motion, ADisplayChangeShowsTheFrameAgain) {
  TFilmRig rig;
  rig.Put("pic.zar", {Solid(3, 3, 0xFFFFFF)});
  TTrackRecord t = Track(TK_IMAGE, 0, 10);
  t.File = "pic.zar";
  rig.PutMotion("m.kmt", Film({t}));
  TKestImages* img = rig.Image("i", "m.kmt", 0, 0);
  rig.Step(15);
  ASSERT_NE(img->Picture(), nullptr);
  img->SetPictureSurface(nullptr);
  rig.list.ReleaseSurfaces();
  rig.list.RestoreSurfaces();
  EXPECT_NE(img->Picture(), nullptr);
}

}  // namespace
}  // namespace kest::test
