/*
 * Implements the shared timing arithmetic of all transitions, the mixing of two pictures through
 * an 8-bit mask, the fade kind, and the per-kind default and maker tables that CreateTransition
 * uses. Each Step starts with BeginStep, which decides whether the transition is over, then
 * derives its level from Position, Scale or Fraction. Mask kinds rebuild their mask and hand it to
 * ComposeThroughMask. The maker table is one function-local static shared by every caller, so
 * RegisterWipeKind changes what each later CreateTransition builds.
 */
#include "gfx/wipes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gfx/dibx_kernels.h"
#include "gfx/wipekinds.h"

namespace kest {

// --- base ------------------------------------------------------------------------------

TCustomWipe::TCustomWipe(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TargetSurface(&target), FromImage(&fromImage), ToImage(&toImage), UpdateRect(target.BoundsRect()) {}

// Indices other than 0 and 1 read as 0 rather than reaching past Params.
int32_t TCustomWipe::GetParam(int32_t i) const { return i == 0 || i == 1 ? Params[size_t(i)] : 0; }

void TCustomWipe::SetParam(int32_t i, int32_t value) {
  if (i == 0 || i == 1) Params[size_t(i)] = value;
}

// UpdateRect is reset on every step, so the host always presents the whole target. For example,
// position 100 with duration 100 gives true, and so does any duration of 0 or less.
bool TCustomWipe::BeginStep() {
  UpdateRect = TargetSurface->BoundsRect();
  return TransitionDuration <= 0 || TransitionPosition >= TransitionDuration;
}

int64_t TCustomWipe::Position() const {
  // The upper bound is at least 0, because std::clamp needs lo <= hi even when a host stores a
  // negative duration.
  return std::clamp<int64_t>(TransitionPosition, 0, std::max<int64_t>(TransitionDuration, 0));
}

// With duration 200 and position 50, value 256 gives 64. Position 300 is held to 200 and gives
// 256. A duration of 0 or less returns value unchanged, which is the finished level.
int64_t TCustomWipe::Scale(int64_t value) const {
  if (TransitionDuration <= 0) return value;
  // Levels multiply title-given parameters by the position: 128 bits never overflow, and
  // the quotient lies between 0 and value.
  return int64_t(static_cast<__int128>(value) * Position() / TransitionDuration);
}

double TCustomWipe::Fraction() const {
  // A duration of 0 or less counts as complete.
  if (TransitionDuration <= 0) return 1.0;
  return double(Position()) / double(TransitionDuration);
}

void TCustomWipe::ClipToTarget() {
  TargetSurface->ResetClip();
  TargetSurface->AddClip(TargetSurface->BoundsRect());
}

// --- mask composition -------------------------------------------------------------------

namespace {

// The picture in the target's layout: itself, or a converted copy kept in `store`.
const TCustomDIBX& InLayout(const TCustomDIBX& pic, int32_t bitCount, std::unique_ptr<TDIBX>& store) {
  // Only the bit count is matched here; callers draw just the area all pictures cover. The copy is
  // at least 1x1 so an empty picture still has a surface.
  if (pic.BitCount() == bitCount) return pic;
  store = std::make_unique<TDIBX>(std::max(pic.Width(), 1), std::max(pic.Height(), 1), bitCount);
  store->Assign(pic);
  return *store;
}

}  // namespace

namespace {

// The picture in the target's layout and size: itself, or a copy kept in `store` (a picture
// smaller than the target is drawn at its top-left corner on black).
const TCustomDIBX& InShape(const TCustomDIBX& pic, const TCustomDIBX& target, std::unique_ptr<TDIBX>& store) {
  const int32_t w = target.Width(), h = target.Height(), bits = target.BitCount();
  if (pic.BitCount() == bits && pic.Width() == w && pic.Height() == h) return pic;
  // The store is rebuilt only when size or layout no longer match. FromPicture and ToPicture pass
  // member stores, so one copy is reused across steps.
  if (!store || store->Width() != std::max(w, 1) || store->Height() != std::max(h, 1) || store->BitCount() != bits)
    store = std::make_unique<TDIBX>(std::max(w, 1), std::max(h, 1), bits);
  store->ResetClip();
  // Clearing before Assign leaves black wherever a smaller picture does not reach.
  store->Clear(0);
  store->Assign(pic);
  return *store;
}

}  // namespace

const TCustomDIBX& TCustomWipe::FromPicture() { return InShape(*FromImage, *TargetSurface, fromCopy_); }
const TCustomDIBX& TCustomWipe::ToPicture() { return InShape(*ToImage, *TargetSurface, toCopy_); }

void ComposeThroughMask(TCustomDIBX& target, const TCustomDIBX& from, const TCustomDIBX& to, const TDIBX& mask,
                        bool hardEdge) {
  TPixelView d;
  // Nothing is drawn when the target cannot be viewed or when its bit count has no kernel set (a
  // negative layout).
  if (!target.View(d) || d.IsEmpty()) return;
  const int layout = dibx::LayoutOf(d.BitCount);
  if (layout < 0) return;
  std::unique_ptr<TDIBX> fromStore, toStore;
  const TCustomDIBX& f = InLayout(from, d.BitCount, fromStore);
  const TCustomDIBX& t = InLayout(to, d.BitCount, toStore);
  TPixelView fv, tv, mv;
  // Only an 8-bit mask is accepted, one byte per pixel.
  if (!f.View(fv) || !t.View(tv) || !mask.View(mv) || fv.IsEmpty() || tv.IsEmpty() || mv.IsEmpty() ||
      mv.BitCount != 8)
    return;
  // The mask's height is left out because its rows repeat. With a 480-row target and an 8-row
  // mask, target row 13 reads mask row 5.
  const int32_t w = std::min({d.Width, fv.Width, tv.Width, mv.Width});
  const int32_t h = std::min({d.Height, fv.Height, tv.Height});
  const size_t rowBytes = size_t(w) * size_t(d.BytesPerPixel());
  const dibx::TKernels& k = dibx::Kernels(layout);
  // With hard edges a mask row is first turned into 0 / 255; rows repeat, so each mask row
  // is turned once.
  std::vector<uint8_t> hard;
  if (hardEdge) {
    // Only rows below h are converted. When the mask is taller than h, y mod mask height equals y,
    // so every row read still lies within the converted part.
    const int32_t mh = std::min(mv.Height, h);
    hard.resize(size_t(w) * size_t(mh));
    for (int32_t y = 0; y < mh; ++y) {
      const uint8_t* m = mv.Row(y);
      uint8_t* o = hard.data() + size_t(y) * size_t(w);
      for (int32_t x = 0; x < w; ++x) o[x] = m[x] ? 255 : 0;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const int32_t my = y % mv.Height;
    // Either the thresholded copy or the mask row itself is used, both w bytes wide.
    const uint8_t* m = hardEdge ? hard.data() + size_t(my) * size_t(w) : mv.Row(my);
    uint8_t* dr = d.Row(y);
    const uint8_t* fr = fv.Row(y);
    // The target may be one of the pictures itself: copy From only when it is another row.
    if (dr != fr) std::memmove(dr, fr, rowBytes);
    // The kernel mixes the To row into the From row already in place, so From must be copied in
    // first.
    k.Mask(dr, tv.Row(y), m, w);
  }
  target.Changed();
}

// --- mask kinds -------------------------------------------------------------------------

void TWipeMask::SetParam(int32_t i, int32_t value) {
  // Values below the minimum are raised, not rejected: p0 of 0 becomes 2.
  if (i == 0) value = std::max(value, 2);
  if (i == 1) value = std::max(value, 1);
  TCustomWipe::SetParam(i, value);
}

void TWipeMask::Setup() {
  const int32_t w = std::max(TargetSurface->Width(), 1);
  // A kind's MaskHeight is held to 1 .. target rows, so 0 gives one repeating row.
  const int32_t h = std::clamp(MaskHeight(), 1, std::max(TargetSurface->Height(), 1));
  Mask.SetSize(w, h, 8);
  Mask.ResetClip();
  Mask.Clear(0);
  // -1 never equals a real level, so the next BuildMask reports a change and the frame is
  // composed.
  LastLevel = -1;
  prepared_ = true;
}

bool TWipeMask::Step() {
  if (BeginStep()) return true;
  // A kind whose Setup was never called, or whose mask no longer fits its parameters, is
  // prepared again.
  const int32_t h = std::clamp(MaskHeight(), 1, std::max(TargetSurface->Height(), 1));
  // This also catches a target resized since Setup.
  if (!prepared_ || Mask.Width() != std::max(TargetSurface->Width(), 1) || Mask.Height() != h) Setup();
  // An unchanged level leaves the previous frame on the target and still reports not finished.
  if (!BuildMask()) return false;
  ComposeThroughMask(*TargetSurface, *FromImage, *ToImage, Mask, HardEdge);
  return false;
}

TWipeOrderHMask::TWipeOrderHMask(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TWipeMask(target, toImage, fromImage), Order(size_t(std::max(target.Width(), 0)), 0) {}

// This calls TCustomWipe directly, so p0 only needs to reach 1, not TWipeMask's 2.
void TWipeOrderHMask::SetParam(int32_t i, int32_t value) { TCustomWipe::SetParam(i, std::max(value, 1)); }

TWipeOrderVMask::TWipeOrderVMask(TCustomDIBX& target, TCustomDIBX& toImage, TCustomDIBX& fromImage)
    : TWipeMask(target, toImage, fromImage), Order(size_t(std::max(target.Height(), 0)), 0) {}

void TWipeOrderVMask::SetParam(int32_t i, int32_t value) { TCustomWipe::SetParam(i, std::max(value, 1)); }

// --- kind 1 -----------------------------------------------------------------------------

bool TWipeFade::Step() {
  // Reaching past this point means the duration is above 0, so the division below is defined.
  if (BeginStep()) return true;
  ClipToTarget();
  // From is redrawn in full each frame before To is laid over it, so no earlier frame shows
  // through.
  TargetSurface->Assign(*FromImage);
  const int64_t d = TransitionDuration;
  const int64_t p = std::clamp<int64_t>(TransitionPosition, 0, d);
  // The offset shrinks to 0 as the position nears the end: Round ((D - p - 1) / D * p0),
  // halves to even.
  const long double r = static_cast<long double>(d - p - 1) / static_cast<long double>(d);
  const auto offset = [&](int32_t v) {
    const long double o = std::nearbyint(r * static_cast<long double>(v));
    // Holding the value to the int32 range keeps the conversion defined for large parameters.
    return int32_t(std::clamp<long double>(o, -2147483647.0L, 2147483647.0L));
  };
  // Alpha runs 0 .. 256; position 50 of 100 gives 128.
  const int32_t alpha = int32_t(Scale(256));
  TargetSurface->DrawAlpha(offset(Params[0]), offset(Params[1]), ToImage->BoundsRect(), *ToImage, alpha, false);
  return false;
}

// --- defaults and the factory -----------------------------------------------------------

namespace {

// The row index is the kind. Row 30 is overwritten by SetSceneSize.
constexpr std::array<std::array<int32_t, 2>, kWipeKindCount + 1> kDefaultParams{{
    {0, 0},                                                         // 0 (none)
    {0, 0},   {20, 1},  {20, 1},  {30, 1},  {30, 1},                // 1 .. 5
    {0, 0},   {0, 0},   {80, 30}, {80, 30}, {80, 30},               // 6 .. 10
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},                 // 11 .. 15
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},                 // 16 .. 20
    {0, 0},   {0, 0},   {0, 0},   {5, 0},   {0, 0},                 // 21 .. 25
    {0, 0},   {0, 0},   {0, 0},   {64, 3},  {0, 0},                 // 26 .. 30 (30: the scene centre)
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},                 // 31 .. 35
    {0, 0},   {60, 0},  {60, 0},                                    // 36 .. 38
}};

template <class T>
std::unique_ptr<TCustomWipe> Make(TCustomDIBX& target, TCustomDIBX& from, TCustomDIBX& to) {
  // Constructors take toImage before fromImage, so the arguments swap order here.
  return std::make_unique<T>(target, to, from);
}

std::array<TWipeMaker, kWipeKindCount + 1>& Makers() {
  // Entry 0 stays nullptr, so kind 0 is never available.
  static std::array<TWipeMaker, kWipeKindCount + 1> makers{
      nullptr,                      // 0: the plain cut
      &Make<TWipeFade>,        &Make<TWipeBlindH>,       &Make<TWipeBlindV>,    &Make<TWipeCurtainH>,
      &Make<TWipeCurtainV>,    &Make<TWipeScrollH>,      &Make<TWipeScrollV>,   &Make<TWipeGrid>,
      &Make<TWipeGridH>,       &Make<TWipeGridV>,        &Make<TWipeDither>,    &Make<TWipeWhite>,
      &Make<TWipeBlack>,       &Make<TWipeFlash>,        &Make<TWipeMosaic>,    &Make<TWipeSudareH>,
      &Make<TWipeSudareV>,     &Make<TWipeSpot>,         &Make<TWipeShadow>,    &Make<TWipeShadowWhite>,
      &Make<TWipeShadowBlack>, &Make<TWipeSmall>,        &Make<TWipeBig>,       &Make<TWipeRipple>,
      &Make<TWipeBlurWhite>,   &Make<TWipeBlurBlack>,    &Make<TWipeTwistH>,    &Make<TWipeTwistV>,
      &Make<TWipeCrack>,       &Make<TWipeZoomin>,       &Make<TWipeClockhand>, &Make<TWipeRubberH>,
      &Make<TWipeRubberV>,     &Make<TWipeFan>,          &Make<TWipeWFan>,      &Make<TWipeCircle>,
      &Make<TWipeBlockCoil>,   &Make<TWipeBlockRandom>,
  };
  return makers;
}

}  // namespace

TWipeDefaults::TWipeDefaults() : table_(kDefaultParams) {}

int32_t TWipeDefaults::Param(int32_t kind, int32_t i) const {
  // Unknown kinds and indices read as 0.
  if (kind < 0 || kind > kWipeKindCount || (i != 0 && i != 1)) return 0;
  return table_[size_t(kind)][size_t(i)];
}

void TWipeDefaults::SetParam(int32_t kind, int32_t i, int32_t value) {
  if (kind < 0 || kind > kWipeKindCount || (i != 0 && i != 1)) return;
  table_[size_t(kind)][size_t(i)] = value;
}

void TWipeDefaults::SetSceneSize(int32_t width, int32_t height) {
  // For a 640x480 scene this gives (320, 240).
  table_[30] = {width / 2, height / 2};
}

void RegisterWipeKind(int32_t kind, TWipeMaker maker) {
  // Kind 0 cannot be registered, which keeps the plain cut without a transition object.
  if (kind < 1 || kind > kWipeKindCount) return;
  Makers()[size_t(kind)] = maker;
}

bool WipeKindAvailable(int32_t kind) {
  return kind >= 1 && kind <= kWipeKindCount && Makers()[size_t(kind)] != nullptr;
}

TWipeMaker WipeKindMaker(int32_t kind) { return WipeKindAvailable(kind) ? Makers()[size_t(kind)] : nullptr; }

std::unique_ptr<TCustomWipe> CreateTransition(int32_t kind, TCustomDIBX& target, TCustomDIBX& from,
                                              TCustomDIBX& to, const TWipeDefaults& defaults) {
  if (!WipeKindAvailable(kind)) return nullptr;
  // A registered maker may return nothing, and that is passed on as nullptr.
  std::unique_ptr<TCustomWipe> w = Makers()[size_t(kind)](target, from, to);
  if (!w) return nullptr;
  // SetParam is virtual, so each kind's own minimums apply to the defaults. For example, a mask
  // kind given p0 = 0 stores 2.
  w->SetParam(0, defaults.Param(kind, 0));
  w->SetParam(1, defaults.Param(kind, 1));
  return w;
}

}  // namespace kest
