// The message data of a message window: the references its pages are produced from. For
// scenario text it holds the one text command the window shows; for history, the entries
// or the items of the range asked for. The text is typeset again from the scenario pages,
// which a small cache keeps at hand.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/histdata.h"
#include "history/histories.h"
#include "text/tpwords.h"

namespace kest {

class TStream;

// The scenario pages a window typesets from (at most 4, the last used first) and, per
// page, the typesetters holding its text commands' glyphs (at most 16, the last used
// first).
class TMesDataCacheList {
 public:
  static constexpr int32_t kPages = 4;
  static constexpr int32_t kWords = 16;

  explicit TMesDataCacheList(const THistoryEnv* env) : env_(env) {}
  // A typesetter holding the glyphs of that text command, or nullptr: the page cannot be
  // read, the index lies outside it, or the command there is not a text command.
  TTpWord* TypesetterFor(const std::string& page, int32_t commandIndex);
  void Clear() { pages_.clear(); }
  int32_t PageCount() const { return int32_t(pages_.size()); }
  // The page names held, the last used first (for tests).
  std::vector<std::string> PageNames() const;
  int32_t WordCount(int32_t page) const { return int32_t(pages_[size_t(page)].words.size()); }

 private:
  struct TWord {
    int32_t index = 0;
    std::unique_ptr<TTpWord> word;
  };
  struct TPageEntry {
    std::string name;
    std::unique_ptr<THistPageText> page;
    std::vector<TWord> words;
  };
  const THistoryEnv* env_;
  std::vector<TPageEntry> pages_;
};

// One entry of a window's message data: a page of a text command's text laid out at a
// size (a page index below 0: the whole text).
struct TMesDataEntry {
  std::string Name;
  int32_t CommandIndex = 0;
  int32_t PageIndex = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TMesDataEntry&) const = default;
};

class TKestNewMesData {
 public:
  explicit TKestNewMesData(const THistoryEnv* env) : env_(env), cache_(env) {}
  TKestNewMesData(const TKestNewMesData&) = delete;
  TKestNewMesData& operator=(const TKestNewMesData&) = delete;

  TMesDataCacheList& Cache() { return cache_; }
  TKestHistData& Items() { return items_; }
  const TKestHistData& Items() const { return items_; }
  const std::vector<TMesDataEntry>& Entries() const { return entries_; }
  void AppendEntry(const std::string& name, int32_t commandIndex, int32_t width, int32_t height, int32_t pageIndex);
  void ClearEntries() { entries_.clear(); }
  bool IsBlank() const { return items_.Count() == 0 && entries_.empty(); }
  // What the text command puts in: its page and its own index, the whole text.
  void SetScenarioText(const std::string& page, int32_t commandIndex);

  // Lays the referenced text out into `pages` through the window's typesetter `t`:
  // `history` expands the history-only expressions, `stacking` stacks entries by the
  // height of their rows instead of their recorded height, `offset` moves the stacked
  // items up by that many pixels (0 or below).
  void ProducePages(TTpWord& t, std::vector<std::unique_ptr<TWdPage>>& pages, bool history, bool stacking,
                    int32_t offset);

  // int32 entry count n; n page names; n command indexes; n page indexes; n pairs (width,
  // height); then the items as an item block.
  void SaveMesData(TStream& s) const;
  // Damage raises and leaves the data as it was.
  void LoadMesData(TStream& s, int32_t version);

 private:
  void ProduceFromEntries(TTpWord& t, std::vector<std::unique_ptr<TWdPage>>& pages, bool stacking);
  bool Exists(const std::string& name) const;

  const THistoryEnv* env_;
  TMesDataCacheList cache_;
  TKestHistData items_;
  std::vector<TMesDataEntry> entries_;
};

}  // namespace kest
