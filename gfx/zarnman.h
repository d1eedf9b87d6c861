// The image cache: page objects, motion tracks and preview items that show the same picture
// share one decoded copy. An item is named by its file name and options, lists the owners
// that use it, and is freed when the last owner lets it go. A missing picture gives an
// invisible 8 x 8 placeholder, never an error.
//
// Frame pictures and masks are held by shared pointers: whoever draws a picture after its
// item may have gone (a trail copied from an object, a snapshot) keeps the picture alive
// by holding the pointer, so a freed picture is never drawn.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/hash.h"
#include "gfx/dibx.h"
#include "gfx/geometry.h"

namespace kest {

class TStream;
class TVrFileManager;
struct TZarnFrame;

// The cache name of a file with its options: the file name, then "?m" (make a mask from the
// key) and then "?t" (trim to the visible pixels).
std::string DecorateImageName(std::string_view file, bool trim, bool mask);
// Splits a cache name back into the file name and its options. The suffixes are taken
// from the end, "?t" first and then "?m", so "a.zar?m?t" gives a.zar with both options.
void SplitImageOptions(std::string_view name, std::string& file, bool& trim, bool& mask);

// One frame of a cached picture.
struct TZarnItemFrame {
  std::shared_ptr<TDIBX> Picture;     // the frame's picture at the screen's surface layout
  std::shared_ptr<TDIBX> Mask;        // 8-bit opacity (0 transparent, 255 opaque), or none
  TColorRef TransparentColor = CLR_NONE;  // the key of the frame as a colour, -1 none
  int32_t DisplayTime = 1;            // milliseconds, at least 1
  TPoint FrameOffset;                 // top-left of the trimmed picture in the whole frame
  std::vector<TRect> DrawAreas;       // where the picture has visible pixels; empty: anywhere
  std::vector<TRect> ExtraAreas;      // carried along
};

class TZarnItem : public THashCollectionItem {
 public:
  using THashCollectionItem::THashCollectionItem;

  int32_t Width = 0, Height = 0;  // the first frame's size before trimming
  int32_t TotalTime = 0;          // the sum of the display times (ms)
  std::vector<std::unique_ptr<TZarnItemFrame>> Frames;

  int32_t FrameCount() const { return int32_t(Frames.size()); }
  // The frame at an index, or nullptr outside.
  TZarnItemFrame* Frame(int32_t i) const {
    return i >= 0 && i < FrameCount() ? Frames[size_t(i)].get() : nullptr;
  }
  const std::vector<const void*>& Owners() const { return owners_; }
  bool HasOwner(const void* owner) const;

 private:
  friend class TZarnCollection;
  std::vector<const void*> owners_;  // each listed once
};

// Where the cache reads its pictures: the virtual file manager, the test for a file that
// may ask for a disc (the project installs it; without it the file manager's own test is
// used and no disc is asked for), and the title's identification code of Zarn images.
struct TZarnSource {
  TVrFileManager* Files = nullptr;
  std::function<bool(const std::string&)> ExistsOrAskDisc;
  std::function<int32_t()> IdentificationCode;
};

class TZarnCollection {
 public:
  TZarnCollection() = default;
  explicit TZarnCollection(TZarnSource source) : source_(std::move(source)) {}
  ~TZarnCollection();
  TZarnCollection(const TZarnCollection&) = delete;
  TZarnCollection& operator=(const TZarnCollection&) = delete;

  void SetSource(TZarnSource source) { source_ = std::move(source); }
  // The bit count new pictures are made at (the screen manager's surface layout; 32 when
  // there is none). A change takes effect for pictures made afterwards: ReloadAll (true)
  // remakes the existing ones.
  void SetSurfaceBitCount(int32_t bits);
  int32_t SurfaceBitCount() const { return bits_; }

  // The item of a file with its options, decoded on first use; the owner is added to its
  // owners. A damaged picture raises and leaves nothing in the cache.
  TZarnItem* Acquire(const void* owner, const std::string& file, bool trim, bool mask);
  // The first frame of a picture file, outside the cache, at out's layout (a rule picture of
  // a transition); false when the file is not there. A damaged picture raises.
  bool ReadFirstFrame(const std::string& file, TDIBX& out);
  // Takes the owner off the item; the last owner's release frees the item. An item this
  // cache does not hold (already freed) is ignored.
  void ReleaseItem(TZarnItem* item, const void* owner);

  int32_t Count() const { return items_.Count(); }
  TZarnItem* Item(int32_t i) const { return static_cast<TZarnItem*>(items_.Item(i)); }
  // The item of a cache name (as DecorateImageName makes it, compared without case).
  TZarnItem* Find(std::string_view name) const;
  static int32_t FrameCount(const TZarnItem* item) { return item ? item->FrameCount() : 0; }

  // The image mode (0 or 1): stored, saved with the status record and shown to scripts; a
  // change decodes every item again (Reload without remaking the pictures).
  uint8_t ImageMode() const { return mode_; }
  void SetMode(uint8_t mode);
  void SaveMode(TStream& s) const;
  // Reads the mode only from status records newer than version 100.
  void LoadMode(TStream& s, int32_t statusVersion);

  // Around display changes: every picture lets its device go, and every item is decoded
  // again (with recreate, into new pictures at the current surface layout).
  void FreeDevices();
  void ReloadAll(bool recreate);
  // Decodes one item again from its file. A file the file manager does not know, or one
  // that is damaged now, leaves the item as it is; so do frames beyond the item's own
  // frame count. Without recreate, keyed frames without a mask keep their pictures.
  void Reload(TZarnItem& item, bool recreate);

  // Discards the items of a file (with each combination of options) that no owner holds.
  void Drop(const std::string& file);

 private:
  void Decode(TZarnItem& item);
  // Reads the file into the frame list; false when the file is not there.
  bool LoadFrames(const std::string& file, bool mask, bool askDisc, std::vector<std::unique_ptr<TZarnFrame>>& out);
  void FillFrame(TZarnItemFrame& out, TZarnFrame& frame, bool trim, bool mask, bool fresh);
  // The item whose folded name is in key_.
  TZarnItem* FindKey() const;
  void Remove(TZarnItem* item);

  TZarnSource source_;
  THashCollection items_;  // in the order they were made
  // Folded name -> item: names are unique in the cache, so this answers what the name
  // buckets would, without walking a bucket that similar names share.
  std::unordered_map<std::string, TZarnItem*> byKey_;
  mutable std::string key_;  // the lookup's folded name, kept to spare an allocation
  std::unordered_set<const TZarnItem*> live_;
  int32_t bits_ = 32;
  uint8_t mode_ = 0;
};

}  // namespace kest
