#include "objects/litems_timers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/clock.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

constexpr Float kPi = 3.141592653589793238462643383279502884L;

uint32_t ClockTimeOf(const TKestObject& o) {
  const TPlayerClock* c = o.Owner() ? o.Owner()->Clock() : nullptr;
  return c ? c->ClockTime : 0;
}

int32_t ClockDeltaOf(const TKestObject& o) { return o.Owner() ? o.Owner()->FrameTime() : 0; }

}  // namespace

// --- the timer ---------------------------------------------------------------------------

// A timer made without its interval or handler written counts from its making, as a loaded
// one counts from its loading.
TKestTimer::TKestTimer(TKestBaseList* owner) : TKestComponent(owner) { last_ = ClockTimeOf(*this); }

void TKestTimer::Rearm() {
  if (TKestBaseList* owner = Owner(); owner && Serial() != 0) owner->EventQueue().RemoveWaitingOf(owner->SenderOf(*this));
  last_ = ClockTimeOf(*this);
}

bool TKestTimer::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_ONNOTIFY: out = TPropValue::OfStr(handler_); return true;
    case PR_DELAY: out = TPropValue::OfInt(interval_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    default: return TKestComponent::GetProp(id, out);
  }
}

void TKestTimer::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_ONNOTIFY:
      handler_ = v.Str;
      Rearm();
      break;
    case PR_DELAY:
      interval_ = v.Int;
      Rearm();
      break;
    case PR_PAUSED:
      if (v.Flag == paused_) break;
      paused_ = v.Flag;
      Rearm();
      break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    default: TKestComponent::SetProp(id, v); break;
  }
}

bool TKestTimer::Update() {
  // An auto-scrap timer goes once its one event has been handled (no longer queued at any
  // level).
  if (fired_ && autoScrap_) return !IsEventQueued(PR_ONNOTIFY);
  if (interval_ < 0 || paused_) return false;
  if (interval_ != 0 && ClockTimeOf(*this) - last_ < uint32_t(interval_)) return false;
  last_ += uint32_t(interval_);
  if (!IsEventQueued(PR_ONNOTIFY)) {
    // Without a handler nothing is queued (an event without a page would hold up every
    // event behind it); the timer has fired all the same, so an auto-scrap one goes.
    PostEvent(PR_ONNOTIFY);
    fired_ = true;
  }
  return false;
}

void TKestTimer::SaveToStream(TStream& s) const {
  TKestComponent::SaveToStream(s);
  WriteString(s, handler_);
  WriteInt(s, interval_);
  WriteBool(s, paused_);
  WriteBool(s, autoScrap_);
  WriteBool(s, fired_);
}

void TKestTimer::LoadFromStream(TStream& s, int32_t version) {
  TKestComponent::LoadFromStream(s, version);
  handler_ = ReadString(s);
  interval_ = ReadInt(s);
  paused_ = ReadBool(s);
  if (version > 103) {
    autoScrap_ = ReadBool(s);
    fired_ = ReadBool(s);
  }
  last_ = ClockTimeOf(*this);
}

// --- the property motion -------------------------------------------------------------------

Float CurveValue(uint8_t curve, Float start, Float target, int32_t elapsed, int32_t duration) {
  const Float e = elapsed, l = duration;
  switch (curve) {
    case kCurveSineIn: return target - std::sin((l - e - 1) * kPi / 2 / l) * (target - start);
    case kCurveSineOut: return start + std::sin(e * kPi / 2 / l) * (target - start);
    default: return start + (target - start) * e / l;
  }
}

TKestObject* TKestPropMotion::Target() const {
  TKestObject* t = target_.Resolve();
  return t && !t->IsScrapped() ? t : nullptr;
}

bool TKestPropMotion::GetProp(int32_t id, TPropValue& out) const {
  if (id == PR_PAUSED) return out = TPropValue::OfBool(paused_), true;
  return TKestComponent::GetProp(id, out);
}

void TKestPropMotion::SetProp(int32_t id, const TPropValue& v) {
  if (id == PR_PAUSED) paused_ = v.Flag;
  else TKestComponent::SetProp(id, v);
}

bool TKestPropMotion::Resolve(TKestObject*& target) {
  if (target_) {
    // A deleted object is gone at once; a scrapped one (the delete command) is still
    // registered until the end of the update pass, but nothing more is written into it.
    target = Target();
    return target != nullptr;
  }
  TKestBaseList* owner = Owner();
  target = owner ? owner->FindObject(targetName_) : nullptr;
  if (!target || prop_ >= kPropCount) return false;
  target_ = target->Ref();
  if (!started_) {
    TParamFloat start;
    GetProperty(*target, prop_, start);
    startValue_ = start.GetFloat();
    started_ = true;
  }
  return true;
}

bool TKestPropMotion::Update() {
  if (paused_) return false;
  bool finished = false;
  try {
    TKestObject* target = nullptr;
    if (!Resolve(target)) return true;
    const int32_t e = elapsed_, l = duration_;
    Float value;
    if (e == 0) {
      value = startValue_;
    } else if (int64_t(e) >= int64_t(l) - 1) {
      value = targetValue_;
      finished = true;
    } else {
      value = CurveValue(curve_, startValue_, targetValue_, e, l);
    }
    carrier_.SetFloat(value);
    SetProperty(*target, prop_, carrier_);
  } catch (const EKest&) {
    // A property the object refuses (PR_APPEARX, PR_APPEARY) would fail at every update:
    // the motion ends instead.
    return true;
  }
  const int32_t delta = ClockDeltaOf(*this);
  if (delta > 0) elapsed_ = int32_t(std::min<int64_t>(int64_t(elapsed_) + delta, INT32_MAX));
  return finished;
}

void TKestPropMotion::SaveToStream(TStream& s) const {
  TKestComponent::SaveToStream(s);
  // A motion whose object has gone is saved without a name and with no property, so that
  // after loading it ends quietly instead of moving whatever the empty name finds (the
  // shown screen).
  const TKestObject* t = Target();
  const bool gone = target_ && !t;
  WriteString(s, gone ? std::string() : t ? t->Name() : targetName_);
  WriteInt(s, gone ? 255 : prop_);
  WriteReal(s, targetValue_);
  WriteInt(s, duration_);
  WriteInt(s, curve_);
  WriteReal(s, startValue_);
  WriteInt(s, elapsed_);
  WriteBool(s, paused_);
}

void TKestPropMotion::LoadFromStream(TStream& s, int32_t version) {
  TKestComponent::LoadFromStream(s, version);
  targetName_ = ReadString(s);
  target_ = TObjectRef{};
  SetPropIndex(ReadInt(s));
  targetValue_ = ReadReal(s);
  duration_ = ReadInt(s);
  SetCurve(ReadInt(s));
  startValue_ = ReadReal(s);
  // A damaged save's negative time would put the curve before its start.
  elapsed_ = std::max(ReadInt(s), 0);
  if (version > 125) paused_ = ReadBool(s);
  // A motion under way goes on from the start value it was saved with, so it continues
  // where it was; one that had not begun takes its start from the object as usual.
  started_ = elapsed_ > 0;
}

TKestPropMotion* MakePropMotion(TKestBaseList& owner, const std::string& name, const std::string& target) {
  TKestObject* made = owner.CreateByKind(LT_PROPMOTION);
  auto* m = dynamic_cast<TKestPropMotion*>(made);
  if (!m) {
    if (made) owner.Delete(made);
    return nullptr;
  }
  if (!name.empty()) m->SetName(name);
  if (!target.empty()) m->SetTargetName(target);
  return m;
}

void RegisterTimerKinds() {
  RegisterKind(LT_TIMER, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestTimer>(o); });
  RegisterKind(LT_PROPMOTION,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestPropMotion>(o); });
}

}  // namespace kest
