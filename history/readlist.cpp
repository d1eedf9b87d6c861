/*
 * Records which pages of text were read on each scenario page and which read is pending. NoteShown
 * makes a shown page pending; MarkRead, called for the same window, appends it to its scenario
 * page's item (created if needed) and clears it. Items are found through a map keyed by the
 * case-folded name. Loading reads the whole record into locals before the list is cleared and
 * refilled.
 */
#include "history/readlist.h"

#include <memory>

#include "history/histdata.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

void TKestRead::Append(int32_t commandIndex, int32_t pageIndex) {
  commands_.push_back(commandIndex);
  pages_.push_back(pageIndex);
  // The lists keep duplicates while the set ignores them; the key packs the command index above
  // the page index, so (3, 1) becomes 0x0000000300000001.
  pairs_.insert(Key(commandIndex, pageIndex));
}

void TKestReadList::NoteShown(const std::string& window, const std::string& page, int32_t pageIndex,
                              int32_t commandIndex) {
  // Overwrites any earlier pending read, which then is never marked.
  PendingWindow = window;
  PendingPage = page;
  PendingPageIndex = pageIndex;
  PendingCommand = commandIndex;
}

void TKestReadList::MarkRead(const std::string& window) {
  // Nothing pending or another window's read: nothing is marked.
  if (PendingPage.empty() || PendingWindow != window) return;
  TKestRead* r = FindRead(PendingPage);
  if (!r) r = AddRead(PendingPage);
  else if (r->Holds(PendingCommand, PendingPageIndex)) return;  // the pending read stays
  r->Append(PendingCommand, PendingPageIndex);
  // Clearing the page ends the pending read, so a second MarkRead does nothing.
  PendingPage.clear();
}

bool TKestReadList::IsRead(const std::string& page, int32_t commandIndex, int32_t pageIndex) const {
  const TKestRead* r = FindRead(page);
  return r && r->Holds(commandIndex, pageIndex);
}

TKestRead* TKestReadList::FindRead(std::string_view page) const {
  // The fold is made in a member buffer, so even const look-ups write it and must not run at once
  // on one list.
  folded_.assign(page);
  FoldCaseInPlace(folded_);
  auto it = index_.find(folded_);
  return it == index_.end() ? nullptr : it->second;
}

TKestRead* TKestReadList::AddRead(std::string name) {
  // The item keeps the name as given; only the map key is folded, and a later name of the same
  // fold replaces the earlier one in the map.
  TKestRead* r = Add(std::make_unique<TKestRead>(name));
  FoldCaseInPlace(name);
  index_[std::move(name)] = r;
  return r;
}

void TKestReadList::ClearRead() {
  Clear();
  index_.clear();
  // Only the page name is cleared; with it empty, nothing counts as pending.
  PendingPage.clear();
}

void TKestReadList::SaveRead(TStream& s) const {
  WriteInt(s, Count());
  for (int i = 0; i < Count(); ++i) {
    const TKestRead& r = *Item(i);
    WriteString(s, r.Name());
    WriteInt(s, r.Count());
    for (int32_t k = 0; k < r.Count(); ++k) WriteInt(s, r.CommandIndex(k));
    for (int32_t k = 0; k < r.Count(); ++k) WriteInt(s, r.PageIndex(k));
  }
  WriteString(s, PendingPage);
  WriteInt(s, PendingCommand);
  WriteInt(s, PendingPageIndex);
  WriteString(s, PendingWindow);
}

void TKestReadList::LoadRead(TStream& s, int32_t version) {
  if (version < 100) {
    ClearRead();
    return;
  }
  // Read whole before anything changes.
  struct Item {
    std::string name;
    std::vector<int32_t> commands, pages;
  };
  std::vector<Item> items;
  const int32_t n = ReadBoundedCount(s, 8);
  // A count above kMaxPages is treated as damage even if the stream could hold it.
  if (n > kMaxPages) throw EReadError();
  items.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    Item it;
    it.name = ReadString(s);
    const int32_t pairs = ReadBoundedCount(s, 8);
    it.commands.resize(size_t(pairs));
    it.pages.resize(size_t(pairs));
    for (int32_t& c : it.commands) c = ReadInt(s);
    for (int32_t& p : it.pages) p = ReadInt(s);
    items.push_back(std::move(it));
  }
  std::string page = ReadString(s);
  const int32_t command = ReadInt(s);
  const int32_t pageIndex = ReadInt(s);
  std::string window = ReadString(s);

  // Only here, after the whole record has been read, does the list change.
  ClearRead();
  for (Item& it : items) {
    TKestRead* r = AddRead(std::move(it.name));
    // Pairs are appended as stored, duplicates included.
    for (size_t k = 0; k < it.commands.size(); ++k) r->Append(it.commands[k], it.pages[k]);
  }
  PendingPage = std::move(page);
  PendingCommand = command;
  PendingPageIndex = pageIndex;
  PendingWindow = std::move(window);
}

}  // namespace kest
