// Test-only kinds: a control with a picture surface, zoom, flips and scroll (which can
// fill its draw rectangle with its colour and pose as a trail), and a component with one
// field, registered under the box and timer codes of this binary.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/dibx.h"
#include "objects/litems.h"
#include "vfs/records.h"

namespace kest::test {

// Stands in for a control whose kind code is LT_BOX. The Place* overrides hand its own zoom, flip
// and scroll fields to whatever places the surface. Update and Draw count their calls, and Update
// can be forced to return true. Only `extra` is carried through save and load, after the base
// class's fields.
class TTestControl : public TKestControl {
 public:
  using TKestControl::TKestControl;
  int32_t Kind() const override { return LT_BOX; }

  // Answers from this class's fields for twelve ids and leaves every other id to TKestControl.
  // Each case assigns `out` and returns true.
  bool GetProp(int32_t id, TPropValue& out) const override {
    switch (id) {
      case PR_ZOOMX: out = TPropValue::OfInt(zoomX); return true;
      case PR_ZOOMY: out = TPropValue::OfInt(zoomY); return true;
      case PR_FLIPH: out = TPropValue::OfBool(flipH); return true;
      case PR_FLIPV: out = TPropValue::OfBool(flipV); return true;
      case PR_SCROLLX: out = TPropValue::OfInt(scrollX); return true;
      case PR_SCROLLY: out = TPropValue::OfInt(scrollY); return true;
      case PR_ALPHA: out = TPropValue::OfInt(alpha); return true;
      case PR_PAUSED: out = TPropValue::OfBool(paused); return true;
      case PR_VALUE: out = TPropValue::OfInt(extra); return true;
      case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
      case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap); return true;
      case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd); return true;
      default: return TKestControl::GetProp(id, out);
    }
  }
  // Only five ids are written here. The flips, scroll, alpha, auto scrap and onPlayEnd ids that
  // GetProp answers go to TKestControl::SetProp, which leaves these fields as they are.
  void SetProp(int32_t id, const TPropValue& v) override {
    switch (id) {
      case PR_ZOOMX: zoomX = v.Int; break;
      case PR_ZOOMY: zoomY = v.Int; break;
      case PR_VALUE: extra = v.Int; break;
      case PR_PAUSED: paused = v.Flag; break;
      case PR_ONIDLE: onIdle_ = v.Str; break;
      default: TKestControl::SetProp(id, v); break;
    }
  }
  bool PlaceFlipH() const override { return flipH; }
  bool PlaceFlipV() const override { return flipV; }
  int32_t PlaceZoomX() const override { return zoomX; }
  int32_t PlaceZoomY() const override { return zoomY; }
  int32_t PlaceScrollX() const override { return scrollX; }
  int32_t PlaceScrollY() const override { return scrollY; }
  TCustomDIBX* GetSurface() const override { return surface.get(); }
  // Counts the call and runs the optional hook before the base update. `finishNow` turns the
  // result true whatever the base returned.
  bool Update() override {
    ++updates;
    if (onUpdate) onUpdate();
    return TKestControl::Update() || finishNow;
  }
  // With fill set: the draw rectangle in the control's colour, then the children.
  void Draw() override {
    ++draws;
    // With no target surface the fill is skipped but the base Draw still runs.
    TCustomDIBX* s = GetTargetSurface();
    if (fill && s) s->FillRect(GetDrawRect(), s->MapColor(Color()));
    TKestControl::Draw();
  }
  bool IsBlurTrail() const override { return trail; }
  TKestObject* TrailSource() const override { return trailSource; }
  void EnteredCabinet() override { ++entered; }
  void LeftCabinet() override { ++left; }
  // `extra` follows the base fields, so LoadFromStream must read the base first to stay aligned.
  // No other field of this class is saved.
  void SaveToStream(TStream& s) const override {
    TKestControl::SaveToStream(s);
    WriteInt(s, extra);
  }
  void LoadFromStream(TStream& s, int32_t version) override {
    TKestControl::LoadFromStream(s, version);
    extra = ReadInt(s);
  }
  // Replaces any earlier surface with a 32-bit one. Until this is called, GetSurface returns null.
  void GiveSurface(int32_t w, int32_t h) { surface = std::make_unique<TDIBX>(w, h, 32); }

  // These defaults are what GetProp and the Place* overrides report until a test changes them.
  int32_t zoomX = 256, zoomY = 256, scrollX = 0, scrollY = 0, alpha = 255, extra = 0;
  bool flipH = false, flipV = false, paused = false, finishNow = false;
  bool fill = false, trail = false, autoScrap = false;
  TKestObject* trailSource = nullptr;
  std::function<void()> onUpdate;
  std::string onPlayEnd;
  // Incremented only by Update, EnteredCabinet, LeftCabinet and Draw. Nothing here resets them.
  int updates = 0, entered = 0, left = 0, draws = 0;
  std::unique_ptr<TDIBX> surface;
};

// Stands in for a component of kind LT_TIMER. Its only property is PR_DELAY, which it also saves
// after the base fields. Its Update counts calls and always returns false.
class TTestComponent : public TKestComponent {
 public:
  using TKestComponent::TKestComponent;
  int32_t Kind() const override { return LT_TIMER; }
  bool GetProp(int32_t id, TPropValue& out) const override {
    // Uses the comma operator: `out` is assigned first, then true is returned.
    if (id == PR_DELAY) return out = TPropValue::OfInt(delay), true;
    return TKestComponent::GetProp(id, out);
  }
  void SetProp(int32_t id, const TPropValue& v) override {
    if (id == PR_DELAY) delay = v.Int;
    else TKestComponent::SetProp(id, v);
  }
  bool Update() override {
    ++updates;
    return false;
  }
  void SaveToStream(TStream& s) const override {
    TKestComponent::SaveToStream(s);
    WriteInt(s, delay);
  }
  void LoadFromStream(TStream& s, int32_t version) override {
    TKestComponent::LoadFromStream(s, version);
    delay = ReadInt(s);
  }
  int32_t delay = 0;
  int updates = 0;
};

// Binds both kind codes to factories. Each created object gets the list pointer `o` and is handed
// back as a unique_ptr.
inline void RegisterTestKinds() {
  RegisterKind(LT_BOX, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> {
    return std::make_unique<TTestControl>(o);
  });
  RegisterKind(LT_TIMER, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> {
    return std::make_unique<TTestComponent>(o);
  });
}

// Records what the event queue and the input layer would be told.
class TFakeHooks : public TObjectHooks {
 public:
  // Each hook appends in call order and keeps duplicates, so tests can check both counts and
  // sequence.
  void ObjectDestroyed(uint64_t serial) override { destroyed.push_back(serial); }
  void FocusLost(TKestControl& c) override { focusLost.push_back(c.Name()); }
  void IdleDue(TKestObject& o) override { idle.push_back(o.Name()); }
  std::vector<uint64_t> destroyed;
  std::vector<std::string> focusLost, idle;
};

}  // namespace kest::test
