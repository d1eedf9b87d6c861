// The message window (kind 13): marked-up text shown page by page and revealed character by
// character, events the text carries reported to the script, links the reader can click,
// and the pages of scenario text fed to the message history and the read marks.
//
// The typesetter lays the text out and reveals it; the window around it sequences the
// pages, waits one frame and for the script's start handler before a page reveals, raises
// the playing, notify, play-end and link events, and keeps the typeset picture between
// frames so that a revealing frame redraws only the glyphs that changed.
//
// Where the text comes from decides what is remembered: text a text command placed and asked
// to record (source mode 1) enters the history when the reader leaves each page and is
// marked read when a page has been revealed to its end; text written through PR_TEXT
// (mode 0) and history being shown (mode 2) are never recorded.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/histories.h"
#include "objects/litems.h"
#include "text/tplayer.h"
#include "text/tpwords.h"

namespace kest {

class TKestNewMesData;

class TKestMes : public TKestControl, public THistoryWindow {
 public:
  // Source modes (the "from scenario" byte).
  static constexpr uint8_t kSourceNone = 0;
  static constexpr uint8_t kSourceScenario = 1;

  explicit TKestMes(TKestBaseList* owner);
  ~TKestMes() override;
  int32_t Kind() const override { return LT_MES; }

  bool GetProp(int32_t id, TPropValue& out) const override;
  void SetProp(int32_t id, const TPropValue& value) override;

  // --- text and pages -------------------------------------------------------------------
  // New text (markup): laid out into pages, page 0 shown and its start event raised. Not
  // recorded (the PR_TEXT write clears the source mode first; this call keeps it).
  void SetText(const std::string& text);
  // The plain text of the page shown ("" when none).
  std::string GetText() const;
  // The generic append sets the whole text of a message window (not recorded).
  void AppendText(const std::string& text) override;
  // Lays the pages out again from the message data (the text command, history display). The
  // page being left is noted with the source it was shown with and enters the history; no
  // page is shown afterwards (index -1) until SetPageIndex.
  void RebuildPages(bool raiseStart, bool history) override;
  // Shows page i (0 <= i < count, another than the one shown): the page left enters the
  // history, the start event is raised, a recorded page is noted, and the page reveals.
  void SetPageIndex(int32_t i);
  int32_t PageIndex() const { return pageIndex_; }
  int32_t PageCount() const { return int32_t(pages_.size()); }
  // The page shown, or nullptr.
  TWdPage* ShownPage() const;
  // What the text command does: the source (recorded or not, its scenario page and command
  // index), the message data made to hold that command's text, the pages rebuilt and page 0
  // shown.
  void ShowScenarioText(bool record, const std::string& page, int32_t commandIndex);
  // What the text-clear command does: not recorded any more, and no text.
  void ClearScenarioText();

  // A page is shown and it is not the last one, or it is still revealing.
  bool IsPlaying() const;
  // 2 when no page is shown or the page shown is complete, else 0.
  int32_t MediaState() const override;
  // The page shown has been revealed to its end (every glyph revealed and faded in, every
  // event delivered).
  bool PageComplete() const;

  uint8_t SourceMode() const { return fromScenario_; }
  const std::string& SourcePage() const { return sourcePage_; }
  int32_t SourcePosition() const { return sourcePos_; }
  TTpWord& Typesetter() { return typesetter_; }
  const TTpWord& Typesetter() const { return typesetter_; }

  // The kept picture of the page (on, the default) or the whole page drawn afresh at every
  // draw (off: the reference the kept picture is tested against).
  bool KeepPicture = true;

  // --- the frame ------------------------------------------------------------------------
  bool Update() override;
  void Draw() override;
  void ReleaseSurfaces() override;
  void RestoreSurfaces() override;
  TKestControl* HitTest(TKestPoint p, uint32_t eligible) override;
  void MouseLeftDown() override;
  void MouseMove() override;
  void MouseOut(TKestControl* next) override;

  // --- the game save --------------------------------------------------------------------
  void SaveToStream(TStream& s) const override;
  // Reads the fields and keeps the page states; no pages are made until RestoreAfterLoad.
  void LoadFromStream(TStream& s, int32_t version) override;
  // After a whole game has loaded: the pages again, the page shown and its reveal as they
  // were, with no start event and no restart.
  void RestoreAfterLoad() override;

  // --- the history's view of the window -------------------------------------------------
  std::string WindowName() const override { return Name(); }
  int32_t WindowWidth() const override { return Width(); }
  int32_t WindowHeight() const override { return Height(); }
  TKestNewMesData& MessageData() override { return *mesData_; }
  const TKestNewMesData& MessageData() const { return *mesData_; }
  void SetHistoryViewFlag(bool flag) override { rebuildFlag_ = flag; }
  void SetSourceMode(uint8_t mode) override { fromScenario_ = mode; }
  void SetOffsetY(int32_t y) override { TKestControl::SetOffsetY(y); }
  void SetRebuildValue(int32_t offset) override { rebuildValue_ = offset; }
  void ShowFirstPage() override;

  int32_t PlaceScrollY() const override { return scrollY_; }

 protected:
  void SizeChanged() override;

 private:
  class TEvents;
  // The typesetter's text needs: expressions over the title's variables, pictures.
  void PrepareTypesetter();
  void FreePages();
  // A typesetter setting changed: the page restarts (a later start), the picture is redrawn.
  void SettingChanged();
  template <class T, class V>
  void SetSetting(T& field, const V& value, bool aroundToo = false);
  void SetScrollY(int32_t y);
  void SetPaused(bool paused, bool textPaused);
  void RaiseStartEvent();
  // The recorded page shown enters the pending history entry and the pending read.
  void NotePage(const std::string& page, int32_t position, int32_t index);
  void EndHistoryEntry();
  // The typesetter's origin is the window's corner on its screen.
  void PlaceOrigin();
  // Takes the changed areas of the page shown: onto the screen's dirty list (when shown)
  // and into the kept picture.
  void TakeChangedAreas();
  void SetHover(int32_t x, int32_t y);
  // Whether the page is revealing now (its reveal not complete).
  bool Revealing() const;
  TKestHistoryFormatManager* Formats() const;
  TKestReadList* Reads() const;
  void OnPlaying(const std::string& text);
  void OnNotify(const std::string& value);
  void OnComplete();

  // The typesetter first: the pages point into its glyphs and go before it.
  TTpWord typesetter_;
  std::unique_ptr<TEvents> events_;
  std::unique_ptr<TKestNewMesData> mesData_;
  std::vector<std::unique_ptr<TWdPage>> pages_;
  int32_t pageIndex_ = -1;
  int32_t scrollY_ = 0;
  int32_t reserved_ = 0;
  std::string reservedText_[3];
  std::string onPlaying_, onPlayStart_, onPlayEnd_, onLink_, onNotify_;
  bool paused_ = false, textPaused_ = false;
  int32_t textDelay_ = 256;
  uint8_t fromScenario_ = kSourceNone;
  int32_t sourcePos_ = 0;
  std::string sourcePage_;
  // The source the page shown was shown with (the text command changes the source before
  // the page it replaces is left).
  uint8_t shownMode_ = kSourceNone;
  std::string shownPage_;
  int32_t shownPos_ = 0;
  std::string fullText_;
  int32_t startDelay_ = 0;
  bool restartPending_ = false, firstPage_ = false;
  bool rebuildFlag_ = false;
  int32_t rebuildValue_ = 0;
  bool captureLink_ = false;
  bool restoring_ = false;  // RestoreAfterLoad: no start event, the history left alone
  std::vector<uint8_t> savedStates_;
  TTpLayer layer_;
};

// Registers the message window with the kind factory (kind 13).
void RegisterMesKind();

}  // namespace kest
