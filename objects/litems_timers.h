// The components that make time pass for a script: the timer, which raises its notify event
// at a fixed interval, and the property motion, which moves one numbered property of another
// object to a value over a given time along a curve. Both are run by the owner's update pass
// and read the player's clock (ClockTime, ClockDelta); a paused one is not updated, so its
// time does not pass either.
//
// The third thing of the kind, the motion player that plays a motion file on a control, is
// a TControlMotion owned by its control (see litems.h), made with the motion files.
#pragma once
#include <cstdint>
#include <string>

#include "common/types.h"
#include "objects/litems.h"
#include "script/params.h"

namespace kest {

// Raises PR_ONNOTIFY (event 33) every `PR_DELAY` milliseconds while its previous event has
// left the queue. The interval is counted from the time it was last written (or the timer
// made or loaded), and each due event moves the mark on by one interval, not to the
// update's time: a timer that fell behind catches up one event per update as its events
// are consumed. Interval 0 raises whenever the previous event has gone; a negative one
// never. With PR_AUTOSCRAP the timer raises once and goes when that event has been handled.
class TKestTimer : public TKestComponent {
 public:
  explicit TKestTimer(TKestBaseList* owner);
  int32_t Kind() const override { return LT_TIMER; }

  // PR_ONNOTIFY, PR_DELAY, PR_PAUSED, PR_AUTOSCRAP. Writing the handler or the interval
  // (any write) and changing paused drop the timer's waiting events and count the interval
  // from now.
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool IsPaused() const override { return paused_; }
  bool Update() override;

  // Handler, interval, paused, auto scrap and fired; loading counts the interval from the
  // time of the load.
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

  const std::string& Handler() const { return handler_; }
  int32_t Interval() const { return interval_; }
  bool AutoScrap() const { return autoScrap_; }
  bool Fired() const { return fired_; }
  // The ClockTime the next interval is counted from.
  uint32_t Last() const { return last_; }

 private:
  void Rearm();

  std::string handler_;
  int32_t interval_ = 0;
  bool paused_ = false;
  bool autoScrap_ = false;
  bool fired_ = false;
  uint32_t last_ = 0;
};

// The curves of a property motion (any other value moves linearly).
inline constexpr uint8_t kCurveSineIn = 1;   // slow at first, fast at the end
inline constexpr uint8_t kCurveSineOut = 2;  // fast at first, slow at the end

// The value of a curve after `elapsed` of `duration` milliseconds, from `start` to `target`,
// in extended precision. Needs 0 < elapsed < duration - 1 (the ends are the caller's).
Float CurveValue(uint8_t curve, Float start, Float target, int32_t elapsed, int32_t duration);

// Moves one property of the object it names to a target value over a duration. Its first
// update finds the object by name (and holds it by a weak handle from then on) and takes the
// property's value as the start; each update writes the curve's value for the time elapsed
// (the start at 0), then counts the frame's time; the update that reaches duration - 1
// writes the target value and ends the motion. An object that is not found, a property
// number of 165 or more, an object that goes (deleted or scrapped) or a property that
// cannot be written ends it quietly.
class TKestPropMotion : public TKestComponent {
 public:
  explicit TKestPropMotion(TKestBaseList* owner) : TKestComponent(owner) {}
  int32_t Kind() const override { return LT_PROPMOTION; }

  // What the property-motion command fills in. The property number and the curve are kept
  // in a byte (256 + k is k).
  void SetTargetName(const std::string& name) { targetName_ = name; }
  void SetPropIndex(int32_t index) { prop_ = uint8_t(uint32_t(index)); }
  void SetTargetValue(Float v) { targetValue_ = v; }
  void SetDuration(int32_t ms) { duration_ = ms; }
  void SetCurve(int32_t curve) { curve_ = uint8_t(uint32_t(curve)); }

  const std::string& TargetName() const { return targetName_; }
  // The object moved, once found (none before the first update, or when it has gone).
  TKestObject* Target() const;
  uint8_t PropIndex() const { return prop_; }
  uint8_t Curve() const { return curve_; }
  Float TargetValue() const { return targetValue_; }
  Float StartValue() const { return startValue_; }
  int32_t Duration() const { return duration_; }
  int32_t Elapsed() const { return elapsed_; }

  // Only PR_PAUSED of its own.
  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;
  bool IsPaused() const override { return paused_; }
  bool Update() override;

  // Target name, property, target value, duration, curve, start value, elapsed, paused.
  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  // Finds the object on the first update and takes the start value; false ends the motion.
  bool Resolve(TKestObject*& target);

  std::string targetName_;
  TObjectRef target_;
  uint8_t prop_ = 255;  // none
  uint8_t curve_ = 0;
  Float targetValue_ = 0;
  Float startValue_ = 0;
  int32_t duration_ = 0;
  int32_t elapsed_ = 0;
  bool paused_ = false;
  // The start value is known: taken from the object, or loaded with a motion under way.
  bool started_ = false;
  // The property is written through a float variable, converted as such a variable converts.
  TParamFloat carrier_;
};

// The start of the property-motion command: a property motion made on the owner, renamed
// when `name` is not empty, with `target` stored as the name of the object to move when it
// is not empty; the command fills in the rest. nullptr when property motions are not
// registered.
TKestPropMotion* MakePropMotion(TKestBaseList& owner, const std::string& name, const std::string& target);

// Registers the timer and the property motion with the kind factory.
void RegisterTimerKinds();

}  // namespace kest
