/*
 * Reads and writes preview-menu files. Load checks the signature and the three version digits,
 * then reads the header and one record per item through ReadRecord; Save writes the same layout
 * through WriteRecord. Both record functions use the same version tests, so a field appears in a
 * file exactly when its version test passes, and their step orders must stay identical. Role names
 * map to and from TPrevMenuRole through one shared table.
 */
#include "objects/contsels.h"

#include <algorithm>
#include <cstring>

#include "common/types.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// Indexed by TPrevMenuRole, so the entries must stay in enum order; PM_ROLECOUNT sizes the table.
const char* const kRoleNames[PM_ROLECOUNT] = {
    "normal",          "hover",          "leave",           "click",
    "disabled",        "hoveroverlay",   "leaveoverlay",    "clickoverlay",
    "dishoveroverlay", "disleaveoverlay", "selected",        "selclickoverlay",
    "unselclickoverlay", "selhover",     "selleave",        "selhoveroverlay",
    "selleaveoverlay", "dishover",       "disleave"};

const char kFormatMessage[] =
    "KestPreviewMenu:"
    "\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x8C\x60\x8E\xAE\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4"
    "\x82\xA2\x82\xDC\x82\xB9\x82\xF1";
const char kVersionMessage[] =
    "KestPreviewMenu:"
    "\x82\xB1\x82\xCC\x83\x6F\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x8C\x60\x8E\xAE"
    "\x82\xC9\x82\xCD\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1";

// The smallest record: x, y, seven string counts, the mask byte, overlay x, y.
constexpr int64_t kMinRecordBytes = 4 + 4 + 4 + 1 + 4 + 4 * 3 + 4 * 3 + 4 + 4 + 4;

// Which of the optional fields a version has.
bool HasDisabled(int32_t v) { return v > 100; }
bool HasDisabledOverlays(int32_t v) { return v > 101; }
bool HasDisabledHover(int32_t v) { return v > 102; }
bool HasSelected(int32_t v) { return v > 103; }
bool HasSelClick(int32_t v) { return v > 104; }
bool HasUnselClick(int32_t v) { return v > 105; }

void ReadRecord(TStream& s, int32_t v, TContSelButton& b) {
  b.X = ReadInt(s);
  b.Y = ReadInt(s);
  b.Files[PM_NORMAL] = ReadString(s);
  b.CaptureMask = ReadBool(s);
  b.Name = ReadString(s);
  b.Files[PM_HOVER] = ReadString(s);
  b.Files[PM_LEAVE] = ReadString(s);
  b.Files[PM_CLICK] = ReadString(s);
  if (HasDisabled(v)) b.Files[PM_DISABLED] = ReadString(s);
  // Although newer, the disabled hover fields (v > 102) come before the hover overlays and the
  // disabled overlays (v > 101), so the read order follows the record layout, not the version
  // numbers.
  if (HasDisabledHover(v)) {
    b.Files[PM_DISHOVER] = ReadString(s);
    b.Files[PM_DISLEAVE] = ReadString(s);
  }
  b.Files[PM_HOVEROVERLAY] = ReadString(s);
  b.Files[PM_LEAVEOVERLAY] = ReadString(s);
  b.Files[PM_CLICKOVERLAY] = ReadString(s);
  if (HasDisabledOverlays(v)) {
    b.Files[PM_DISHOVEROVERLAY] = ReadString(s);
    b.Files[PM_DISLEAVEOVERLAY] = ReadString(s);
  }
  b.OverlayX = ReadInt(s);
  b.OverlayY = ReadInt(s);
  b.Cursor = ReadString(s);
  if (HasSelected(v)) {
    // These five roles are stored in this order, which is not the enum's order.
    for (int32_t r : {PM_SELECTED, PM_SELHOVER, PM_SELLEAVE, PM_SELHOVEROVERLAY, PM_SELLEAVEOVERLAY})
      b.Files[r] = ReadString(s);
    b.Group = ReadInt(s);
  }
  if (HasSelClick(v)) b.Files[PM_SELCLICKOVERLAY] = ReadString(s);
  if (HasUnselClick(v)) b.Files[PM_UNSELCLICKOVERLAY] = ReadString(s);
}

void WriteRecord(TStream& s, int32_t v, const TContSelButton& b) {
  WriteInt(s, b.X);
  WriteInt(s, b.Y);
  WriteString(s, b.Files[PM_NORMAL]);
  WriteBool(s, b.CaptureMask);
  WriteString(s, b.Name);
  WriteString(s, b.Files[PM_HOVER]);
  WriteString(s, b.Files[PM_LEAVE]);
  WriteString(s, b.Files[PM_CLICK]);
  if (HasDisabled(v)) WriteString(s, b.Files[PM_DISABLED]);
  if (HasDisabledHover(v)) {
    WriteString(s, b.Files[PM_DISHOVER]);
    WriteString(s, b.Files[PM_DISLEAVE]);
  }
  WriteString(s, b.Files[PM_HOVEROVERLAY]);
  WriteString(s, b.Files[PM_LEAVEOVERLAY]);
  WriteString(s, b.Files[PM_CLICKOVERLAY]);
  if (HasDisabledOverlays(v)) {
    WriteString(s, b.Files[PM_DISHOVEROVERLAY]);
    WriteString(s, b.Files[PM_DISLEAVEOVERLAY]);
  }
  WriteInt(s, b.OverlayX);
  WriteInt(s, b.OverlayY);
  WriteString(s, b.Cursor);
  if (HasSelected(v)) {
    for (int32_t r : {PM_SELECTED, PM_SELHOVER, PM_SELLEAVE, PM_SELHOVEROVERLAY, PM_SELLEAVEOVERLAY})
      WriteString(s, b.Files[r]);
    WriteInt(s, b.Group);
  }
  if (HasSelClick(v)) WriteString(s, b.Files[PM_SELCLICKOVERLAY]);
  if (HasUnselClick(v)) WriteString(s, b.Files[PM_UNSELCLICKOVERLAY]);
}

}  // namespace

// Out-of-range roles give an empty string, never null.
const char* PrevMenuRoleName(int32_t role) { return role >= 0 && role < PM_ROLECOUNT ? kRoleNames[role] : ""; }

// The comparison is exact and case-sensitive, so a word such as "Normal" gives -1.
int32_t PrevMenuRoleOf(std::string_view word) {
  for (int32_t r = 0; r < PM_ROLECOUNT; ++r)
    if (word == kRoleNames[r]) return r;
  return -1;
}

// Everything is reset before the checks, so a refused file leaves an empty list with Damaged
// false.
void TContSelList::Load(const std::vector<uint8_t>& bytes) {
  Buttons.clear();
  Damaged = false;
  Width = Height = 0;
  const size_t sig = kPrevMenuSignature.size();
  if (bytes.size() < sig || std::memcmp(bytes.data(), kPrevMenuSignature.data(), sig) != 0)
    throw EKest(kFormatMessage);
  // Three decimal digits; anything else reads as 0, which is refused.
  int32_t version = 0;
  // With fewer than three bytes after the signature, version stays 0. "10x" also reads as 0, and
  // "099" reads as 99; the range check below refuses all three.
  if (bytes.size() >= sig + 3) {
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t c = bytes[sig + i];
      if (c < '0' || c > '9') {
        version = 0;
        break;
      }
      version = version * 10 + (c - '0');
    }
  }
  if (version < kPrevMenuMinVersion || version > kPrevMenuVersion) throw EKest(kVersionMessage);
  Version = version;
  // The records are read from a copy of the bytes that follow the version digits.
  TMemoryStream s(std::vector<uint8_t>(bytes.begin() + int64_t(sig + 3), bytes.end()));
  try {
    Width = ReadInt(s);
    Height = ReadInt(s);
    const int32_t count = ReadInt(s);
    // A count beyond the cap is damage; a count beyond the data reads the records there are.
    if (count < 0 || count > kMaxPrevMenuItems) {
      // Width and Height stay as read, and no items are kept.
      Damaged = true;
      return;
    }
    const int32_t n = count;
    // Every record takes at least kMinRecordBytes.
    Buttons.reserve(size_t(std::min<int64_t>(n, s.Remaining() / kMinRecordBytes)));
    // kMinRecordBytes is 53, so a count of 1024 with 100 bytes left reserves room for only 1
    // record. The loop still tries all 1024 and stops at the first short read.
    for (int32_t i = 0; i < n; ++i) {
      TContSelButton b;
      ReadRecord(s, version, b);
      Buttons.push_back(std::move(b));
    }
  } catch (const EKest&) {
    // A record cut short never reaches push_back, so only complete items remain.
    Damaged = true;
  }
}

void TContSelList::Save(TStream& s) const {
  // An out-of-range Version is written as the nearest supported one (120 becomes 106, for
  // example), and the fields follow that version.
  const int32_t v = std::clamp(Version, kPrevMenuMinVersion, kPrevMenuVersion);
  s.WriteBuffer(kPrevMenuSignature.data(), int64_t(kPrevMenuSignature.size()));
  const std::string digits = std::to_string(v);
  // The clamp keeps v within 100 ... 106, so to_string always yields exactly three digits.
  s.WriteBuffer(digits.data(), 3);
  WriteInt(s, Width);
  WriteInt(s, Height);
  WriteInt(s, int32_t(Buttons.size()));
  for (const TContSelButton& b : Buttons) WriteRecord(s, v, b);
}

}  // namespace kest
