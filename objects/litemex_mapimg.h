// Map images (kind 18): a picture divided into named regions read from a map file. The
// region under the pointer, or the one chosen with the arrow keys, shows the hover picture
// inside it and the normal picture everywhere else; a click, Enter or Space selects it
// (@SelStr, @SelIndex and the select event), and with auto scrap the map then closes.
// Esc (with right-click scrap) and a right click close it without a choice.
//
// The frames come from the shared image cache with their masks, which the map image never
// writes into: it draws each frame through a working mask of its own, the frame's mask with
// the hovered region cut out (normal frames) or cut to it (hover frames), made again only
// when the hovered region changes.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objects/litemex_images.h"
#include "objects/mapfiles.h"

namespace kest {

class TKestMapImage : public TKestControl {
 public:
  explicit TKestMapImage(TKestBaseList* owner);
  int32_t Kind() const override { return LT_MAPIMG; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  void SetSource(const std::string& name);
  void SetHoverSource(const std::string& name);
  // A different name: the hover ends (without a map-out event) and the regions of the file
  // are read, when the file is there.
  void SetMapSource(const std::string& name);
  const std::vector<TMapRegion>& Regions() const { return regions_; }

  // The hovered region, -1 none.
  int32_t HoverIndex() const { return hover_; }
  // Hovers region i (-1: none): map-out for the region left, map-in for the one entered.
  void SetHover(int32_t i);
  // The first region, in file order, holding the point (relative to the top-left corner);
  // -1 when none does.
  int32_t RegionAt(int32_t x, int32_t y) const;
  // Reports the hovered region to the script (the selection variables and the select
  // event); with auto scrap the map closes.
  void Select();
  // 0 open, 100 closing asked for, 101 closed (gone at the next update).
  int32_t ClosingState() const { return closingState_; }

  bool IsClosing() const override { return closing_; }
  bool CancelByRightClick() override;
  void Registered() override;

  void MouseMove() override;
  void MouseOut(TKestControl* next) override;
  void MouseLeftDown() override;
  void KeyRepeat() override;

  bool Update() override;
  void Draw() override;
  void RestoreSurfaces() override;

  void SaveToStream(TStream& s) const override;
  void LoadFromStream(TStream& s, int32_t version) override;

 private:
  // The working masks of one frame list.
  struct TLayer {
    TKestImageList Frames;
    std::vector<std::shared_ptr<TDIBX>> Masks;
    std::vector<int32_t> Built;  // the hover index each mask was made for; kNotBuilt
  };
  static constexpr int32_t kNotBuilt = INT32_MIN;

  void LoadLayer(TLayer& layer, const std::string& name);
  // The mask frame i of the layer is drawn through (nullptr: the frame has none).
  const TCustomDIBX* WorkingMask(TLayer& layer, int32_t i, bool inside);
  void DrawLayer(TCustomDIBX& s, TLayer& layer, bool inside);
  // The screen area of region i (its bounds at the draw position).
  void InvalidateRegion(int32_t i);
  // The pixels of the hovered region within a frame of that size.
  const TRegion& HoveredRegion(int32_t w, int32_t h);
  void SetSelection(const std::string& name, int32_t index);

  TLayer normal_, hoverLayer_;
  std::string source_, hoverSource_, mapSource_;
  int32_t alpha_ = 0;
  int32_t brightness_ = 0;
  bool autoScrap_ = false, rclickScrap_ = false, paused_ = false;
  std::string onMapIn_, onMapOut_, onSelect_;
  std::vector<TMapRegion> regions_;
  std::vector<TRect> bounds_;  // of each region
  int32_t hover_ = -1;
  int32_t closingState_ = 0;
  bool closing_ = false;
  // The hovered region's pixels, for the index and frame size they were made for.
  TRegion region_;
  int32_t regionIndex_ = -1;
  TRect regionClip_;
};

// Registers the map image with the kind factory (kind 18).
void RegisterMapImageKind();

}  // namespace kest
