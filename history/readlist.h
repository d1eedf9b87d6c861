// The read-state list: for every scenario page, the pages of text (text command index, page
// index within that command's text) that a message window has shown completely. It lives
// in the status record, so it outlasts every game; skipping stops at text not yet read.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/hash.h"
#include "common/sjis.h"

namespace kest {

class TStream;

// The pages read of one scenario page, in the order they were marked. A set of the pairs
// beside the ordered lists answers look-ups at once however many pages were read.
class TKestRead : public THashCollectionItem {
 public:
  explicit TKestRead(std::string name) : THashCollectionItem(std::move(name)) {}
  int32_t Count() const { return int32_t(commands_.size()); }
  int32_t CommandIndex(int32_t i) const { return commands_[size_t(i)]; }
  int32_t PageIndex(int32_t i) const { return pages_[size_t(i)]; }
  bool Holds(int32_t commandIndex, int32_t pageIndex) const { return pairs_.count(Key(commandIndex, pageIndex)) != 0; }
  // Appends the pair (also when it is held already: stored lists are kept as they are).
  void Append(int32_t commandIndex, int32_t pageIndex);

 private:
  static uint64_t Key(int32_t c, int32_t p) { return uint64_t(uint32_t(c)) << 32 | uint32_t(p); }
  std::vector<int32_t> commands_, pages_;
  std::unordered_set<uint64_t> pairs_;
};

class TKestReadList : protected THashCollectionOf<TKestRead> {
 public:
  using THashCollectionOf<TKestRead>::Count;
  using THashCollectionOf<TKestRead>::Item;

  // The page shown last, read once its reveal completes. Nothing pending: an empty page
  // name; the indexes start at 0.
  std::string PendingPage;
  int32_t PendingCommand = 0;
  int32_t PendingPageIndex = 0;
  std::string PendingWindow;

  // A window shows a page of recorded scenario text: it becomes the pending read.
  void NoteShown(const std::string& window, const std::string& page, int32_t pageIndex, int32_t commandIndex);
  // The window's page has been revealed completely: the pending read is marked, unless it
  // belongs to another window (names compared exactly) or is marked already.
  void MarkRead(const std::string& window);
  bool IsRead(const std::string& page, int32_t commandIndex, int32_t pageIndex) const;
  void ClearRead();
  // The item of a scenario page (names without case), or nullptr.
  TKestRead* FindRead(std::string_view page) const;

  // int32 item count; per item its name, int32 pair count n, n command indexes, n page
  // indexes; then the pending read: page name, int32 command index, int32 page index,
  // window name.
  void SaveRead(TStream& s) const;
  // Titles have a few thousand pages at most; a record of more is damage (a page name of
  // 8 bytes takes some 250 in memory).
  static constexpr int32_t kMaxPages = 65536;
  // Records older than version 100 hold no list: the list is emptied and nothing is read.
  // Counts are checked against what remains and kMaxPages; a damaged record raises and
  // leaves the list as it was.
  void LoadRead(TStream& s, int32_t version);

 private:
  TKestRead* AddRead(std::string name);
  // The item a name finds, as a walk of its bucket would (the one added last), by the
  // name's folded form; the fold of a name looked up is made in a buffer kept for it.
  std::unordered_map<std::string, TKestRead*> index_;
  mutable std::string folded_;
};

}  // namespace kest
