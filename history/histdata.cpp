/*
 * Keeps the three lists of a message history: a deque of window-page entries, the items of one
 * history page with their summed height, and a deque of such pages with the sum of their totals. A
 * name is stored only where it changes, so every lookup walks back to the nearest non-empty name,
 * and removing the front entry hands its name on. Totals are kept in 64 bits, updated on each
 * append and removal, and clamped to int32 only when reported or saved. ExtractRange stacks the
 * pages vertically and copies out the items covering a band of pixels.
 */
#include "history/histdata.h"

#include <algorithm>
#include <limits>

#include "common/sjis.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {
// Returned by the name lookups when no stored name is found; being static, the returned reference
// stays valid.
const std::string kEmpty;
}  // namespace

// A sum of 3,000,000,000, for instance, reads as 2147483647.
int32_t ClampToInt32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ReadBoundedCount(TStream& s, int64_t minBytesEach) {
  const int32_t n = ReadInt(s);
  if (n <= 0) return 0;
  // The product is taken in 64 bits, so it cannot overflow; 1,000,000 records of 20 bytes each are
  // refused when only 1 MiB remains, before the caller reserves anything.
  if (int64_t(n) * minBytesEach > s.Size() - s.Position()) throw EReadError();
  return n;
}

std::string JoinValueLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

// A line ends at CR, LF or CR LF, the pair counting once: "a\r\n\rb" gives "a", "", "b". A last
// piece without an end is kept, and a trailing end adds no empty line, so this undoes
// JoinValueLines for lines holding no CR or LF.
std::vector<std::string> SplitValueLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// --- the entry list ------------------------------------------------------------------------

const std::string& THistoryOldDataList::EffectiveName(int32_t i) const {
  // An index past the end falls back to the last entry; a negative index or an empty list yields
  // the empty name.
  if (i >= Count()) i = Count() - 1;
  for (; i >= 0; --i)
    if (!items_[size_t(i)].Name.empty()) return items_[size_t(i)].Name;
  return kEmpty;
}

void THistoryOldDataList::Append(const std::string& name, int32_t commandIndex, int32_t pageIndex, int32_t width,
                                 int32_t height) {
  THistoryOldData d;
  // Compares against the cached name in effect instead of walking back, so appending takes
  // constant time.
  if (items_.empty() || !SameText(name, lastName_)) d.Name = name;
  d.CommandIndex = commandIndex;
  d.PageIndex = pageIndex;
  d.Width = width;
  d.Height = height;
  AppendStored(std::move(d));
}

void THistoryOldDataList::AppendStored(THistoryOldData d) {
  // Only a stored name changes the name in effect; an empty one carries the previous name on.
  if (!d.Name.empty()) lastName_ = d.Name;
  items_.push_back(std::move(d));
}

void THistoryOldDataList::RemoveFirst() {
  if (items_.empty()) return;
  // Done before the pop so the name is not lost. lastName_ stays right because the last entry is
  // untouched, unless the list becomes empty.
  if (items_.size() > 1 && !items_[0].Name.empty() && items_[1].Name.empty()) items_[1].Name = items_[0].Name;
  items_.pop_front();
  if (items_.empty()) lastName_.clear();
}

void THistoryOldDataList::Clear() {
  items_.clear();
  lastName_.clear();
}

// --- the items of a history page -----------------------------------------------------------

void TKestHistData::AppendItem(const std::string& name, int32_t commandIndex, const std::string& valueText,
                               int32_t height, int32_t last, int32_t first) {
  THistItem it;
  // ItemName walks back past empty names, so this compares with the name in effect and not with
  // the last stored field.
  if (items_.empty() || !SameText(name, ItemName(Count() - 1))) it.Name = name;
  it.CommandIndex = commandIndex;
  it.First = first;
  it.Last = last;
  it.Height = height;
  it.ValueText = valueText;
  items_.push_back(std::move(it));
  total_ += height;
}

const std::string& TKestHistData::ItemName(int32_t i) const {
  if (i >= Count()) i = Count() - 1;
  for (; i >= 0; --i)
    if (!items_[size_t(i)].Name.empty()) return items_[size_t(i)].Name;
  return kEmpty;
}

void TKestHistData::ClearItems() {
  items_.clear();
  total_ = 0;
}

int32_t TKestHistData::TotalHeight() const { return ClampToInt32(total_); }

void TKestHistData::Save(TStream& s, bool valueTexts) const {
  WriteInt(s, Count());
  for (const THistItem& it : items_) {
    WriteString(s, it.Name);
    WriteInt(s, it.CommandIndex);
    WriteInt(s, it.First);
    WriteInt(s, it.Last);
    WriteInt(s, it.Height);
    if (valueTexts) WriteString(s, it.ValueText);
  }
  WriteInt(s, TotalHeight());
}

void TKestHistData::Load(TStream& s, bool valueTexts) {
  std::vector<THistItem> items;
  // Each item is counted as at least 20 bytes, or 24 with value texts, so a count larger than the
  // rest of the stream can hold raises before the reserve.
  const int32_t n = ReadBoundedCount(s, valueTexts ? 24 : 20);
  items.reserve(size_t(n));
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) {
    THistItem it;
    it.Name = ReadString(s);
    it.CommandIndex = ReadInt(s);
    it.First = ReadInt(s);
    it.Last = ReadInt(s);
    it.Height = ReadInt(s);
    if (valueTexts) it.ValueText = ReadString(s);
    total += it.Height;
    items.push_back(std::move(it));
  }
  (void)ReadInt(s);  // the stored total: the items' sum is what counts
  // The items are read into a local vector and moved in only at the end, so a read that raises
  // leaves the previous items and total untouched.
  items_ = std::move(items);
  total_ = total;
}

// --- the history pages ---------------------------------------------------------------------

void TKestHistDataList::AppendItem(bool newPage, const std::string& name, int32_t commandIndex,
                                   const std::string& valueText, int32_t height, int32_t last, int32_t first) {
  if (newPage || pages_.empty()) pages_.emplace_back();
  pages_.back().AppendItem(name, commandIndex, valueText, height, last, first);
  // The list's total grows with each item and so stays equal to the sum of its pages' totals;
  // RemoveFirst subtracts the front page's total.
  total_ += height;
}

void TKestHistDataList::AppendPage(TKestHistData page) {
  total_ += page.Total();
  pages_.push_back(std::move(page));
}

void TKestHistDataList::RemoveFirst() {
  if (pages_.empty()) return;
  total_ -= pages_.front().Total();
  pages_.pop_front();
}

void TKestHistDataList::Clear() {
  pages_.clear();
  total_ = 0;
}

int32_t TKestHistDataList::TotalHeight() const { return ClampToInt32(total_); }

int32_t TKestHistDataList::ExtractRange(int32_t a, int32_t n, TKestHistData& dest) const {
  dest.ClearItems();
  const int32_t pages = Count();
  // The first page whose bottom lies below a.
  int64_t s = 0;
  int32_t p0 = -1;
  for (int32_t p = 0; p < pages; ++p) {
    const TKestHistData& pg = pages_[size_t(p)];
    if (pg.Count() > 0 && s + pg.Total() > a) {
      p0 = p;
      break;
    }
    s += pg.Total();
  }
  if (p0 < 0) return 0;
  // Its first item whose bottom lies below a (the last item when none does).
  const TKestHistData& first = pages_[size_t(p0)];
  int32_t i0 = first.Count() - 1;
  int64_t top = s, acc = s;
  for (int32_t i = 0; i < first.Count(); ++i) {
    acc += first.Item(i).Height;
    if (acc > a) {
      i0 = i;
      break;
    }
    top = acc;
  }
  // With pages of heights [10,20] and [15,15], a=25 and n=20: p0 is 0, the item of height 20 (top
  // 10) is i0, and the offset is 10-25 = -15.
  const int32_t offset = ClampToInt32(top - a);
  // The last page: the page before the first one that starts at or below a + n.
  const int64_t end = int64_t(a) + n;
  int64_t t = s + first.Total();
  // In the same example t reaches only 60 after the second page and never becomes 45 or more at a
  // page start, so p1 stays the last page. There the first item's bottom, 30+15 = 45, reaches end,
  // so i1 is 0.
  int32_t p1 = pages - 1;
  int64_t before = s;  // the sum of the totals before p1, found on the way
  for (int32_t d = p0 + 1; d < pages; ++d) {
    if (t >= end) {
      p1 = d - 1;
      break;
    }
    before = t;
    t += pages_[size_t(d)].Total();
  }
  // Its first item whose bottom reaches a + n (the last item when none does).
  const TKestHistData& lastPage = pages_[size_t(p1)];
  int32_t i1 = lastPage.Count() - 1;
  acc = before;
  for (int32_t i = 0; i < lastPage.Count(); ++i) {
    acc += lastPage.Item(i).Height;
    if (acc >= end) {
      i1 = i;
      break;
    }
  }
  for (int32_t p = p0; p <= p1; ++p) {
    const TKestHistData& pg = pages_[size_t(p)];
    const int32_t from = p == p0 ? i0 : 0;
    const int32_t to = p == p1 ? i1 : pg.Count() - 1;
    for (int32_t i = from; i <= to; ++i) {
      const THistItem& it = pg.Item(i);
      // Passing ItemName gives the first copied item its effective name even when its stored name
      // is empty; dest's AppendItem drops it again where it repeats.
      dest.AppendItem(pg.ItemName(i), it.CommandIndex, it.ValueText, it.Height, it.Last, it.First);
    }
  }
  return offset;
}

}  // namespace kest
