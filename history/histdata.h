// The lists a message history is made of: the entry list of a history kept page by page
// (one reference per window page), the items of a history page (the text of one or more
// window pages, packed to the history's page height) and the list of history pages. An
// entry or item refers to a text command of a scenario page and a glyph range of it; the
// text itself is typeset again whenever it is shown.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kest {

class TStream;

// One entry of the entry list: a window page (page index of the command's text laid out at
// the window's size). The name is empty when it equals the name in effect before it.
struct THistoryOldData {
  std::string Name;
  int32_t CommandIndex = 0;
  int32_t PageIndex = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const THistoryOldData&) const = default;
};

class THistoryOldDataList {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  const THistoryOldData& operator[](int32_t i) const { return items_[size_t(i)]; }
  // The name in effect at entry i: the nearest name at or before it that is not empty.
  const std::string& EffectiveName(int32_t i) const;
  // Appends an entry; its name is stored only when the list is empty or the name differs
  // (without case) from the name in effect at the last entry.
  void Append(const std::string& name, int32_t commandIndex, int32_t pageIndex, int32_t width, int32_t height);
  // Appends an entry as stored (loading).
  void AppendStored(THistoryOldData d);
  // Removes the oldest entry; when it carries a name and the next entry's is empty, the
  // next entry takes it, so that every later entry keeps its name in effect.
  void RemoveFirst();
  void Clear();

 private:
  std::deque<THistoryOldData> items_;
  std::string lastName_;  // the name in effect at the last entry
};

// One item of a history page, or of a window's message data: a glyph range of a text
// command, its height on the history page, and the values its expressions had.
struct THistItem {
  std::string Name;  // empty when it equals the name in effect at the item before
  int32_t CommandIndex = 0;
  int32_t First = 0;
  int32_t Last = 0;
  int32_t Height = 0;
  std::string ValueText;
  bool operator==(const THistItem&) const = default;
};

// The items of one history page, and their total height.
class TKestHistData {
 public:
  int32_t Count() const { return int32_t(items_.size()); }
  const THistItem& Item(int32_t i) const { return items_[size_t(i)]; }
  // Appends an item: its name is stored only for the first item and when it differs
  // (without case) from the name in effect at the item before. The height adds to the total.
  void AppendItem(const std::string& name, int32_t commandIndex, const std::string& valueText, int32_t height,
                  int32_t last, int32_t first);
  // The name in effect at item i: the nearest stored name at or before it.
  const std::string& ItemName(int32_t i) const;
  void ClearItems();
  // The sum of the items' heights (kept wide: heights read from a save may be anything).
  int64_t Total() const { return total_; }
  int32_t TotalHeight() const;

  // The item block: int32 count; per item the stored name, int32 command index, first,
  // last, height, the value text; then int32 total height. Value texts are read only when
  // `valueTexts` is set (saves above 123). The total is recomputed from the items; counts
  // are checked against what remains before anything is allocated.
  // Without value texts: the form of saves before 124.
  void Save(TStream& s, bool valueTexts = true) const;
  void Load(TStream& s, bool valueTexts);

 private:
  std::vector<THistItem> items_;
  int64_t total_ = 0;
};

// The history pages of a history, oldest first, with the sum of their totals.
class TKestHistDataList {
 public:
  int32_t Count() const { return int32_t(pages_.size()); }
  bool Empty() const { return pages_.empty(); }
  const TKestHistData& Page(int32_t i) const { return pages_[size_t(i)]; }
  const TKestHistData& Last() const { return pages_.back(); }
  // Appends an item to the last page, or to a new page at the end.
  void AppendItem(bool newPage, const std::string& name, int32_t commandIndex, const std::string& valueText,
                  int32_t height, int32_t last, int32_t first);
  void RemoveFirst();
  void Clear();
  int64_t Total() const { return total_; }
  // TotalHeight in pixels, within the range of an int32.
  int32_t TotalHeight() const;
  // Appends a page as loaded.
  void AppendPage(TKestHistData page);

  // The items covering pixels a ... a + n - 1 of the pages stacked one under another,
  // appended to `dest` (emptied first) with the names in effect; answers the offset of the
  // first item's top from a (0 or below). Pages without items are passed over.
  int32_t ExtractRange(int32_t a, int32_t n, TKestHistData& dest) const;

 private:
  std::deque<TKestHistData> pages_;
  int64_t total_ = 0;
};

// Within the range of an int32.
int32_t ClampToInt32(int64_t v);

// The value text of a page: the lines of its value list ("expression=value"), each ended by
// CR LF as the old player's string lists wrote them; and back.
std::string JoinValueLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitValueLines(const std::string& text);

// Reads a count stored as int32: a negative count reads as 0 (nothing follows); a count
// whose records (at least `minBytesEach` each) cannot fit in what remains raises EReadError
// before anything is allocated.
int32_t ReadBoundedCount(TStream& s, int64_t minBytesEach);

}  // namespace kest
