#include "history/histories.h"

#include <algorithm>

#include "history/mesdata.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

// --- settings ------------------------------------------------------------------------------

void THistorySettings::ApplyTo(TTpSettings& s) const {
  s.FontSize = FontSize;
  s.BorderWidth = BorderWidth;
  s.ShadowWidth = ShadowWidth;
  s.Width = Width;
  s.Height = Height;
  s.LineSpacing = std::clamp(LineSpacing, -kMaxLineSpacing, kMaxLineSpacing);
}

void THistorySettings::Save(TStream& s) const {
  for (int32_t v : {FontSize, BorderWidth, ShadowWidth, Width, Height, LineSpacing}) WriteInt(s, v);
}

THistorySettings THistorySettings::Load(TStream& s) {
  THistorySettings r;
  for (int32_t* v : {&r.FontSize, &r.BorderWidth, &r.ShadowWidth, &r.Width, &r.Height, &r.LineSpacing})
    *v = ReadInt(s);
  return r;
}

void HistoryGlyphRange(const TTpWord& t, const TWdPage& page, int32_t& first, int32_t& last) {
  first = t.CountBeforeGlyph(page.FirstIndex);
  // The count up to and including the last glyph, less one: the last countable glyph at or
  // before it (an expanded value counts as its expression).
  last = page.LastIndex < 0 ? -1 : t.CountBeforeGlyph(page.LastIndex + 1) - 1;
}

// --- one history ---------------------------------------------------------------------------

TKestNewHistory::TKestNewHistory(TKestHistoryFormat& format, const THistoryEnv* env) : format_(format), env_(env) {
  SetSettings(format_.Settings);
  if (env_ && env_->Pages) env_->Pages->PrepareTypesetter(typesetter_);
}

void TKestNewHistory::SetSettings(const THistorySettings& s) {
  settings_ = s;
  settings_.ApplyTo(typesetter_.S);
}

void TKestNewHistory::Report(const std::string& what) const {
  if (env_) env_->Report(what);
}

void TKestNewHistory::BeginEntry(const THistoryWindow& window, const std::string& page,
                                 const std::string& valueText, int32_t pageIndex, int32_t first, int32_t last,
                                 int32_t commandIndex) {
  pending_.PageName = page;
  pending_.CommandIndex = commandIndex;
  pending_.First = first;
  pending_.Last = last;
  pending_.WindowName = window.WindowName();
  pending_.ValueText = valueText;
  // While history pages exist, later changes of the format do not reach the typesetter.
  if (pages_.Empty()) SetSettings(format_.Settings);
  // The window's size and page index are what an entry list shows the page by. They are
  // taken for the default settings (font size 0) and, besides, whenever this history keeps
  // an entry list: a format with a font size but no width would otherwise show every entry
  // with the size and page of an older one.
  if (format_.Settings.FontSize == 0 || !PageMode()) {
    pending_.Width = window.WindowWidth();
    pending_.Height = window.WindowHeight();
    pending_.PageIndex = pageIndex;
  }
}

void TKestNewHistory::CommitEntry(const std::string& windowName) {
  if (pending_.PageName.empty() || pending_.WindowName != windowName) return;
  if (PageMode())
    CommitToPages();
  else
    CommitToEntries();
}

void TKestNewHistory::CommitToEntries() {
  entries_.Append(pending_.PageName, pending_.CommandIndex, pending_.PageIndex, pending_.Width, pending_.Height);
  while (maxCount_ > 0 && maxCount_ < entries_.Count()) entries_.RemoveFirst();
  pending_.PageName.clear();
}

void TKestNewHistory::CommitToPages() {
  THistoryPageSource* source = env_ ? env_->Pages : nullptr;
  if (!source || !source->Exists(pending_.PageName)) {
    pending_.PageName.clear();
    return;
  }
  const THistPageText* page = source->CachedPage(pending_.PageName);
  std::unique_ptr<THistPageText> temporary;
  const std::string* glyphs = nullptr;
  try {
    if (!page) {
      temporary = source->LoadPage(pending_.PageName);
      page = temporary.get();
    }
    glyphs = page ? page->TextGlyphs(pending_.CommandIndex) : nullptr;
    // A command that is not a text command (any more) leaves the page pending; it is
    // offered again at the next commit.
    if (!glyphs) return;
    if (!memoValid_ || memo_ != *glyphs) {
      memoValid_ = false;
      typesetter_.ClearGlyphs();
      typesetter_.LoadGlyphs(reinterpret_cast<const uint8_t*>(glyphs->data()), glyphs->size());
      memo_ = *glyphs;
      memoValid_ = true;
      memoExpressions_ = false;
      for (int32_t i = 0; i < typesetter_.GlyphCount() && !memoExpressions_; ++i) {
        const TWdKind k = typesetter_.Glyph(i)->Kind;
        memoExpressions_ = k == TWdKind::Var || k == TWdKind::HistChar;
      }
    }
  } catch (const EKest& e) {
    // A page file or glyph stream that can no longer be read: the page is dropped, as a
    // missing file is, and every other format still gets its turn.
    Report(pending_.PageName + ": " + e.what());
    pending_.PageName.clear();
    return;
  }
  TTpWord& t = typesetter_;
  // A layout of no width sets the typesetter's width to the widest row: each layout starts
  // from the history's own settings.
  settings_.ApplyTo(t.S);
  // The values the expressions had when the page was shown (a text without expressions
  // has nothing to expand).
  const int32_t before = t.GlyphCount();
  if (memoExpressions_) {
    t.ValueList = SplitValueLines(pending_.ValueText);
    t.ExpandVars(pending_.First, pending_.Last, true);
  }
  // The values' glyphs lie inside the range: its end moves with them.
  const int32_t last =
      pending_.Last < 0 || pending_.Last >= before ? -1 : pending_.Last + (t.GlyphCount() - before);
  std::vector<std::unique_ptr<TWdPage>> laid;
  t.Layout(pending_.First, last, laid);
  for (const auto& lp : laid) {
    const int32_t h = ClampToInt32(int64_t(lp->Height) + t.S.LineSpacing);
    int32_t first = 0, lastCount = 0;
    HistoryGlyphRange(t, *lp, first, lastCount);
    const bool fits = !pages_.Empty() && pages_.Last().Total() + h <= settings_.Height;
    pages_.AppendItem(!fits, pending_.PageName, pending_.CommandIndex, pending_.ValueText, h, lastCount, first);
  }
  while (maxCount_ > 0 && maxCount_ < pages_.Count()) pages_.RemoveFirst();
  laid.clear();
  if (memoExpressions_) t.CollapseVars(pending_.First, last);
  pending_.PageName.clear();
}

void TKestNewHistory::ClearHistory() {
  pages_.Clear();
  entries_.Clear();
  pending_.PageName.clear();
  pending_.ValueText.clear();
  memoValid_ = false;
  memo_.clear();
}

int32_t TKestNewHistory::HistoryCount() const { return PageMode() ? pages_.TotalHeight() : entries_.Count(); }

int32_t TKestNewHistory::PageCount() const { return PageMode() ? pages_.Count() : entries_.Count(); }

void TKestNewHistory::ShowRange(int32_t first, int32_t count, THistoryWindow* window) {
  if (!window) return;
  window->SetSourceMode(THistoryWindow::kSourceHistoryView);
  TKestNewMesData& data = window->MessageData();
  if (!PageMode()) {
    data.ClearEntries();
    // The window's own items (the text a text command put there) would be produced
    // instead of the entries: they go, so that the window shows the history it was asked
    // for.
    data.Items().ClearItems();
    const int64_t end = std::min<int64_t>(int64_t(first) + count, entries_.Count());
    const int64_t start = std::max<int64_t>(first, 0);
    std::string name = start < end ? entries_.EffectiveName(int32_t(start)) : std::string();
    for (int64_t k = start; k < end; ++k) {
      const THistoryOldData& e = entries_[int32_t(k)];
      if (!e.Name.empty()) name = e.Name;
      data.AppendEntry(name, e.CommandIndex, e.Width, e.Height, e.PageIndex);
    }
    window->SetOffsetY(0);
  } else {
    window->SetRebuildValue(pages_.ExtractRange(first, count, data.Items()));
  }
  window->RebuildPages(true, true);
  window->ShowFirstPage();
}

void TKestNewHistory::SaveHistory(TStream& s, int32_t version) const {
  // The same branches as LoadHistory.
  if (version < 113) WriteString(s, std::string());
  if (version > 112) {
    WriteInt(s, entries_.Count());
    for (int32_t i = 0; i < entries_.Count(); ++i) {
      const THistoryOldData& e = entries_[i];
      WriteString(s, e.Name);
      WriteInt(s, e.CommandIndex);
      WriteInt(s, e.PageIndex);
      WriteInt(s, e.Width);
      WriteInt(s, e.Height);
    }
  } else {
    WriteInt(s, entries_.Count());
    for (int32_t i = 0; i < entries_.Count(); ++i) WriteString(s, entries_[i].Name);
    for (int32_t i = 0; i < entries_.Count(); ++i) WriteInt(s, entries_[i].CommandIndex);
    for (int32_t i = 0; i < entries_.Count(); ++i) WriteInt(s, entries_[i].PageIndex);
    for (int32_t i = 0; i < entries_.Count(); ++i) {
      WriteInt(s, entries_[i].Width);
      WriteInt(s, entries_[i].Height);
    }
  }
  WriteString(s, pending_.PageName);
  WriteInt(s, pending_.CommandIndex);
  WriteInt(s, pending_.PageIndex);
  WriteInt(s, pending_.Width);
  WriteInt(s, pending_.Height);
  WriteString(s, pending_.WindowName);
  if (version > 112) {
    WriteInt(s, maxCount_);
    settings_.Save(s);
    WriteInt(s, pending_.First);
    WriteInt(s, pending_.Last);
    WriteInt(s, pages_.Count());
    for (int32_t i = 0; i < pages_.Count(); ++i) pages_.Page(i).Save(s, version > 123);
  }
  if (version > 123) WriteString(s, pending_.ValueText);
}

void TKestNewHistory::LoadHistory(TStream& s, int32_t version) {
  if (version < 113) (void)ReadString(s);
  // Everything is read into these first; the history changes only once all is read.
  THistoryOldDataList entries;
  const int32_t n = ReadBoundedCount(s, 20);
  if (version > 112) {
    for (int32_t i = 0; i < n; ++i) {
      THistoryOldData d;
      d.Name = ReadString(s);
      d.CommandIndex = ReadInt(s);
      d.PageIndex = ReadInt(s);
      d.Width = ReadInt(s);
      d.Height = ReadInt(s);
      entries.AppendStored(std::move(d));
    }
  } else {
    // Column by column.
    std::vector<THistoryOldData> cols(static_cast<size_t>(n));
    for (auto& d : cols) d.Name = ReadString(s);
    for (auto& d : cols) d.CommandIndex = ReadInt(s);
    for (auto& d : cols) d.PageIndex = ReadInt(s);
    for (auto& d : cols) {
      d.Width = ReadInt(s);
      d.Height = ReadInt(s);
    }
    for (auto& d : cols) entries.AppendStored(std::move(d));
  }
  THistoryPending pending = pending_;
  pending.PageName = ReadString(s);
  pending.CommandIndex = ReadInt(s);
  pending.PageIndex = ReadInt(s);
  pending.Width = ReadInt(s);
  pending.Height = ReadInt(s);
  pending.WindowName = ReadString(s);
  int32_t maxCount = maxCount_;
  THistorySettings settings = settings_;
  TKestHistDataList pages;
  bool newPages = false;
  if (version > 112) {
    maxCount = ReadInt(s);
    settings = THistorySettings::Load(s);
    pending.First = ReadInt(s);
    pending.Last = ReadInt(s);
    const int32_t count = ReadBoundedCount(s, 8);
    for (int32_t i = 0; i < count; ++i) {
      TKestHistData page;
      page.Load(s, version > 123);
      pages.AppendPage(std::move(page));
    }
    newPages = true;
  }
  if (version > 123) pending.ValueText = ReadString(s);

  entries_ = std::move(entries);
  pending_ = std::move(pending);
  maxCount_ = maxCount;
  SetSettings(settings);
  if (newPages) pages_ = std::move(pages);
  memoValid_ = false;
  memo_.clear();
}

// --- formats -------------------------------------------------------------------------------

TKestHistoryFormat::TKestHistoryFormat(std::string name, const THistoryEnv* env)
    : Name(std::move(name)), history_(std::make_unique<TKestNewHistory>(*this, env)) {}

TKestHistoryFormatManager::TKestHistoryFormatManager(THistoryPageSource* pages) {
  env_.Pages = pages;
  ResetFormats();
}

std::unique_ptr<TKestHistoryFormat> TKestHistoryFormatManager::NewFormat(std::string name) const {
  return std::make_unique<TKestHistoryFormat>(std::move(name), &env_);
}

TKestHistoryFormat* TKestHistoryFormatManager::FindFormat(const std::string& name) const {
  for (const auto& f : formats_)
    if (f->Name == name) return f.get();
  return nullptr;
}

TKestHistoryFormat& TKestHistoryFormatManager::FindOrAddFormat(const std::string& name) {
  if (TKestHistoryFormat* f = FindFormat(name)) return *f;
  formats_.push_back(NewFormat(name));
  return *formats_.back();
}

void TKestHistoryFormatManager::ResetFormats() {
  formats_.clear();
  formats_.push_back(NewFormat(std::string()));
}

void TKestHistoryFormatManager::ClearHistories() {
  for (auto& f : formats_) f->History().ClearHistory();
}

void TKestHistoryFormatManager::BeginEntry(const THistoryWindow& window, const std::string& page,
                                           const std::string& valueText, int32_t pageIndex, int32_t first,
                                           int32_t last, int32_t commandIndex) {
  for (auto& f : formats_) f->History().BeginEntry(window, page, valueText, pageIndex, first, last, commandIndex);
}

void TKestHistoryFormatManager::EndEntry(const std::string& windowName) {
  for (auto& f : formats_) f->History().CommitEntry(windowName);
}

void TKestHistoryFormatManager::SaveFormats(TStream& s) const {
  WriteInt(s, Count());
  for (const auto& f : formats_) {
    WriteString(s, f->Name);
    f->Settings.Save(s);
    f->History().SaveHistory(s);
  }
}

void TKestHistoryFormatManager::LoadFormats(TStream& s, int32_t version) {
  // A format takes at least its name, its settings and a history's fixed fields.
  const int32_t n = ReadBoundedCount(s, 4 + 24 + 4 + 4 + 16 + 4);
  std::vector<std::unique_ptr<TKestHistoryFormat>> formats;
  for (int32_t i = 0; i < n; ++i) {
    auto f = NewFormat(ReadString(s));
    f->Settings = THistorySettings::Load(s);
    f->History().LoadHistory(s, version);
    formats.push_back(std::move(f));
  }
  formats_ = std::move(formats);
}

void TKestHistoryFormatManager::SaveSingleHistory(TStream& s, int32_t version) const {
  const TKestHistoryFormat* f = DefaultFormat();
  if (f) {
    f->History().SaveHistory(s, version);
    return;
  }
  TKestHistoryFormat none(std::string(), &env_);
  none.History().SaveHistory(s, version);
}

void TKestHistoryFormatManager::LoadSingleHistory(TStream& s, int32_t version) {
  auto f = NewFormat(std::string());
  f->History().LoadHistory(s, version);
  formats_.clear();
  formats_.push_back(std::move(f));
}

void TKestHistoryFormatManager::SetDefaultSettings(const int32_t (&six)[6]) {
  TKestHistoryFormat* f = DefaultFormat();
  if (!f) return;
  f->Settings = THistorySettings{six[0], six[1], six[2], six[3], six[4], six[5]};
}

}  // namespace kest
