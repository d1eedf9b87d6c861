// Particle emitters, the fire and the wave: each motion law against a plain model fed the
// same random numbers, the emission timing, draining, the fire step against a plain model
// and against its fast loop, the fire's colours, the wave's phase, offsets and redraw
// area, and the streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "common/random.h"
#include "gfx/frms.h"
#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "objects/films.h"
#include "objects/litemex_effects.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::Rgb;
using test::Solid;
using test::TImageRig;

// A full turn in long double, used by the model for the burst law's starting phase and for the
// wrap of law 4's phase.
constexpr long double kTwoPi = 2 * std::numbers::pi_v<long double>;

// Compiles the expression text, writes the result to a memory stream and loads it into a fresh
// runtime parser, so the emitter gets a parser in its loaded form. The returned pointer owns the
// parser. In Keep it lives only until the end of that statement, so KeepCreationExpr must take
// what it needs during the call.
std::unique_ptr<TKestParser> Compiled(const std::string& text) {
  TBuildKestParser b;
  b.Compile(text);
  TMemoryStream ms;
  b.WriteTo(ms);
  // Rewinds before loading; otherwise the load would start at the end of what was just written.
  ms.SetPosition(0);
  auto p = std::make_unique<TKestParser>();
  p->LoadFromStream(ms);
  return p;
}

// A 200 x 150 rig, the size Model assumes for the parent, with the effect kinds registered and a 4
// x 6 white picture that particles are made from.
struct TEffectRig : TImageRig {
  TEffectRig() : TImageRig(200, 150) {
    RegisterEffectKinds();
    Put("dot.zar", {Solid(4, 6, Rgb(255, 255, 255))});
  }
  // The emitter covers the whole rig. Its law and its three parameters go in as properties, and
  // Spawn copies the parameters into each particle.
  TKestParticle* Emitter(int32_t law, long double p1, long double p2, long double p3) {
    auto* e = Make<TKestParticle>(LT_PARTICLE, "snow");
    e->SetBounds(0, 0, 200, 150);
    e->SetProp(PR_SOURCE, TPropValue::OfStr("dot.zar"));
    e->SetProp(PR_PARTMOTION, TPropValue::OfInt(law));
    e->SetProp(PR_PARAM1, TPropValue::OfFloat(p1));
    e->SetProp(PR_PARAM2, TPropValue::OfFloat(p2));
    e->SetProp(PR_PARAM3, TPropValue::OfFloat(p3));
    e->SetProp(PR_ALPHA, TPropValue::OfInt(255));
    return e;
  }
  // Stores a compiled expression under a property id. The tests use PR_DELAY as the emission
  // interval in milliseconds, and PR_APPEARX and PR_APPEARY as the place where a particle appears.
  void Keep(TKestParticle* e, int32_t id, const std::string& text) { e->KeepCreationExpr(id, *Compiled(text)); }
};

// A particle made as the emitter makes one, at (x, y).
TKestParticleImages* Spawn(TKestParticle* e, int32_t law, int32_t x, int32_t y) {
  // The fields are set before InitParticle because the model's start reads p1 to p3 and the base
  // position. InitParticle also draws random numbers, so the seed must be set before Spawn for
  // Model to replay the same draws.
  TKestParticleImages* p = e->NewParticle();
  p->Law = uint8_t(law);
  p->SetParent(e);
  p->SetLeft(x);
  p->SetTop(y);
  p->P1 = e->P1();
  p->P2 = e->P2();
  p->P3 = e->P3();
  p->SetIndex(0);
  p->InitParticle();
  return p;
}

// Draws from the same generator as the code under test, so after the seed is reset the model
// consumes the same sequence. Near rounds to nearest, with halves going to even under the default
// rounding mode.
long double R() { return RandomUnit(); }
int64_t Near(long double v) { return int64_t(std::rint(v)); }

// The laws by hand: (left, top) after each of `steps` calls of `n` steps, from (x, y) in a
// 200 x 150 parent, for a 4 x 6 particle (placed by its centre: offset 2, 3).
std::vector<std::pair<int64_t, int64_t>> Model(int32_t law, long double p1, long double p2, long double p3,
                                               int64_t x, int64_t y, int n, int steps) {
  std::vector<std::pair<int64_t, int64_t>> out;
  int64_t left = x, top = y;
  long double phase = 0, speed = 0, amp = 0, acc = 0, radius = 0, maxRadius = 0;
  const int64_t bx = x, by = y;
  switch (law) {
    case 1:
      // Sway speed lies in [0.02, 0.04) per step. A fall rate of zero or less becomes 0.1, and a
      // third parameter above the second adds a random extra sway amplitude.
      speed = R() * 0.02L + 0.02L;
      if (p1 <= 0) p1 = 0.1L;
      if (p3 > p2) amp = R() * (p3 - p2);
      break;
    case 2: {
      // Starts at radius p1 + 0.1 in a random direction, so even p1 = 0 places the particle 0.1
      // from its base, which rounds back onto the base. The turn per step p3 becomes a random
      // value between 0.7 p3 and p3.
      phase = R() * kTwoPi;
      radius = p1 + 0.1L;
      left = Near(radius * std::cos(phase)) + bx;
      top = Near(radius * std::sin(phase)) + by;
      const long double cx = bx >= 100 ? 0 : 200, cy = by >= 75 ? 0 : 150;
      maxRadius = std::hypot(cx - bx, cy - by);
      p3 = R() * 0.3L * p3 + 0.7L * p3;
      break;
    }
    // The horizontal speed is drawn between p2 and p3, and acc carries the exact horizontal
    // position, starting from left.
    case 3: p2 = (p3 - p2) * R() + p2; acc = left; break;
    case 4:
      // acc carries the exact height. The sway amplitude lies between 0.475 p2 and 0.5 p2, and the
      // speed between 0.5 p3 and p3.
      acc = top;
      amp = R() * (p2 * 0.5L * 0.05L) + p2 * 0.5L * 0.95L;
      speed = R() * (p3 * 0.5L) + p3 * 0.5L;
      break;
  }
  long double t = 0;
  for (int s = 0; s < steps; ++s) {
    switch (law) {
      case 1:
        phase += n * speed;
        left = Near(std::sin(phase) * (p2 + amp)) + bx;
        // The fall is accumulated, and only whole rows move the particle while the fraction is
        // kept. Example, p1 = 1.5 and n = 1: acc goes to 1.5, top moves 1 and 0.5 is left; on the
        // next call acc reaches 2.0, top moves 2 and acc is back to 0.
        acc += n * p1;
        if (acc >= 1) {
          top += int64_t(acc);
          acc -= int64_t(acc);
        }
        break;
      case 2:
        // For n > 1 the radius grows by p2^(n-1) before the position is taken and by p2 once more
        // after it, while the phase turns by p3 only once per call. Example: n = 2 and p2 = 1.1
        // give a growth of 1.21 per call.
        if (n > 1) radius *= std::pow(p2, (long double)(n - 1));
        left = Near(std::cos(phase) * radius) + bx;
        top = Near(std::sin(phase) * radius) + by;
        radius *= p2;
        phase += p3;
        break;
      case 3:
        // Horizontal motion is linear and truncated. The height follows a parabola in the elapsed
        // steps. Example: p1 = 0.01 at t = 10 gives top = 90 - 1 = 89, and truncation goes toward
        // zero for negative values.
        acc += n * p2;
        left = int64_t(acc);
        t += n;
        top = by - int64_t(p1 * t * t);
        break;
      case 4: {
        // The phase wraps by one turn. The factor g lies between 0.5 and 1 and shrinks the sway as
        // the half-phase nears a quarter turn. The particle rises by p1 once per call, whatever n
        // is.
        phase += n * speed;
        if (phase > kTwoPi) phase -= kTwoPi;
        const long double g = std::fabs(std::cos(phase / 2)) * 0.5L + 0.5L;
        left = int64_t(std::sin(phase) * amp * g) + bx;
        acc -= p1;
        top = int64_t(acc);
        break;
      }
    }
    out.emplace_back(left, top);
  }
  (void)maxRadius;
  return out;
}

TEST(Particles, EachLawMovesAsThePlainModel) {
  struct TCase {
    int32_t law;
    long double p1, p2, p3;
    int n;
  } cases[] = {{1, 1.5L, 8, 20, 1}, {1, 0, 5, 2, 3},  {2, 2, 1.05L, 0.02L, 1}, {2, 1, 1.1L, 0.1L, 2},
               {3, 0.01L, 1, 3, 1}, {3, 0.02L, -2, -1, 2}, {4, 1.5L, 40, 0.1L, 1}, {4, 2, 30, 0.2L, 3}};
  // The cases cover every law twice, once with n = 1 and once with n > 1. The second law-1 case
  // uses p1 = 0 to reach the 0.1 default, and the second law-3 case uses negative speeds to check
  // truncation toward zero.
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "law " << c.law << " n " << c.n);
    TEffectRig r;
    TKestParticle* e = r.Emitter(c.law, c.p1, c.p2, c.p3);
    // The seed is set right before Spawn, so InitParticle's draws and the model's start consume
    // the same numbers. The offsets checked next are half of the 4 x 6 picture.
    SetRandomSeed(1234);
    TKestParticleImages* p = Spawn(e, c.law, 60, 90);
    EXPECT_EQ(p->IntProp(PR_OFFSETX), 2);
    EXPECT_EQ(p->IntProp(PR_OFFSETY), 3);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (int s = 0; s < 12; ++s) {
      p->StepParticle(c.n);
      got.emplace_back(p->Left(), p->Top());
    }
    SetRandomSeed(1234);
    EXPECT_EQ(got, Model(c.law, c.p1, c.p2, c.p3, 60, 90, c.n, 12));
    EXPECT_EQ(p->TotalTime, 12 * c.n * kParticleStepMs);
  }
}

TEST(Particles, LawsFinishWhereTheyLeaveTheParent) {
  TEffectRig r;
  // Falling 50 rows a step from top 10 gives 60, 110 and then 160. Once top minus the offset of 3
  // reaches the parent's height of 150, the particle is finished.
  TKestParticle* e = r.Emitter(1, 50, 0, 0);  // falls 50 rows a step
  TKestParticleImages* snow = Spawn(e, 1, 10, 10);
  for (int i = 0; i < 3 && !snow->Finished; ++i) snow->StepParticle(1);
  EXPECT_TRUE(snow->Finished);  // 160 - 3 >= 150
  TKestParticleImages* spark = Spawn(e, 2, 100, 75);
  // P2 is changed after InitParticle, which has already used the emitter's P2 of 0. With P1 = 50
  // the radius of 50.1 around (100, 75) stays inside the 200 x 150 parent.
  spark->P2 = 1.0L;  // a burst that keeps its radius never finishes by growth
  for (int i = 0; i < 100; ++i) spark->StepParticle(1);
  EXPECT_FALSE(spark->Finished);
  spark->P2 = 1e300L;  // one that grows beyond any coordinate finishes
  spark->StepParticle(3);
  EXPECT_TRUE(spark->Finished);
  // A law number outside 1 to 4 finishes at its first step.
  TKestParticleImages* odd = Spawn(e, 9, 0, 0);
  odd->StepParticle(1);
  EXPECT_TRUE(odd->Finished);
  // A finished particle leaves at the next update, and its emitter's list with it.
  const size_t before = e->Particles().size();
  // The snow, spark and odd particles all finished, and all three leave. The emitter has no
  // interval expression, so it adds one particle this frame, which gives before - 2.
  r.Step(16);
  EXPECT_EQ(e->Particles().size(), before - 2);
}

TEST(Particles, EmissionFollowsTheIntervalAndThePreRun) {
  {
    // Interval 1 gives the minimum of 2 ms: one at the first update, eight more in 16 ms.
    TEffectRig r;
    // Step(0) emits one particle. The interval of 1 is raised to 2 ms, so the 16 ms update emits
    // 16 / 2 = 8 more, for 9 in all, and the countdown ends back at 2.
    TKestParticle* e = r.Emitter(1, 1, 0, 0);
    r.Keep(e, PR_DELAY, "1");
    r.Keep(e, PR_APPEARX, "30 + 5");
    r.Keep(e, PR_APPEARY, "7");
    r.Step(0);
    ASSERT_EQ(e->Particles().size(), 1u);
    // "30 + 5" is evaluated to 35. A freshly emitted law-1 particle has not stepped yet, so it
    // sits exactly at its base.
    EXPECT_EQ(e->Particles()[0]->Left(), 35);  // a snow particle sways about its base
    EXPECT_EQ(e->Particles()[0]->Top(), 7);
    r.Step(16);
    EXPECT_EQ(e->Particles().size(), 9u);
    EXPECT_EQ(e->Countdown(), 2);
  }
  {
    // Pre-run 1000 with interval 100: ten particles at the first update, each moved on by
    // what is left of the 992 ms after its own interval, the last not at all.
    TEffectRig r;
    TKestParticle* e = r.Emitter(1, 1, 0, 0);
    r.Keep(e, PR_DELAY, "100");
    e->SetProp(PR_INDEX, TPropValue::OfInt(1000));
    r.Step(0);
    ASSERT_EQ(e->Particles().size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
      // The 1000 ms pre-run is cut to whole 16 ms steps, 62 x 16 = 992. Particle i runs what is
      // left after its own interval, again in whole steps. Example: i = 0 gives 892, so 880; i = 9
      // gives -8, so 0.
      const int32_t budget = 992 - 100 * int32_t(i + 1);
      EXPECT_EQ(e->Particles()[i]->TotalTime, budget > 0 ? budget / 16 * 16 : 0) << i;
    }
  }
  {
    // Without an interval expression the countdown is set to one step: one particle a
    // frame, however long the frame.
    TEffectRig r;
    // No PR_DELAY expression is kept, so the countdown is one particle step. The 48 ms frame still
    // adds only one particle.
    TKestParticle* e = r.Emitter(1, 1, 0, 0);
    r.Step(0);
    r.Step(48);
    EXPECT_EQ(e->Particles().size(), 2u);
    EXPECT_EQ(e->Countdown(), kParticleStepMs);
    EXPECT_EQ(e->Particles().back()->Name().front(), '\x01');
  }
}

TEST(Particles, AnEmitterDrainsAfterItsDurationAndGoes) {
  TEffectRig r;
  // With an interval of 50 ms and a duration of 3000 ms, 187 updates of 16 ms after Step(0) reach
  // 2992 ms and the emitter is still in state 1. The next update reaches 3008 ms and puts it in
  // state 2, where it emits no more. Particles falling 20 rows a step leave within the following
  // 20 updates, and the emitter then leaves the list.
  TKestParticle* e = r.Emitter(1, 20, 0, 0);  // 20 rows a step: gone in 8 steps
  r.Keep(e, PR_DELAY, "50");
  e->SetProp(PR_DURATION, TPropValue::OfInt(3000));
  r.Step(0);
  for (int i = 0; i < 187; ++i) r.Step(16);
  EXPECT_EQ(e->State(), 1);
  r.Step(16);  // 3008 ms
  ASSERT_EQ(e->State(), 2);
  const size_t live = e->Particles().size();
  EXPECT_GT(live, 0u);
  r.Step(16);
  EXPECT_LE(e->Particles().size(), live);  // no new ones
  for (int i = 0; i < 20; ++i) r.Step(16);
  EXPECT_EQ(r.list.FindObject("snow"), nullptr);
}

TEST(Particles, ANewSourceClearsTheParticlesAndRestarts) {
  TEffectRig r;
  r.Put("big.zar", {Solid(10, 8, Rgb(255, 0, 0))});
  TKestParticle* e = r.Emitter(1, 1, 0, 0);
  // Step(0) emits one particle and the 64 ms update four more, giving five.
  r.Keep(e, PR_DELAY, "16");
  r.Step(0);
  r.Step(64);
  ASSERT_EQ(e->Particles().size(), 5u);
  const int32_t objects = r.list.GetObjectCount();
  // The name is given in upper case and still finds the "big.zar" picture. Setting it removes all
  // five particles from the object list as well as from the emitter, and puts the emitter back in
  // state 0.
  e->SetProp(PR_SOURCE, TPropValue::OfStr("BIG.ZAR"));
  EXPECT_TRUE(e->Particles().empty());
  EXPECT_EQ(r.list.GetObjectCount(), objects - 5);
  EXPECT_EQ(e->State(), 0);
  r.Step(16);
  ASSERT_EQ(e->Particles().size(), 1u);
  EXPECT_EQ(e->Particles()[0]->Width(), 10);
  // The next particle is made from the new 10 x 8 picture, so its horizontal offset is half of 10.
  EXPECT_EQ(e->Particles()[0]->IntProp(PR_OFFSETX), 5);
}

TEST(Particles, APreRunAndACountAreCapped) {
  TEffectRig r;
  // Law 3 with every parameter zero never moves, so nothing finishes. A 2 ms interval over a 1e9
  // ms pre-run would ask for far more particles than kMaxParticles, and the count stops at that
  // cap.
  TKestParticle* e = r.Emitter(3, 0, 0, 0);  // thrown with no speed: never finishes
  r.Keep(e, PR_DELAY, "2");
  e->SetProp(PR_INDEX, TPropValue::OfInt(1000000000));
  r.Step(0);
  EXPECT_EQ(int32_t(e->Particles().size()), kMaxParticles);
}

TEST(Particles, TheEmitterDrawsItsParticles) {
  TEffectRig r;
  TKestParticle* e = r.Emitter(1, 1, 0, 0);
  r.Keep(e, PR_APPEARX, "50");
  r.Keep(e, PR_APPEARY, "40");
  // The long interval leaves only the particle made at the first update.
  r.Keep(e, PR_DELAY, "100000");
  r.Step(0);
  r.Draw();
  // The 4 x 6 dot is placed by its centre with offsets 2 and 3, so it covers x 48 to 51 and y 37
  // to 42. Column 47 shows the background.
  EXPECT_EQ(r.Px(50, 40), Rgb(255, 255, 255));  // the centre of the dot
  EXPECT_EQ(r.Px(48, 37), Rgb(255, 255, 255));  // its top-left corner
  EXPECT_EQ(r.Px(47, 40), test::kBackPixel);
}

TEST(Particles, StreamsKeepTheSettingsAndStartAgain) {
  TEffectRig a;
  TKestParticle* e = a.Emitter(2, 3, 1.02L, 0.5L);
  a.Keep(e, PR_DELAY, "40");
  a.Keep(e, PR_APPEARX, "100");
  a.Keep(e, PR_APPEARY, "70");
  e->SetProp(PR_INDEX, TPropValue::OfInt(500));
  e->SetProp(PR_DURATION, TPropValue::OfInt(2000));
  e->SetProp(PR_ONIDLE, TPropValue::OfStr("idle"));
  a.Step(0);
  a.Step(160);
  TMemoryStream ms;
  a.list.SaveToStream(ms);

  TEffectRig b;
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  // Reading back exactly the bytes that were written shows that saving and loading agree on the
  // layout.
  EXPECT_EQ(ms.Position(), ms.Size());
  auto* f = dynamic_cast<TKestParticle*>(b.list.FindObject("snow"));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Particles().empty());  // particles are not saved
  for (int32_t id : {PR_PARTMOTION, PR_ALPHA, PR_INDEX, PR_DURATION}) EXPECT_EQ(f->IntProp(id), e->IntProp(id)) << id;
  EXPECT_EQ(f->ReadProp(PR_PARAM2).Real, 1.02L);
  EXPECT_EQ(f->ReadProp(PR_ONIDLE).Str, "idle");
  // The loaded emitter starts again with its pre-run, as a fresh one with the same seed.
  TEffectRig c;
  TKestParticle* g = c.Emitter(2, 3, 1.02L, 0.5L);
  c.Keep(g, PR_DELAY, "40");
  c.Keep(g, PR_APPEARX, "100");
  c.Keep(g, PR_APPEARY, "70");
  g->SetProp(PR_INDEX, TPropValue::OfInt(500));
  SetRandomSeed(77);
  b.Step(0);
  b.Step(16);
  SetRandomSeed(77);
  c.Step(0);
  c.Step(16);
  ASSERT_EQ(f->Particles().size(), g->Particles().size());
  for (size_t i = 0; i < f->Particles().size(); ++i) {
    EXPECT_EQ(f->Particles()[i]->Left(), g->Particles()[i]->Left());
    EXPECT_EQ(f->Particles()[i]->Top(), g->Particles()[i]->Top());
  }
}

// --- fire ----------------------------------------------------------------------------------

TKestFire* MakeFire(TEffectRig& r, int32_t w, int32_t h) {
  // Only the original size is set. The drawn size follows from it and from the zoom, as the zoom
  // test below shows.
  auto* f = r.Make<TKestFire>(LT_FIRE, "fire");
  f->SetProp(PR_ORIGWIDTH, TPropValue::OfInt(w));
  f->SetProp(PR_ORIGHEIGHT, TPropValue::OfInt(h));
  return f;
}

TEST(Fire, TheDecayTableFollowsThePower) {
  TEffectRig r;
  TKestFire* f = MakeFire(r, 8, 8);
  // Entry k maps the sum of four cells, at most 4 x 254 = 1016, to a new heat. The divisor is the
  // power's factor x, minus up to 0.05 for small sums, and the result is capped at 254. Example, x
  // = 4.5: k = 1023 gives rint(227.3) = 227 and k = 0 gives 0.
  auto expect = [&](long double x) {
    for (int k = 0; k < 1024; k += 37) {
      const long double c = (1023 - k) / 1023.0L;
      EXPECT_EQ(f->Decay()[size_t(k)], std::min<long double>(254, std::rint(k / (x - 0.05L * c * c * c)))) << k;
    }
  };
  expect(4.5L);
  f->SetProp(PR_POWER, TPropValue::OfInt(300));
  // Power is clamped to [0, 255]. The factor is (128 - power) / 128 x 1.2825 + 4.2175, which gives
  // 5.5 at power 0. Before any power is set, the table uses a factor of 4.5.
  EXPECT_EQ(f->IntProp(PR_POWER), 255);
  expect((128 - 255) / 128.0L * 1.2825L + 4.2175L);  // 2.9452...
  f->SetProp(PR_POWER, TPropValue::OfInt(-4));
  EXPECT_EQ(f->IntProp(PR_POWER), 0);
  expect(5.5L);
}

TEST(Fire, StepsAsThePlainModelAndTheFastLoopAsTheReference) {
  TEffectRig r;
  TKestFire* f = MakeFire(r, 13, 10);
  SetRandomSeed(5);
  r.Step(0);  // starts cold
  ASSERT_TRUE(f->Started());
  EXPECT_EQ(f->Width(), 13);
  const std::vector<uint8_t> noise = f->Noise();
  // The noise drawn at start is at most 8 everywhere.
  for (uint8_t n : noise) EXPECT_LE(n, 8);
  // The model: a plain grid.
  const int W = 13, H = 10;
  std::vector<std::vector<int>> g(H, std::vector<int>(W, 16));
  int ro = 0, co = 0;
  for (int step = 0; step < 30; ++step) {
    // The row offset advances by one each step. The column offset advances when the row offset
    // lands on a multiple of 8. After the 30 steps here the row offset is 0 and the column offset
    // is 6, from rows 8 and 0 at steps 8, 10, 18, 20, 28 and 30.
    ro = (ro + 1) % H;
    co = (co + (ro % 8 == 0 ? 1 : 0)) % W;
    // The bottom four rows are reset to full heat first, so rows H-4 and H-3 are then recomputed
    // from them. The rows go top to bottom in place, so every read sees a cell that this step has
    // not yet written: the cell itself or rows below it.
    for (int y = H - 4; y < H; ++y) g[y].assign(W, 254);
    for (int y = 0; y <= H - 3; ++y)
      for (int x = 1; x <= W - 2; ++x) {
        const int s = g[y + 1][x - 1] + g[y + 1][x + 1] + g[y][x] + g[y + 2][x];
        // The noise is read at a position shifted by both offsets, and the result never falls
        // below the floor of 16 the grid starts at.
        const int d = f->Decay()[size_t(s)] - noise[size_t((co + x) % W + ((ro + y + 1) % H) * W)];
        g[y][x] = std::max(16, d);
      }
    // The model runs first and the code steps after, one fire step per 40 ms update. Both end
    // after 30 steps.
    r.Step(40);
  }
  EXPECT_EQ(f->RowOffset(), ro);
  EXPECT_EQ(f->ColumnOffset(), co);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(f->Surface().GetPixel(x, y), uint32_t(g[y][x])) << x << "," << y;

  // The fast loop against the reference on a larger fire, byte for byte.
  TKestFire* a = MakeFire(r, 97, 61);
  auto* b = r.Make<TKestFire>(LT_FIRE, "fire2");
  b->SetProp(PR_ORIGWIDTH, TPropValue::OfInt(97));
  b->SetProp(PR_ORIGHEIGHT, TPropValue::OfInt(61));
  a->SetPower(200);
  b->SetPower(200);
  a->Start();
  b->Start();
  // Both fires get the same noise, so any difference comes from the two step routines. The
  // surfaces hold one byte per pixel, so each 97-pixel row is compared as 97 bytes.
  b->Noise() = a->Noise();
  for (int i = 0; i < 50; ++i) {
    a->FireStep();
    b->FireStepReference();
  }
  TPixelView va, vb;
  ASSERT_TRUE(a->Surface().View(va) && b->Surface().View(vb));
  for (int y = 0; y < 61; ++y) ASSERT_EQ(0, std::memcmp(va.Row(y), vb.Row(y), 97)) << y;
}

TEST(Fire, SmallAndEmptySizesAreSafe) {
  // The sizes are empty, narrower than the three columns the stencil needs, shorter than the four
  // hot rows, negative, and oversized. Each must step and draw, and the width ends within [0,
  // kMaxFireSide].
  for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 0}, {2, 10}, {10, 3}, {-5, 7}, {100000, 5}}) {
    TEffectRig r;
    TKestFire* f = MakeFire(r, w, h);
    r.Step(0);
    r.Step(40);
    r.Step(40);
    r.Draw();
    EXPECT_LE(f->IntProp(PR_ORIGWIDTH), kMaxFireSide);
    EXPECT_GE(f->IntProp(PR_ORIGWIDTH), 0);
  }
}

TEST(Fire, DrawsThroughItsPaletteAboveIndexSixteen) {
  const auto& pal = FirePalette();
  EXPECT_EQ(pal[0], 0x000000u);
  EXPECT_EQ(pal[16], 0x331301u);
  EXPECT_EQ(pal[128], 0xDF7509u);
  EXPECT_EQ(pal[192], 0xFFC037u);
  EXPECT_EQ(pal[255], 0xFFE6AFu);
  // Every channel is non-decreasing from one index to the next, so hotter entries are never darker
  // in any channel.
  for (size_t i = 1; i < 256; ++i) {
    EXPECT_GE(pal[i] >> 16, pal[i - 1] >> 16);
    EXPECT_GE((pal[i] >> 8) & 0xFF, (pal[i - 1] >> 8) & 0xFF);
    EXPECT_GE(pal[i] & 0xFF, pal[i - 1] & 0xFF);
  }
  TDIBX s16(1, 1, 16);
  const uint32_t c = pal[255];
  // In a 16-bit surface, 0xFFE6AF maps to 5-6-5 as 31 << 11 | 57 << 5 | 21 = 0xF800 + 0x720 + 0x15
  // = 0xFF35.
  EXPECT_EQ(s16.MapColor(MakeColorRef(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))), 0xFF35u);

  TEffectRig r;
  r.list.SetColor(MakeColorRef(0, 0, 0));
  TKestFire* f = MakeFire(r, 16, 12);
  f->SetLeft(20);
  f->SetTop(30);
  r.Step(0);
  for (int i = 0; i < 10; ++i) r.Step(40);
  r.Draw();
  // Added at weight 255 onto black: each channel of the colour, or one below it.
  auto near = [](uint32_t got, uint32_t want) {
    for (int sh = 0; sh <= 16; sh += 8) {
      const int d = int((want >> sh) & 0xFF) - int((got >> sh) & 0xFF);
      if (d < 0 || d > 1) return false;
    }
    return true;
  };
  int hot = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t i = f->Surface().GetPixel(x, y);
      hot += i > 16;
      EXPECT_TRUE(near(r.Px(20 + x, 30 + y), i > 16 ? pal[i] : 0u)) << x << "," << y << " " << i;
    }
  // More than 48 of the 192 cells must be above the floor.
  EXPECT_GT(hot, 48);
  // Zoomed twice: the size follows and the fire is stretched.
  f->SetProp(PR_ZOOMX, TPropValue::OfInt(512));
  f->SetProp(PR_ZOOMY, TPropValue::OfInt(512));
  f->SetProp(PR_WIDTH, TPropValue::OfInt(5));  // ignored
  EXPECT_EQ(f->Width(), 32);
  EXPECT_EQ(f->Height(), 24);
  r.Draw();
  // Screen pixel (15, 23) of the doubled fire shows source cell (15 / 2, 23 / 2) = (7, 11).
  const uint32_t i = f->Surface().GetPixel(7, 11);
  EXPECT_TRUE(near(r.Px(20 + 15, 30 + 23), i > 16 ? pal[i] : 0u));
}

TEST(Fire, StreamsRestartCold) {
  TEffectRig a;
  TKestFire* f = MakeFire(a, 20, 10);
  f->SetPower(90);
  f->SetProp(PR_ZOOMY, TPropValue::OfInt(300));
  a.Step(0);
  a.Step(40);
  TMemoryStream ms;
  a.list.SaveToStream(ms);
  TEffectRig b;
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  auto* g = dynamic_cast<TKestFire*>(b.list.FindObject("fire"));
  ASSERT_NE(g, nullptr);
  // The running state is not saved: the loaded fire must start again. Its decay table comes out
  // equal because it is rebuilt from the saved power.
  EXPECT_FALSE(g->Started());
  for (int32_t id : {PR_POWER, PR_ORIGWIDTH, PR_ORIGHEIGHT, PR_ZOOMX, PR_ZOOMY, PR_WIDTH, PR_HEIGHT})
    EXPECT_EQ(g->IntProp(id), f->IntProp(id)) << id;
  EXPECT_EQ(g->Decay(), f->Decay());
}

// --- wave ----------------------------------------------------------------------------------

TEST(Wave, ThePhaseRunsDownOverTwoHundredAndFiftyFiveValues) {
  TEffectRig r;
  auto* w = r.Make<TKestWave>(LT_WAVE, "pond");
  w->SetBounds(10, 20, 100, 50);
  // A delay of 256 gives one phase step per millisecond, so the phase runs at delay / 256 steps
  // per ms.
  w->SetProp(PR_DELAY, TPropValue::OfInt(256));  // one step per millisecond
  std::vector<int32_t> seen;
  for (int i = 0; i < 3; ++i) {
    seen.push_back(w->Phase());
    r.Step(1);
  }
  // The phase counts down and wraps from 0 to 254, so it takes 255 values.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 254, 253}));
  r.Step(252);  // from 252
  EXPECT_EQ(w->Phase(), 0);
  r.Step(200);
  // 400 steps down from 0 wrap twice: 0 - 400 + 2 x 255 = 110.
  r.Step(200);  // 400 steps: 0 - 400 + 2 x 255
  EXPECT_EQ(w->Phase(), 110);
  // The offsets of the rows: a sine of the phase advanced by 2 pi / wavelength a row.
  w->SetProp(PR_AMP, TPropValue::OfInt(7));
  w->SetProp(PR_WAVELEN, TPropValue::OfInt(16));
  ASSERT_EQ(w->Proxy().RowOffsets.size(), 50u);
  // Row 0 starts at the phase scaled to a turn of 256, and each further row advances by one turn
  // divided by the wavelength. Each offset is the rounded sine times the amplitude.
  double angle = 110 * 2 * std::numbers::pi / 256;
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(w->Proxy().RowOffsets[i], int32_t(std::rint(std::sin(angle) * 7))) << i;
    angle += 2 * std::numbers::pi / 16;
  }
  TRect dirty{30, 30, 40, 40};
  // The dirty area widens sideways by the amplitude of 7, from 30 to 40 into 23 to 47, and stays
  // the same vertically.
  w->AdjustDirtyRect(dirty);
  EXPECT_EQ(dirty, (TRect{23, 30, 47, 40}));
}

TEST(Wave, ChildrenDrawShiftedOrStraight) {
  TEffectRig r;
  auto* w = r.Make<TKestWave>(LT_WAVE, "pond");
  w->SetBounds(0, 0, 200, 150);
  w->SetProp(PR_AMP, TPropValue::OfInt(0));
  r.Box("stripe", {50, 0, 51, 150}, MakeColorRef(255, 0, 0), w);
  // At amplitude 0 the wave draws into the screen's own surface, so its children are drawn
  // unshifted.
  EXPECT_EQ(w->GetTargetSurface(), r.list.ActiveScreen()->GetTargetSurface());
  r.Step(16);
  r.Draw();
  for (int y = 0; y < 150; y += 10) EXPECT_EQ(r.Px(50, y), Rgb(255, 0, 0)) << y;
  w->SetProp(PR_AMP, TPropValue::OfInt(5));
  w->SetProp(PR_WAVELEN, TPropValue::OfInt(40));
  // With an amplitude set, the wave has its own target surface, and each row of its children lands
  // shifted by that row's offset. Where the offset is not zero, column 50 shows the background.
  EXPECT_NE(w->GetTargetSurface(), r.list.ActiveScreen()->GetTargetSurface());
  r.Step(16);
  r.Draw();
  for (int y = 0; y < 150; y += 7) {
    const int32_t x = 50 + w->Proxy().RowOffsets[size_t(y)];
    EXPECT_EQ(r.Px(x, y), Rgb(255, 0, 0)) << y;
    if (x != 50) {
      EXPECT_EQ(r.Px(50, y), test::kBackPixel) << y;
    }
  }
}

TEST(Wave, StreamsKeepTheSettings) {
  TEffectRig a;
  auto* w = a.Make<TKestWave>(LT_WAVE, "pond");
  w->SetBounds(5, 6, 70, 40);
  w->SetProp(PR_AMP, TPropValue::OfInt(4));
  w->SetProp(PR_WAVELEN, TPropValue::OfInt(33));
  w->SetProp(PR_DELAY, TPropValue::OfInt(900));
  TMemoryStream ms;
  a.list.SaveToStream(ms);
  // Only when this variable is set, the test writes a scene holding all three effects. The bytes
  // are one byte of version minus the minimum version followed by the saved list, and they go into
  // the fuzz seed folder.
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The picture kinds' fuzz target (a version byte, then the scene): the three effects,
    // the emitter's particles drawn from the target's own picture.
    TEffectRig c;
    c.Put("anim.zar", {Solid(3, 6, Rgb(255, 255, 255))});
    auto* e = c.Make<TKestParticle>(LT_PARTICLE, "sparks");
    e->SetBounds(0, 0, 60, 40);
    e->SetProp(PR_SOURCE, TPropValue::OfStr("anim.zar"));
    e->SetProp(PR_PARTMOTION, TPropValue::OfInt(2));
    e->SetProp(PR_PARAM2, TPropValue::OfFloat(1.1L));
    e->SetProp(PR_INDEX, TPropValue::OfInt(200));
    c.Keep(e, PR_DELAY, "20");
    c.Keep(e, PR_APPEARX, "30");
    c.Keep(e, PR_APPEARY, "20");
    MakeFire(c, 12, 10);
    auto* pond = c.Make<TKestWave>(LT_WAVE, "pond");
    pond->SetBounds(0, 20, 60, 20);
    c.Box("under", {0, 20, 60, 30}, MakeColorRef(0, 0, 255), pond);
    TMemoryStream scene;
    c.list.SaveToStream(scene);
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), scene.Memory(), scene.Memory() + scene.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/effects140", seed);
  }
  TEffectRig b;
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  auto* v = dynamic_cast<TKestWave*>(b.list.FindObject("pond"));
  ASSERT_NE(v, nullptr);
  for (int32_t id : {PR_AMP, PR_WAVELEN, PR_DELAY}) EXPECT_EQ(v->IntProp(id), w->IntProp(id)) << id;
  // The row offsets are recomputed on load and match. The wave's origin is the top-left corner of
  // its bounds.
  EXPECT_EQ(v->Proxy().RowOffsets, w->Proxy().RowOffsets);
  EXPECT_EQ(v->Proxy().OriginX, 5);
  EXPECT_EQ(v->Proxy().OriginY, 6);
}

// --- motion-file tracks ----------------------------------------------------------------------

TTrackRecord Track(int32_t kind, int32_t start, int32_t length) {
  // A track record for a 200 x 150 film, with the kind, start and length set.
  TTrackRecord t = NewTrackRecord(uint8_t(kind), 200, 150);
  t.Start = start;
  t.Length = length;
  return t;
}

std::vector<uint8_t> Film(std::vector<TTrackRecord> tracks) {
  TMotionFile m;
  m.FilmWidth = 200;
  m.FilmHeight = 150;
  m.Tracks = std::move(tracks);
  return WriteMotionFile(m);
}

TEST(EffectTracks, AParticleChainSharesOneEmitterThatEmitsByItsParameters) {
  TEffectRig r;
  r.Put("MOV\\dot.zar", {Solid(4, 6, Rgb(255, 255, 255))});
  TTrackRecord a = Track(TK_PARTICLE, 0, 10);
  a.File = "dot.zar";
  // Emitting at (50, 20) over a range of 30 by 1 places each base at x 50 to 79 and y 20. The
  // interval of 10 with a range of 4, over a pre-run of 500 ms, yields more than ten particles at
  // the first update.
  a.Emitting = 1;
  a.StartEmitterX = a.EndEmitterX = 50;
  a.StartEmitterY = a.EndEmitterY = 20;
  a.StartRangeX = a.EndRangeX = 30;
  a.StartRangeY = a.EndRangeY = 1;
  a.StartInterval = a.EndInterval = 10;
  a.StartIntervalRange = a.EndIntervalRange = 4;
  a.StartMotion1 = a.EndMotion1 = 1.0;
  a.Index = 500;
  TTrackRecord b = Track(TK_PARTICLE, 0, 10);
  // A predecessor of 0 chains this track after track 0, so it drives the same emitter. Its end
  // motion of 3.0 pulls parameter 1 above 1.0 as the track plays.
  b.Predecessor = 0;
  b.File = "dot.zar";
  b.Emitting = 1;
  b.EndMotion1 = 3.0;
  TFilmManager film(&r.list);
  film.LoadFromBytes(Film({a, b}), "MOV\\a.kmt");
  film.Tick(0);
  auto* e = dynamic_cast<TKestParticle*>(film.Track(0)->Object());
  ASSERT_NE(e, nullptr);
  // Sources are looked up in the film's own folder, and the emitter takes the film's size.
  EXPECT_EQ(e->ReadProp(PR_SOURCE).Str, "MOV\\dot.zar");
  EXPECT_EQ(e->IntProp(PR_INDEX), 500);
  EXPECT_EQ(e->Width(), 200);  // the film's size
  r.Step(0);
  ASSERT_GT(e->Particles().size(), 10u);  // a pre-run of 500 ms, one every 8 ... 11 ms
  for (const TKestParticleImages* p : e->Particles()) {
    EXPECT_EQ(p->BaseX >= 50 && p->BaseX < 80, true) << p->BaseX;
    EXPECT_EQ(p->BaseY, 20);
  }
  film.Tick(12);  // the second track drives the same emitter
  EXPECT_EQ(film.Track(1)->Object(), nullptr);
  EXPECT_EQ(film.Track(0)->Object(), e);
  EXPECT_GT(e->ReadProp(PR_PARAM1).Real, 1.0L);
  const std::string name = e->Name();
  // At tick 25 both tracks of the chain have ended, so the emitter and every particle leave the
  // list, which is then empty.
  film.Tick(25);  // past the chain: the emitter goes, and its particles with it
  EXPECT_EQ(film.Track(0)->Object(), nullptr);
  EXPECT_EQ(r.list.FindObject(name), nullptr);
  EXPECT_EQ(r.list.GetObjectCount(), 0);
}

TEST(EffectTracks, ParticlesFollowAMotionFileFromWhereEachAppeared) {
  TEffectRig r;
  // Over 61 frames the picture moves 30 pixels, half a pixel per frame. OriginFlag is set on the
  // film.
  TTrackRecord t = Track(TK_IMAGE, 0, 61);  // a second: 30 pixels to the right
  t.File = "dot.zar";
  t.StartPos = {0, 0};
  t.EndPos = {30, 0};
  TMotionFile m;
  m.FilmWidth = 200;
  m.FilmHeight = 150;
  m.OriginFlag = 1;
  m.Tracks = {t};
  r.PutBytes("fly.kmt", WriteMotionFile(m));
  // With p1 = 0 the radius of 0.1 rounds onto the appear point, and p2 = 1 keeps it there. Any
  // movement therefore comes from the film.
  TKestParticle* e = r.Emitter(2, 0, 1.0L, 0);  // a burst that keeps its radius
  e->SetProp(PR_SOURCE, TPropValue::OfStr("fly.kmt"));
  r.Keep(e, PR_DELAY, "500");
  r.Keep(e, PR_APPEARX, "40");
  r.Keep(e, PR_APPEARY, "50");
  r.Step(0);
  ASSERT_EQ(e->Particles().size(), 1u);
  TKestParticleImages* first = e->Particles()[0];
  r.Step(0);  // the film's first tick: the picture at the particle's place
  EXPECT_EQ(first->Width(), 4);
  const int32_t x0 = first->DrawX();
  // Step(0) made the first tick, and 31 more updates of 16 ms make 30 ticks, so the picture has
  // moved 15 pixels.
  for (int i = 0; i < 31; ++i) r.Step(16);  // 496 ms: 30 ticks, 15 pixels on
  EXPECT_EQ(first->DrawX(), x0 + 15);
  r.Step(16);  // a second particle appears elsewhere; the first keeps its own origin
  ASSERT_EQ(e->Particles().size(), 2u);
  // Moving the second particle must not shift the first: each plays the film from its own origin.
  e->Particles()[1]->SetLeft(150);
  r.Step(16);
  EXPECT_EQ(first->DrawX(), x0 + 16);
  for (int i = 0; i < 40 && !e->Particles().empty() && e->Particles()[0] == first; ++i) r.Step(16);
  EXPECT_NE(e->Particles().empty() ? nullptr : e->Particles()[0], first);  // gone at the film's end
  // The emitter plays while a particle plays the film; with no more particles to come it
  // stops once the last has played it out.
  EXPECT_TRUE(e->BoolProp(PR_PLAYING));
  // A long interval stops new particles. The emitter keeps playing until the last particle has
  // played the film out.
  r.Keep(e, PR_DELAY, "100000");
  for (int i = 0; i < 200 && !e->Particles().empty(); ++i) {
    EXPECT_TRUE(e->BoolProp(PR_PLAYING));
    r.Step(16);
  }
  EXPECT_TRUE(e->Particles().empty());
  EXPECT_FALSE(e->BoolProp(PR_PLAYING));
}

TEST(EffectTracks, AFireTrackSizesAndZoomsItsFire) {
  TEffectRig r;
  TTrackRecord f = Track(TK_FIRE, 0, 11);
  f.StartPos = {10, 20};
  f.EndPos = {30, 20};
  f.StartWidth = 40;
  f.EndWidth = 60;
  f.StartHeight = f.EndHeight = 30;
  f.StartZoomX = f.EndZoomX = 2.0;
  f.StartZoomY = f.EndZoomY = 1.0;
  f.Power = 120;
  TFilmManager film(&r.list);
  film.LoadFromBytes(Film({f}), "a.kmt");
  // Tick 5 is halfway through the 11-frame track: x goes from 10 to 20, the original width from 40
  // to 50, and the doubled horizontal zoom gives a drawn width of 100.
  film.Tick(5);
  auto* fire = dynamic_cast<TKestFire*>(film.Track(0)->Object());
  ASSERT_NE(fire, nullptr);
  EXPECT_EQ(fire->Left(), 20);
  EXPECT_EQ(fire->IntProp(PR_ORIGWIDTH), 50);
  EXPECT_EQ(fire->IntProp(PR_ORIGHEIGHT), 30);
  EXPECT_EQ(fire->Width(), 100);
  EXPECT_EQ(fire->Height(), 30);
  EXPECT_EQ(fire->IntProp(PR_POWER), 120);
  r.Step(0);
  EXPECT_TRUE(fire->Started());
  // At tick 11 the track has ended and its fire is removed.
  film.Tick(11);
  EXPECT_EQ(film.Track(0)->Object(), nullptr);
}

}  // namespace
}  // namespace kest
