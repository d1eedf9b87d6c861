/*
 * Three animated page effects, each drawn and stepped by the page's object list. A particle
 * emitter makes child image objects on a timer, each moving under one of four numbered laws or
 * following a shared motion film, and forgets them as they finish. A fire keeps an 8-bit heat
 * surface that rises and cools in 40 ms steps and is drawn through a 256-colour palette mapped to
 * the target's pixel form. A wave bends whatever it draws by shifting each row sideways along a
 * sine curve, turning its phase with the frame time. Each one saves and loads its settings, and
 * the stream version decides which trailing fields are present.
 */
#include "objects/litemex_effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/numeric.h"
#include "common/random.h"
#include "common/sjis.h"
#include "gfx/frms.h"
#include "objects/films.h"
#include "script/params.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {
namespace {

constexpr Float kTwoPi = 2 * std::numbers::pi_v<Float>;

// Pins a 64-bit result into 32 bits rather than letting it wrap: 3000000000 gives 2147483647.
int32_t Sat(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// Milliseconds since the last frame, as the owning list reports them; an object without an owner
// never advances.
int32_t FrameTimeOf(const TKestObject& o) { return o.Owner() ? o.Owner()->FrameTime() : 0; }
// Compares the name's tail with the extension after case folding, so a file ending in ".ZAR"
// counts as ".zar".
bool HasExtension(const std::string& name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  return FoldCase(std::string_view(name).substr(name.size() - ext.size())) == FoldCase(ext);
}
// Float to a coordinate: to the nearest (halves to even) or truncated, held to 32 bits so
// that a particle flung far away stays far away.
int32_t Nearest(Float v) {
  // A NaN coordinate becomes 0.
  if (std::isnan(v)) return 0;
  // The clamp to ±4e18 keeps the value inside the 64-bit range before rounding; Sat then pins it,
  // so 5e9 becomes 2147483647.
  return Sat(RoundOr(std::clamp<Float>(v, -4e18L, 4e18L), 0));
}
int32_t Trunc(Float v) {
  if (std::isnan(v)) return 0;
  return Sat(TruncOr(std::clamp<Float>(v, -4e18L, 4e18L), 0));
}

}  // namespace

// A multiple of 2^-30 built from RandomBelow(2^30), used as a random fraction of a range.
Float RandomUnit() { return Float(RandomBelow(1 << 30)) / Float(1 << 30); }

// --- particles -------------------------------------------------------------------------------

// The motion file an emitter's particles follow: one film in motion mode, played by each
// particle in turn at that particle's own time.
class TKestMotionParticle : public TControlMotion {
 public:
  // Motion mode makes the film move the control it is given, rather than show images of its own.
  explicit TKestMotionParticle(TKestBaseList* owner) : film_(owner) { film_.IsMotion = true; }
  TFilmManager& Film() { return film_; }
  int32_t Frame() const override { return frame_; }
  // The film's end time, counted in frames.
  int32_t FrameCount() const override { return film_.EndTime(); }
  int32_t frame_ = 0;
  // A particle has played it out (to its end, or until its law took it away).
  bool playedOut_ = false;

 private:
  TFilmManager film_;
};

TKestParticleImages::TKestParticleImages(TKestBaseList* owner, TKestParticle* emitter)
    : TKestCustomImages(owner), emitter_(emitter) {}

// A particle that outlives its emitter has a null emitter_ and skips this; otherwise it takes
// itself out of the emitter's list so the emitter never steps a deleted particle.
TKestParticleImages::~TKestParticleImages() {
  if (!emitter_) return;
  auto& list = emitter_->particles_;
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) list.erase(it);
}

// Every particle of one emitter draws from the emitter's single frame list; an orphaned particle
// has none.
TKestImageList* TKestParticleImages::CurrentFrames() const { return emitter_ ? &emitter_->frames_ : nullptr; }

// A particle always reports repeat as on, and gives its own copies of the emitter's parameters and
// law.
bool TKestParticleImages::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_REPEAT: out = TPropValue::OfBool(true); return true;
    case PR_PARAM1: out = TPropValue::OfFloat(P1); return true;
    case PR_PARAM2: out = TPropValue::OfFloat(P2); return true;
    case PR_PARAM3: out = TPropValue::OfFloat(P3); return true;
    case PR_PARTMOTION: out = TPropValue::OfInt(Law); return true;
    default: return TKestCustomImages::GetProp(id, out);
  }
}

TControlMotion* TKestParticleImages::GetMotion() const { return emitter_ ? emitter_->motion_.get() : nullptr; }

// Returns true once the particle is done. A dirty size is redrawn around the auto-size, once over
// the old area and once over the new.
bool TKestParticleImages::Update() {
  if (Finished) return true;
  if (SizeDirty()) {
    Invalidate();
    UpdateAutoSize();
    Invalidate();
  }
  if (TKestMotionParticle* m = emitter_ ? emitter_->motion_.get() : nullptr) return UpdateMotion(*m);
  // A particle made of frames only cycles its images here; it ends through Finished, which
  // StepParticle sets.
  StepFrames(true);
  return false;
}

bool TKestParticleImages::UpdateMotion(TKestMotionParticle& m) {
  // The flag lets the emitter's playing property report the motion as over.
  const bool done = PlayMotion(m);
  if (done) m.playedOut_ = true;
  return done;
}

bool TKestParticleImages::PlayMotion(TKestMotionParticle& m) {
  TFilmManager& film = m.Film();
  // Each particle keeps the base priority and the origin it had when it first played the
  // film: the film is shared, and another particle's would move this one.
  if (!motionStarted_) {
    motionStarted_ = true;
    basePriority_ = Priority();
    originX_ = Left();
    originY_ = Top();
  }
  film.Control = this;
  film.BasePriority = basePriority_;
  film.MotionOrigin = film.OriginFlag ? TMotionPoint{originX_, originY_} : TMotionPoint{};
  // Frames at 60 a second from the particle's own time: 1000 ms gives frame 60.
  const int64_t frame = RoundOr(Float(TotalTime) / 16.666666666666668L, 0);
  const int32_t end = film.EndTime();
  // Past the film's end, the last frame is applied once more so that the particle rests on it, and
  // the particle is done.
  if (frame >= end) {
    m.frame_ = std::max(0, end - 1);
    if (end > 0) film.Tick(end - 1);
    film.Control = nullptr;
    return true;
  }
  m.frame_ = Sat(frame);
  film.Tick(m.frame_);
  film.Control = nullptr;
  // After moving, laws 1, 3 and 4 also end the particle once its drawn rectangle leaves the parent
  // on the side it travels towards.
  const TRect r = GetDrawRect();
  const TKestControl* parent = Parent();
  const int32_t pw = parent ? parent->Width() : 0, ph = parent ? parent->Height() : 0;
  switch (Law) {
    case 1: return r.Top >= ph;
    case 4: return r.Bottom < 0;
    case 3:
      // With P2 of zero or more the particle travels right and ends past the parent's right edge;
      // with a negative P2 it travels left and ends past the left edge; either way it also ends
      // above the top.
      if (P2 >= 0) return !(r.Left < pw && int64_t(Height()) + r.Top >= 0);
      return !(int64_t(Width()) + r.Left >= 0 && int64_t(Height()) + r.Top >= 0);
    default: return false;
  }
}

// Sets each law's starting state from the particle's place and the emitter's P1 to P3, adding
// per-particle randomness; it must run after the place and parameters are set.
void TKestParticleImages::InitParticle() {
  // The anchor point moves to the centre of the image.
  SetOffsetX(Width() / 2);
  SetOffsetY(Height() / 2);
  const TKestControl* parent = Parent();
  switch (Law) {
    case 1:
      BaseX = Left();
      BaseY = Top();
      Amplitude = 0;
      // Law 1 falls while swaying: Speed, the sway's phase step, lies between 0.02 and 0.04; P1 is
      // the fall per step and is at least 0.1; the sway width is P2 plus a random share of P3 -
      // P2.
      Speed = RandomUnit() * 0.02L + 0.02L;
      if (P1 <= 0) P1 = 0.1L;
      if (P3 > P2) Amplitude = RandomUnit() * (P3 - P2);
      break;
    case 2: {
      BaseX = Left();
      BaseY = Top();
      // Law 2 spirals out from its place: a random starting angle, a radius of P1 + 0.1, and the
      // particle placed on that circle at once.
      Phase = RandomUnit() * kTwoPi;
      Radius = P1 + 0.1L;
      SetLeft(Sat(int64_t(Nearest(Radius * std::cos(Phase))) + BaseX));
      SetTop(Sat(int64_t(Nearest(Radius * std::sin(Phase))) + BaseY));
      const Float pw = parent ? parent->Width() : 0, ph = parent ? parent->Height() : 0;
      // The far corner is taken on the side opposite the start: a start at x = 700 in a parent 800
      // wide measures to x = 0. Reaching that distance ends the spiral.
      const Float cx = BaseX >= pw * 0.5L ? 0 : pw, cy = BaseY >= ph * 0.5L ? 0 : ph;
      MaxRadius = std::hypot(cx - BaseX, cy - BaseY);
      // The angle step becomes a random 70% to 100% of P3.
      P3 = RandomUnit() * 0.3L * P3 + 0.7L * P3;
      break;
    }
    case 3:
      // Law 3 is thrown: its horizontal speed is drawn between P2 and P3, and its starting point
      // becomes the origin of the curve.
      P2 = (P3 - P2) * RandomUnit() + P2;
      AccX = Left();
      BaseY = Top();
      break;
    case 4:
      BaseX = Left();
      AccY = Top();
      // Law 4 rises: the sway is 95% to 100% of half of P2, and the phase step lies between half
      // of P3 and P3.
      Amplitude = RandomUnit() * (P2 * 0.5L * 0.05L) + P2 * 0.5L * 0.95L;
      Speed = RandomUnit() * (P3 * 0.5L) + P3 * 0.5L;
      break;
    default: break;
  }
}

void TKestParticleImages::StepParticle(int32_t n) {
  // Each step counts kParticleStepMs of the particle's own time, which the motion film also plays
  // by.
  TotalTime = Sat(int64_t(TotalTime) + int64_t(n) * kParticleStepMs);
  const TKestControl* parent = Parent();
  const int32_t pw = parent ? parent->Width() : 0, ph = parent ? parent->Height() : 0;
  // The new place is taken in one move (one redraw of the old and of the new area).
  auto moveTo = [this](int32_t x, int32_t y) {
    if (x != Left() || y != Top()) SetBounds(x, y, Width(), Height());
  };
  switch (Law) {
    case 1: {
      // Law 1: the sway follows the sine of the phase; the fall gathers in AccY and is taken only
      // in whole pixels.
      Phase += n * Speed;
      const int32_t x = Sat(int64_t(Nearest(std::sin(Phase) * (P2 + Amplitude))) + BaseX);
      int32_t y = Top();
      // With P1 = 0.3 and one step per call, AccY goes 0.3, 0.6, 0.9, 1.2; the particle then drops
      // 1 pixel and keeps 0.2.
      AccY += n * P1;
      if (AccY >= 1) {
        const int32_t d = Trunc(AccY);
        y = Sat(int64_t(y) + d);
        AccY -= d;
      }
      moveTo(x, y);
      // Ends once it has fallen to or past the parent's bottom.
      if (ph <= LocalY()) Finished = true;
      break;
    }
    case 2:
      // Together with the multiplication below, n steps grow the radius by P2^n, so P2 above 1
      // spirals outwards.
      if (n > 1) Radius = Radius * std::pow(P2, Float(n - 1));
      // A radius beyond 32 bits, infinite or NaN ends the particle before it is used for a place.
      if (!std::isfinite(Radius) || Radius > 2147483647.0L || Radius < -2147483647.0L) {
        Finished = true;
        break;
      }
      moveTo(Sat(int64_t(Nearest(std::cos(Phase) * Radius)) + BaseX),
             Sat(int64_t(Nearest(std::sin(Phase) * Radius)) + BaseY));
      Radius = Radius * P2;
      if (Radius >= MaxRadius) Finished = true;
      Phase += P3;
      break;
    case 3: {
      // Law 3: x moves P2 a step, and y follows y = BaseY - P1 * t * t over the steps taken so
      // far, so the path is a parabola.
      AccX += n * P2;
      AccY += n;
      moveTo(Trunc(AccX), Sat(int64_t(BaseY) - Trunc(P1 * AccY * AccY)));
      // The side it leaves by follows the sign of P2, as in PlayMotion.
      const bool gone = P2 >= 0 ? pw <= LocalX() : int64_t(LocalX()) + Width() < 0;
      if (gone || int64_t(LocalY()) + Height() < 0) Finished = true;
      break;
    }
    case 4: {
      Phase += n * Speed;
      if (Phase > kTwoPi) Phase -= kTwoPi;
      // g runs from 0.5 to 1 with the phase; it sets the size, the sway and the depth together.
      const Float g = std::fabs(std::cos(Phase / 2)) * 0.5L + 0.5L;
      // A zoom of 256 is full size, so g = 0.75 gives 192.
      const int32_t z = Nearest(g * 256);
      SetZoomX(z);
      SetZoomY(z);
      AccY -= P1;
      moveTo(Sat(int64_t(Trunc(std::sin(Phase) * Amplitude * g)) + BaseX), Trunc(AccY));
      // Depth runs from -1000 at g = 0.5 to 1000 at g = 1; g = 0.75 gives 0, so larger particles
      // draw in front.
      SetPriority(Nearest((g - 0.5L) / 0.5L * 2000 - 1000));
      if (int64_t(LocalY()) + Height() < 0) Finished = true;
      break;
    }
    // A law outside 1 to 4 ends the particle on its first step.
    default: Finished = true; break;
  }
}

TKestParticle::TKestParticle(TKestBaseList* owner) : TKestControl(owner) {}

TKestParticle::~TKestParticle() {
  // The particles go with their parent; they no longer report to it.
  for (TKestParticleImages* p : particles_) p->emitter_ = nullptr;
}

bool TKestParticle::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_PARTMOTION: out = TPropValue::OfInt(law_); return true;
    case PR_PARAM1: out = TPropValue::OfFloat(p1_); return true;
    case PR_PARAM2: out = TPropValue::OfFloat(p2_); return true;
    case PR_PARAM3: out = TPropValue::OfFloat(p3_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_INDEX: out = TPropValue::OfInt(preRun_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_DURATION: out = TPropValue::OfInt(duration_); return true;
    case PR_COUNT: out = TPropValue::OfInt(int32_t(particles_.size())); return true;
    case PR_PLAYING: {
      // An emitter of a motion file plays until a particle has played the motion out and
      // none plays it still.
      const bool motionOver = motion_ && motion_->playedOut_ && particles_.empty();
      out = TPropValue::OfBool(!paused_ && !BoolProp(PR_ANIPAUSED) && !motionOver);
      return true;
    }
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestParticle::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_PARTMOTION: SetLaw(v.Int); break;
    case PR_PARAM1: p1_ = v.Real; break;
    case PR_PARAM2: p2_ = v.Real; break;
    case PR_PARAM3: p3_ = v.Real; break;
    case PR_ALPHA:
      alpha_ = v.Int;
      Invalidate();
      break;
    case PR_INDEX: preRun_ = v.Int; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_DURATION: duration_ = v.Int; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// Only the creation expressions for the x place, the y place and the interval are kept, each as an
// own copy; other ids are ignored.
void TKestParticle::KeepCreationExpr(int32_t id, const TKestParser& expr) {
  std::unique_ptr<TKestParser>* slot = id == PR_APPEARX ? &xExpr_ : id == PR_APPEARY ? &yExpr_
                                      : id == PR_DELAY  ? &intervalExpr_ : nullptr;
  if (!slot) return;
  auto copy = std::make_unique<TKestParser>();
  copy->Assign(expr);
  *slot = std::move(copy);
}

void TKestParticle::DeleteParticles() {
  // The list is moved out first, and each particle's back pointer is cleared before it is deleted,
  // so its destructor does not search the list being walked.
  std::vector<TKestParticleImages*> list = std::move(particles_);
  particles_.clear();
  for (TKestParticleImages* p : list) {
    p->emitter_ = nullptr;
    // Deleting an object below the update position lowers the position with it, so the
    // update pass neither skips nor repeats anyone.
    if (Owner()) Owner()->Delete(p);
  }
}

// A new source throws away every particle and both kinds of image, and sets state_ to 0 so that
// the effect starts again with its pre-run.
void TKestParticle::SetSource(const std::string& name) {
  if (name == source_) return;
  source_ = name;
  DeleteParticles();
  frames_.Clear();
  motion_.reset();
  state_ = 0;
  // Only a ".zar" or ".kmt" ending loads anything; any other name leaves the emitter with no
  // images.
  if (HasExtension(name, ".zar")) {
    frames_.LoadFrames(name, *this);
  } else if (HasExtension(name, ".kmt") && Owner()) {
    // A file that cannot be read leaves an empty film (each particle ends at once), then
    // raises.
    motion_ = std::make_unique<TKestMotionParticle>(Owner());
    motion_->Film().LoadFromFile(name);
  }
}

void TKestParticle::SetLaw(int32_t law) {
  // The law is kept in a byte, so 257 counts as law 1; a change also restarts the effect.
  if (uint8_t(law) == law_) return;
  law_ = uint8_t(law);
  state_ = 0;
}

void TKestParticle::SetParam(const TKestParticleParam* param) {
  // The emitter keeps its own copy; null removes the parameter set and places then come from the
  // expressions.
  if (param) param_ = std::make_unique<TKestParticleParam>(*param);
  else param_.reset();
}

// Runs an expression against the owner's system functions and gives its integer result; true only
// when a result was made.
bool TKestParticle::Evaluate(const std::unique_ptr<TKestParser>& e, int32_t& out) const {
  TSysFuncMan* funcs = Owner() ? Owner()->Funcs() : nullptr;
  if (!e || !funcs) return false;
  try {
    e->Execute(*funcs);
    const TCustomParam* r = e->Result();
    if (!r) return false;
    out = r->GetInt();
    return true;
  } catch (const EKest&) {
    return false;  // an expression that fails yields no value
  }
}

TKestParticleImages* TKestParticle::NewParticle() {
  TKestBaseList* owner = Owner();
  if (!owner) return nullptr;
  // Particles are named from the emitter's name between \x01 marks, made unique by the owner list,
  // which also takes ownership; the emitter keeps only a raw pointer.
  std::string prefix = "\x01" + Name() + "\x01";
  auto* p = static_cast<TKestParticleImages*>(owner->Adopt(std::make_unique<TKestParticleImages>(owner, this)));
  p->SetName(owner->UniqueName(prefix));
  // Particles never take the mouse.
  p->SetProp(PR_IGNOREMOUSE, TPropValue::OfInt(IM_ALL));
  particles_.push_back(p);
  return p;
}

// Advances n steps of kParticleStepMs: existing particles move first, then, while emitting, the
// countdown yields as many new particles as its intervals allow.
void TKestParticle::EmitStep(int32_t n, bool emit) {
  if (emit) countdown_ = Sat(int64_t(countdown_) - int64_t(n) * kParticleStepMs);
  // Existing particles step from the newest to the oldest.
  if (n > 0)
    for (size_t i = particles_.size(); i-- > 0;) particles_[i]->StepParticle(n);
  // Law 0 emits nothing, though existing particles have moved.
  if (!emit || law_ == 0) return;
  // The budget is the time of these steps left after each interval, and a new particle is moved on
  // by it so that those born earlier in the span are further along. With n = 3 and an interval of
  // one step, the first birth is moved on by 2 steps, the next by 1 and the next by 0.
  int64_t budget = int64_t(n) * kParticleStepMs;
  while (countdown_ <= 0) {
    int32_t x = 0, y = 0;
    if (param_) {
      x = Sat(int64_t(RandomBelow(param_->XRange)) + param_->XBase);
      y = Sat(int64_t(RandomBelow(param_->YRange)) + param_->YBase);
      // An interval is at least 2 ms, so a zero or negative range cannot make the loop emit
      // without end.
      const int32_t interval =
          Sat(std::max<int64_t>(2, int64_t(RandomBelow(param_->IntervalRange)) + param_->IntervalBase));
      countdown_ = Sat(int64_t(countdown_) + interval);
      budget -= interval;
    } else {
      int32_t interval = 0;
      if (Evaluate(intervalExpr_, interval)) {
        interval = std::max(2, interval);
        countdown_ = Sat(int64_t(countdown_) + interval);
        budget -= interval;
      } else {
        // Without a parameter set and with no interval from the expression, particles come one
        // step apart.
        countdown_ = kParticleStepMs;
        budget -= kParticleStepMs;
      }
      Evaluate(xExpr_, x);
      Evaluate(yExpr_, y);
    }
    // Beyond the cap the timing goes on but no particle is made.
    if (particles_.size() >= size_t(kMaxParticles)) continue;
    TKestParticleImages* p = NewParticle();
    if (!p) return;
    p->Law = law_;
    p->SetParent(this);
    p->SetLeft(x);
    p->SetTop(y);
    p->SetAlpha(alpha_);
    p->P1 = p1_;
    p->P2 = p2_;
    p->P3 = p3_;
    if (!frames_.IsEmpty()) p->SetIndex(0);
    p->InitParticle();
    // Stepping now and not at the next update keeps a particle born early in a long frame from
    // lagging behind.
    if (budget > 0) p->StepParticle(int32_t(budget / kParticleStepMs));
  }
}

// state_ 0 runs the pre-run once, 1 emits while the duration lasts, and 2 stops emitting and
// returns true once the last particle is gone.
bool TKestParticle::Update() {
  const bool result = TKestControl::Update();
  if (BoolProp(PR_ANIPAUSED)) return result;
  const int32_t delta = FrameTimeOf(*this);
  switch (state_) {
    case 0: {
      state_ = 1;
      const int32_t pre = std::max(0, preRun_);
      remainder_ = pre % kParticleStepMs;
      countdown_ = 0;
      // The pre-run time, up to kMaxPreRunSteps steps, is run at once; the part smaller than one
      // step is carried into the next frame.
      EmitStep(std::min(pre / kParticleStepMs, kMaxPreRunSteps), true);
      break;
    }
    case 1:
      remainder_ = Sat(int64_t(remainder_) + delta);
      // Whole steps come from the carried time plus this frame's time, and the rest is kept: a
      // carry of 10 ms, a frame of 33 ms and 16 ms steps would run 2 steps and keep 11 ms.
      EmitStep(std::min(remainder_ / kParticleStepMs, kMaxPreRunSteps), emitting_);
      remainder_ %= kParticleStepMs;
      // A duration of 0 or less at the start means no end; otherwise it counts down by frame time
      // and stops emission when it runs out.
      if (duration_ > 0) {
        duration_ = Sat(int64_t(duration_) - delta);
        if (duration_ <= 0) state_ = 2;
      }
      break;
    default:
      if (particles_.empty()) return true;
      remainder_ = Sat(int64_t(remainder_) + delta);
      EmitStep(std::min(remainder_ / kParticleStepMs, kMaxPreRunSteps), false);
      remainder_ %= kParticleStepMs;
      break;
  }
  return result;
}

// Rebuilds the shared frames and each particle's surfaces.
void TKestParticle::RestoreSurfaces() {
  frames_.Refresh();
  for (TKestParticleImages* p : particles_) p->RestoreSurfaces();
}

namespace {
// An absent expression is written as an empty parser, so each one takes a slot in the stream
// either way.
void SaveExpr(TStream& s, const std::unique_ptr<TKestParser>& e) {
  if (e) {
    e->SaveToStream(s);
  } else {
    TKestParser none;
    none.SaveToStream(s);
  }
}
std::unique_ptr<TKestParser> LoadExpr(TStream& s) {
  auto e = std::make_unique<TKestParser>();
  e->LoadFromStream(s);
  // An empty parser loads back as no expression.
  if (e->Count() == 0) return nullptr;
  return e;
}
}  // namespace

void TKestParticle::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  SaveExpr(s, xExpr_);
  SaveExpr(s, yExpr_);
  SaveExpr(s, intervalExpr_);
  WriteString(s, source_);
  WriteByte(s, law_);
  WriteReal(s, p1_);
  WriteReal(s, p2_);
  WriteReal(s, p3_);
  WriteInt(s, alpha_);
  WriteInt(s, preRun_);
  WriteString(s, onIdle_);
  WriteBool(s, paused_);
  WriteInt(s, duration_);
}

void TKestParticle::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  xExpr_ = LoadExpr(s);
  yExpr_ = LoadExpr(s);
  intervalExpr_ = LoadExpr(s);
  // SetSource reloads the images only when the loaded name differs from the current one.
  SetSource(ReadString(s));
  // The law is set directly; SetLaw would only reset state_, which happens below.
  law_ = ReadByte(s);
  p1_ = ReadReal(s);
  p2_ = ReadReal(s);
  p3_ = ReadReal(s);
  alpha_ = ReadInt(s);
  // Streams of version 103 and older end after alpha, and keep the current values of the later
  // fields.
  if (version > 103) {
    preRun_ = ReadInt(s);
    onIdle_ = ReadString(s);
    paused_ = ReadBool(s);
    duration_ = ReadInt(s);
  }
  state_ = 0;  // the effect starts again with its pre-run
}

// --- fire ------------------------------------------------------------------------------------

const std::array<uint32_t, 256>& FirePalette() {
  // Built once: each colour is interpolated channel by channel between neighbouring anchors; a
  // shared anchor index is written twice with the same colour.
  static const std::array<uint32_t, 256> table = [] {
    struct TAnchor {
      int32_t Index;
      uint32_t Color;
    };
    static constexpr TAnchor kAnchors[] = {{0, 0x000000},   {16, 0x331301},  {32, 0x662703},  {64, 0x923E04},
                                           {96, 0xBE5506},  {128, 0xDF7509}, {160, 0xF39D0D}, {192, 0xFFC037},
                                           {224, 0xFFD373}, {255, 0xFFE6AF}};
    std::array<uint32_t, 256> t{};
    // With a channel going from 10 to 20 over a span of 4, one index in gives 10 + (10 * 1 * 2 +
    // 4) / 8 = 13, so 12.5 rounds to 13.
    for (size_t a = 0; a + 1 < std::size(kAnchors); ++a) {
      const TAnchor lo = kAnchors[a], hi = kAnchors[a + 1];
      const int32_t span = hi.Index - lo.Index;
      for (int32_t i = lo.Index; i <= hi.Index; ++i) {
        uint32_t c = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const int32_t from = int32_t(lo.Color >> shift) & 0xFF, to = int32_t(hi.Color >> shift) & 0xFF;
          // Linear between the anchors, to the nearest.
          const int32_t v = from + ((to - from) * (i - lo.Index) * 2 + span) / (2 * span);
          c |= uint32_t(v) << shift;
        }
        t[size_t(i)] = c;
      }
    }
    return t;
  }();
  return table;
}

// Heat value 16 is the surface's transparent index, so cold cells are not drawn.
TKestFire::TKestFire(TKestBaseList* owner) : TKestControl(owner) {
  surface_.TransparentColor = 16;
  BuildDecay(4.5L);
}

// The table cools a neighbourhood: decay_[sum] is the new heat for a sum of four cells, of 1020 at
// most.
void TKestFire::BuildDecay(Float x) {
  for (int32_t k = 0; k < 1024; ++k) {
    const Float c = Float(1023 - k) / 1023;
    const Float v = Float(k) / (x - 0.05L * c * c * c);
    // With x = 4.5, four cells of 254 sum to 1016, which gives 1016 / 4.5 ≈ 226. The result never
    // exceeds 254.
    decay_[size_t(k)] = uint8_t(std::clamp<int64_t>(RoundOr(v, 254), 0, 254));
  }
}

void TKestFire::SetPower(int32_t power) {
  power = std::clamp(power, 0, 255);
  if (power == power_) return;
  power_ = power;
  // Power 0 gives a divisor of 5.5, power 128 gives 4.2175 and power 255 about 2.95; a smaller
  // divisor cools less and the flames rise higher.
  BuildDecay(Float(128 - power) / 128 * 1.2825L + 4.2175L);
}

// A zoom of 256 is 1:1: a source 100 wide with zoom 512 shows 200 wide.
void TKestFire::Resize() {
  SetWidth(Sat(int64_t(sourceW_) * zoomX_ / 256));
  SetHeight(Sat(int64_t(sourceH_) * zoomY_ / 256));
}

// A new source size redraws the old and new areas and makes the next Update start the fire again
// from cold.
void TKestFire::SetSourceSize(int32_t w, int32_t h) {
  w = std::clamp(w, 0, kMaxFireSide);
  h = std::clamp(h, 0, kMaxFireSide);
  if (w == sourceW_ && h == sourceH_) return;
  Invalidate();
  sourceW_ = w;
  sourceH_ = h;
  Resize();
  Invalidate();
  started_ = false;
}

void TKestFire::SetZoom(int32_t zx, int32_t zy) {
  // A zoom of zero or less becomes 1, so a size never collapses through the zoom alone.
  zx = zx <= 0 ? 1 : zx;
  zy = zy <= 0 ? 1 : zy;
  if (zx == zoomX_ && zy == zoomY_) return;
  Invalidate();
  zoomX_ = zx;
  zoomY_ = zy;
  Resize();
  Invalidate();
}

// Runs on the first Update after a start or a restart, and fills the whole surface with the
// transparent value 16.
void TKestFire::Start() {
  const int32_t w = sourceW_, h = sourceH_;
  if (surface_.Width() != w || surface_.Height() != h) surface_.SetSize(w, h, 8);
  surface_.TransparentColor = 16;
  noise_.resize(size_t(w) * size_t(h));
  // Noise from 0 to 8 is taken off each cell's heat, so flames flicker unevenly.
  for (uint8_t& n : noise_) n = uint8_t(RandomBelow(9));
  // The wrap tables are twice the side, so an offset plus an index below 2h or 2w maps back into
  // range by lookup rather than by division.
  rowWrap_.resize(size_t(2 * h));
  colWrap_.resize(size_t(2 * w));
  for (int32_t i = 0; i < 2 * h; ++i) rowWrap_[size_t(i)] = i % h;
  for (int32_t i = 0; i < 2 * w; ++i) colWrap_[size_t(i)] = i % w;
  // floor_ raises anything below 16 to 16, keeping cooled cells transparent.
  for (int32_t i = 0; i < 256; ++i) floor_[size_t(i)] = uint8_t(std::max(i, 16));
  rowOffset_ = colOffset_ = 0;
  TPixelView v;
  if (surface_.View(v))
    for (int32_t y = 0; y < v.Height; ++y) std::fill_n(v.Row(y), v.Width, uint8_t(16));
  started_ = true;
}

bool TKestFire::Advance() {
  TPixelView v;
  const int32_t w = sourceW_, h = sourceH_;
  // Four hot rows and a column on either side at least.
  if (!started_ || w < 3 || h < 4 || !surface_.View(v) || v.Width != w || v.Height != h) return false;
  // The noise pattern moves up one row each step, and one column every time the row offset reaches
  // a multiple of 8.
  rowOffset_ = rowWrap_[size_t(rowOffset_ + 1)];
  colOffset_ = colWrap_[size_t(colOffset_ + (rowOffset_ % 8 == 0 ? 1 : 0))];
  // The bottom four rows are refilled at 254 each step as the source of heat.
  for (int32_t y = h - 4; y < h; ++y) std::fill_n(v.Row(y), w, uint8_t(254));
  return true;
}

void TKestFire::FireStepReference() {
  if (!Advance()) return;
  TPixelView v;
  surface_.View(v);
  const int32_t w = v.Width, h = v.Height;
  auto F = [&](int32_t x, int32_t y) -> uint8_t& { return v.Row(y)[x]; };
  for (int32_t y = 0; y <= h - 3; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      // New heat comes from the cells to the left and right in the row below, from the cell itself
      // and from the cell two rows below, cooled through decay_ and less noise.
      const int32_t s = F(x - 1, y + 1) + F(x + 1, y + 1) + F(x, y) + F(x, y + 2);
      const int32_t n = noise_[size_t(colWrap_[size_t(colOffset_ + x)] + rowWrap_[size_t(rowOffset_ + y + 1)] * w)];
      // The rows are worked from the top down in place, each reading only itself and rows below it
      // that are not yet rewritten in this step. The edge columns and the two bottom rows are not
      // recomputed.
      F(x, y) = floor_[size_t(std::max(0, decay_[size_t(s)] - n))];
    }
}

// The same loop with the row pointers and the noise row taken once per row.
void TKestFire::FireStep() {
  if (!Advance()) return;
  TPixelView v;
  surface_.View(v);
  const int32_t w = v.Width, h = v.Height;
  const uint8_t* decay = decay_.data();
  const uint8_t* floor = floor_.data();
  // cols[x] equals colWrap_[colOffset_ + x], the noise column of the reference step.
  const int32_t* cols = colWrap_.data() + colOffset_;
  for (int32_t y = 0; y <= h - 3; ++y) {
    uint8_t* r0 = v.Row(y);
    const uint8_t* r1 = v.Row(y + 1);
    const uint8_t* r2 = v.Row(y + 2);
    const uint8_t* noise = noise_.data() + size_t(rowWrap_[size_t(rowOffset_ + y + 1)]) * size_t(w);
    for (int32_t x = 1; x <= w - 2; ++x) {
      const int32_t s = r1[x - 1] + r1[x + 1] + r0[x] + r2[x];
      const int32_t d = decay[s] - noise[cols[x]];
      // A negative difference reads floor_[0], which is 16.
      r0[x] = floor[d < 0 ? 0 : d];
    }
  }
}

bool TKestFire::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_POWER: out = TPropValue::OfInt(power_); return true;
    case PR_ORIGWIDTH: out = TPropValue::OfInt(sourceW_); return true;
    case PR_ORIGHEIGHT: out = TPropValue::OfInt(sourceH_); return true;
    case PR_ZOOMX: out = TPropValue::OfInt(zoomX_); return true;
    case PR_ZOOMY: out = TPropValue::OfInt(zoomY_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_PLAYING: out = TPropValue::OfBool(!paused_ && !BoolProp(PR_ANIPAUSED)); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestFire::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_POWER: SetPower(v.Int); break;
    case PR_ORIGWIDTH: SetSourceSize(v.Int, sourceH_); break;
    case PR_ORIGHEIGHT: SetSourceSize(sourceW_, v.Int); break;
    case PR_ZOOMX: SetZoom(v.Int, zoomY_); break;
    case PR_ZOOMY: SetZoom(zoomX_, v.Int); break;
    case PR_WIDTH: case PR_HEIGHT: break;  // the size follows the source size and the zoom
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// The first Update only starts the fire; after that a step runs each time more than 39 ms have
// built up.
bool TKestFire::Update() {
  const bool result = TKestControl::Update();
  if (!started_) {
    Start();
    return result;
  }
  if (BoolProp(PR_ANIPAUSED)) return result;
  elapsed_ = Sat(int64_t(elapsed_) + FrameTimeOf(*this));
  // A long frame still runs one step: 95 ms gives one step and keeps 15.
  if (elapsed_ > 39) {
    elapsed_ %= 40;
    FireStep();
    Invalidate();
  }
  return result;
}

// Fire draws only on 32-, 16- and 15-bit targets; other depths show nothing, though the children
// still draw.
void TKestFire::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  if (s && IsVisible() && started_ && surface_.Width() > 0 && surface_.Height() > 0) {
    const int32_t bits = s->BitCount();
    if (bits == 32 || bits == 16 || bits == 15) {
      // The palette in the target's own pixel form (a 15-bit target gets true 5-5-5).
      TColorTable table{};
      const auto& pal = FirePalette();
      for (size_t i = 0; i < 256; ++i) {
        const uint32_t c = pal[i];
        // The palette entry's first and third bytes are swapped before the target maps it.
        table[i] = s->MapColor(TColorRef(((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)));
      }
      // At zoom 256 on both axes the surface is drawn unscaled at the object's place; otherwise it
      // is stretched to the draw rectangle.
      if (zoomX_ == 256 && zoomY_ == 256)
        s->DrawIndexedAdd(DrawX(), DrawY(), surface_.BoundsRect(), surface_, table, 255);
      else
        s->StretchDrawIndexed(GetDrawRect(), surface_.BoundsRect(), surface_, table, 255);
    }
  }
  TKestControl::Draw();
}

// zoomY_ comes last because streams before version 104 end after onIdle_'s place; it is read only
// from newer ones.
void TKestFire::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteInt(s, power_);
  WriteInt(s, sourceW_);
  WriteInt(s, sourceH_);
  WriteInt(s, zoomX_);
  WriteString(s, onIdle_);
  WriteBool(s, paused_);
  WriteInt(s, zoomY_);
}

void TKestFire::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  SetPower(ReadInt(s));
  const int32_t w = ReadInt(s), h = ReadInt(s);
  sourceW_ = std::clamp(w, 0, kMaxFireSide);
  sourceH_ = std::clamp(h, 0, kMaxFireSide);
  // An older stream has no vertical zoom, so the current one stays.
  int32_t zx = ReadInt(s), zy = zoomY_;
  if (version >= 104) {
    onIdle_ = ReadString(s);
    paused_ = ReadBool(s);
    zy = ReadInt(s);
  }
  zoomX_ = zoomY_ = 0;  // both are applied
  // With both zooms at zero beforehand, SetZoom never finds them equal, so Resize always applies
  // the loaded source size.
  SetZoom(zx, zy);
  started_ = false;  // the fire starts cold
  elapsed_ = 0;
}

// --- wave ------------------------------------------------------------------------------------

TKestWave::TKestWave(TKestBaseList* owner) : TKestControl(owner) {}

// A nonzero amplitude routes all drawing through the proxy, which shifts each row by its offset on
// the way to the screen; with none, drawing goes straight to the screen.
TCustomDIBX* TKestWave::GetTargetSurface() const {
  TCustomDIBX* screen = TKestControl::GetTargetSurface();
  if (amplitude_ == 0) return screen;
  proxy_.SetTarget(screen);
  return &proxy_;
}

// The proxy's origin follows the object's drawing place, so its rows line up with the object.
void TKestWave::PlaceProxy() {
  proxy_.OriginX = DrawX();
  proxy_.OriginY = DrawY();
}

void TKestWave::PositionChanged() {
  PlaceProxy();
  TKestControl::PositionChanged();
}

// A new size resizes the proxy, held within kMaxImageSide, and refills its offsets.
void TKestWave::SizeChanged() {
  proxy_.SetSize(std::clamp(Width(), 0, kMaxImageSide), std::clamp(Height(), 0, kMaxImageSide), 0);
  ComputeOffsets();
}

bool TKestWave::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_AMP: out = TPropValue::OfInt(amplitude_); return true;
    case PR_WAVELEN: out = TPropValue::OfInt(wavelength_); return true;
    case PR_DELAY: out = TPropValue::OfInt(period_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_PLAYING: out = TPropValue::OfBool(!paused_ && !BoolProp(PR_ANIPAUSED)); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestWave::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    // The old area, widened by the old amplitude, is redrawn before the change and the new area
    // after it.
    case PR_AMP:
      if (v.Int != amplitude_) {
        Invalidate();
        amplitude_ = v.Int;
        if (ComputeOffsets()) Invalidate();
        Invalidate();
      }
      break;
    case PR_WAVELEN:
      // A wavelength or delay of 0 or less becomes 1; both divide below.
      wavelength_ = std::max(1, v.Int);
      if (ComputeOffsets()) Invalidate();
      break;
    case PR_DELAY: period_ = std::max(1, v.Int); break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    default:
      TKestControl::SetProp(id, v);
      // A change of place through the base keeps the proxy aligned with it.
      if (id == PR_LEFT || id == PR_TOP) PlaceProxy();
      break;
  }
}

// Row i is shifted by round(sin(phase * 2π/256 + i * 2π/wavelength) * amplitude): amplitude 10,
// wavelength 4 and phase 0 give 0, 10, 0, -10. Returns whether any row changed.
bool TKestWave::ComputeOffsets() {
  bool changed = false;
  const double base = phase_ * 2 * std::numbers::pi / 256, step = 2 * std::numbers::pi / wavelength_;
  double angle = base;
  for (size_t i = 0; i < proxy_.RowOffsets.size(); ++i) {
    const int32_t o = RoundToInt32(Float(std::sin(angle) * amplitude_));
    if (proxy_.RowOffsets[i] != o) {
      proxy_.RowOffsets[i] = o;
      changed = true;
    }
    angle += step;
  }
  return changed;
}

bool TKestWave::Update() {
  proxy_.SetTarget(TKestControl::GetTargetSurface());
  PlaceProxy();
  const bool result = TKestControl::Update();
  if (BoolProp(PR_ANIPAUSED)) return result;
  // The phase moves by frame time * 256 / period; a period of 1000 and a frame of 16 ms give 4
  // units with 96 carried.
  const int64_t a = int64_t(FrameTimeOf(*this)) * 256 + phaseRemainder_;
  phaseRemainder_ = int32_t(a % period_);
  const int64_t steps = a / period_;
  if (steps != 0) {
    // The phase runs downwards and is kept from 0 to 254 even when the steps are many.
    int64_t p = int64_t(phase_) - steps;
    p %= 255;
    if (p < 0) p += 255;
    phase_ = int32_t(p);
    if (ComputeOffsets()) Invalidate();
  }
  return result;
}

void TKestWave::Draw() {
  TCustomDIBX* screen = TKestControl::GetTargetSurface();
  if (!screen) return;
  proxy_.SetTarget(screen);
  PlaceProxy();
  // The proxy takes the screen's clip, and the screen's clip is put back after the base draw
  // whatever that draw leaves in it.
  proxy_.ClipRect = screen->ClipRect;
  const TRect saved = screen->ClipRect;
  TKestControl::Draw();
  screen->ClipRect = saved;
}

void TKestWave::AdjustDirtyRect(TRect& r) const {
  TKestControl::AdjustDirtyRect(r);
  // The dirty area widens by the amplitude's size on both sides; the negation is saturated so the
  // most negative amplitude does not overflow.
  const int32_t a = amplitude_ < 0 ? Sat(-int64_t(amplitude_)) : amplitude_;
  r.Left = SaturatingAdd(r.Left, -a);
  r.Right = SaturatingAdd(r.Right, a);
}

void TKestWave::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  WriteInt(s, amplitude_);
  WriteInt(s, wavelength_);
  WriteInt(s, period_);
  WriteString(s, onIdle_);
  WriteBool(s, paused_);
}

void TKestWave::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  amplitude_ = ReadInt(s);
  wavelength_ = std::max(1, ReadInt(s));
  period_ = std::max(1, ReadInt(s));
  if (version > 103) {
    onIdle_ = ReadString(s);
    paused_ = ReadBool(s);
  }
  // The proxy is sized and placed for the loaded object before it is next drawn.
  SizeChanged();
  PlaceProxy();
}

// Each kind id is tied to a maker that builds a new object for a given list.
void RegisterEffectKinds() {
  RegisterKind(LT_PARTICLE,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestParticle>(o); });
  RegisterKind(LT_FIRE, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestFire>(o); });
  RegisterKind(LT_WAVE, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestWave>(o); });
}

}  // namespace kest
