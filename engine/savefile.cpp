/*
 * Writes and reads the fixed leading records of save entries: the game save header (version,
 * title, resume page and index), the nine-byte status tag carrying a three-digit version, and the
 * entry names that carry a slot number. The full header read checks the version range before
 * reading any other field, so a layout outside that range is never parsed. The title-only read
 * takes any version.
 */
#include "engine/savefile.h"

#include <cstdio>

#include "common/types.h"
#include "vfs/records.h"

namespace kest {

namespace {
constexpr std::string_view kGameSavePrefix = "GAMESAVEDATA";
constexpr std::string_view kStatusTagText = "Status";
}  // namespace

void WriteSaveHeader(TStream& s, const TSaveHeader& h) {
  WriteInt(s, h.version);
  WriteString(s, h.title);
  WriteString(s, h.resumePage);
  WriteInt(s, h.resumeIndex);
}

TSaveHeader ReadSaveTitle(TStream& s) {
  TSaveHeader h;
  h.version = ReadInt(s);
  h.title = ReadString(s);
  return h;
}

TSaveHeader ReadSaveHeader(TStream& s) {
  TSaveHeader h;
  h.version = ReadInt(s);
  if (h.version < kGameSaveOldest) throw EKest(kMsgSaveTooOld);
  // A newer layout read as ours would be misread field by field.
  if (h.version > kGameSaveVersion) throw EKestBadData(kMsgSaveUnusable);
  h.title = ReadString(s);
  h.resumePage = ReadString(s);
  h.resumeIndex = ReadInt(s);
  return h;
}

void WriteStatusTag(TStream& s, int32_t version) {
  char tag[10];
  // The version is clamped to 0..999 so it always fits three digits, and %.3d pads with zeros: 7
  // gives "Status007". That is nine characters plus the terminator in ten bytes, and only the nine
  // are written.
  std::snprintf(tag, sizeof tag, "Status%.3d", version < 0 ? 0 : version > 999 ? 999 : version);
  s.WriteBuffer(tag, 9);
}

int32_t ReadStatusTag(TStream& s) {
  const int64_t start = s.Position();
  char tag[9] = {};
  if (s.Read(tag, 9) != 9 || std::string_view(tag, 6) != kStatusTagText) {
    // Rewinding lets a record that has no tag be read again from its first byte, as version 0.
    s.SetPosition(start);
    return 0;
  }
  int32_t version = 0;
  for (int i = 6; i < 9; ++i) {
    if (tag[i] < '0' || tag[i] > '9') return 0;
    version = version * 10 + (tag[i] - '0');
  }
  return version;
}

std::string GameSaveEntryName(int32_t slot) { return std::string(kGameSavePrefix) + std::to_string(slot); }

std::optional<int32_t> ParseGameSaveEntryName(std::string_view name) {
  if (name.substr(0, kGameSavePrefix.size()) != kGameSavePrefix) return std::nullopt;
  const std::string_view rest = name.substr(kGameSavePrefix.size());
  // At most nine digits keeps the value below 1000000000, within int32_t, so the loop below cannot
  // overflow.
  if (rest.empty() || rest.size() > 9) return std::nullopt;
  int32_t slot = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    slot = slot * 10 + (c - '0');
  }
  return slot;
}

}  // namespace kest
