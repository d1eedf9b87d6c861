/*
 * A control that shows a picture split into regions read from a map file, tracks which region is
 * hovered, and reports the chosen region to the script. SetMapSource fills regions_ together with
 * a parallel bounds_ list. Pointer moves, arrow keys and MouseOut all go through SetHover, which
 * posts the leave and enter events and redraws both region areas. Select writes the selection
 * variables and may start closing, which Update carries from closingState_ 100 to 101. Draw paints
 * the normal layer and then the hover layer, each through a per-frame working mask cached by the
 * hover index it was built for.
 */
#include "objects/litemex_mapimg.h"

#include <algorithm>
#include <cstring>

#include "gfx/zarnman.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {
// Compared with the scene input's clicked and repeated keys in KeyRepeat.
constexpr int32_t kKeyEnter = 13, kKeySpace = 32, kKeyEscape = 27;
constexpr int32_t kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;

// Keeps a 64-bit sum of draw position and region bound inside int32: for example INT32_MAX - 5
// plus a Right of 10 gives INT32_MAX instead of wrapping to a negative coordinate.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
}  // namespace

TKestMapImage::TKestMapImage(TKestBaseList* owner) : TKestControl(owner) {}

void TKestMapImage::Registered() {
  // A right click may close the map image for as long as it exists.
  if (Owner()) Owner()->Input().AddCancelCandidate(this);
}

// --- properties ------------------------------------------------------------------------------

bool TKestMapImage::GetProp(int32_t id, TPropValue& out) const {
  switch (id) {
    case PR_SOURCE: out = TPropValue::OfStr(source_); return true;
    case PR_HOVERSOURCE: out = TPropValue::OfStr(hoverSource_); return true;
    case PR_MAPSOURCE: out = TPropValue::OfStr(mapSource_); return true;
    case PR_ALPHA: out = TPropValue::OfInt(alpha_); return true;
    case PR_BRIGHTNESS: out = TPropValue::OfInt(brightness_); return true;
    case PR_AUTOSCRAP: out = TPropValue::OfBool(autoScrap_); return true;
    case PR_RCLICKSCRAP: out = TPropValue::OfBool(rclickScrap_); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    // Repeat always reads as on, because SetProp ignores writes to it.
    case PR_REPEAT: out = TPropValue::OfBool(true); return true;
    case PR_ONMAPIN: out = TPropValue::OfStr(onMapIn_); return true;
    case PR_ONMAPOUT: out = TPropValue::OfStr(onMapOut_); return true;
    case PR_ONSELECT: out = TPropValue::OfStr(onSelect_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestMapImage::SetProp(int32_t id, const TPropValue& v) {
  switch (id) {
    case PR_SOURCE: SetSource(v.Str); break;
    case PR_HOVERSOURCE: SetHoverSource(v.Str); break;
    case PR_MAPSOURCE: SetMapSource(v.Str); break;
    case PR_ALPHA:
      // The area is invalidated both before and after the change, so it is redrawn whether the old
      // or the new value is the one that shows it (Draw paints nothing while alpha is below 1).
      if (v.Int != alpha_) Invalidate(), alpha_ = v.Int, Invalidate();
      break;
    case PR_BRIGHTNESS:
      // Brightness only picks another picture through PictureAt, so the area and size stay as they
      // are and one invalidation is enough.
      if (v.Int != brightness_) brightness_ = v.Int, Invalidate();
      break;
    case PR_AUTOSCRAP: autoScrap_ = v.Flag; break;
    case PR_RCLICKSCRAP: rclickScrap_ = v.Flag; break;
    case PR_PAUSED: paused_ = v.Flag; break;
    case PR_REPEAT: break;  // always true
    case PR_ONMAPIN: onMapIn_ = v.Str; break;
    case PR_ONMAPOUT: onMapOut_ = v.Str; break;
    case PR_ONSELECT: onSelect_ = v.Str; break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

// Masks and Built are sized to the frame count so WorkingMask can index them by frame index; every
// entry starts as kNotBuilt so each working mask is made on its first draw.
void TKestMapImage::LoadLayer(TLayer& layer, const std::string& name) {
  layer.Masks.clear();
  layer.Built.clear();
  layer.Frames.LoadFrames(name, *this, true);
  layer.Masks.resize(size_t(layer.Frames.Count()));
  layer.Built.assign(size_t(layer.Frames.Count()), kNotBuilt);
}

void TKestMapImage::SetSource(const std::string& name) {
  if (name == source_) return;
  // The old area is marked before the size can change, and the new one is marked again at the end.
  Invalidate();
  source_ = name;
  normal_.Frames.Clear();
  LoadLayer(normal_, name);
  const TKestImageData* f = normal_.Frames.Frame(0);
  if (!f || !f->Picture) {
    // Without a first picture the control shrinks to 0 by 0 and keeps its position.
    SetBounds(Left(), Top(), 0, 0);
    return;
  }
  normal_.Frames.SelectFrame(0);
  SetBounds(Left(), Top(), f->Picture->Width(), f->Picture->Height());
  Invalidate();
}

void TKestMapImage::SetHoverSource(const std::string& name) {
  if (name == hoverSource_) return;
  hoverSource_ = name;
  hoverLayer_.Frames.Clear();
  LoadLayer(hoverLayer_, name);
  if (hoverLayer_.Frames.Count() > 0) hoverLayer_.Frames.SelectFrame(0);
  // The hover layer is only drawn inside the hovered region, so only that area needs redrawing.
  if (hover_ >= 0) InvalidateRegion(hover_);
}

void TKestMapImage::SetMapSource(const std::string& name) {
  if (name == mapSource_) return;
  mapSource_ = name;
  // The hover ends quietly: the regions it named are gone (the old area is redrawn).
  if (hover_ >= 0) InvalidateRegion(hover_);
  hover_ = -1;
  regions_.clear();
  bounds_.clear();
  regionIndex_ = -1;
  // Masks made for a region of the old map are made again for the new one.
  for (TLayer* l : {&normal_, &hoverLayer_}) l->Built.assign(l->Built.size(), kNotBuilt);
  // Regions are read only when the owner has an image cache with a file source; an empty name or a
  // missing file leaves no regions, so nothing can be hovered.
  TKestBaseList* owner = Owner();
  TZarnCollection* cache = owner ? owner->ImageCache() : nullptr;
  if (name.empty() || !cache || !cache->Source().Files) return;
  const TZarnSource& src = cache->Source();
  // ExistsOrAskDisc is used when the source provides one; otherwise a plain existence check
  // decides.
  if (!(src.ExistsOrAskDisc ? src.ExistsOrAskDisc(name) : src.Files->Exists(name))) return;
  TMemoryStream m;
  src.Files->ReadFile(m, name);
  // ReadFile leaves the position at the end, so it is rewound before Load reads.
  m.SetPosition(0);
  TMapFile file;
  file.Load(m);
  if (file.Damaged) owner->NoteOnce(name + ": the map file is damaged; the regions before the damage are used");
  regions_ = std::move(file.Regions);
  bounds_.reserve(regions_.size());
  // bounds_ has one entry per region at the same index; RegionAt and InvalidateRegion index both
  // lists alike.
  for (const TMapRegion& r : regions_) bounds_.push_back(r.Bounds());
}

// --- regions and hover -----------------------------------------------------------------------

int32_t TKestMapImage::RegionAt(int32_t x, int32_t y) const {
  // The bounding box rejects most points cheaply, and Contains then tests the exact shape. Right
  // and Bottom are excluded: with bounds {10, 10, 20, 20} the point (20, 15) is skipped. The first
  // match wins where regions overlap.
  for (size_t i = 0; i < regions_.size(); ++i) {
    const TRect& b = bounds_[i];
    if (x < b.Left || x >= b.Right || y < b.Top || y >= b.Bottom) continue;
    if (regions_[i].Contains(x, y)) return int32_t(i);
  }
  return -1;
}

void TKestMapImage::InvalidateRegion(int32_t i) {
  // Accepts -1, out-of-range indexes and empty bounds by doing nothing, so callers may pass hover_
  // unchecked.
  if (i < 0 || size_t(i) >= bounds_.size() || bounds_[size_t(i)].IsEmpty()) return;
  const TRect& b = bounds_[size_t(i)];
  // Bounds are relative to the control, so they are shifted by its draw position.
  const int64_t x = DrawX(), y = DrawY();
  InvalidateArea(TRect{Clamp32(x + b.Left), Clamp32(y + b.Top), Clamp32(x + b.Right), Clamp32(y + b.Bottom)});
}

void TKestMapImage::SetHover(int32_t i) {
  // Any index outside the regions becomes -1: with 3 regions, 5 means no hover.
  if (i < -1 || i >= int32_t(regions_.size())) i = -1;
  if (i == hover_) return;
  // While closing no event is posted (PostEvent refuses); the hover still changes.
  if (hover_ >= 0) PostEvent(PR_ONMAPOUT, {regions_[size_t(hover_)].Name, std::to_string(hover_)});
  // The old area is marked before hover_ changes, and the new one after it, so both the left and
  // the entered region are redrawn.
  InvalidateRegion(hover_);
  hover_ = i;
  // The hover animation restarts from its first frame for each region entered.
  if (hoverLayer_.Frames.Count() > 0) hoverLayer_.Frames.SelectFrame(0);
  InvalidateRegion(hover_);
  if (hover_ >= 0) PostEvent(PR_ONMAPIN, {regions_[size_t(hover_)].Name, std::to_string(hover_)});
}

// The empty name with index -1 is what the cancel paths write for "no choice"; without an owner or
// script functions nothing is written.
void TKestMapImage::SetSelection(const std::string& name, int32_t index) {
  TKestBaseList* owner = Owner();
  if (!owner || !owner->Funcs()) return;
  TParamCollection& vars = owner->Funcs()->Vars();
  vars.SelStr = name;
  vars.SelIndex = index;
}

void TKestMapImage::Select() {
  if (hover_ < 0) return;
  const std::string& name = regions_[size_t(hover_)].Name;
  SetSelection(name, hover_);
  // Clicking again before the queued select event has run does not queue a second one, though the
  // selection variables are written again.
  if (!closing_ && !IsEventQueued(PR_ONSELECT)) PostEvent(PR_ONSELECT, {name, std::to_string(hover_)});
  if (autoScrap_) {
    // closing_ is set at once so further input is ignored; Update then moves state 100 to 101.
    closingState_ = 100;
    closing_ = true;
  }
}

// --- input -----------------------------------------------------------------------------------

void TKestMapImage::MouseMove() {
  // While closing, the hover stays frozen, but the base class still sees the move.
  if (!closing_) {
    const TKestPoint p = MousePoint();
    SetHover(RegionAt(p.X, p.Y));
  }
  TKestControl::MouseMove();
}

void TKestMapImage::MouseOut(TKestControl* next) {
  // Leaving the control always ends the hover, and a map-out event is posted when a region was
  // hovered.
  SetHover(-1);
  TKestControl::MouseOut(next);
}

void TKestMapImage::MouseLeftDown() {
  if (closing_) return;
  // A left click selects only when mouse input is ignored not at all or only for right clicks, the
  // map is not paused, and a region is hovered.
  if ((IgnoreMouse() == IM_NONE || IgnoreMouse() == IM_RCLICK) && !paused_ && hover_ >= 0) Select();
  TKestControl::MouseLeftDown();
}

void TKestMapImage::KeyRepeat() {
  TKestBaseList* owner = Owner();
  if (owner && !closing_) {
    const TSceneInput& in = owner->Input();
    // last is -1 for a map without regions.
    const int32_t last = int32_t(regions_.size()) - 1;
    if (in.IsKeyRepeated(kKeyUp) || in.IsKeyRepeated(kKeyLeft)) {
      // Stepping back wraps: with 3 regions, hover 0 or -1 goes to 2. Without regions this asks
      // for -1, which changes nothing.
      SetHover(hover_ < 1 ? last : hover_ - 1);
    } else if (in.IsKeyRepeated(kKeyDown) || in.IsKeyRepeated(kKeyRight)) {
      // A map without regions has nothing to go to.
      if (last >= 0) SetHover(hover_ < 0 || hover_ == last ? 0 : hover_ + 1);
    } else if ((in.IsKeyClicked(kKeyEnter) || in.IsKeyClicked(kKeySpace)) && hover_ >= 0) {
      Select();
    } else if (rclickScrap_ && in.IsKeyClicked(kKeyEscape)) {
      // Unlike CancelByRightClick, closing_ is left to Update, which sets it when it sees state
      // 100.
      SetSelection(std::string(), -1);
      closingState_ = 100;
    }
  }
  TKestControl::KeyRepeat();
}

bool TKestMapImage::CancelByRightClick() {
  // Returns false to leave the right click to others when already closing, or when mouse input is
  // ignored for anything but left clicks only.
  if (closing_ || (IgnoreMouse() != IM_NONE && IgnoreMouse() != IM_LCLICK)) return false;
  closing_ = true;
  SetSelection(std::string(), -1);
  closingState_ = 100;
  return true;
}

// --- update and drawing ----------------------------------------------------------------------

bool TKestMapImage::Update() {
  // The base update always runs first, and its result is what state 100 and the normal path
  // return.
  const bool done = TKestControl::Update();
  // A close request is completed one update later: closing_ is set and the state becomes 101,
  // after which every Update returns true.
  if (closingState_ == 100) {
    closing_ = true;
    closingState_ = 101;
    return done;
  }
  if (closingState_ == 101) return true;
  if (!BoolProp(PR_ANIPAUSED)) {
    // Without an owner the frames advance by 0 ms.
    const int32_t ms = Owner() ? Owner()->FrameTime() : 0;
    if (normal_.Frames.Animate(ms)) Invalidate();
    // The hover animation redraws only the hovered region's area, and only while the control is
    // really visible.
    if (hover_ >= 0 && hoverLayer_.Frames.Animate(ms) && IsReallyVisible()) InvalidateRegion(hover_);
  }
  return done;
}

const TRegion& TKestMapImage::HoveredRegion(int32_t w, int32_t h) {
  const TRect clip{0, 0, w, h};
  // The region is built again only when the hovered index or the frame size differs from the
  // cached one; with nothing hovered it is empty.
  if (regionIndex_ != hover_ || regionClip_ != clip) {
    region_ = hover_ >= 0 ? regions_[size_t(hover_)].Build(clip) : TRegion{};
    regionIndex_ = hover_;
    regionClip_ = clip;
  }
  return region_;
}

const TCustomDIBX* TKestMapImage::WorkingMask(TLayer& layer, int32_t i, bool inside) {
  TKestImageData* f = layer.Frames.Frame(i);
  // Only an 8-bit frame mask is used; a mask of any other depth counts as none.
  TDIBX* loaded = f->Mask && f->Mask->BitCount() == 8 ? f->Mask.get() : nullptr;
  // Nothing hovered: the normal frame shows through its own mask.
  if (!inside && hover_ < 0) return loaded;
  const int32_t w = f->Picture->Width(), h = f->Picture->Height();
  std::shared_ptr<TDIBX>& m = layer.Masks[size_t(i)];
  // The cached mask is reused when it was built for the current hover index at the frame's current
  // size.
  if (m && layer.Built[size_t(i)] == hover_ && m->Width() == w && m->Height() == h) return m.get();
  // It is reallocated only when missing or of a different size or depth; otherwise its pixels are
  // overwritten in place.
  if (!m || m->Width() != w || m->Height() != h || m->BitCount() != 8) m = std::make_shared<TDIBX>(w, h, 8);
  TDIBSurface& img = m->Image();
  auto loadedRow = [&](int32_t y) -> const uint8_t* {
    // A loaded row is used only when it exists and the loaded mask is at least as wide as the
    // frame; otherwise 255 fills the row.
    return loaded && y < loaded->Height() && w <= loaded->Width() ? loaded->Image().Row(y) : nullptr;
  };
  // Outside the region: the frame's mask (normal frames) or nothing (hover frames).
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = img.Row(y);
    if (inside) std::memset(row, 0, size_t(w));
    else if (const uint8_t* src = loadedRow(y)) std::memcpy(row, src, size_t(w));
    else std::memset(row, 255, size_t(w));
  }
  // Inside it: nothing (normal frames) or the frame's mask (hover frames).
  HoveredRegion(w, h).ForSpans([&](int32_t y, int32_t x0, int32_t x1) {
    // Spans are frame-relative, with x1 excluded, so x1 - x0 bytes are written from x0.
    uint8_t* row = img.Row(y) + x0;
    if (!inside) std::memset(row, 0, size_t(x1 - x0));
    else if (const uint8_t* src = loadedRow(y)) std::memcpy(row, src + x0, size_t(x1 - x0));
    else std::memset(row, 255, size_t(x1 - x0));
  });
  // Recording the hover index lets the next draw of this frame reuse the mask until the hover
  // changes.
  layer.Built[size_t(i)] = hover_;
  return m.get();
}

void TKestMapImage::DrawLayer(TCustomDIBX& s, TLayer& layer, bool inside) {
  const int32_t i = layer.Frames.Index();
  TKestImageData* f = layer.Frames.Frame(i);
  // A frame without a picture, or with an empty one, draws nothing and builds no mask.
  if (!f || !f->Picture || f->Picture->IsEmpty()) return;
  const TCustomDIBX* mask = WorkingMask(layer, i, inside);
  // The brightness-adjusted picture is held by this shared pointer for the whole draw.
  const std::shared_ptr<TDIBX> pic = f->PictureAt(brightness_);
  // Alpha is capped at 511 before drawing.
  DrawPictureAt(s, DrawX(), DrawY(), pic->BoundsRect(), *pic, mask, std::min(alpha_, 511), false, false);
}

void TKestMapImage::Draw() {
  // Nothing is painted without a target surface or with alpha below 1, but the base Draw still
  // runs.
  if (TCustomDIBX* s = GetTargetSurface(); s && alpha_ >= 1) {
    DrawLayer(*s, normal_, false);
    // The normal layer has the hovered region cut out of its mask, so the hover layer fills that
    // hole.
    if (hover_ >= 0) DrawLayer(*s, hoverLayer_, true);
  }
  TKestControl::Draw();
}

void TKestMapImage::RestoreSurfaces() {
  for (TLayer* l : {&normal_, &hoverLayer_}) {
    // After a surface loss the frames are refreshed and every working mask is dropped and marked
    // unbuilt, so each is made again on its next draw.
    l->Frames.Refresh();
    l->Masks.assign(size_t(l->Frames.Count()), nullptr);
    l->Built.assign(size_t(l->Frames.Count()), kNotBuilt);
  }
  TKestControl::RestoreSurfaces();
}

// --- stream ----------------------------------------------------------------------------------

void TKestMapImage::SaveToStream(TStream& s) const {
  // The order of writes is the order LoadFromStream reads them in.
  TKestControl::SaveToStream(s);
  WriteString(s, source_);
  WriteString(s, hoverSource_);
  WriteString(s, mapSource_);
  WriteInt(s, alpha_);
  WriteInt(s, brightness_);
  WriteString(s, onMapIn_);
  WriteString(s, onMapOut_);
  WriteBool(s, autoScrap_);
  WriteBool(s, rclickScrap_);
  WriteString(s, onIdle_);
  WriteBool(s, paused_);
  WriteString(s, onSelect_);
  WriteInt(s, closingState_);
}

void TKestMapImage::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  // The control part gave the size; the sources give it again from their pictures.
  SetSource(ReadString(s));
  // SetSource, SetHoverSource and SetMapSource reload only when the name differs from the current
  // one.
  SetHoverSource(ReadString(s));
  SetMapSource(ReadString(s));
  alpha_ = ReadInt(s);
  brightness_ = ReadInt(s);
  onMapIn_ = ReadString(s);
  onMapOut_ = ReadString(s);
  autoScrap_ = ReadBool(s);
  rclickScrap_ = ReadBool(s);
  // These three fields exist only in streams above version 103; older ones keep the current
  // values.
  if (version > 103) {
    onIdle_ = ReadString(s);
    paused_ = ReadBool(s);
    onSelect_ = ReadString(s);
  }
  // Only streams above version 114 carry the closing state; a saved 100 leaves closing_ false
  // until Update sets it.
  if (version > 114) closingState_ = ReadInt(s);
  // A map saved closed goes at its next update without raising anything more.
  closing_ = closingState_ == 101;
  Invalidate();
}

// The factory builds a TKestMapImage for each object of this kind.
void RegisterMapImageKind() {
  RegisterKind(LT_MAPIMG,
               [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestMapImage>(o); });
}

}  // namespace kest
