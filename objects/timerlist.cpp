/*
 * Keeps queued events in posting order in one vector. Post appends a record at level 0, meaning
 * waiting; a nonzero level is the nesting level running it. Lookups scan from the front, so the
 * oldest match wins, and the Remove methods drop records by level or by sender. Saving and loading
 * write each record's handler, sender name, id, level and arguments, resolving senders through a
 * TSenderDirectory.
 */
#include "objects/timerlist.h"

#include <algorithm>

#include "vfs/streams.h"

namespace kest {

void TTimerList::Post(const TSenderRef& sender, const std::string& handler, const TArrayString& args, uint8_t id) {
  items_.push_back(TTimerData{handler, sender, id, 0, args});
}

int32_t TTimerList::FindQueued(const TSenderRef& sender, uint8_t id) const {
  // Matches by SameObject: by serial, or by name when both serials are 0.
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].id == id && items_[i].sender.SameObject(sender)) return int32_t(i);
  return -1;
}

int32_t TTimerList::FindWaiting(const TSenderRef& sender, uint8_t id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].level == 0 && items_[i].id == id && items_[i].sender.SameObject(sender)) return int32_t(i);
  return -1;
}

// The pointer is into the vector; Post or any removal can invalidate it.
TTimerData* TTimerList::FirstWaiting() {
  for (auto& d : items_)
    if (d.level == 0) return &d;
  return nullptr;
}

void TTimerList::RemoveLevel(int32_t level) { RemoveLevels(level, level); }

void TTimerList::RemoveLevels(int32_t lo, int32_t hi) {
  std::erase_if(items_, [&](const TTimerData& d) { return d.level >= lo && d.level <= hi; });
}

void TTimerList::RemoveStarted() {
  std::erase_if(items_, [](const TTimerData& d) { return d.level != 0; });
}

void TTimerList::RemoveWaitingOf(const TSenderRef& sender) {
  std::erase_if(items_, [&](const TTimerData& d) { return d.level == 0 && d.sender.SameObject(sender); });
}

void TTimerList::RemoveWaitingOfSerial(uint32_t serial) {
  // Serial 0 marks references to no live object, which would otherwise all match.
  if (serial == 0) return;
  std::erase_if(items_, [&](const TTimerData& d) { return d.level == 0 && d.sender.serial == serial; });
}

void TTimerList::SaveToStream(TStream& s, TSenderDirectory* dir) const {
  WriteInt(s, Count());
  for (const auto& d : items_) {
    WriteString(s, d.handler);
    // A dead sender, no sender, or no directory is written as an empty name.
    WriteString(s, d.sender && dir ? dir->NameOf(d.sender) : std::string());
    WriteByte(s, d.id);
    WriteInt(s, d.level);
    WriteArrayString(s, d.args);
  }
}

void TTimerList::LoadFromStream(TStream& s, int32_t version, TSenderDirectory* dir) {
  items_.clear();
  // A negative count, or one needing more records of 14 bytes than the stream has left, throws
  // before any record is read: 100 bytes left allow at most 7.
  int32_t n = ReadInt(s);
  // Each record takes at least 14 bytes.
  if (n < 0 || n > (s.Size() - s.Position()) / 14) throw EReadError();
  for (int32_t i = 0; i < n; ++i) {
    TTimerData d;
    d.handler = ReadString(s);
    std::string name = ReadString(s);
    // An empty name or no directory leaves the sender as none.
    if (!name.empty() && dir) d.sender = dir->Find(name);
    d.id = ReadByte(s);
    // Before version 114 the level was one byte; any nonzero byte loads as level 1.
    d.level = version > 113 ? ReadInt(s) : (ReadByte(s) ? 1 : 0);
    d.args = ReadArrayString(s);
    items_.push_back(std::move(d));
  }
}

}  // namespace kest
