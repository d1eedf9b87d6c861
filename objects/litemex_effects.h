// The procedural effects: particle emitters (snow, bursts, thrown sparks, rising spirals),
// the cellular fire and the rippling water container.
//
// Particles advance in fixed steps of kParticleStepMs; the emitter keeps the remainder of
// the frame time for the next frame, so a run emits and moves the same whatever the frame
// rate. Randomness comes from the process generator (--seed makes a run repeatable).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/dibx.h"
#include "objects/litemex_images.h"

namespace kest {

class TKestParser;
class TKestParticle;
class TKestMotionParticle;

// The fixed step of particle motion, in milliseconds.
constexpr int32_t kParticleStepMs = 16;
// Far above what titles use: the live particles of one emitter, the steps of a pre-run
// (one minute) and the side of a fire's surface.
constexpr int32_t kMaxParticles = 20000;
constexpr int32_t kMaxPreRunSteps = 60000 / kParticleStepMs;
constexpr int32_t kMaxFireSide = 4096;

// A uniform random number in [0, 1) from the process generator.
Float RandomUnit();

// One particle: a child of its emitter, never saved, placed by its centre.
class TKestParticleImages : public TKestCustomImages {
 public:
  TKestParticleImages(TKestBaseList* owner, TKestParticle* emitter);
  ~TKestParticleImages() override;
  int32_t Kind() const override { return LT_NONE; }
  bool NeedsAutoName() const override { return false; }  // named by its emitter
  TKestImageList* CurrentFrames() const override;
  bool Repeats() const override { return true; }
  bool GetProp(int32_t id, TPropValue& out) const override;
  bool Update() override;
  // The emitter's motion file, when its source is one.
  TControlMotion* GetMotion() const override;

  // The motion law's start (after left, top and p1 ... p3 are set) and n steps of it.
  void InitParticle();
  void StepParticle(int32_t n);

  // The motion state; public for the emitter and for tests.
  Float P1 = 0, P2 = 0, P3 = 0;
  Float AccX = 0, AccY = 0;  // x accumulator; fall or time accumulator
  Float Amplitude = 0, Speed = 0, Phase = 0, Radius = 0, MaxRadius = 0;
  int32_t BaseX = 0, BaseY = 0;
  uint8_t Law = 0;
  int32_t TotalTime = 0;
  bool Finished = false;

 private:
  friend class TKestParticle;
  // One update of the emitter's motion file at this particle's time: true when it ended.
  bool UpdateMotion(TKestMotionParticle& m);
  bool PlayMotion(TKestMotionParticle& m);
  TKestParticle* emitter_;
  // Taken at the particle's first motion update: the film's base priority and origin.
  bool motionStarted_ = false;
  int32_t basePriority_ = 0, originX_ = 0, originY_ = 0;
};

// The emission parameters a particle track of a motion file gives (base plus a random
// offset below the range).
struct TKestParticleParam {
  int32_t XBase = 0, YBase = 0, XRange = 0, YRange = 0, IntervalBase = 0, IntervalRange = 0;
};

// The particle emitter (kind 14).
class TKestParticle : public TKestControl {
 public:
  explicit TKestParticle(TKestBaseList* owner);
  ~TKestParticle() override;
  int32_t Kind() const override { return LT_PARTICLE; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  void KeepCreationExpr(int32_t id, const TKestParser& expr) override;
  bool Update() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;
  void RestoreSurfaces() override;

  void SetSource(const std::string& name);
  void SetLaw(int32_t law);
  // Emission by parameters instead of the expressions (motion-file tracks); none clears it.
  void SetParam(const TKestParticleParam* param);
  // Whether state 1 emits new particles (motion-file tracks switch it).
  void SetEmitting(bool on) { emitting_ = on; }

  // n steps of every particle (last to first), then, when emitting, the particles due.
  void EmitStep(int32_t n, bool emit);
  TKestParticleImages* NewParticle();

  TKestImageList& Frames() { return frames_; }
  const std::vector<TKestParticleImages*>& Particles() const { return particles_; }
  int32_t State() const { return state_; }
  int32_t Countdown() const { return countdown_; }
  Float P1() const { return p1_; }
  Float P2() const { return p2_; }
  Float P3() const { return p3_; }

 private:
  friend class TKestParticleImages;
  // The integer value of an expression; false when it yields none.
  bool Evaluate(const std::unique_ptr<TKestParser>& e, int32_t& out) const;
  void DeleteParticles();

  std::unique_ptr<TKestParser> xExpr_, yExpr_, intervalExpr_;
  std::unique_ptr<TKestParticleParam> param_;
  std::unique_ptr<TKestMotionParticle> motion_;  // a ".kmt" source, played by every particle
  std::string source_;
  TKestImageList frames_;
  std::vector<TKestParticleImages*> particles_;
  // Snow until told otherwise, also for the emitters motion-file tracks make (they give no
  // law of their own).
  uint8_t law_ = 1;
  Float p1_ = 0, p2_ = 0, p3_ = 0;
  int32_t alpha_ = 0;
  int32_t countdown_ = 0, remainder_ = 0, preRun_ = 0, duration_ = 0;
  int32_t state_ = 0;
  bool paused_ = false;
  bool emitting_ = true;
};

// The fire's colours from black through red and orange to pale yellow, as 0xRRGGBB.
const std::array<uint32_t, 256>& FirePalette();

// The cellular fire (kind 6) on an 8-bit surface: heat rises from the bottom rows and cools
// by the decay table and a fixed noise.
class TKestFire : public TKestControl {
 public:
  explicit TKestFire(TKestBaseList* owner);
  int32_t Kind() const override { return LT_FIRE; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool Update() override;
  void Draw() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

  void SetPower(int32_t power);
  void SetSourceSize(int32_t w, int32_t h);
  void SetZoom(int32_t zx, int32_t zy);
  int32_t PlaceZoomX() const override { return zoomX_; }
  int32_t PlaceZoomY() const override { return zoomY_; }
  // The tables and a cold surface at the source size; the first update does it.
  void Start();
  // One step of the fire; nothing before the start or on a surface too small to burn.
  void FireStep();
  // The plain loop FireStep's fast loop is checked against.
  void FireStepReference();
  void BuildDecay(Float factor);

  const TDIBX& Surface() const { return surface_; }
  TDIBX& Surface() { return surface_; }
  std::vector<uint8_t>& Noise() { return noise_; }
  const std::array<uint8_t, 1024>& Decay() const { return decay_; }
  int32_t Power() const { return power_; }
  bool Started() const { return started_; }
  int32_t RowOffset() const { return rowOffset_; }
  int32_t ColumnOffset() const { return colOffset_; }

 private:
  void Resize();
  bool Advance();  // the wrap offsets and the hot rows; false when the fire cannot burn

  int32_t power_ = 1;
  int32_t sourceW_ = 0, sourceH_ = 0;
  int32_t zoomX_ = 256, zoomY_ = 256;
  TDIBX surface_{8, 8, 8};
  std::vector<uint8_t> noise_;
  std::vector<int32_t> rowWrap_, colWrap_;
  std::array<uint8_t, 256> floor_{};
  std::array<uint8_t, 1024> decay_{};
  int32_t rowOffset_ = 0, colOffset_ = 0;
  bool paused_ = false;
  int32_t elapsed_ = 0;
  bool started_ = false;
};

// The rippling water (kind 19): its children draw through a proxy that shifts every row by
// a travelling sine.
class TKestWave : public TKestControl {
 public:
  explicit TKestWave(TKestBaseList* owner);
  int32_t Kind() const override { return LT_WAVE; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  TCustomDIBX* GetTargetSurface() const override;
  bool Update() override;
  void Draw() override;
  void AdjustDirtyRect(TRect& r) const override;
  void PositionChanged() override;
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

  // The row offsets for the current phase; true when any changed.
  bool ComputeOffsets();
  const TDIBXWave& Proxy() const { return proxy_; }
  int32_t Phase() const { return phase_; }

 protected:
  void SizeChanged() override;

 private:
  void PlaceProxy();
  mutable TDIBXWave proxy_;
  int32_t amplitude_ = 10, wavelength_ = 200, phase_ = 0, phaseRemainder_ = 0, period_ = 2000;
  bool paused_ = false;
};

void RegisterEffectKinds();

}  // namespace kest
