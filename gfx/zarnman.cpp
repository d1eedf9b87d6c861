/*
 * Keeps one decoded copy of each picture per file-and-options name. Acquire folds the decorated
 * name into key_ and looks it up in byKey_. On a miss it builds a new item through Decode,
 * LoadFrames and FillFrame, then adds it to items_, byKey_ and live_. ReleaseItem takes an owner
 * off an item, and Remove drops the item from all three containers once no owner is left. Reload
 * and ReloadAll refill existing frames without changing their count or times, and Drop discards
 * unowned items.
 */
#include "gfx/zarnman.h"

#include <algorithm>
#include <cstring>

#include "common/sjis.h"
#include "gfx/zarns.h"
#include "vfs/records.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {

namespace {

constexpr std::string_view kMaskSuffix = "?m";
constexpr std::string_view kTrimSuffix = "?t";
// Side in pixels of the square picture Decode makes when the file cannot be loaded.
constexpr int32_t kPlaceholderSide = 8;

// False when the tail is longer than s, so substr never starts before the beginning.
bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A frame's picture into a picture of the surface layout: 24 and 32 bits into 32 pixel by
// pixel with the fourth byte 0, every other combination through the colours.
void CopyPicture(const TDIBSurface& from, TDIBX& to) {
  // Resized only when the size differs; the target keeps its own bit count, so the layout chosen
  // when it was made survives.
  if (to.Width() != from.Width() || to.Height() != from.Height()) to.SetSize(from.Width(), from.Height(), to.BitCount());
  const int32_t fb = from.BitCount();
  // Only a 32-bit target with a 24- or 32-bit source takes this path. A 3-byte source pixel lands
  // in 4 destination bytes, and a 32-bit source's fourth byte is replaced by 0.
  if (to.BitCount() == 32 && (fb == 24 || fb == 32)) {
    TDIBSurface& img = to.Image();
    const int32_t w = from.Width();
    for (int32_t y = 0; y < from.Height(); ++y) {
      const uint8_t* s = from.Row(y);
      uint8_t* d = img.Row(y);
      if (fb == 32) {
        for (int32_t x = 0; x < w; ++x, s += 4, d += 4) {
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
        }
      } else {
        for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
          d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0;
        }
      }
    }
    return;
  }
  // Any other pairing, such as a 15-, 16- or 24-bit target or a palette source, goes through
  // FromImage.
  to.FromImage(from);
}

// The frame's mask into an 8-bit picture; a frame without one is wholly opaque.
void CopyMask(const TDIBSurface& from, TDIBX& to) {
  // The target is remade whenever its size or bit count differs, so it always ends up 8 bits at
  // the frame's size.
  if (to.Width() != from.Width() || to.Height() != from.Height() || to.BitCount() != 8)
    to.SetSize(from.Width(), from.Height(), 8);
  TDIBSurface& img = to.Image();
  const TDIBSurface* m = from.Mask();
  for (int32_t y = 0; y < from.Height(); ++y) {
    // Both sides hold one byte per pixel, so each row moves exactly Width bytes.
    if (m)
      std::memcpy(img.Row(y), m->Row(y), size_t(from.Width()));
    else
      std::memset(img.Row(y), 255, size_t(from.Width()));
  }
}

}  // namespace

std::string DecorateImageName(std::string_view file, bool trim, bool mask) {
  std::string name(file);
  if (mask) name += kMaskSuffix;
  if (trim) name += kTrimSuffix;
  return name;
}

void SplitImageOptions(std::string_view name, std::string& file, bool& trim, bool& mask) {
  // Trim is tested first because it is the last suffix appended. For example, "a.zar?t?m" gives
  // trim false, mask true and file "a.zar?t".
  trim = EndsWith(name, kTrimSuffix);
  if (trim) name.remove_suffix(kTrimSuffix.size());
  mask = EndsWith(name, kMaskSuffix);
  if (mask) name.remove_suffix(kMaskSuffix.size());
  file.assign(name);
}

// A linear search, since each item lists only its own owners.
bool TZarnItem::HasOwner(const void* owner) const {
  return std::find(owners_.begin(), owners_.end(), owner) != owners_.end();
}

TZarnCollection::~TZarnCollection() = default;

void TZarnCollection::SetSurfaceBitCount(int32_t bits) {
  // Any other value is ignored and the previous bit count stays.
  if (bits == 15 || bits == 16 || bits == 24 || bits == 32) bits_ = bits;
}

// Callers fill key_ with the folded name before calling this.
TZarnItem* TZarnCollection::FindKey() const {
  auto it = byKey_.find(key_);
  return it == byKey_.end() ? nullptr : it->second;
}

TZarnItem* TZarnCollection::Find(std::string_view name) const {
  key_.assign(name);
  // Folding makes names that differ only in case find the same item.
  FoldCaseInPlace(key_);
  return FindKey();
}

TZarnItem* TZarnCollection::Acquire(const void* owner, const std::string& file, bool trim, bool mask) {
  // The key is built the way DecorateImageName builds a name and is then folded, so it matches the
  // byKey_ entry made from the same file in any case.
  key_.assign(file);
  if (mask) key_ += kMaskSuffix;
  if (trim) key_ += kTrimSuffix;
  FoldCaseInPlace(key_);
  TZarnItem* item = FindKey();
  if (!item) {
    // A copy is kept for the map entry because key_ is the shared lookup buffer.
    std::string folded = key_;
    // Decoded before it is added: a picture that fails leaves no item behind.
    auto fresh = std::make_unique<TZarnItem>(DecorateImageName(file, trim, mask));
    Decode(*fresh);
    // items_, byKey_ and live_ must stay in step; Remove undoes exactly these three registrations.
    item = items_.AddItem(std::move(fresh));
    byKey_.emplace(std::move(folded), item);
    live_.insert(item);
  }
  // Owners are listed once, so an owner that acquires twice leaves with a single release.
  if (!item->HasOwner(owner)) item->owners_.push_back(owner);
  return item;
}

void TZarnCollection::Remove(TZarnItem* item) {
  live_.erase(item);
  // The name is folded again to find the byKey_ entry; Delete comes last, after the name has been
  // read.
  key_.assign(item->Name());
  FoldCaseInPlace(key_);
  byKey_.erase(key_);
  items_.Delete(item->Index());
}

void TZarnCollection::ReleaseItem(TZarnItem* item, const void* owner) {
  // live_ is checked before the item is dereferenced, so a pointer to an item already removed is
  // never touched.
  if (!item || !live_.count(item)) return;
  auto& o = item->owners_;
  o.erase(std::remove(o.begin(), o.end(), owner), o.end());
  // The item goes at once when its last owner leaves; there is no delayed release.
  if (o.empty()) Remove(item);
}

bool TZarnCollection::LoadFrames(const std::string& file, bool mask, bool askDisc,
                                 std::vector<std::unique_ptr<TZarnFrame>>& out) {
  out.clear();
  // A missing file manager or an empty name is treated like a missing file.
  if (!source_.Files || file.empty()) return false;
  // The disc-asking test is used only when askDisc is set and a test is installed; otherwise the
  // file manager's own Exists decides.
  const bool exists = askDisc && source_.ExistsOrAskDisc ? source_.ExistsOrAskDisc(file) : source_.Files->Exists(file);
  if (!exists) return false;
  TMemoryStream m;
  source_.Files->ReadFile(m, file);
  // The identification code is 0 when the source supplies none.
  TZarnFrameList list(source_.IdentificationCode ? source_.IdentificationCode() : 0);
  // Every frame, the layers dropped, no conversion: the pictures keep their own layouts
  // until they are copied into the surface layout.
  list.LoadPicture(m);
  // With key -1, only frames that carry their own transparent pixel and have no mask get a mask
  // built from that pixel.
  if (mask) list.BuildMasks(-1);
  out = std::move(list.Frames);
  return true;
}

bool TZarnCollection::ReadFirstFrame(const std::string& file, TDIBX& out) {
  std::vector<std::unique_ptr<TZarnFrame>> frames;
  // Masks are not built here; the result is also false for a file with no frames or an empty first
  // picture.
  if (!LoadFrames(file, false, true, frames) || frames.empty() || frames[0]->Image.IsEmpty()) return false;
  CopyPicture(frames[0]->Image, out);
  return true;
}

// When fresh is false, the existing Picture and Mask are refilled in place, so whoever holds those
// shared pointers sees the new pixels.
void TZarnCollection::FillFrame(TZarnItemFrame& out, TZarnFrame& f, bool trim, bool mask, bool fresh) {
  out.FrameOffset = TPoint{};
  if (trim) {
    // Trim crops f.Image and returns the kept box in the uncropped frame's coordinates; its
    // top-left becomes the offset.
    const TRect box = f.Trim();
    out.FrameOffset = TPoint{box.Left, box.Top};
  }
  // A new picture starts at 1 x 1 at bits_, and CopyPicture resizes it to the frame.
  if (fresh || !out.Picture) out.Picture = std::make_shared<TDIBX>(1, 1, bits_);
  CopyPicture(f.Image, *out.Picture);
  // The key colour is mapped to a pixel value in the picture's own layout; the item frame below
  // keeps it as a colour.
  out.Picture->TransparentColor = f.TransparentColor == CLR_NONE ? -1 : int32_t(out.Picture->MapColor(f.TransparentColor));
  out.DrawAreas = f.DrawAreas;
  out.ExtraAreas = f.ExtraAreas;
  if (f.Image.HasMask() || mask) {
    // A frame asked for a mask that has neither a mask nor a key gets a wholly opaque one:
    // an empty mask would hide a picture that has no transparent pixel at all.
    if (fresh || !out.Mask) out.Mask = std::make_shared<TDIBX>(1, 1, 8);
    CopyMask(f.Image, *out.Mask);
  }
  out.TransparentColor = f.TransparentColor;
}

void TZarnCollection::Decode(TZarnItem& item) {
  item.Frames.clear();
  // The item is reset first, so a file that yields no frames leaves it empty with zero size.
  item.Width = item.Height = item.TotalTime = 0;
  std::string file;
  bool trim = false, mask = false;
  SplitImageOptions(item.Name(), file, trim, mask);
  std::vector<std::unique_ptr<TZarnFrame>> frames;
  if (!LoadFrames(file, mask, true, frames)) {
    // The placeholder: 8 x 8 of colour 0 keyed with 0, so nothing shows.
    auto out = std::make_unique<TZarnItemFrame>();
    out->Picture = std::make_shared<TDIBX>(kPlaceholderSide, kPlaceholderSide, bits_);
    out->Picture->Clear(0);
    out->Picture->TransparentColor = 0;
    out->TransparentColor = 0;
    if (mask) {
      out->Mask = std::make_shared<TDIBX>(kPlaceholderSide, kPlaceholderSide, 8);
      out->Mask->Clear(0);
    }
    item.Width = item.Height = kPlaceholderSide;
    // The placeholder uses the default display time of a new frame.
    item.TotalTime = out->DisplayTime;
    item.Frames.push_back(std::move(out));
    return;
  }
  if (frames.empty()) return;
  // The size is read before FillFrame trims, so it is the untrimmed size of the first frame.
  item.Width = frames[0]->Image.Width();
  item.Height = frames[0]->Image.Height();
  int64_t total = 0;
  for (auto& f : frames) {
    auto out = std::make_unique<TZarnItemFrame>();
    FillFrame(*out, *f, trim, mask, true);
    // A stored 0 (or a damaged negative time) counts as 1 ms.
    out->DisplayTime = f->Duration > 0 ? f->Duration : 1;
    // The total is clamped so the int32 cannot overflow. For example, 2,000,000,000 ms and
    // 500,000,000 ms add up to 2,147,483,647.
    total = std::min<int64_t>(total + out->DisplayTime, INT32_MAX);
    item.Frames.push_back(std::move(out));
  }
  item.TotalTime = int32_t(total);
}

void TZarnCollection::Reload(TZarnItem& item, bool recreate) {
  std::string file;
  bool trim = false, mask = false;
  SplitImageOptions(item.Name(), file, trim, mask);
  std::vector<std::unique_ptr<TZarnFrame>> frames;
  try {
    // askDisc is false, so a reload never prompts for a disc.
    if (!LoadFrames(file, mask, false, frames)) return;
  } catch (const EKest&) {
    return;  // the picture decoded before; a damaged file now keeps what the item shows
  }
  // The frame count and the display times stay; a file that has gained frames since adds
  // none.
  const size_t n = std::min(frames.size(), item.Frames.size());
  for (size_t i = 0; i < n; ++i) {
    TZarnFrame& f = *frames[i];
    if (!recreate && f.TransparentColor != CLR_NONE && !f.Image.HasMask()) continue;
    // With recreate, new pictures at the current bits_ replace the old ones, and holders of the
    // old pointers keep the old pixels. Without it, the pictures are refilled in place.
    FillFrame(*item.Frames[i], f, trim, mask, recreate);
  }
}

void TZarnCollection::SetMode(uint8_t mode) {
  if (mode == mode_) return;
  mode_ = mode;
  ReloadAll(false);
}

void TZarnCollection::SaveMode(TStream& s) const { WriteByte(s, mode_); }

void TZarnCollection::LoadMode(TStream& s, int32_t statusVersion) {
  if (statusVersion > 100) mode_ = ReadByte(s);
}

void TZarnCollection::FreeDevices() {
  // Only pictures release their devices; masks are left alone.
  for (int32_t i = 0; i < Count(); ++i)
    for (auto& f : Item(i)->Frames)
      if (f->Picture) f->Picture->FreeDevice();
}

void TZarnCollection::ReloadAll(bool recreate) {
  // Reload neither adds nor removes items, so Count stays fixed during the loop.
  for (int32_t i = 0; i < Count(); ++i) Reload(*Item(i), recreate);
}

void TZarnCollection::Drop(const std::string& file) {
  // All four option combinations of the file are tried.
  for (bool mask : {false, true})
    for (bool trim : {false, true}) {
      TZarnItem* item = Find(DecorateImageName(file, trim, mask));
      // An item that still has owners stays in the cache.
      if (item && item->owners_.empty()) Remove(item);
    }
}

}  // namespace kest
