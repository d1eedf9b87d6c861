// Saved scenes of boxes, pictures, animations, tiles, buttons, labels, picture-font labels,
// sliders, scroll bars, gauges, edit boxes, memos, timers, property motions, menus, message
// windows, cinemas and preview menus over an image cache that holds a few pictures ("anim.zar": three frames,
// "m.zar": masked, "tile.zar": a pattern, "font.zar": a picture font of two frames,
// "strip.zar": a menu's scroll strip), two films ("band.kmt" plays in a cinema's nested list,
// "walk.kmt" on the page), a preview menu of two grouped items ("cards.pmn") and a scenario
// page of two text commands ("scene.ksb"): any bytes either load
// or raise a bad-data or read error; what loaded saves, loads again to the same bytes, is
// restored as after a game load, draws, runs a few frames (trails, timing, timers and
// motions, menus opening and closing, text revealing, the input phase with the pointer, both
// buttons, the wheel, a few keys, typed text and a composition) and is destroyed without
// leaks.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "history/histories.h"
#include "history/readlist.h"
#include "gfx/frms.h"
#include "objects/contsels.h"
#include "objects/litemex_button.h"
#include "objects/litemex_cinema.h"
#include "objects/litemex_edit.h"
#include "objects/litemex_prevmenu.h"
#include "objects/litemex_effects.h"
#include "objects/litemex_images.h"
#include "objects/litemex_label.h"
#include "objects/litemex_listbox.h"
#include "objects/litemex_mes.h"
#include "objects/litemex_slider.h"
#include "objects/litems_timers.h"
#include "platform/font/fake_font_service.h"
#include "text/fontpixels.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

using namespace kest;

namespace {

std::vector<uint8_t> Picture(int32_t frames, int32_t w, int32_t h, bool mask) {
  TZarnFrameList z;
  for (int32_t i = 0; i < frames; ++i) {
    TZarnFrame& f = z.AddFrame();
    f.Image.SetSize(w, h, 24);
    f.Duration = 10 * (i + 1);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f.Image.SetPixel(x, y, uint32_t((x * 37 + y * 11 + i * 50) & 0xFFFFFF));
    f.TransparentPixel = 0;
    f.TransparentColor = 0;
    if (mask) {
      TDIBSurface& m = f.Image.EnsureMask();
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m.SetPixel(x, y, uint32_t((x * 64 + y * 32) & 0xFF));
    }
  }
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  return ms.TakeBytes();
}

// A film of 12 ticks: "anim.zar" moving across, on a band of that colour (-1: none).
std::vector<uint8_t> Film(int32_t background) {
  TMotionFile m;
  m.FilmWidth = 30;
  m.FilmHeight = 20;
  m.BackgroundColor = background;
  m.LoopStart = 4;
  TTrackRecord t = NewTrackRecord(TK_IMAGE, 30, 20);
  t.File = "anim.zar";
  t.Length = 12;
  t.EndPos = {20, 6};
  m.Tracks = {t};
  return WriteMotionFile(m);
}

// Two items of radio group 1: "anim.zar" and "m.zar", clicked into a one-shot "anim.zar".
std::vector<uint8_t> Cards() {
  TContSelList l;
  l.Width = 30;
  l.Height = 10;
  for (int32_t i = 0; i < 2; ++i) {
    TContSelButton b;
    b.Name = i ? "b" : "a";
    b.X = 12 * i;
    b.Files[PM_NORMAL] = i ? "m.zar" : "anim.zar";
    b.Files[PM_HOVER] = "tile.zar";
    b.Files[PM_SELECTED] = "m.zar";
    b.Files[PM_SELCLICKOVERLAY] = "anim.zar";
    b.Files[PM_HOVEROVERLAY] = "strip.zar";
    b.CaptureMask = i == 1;
    b.Group = 1;
    l.Buttons.push_back(b);
  }
  TMemoryStream m;
  l.Save(m);
  return m.TakeBytes();
}

// The scenario page the windows' text comes from: two text commands.
class TScenePage : public THistPageText {
 public:
  TScenePage() {
    for (const char* markup : {"\x82\xA0<A HREF=x>\x82\xA2</A><EVENT VALUE=e><CLEAR>\x82\xA4", "abc<BR>def"}) {
      TTpWord t;
      t.DefaultWait = 20;
      t.SetText(markup);
      const std::vector<uint8_t> b = t.SaveGlyphs();
      texts_.emplace_back(b.begin(), b.end());
    }
  }
  int32_t CommandCount() const override { return int32_t(texts_.size()); }
  const std::string* TextGlyphs(int32_t i) const override {
    return i >= 0 && i < CommandCount() ? &texts_[size_t(i)] : nullptr;
  }

 private:
  std::vector<std::string> texts_;
};

class TScenePages : public THistoryPageSource {
 public:
  bool Exists(const std::string& name) override { return name == "scene.ksb"; }
  std::unique_ptr<THistPageText> LoadPage(const std::string& name) override {
    if (!Exists(name)) throw EKest("no page");
    return std::make_unique<TScenePage>();
  }
};

struct TWorld {
  TVrFileManager files;
  TZarnCollection cache;
  TPlayerClock clock;
  TScenePages pages;
  TKestHistoryFormatManager formats{&pages};
  TKestReadList reads;
  // Button captions and message text are set in a font of the test's own: no system fonts.
  TFakeFontService fonts;
  std::unique_ptr<TFontPixelManager> glyphs;
  TWorld() {
    auto& face = fonts.AddFace(kDefaultFaceName);
    face.Metrics = {8, 2, 1, -1, 1, 4};
    face.Glyphs[0x41] = {4, 8, 1, 8, 6, std::vector<uint8_t>(32, 200), {1, 4, 1}};
    face.Glyphs[0x82A0] = {8, 8, 0, 8, 8, std::vector<uint8_t>(64, 255), {0, 8, 0}};
    glyphs = std::make_unique<TFontPixelManager>(fonts);
    TFontPixelManager::SetInstance(glyphs.get());
    RegisterImageKinds();
    RegisterButtonKind();
    RegisterLabelKinds();
    RegisterSliderKinds();
    RegisterEditKinds();
    RegisterTimerKinds();
    RegisterMenuKind();
    RegisterMesKind();
    RegisterEffectKinds();
    RegisterCinemaKind();
    RegisterPrevMenuKind();
    files.AddArchive("");
    auto put = [this](const char* name, const std::vector<uint8_t>& bytes) {
      TVrFile* e = files.MemoryCollection().AddMemoryEntry(name);
      e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    };
    put("anim.zar", Picture(3, 6, 4, false));
    put("m.zar", Picture(1, 5, 5, true));
    put("tile.zar", Picture(2, 3, 3, false));
    put("font.zar", Picture(2, 100, 60, true));
    put("strip.zar", Picture(1, 14, 4, true));  // a menu's scroll strip
    put("band.kmt", Film(0x203040));
    put("walk.kmt", Film(-1));
    put("cards.pmn", Cards());
    TZarnSource src;
    src.Files = &files;
    src.ExistsOrAskDisc = [this](const std::string& n) { return files.Exists(n); };
    cache.SetSource(src);
  }
  void Attach(TKestBaseList& list) {
    list.SetImageCache(&cache);
    list.SetClock(&clock);
    list.SetHistory(&formats, &reads);
  }
};

std::vector<uint8_t> Save(const TKestBaseList& list) {
  TMemoryStream m;
  list.SaveToStream(m);
  return m.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static TWorld world;
  const int32_t version = kMinObjectStreamVersion + data[0] % (kObjectStreamVersion - kMinObjectStreamVersion + 1);
  std::vector<uint8_t> once;
  // Each input starts with an empty history and read list.
  world.formats.ResetFormats();
  world.reads.ClearRead();
  {
    TKestBaseList list;
    world.Attach(list);
    TMemoryStream in{std::vector<uint8_t>(data + 1, data + size)};
    try {
      list.LoadFromStream(in, version);
    } catch (const EKest&) {
      return 0;
    }
    once = Save(list);
    {
      TKestBaseList again;
      world.Attach(again);
      TMemoryStream in2{once};
      again.LoadFromStream(in2, kObjectStreamVersion);
      if (Save(again) != once) std::abort();
    }
    list.RestoreAfterLoad();
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
    // A few frames: the pointer and the left button over the scene, timing, trails, hit
    // tests at a few points.
    static constexpr int32_t kKeys[] = {13, 40, 38, 34, 33, 32, 27};
    for (int i = 0; i < 7; ++i) {
      world.clock.AcceptTick(15);
      list.Input().PointerMoved(i * 9, i * 6);
      if (i % 2 == 0) list.Input().ButtonDown(i == 4 ? TMouseButton::Right : TMouseButton::Left);
      else list.Input().ButtonUp();
      if (i == 3) list.Input().WheelDown();
      list.Input().KeyMessageDown(kKeys[i], false);
      if (i == 1) list.Input().Compose("\x82\xA0" "A", 1);
      if (i == 2) list.Input().TypeText("A\x82\xA0\r\n");
      list.Input().ProcessInput(15);
      list.UpdateObjects();
      for (int32_t p = 0; p < 4; ++p) list.ActiveScreen()->HitTest({p * 7, p * 5}, kHitHover);
      list.ActiveScreen()->InvalidateAll();
      list.Draw();
      list.ClearDirty();
    }
  }
  return 0;
}
