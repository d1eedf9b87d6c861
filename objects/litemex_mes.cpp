#include "objects/litemex_mes.h"

#include <algorithm>

#include "history/histdata.h"
#include "history/mesdata.h"
#include "history/readlist.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "text/fontpixels.h"
#include "vfs/records.h"
#include "vfs/streams.h"

namespace kest {

namespace {

// The lines of a text: CR LF, LF or CR end a line; a last line break begins no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    cur += c;
  }
  if (!cur.empty() || lines.empty()) lines.push_back(std::move(cur));
  return lines;
}

// The text delay of a title without variables (the variables' own starting value).
constexpr int32_t kInitialTextDelay = 50;

// A settings record is its fixed fields (at most 83 bytes) and the font name.
constexpr int64_t kSettingsFixedBytes = 83;

}  // namespace

// What the typesetter reports while the page reveals, routed to the window's events.
class TKestMes::TEvents : public ITpWordEvents {
 public:
  explicit TEvents(TKestMes& w) : w_(w) {}
  void OnPlaying(const std::string& text) override { w_.OnPlaying(text); }
  void OnNotify(const std::string& value) override { w_.OnNotify(value); }
  void OnComplete() override { w_.OnComplete(); }

 private:
  TKestMes& w_;
};

TKestMes::TKestMes(TKestBaseList* owner) : TKestControl(owner), events_(std::make_unique<TEvents>(*this)) {
  TKestHistoryFormatManager* formats = owner ? owner->HistoryFormats() : nullptr;
  mesData_ = std::make_unique<TKestNewMesData>(formats ? formats->EnvPtr() : nullptr);
  // Antialiased, and EVENT elements reported (to the playing and the notify events).
  typesetter_.S.Quality = 3;
  typesetter_.S.EventsOn = 1;
  typesetter_.S.Speed = textDelay_;
  typesetter_.Events = events_.get();
  const TSysFuncMan* funcs = owner ? owner->Funcs() : nullptr;
  typesetter_.DefaultWait = funcs ? funcs->Vars().TextDelay : kInitialTextDelay;
}

TKestMes::~TKestMes() = default;

TKestHistoryFormatManager* TKestMes::Formats() const { return Owner() ? Owner()->HistoryFormats() : nullptr; }
TKestReadList* TKestMes::Reads() const { return Owner() ? Owner()->ReadList() : nullptr; }

void TKestMes::PrepareTypesetter() {
  TKestHistoryFormatManager* formats = Formats();
  if (formats && formats->Env().Pages) {
    formats->Env().Pages->PrepareTypesetter(typesetter_);
  } else if (TSysFuncMan* funcs = Owner() ? Owner()->Funcs() : nullptr) {
    typesetter_.Evaluate = ExpressionEvaluator(*funcs);
    typesetter_.EvaluateCompiled = [funcs](TKestParser& p, std::string& v) { return RunCompiled(*funcs, p, v); };
  }
}

TWdPage* TKestMes::ShownPage() const {
  return pageIndex_ >= 0 && pageIndex_ < PageCount() ? pages_[size_t(pageIndex_)].get() : nullptr;
}

void TKestMes::FreePages() {
  pages_.clear();
  layer_.InvalidateAll();
}

// --- properties ------------------------------------------------------------------------------

bool TKestMes::GetProp(int32_t id, TPropValue& out) const {
  const TTpSettings& s = typesetter_.S;
  switch (id) {
    case PR_FONTHEIGHT: out = TPropValue::OfInt(s.FontSize); return true;
    case PR_FONTSHADOW: out = TPropValue::OfInt(s.ShadowWidth); return true;
    case PR_FONTBORDER: out = TPropValue::OfInt(s.BorderWidth); return true;
    case PR_LINESPACE: out = TPropValue::OfInt(s.LineSpacing); return true;
    case PR_FONTCOLOR: out = TPropValue::OfInt(s.TextColor); return true;
    case PR_FONTLINKCOLOR: out = TPropValue::OfInt(s.LinkColor); return true;
    case PR_FONTHOVERCOLOR: out = TPropValue::OfInt(s.HoverColor); return true;
    case PR_FONTBORDERCOLOR: out = TPropValue::OfInt(s.BorderColor); return true;
    case PR_FONTSHADOWCOLOR: out = TPropValue::OfInt(s.ShadowColor); return true;
    case PR_FONTNAME: out = TPropValue::OfStr(s.FontName); return true;
    case PR_ANTIALIAS: out = TPropValue::OfBool(s.Quality > 0); return true;
    case PR_ALPHA: out = TPropValue::OfInt(s.Opacity); return true;
    case PR_DELAY: out = TPropValue::OfInt(typesetter_.CharDelay()); return true;
    case PR_CARETX: out = TPropValue::OfInt(s.CaretX); return true;
    case PR_CARETY: out = TPropValue::OfInt(s.CaretY); return true;
    case PR_CARETHEIGHT: {
      const TWdPage* p = ShownPage();
      out = TPropValue::OfInt(p ? p->CaretHeight : 0);
      return true;
    }
    case PR_COUNT: out = TPropValue::OfInt(PageCount()); return true;
    case PR_INDEX: out = TPropValue::OfInt(pageIndex_); return true;
    case PR_TEXT: out = TPropValue::OfStr(GetText()); return true;
    case PR_SCROLLY: out = TPropValue::OfInt(scrollY_); return true;
    case PR_PLAYING: out = TPropValue::OfBool(IsPlaying()); return true;
    case PR_PAUSED: out = TPropValue::OfBool(paused_); return true;
    case PR_TEXTPAUSED: out = TPropValue::OfBool(textPaused_); return true;
    case PR_TEXTDELAY: out = TPropValue::OfInt(textDelay_); return true;
    case PR_ONPLAYING: out = TPropValue::OfStr(onPlaying_); return true;
    case PR_ONPLAYSTART: out = TPropValue::OfStr(onPlayStart_); return true;
    case PR_ONPLAYEND: out = TPropValue::OfStr(onPlayEnd_); return true;
    case PR_ONLINK: out = TPropValue::OfStr(onLink_); return true;
    case PR_ONNOTIFY: out = TPropValue::OfStr(onNotify_); return true;
    case PR_ONIDLE: out = TPropValue::OfStr(onIdle_); return true;
    case PR_CAPTURELINK: out = TPropValue::OfBool(captureLink_); return true;
    default: return TKestControl::GetProp(id, out);
  }
}

void TKestMes::SettingChanged() {
  // The page shown restarts its reveal (what is shown stays) and is drawn again.
  if (ShownPage()) restartPending_ = true;
  layer_.InvalidateAll();
  Invalidate();
}

template <class T, class V>
void TKestMes::SetSetting(T& field, const V& value, bool aroundToo) {
  if (field == T(value)) return;
  if (aroundToo) Invalidate();
  field = T(value);
  SettingChanged();
}

void TKestMes::SetProp(int32_t id, const TPropValue& v) {
  TTpSettings& s = typesetter_.S;
  switch (id) {
    case PR_FONTHEIGHT: SetSetting(s.FontSize, std::clamp(v.Int, 1, kMaxFontSize), true); break;
    case PR_FONTSHADOW: SetSetting(s.ShadowWidth, std::clamp(v.Int, 0, kMaxBorderWidth), true); break;
    case PR_FONTBORDER: SetSetting(s.BorderWidth, std::clamp(v.Int, 0, kMaxBorderWidth), true); break;
    case PR_LINESPACE: SetSetting(s.LineSpacing, v.Int, true); break;
    case PR_FONTCOLOR: SetSetting(s.TextColor, v.Int); break;
    case PR_FONTLINKCOLOR: SetSetting(s.LinkColor, v.Int); break;
    case PR_FONTHOVERCOLOR: SetSetting(s.HoverColor, v.Int); break;
    case PR_FONTBORDERCOLOR: SetSetting(s.BorderColor, v.Int); break;
    case PR_FONTSHADOWCOLOR: SetSetting(s.ShadowColor, v.Int); break;
    case PR_FONTNAME: SetSetting(s.FontName, v.Str); break;
    case PR_ANTIALIAS: SetSetting(s.Quality, v.Flag ? 3 : 0); break;
    case PR_ALPHA:
      if (s.Opacity != v.Int) {
        s.Opacity = v.Int;
        layer_.InvalidateAll();
        Invalidate();
      }
      break;
    case PR_DELAY: typesetter_.SetCharDelay(std::max(0, v.Int)); break;
    case PR_INDEX: SetPageIndex(v.Int); break;
    case PR_TEXT:
      // Text written by the script is never recorded, whatever the window showed before.
      fromScenario_ = kSourceNone;
      SetText(v.Str);
      break;
    case PR_SCROLLY: SetScrollY(v.Int); break;
    case PR_PAUSED: SetPaused(v.Flag, textPaused_); break;
    case PR_TEXTPAUSED: SetPaused(paused_, v.Flag); break;
    case PR_TEXTDELAY:
      textDelay_ = v.Int;
      s.Speed = v.Int;
      break;
    case PR_ONPLAYING: onPlaying_ = v.Str; break;
    case PR_ONPLAYSTART: onPlayStart_ = v.Str; break;
    case PR_ONPLAYEND: onPlayEnd_ = v.Str; break;
    case PR_ONLINK: onLink_ = v.Str; break;
    case PR_ONNOTIFY:
      onNotify_ = v.Str;
      if (!onNotify_.empty()) s.EventsOn = 1;
      break;
    case PR_ONIDLE: onIdle_ = v.Str; break;
    case PR_CAPTURELINK: captureLink_ = v.Flag; break;
    default: TKestControl::SetProp(id, v); break;
  }
}

void TKestMes::SizeChanged() {
  typesetter_.S.Width = Width();
  typesetter_.S.Height = Height();
  layer_.InvalidateAll();
}

void TKestMes::SetScrollY(int32_t y) {
  if (y == scrollY_) return;
  // The children scroll with the text.
  Invalidate();
  scrollY_ = y;
  if (TWdPage* p = ShownPage()) p->ScrollOffset = y;
  layer_.InvalidateAll();
  Invalidate();
}

void TKestMes::SetPaused(bool paused, bool textPaused) {
  const bool was = paused_ || textPaused_;
  paused_ = paused;
  textPaused_ = textPaused;
  const bool now = paused_ || textPaused_;
  typesetter_.S.Paused = now ? 1 : 0;
  // Unpaused: the page goes on from where it stopped, with a fresh clock.
  if (was && !now && ShownPage()) restartPending_ = true;
}

// --- text and pages ----------------------------------------------------------------------------

void TKestMes::SetText(const std::string& text) {
  Invalidate();
  mesData_->Items().ClearItems();
  mesData_->ClearEntries();
  fullText_ = text;
  if (!restoring_) EndHistoryEntry();
  rebuildValue_ = 0;
  // The pages point into the glyphs the new text replaces: they go first.
  FreePages();
  pageIndex_ = -1;
  shownMode_ = kSourceNone;
  restartPending_ = firstPage_ = false;
  PrepareTypesetter();
  // Characters outside WAIT elements wait the title's text delay as it is now.
  if (const TSysFuncMan* funcs = Owner() ? Owner()->Funcs() : nullptr) typesetter_.DefaultWait = funcs->Vars().TextDelay;
  typesetter_.SetText(SplitLines(text));
  typesetter_.Layout(0, -1, pages_);
  pageIndex_ = 0;
  scrollY_ = 0;
  Invalidate();
  if (pages_.empty()) return;
  restartPending_ = firstPage_ = true;
  RaiseStartEvent();
}

std::string TKestMes::GetText() const {
  const TWdPage* p = ShownPage();
  return p ? typesetter_.PageText(*p) : std::string();
}

void TKestMes::AppendText(const std::string& text) {
  fromScenario_ = kSourceNone;
  SetText(text);
}

void TKestMes::RebuildPages(bool raiseStart, bool history) {
  // The start event belongs to the page that is shown: none is until SetPageIndex, which
  // raises it (raising it here as well would run the start handler twice for one page).
  (void)raiseStart;
  Invalidate();
  fullText_.clear();
  if (!restoring_) {
    // The page being left, with the source it was shown with, is shown whole and enters
    // the history once.
    if (TWdPage* p = ShownPage(); p && shownMode_ == kSourceScenario) {
      typesetter_.RevealAll(*p);
      NotePage(shownPage_, shownPos_, pageIndex_);
    }
    EndHistoryEntry();
  }
  FreePages();
  pageIndex_ = -1;
  shownMode_ = kSourceNone;
  restartPending_ = firstPage_ = false;
  PrepareTypesetter();
  mesData_->ProducePages(typesetter_, pages_, history, rebuildFlag_, rebuildValue_);
  // Text a text command placed keeps the values its expressions have now: the history and a
  // saved game show them as they were shown.
  TKestHistData& items = mesData_->Items();
  if (items.Count() == 1 && items.Total() == 0 && items.Item(0).ValueText.empty()) {
    typesetter_.RecordValues();
    if (!typesetter_.ValueList.empty()) {
      const THistItem it = items.Item(0);
      const std::string name = items.ItemName(0);
      items.ClearItems();
      items.AppendItem(name, it.CommandIndex, JoinValueLines(typesetter_.ValueList), it.Height, it.Last, it.First);
    }
  }
  if (!pages_.empty()) restartPending_ = firstPage_ = true;
}

void TKestMes::SetPageIndex(int32_t i) {
  if (i < 0 || i >= PageCount() || i == pageIndex_) return;
  if (ShownPage() && !restoring_) EndHistoryEntry();
  pageIndex_ = i;
  scrollY_ = 0;
  TWdPage& page = *pages_[size_t(i)];
  page.ScrollOffset = 0;
  shownMode_ = fromScenario_;
  shownPage_ = sourcePage_;
  shownPos_ = sourcePos_;
  RaiseStartEvent();
  if (fromScenario_ == kSourceScenario && !restoring_) NotePage(sourcePage_, sourcePos_, i);
  typesetter_.RestartReveal(page, true);
  restartPending_ = firstPage_ = true;
  layer_.InvalidateAll();
  Invalidate();
}

void TKestMes::ShowFirstPage() {
  pageIndex_ = -1;
  SetPageIndex(0);
}

void TKestMes::ShowScenarioText(bool record, const std::string& page, int32_t commandIndex) {
  fromScenario_ = record ? kSourceScenario : kSourceNone;
  sourcePage_ = record ? page : std::string();
  sourcePos_ = record ? commandIndex : 0;
  mesData_->ClearEntries();
  mesData_->SetScenarioText(page, commandIndex);
  rebuildValue_ = 0;
  RebuildPages(true, false);
  if (PageCount() > 0) SetPageIndex(0);
}

void TKestMes::ClearScenarioText() {
  fromScenario_ = kSourceNone;
  SetText(std::string());
}

void TKestMes::RaiseStartEvent() {
  if (restoring_) return;
  if (!onPlayStart_.empty()) {
    TKestReadList* reads = Reads();
    const bool read = fromScenario_ == kSourceScenario && reads && reads->IsRead(sourcePage_, sourcePos_, pageIndex_);
    PostEvent(PR_ONPLAYSTART, TArrayString{read ? "1" : "0"});
  }
  // The page waits a frame (and for its start handler) before it reveals.
  startDelay_ = 1;
}

void TKestMes::NotePage(const std::string& page, int32_t position, int32_t index) {
  if (index < 0 || index >= PageCount()) return;
  int32_t first = 0, last = 0;
  HistoryGlyphRange(typesetter_, *pages_[size_t(index)], first, last);
  if (TKestHistoryFormatManager* formats = Formats())
    formats->BeginEntry(*this, page, JoinValueLines(typesetter_.ValueList), index, first, last, position);
  if (TKestReadList* reads = Reads()) reads->NoteShown(Name(), page, index, position);
}

void TKestMes::EndHistoryEntry() {
  if (TKestHistoryFormatManager* formats = Formats()) formats->EndEntry(Name());
}

bool TKestMes::PageComplete() const {
  const TWdPage* p = ShownPage();
  return p && typesetter_.IsDone(*p);
}

bool TKestMes::Revealing() const { return ShownPage() && !PageComplete(); }

bool TKestMes::IsPlaying() const {
  if (!ShownPage()) return false;
  return pageIndex_ < PageCount() - 1 || !PageComplete();
}

int32_t TKestMes::MediaState() const { return !ShownPage() || PageComplete() ? 2 : 0; }

// --- events of the reveal ------------------------------------------------------------------------

void TKestMes::OnPlaying(const std::string& text) {
  if (!onPlaying_.empty()) PostEvent(PR_ONPLAYING, TArrayString{text});
}

void TKestMes::OnNotify(const std::string& value) {
  if (onNotify_.empty()) return;
  const std::vector<std::string> lines = SplitLines(value);
  PostEvent(PR_ONNOTIFY, TArrayString(lines.begin(), lines.end()));
}

void TKestMes::OnComplete() {
  // Only a page of recorded text counts as read: the pending read is the last recorded page
  // this window showed, which another text's completion must not mark.
  if (shownMode_ == kSourceScenario)
    if (TKestReadList* reads = Reads()) reads->MarkRead(Name());
  if (!onPlayEnd_.empty()) PostEvent(PR_ONPLAYEND);
}

// --- the frame ---------------------------------------------------------------------------------

void TKestMes::PlaceOrigin() {
  typesetter_.S.OriginX = DrawX();
  typesetter_.S.OriginY = DrawY();
}

void TKestMes::TakeChangedAreas() {
  TWdPage* p = ShownPage();
  if (!p) return;
  PlaceOrigin();
  const std::vector<TRect> rects = typesetter_.TakeChanged(*p);
  if (rects.empty()) return;
  const int64_t dx = DrawX(), dy = DrawY();
  for (const TRect& r : rects)
    layer_.Invalidate(TRect{int32_t(r.Left - dx), int32_t(r.Top - dy), int32_t(r.Right - dx), int32_t(r.Bottom - dy)});
  if (!IsVisible()) return;
  TKestBase* screen = GetScreen();
  if (!screen) return;
  const TRect clip = GetClipRect();
  for (TRect r : rects) {
    r = IntersectRect(r, VisibleRect());
    if (!clip.IsEmpty()) r = IntersectRect(r, clip);
    if (Parent() && !Parent()->IntersectsVisibleArea(r)) continue;
    if (r.IsEmpty()) continue;
    if (Parent()) Parent()->AdjustDirtyRect(r);
    screen->AddDirtyRect(r);
  }
}

bool TKestMes::Update() {
  if (TKestControl::Update()) return true;
  if (startDelay_ >= 1) {
    --startDelay_;
    return false;
  }
  // The reveal waits until the script has handled the page's start.
  if (IsEventQueued(PR_ONPLAYSTART)) return false;
  TWdPage* p = ShownPage();
  if (restartPending_ && p) {
    typesetter_.RestartReveal(*p, firstPage_);
    restartPending_ = firstPage_ = false;
  }
  if (p) {
    typesetter_.S.Paused = paused_ || textPaused_ ? 1 : 0;
    typesetter_.Step(*p, Owner() ? Owner()->FrameTime() : 0);
  }
  TakeChangedAreas();
  return false;
}

void TKestMes::Draw() {
  TCustomDIBX* s = GetTargetSurface();
  TWdPage* p = ShownPage();
  if (s && p && IsVisible() && GetScreen()) {
    const TRect r = IntersectRect(GetDrawRect(), s->ClipArea());
    if (!r.IsEmpty()) {
      const TRect saved = s->ClipRect;
      s->ResetClip();
      s->AddClip(r);
      PlaceOrigin();
      try {
        const int64_t pixels = int64_t(Width()) * Height();
        // A window beyond what a scene can show draws only its visible part afresh.
        if (KeepPicture && Width() <= kMaxSceneSide && Height() <= kMaxSceneSide && pixels <= kMaxScenePixels) {
          layer_.Update(typesetter_, *p, Width(), Height(), s->BitCount());
          const int32_t x = DrawX(), y = DrawY();
          layer_.Compose(*s, x, y, TRect{int32_t(int64_t(r.Left) - x), int32_t(int64_t(r.Top) - y),
                                         int32_t(int64_t(r.Right) - x), int32_t(int64_t(r.Bottom) - y)});
        } else {
          typesetter_.DrawTo(*p, *s, r);
        }
      } catch (...) {
        s->ClipRect = saved;
        throw;
      }
      s->ClipRect = saved;
    }
  }
  TKestControl::Draw();
}

void TKestMes::ReleaseSurfaces() {
  TKestControl::ReleaseSurfaces();
  layer_.Release();
}

void TKestMes::RestoreSurfaces() {
  TKestControl::RestoreSurfaces();
  layer_.InvalidateAll();
  Invalidate();
}

// --- the mouse ----------------------------------------------------------------------------------

TKestControl* TKestMes::HitTest(TKestPoint p, uint32_t eligible) {
  TKestControl* hit = TKestControl::HitTest(p, eligible);
  if (hit != this || !captureLink_) return hit;
  // Only links catch the mouse: plain text lets it through to what lies behind.
  TWdPage* page = ShownPage();
  if (!page) return nullptr;
  PlaceOrigin();
  const TWdReal* link = typesetter_.LinkAt(*page, p.X, p.Y);
  return link && !TTpWord::LinkParamText(*link).empty() ? this : nullptr;
}

void TKestMes::MouseLeftDown() {
  TKestBaseList* owner = Owner();
  TWdPage* page = ShownPage();
  if (owner && page && !onLink_.empty() && !IsEventQueued(PR_ONLINK)) {
    TScreenMouse& m = owner->ActiveScreen()->Mouse;
    PlaceOrigin();
    if (const TWdReal* link = typesetter_.LinkAt(*page, m.X, m.Y)) {
      TArrayString args{link->Link};
      for (std::string& line : SplitLines(TTpWord::LinkParamText(*link))) args.push_back(std::move(line));
      PostEvent(PR_ONLINK, args);
      // The click does nothing else.
      m.SeenLeft = false;
      return;
    }
  }
  TKestControl::MouseLeftDown();
}

void TKestMes::SetHover(int32_t x, int32_t y) {
  TWdPage* page = ShownPage();
  if (!page) return;
  PlaceOrigin();
  if (typesetter_.SetHover(*page, x, y)) TakeChangedAreas();
}

void TKestMes::MouseMove() {
  if (TKestBaseList* owner = Owner()) {
    const TScreenMouse& m = owner->ActiveScreen()->Mouse;
    // Links light up only once the page stands still.
    if (!paused_ && !textPaused_ && !Revealing()) SetHover(m.X, m.Y);
    else SetHover(-1, -1);
  }
  TKestControl::MouseMove();
}

void TKestMes::MouseOut(TKestControl* next) {
  SetHover(-1, -1);
  TKestControl::MouseOut(next);
}

// --- the game save -------------------------------------------------------------------------------

void TKestMes::SaveToStream(TStream& s) const {
  TKestControl::SaveToStream(s);
  std::vector<uint8_t> settings;
  typesetter_.SaveSettings(settings);
  s.WriteBuffer(settings.data(), int64_t(settings.size()));
  // The page shown is saved as it is, part way through its reveal if it is: its state below
  // lets a loaded game go on from there.
  mesData_->SaveMesData(s);
  WriteBool(s, rebuildFlag_);
  WriteInt(s, rebuildValue_);
  WriteString(s, fullText_);
  WriteInt(s, pageIndex_);
  WriteInt(s, scrollY_);
  WriteInt(s, reserved_);
  for (const std::string& r : reservedText_) WriteString(s, r);
  for (const std::string* h : {&onPlaying_, &onPlayStart_, &onPlayEnd_, &onLink_, &onNotify_}) WriteString(s, *h);
  WriteBool(s, paused_);
  WriteBool(s, textPaused_);
  WriteInt(s, textDelay_);
  WriteByte(s, fromScenario_);
  WriteString(s, sourcePage_);
  WriteInt(s, sourcePos_);
  WriteString(s, onIdle_);
  WriteBool(s, captureLink_);
  // A window loaded and not restored yet keeps the states it was loaded with.
  std::vector<uint8_t> states;
  if (pages_.empty() && !savedStates_.empty()) states = savedStates_;
  else typesetter_.SavePageStates(pages_, states);
  WriteInt(s, int32_t(states.size()));
  s.WriteBuffer(states.data(), int64_t(states.size()));
}

void TKestMes::LoadFromStream(TStream& s, int32_t version) {
  TKestControl::LoadFromStream(s, version);
  // The settings record: its fixed part and the font name, read as one block.
  {
    const int64_t at = s.Position();
    uint8_t head[16];
    s.ReadBuffer(head, 16);
    const int32_t nameBytes = GetI32LE(head + 12);
    const int64_t want = 16 + std::max(0, nameBytes) + kSettingsFixedBytes;
    if (nameBytes > s.Remaining()) throw EKestBadData(object_msg::kBadObjectData);
    std::vector<uint8_t> block(size_t(std::min(want, int64_t(16) + s.Remaining())));
    s.SetPosition(at);
    s.ReadBuffer(block.data(), int64_t(block.size()));
    const size_t used = typesetter_.LoadSettings(block.data(), block.size(), version);
    s.SetPosition(at + int64_t(used));
  }
  mesData_->LoadMesData(s, version);
  rebuildFlag_ = ReadBool(s);
  if (version > 112) rebuildValue_ = ReadInt(s);
  fullText_ = ReadString(s);
  pageIndex_ = ReadInt(s);
  scrollY_ = ReadInt(s);
  reserved_ = ReadInt(s);
  for (std::string& r : reservedText_) r = ReadString(s);
  for (std::string* h : {&onPlaying_, &onPlayStart_, &onPlayEnd_, &onLink_, &onNotify_}) *h = ReadString(s);
  paused_ = ReadBool(s);
  textPaused_ = ReadBool(s);
  textDelay_ = ReadInt(s);
  fromScenario_ = ReadByte(s);
  sourcePage_ = ReadString(s);
  sourcePos_ = ReadInt(s);
  if (version > 103) onIdle_ = ReadString(s);
  if (version >= 120) captureLink_ = ReadBool(s);
  const int32_t n = ReadInt(s);
  if (n < 0 || n > s.Remaining()) throw EKestBadData(object_msg::kBadObjectData);
  savedStates_.assign(size_t(n), 0);
  s.ReadBuffer(savedStates_.data(), n);
  // No pages until the whole game is back (RestoreAfterLoad).
  FreePages();
  typesetter_.ClearGlyphs();
  typesetter_.S.Speed = textDelay_;
  typesetter_.S.Paused = paused_ || textPaused_ ? 1 : 0;
  if (!onNotify_.empty()) typesetter_.S.EventsOn = 1;
  shownMode_ = fromScenario_;
  shownPage_ = sourcePage_;
  shownPos_ = sourcePos_;
  restartPending_ = firstPage_ = false;
  startDelay_ = 0;
}

void TKestMes::RestoreAfterLoad() {
  const int32_t index = pageIndex_, scroll = scrollY_;
  const uint8_t mode = fromScenario_;
  const std::string page = sourcePage_;
  const int32_t position = sourcePos_;
  const std::vector<uint8_t> states = std::move(savedStates_);
  savedStates_.clear();
  // Laying the pages out again moves the caret to the start; the window's caret is where
  // the loaded game had it.
  const int32_t caretX = typesetter_.S.CaretX, caretY = typesetter_.S.CaretY;
  restoring_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{restoring_};
  try {
    if (mesData_->IsBlank()) SetText(fullText_);
    else RebuildPages(false, mode == kSourceHistoryView);
  } catch (const EKest& e) {
    // Text that cannot be laid out again (a page file gone bad) shows nothing.
    if (Owner()) Owner()->NoteOnce(Name() + ": " + e.what());
    FreePages();
  }
  fromScenario_ = shownMode_ = mode;
  sourcePage_ = shownPage_ = page;
  sourcePos_ = shownPos_ = position;
  pageIndex_ = index;
  scrollY_ = scroll;
  if (TWdPage* p = ShownPage()) {
    p->ScrollOffset = scroll;
    typesetter_.RestartReveal(*p, true);
  }
  if (!states.empty()) {
    size_t used = 0;
    try {
      typesetter_.LoadPageStates(pages_, states.data(), states.size(), used);
    } catch (const EKest&) {
      // Damaged states: the pages reveal from their start.
    }
  }
  typesetter_.S.CaretX = caretX;
  typesetter_.S.CaretY = caretY;
  restartPending_ = firstPage_ = false;
  startDelay_ = 0;
  layer_.InvalidateAll();
  Invalidate();
}

void RegisterMesKind() {
  RegisterKind(LT_MES, [](TKestBaseList* o) -> std::unique_ptr<TKestObject> { return std::make_unique<TKestMes>(o); });
}

}  // namespace kest
