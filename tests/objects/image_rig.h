// A scene for the picture kinds: an owner list composing into its own 32-bit surface, an
// image cache over in-memory files, a clock stepped by hand, and hooks that post due events
// into the list's queue as the player does.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "objects/litemex_images.h"
#include "script/paramcoll.h"
#include "script/sysfuncs.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest::test {

constexpr TColorRef kBack = MakeColorRef(10, 20, 30);
constexpr uint32_t kKeyPixel = 0x00FF00;  // green: the key of the test pictures

// One frame of a test picture: rows of 0x00RRGGBB pixels (kKeyPixel is transparent when
// keyed), an optional mask of the same layout, a display time and draw areas.
struct TPic {
  std::vector<std::vector<uint32_t>> rows;
  std::vector<std::vector<uint8_t>> mask;
  int32_t duration = 100;
  bool keyed = true;
  std::vector<TRect> areas;
};

// A solid w x h frame of one pixel value.
inline TPic Solid(int32_t w, int32_t h, uint32_t pixel, int32_t duration = 100) {
  TPic p;
  p.rows.assign(size_t(h), std::vector<uint32_t>(size_t(w), pixel));
  p.duration = duration;
  return p;
}

inline std::vector<uint8_t> ZarnOf(const std::vector<TPic>& frames) {
  TZarnFrameList z;
  bool areas = false;
  for (const TPic& p : frames) {
    TZarnFrame& f = z.AddFrame();
    const int32_t h = int32_t(p.rows.size()), w = h ? int32_t(p.rows[0].size()) : 0;
    f.Image.SetSize(w, h, 24);
    f.Duration = p.duration;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) f.Image.SetPixel(x, y, p.rows[size_t(y)][size_t(x)]);
    if (p.keyed) {
      f.TransparentPixel = int32_t(kKeyPixel);
      f.TransparentColor = f.Image.PixelToColor(kKeyPixel);
    }
    if (!p.mask.empty()) {
      TDIBSurface& m = f.Image.EnsureMask();
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) m.SetPixel(x, y, p.mask[size_t(y)][size_t(x)]);
    }
    f.DrawAreas = p.areas;
    areas = areas || !p.areas.empty();
  }
  TMemoryStream ms;
  TZarnWriteOptions o;
  o.Compression = ZC_ZLIB;
  o.WriteAreas = areas;
  z.Write(ms, o);
  return ms.TakeBytes();
}

// Counts the due events the owner queued (the owner queues them itself).
class TPostingHooks : public TObjectHooks {
 public:
  void EventDue(TKestObject&, int32_t) override { ++posted; }
  int posted = 0;
};

struct TImageRig {
  TVrFileManager files;
  TZarnCollection cache;  // outlives the list whose objects hold its items
  TPlayerClock clock;
  TParamCollection vars;
  TSysFuncMan funcs{vars};
  TPostingHooks hooks;
  TKestBaseList list;
  std::vector<std::string> notes;

  TImageRig(int32_t w, int32_t h, TColorRef background = kBack) {
    RegisterImageKinds();
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    src.ExistsOrAskDisc = [this](const std::string& n) { return files.Exists(n); };
    cache.SetSource(src);
    list.SetImageCache(&cache);
    list.SetFiles(&files);
    list.SetClock(&clock);
    list.SetFuncs(&funcs);
    list.SetHooks(&hooks);
    list.OnNote = [this](const std::string& t) { notes.push_back(t); };
    list.SetWidth(w);
    list.SetHeight(h);
    list.SetColor(background);
  }
  ~TImageRig() { list.SetHooks(nullptr); }

  void Put(const std::string& name, const std::vector<TPic>& frames) { PutBytes(name, ZarnOf(frames)); }
  // A file of the title in memory (made or replaced).
  void PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    TVrFileCollection& c = files.MemoryCollection();
    TVrFile* e = c.Find(name) ? static_cast<TVrFile*>(c.Find(name)) : c.AddMemoryEntry(name);
    e->Data->SetSize(0);
    e->Data->SetPosition(0);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }

  template <class T>
  T* Make(int32_t kind, const std::string& name, TKestControl* parent = nullptr) {
    auto* o = dynamic_cast<T*>(list.CreateByKind(kind));
    EXPECT_NE(o, nullptr);
    o->SetName(name);
    o->SetParent(parent ? parent : list.ActiveScreen());
    return o;
  }
  TKestBox* Box(const std::string& name, TRect r, TColorRef color, TKestControl* parent = nullptr) {
    auto* b = Make<TKestBox>(LT_BOX, name, parent);
    b->SetColor(int32_t(color));
    b->SetBounds(r.Left, r.Top, r.Width(), r.Height());
    return b;
  }
  TKestImages* Image(const std::string& name, const std::string& source, int32_t x, int32_t y,
                     TKestControl* parent = nullptr) {
    auto* i = Make<TKestImages>(LT_IMAGES, name, parent);
    i->SetProp(PR_SOURCE, TPropValue::OfStr(source));
    i->SetLeft(x);
    i->SetTop(y);
    return i;
  }
  // How many fading copies (trails) the list holds.
  int32_t Trails() {
    int32_t n = 0;
    for (int32_t i = 0; i < list.GetObjectCount(); ++i) n += list.GetObject(i)->IsBlurTrail() ? 1 : 0;
    return n;
  }

  // Draws the whole active screen into the list's surface.
  void Draw() {
    list.ActiveScreen()->InvalidateAll();
    list.Draw();
    list.ClearDirty();
  }
  // One frame of `ms` milliseconds through the update pass.
  void Step(int32_t ms) {
    clock.AcceptTick(uint32_t(ms));
    list.UpdateObjects();
  }
  TCustomDIBX& Out() { return *list.GetSurface(); }
  uint32_t Px(int32_t x, int32_t y) { return Out().GetPixel(x, y) & 0xFFFFFF; }
};

inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }
constexpr uint32_t kBackPixel = 0x0A141E;  // kBack as a 32-bit pixel

}  // namespace kest::test
