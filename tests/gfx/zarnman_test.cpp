// The image cache over an in-memory file manager: sharing and release, the placeholder of a
// missing picture, the options in cache names, the three picture kinds, damaged pictures,
// and decoding again when the mode changes.
#include <gtest/gtest.h>

#include "gfx/piccodecs.h"
#include "gfx/zarnman.h"
#include "gfx/zarns.h"
#include "vfs/streams.h"
#include "vfs/vrmanager.h"

namespace kest {
namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kKey = 0x00FF00;

// A frame of w x h in 24 bits: the key colour around a rectangle `inner` of `fill`.
struct TFrameSpec {
  int32_t w = 6, h = 4;
  TRect inner{1, 1, 4, 3};
  uint32_t fill = kRed;
  int32_t duration = 100;
  bool keyed = true;  // the key colour is the frame's transparent colour
  bool masked = false;  // an alpha mask: opaque on `inner`
};

std::vector<uint8_t> ZarnFile(const std::vector<TFrameSpec>& specs) {
  TZarnFrameList z;
  for (const TFrameSpec& s : specs) {
    TZarnFrame& f = z.AddFrame();
    f.Image.SetSize(s.w, s.h, 24);
    f.Duration = s.duration;
    for (int32_t y = 0; y < s.h; ++y)
      for (int32_t x = 0; x < s.w; ++x) {
        const bool in = x >= s.inner.Left && x < s.inner.Right && y >= s.inner.Top && y < s.inner.Bottom;
        f.Image.SetPixel(x, y, in ? s.fill : kKey);
      }
    if (s.keyed) {
      f.TransparentPixel = int32_t(kKey);
      f.TransparentColor = f.Image.PixelToColor(kKey);
    }
    if (s.masked) {
      TDIBSurface& m = f.Image.EnsureMask();
      for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) m.SetPixel(x, y, f.Image.GetPixel(x, y) == kKey ? 0 : 255);
    }
  }
  TMemoryStream ms;
  TZarnWriteOptions o;
  o.Compression = ZC_ZLIB;
  z.Write(ms, o);
  return ms.TakeBytes();
}

struct TCacheRig {
  TVrFileManager files;
  int asked = 0;  // files the cache asked for (a disc may be requested)
  TZarnCollection cache;
  int ownerA = 0, ownerB = 0;

  TCacheRig() {
    files.AddArchive("");
    TZarnSource src;
    src.Files = &files;
    src.ExistsOrAskDisc = [this](const std::string& n) {
      ++asked;
      return files.Exists(n);
    };
    cache.SetSource(src);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    TVrFileCollection& c = files.MemoryCollection();
    TVrFile* e = c.Find(name) ? static_cast<TVrFile*>(c.Find(name)) : c.AddMemoryEntry(name);
    e->Data->SetSize(0);
    e->Data->SetPosition(0);
    e->Data->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
};

uint32_t Px(const TZarnItemFrame& f, int32_t x, int32_t y) { return f.Picture->GetPixel(x, y); }

TEST(ImageCache, OwnersShareOneItemUntilTheLastLetsGo) {
  TCacheRig r;
  r.Put("a.zar", ZarnFile({{}}));
  TZarnItem* a = r.cache.Acquire(&r.ownerA, "a.zar", false, false);
  TZarnItem* b = r.cache.Acquire(&r.ownerB, "A.ZAR", false, false);  // names without case
  TZarnItem* again = r.cache.Acquire(&r.ownerA, "a.zar", false, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, again);
  EXPECT_EQ(r.asked, 1);  // decoded once
  EXPECT_EQ(a->Owners().size(), 2u);  // the first owner is listed once
  r.cache.ReleaseItem(a, &r.ownerA);
  ASSERT_EQ(r.cache.Count(), 1);
  EXPECT_EQ(r.cache.Find("a.zar"), a);
  // A picture held by a drawer outlives its item.
  std::shared_ptr<TDIBX> held = a->Frame(0)->Picture;
  r.cache.ReleaseItem(a, &r.ownerB);
  EXPECT_EQ(r.cache.Count(), 0);
  EXPECT_EQ(r.cache.Find("a.zar"), nullptr);
  EXPECT_EQ(held->GetPixel(1, 1), kRed);
  r.cache.ReleaseItem(a, &r.ownerB);  // a freed item is not touched
  // Acquired again after the last release, the file is read anew.
  TZarnItem* c = r.cache.Acquire(&r.ownerA, "a.zar", false, false);
  EXPECT_EQ(r.asked, 2);
  EXPECT_EQ(c->FrameCount(), 1);
  // An owner that never held it releases nothing.
  r.cache.ReleaseItem(c, &r.ownerB);
  EXPECT_EQ(r.cache.Count(), 1);
}

TEST(ImageCache, OptionsInTheCacheName) {
  const struct {
    const char* name;
    const char* file;
    bool trim, mask;
  } cases[] = {
      {"a.zar", "a.zar", false, false},
      {"a.zar?m", "a.zar", false, true},
      {"a.zar?t", "a.zar", true, false},
      {"a.zar?m?t", "a.zar", true, true},  // taken from the end: "?t", then "?m"
      {"a.zar?t?m", "a.zar?t", false, true},  // never made by DecorateImageName
      {"?m?t", "", true, true},
      {"a.zar?M", "a.zar?M", false, false},  // the options are lower case
  };
  for (const auto& c : cases) {
    std::string file;
    bool trim = false, mask = false;
    SplitImageOptions(c.name, file, trim, mask);
    EXPECT_EQ(file, c.file) << c.name;
    EXPECT_EQ(trim, c.trim) << c.name;
    EXPECT_EQ(mask, c.mask) << c.name;
    if (std::string(c.name) != "a.zar?t?m" && std::string(c.name) != "a.zar?M") {
      EXPECT_EQ(DecorateImageName(file, trim, mask), c.name);
    }
  }
}

TEST(ImageCache, BothOptionsTakeEffectUnderTheirOwnName) {
  TCacheRig r;
  TFrameSpec s;
  s.w = 8, s.h = 6, s.inner = TRect{2, 1, 5, 4};
  r.Put("a.zar", ZarnFile({s}));
  TZarnItem* plain = r.cache.Acquire(&r.ownerA, "a.zar", false, false);
  TZarnItem* both = r.cache.Acquire(&r.ownerA, "a.zar", true, true);
  ASSERT_NE(plain, both);
  EXPECT_EQ(both->Name(), "a.zar?m?t");
  EXPECT_EQ(r.cache.Count(), 2);
  // Plain: the whole frame, keyed, no mask.
  const TZarnItemFrame& p = *plain->Frame(0);
  EXPECT_EQ(p.Picture->Width(), 8);
  EXPECT_EQ(p.Mask, nullptr);
  EXPECT_EQ(p.Picture->TransparentColor, int32_t(kKey));
  EXPECT_EQ(p.FrameOffset, (TPoint{0, 0}));
  // Mask and trim: cut to the visible box, its corner remembered, a mask from the key; the
  // item keeps the untrimmed size.
  const TZarnItemFrame& t = *both->Frame(0);
  EXPECT_EQ(both->Width, 8);
  EXPECT_EQ(both->Height, 6);
  EXPECT_EQ(t.FrameOffset, (TPoint{2, 1}));
  ASSERT_EQ(t.Picture->Width(), 3);
  ASSERT_EQ(t.Picture->Height(), 3);
  ASSERT_NE(t.Mask, nullptr);
  EXPECT_EQ(t.Mask->GetPixel(0, 0), 255u);
  EXPECT_EQ(Px(t, 2, 2), kRed);
}

TEST(ImageCache, AMissingPictureIsAnInvisiblePlaceholder) {
  TCacheRig r;
  for (bool mask : {false, true}) {
    TZarnItem* item = nullptr;
    ASSERT_NO_THROW(item = r.cache.Acquire(&r.ownerA, "gone.zar", false, mask));
    ASSERT_EQ(item->FrameCount(), 1);
    const TZarnItemFrame& f = *item->Frame(0);
    EXPECT_EQ(f.Picture->Width(), 8);
    EXPECT_EQ(f.Picture->Height(), 8);
    EXPECT_EQ(f.Picture->BitCount(), 32);
    EXPECT_EQ(f.Picture->TransparentColor, 0);
    EXPECT_EQ(f.TransparentColor, 0);
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(f.Picture->GetPixel(x, y), 0u);
        if (mask) {
          EXPECT_EQ(f.Mask->GetPixel(x, y), 0u);  // nothing opaque
        }
      }
    EXPECT_EQ(f.Mask != nullptr, mask);
    // Drawn keyed, it leaves the target as it was.
    TDIBX target(8, 8, 32);
    target.Clear(0x123456);
    target.Draw(0, 0, f.Picture->BoundsRect(), *f.Picture, true);
    EXPECT_EQ(target.GetPixel(3, 3), 0x123456u);
  }
  EXPECT_EQ(r.asked, 2);  // the disc question was asked for each
}

TEST(ImageCache, DisplayTimesAndTheirSum) {
  TCacheRig r;
  TFrameSpec a, b, c;
  a.duration = 0;  // counts as 1 ms
  b.duration = 40;
  c.duration = 100;
  r.Put("anim.zar", ZarnFile({a, b, c}));
  TZarnItem* item = r.cache.Acquire(&r.ownerA, "anim.zar", false, false);
  ASSERT_EQ(item->FrameCount(), 3);
  EXPECT_EQ(item->Frame(0)->DisplayTime, 1);
  EXPECT_EQ(item->Frame(1)->DisplayTime, 40);
  EXPECT_EQ(item->TotalTime, 141);
  EXPECT_EQ(item->Frame(3), nullptr);
  EXPECT_EQ(TZarnCollection::FrameCount(item), 3);
  EXPECT_EQ(TZarnCollection::FrameCount(nullptr), 0);
}

TEST(ImageCache, ADamagedPictureRaisesAndLeavesNothing) {
  TCacheRig r;
  std::vector<uint8_t> bytes = ZarnFile({{}});
  bytes.resize(bytes.size() / 2);
  r.Put("bad.zar", bytes);
  r.Put("bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0});
  for (const char* name : {"bad.zar", "bad.png"}) {
    EXPECT_THROW(r.cache.Acquire(&r.ownerA, name, false, false), EKest) << name;
    EXPECT_EQ(r.cache.Count(), 0) << name;
    // Asked again, it fails again rather than answering a broken item.
    EXPECT_THROW(r.cache.Acquire(&r.ownerB, name, false, false), EKest) << name;
  }
}

TEST(ImageCache, BitmapsAndPngsByTheirContent) {
  TCacheRig r;
  TDIBSurface img;
  img.SetSize(3, 2, 24);
  img.Fill(kBlue);
  img.SetPixel(2, 1, kRed);
  r.Put("pic.bmp", SaveBmp(img));
  TDIBSurface& m = img.EnsureMask();
  m.Fill(255);
  m.SetPixel(0, 0, 0);
  r.Put("pic.png", SavePng(img));
  r.Put("png-named.zar", SavePng(img));  // the content decides, not the name
  TZarnItem* bmp = r.cache.Acquire(&r.ownerA, "pic.bmp", false, false);
  EXPECT_EQ(Px(*bmp->Frame(0), 2, 1), kRed);
  EXPECT_EQ(bmp->Frame(0)->Mask, nullptr);
  for (const char* name : {"pic.png", "png-named.zar"}) {
    TZarnItem* png = r.cache.Acquire(&r.ownerA, name, false, false);
    const TZarnItemFrame& f = *png->Frame(0);
    EXPECT_EQ(Px(f, 0, 1), kBlue) << name;
    ASSERT_NE(f.Mask, nullptr) << name;  // the alpha
    EXPECT_EQ(f.Mask->GetPixel(0, 0), 0u) << name;
    EXPECT_EQ(f.Mask->GetPixel(1, 0), 255u) << name;
  }
  // Asked for a mask, a picture without key or alpha is wholly opaque, never hidden.
  TZarnItem* opaque = r.cache.Acquire(&r.ownerA, "pic.bmp", false, true);
  ASSERT_NE(opaque->Frame(0)->Mask, nullptr);
  EXPECT_EQ(opaque->Frame(0)->Mask->GetPixel(1, 1), 255u);
}

TEST(ImageCache, PicturesTakeTheSurfaceLayoutWithAClearFourthByte) {
  TCacheRig r;
  TZarnFrameList z;
  TZarnFrame& f = z.AddFrame();
  f.Image.SetSize(2, 1, 32);
  f.Image.SetPixel(0, 0, 0xAB123456);  // a fourth byte that must not come along
  f.Image.SetPixel(1, 0, 0x00FFFFFF);
  TMemoryStream ms;
  z.Write(ms, TZarnWriteOptions{});
  r.Put("p32.zar", ms.TakeBytes());
  TZarnItem* item = r.cache.Acquire(&r.ownerA, "p32.zar", false, false);
  EXPECT_EQ(item->Frame(0)->Picture->BitCount(), 32);
  TPixelView v;
  ASSERT_TRUE(item->Frame(0)->Picture->View(v));
  EXPECT_EQ(v.At(0, 0)[3], 0);
  EXPECT_EQ(Px(*item->Frame(0), 0, 0), 0x123456u);
  // A 16-bit screen: new pictures in 5-6-5, the key mapped to that layout.
  r.cache.SetSurfaceBitCount(16);
  r.Put("k.zar", ZarnFile({{}}));
  TZarnItem* k = r.cache.Acquire(&r.ownerA, "k.zar", false, false);
  EXPECT_EQ(k->Frame(0)->Picture->BitCount(), 16);
  EXPECT_EQ(k->Frame(0)->Picture->TransparentColor, 0x07E0);
  EXPECT_EQ(Px(*k->Frame(0), 1, 1), 0xF800u);
}

TEST(ImageCache, ModeChangeDecodesAgainWithinTheFramesItHas) {
  TCacheRig r;
  TFrameSpec keyed, masked;
  masked.keyed = false;
  masked.masked = true;
  r.Put("two.zar", ZarnFile({keyed, masked}));
  TZarnItem* item = r.cache.Acquire(&r.ownerA, "two.zar", false, false);
  std::shared_ptr<TDIBX> keyedPicture = item->Frame(0)->Picture;
  std::shared_ptr<TDIBX> maskedPicture = item->Frame(1)->Picture;
  // The file is rewritten with new colours and a third frame.
  keyed.fill = masked.fill = kBlue;
  TFrameSpec extra;
  extra.duration = 5;
  r.Put("two.zar", ZarnFile({keyed, masked, extra}));
  r.cache.SetMode(1);
  EXPECT_EQ(r.cache.ImageMode(), 1);
  ASSERT_EQ(item->FrameCount(), 2);  // never beyond the frames it had
  EXPECT_EQ(item->TotalTime, 200);
  // Keyed frames without a mask keep their pictures; masked frames take the new ones, in
  // the same picture objects.
  EXPECT_EQ(Px(*item->Frame(0), 1, 1), kRed);
  EXPECT_EQ(item->Frame(1)->Picture, maskedPicture);
  EXPECT_EQ(Px(*item->Frame(1), 1, 1), kBlue);
  r.cache.SetMode(1);  // the same mode: nothing
  // Remade (display change): every frame gets a new picture.
  r.cache.ReloadAll(true);
  EXPECT_NE(item->Frame(0)->Picture, keyedPicture);
  EXPECT_EQ(Px(*item->Frame(0), 1, 1), kBlue);
  EXPECT_EQ(keyedPicture->GetPixel(1, 1), kRed);  // a holder's copy is untouched
  // A file that is gone or damaged now leaves the item as it is.
  r.Put("two.zar", {1, 2, 3});
  EXPECT_NO_THROW(r.cache.ReloadAll(true));
  EXPECT_EQ(Px(*item->Frame(0), 1, 1), kBlue);
}

TEST(ImageCache, ModeInTheStatusRecordAndDrop) {
  TCacheRig r;
  TMemoryStream ms;
  r.cache.SetMode(1);
  r.cache.SaveMode(ms);
  ms.SetPosition(0);
  TZarnCollection other;
  other.LoadMode(ms, 100);  // records up to 100 carry no mode
  EXPECT_EQ(other.ImageMode(), 0);
  EXPECT_EQ(ms.Position(), 0);
  other.LoadMode(ms, 101);
  EXPECT_EQ(other.ImageMode(), 1);
  // Items in use are never dropped.
  r.Put("d.zar", ZarnFile({{}}));
  r.cache.Acquire(&r.ownerA, "d.zar", true, true);
  r.cache.Acquire(&r.ownerA, "d.zar", false, false);
  r.cache.Drop("d.zar");
  EXPECT_EQ(r.cache.Count(), 2);
}

}  // namespace
}  // namespace kest
