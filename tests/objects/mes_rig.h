// A scene for message windows: the picture kinds' scene with the message history and the
// read list beside it, scenario pages held in memory (their text commands' glyph streams
// typeset from markup), and the event queue read the way the interpreter would.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "history/histories.h"
#include "history/readlist.h"
#include "image_rig.h"
#include "objects/litemex_mes.h"
#include "tests/history/history_rig.h"

namespace kest::test {

struct TMesRig : TImageRig {
  TMemPages pages;
  TKestHistoryFormatManager formats{&pages};
  TKestReadList reads;

  explicit TMesRig(int32_t w = 320, int32_t h = 240) : TImageRig(w, h) {
    RegisterMesKind();
    list.SetHistory(&formats, &reads);
  }
  ~TMesRig() { list.DestroyAll(); }

  // A window of 16-pixel text, white on the scene, revealing at the text delay.
  TKestMes* Window(const std::string& name, TRect r) {
    auto* m = Make<TKestMes>(LT_MES, name);
    m->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    m->SetProp(PR_FONTHEIGHT, TPropValue::OfInt(16));
    m->SetProp(PR_FONTCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(255, 255, 255))));
    return m;
  }
  // A scenario page whose commands are text commands with these texts (markup).
  void Scenario(const std::string& page, const std::vector<std::string>& texts) {
    TPageCommands commands;
    for (const std::string& t : texts) commands.emplace_back(Glyphs(t));
    pages.files[page] = commands;
  }
  // One frame: the input phase and the update pass.
  void Frame(int32_t ms = 15) {
    list.Input().ProcessInput(ms);
    Step(ms);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // The queued events of an id: their senders and arguments ("sender:a,b"); all events
  // are taken off the queue (their handlers have run).
  std::vector<std::string> Handle(int32_t id = -1) {
    std::vector<std::string> out;
    TTimerList& q = list.EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i) {
      if (id >= 0 && q.At(i).id != id) continue;
      std::string s = q.At(i).sender.name + ":";
      for (size_t k = 0; k < q.At(i).args.size(); ++k) s += (k ? "," : "") + q.At(i).args[k];
      out.push_back(s);
    }
    q.Clear();
    return out;
  }
  // The events of an id waiting in the queue, left there.
  int Queued(int32_t id) const {
    int n = 0;
    const TTimerList& q = const_cast<TKestBaseList&>(list).EventQueue();
    for (int32_t i = 0; i < q.Count(); ++i) n += q.At(i).id == id;
    return n;
  }
  // Glyphs of the page shown that have begun to show.
  static size_t Revealed(const TKestMes& m) {
    const TWdPage* p = m.ShownPage();
    return p ? p->Next : 0;
  }
  // The composed frame: what the dirty areas of the shown screen redrew.
  void Present() {
    list.Draw();
    list.ClearDirty();
  }
};

inline std::string Sjis(const char* s) { return std::string(s); }

}  // namespace kest::test
