/*
 * Lays out a message window's pages from its message data: the history items when there are any,
 * else the recorded entries. Each one is resolved through the cache to a typesetter holding a text
 * command's glyphs, then copied into the window's typesetter, expanded and laid out. A single
 * item, or a single entry for a whole text, becomes ordinary pages; otherwise each one's rows are
 * moved onto one tall page at a running vertical position. The cache keeps the last used pages and
 * typesetters at the front and trims from the back. Loading reads everything into locals before
 * the data is replaced.
 */
#include "history/mesdata.h"

#include <algorithm>

#include "common/sjis.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {
// Positions of stacked text stay within this many pixels of the window's top, whatever
// heights and offsets a save holds; text so far away is never seen.
constexpr int32_t kMaxStackY = 1 << 24;
// Sums of heights, offsets and line spacing are taken in 64 bits and clamped to plus or minus
// 2^24, so they never overflow int32; a sum of 2^31 becomes 16777216.
int32_t StackY(int64_t y) { return int32_t(std::clamp<int64_t>(y, -kMaxStackY, kMaxStackY)); }
}  // namespace

// --- the cache -----------------------------------------------------------------------------

std::vector<std::string> TMesDataCacheList::PageNames() const {
  std::vector<std::string> names;
  // In the order held, so the first name is the page used last.
  for (const TPageEntry& p : pages_) names.push_back(p.name);
  return names;
}

TTpWord* TMesDataCacheList::TypesetterFor(const std::string& page, int32_t commandIndex) {
  // Without an environment or a page source nothing is cached and no typesetter is given.
  THistoryPageSource* source = env_ ? env_->Pages : nullptr;
  if (!source) return nullptr;
  // Names are matched with SameText, so the matching rule is that function's.
  auto hit = std::find_if(pages_.begin(), pages_.end(), [&](const TPageEntry& p) { return SameText(p.name, page); });
  if (hit != pages_.end()) {
    // The rotation brings the hit to the front and keeps the others in order: [A, B, C] with hit C
    // becomes [C, A, B], so the back always holds the page used longest ago.
    std::rotate(pages_.begin(), hit, hit + 1);
  } else {
    TPageEntry e;
    e.name = page;
    try {
      // When loading throws, the new entry is discarded, so the next call for this page tries to
      // load it again.
      e.page = source->LoadPage(page);
    } catch (const EKest& ex) {
      // A page that can no longer be read shows nothing; the window goes on.
      env_->Report(page + ": " + ex.what());
      return nullptr;
    }
    // Trimming destroys the dropped page and all its typesetters, so a pointer returned earlier is
    // valid only while its page stays among the kPages held.
    pages_.insert(pages_.begin(), std::move(e));
    while (int32_t(pages_.size()) > kPages) pages_.pop_back();
  }
  // The front is now the page asked for, whether it was found or just loaded.
  TPageEntry& entry = pages_.front();
  auto word = std::find_if(entry.words.begin(), entry.words.end(),
                           [&](const TWord& w) { return w.index == commandIndex; });
  if (word != entry.words.end()) {
    std::rotate(entry.words.begin(), word, word + 1);
    return entry.words.front().word.get();
  }
  // A page entry may hold no page text; then, as for an index that gives no glyphs, there is no
  // typesetter.
  const std::string* glyphs = entry.page ? entry.page->TextGlyphs(commandIndex) : nullptr;
  if (!glyphs) return nullptr;
  TWord w;
  w.index = commandIndex;
  w.word = std::make_unique<TTpWord>();
  try {
    // On failure nothing is cached for this index, so a later call loads the glyphs again.
    w.word->LoadGlyphs(reinterpret_cast<const uint8_t*>(glyphs->data()), glyphs->size());
  } catch (const EKest& ex) {
    env_->Report(page + ": " + ex.what());
    return nullptr;
  }
  // New typesetters go to the front; beyond kWords the one used longest ago is destroyed.
  entry.words.insert(entry.words.begin(), std::move(w));
  while (int32_t(entry.words.size()) > kWords) entry.words.pop_back();
  return entry.words.front().word.get();
}

// --- the message data ----------------------------------------------------------------------

void TKestNewMesData::AppendEntry(const std::string& name, int32_t commandIndex, int32_t width, int32_t height,
                                  int32_t pageIndex) {
  // The fields are in the struct's order (page index before width and height), not in the order of
  // the parameters.
  entries_.push_back(TMesDataEntry{name, commandIndex, pageIndex, width, height});
}

void TKestNewMesData::SetScenarioText(const std::string& page, int32_t commandIndex) {
  // The window then holds exactly one item, which ProducePages lays out as ordinary pages when the
  // item block's total is 0.
  items_.ClearItems();
  items_.AppendItem(page, commandIndex, std::string(), 0, -1, 0);
}

bool TKestNewMesData::Exists(const std::string& name) const {
  // False without an environment or a page source, which stops both layout paths.
  return env_ && env_->Pages && env_->Pages->Exists(name);
}

void TKestNewMesData::ProducePages(TTpWord& t, std::vector<std::unique_ptr<TWdPage>>& pages, bool history,
                                   bool stacking, int32_t offset) {
  // Entries are used only when there are no items.
  if (items_.Count() == 0) {
    ProduceFromEntries(t, pages, stacking);
    return;
  }
  // Both item paths append to the window's typesetter, so it must start empty.
  t.ClearGlyphs();
  if (items_.Count() == 1 && items_.Total() == 0) {
    // Text a text command placed: paged as it comes.
    const THistItem& it = items_.Item(0);
    const std::string& name = items_.ItemName(0);
    // A missing page or an unreadable text leaves `pages` as it was.
    if (!Exists(name)) return;
    TTpWord* w = cache_.TypesetterFor(name, it.CommandIndex);
    if (!w) return;
    t.CopyGlyphs(*w, it.First, it.Last);
    // The item's value text is split into lines for the variable expansion that follows.
    t.ValueList = SplitValueLines(it.ValueText);
    // The copied range is all the typesetter holds.
    t.ExpandVars(0, -1, history);
    t.Layout(0, -1, pages);
    return;
  }
  // History items: one tall page, every item's rows under the ones before.
  pages.push_back(std::make_unique<TWdPage>());
  TWdPage& tall = *pages.back();
  // Starting at `offset` (0 or below) moves the whole stack up; the start is clamped like every
  // later position.
  int32_t y = StackY(offset);
  for (int32_t i = 0; i < items_.Count(); ++i) {
    const THistItem& it = items_.Item(i);
    const std::string& name = items_.ItemName(i);
    // A missing page stops the stack while an unreadable text only skips its item, so what was
    // placed before a missing page stays.
    if (!Exists(name)) break;  // what was placed stays
    TTpWord* w = cache_.TypesetterFor(name, it.CommandIndex);
    if (!w) continue;
    // The glyphs of earlier items stay in the typesetter; counting them first lets expansion and
    // layout cover only the glyphs this item appends.
    const int32_t g = t.GlyphCount();
    t.CopyGlyphs(*w, it.First, it.Last);
    t.ValueList = SplitValueLines(it.ValueText);
    t.ExpandVars(g, -1, history);
    std::vector<std::unique_ptr<TWdPage>> laid;
    // Only the first page laid out is moved; the rest are dropped with `laid`. The next item
    // starts one line spacing below the bottom MoveRows gives: bottom 60, spacing 8, so the next y
    // is 68.
    t.Layout(g, -1, laid);
    // An empty text moves no row and leaves the position as it was.
    if (!laid.empty() && !laid.front()->Rows.empty())
      y = StackY(int64_t(TTpWord::MoveRows(*laid.front(), tall, y)) + t.S.LineSpacing);
  }
}

void TKestNewMesData::ProduceFromEntries(TTpWord& t, std::vector<std::unique_ptr<TWdPage>>& pages,
                                         bool stacking) {
  t.ClearGlyphs();
  // Each entry sets the typesetter's size; the destructor puts the window's width and height back
  // on every return.
  struct Restore {
    TTpWord& t;
    int32_t width, height;
    ~Restore() {
      t.S.Width = width;
      t.S.Height = height;
    }
  } restore{t, t.S.Width, t.S.Height};
  // One entry with a page index below 0 is its whole text, paged as ordinary pages at the entry's
  // recorded size.
  if (entries_.size() == 1 && entries_[0].PageIndex < 0) {
    const TMesDataEntry& e = entries_[0];
    if (!Exists(e.Name)) return;
    TTpWord* w = cache_.TypesetterFor(e.Name, e.CommandIndex);
    if (!w) return;
    t.CopyGlyphs(*w, 0, -1);
    t.S.Width = e.Width;
    t.S.Height = e.Height;
    // Entries never expand the history-only expressions.
    t.ExpandVars(0, -1, false);
    t.Layout(0, -1, pages);
    return;
  }
  pages.push_back(std::make_unique<TWdPage>());
  TWdPage& tall = *pages.back();
  // Entries start at the tall page's top; no offset applies to them.
  int32_t y = 0;
  for (const TMesDataEntry& e : entries_) {
    if (!Exists(e.Name)) break;
    TTpWord* w = cache_.TypesetterFor(e.Name, e.CommandIndex);
    // As with items, a missing page stops and an unreadable text skips.
    if (!w) continue;
    const int32_t g = t.GlyphCount();
    t.CopyGlyphs(*w, 0, -1);
    t.S.Width = e.Width;
    t.S.Height = e.Height;
    t.ExpandVars(g, -1, false);
    std::vector<std::unique_ptr<TWdPage>> laid;
    t.Layout(g, -1, laid);
    // A page index from a save may lie beyond the text as it is now: nothing is moved.
    const bool moved = e.PageIndex >= 0 && size_t(e.PageIndex) < laid.size() && !laid[size_t(e.PageIndex)]->Rows.empty();
    // With nothing moved, the bottom is the current position.
    const int32_t bottom = moved ? TTpWord::MoveRows(*laid[size_t(e.PageIndex)], tall, y) : y;
    // Without stacking the position always advances by the recorded height, even when nothing was
    // moved (y 0, height 120, next 120); with stacking it advances only after rows were moved, to
    // their bottom plus the line spacing.
    if (!stacking)
      y = StackY(int64_t(y) + e.Height);
    else if (moved)
      y = StackY(int64_t(bottom) + t.S.LineSpacing);
  }
}

void TKestNewMesData::SaveMesData(TStream& s) const {
  // Written column by column: the count, then every name, every command index, every page index,
  // then the size pairs; LoadMesData reads the same order.
  WriteInt(s, int32_t(entries_.size()));
  for (const auto& e : entries_) WriteString(s, e.Name);
  for (const auto& e : entries_) WriteInt(s, e.CommandIndex);
  for (const auto& e : entries_) WriteInt(s, e.PageIndex);
  for (const auto& e : entries_) {
    WriteInt(s, e.Width);
    WriteInt(s, e.Height);
  }
  items_.Save(s);
}

void TKestNewMesData::LoadMesData(TStream& s, int32_t version) {
  const int32_t n = ReadBoundedCount(s, 20);
  // Entries are read into a local vector, so a read that throws leaves entries_ and items_
  // untouched.
  std::vector<TMesDataEntry> entries(static_cast<size_t>(n));
  for (auto& e : entries) e.Name = ReadString(s);
  for (auto& e : entries) e.CommandIndex = ReadInt(s);
  for (auto& e : entries) e.PageIndex = ReadInt(s);
  for (auto& e : entries) {
    e.Width = ReadInt(s);
    e.Height = ReadInt(s);
  }
  TKestHistData items;
  // Records of version 112 or older hold no item block and leave the items empty; the flag passed
  // to Load is whether the version is above 123.
  if (version > 112) items.Load(s, version > 123);
  // The members are replaced only after every read has succeeded.
  entries_ = std::move(entries);
  items_ = std::move(items);
}

}  // namespace kest
