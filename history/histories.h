// The message history (the backlog). Every page of recorded scenario text that a message
// window leaves is remembered as a reference to the text command that produced it (the
// scenario page's name and the command's index), the glyph range of the page and the values
// its expressions had; the text is typeset again whenever history is shown.
//
// Several histories exist side by side, one per history format. Every page a window
// leaves is offered to every format. A format of width 0 keeps an entry list (one entry per
// window page); a format with a width packs the text into history pages of its own width
// and height, which a history window scrolls through by the pixel.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/histdata.h"
#include "text/tpwords.h"

namespace kest {

// The game save version whose history form SaveHistory writes by default.
inline constexpr int32_t kHistorySaveVersion = 140;

class TStream;
class TKestNewMesData;

// A scenario page as the history reads it: the glyph streams of its text commands.
class THistPageText {
 public:
  virtual ~THistPageText() = default;
  virtual int32_t CommandCount() const = 0;
  // The glyph stream of the text command at `index`; nullptr when the index lies outside
  // the page or the command there is not a text command.
  virtual const std::string* TextGlyphs(int32_t index) const = 0;
};

// Where the history finds scenario pages; the interpreter's layer fills it in.
class THistoryPageSource {
 public:
  virtual ~THistoryPageSource() = default;
  // Whether the file manager holds the page file.
  virtual bool Exists(const std::string& name) = 0;
  // The page read from its file, owned by the caller; raises when it cannot be read.
  virtual std::unique_ptr<THistPageText> LoadPage(const std::string& name) = 0;
  // The page among the interpreter's loaded pages (names without case), or nullptr. The
  // answer holds only until the interpreter runs again.
  virtual const THistPageText* CachedPage(const std::string& name) {
    (void)name;
    return nullptr;
  }
  // Gives a typesetter of the history what the title's text needs: the evaluator of its
  // expressions and the loader of its pictures.
  virtual void PrepareTypesetter(TTpWord& t) { (void)t; }
};

// What the histories share: the pages, and where problems that do not stop the title are
// reported (a scenario page that cannot be read any more).
struct THistoryEnv {
  THistoryPageSource* Pages = nullptr;
  std::function<void(const std::string&)> Note;
  void Report(const std::string& text) const {
    if (Note) Note(text);
  }
};

// A message window as the history sees it. The message window kind implements it: the
// history records the window's pages through it, and the history-display command shows
// history in it (the command finds the window by name and asks for this interface).
class THistoryWindow {
 public:
  // The window's source mode while it shows history (1 is recorded scenario text).
  static constexpr uint8_t kSourceHistoryView = 2;

  virtual ~THistoryWindow() = default;
  virtual std::string WindowName() const = 0;
  virtual int32_t WindowWidth() const = 0;   // PR_WIDTH
  virtual int32_t WindowHeight() const = 0;  // PR_HEIGHT
  // The references the window's pages are produced from.
  virtual TKestNewMesData& MessageData() = 0;
  // The flag of the history-display command: the window's rebuild flag, which reaches
  // ProducePages as its stacking flag.
  virtual void SetHistoryViewFlag(bool flag) = 0;
  // The window's "from scenario" byte.
  virtual void SetSourceMode(uint8_t mode) = 0;
  virtual void SetOffsetY(int32_t y) = 0;  // PR_OFFSETY
  // The window's rebuild value, which reaches ProducePages as its offset.
  virtual void SetRebuildValue(int32_t offset) = 0;
  // Rebuilds the window's pages from its message data (the window's RebuildPages).
  virtual void RebuildPages(bool raiseStart, bool history) = 0;
  // Forgets the page shown (index -1) and shows page 0 anew (SetPageIndex (0)).
  virtual void ShowFirstPage() = 0;
};

// The six typesetting settings of a format, in their stored order.
struct THistorySettings {
  int32_t FontSize = 0;
  int32_t BorderWidth = 0;
  int32_t ShadowWidth = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LineSpacing = 0;
  bool operator==(const THistorySettings&) const = default;
  // Into a typesetter's settings. Settings read from a save may be anything: the line
  // spacing is taken within +-kMaxLineSpacing, so that row positions stay far from
  // overflowing (font sizes and borders the typesetter bounds itself).
  static constexpr int32_t kMaxLineSpacing = 4096;
  void ApplyTo(TTpSettings& s) const;
  void Save(TStream& s) const;
  static THistorySettings Load(TStream& s);
};

// The page a window shows, waiting to enter the history when the window leaves it.
struct THistoryPending {
  std::string WindowName;
  std::string PageName;  // empty: nothing pending
  int32_t CommandIndex = 0;
  int32_t First = 0, Last = 0;  // counts of countable glyphs
  std::string ValueText;
  int32_t Width = 0, Height = 0, PageIndex = 0;
};

class TKestHistoryFormat;

// The history of one format.
class TKestNewHistory {
 public:
  TKestNewHistory(TKestHistoryFormat& format, const THistoryEnv* env);
  TKestNewHistory(const TKestNewHistory&) = delete;
  TKestNewHistory& operator=(const TKestNewHistory&) = delete;

  TKestHistoryFormat& Format() const { return format_; }
  const TTpWord& Typesetter() const { return typesetter_; }
  const THistoryOldDataList& Entries() const { return entries_; }
  const TKestHistDataList& Pages() const { return pages_; }
  const THistoryPending& Pending() const { return pending_; }
  // The typesetter has a width: history pages; else the entry list.
  bool PageMode() const { return settings_.Width != 0; }
  // The six settings of the typesetter, as stored.
  const THistorySettings& Settings() const { return settings_; }

  // Records the page a window shows as pending (BeginEntry for this history).
  void BeginEntry(const THistoryWindow& window, const std::string& page, const std::string& valueText,
                  int32_t pageIndex, int32_t first, int32_t last, int32_t commandIndex);
  // The window has left its page: the pending page enters the history.
  void CommitEntry(const std::string& windowName);
  // Empties the history; the settings, the maximum count and the other pending fields stay.
  void ClearHistory();
  // Shows history pixels (page mode) or entries first .. first + count - 1 in a window.
  void ShowRange(int32_t first, int32_t count, THistoryWindow* window);

  // Pixels of the history pages in page mode, else the number of entries.
  int32_t HistoryCount() const;
  int32_t PageCount() const;
  // 0: unlimited. Setting it removes nothing; the limit applies at the next commit.
  int32_t MaxCount() const { return maxCount_; }
  void SetMaxCount(int32_t n) { maxCount_ = n; }

  // A version below ours writes the older form LoadHistory reads for it (the fixtures of
  // old saves are made with it).
  void SaveHistory(TStream& s, int32_t version = kHistorySaveVersion) const;
  // Reads a history stream of a game save's version; damage raises and leaves the history
  // as it was.
  void LoadHistory(TStream& s, int32_t version);

 private:
  void CommitToEntries();
  void CommitToPages();
  void Report(const std::string& what) const;

  void SetSettings(const THistorySettings& s);

  TKestHistoryFormat& format_;
  const THistoryEnv* env_;
  TTpWord typesetter_;
  THistorySettings settings_;
  TKestHistDataList pages_;
  THistoryOldDataList entries_;
  THistoryPending pending_;
  int32_t maxCount_ = 0;
  // The glyph stream the typesetter holds, so that consecutive pages of one text command
  // are not loaded again. It is the stream's bytes, not a pointer to the command, so it
  // cannot outlive what it names.
  bool memoValid_ = false;
  bool memoExpressions_ = false;  // the text holds expressions to expand
  std::string memo_;
};

class TKestHistoryFormat {
 public:
  TKestHistoryFormat(std::string name, const THistoryEnv* env);
  TKestHistoryFormat(const TKestHistoryFormat&) = delete;
  TKestHistoryFormat& operator=(const TKestHistoryFormat&) = delete;
  TKestNewHistory& History() { return *history_; }
  const TKestNewHistory& History() const { return *history_; }
  std::string Name;  // compared exactly
  THistorySettings Settings;

 private:
  std::unique_ptr<TKestNewHistory> history_;
};

// The one list of formats. It always starts with the default format (empty name).
class TKestHistoryFormatManager {
 public:
  explicit TKestHistoryFormatManager(THistoryPageSource* pages = nullptr);
  TKestHistoryFormatManager(const TKestHistoryFormatManager&) = delete;
  TKestHistoryFormatManager& operator=(const TKestHistoryFormatManager&) = delete;

  // The shared pages and notes (message windows make their message data with it).
  THistoryEnv& Env() { return env_; }
  const THistoryEnv* EnvPtr() const { return &env_; }

  int32_t Count() const { return int32_t(formats_.size()); }
  TKestHistoryFormat& Format(int32_t i) const { return *formats_[size_t(i)]; }
  // The first format of exactly this name, or nullptr.
  TKestHistoryFormat* FindFormat(const std::string& name) const;
  TKestHistoryFormat& FindOrAddFormat(const std::string& name);
  // The format of the empty name (what @HistoryCount and @HistoryMaxCount work on), or
  // nullptr when a loaded save had none.
  TKestHistoryFormat* DefaultFormat() const { return FindFormat(std::string()); }
  // Only the default format remains, new (the reset command).
  void ResetFormats();
  // Every history emptied; the formats and their settings stay (the history-clear command).
  void ClearHistories();
  void BeginEntry(const THistoryWindow& window, const std::string& page, const std::string& valueText,
                  int32_t pageIndex, int32_t first, int32_t last, int32_t commandIndex);
  void EndEntry(const std::string& windowName);

  // int32 format count; per format its name, its six settings and its history stream.
  void SaveFormats(TStream& s) const;
  // Replaces every format; damage raises and leaves the formats as they were.
  void LoadFormats(TStream& s, int32_t version);
  // Saves older than 135 hold one history: it becomes the default format's, the only one.
  void LoadSingleHistory(TStream& s, int32_t version);
  // The default format's history in that form (versions before 135).
  void SaveSingleHistory(TStream& s, int32_t version) const;
  // Variable records of saves 113 .. 134 carry the default format's six settings.
  void SetDefaultSettings(const int32_t (&six)[6]);

 private:
  std::unique_ptr<TKestHistoryFormat> NewFormat(std::string name) const;
  THistoryEnv env_;
  std::vector<std::unique_ptr<TKestHistoryFormat>> formats_;
};

// The glyph range of a laid-out page as the history records it: counts of countable
// glyphs, which are indexes into the text command's glyph list as stored. A page that ends
// inside an expression's value ends at the expression, so that the value is not cut and
// the next glyph is not shown twice.
void HistoryGlyphRange(const TTpWord& t, const TWdPage& page, int32_t& first, int32_t& last);

}  // namespace kest
