// The picture kinds in saved scenes: a scene saved and loaded again looks and runs the
// same, trail copies are not saved, the fields of newer versions are read only from them,
// and damaged data ends the load with an error.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/piccodecs.h"
#include "image_rig.h"
#include "script/parser.h"
#include "vfs/records.h"

namespace kest {
namespace {

using test::kBackPixel;
using test::Rgb;
using test::Solid;
using test::TImageRig;
using test::TPic;

std::vector<TPic> Frames(int32_t n, int32_t ms) {
  std::vector<TPic> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(Solid(3, 2, Rgb(uint8_t(40 * i + 40), 0, 0), ms));
  return v;
}

void PutPictures(TImageRig& r) {
  r.Put("anim.zar", Frames(3, 40));
  TPic tile = Solid(3, 3, Rgb(0, 0, 200));
  tile.keyed = false;
  tile.rows[1][1] = Rgb(0, 200, 0);
  r.Put("tile.zar", {tile});
}

std::unique_ptr<TKestParser> Compiled(const std::string& text) {
  TBuildKestParser b;
  b.Compile(text);
  TMemoryStream ms;
  b.WriteTo(ms);
  ms.SetPosition(0);
  auto p = std::make_unique<TKestParser>();
  p->LoadFromStream(ms);
  return p;
}

// Everything a script can read of an object, for comparing two scenes.
std::vector<std::string> PropsOf(const TKestObject& o) {
  std::vector<std::string> out;
  for (int32_t id = 0; id < kPropCount; ++id) {
    if (id == PR_PLAYING) continue;
    const TPropValue v = o.ReadProp(id);
    out.push_back(std::to_string(id) + "=" + std::to_string(v.Int) + "/" + (v.Flag ? "t" : "f") + "/" + v.Str);
  }
  return out;
}

struct TSavedScene {
  TImageRig r{40, 24};
  TKestBox* box;
  TKestImages* anim;
  TKestImages* paused;
  TKestTile* tile;
  TSavedScene() {
    PutPictures(r);
    box = r.Box("box", {1, 1, 11, 9}, MakeColorRef(255, 255, 255));
    box->SetProp(PR_BORDERWIDTH, TPropValue::OfInt(2));
    box->SetProp(PR_BORDERCOLOR, TPropValue::OfInt(int32_t(MakeColorRef(0, 255, 0))));
    box->SetProp(PR_ALPHA, TPropValue::OfInt(300));
    box->SetProp(PR_ONIDLE, TPropValue::OfStr("idle"));
    box->SetProp(PR_ONPLAYEND, TPropValue::OfStr("boxend"));
    box->SetProp(PR_BLURSPAN, TPropValue::OfInt(15));
    box->SetProp(PR_BLURDELAY, TPropValue::OfInt(400));
    box->SetProp(PR_ANIPAUSED, TPropValue::OfBool(true));
    anim = r.Image("anim", "anim.zar", 14, 2);
    anim->SetProp(PR_ZOOMX, TPropValue::OfInt(384));
    anim->SetProp(PR_ZOOMY, TPropValue::OfInt(512));
    anim->SetProp(PR_FLIPH, TPropValue::OfBool(true));
    anim->SetProp(PR_CAPTUREMASK, TPropValue::OfBool(true));
    anim->SetProp(PR_BRIGHTNESS, TPropValue::OfInt(30));
    anim->SetProp(PR_REPEAT, TPropValue::OfBool(false));
    anim->SetProp(PR_ONPLAYEND, TPropValue::OfStr("ended"));
    anim->SetProp(PR_BLURSPAN, TPropValue::OfInt(30));
    anim->SetProp(PR_BLURDELAY, TPropValue::OfInt(90));
    anim->SetLastFrameWait(Compiled("100").get());
    paused = r.Image("paused", "anim.zar", 30, 2);
    paused->SetProp(PR_ANGLE, TPropValue::OfInt(20));
    paused->SetProp(PR_INDEX, TPropValue::OfInt(2));
    paused->SetProp(PR_PAUSED, TPropValue::OfBool(true));
    paused->SetProp(PR_ALPHA, TPropValue::OfInt(128));
    tile = r.Make<TKestTile>(LT_TILE, "tile");
    tile->SetProp(PR_SOURCE, TPropValue::OfStr("tile.zar"));
    tile->SetBounds(2, 12, 38, 22);
    tile->SetProp(PR_SCROLLX, TPropValue::OfInt(1));
    tile->SetProp(PR_SCROLLY, TPropValue::OfInt(2));
    tile->SetProp(PR_DISTANCEX, TPropValue::OfInt(1));
    tile->SetProp(PR_ZOOMY, TPropValue::OfInt(512));
    tile->SetProp(PR_ONIDLE, TPropValue::OfStr("tidle"));
    // A child under the box, a moved box (its trail is made), a frame into the animation.
    r.Box("kid", {3, 3, 5, 5}, MakeColorRef(0, 0, 255), box);
    box->SetLeft(2);
    r.Step(15);
    r.Step(15);
  }
};

TEST(KindStreams, ASavedSceneLoadsTheSameAndRunsOnTheSame) {
  TSavedScene a;
  ASSERT_NE(a.r.list.FindObject("box0"), nullptr);  // a trail copy exists
  ASSERT_EQ(a.anim->IntProp(PR_INDEX), 0);
  ASSERT_EQ(a.anim->Remaining(), 10);
  TMemoryStream ms;
  a.r.list.SaveToStream(ms);
  if (std::getenv("KEST_WRITE_FUZZ_SEEDS")) {
    // The picture kinds' fuzz target: a version byte (33 selects 140), then the scene.
    std::vector<uint8_t> seed{uint8_t(kObjectStreamVersion - kMinObjectStreamVersion)};
    seed.insert(seed.end(), ms.Memory(), ms.Memory() + ms.Size());
    WriteWholeFile(std::string(KEST_SOURCE_DIR) + "/tests/fuzz/seeds/fuzz_picture_kinds/scene140", seed);
  }

  TImageRig b(40, 24);
  PutPictures(b);
  ms.SetPosition(0);
  b.list.LoadFromStream(ms, kObjectStreamVersion);
  EXPECT_EQ(ms.Position(), ms.Size());
  EXPECT_EQ(b.list.FindObject("box0"), nullptr);  // trails are not saved
  for (const char* name : {"box", "kid", "anim", "paused", "tile"}) {
    TKestObject* x = a.r.list.FindObject(name);
    TKestObject* y = b.list.FindObject(name);
    ASSERT_NE(y, nullptr) << name;
    EXPECT_EQ(PropsOf(*x), PropsOf(*y)) << name;
  }
  auto* anim = dynamic_cast<TKestImages*>(b.list.FindObject("anim"));
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->Remaining(), 10);
  EXPECT_EQ(anim->Width(), a.anim->Width());
  // The same picture, the trail left aside (it is not saved).
  a.r.list.Delete(a.r.list.FindObject("box0"));
  a.r.Draw();
  b.Draw();
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(a.r.Px(x, y), b.Px(x, y)) << x << "," << y;
  // The animation runs on alike, the last frame's wait included.
  for (int i = 0; i < 12; ++i) {
    a.r.Step(15);
    b.Step(15);
    ASSERT_EQ(a.anim->IntProp(PR_INDEX), anim->IntProp(PR_INDEX)) << i;
    ASSERT_EQ(a.anim->Remaining(), anim->Remaining()) << i;
  }
  EXPECT_EQ(anim->IntProp(PR_INDEX), 2);
  EXPECT_GT(anim->Remaining(), 0);  // still waiting the extra 100 ms
}

TEST(KindStreams, TrailFieldsAreReadFromVersion140Only) {
  TImageRig r(20, 20);
  PutPictures(r);
  TKestBox* box = r.Box("box", {1, 1, 5, 5}, MakeColorRef(255, 255, 255));
  box->SetProp(PR_BLURSPAN, TPropValue::OfInt(50));
  box->SetProp(PR_BLURDELAY, TPropValue::OfInt(500));
  TMemoryStream full;
  box->SaveToStream(full);
  // Version 139 ends the box with its pause copies: the last 8 bytes are not there.
  std::vector<uint8_t> bytes(full.Memory(), full.Memory() + full.Size() - 8);
  TMemoryStream old(bytes);
  auto* loaded = dynamic_cast<TKestBox*>(r.list.CreateByKind(LT_BOX));
  loaded->LoadFromStream(old, 139);
  EXPECT_EQ(old.Position(), old.Size());
  EXPECT_EQ(loaded->IntProp(PR_BLURSPAN), 0);
  EXPECT_EQ(loaded->IntProp(PR_COLOR), int32_t(MakeColorRef(255, 255, 255)));
  full.SetPosition(0);
  auto* current = dynamic_cast<TKestBox*>(r.list.CreateByKind(LT_BOX));
  current->LoadFromStream(full, 140);
  EXPECT_EQ(current->IntProp(PR_BLURSPAN), 50);
  EXPECT_EQ(current->IntProp(PR_BLURDELAY), 500);

  // Pictures: the two trail fields close the picture part, before the animation's fields.
  TKestImages* img = r.Image("img", "anim.zar", 0, 0);
  img->SetProp(PR_BLURSPAN, TPropValue::OfInt(30));
  img->SetProp(PR_ZOOMY, TPropValue::OfInt(300));
  TMemoryStream control, whole;
  img->TKestControl::SaveToStream(control);
  img->SaveToStream(whole);
  const size_t cut = size_t(control.Size()) + 4 * 3 + 3 + 4;  // alpha, zoom x, angle, 3 flags, zoom y
  std::vector<uint8_t> v139(whole.Memory(), whole.Memory() + whole.Size());
  v139.erase(v139.begin() + ptrdiff_t(cut), v139.begin() + ptrdiff_t(cut + 8));
  TMemoryStream s139(v139);
  auto* img139 = dynamic_cast<TKestImages*>(r.list.CreateByKind(LT_IMAGES));
  img139->LoadFromStream(s139, 139);
  EXPECT_EQ(s139.Position(), s139.Size());
  EXPECT_EQ(img139->IntProp(PR_BLURSPAN), 0);
  EXPECT_EQ(img139->IntProp(PR_ZOOMY), 300);
  EXPECT_EQ(img139->ReadProp(PR_SOURCE).Str, "anim.zar");
}

TEST(KindStreams, DamagedDataEndsTheLoad) {
  TSavedScene a;
  TMemoryStream ms;
  a.r.list.SaveToStream(ms);
  const std::vector<uint8_t> bytes(ms.Memory(), ms.Memory() + ms.Size());
  // Cut anywhere: the load raises, never reads beyond the data.
  for (size_t n = 0; n < bytes.size(); n += 7) {
    TImageRig b(40, 24);
    PutPictures(b);
    TMemoryStream cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(n)));
    EXPECT_ANY_THROW(b.list.LoadFromStream(cut, kObjectStreamVersion)) << n;
  }
  // Zoom 0 in a save reads as 1; an index beyond the frames shows no frame of its own.
  TImageRig r(20, 20);
  PutPictures(r);
  TKestImages* img = r.Image("img", "anim.zar", 0, 0);
  TMemoryStream control, whole;
  img->TKestControl::SaveToStream(control);
  img->SaveToStream(whole);
  std::vector<uint8_t> v(whole.Memory(), whole.Memory() + whole.Size());
  const size_t zoomX = size_t(control.Size()) + 4;
  std::fill(v.begin() + ptrdiff_t(zoomX), v.begin() + ptrdiff_t(zoomX + 4), 0);
  const size_t index = size_t(control.Size()) + 27 + 4;  // after the picture part and the remaining time
  v[index] = 99;
  TMemoryStream s(v);
  auto* loaded = dynamic_cast<TKestImages*>(r.list.CreateByKind(LT_IMAGES));
  loaded->LoadFromStream(s, kObjectStreamVersion);
  EXPECT_EQ(loaded->IntProp(PR_ZOOMX), 1);
  EXPECT_EQ(loaded->IntProp(PR_INDEX), 99);
  r.Step(15);
  r.Draw();
}

}  // namespace
}  // namespace kest
