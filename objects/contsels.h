// Preview-menu files: the picture items of a preview menu, made with an authoring tool,
// read from a title and written by our tools.
//
// The file (little-endian int32, strings as an int32 byte count and the CP932 bytes):
// the 12 letters "KestPrevMenu", three ASCII digits of the version (100 ... 106), the
// menu's width and height, the item count, then one record per item:
//   x, y, normal picture, capture-mask byte, name, hover picture, leave animation, click
//   animation, [disabled picture (v > 100)], [disabled hover picture, disabled leave
//   animation (v > 102)], hover overlay, leave overlay, click overlay, [disabled hover
//   overlay, disabled leave overlay (v > 101)], overlay x, overlay y, cursor, [selected
//   picture, selected hover picture, selected leave animation, selected hover overlay,
//   selected leave overlay, group (v > 103)], [selected click overlay (v > 104)],
//   [unselected click overlay (v > 105)].
// Fields an older version lacks are empty (or 0). File names are relative to the folder of
// the menu file; the reader keeps them as stored.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

class TStream;

inline constexpr std::string_view kPrevMenuSignature = "KestPrevMenu";
inline constexpr int32_t kPrevMenuMinVersion = 100;
inline constexpr int32_t kPrevMenuVersion = 106;
// Menus have a few dozen items; each item is a page object with up to seventeen preloaded
// pictures, so a count above this is damage.
inline constexpr int32_t kMaxPrevMenuItems = 1024;

// The picture, animation and overlay names of an item, by role (the order in which the
// menu preloads them, then the two it does not).
enum TPrevMenuRole : uint8_t {
  PM_NORMAL,
  PM_HOVER,
  PM_LEAVE,
  PM_CLICK,
  PM_DISABLED,
  PM_HOVEROVERLAY,
  PM_LEAVEOVERLAY,
  PM_CLICKOVERLAY,
  PM_DISHOVEROVERLAY,
  PM_DISLEAVEOVERLAY,
  PM_SELECTED,
  PM_SELCLICKOVERLAY,
  PM_UNSELCLICKOVERLAY,
  PM_SELHOVER,
  PM_SELLEAVE,
  PM_SELHOVEROVERLAY,
  PM_SELLEAVEOVERLAY,
  PM_DISHOVER,
  PM_DISLEAVE,
  PM_ROLECOUNT
};
// The roles the menu preloads: the first seventeen.
inline constexpr int32_t kPrevMenuPreloadRoles = PM_DISHOVER;
// The role's word in listings ("normal", "hover", "leave" ...).
const char* PrevMenuRoleName(int32_t role);
// The role of a listing word, or -1.
int32_t PrevMenuRoleOf(std::string_view word);

// One item record (TContSelButton).
struct TContSelButton {
  int32_t X = 0, Y = 0;
  std::string Name;
  bool CaptureMask = false;
  std::string Files[PM_ROLECOUNT];
  int32_t OverlayX = 0, OverlayY = 0;
  std::string Cursor;
  int32_t Group = 0;
};

// The whole file (TContSelList).
struct TContSelList {
  int32_t Version = kPrevMenuVersion;
  int32_t Width = 0, Height = 0;
  std::vector<TContSelButton> Buttons;
  // The file ended inside an item record: the items before it were kept.
  bool Damaged = false;

  // Reads a whole file. A wrong signature raises "KestPreviewMenu:このファイル形式には対応して
  // いません", a version outside 100 ... 106 (or not three digits) "KestPreviewMenu:このバー
  // ジョンのファイル形式には対応していません" (EKest, nothing kept). Counts are bounded by what
  // remains and by kMaxPrevMenuItems; a short file keeps its complete items and sets Damaged.
  void Load(const std::vector<uint8_t>& bytes);
  // Writes the file at Version (fields that version lacks are left out).
  void Save(TStream& s) const;
};

}  // namespace kest
